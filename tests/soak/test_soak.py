"""A long random level script through the real program (probe build).

After every tick the trigger count is in bounds and the reading is the one
the meter sent; every recording that stops lies in the working directory
under the name in the title; file descriptors, threads, temporary files and
memory stay flat; closing the window ends the program with 0.

Knobs (environment): SOAK_TICKS (100000 is the full run), SOAK_TICK_MS (the
probe build's tick), SOAK_SEED (the script), SCHALLWARTE_KEEP (keep the files).
"""

import os
import random
import re
import shutil
import statistics
import struct
import sys
import tempfile
import time
import unittest

from harness import Session, wav_info

TICKS = int(os.environ.get("SOAK_TICKS", "100000"))
TICK_MS = int(os.environ.get("SOAK_TICK_MS", "1"))
SEED = int(os.environ.get("SOAK_SEED", "4711"))

THRESHOLD = 80  # the program's start value; nothing moves the scroll bar
AT_THRESHOLD = 2 * THRESHOLD + 50  # the one reading whose level equals it
TITLE_PREFIX = "Schallwarte  "
TEMP_PREFIX = ".Laerm-capture-"

STALL_S = 15  # longer than any recorder command may block
SAMPLE_EVERY_S = 0.5
# Leak samples count from here on: Qt's pooled threads end after 30 s idle.
WARM_UP_S = 35
WARM_UP_SHARE = 0.1  # a short run that ends before WARM_UP_S
FD_SLACK = 2  # a sample may catch a recording's connection half built
THREAD_SLACK = 2
RSS_SLACK_KIB = 5 * 1024
CLOSE_TIMEOUT_S = 20

QUOTED = r'"((?:[^"\\]|\\.)*)"'
PROBE = re.compile(r"^probe (\S+) raw=(-?\d+) level=(\S+) count=(-?\d+) text2=" + QUOTED +
                   r" title=" + QUOTED + r" buttons=([01]{4}) threshold=(-?\d+) next=(-?\d+)"
                   r" file=" + QUOTED)


def unquote(text):
    return re.sub(r"\\(.)", lambda m: m.group(1), text)


def random_script(rng, ticks):
    """[(reading, ticks)]: loud and quiet runs in turn, mostly short enough to
    flicker around the threshold, often long enough to start and stop a
    recording, now and then exactly at the threshold."""
    steps, total, loud = [], 0, False
    while total < ticks:
        run = rng.randint(1, 6) if rng.random() < 0.55 else rng.randint(7, 45)
        while run > 0:
            piece = min(run, rng.randint(1, 5))
            if rng.random() < 0.04:
                reading = AT_THRESHOLD
            elif loud:
                reading = rng.randint(AT_THRESHOLD + 1, 255)
            else:
                reading = rng.randint(AT_THRESHOLD - 40, AT_THRESHOLD - 1)
                if rng.random() < 0.1:
                    reading = rng.randint(0, AT_THRESHOLD - 41)
            steps.append((reading, piece))
            run -= piece
            total += piece
        loud = not loud
    return steps


def expand(steps):
    return [reading for reading, count in steps for _ in range(count)]


class Trace:
    """The probe lines that the program has written so far, read as they come."""

    def __init__(self, path):
        self.path, self.offset, self.partial = path, 0, b""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        return [line.decode("utf-8", "replace") for line in lines]


def proc_figures(pid):
    """(open fds, threads, VmRSS in KiB) of a live process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return fds, threads, rss


def wav_header(path):
    """(rate, channels, bits, data bytes); checks that the chunks fill the file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not RIFF/WAVE")
    if struct.unpack("<I", data[4:8])[0] != len(data) - 8:
        raise ValueError("RIFF size does not match the file")
    fmt, samples, offset = None, None, 12
    while offset + 8 <= len(data):
        chunk, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        if offset + 8 + size > len(data):
            raise ValueError(f"chunk {chunk!r} runs past the end")
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[offset + 8:offset + 24])
        elif chunk == b"data":
            samples = size
        offset += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("no fmt or data chunk")
    return fmt[2], fmt[1], fmt[5], samples


