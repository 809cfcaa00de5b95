"""Recording survives faults: the sound server dies, stalls or restarts, the
program is killed, or something other than a recording stands at its name."""

import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import tempfile
import time
import unittest
import wave

from faults import (FaultSession, SoundServer, alive, answered_requests, capture_files,
                    sox_info)
from harness import BIN, TICK, wait_for, wav_info

RECORDED_BEFORE_FAULT_S = 2.0
LENGTH_TOLERANCE_S = 0.3
LAST_SECOND_S = 1.0
OPEN_WAIT_S = 0.3  # the longest "open" waits for a server that does not answer  # the temporary file's header lags at most this much


class SoundServerDies(FaultSession):
    def setUp(self):
        super().setUp()
        self.require_tools()
        self.server = SoundServer(os.path.join(self.root, "pulse2"))
        self.addCleanup(self.server.stop)

    def test_killed_sound_server_keeps_polling_and_saves_what_was_recorded(self):
        program = self.start_program({"PULSE_SERVER": self.server.address})
        time.sleep(TICK)
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(RECORDED_BEFORE_FAULT_S)
        recorded = time.monotonic() - clicked
        self.server.kill()
        killed = time.time()

        time.sleep(4 * TICK)
        self.assertTrue(alive(program))
        polls = answered_requests(self.meter, killed)
        self.assertGreaterEqual(len(polls), 3, "polling stopped when the sound server died")
        gaps = [b["t"] - a["t"] for a, b in zip(polls, polls[1:])]
        self.assertLess(max(gaps), TICK + 0.15)

        program.click("Command3")  # stop and save
        saved = wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5)
        kept = [self.path("Laerm-1.wav")] if saved else [
            os.path.join(self.workdir, n) for n in capture_files(self.workdir)]
        self.assertEqual(len(kept), 1, f"nothing kept: {os.listdir(self.workdir)}")
        self.assertTrue(saved, "the stop click did not save the recording")
        seconds, rate, channels, width, frequency = wav_info(kept[0])
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertGreater(seconds, recorded - LAST_SECOND_S)
        self.assertLess(seconds, recorded + LENGTH_TOLERANCE_S)
        code, info = sox_info(kept[0])
        self.assertEqual(code, 0, info)

        after_stop = time.time()
        time.sleep(3 * TICK)
        self.assertGreaterEqual(len(answered_requests(self.meter, after_stop)), 2)
        self.assertTrue(alive(program))