class Soak(Session):
    def setUp(self):
        self.steps = random_script(random.Random(SEED), TICKS + 5000)
        self.readings = expand(self.steps)
        # The meter's script lies outside the working directory, which holds
        # nothing but the recordings.
        scratch = tempfile.mkdtemp(prefix="schallwarte-soak-")
        if not os.environ.get("SCHALLWARTE_KEEP"):
            self.addCleanup(shutil.rmtree, scratch, True)
        script = os.path.join(scratch, "levels.txt")
        with open(script, "w") as f:
            f.writelines(f"{reading} {count}\n" for reading, count in self.steps)
        self.meter_args = ("--file", script)
        self.ticks, self.starts, self.saved, self.samples = 0, 0, set(), []
        self.recording, self.recording_file, self.last_op = False, "", None
        self.other_lines, self.total_audio_s = [], 0.0
        super().setUp()

    # -- per line -----------------------------------------------------------

    def check_line(self, text):
        match = PROBE.match(text)
        if not match:
            self.assertFalse(text.startswith("probe "), f"unreadable probe line: {text!r}")
            self.other_lines.append(text)
            return
        op, raw, _level, count, _text2, title, buttons, _thr, _next, file = match.groups()
        title, file = unquote(title), unquote(file)
        count, recording = int(count), buttons[1] == "1"
        where = f"after {self.ticks} ticks, line {text!r}"
        if op == "tick":
            self.assertEqual(int(raw), self.reading(self.ticks),
                             f"tick {self.ticks} read another reading than the meter sent; {where}")
            self.ticks += 1
            self.assertTrue(0 <= count <= 5, f"trigger count out of 0..5; {where}")
        if recording:
            self.assertEqual(title, TITLE_PREFIX + file, f"title is not the recording; {where}")
            if not self.recording or file != self.recording_file:
                self.starts += 1
        elif self.recording:
            self.check_saved(title, file, where)
        self.recording, self.recording_file = recording, file
        self.last_op = op

    def check_saved(self, title, file, where):
        self.assertEqual(title, TITLE_PREFIX + file, f"title is not the file saved; {where}")
        self.assertNotIn(file, self.saved, f"a second stop saved the same name; {where}")
        self.assertTrue(os.path.exists(self.path(file)), f"recording {file} was lost; {where}")
        self.saved.add(file)

    def reading(self, tick):
        return self.readings[min(tick, len(self.readings) - 1)]

    # -- samples ------------------------------------------------------------

    def sample(self, pid):
        fds, threads, rss = proc_figures(pid)
        temps = [n for n in os.listdir(self.workdir) if n.startswith(TEMP_PREFIX)]
        self.assertLessEqual(len(temps), 1, f"more than one temporary file: {temps}")
        self.samples.append((time.monotonic() - self.began, fds, threads, rss))

    def settled_thirds(self):
        settled = [s for s in self.samples if s[0] >= WARM_UP_S]
        if len(settled) < 9:
            settled = self.samples[int(len(self.samples) * WARM_UP_SHARE):]
        self.assertGreaterEqual(len(settled), 9, f"too few samples: {len(self.samples)}")
        third = len(settled) // 3
        return settled[:third], settled[-third:]

    # -- the run ------------------------------------------------------------

    def drive(self, program, trace):
        pid = program.process.pid
        last_tick_at = next_sample = time.monotonic()
        while self.ticks < TICKS:
            lines = trace.new_lines()
            now = time.monotonic()
            if lines:
                before = self.ticks
                for line in lines:
                    self.check_line(line)
                if self.ticks > before:
                    last_tick_at = now
            else:
                self.assertIsNone(program.process.poll(),
                                  f"the program ended after {self.ticks} ticks: "
                                  f"{self.other_lines[-5:]}")
                self.assertLess(now - last_tick_at, STALL_S,
                                f"no tick for {STALL_S} s after {self.ticks} ticks")
                time.sleep(0.01)
            if now >= next_sample:
                self.sample(pid)
                next_sample = now + SAMPLE_EVERY_S

    def test_random_levels_for_a_long_run(self):
        self.began = time.monotonic()
        program = self.start_program({"SCHALLWARTE_TICK_MS": str(TICK_MS)})
        trace = Trace(program.stderr_path)
        self.drive(program, trace)
        ran_s = time.monotonic() - self.began

        program.close_window()
        self.assertEqual(program.wait_exit(CLOSE_TIMEOUT_S), 0)
        for line in trace.new_lines():
            self.check_line(line)
        self.assertEqual(self.last_op, "ShutDown", "closing did not run the shut-down last")
        self.assertFalse(self.recording, "a recording was still running after the shut-down")

        self.check_files()
        self.check_flat(ran_s)

    def check_files(self):
        # Beside the recordings: the evidence record (closed, so alone).
        names = [n for n in os.listdir(self.workdir) if n != "schallwarte.db"]
        self.assertEqual([n for n in names if n.startswith(TEMP_PREFIX)], [],
                         "a temporary file outlived the program")
        self.assertEqual(set(names), self.saved, "the files are not the recordings saved")
        self.assertGreater(len(self.saved), TICKS // 200, "too few recordings for a soak")
        lengths = {}
        for name in sorted(self.saved):
            try:
                rate, channels, bits, size = wav_header(self.path(name))
            except ValueError as error:
                self.fail(f"{name} is not a readable WAV: {error}")
            self.assertEqual((rate, channels, bits), (48000, 1, 16), name)
            lengths[name] = size / 2 / rate
        for name in sorted(lengths, key=lengths.get)[-3:]:
            seconds, *_, frequency = wav_info(self.path(name))
            if seconds >= 0.1:
                self.assertAlmostEqual(frequency, 1000, delta=50, msg=name)
        self.total_audio_s = sum(lengths.values())

    def check_flat(self, ran_s):
        first, last = self.settled_thirds()
        column = lambda rows, i: [row[i] for row in rows]
        fds = [column(first, 1), column(last, 1)]
        threads = [column(first, 2), column(last, 2)]
        rss = [statistics.median(column(first, 3)), statistics.median(column(last, 3))]
        print(f"\nsoak: {self.ticks} ticks of {TICK_MS} ms in {ran_s:.1f} s "
              f"({self.ticks / ran_s:.0f}/s), seed {SEED}; {len(self.saved)} recordings saved "
              f"({self.starts} starts, {self.total_audio_s:.1f} s of audio); "
              f"{len(self.samples)} samples; fds first third {min(fds[0])}..{max(fds[0])}, "
              f"last {min(fds[1])}..{max(fds[1])}; threads first {min(threads[0])}.."
              f"{max(threads[0])}, last {min(threads[1])}..{max(threads[1])}; VmRSS median "
              f"first {rss[0] / 1024:.1f} MiB, last {rss[1] / 1024:.1f} MiB; "
              f"other stderr lines: {sorted(set(self.other_lines))[:5]}", file=sys.stderr)
        self.assertLessEqual(max(fds[1]), max(fds[0]) + FD_SLACK, "file descriptors leak")
        self.assertLessEqual(min(fds[1]), min(fds[0]), "file descriptors leak")
        self.assertLessEqual(max(threads[1]), max(threads[0]) + THREAD_SLACK, "threads leak")
        self.assertLessEqual(min(threads[1]), min(threads[0]), "threads leak")
        self.assertLessEqual(rss[1] - rss[0], RSS_SLACK_KIB, "memory grows")


if __name__ == "__main__":
    unittest.main()