def assert_tone_at_the_end(test, path, seconds):
    """The last `seconds` of the recording carry the input's tone."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.getnframes()
        w.setpos(max(0, frames - int(seconds * rate)))
        tail = w.readframes(int(seconds * rate))
    crossings = sum(1 for a, b in zip(tail[1::2], tail[3::2]) if (a >= 128) != (b >= 128))
    test.assertAlmostEqual(crossings / 2 / seconds, 1000, delta=50)


class SoundServerStalls(FaultSession):
    """A server that is slow for a moment delays the audio; nothing is lost."""

    def setUp(self):
        super().setUp()
        self.require_tools()
        self.server = SoundServer(os.path.join(self.root, "pulse2"))
        self.addCleanup(self.server.stop)

    def start(self):
        program = self.start_program({"PULSE_SERVER": self.server.address})
        time.sleep(TICK)
        return program

    def saved(self, program):
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5),
                        f"nothing saved: {os.listdir(self.workdir)}")
        self.assertEqual(capture_files(self.workdir), [])
        return wav_info(self.path("Laerm-1.wav"))

    def test_short_stall_at_resume_loses_nothing_after_it(self):
        program = self.start()
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(1.0)
        program.click("Command2")  # pause
        paused = time.monotonic()
        time.sleep(0.5)
        self.server.freeze()
        program.click("Command2")  # "Aufnahme Weiter"
        resumed = time.monotonic()
        time.sleep(0.25)
        self.server.thaw()
        time.sleep(1.0)
        recorded = (paused - clicked) + (time.monotonic() - resumed)
        seconds, rate, channels, width, frequency = self.saved(program)
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertAlmostEqual(seconds, recorded, delta=LENGTH_TOLERANCE_S)
        assert_tone_at_the_end(self, self.path("Laerm-1.wav"), 0.5)

    def test_stall_at_the_start_still_records(self):
        program = self.start()
        self.server.freeze()
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(1.0)
        self.server.thaw()
        time.sleep(1.0)
        recorded = time.monotonic() - clicked
        seconds, rate, channels, width, _ = self.saved(program)
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        # The file keeps time: silence until the server answered, then the
        # input. "record" comes once "open" has given up waiting.
        self.assertGreater(seconds, recorded - OPEN_WAIT_S - LENGTH_TOLERANCE_S)
        self.assertLess(seconds, recorded + LENGTH_TOLERANCE_S)
        assert_tone_at_the_end(self, self.path("Laerm-1.wav"), 0.5)


class SoundServerRestarts(FaultSession):
    def setUp(self):
        super().setUp()
        self.require_tools()
        self.server = SoundServer(os.path.join(self.root, "pulse2"))
        self.addCleanup(self.server.stop)

    def test_restarted_sound_server_continues_the_recording_in_the_same_file(self):
        program = self.start_program({"PULSE_SERVER": self.server.address})
        time.sleep(TICK)
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(1.0)
        self.server.restart()
        time.sleep(1.5)
        recorded = time.monotonic() - clicked
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5))
        self.assertEqual(self.recordings(), ["Laerm-1.wav"])
        self.assertEqual(capture_files(self.workdir), [])
        seconds, rate, channels, width, _ = wav_info(self.path("Laerm-1.wav"))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        # Silence while the server was away keeps the file's time with the clock.
        self.assertAlmostEqual(seconds, recorded, delta=LENGTH_TOLERANCE_S)
        assert_tone_at_the_end(self, self.path("Laerm-1.wav"), 0.8)
        self.assertTrue(alive(program))


class PlaybackOfSomethingElse(FaultSession):
    def test_fifo_at_the_recordings_name_does_not_hang_the_window(self):
        program = self.start_program()
        time.sleep(TICK)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(0.5)
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5))
        os.unlink(self.path("Laerm-1.wav"))
        os.mkfifo(self.path("Laerm-1.wav"))
        clicked = time.time()
        program.click("Command4")  # play: nobody will ever write to the FIFO
        time.sleep(6 * TICK)
        self.assertTrue(alive(program))
        self.assertGreaterEqual(len(answered_requests(self.meter, clicked + 1.0)), 3,
                                "the window stopped polling: playback is waiting on the FIFO")


class ProgramKilled(FaultSession):
    def test_sigkill_while_recording_leaves_a_playable_temporary_file(self):
        program = self.start_program()
        time.sleep(TICK)
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        started = time.monotonic()
        time.sleep(2.5)
        program.process.send_signal(signal.SIGKILL)
        program.process.wait(timeout=5)
        upper, lower = time.monotonic() - clicked, time.monotonic() - started

        self.assertFalse([n for n in self.recordings() if n.startswith("Laerm-")])
        files = capture_files(self.workdir)
        self.assertEqual(len(files), 1, os.listdir(self.workdir))
        path = os.path.join(self.workdir, files[0])
        seconds, rate, channels, width, frequency = wav_info(path)
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertGreaterEqual(seconds, lower - LAST_SECOND_S)
        self.assertLessEqual(seconds, upper + LENGTH_TOLERANCE_S)
        code, info = sox_info(path)
        self.assertEqual(code, 0, info)
        self.assertIn("Sample Rate    : 48000", info)
        duration = [line for line in info.splitlines() if line.startswith("Duration")]
        self.assertTrue(duration, info)
        # "Duration       : 00:00:02.00 = 96000 samples ..."
        samples = int(duration[0].split("=")[1].split()[0])
        self.assertAlmostEqual(samples / 48000, seconds, delta=0.01)
        # A plain PCM WAV: Python's own reader takes it.
        with wave.open(path) as w:
            self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()),
                             (48000, 1, 2))
            self.assertAlmostEqual(w.getnframes() / 48000, seconds, delta=0.01)


class FrozenServerWithTheMicrophoneAsMeter(unittest.TestCase):
    """--headless with the microphone as meter; its sound server stopped
    (SIGSTOP): the input is lost and opened again, never on the tick's thread."""

    def test_the_tick_never_waits_for_a_reopen(self):
        root = tempfile.mkdtemp(prefix="schallwarte-frozen-")
        self.addCleanup(shutil.rmtree, root, True)
        server = SoundServer(os.path.join(root, "pulse"))
        self.addCleanup(server.stop)
        workdir, config = os.path.join(root, "work"), os.path.join(root, "config")
        os.makedirs(workdir)
        os.makedirs(os.path.join(config, "schallwarte"))
        with open(os.path.join(config, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write("[meter]\nsource = microphone\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config, PULSE_SERVER=server.address)
        env.pop("DISPLAY", None)
        log = open(os.path.join(root, "log"), "w+")
        self.addCleanup(log.close)
        program = subprocess.Popen([BIN, "--headless"], cwd=workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=log)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        db = os.path.join(workdir, "schallwarte.db")

        def readings(since=0):
            try:
                with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as c:
                    return [r[0] for r in c.execute(
                        "SELECT t FROM readings WHERE t >= ? ORDER BY t", (since,))]
            except sqlite3.Error:
                return []
        self.assertTrue(wait_for(lambda: len(readings()) >= 4, 15), "no readings")
        server.freeze()
        frozen = int(time.time() * 1000)
        try:
            time.sleep(12)  # the input is lost; a reopen every 5 s
        finally:
            server.thaw()
        time.sleep(2)  # the last second reaches the record
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(timeout=10), 0)
        log.seek(0)
        text = log.read()
        self.assertIn("meter lost", text)
        ticks = [t for t in readings(frozen) if t < frozen + 12000]
        gaps = [b - a for a, b in zip(ticks, ticks[1:])]
        print(f"\nfrozen 12 s: {len(ticks)} ticks, the longest gap {max(gaps)} ms")
        self.assertGreaterEqual(len(ticks), 22, text)
        self.assertLess(max(gaps), 1000, text)


if __name__ == "__main__":
    unittest.main()
