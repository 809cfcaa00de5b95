"""Drives the real schallwarte binary under X with the meter simulator as com1.

Paths come from the environment that CTest sets: SCHALLWARTE_BIN, METER_SIM,
X_CLOSE_WINDOW; DISPLAY and PULSE_SERVER come from the test command's services.
"""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.environ.get("SCHALLWARTE_BIN", "")
SIM = os.environ.get("METER_SIM", "")
CLOSE = os.environ.get("X_CLOSE_WINDOW", "")

TICK = 0.5

# Left, top, width, height in twips; 15 twips to a pixel at 96 dpi.
CONTROLS = {
    "Text2": (240, 240, 3135, 675),
    "Command5": (240, 1200, 1215, 375),
    "Text1": (1680, 1200, 255, 360),
    "Command1": (240, 2520, 1815, 495),
    "Command2": (2280, 2520, 1815, 495),
    "Command3": (240, 3240, 1815, 495),
    "Command4": (2280, 3240, 1815, 495),
    "HScroll1": (240, 1920, 2655, 375),
}
CLIENT_WIDTH_TWIPS = 4380


def require_services(test):
    for name in ("DISPLAY", "PULSE_SERVER"):
        if not os.environ.get(name):
            test.fail(f"{name} is not set: run the tests through scripts/test.sh")
    for path in (BIN, SIM, CLOSE):
        if not path or not os.path.exists(path):
            test.fail(f"missing tool {path!r}")


def wait_for(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
    return result.stdout.strip()


class Meter:
    """The meter simulator, linked as com<port> in a port directory."""

    def __init__(self, port_dir, port=1, args=("--constant", "100")):
        self.port_dir, self.port, self.args = port_dir, port, list(args)
        self.log = os.path.join(port_dir, f"com{port}.log")
        self.settings_file = os.path.join(port_dir, f"com{port}.settings")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [sys.executable, SIM, "--port-dir", self.port_dir, "--port", str(self.port),
             "--log", self.log, "--settings", self.settings_file, *self.args],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("ready"):
            raise RuntimeError(f"meter simulator did not start: {line!r}")
        return self

    def requests(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def settings(self):
        try:
            with open(self.settings_file) as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def stop(self, kill=False):
        if self.process and self.process.poll() is None:
            (self.process.kill if kill else self.process.terminate)()
            self.process.wait(timeout=5)


class Program:
    """schallwarte in a working directory of its own, COM1 pinned to a meter."""

    def __init__(self, workdir, config_home, extra_env=None, wrapper=()):
        # wrapper: a command that ends by exec'ing its last argument (the
        # binary), so the program keeps the wrapper's process id.
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        env.update(extra_env or {})
        # A file, not a pipe: nobody drains a pipe while the test waits.
        self.stderr_path = os.path.join(config_home, "schallwarte.stderr")
        for attempt in range(2):
            with open(self.stderr_path, "w") as stderr:
                self.process = subprocess.Popen([*wrapper, BIN], cwd=workdir, env=env,
                                                stdout=subprocess.DEVNULL, stderr=stderr)
            wait_for(lambda: self._find_main_window() or self.process.poll() is not None, 10)
            self.window = self._find_main_window()
            # Under a full parallel run the virtual display has refused a
            # connection now and then; that says nothing about the program.
            if self.window or "could not connect to display" not in self.stderr():
                break
            time.sleep(0.5)
        if not self.window:
            if self.process.poll() is not None:
                # A wrapper that could not run (e.g. unshare) says why on stderr.
                raise RuntimeError(f"schallwarte ended before its window appeared "
                                   f"(exit {self.process.returncode}): {self.stderr().strip()}")
            raise RuntimeError("schallwarte's window did not appear")
        self.scale = self._pixels_per_twip()

    def windows(self):
        # --all: both conditions; xdotool's default matches either.
        out = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                      "--name", "^Schallwarte")
        return [w for w in out.split() if w]

    def _find_main_window(self):
        found = self.windows()
        return found[0] if found else None

    def _pixels_per_twip(self):
        geometry = xdotool("getwindowgeometry", self.window)
        for line in geometry.splitlines():
            if "Geometry:" in line:
                width = int(line.split(":")[1].strip().split("x")[0])
                return width / CLIENT_WIDTH_TWIPS
        raise RuntimeError(f"no geometry in {geometry!r}")

    def title(self):
        return xdotool("getwindowname", self.window)

    def click(self, control):
        left, top, width, height = CONTROLS[control]
        x = round((left + width / 2) * self.scale)
        y = round((top + height / 2) * self.scale)
        xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def type_into(self, control, text):
        # Three clicks select the line, typing replaces it.
        left, top, width, height = CONTROLS[control]
        x = round((left + width / 2) * self.scale)
        y = round((top + height / 2) * self.scale)
        xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "--repeat", "3",
                "1")
        xdotool("type", "--delay", "20", text)

    def wait_for_message_box(self, timeout=5):
        """The window beside the main one, once there is one; else None."""
        others = wait_for(lambda: [w for w in self.windows() if w != self.window], timeout)
        return others[0] if others else None

    def press_ok(self, box):
        # As the user does: the box has the focus, Enter takes its one button.
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "--clearmodifiers", "Return")

    def close_window(self, window=None):
        subprocess.run([CLOSE, window or self.window], check=True, timeout=10)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def probe(self, operation=None):
        """The probe build's trace lines as dicts, optionally of one operation."""
        lines = [parse_probe(line) for line in self.stderr().splitlines()
                 if line.startswith("probe ")]
        return [line for line in lines if operation in (None, line["op"])]

    def wait_exit(self, timeout=10):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=5)


class Session(unittest.TestCase):
    """A test with a scratch working directory, a config home and a meter."""

    meter_args = ("--constant", "100")

    def setUp(self):
        require_services(self)
        self.root = tempfile.mkdtemp(prefix="schallwarte-e2e-")
        self.workdir = os.path.join(self.root, "work")
        self.config_home = os.path.join(self.root, "config")
        self.port_dir = os.path.join(self.config_home, "schallwarte", "ports")
        os.makedirs(self.workdir)
        os.makedirs(self.port_dir)
        self.meter = Meter(self.port_dir, 1, self.meter_args).start()
        self.addCleanup(self.meter.stop)
        self.program = None

    def start_program(self, extra_env=None):
        self.program = Program(self.workdir, self.config_home, extra_env)
        self.addCleanup(self.program.stop)
        return self.program

    def tearDown(self):
        if os.environ.get("SCHALLWARTE_KEEP"):
            print("kept", self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def recordings(self):
        return sorted(n for n in os.listdir(self.workdir) if n.endswith(".wav"))


def parse_probe(line):
    """'probe OP key=value key="text" ...' -> {"op": OP, key: value}; quoted
    values unescaped (\\", \\\\, \\n, \\t, \\xHH), the others as text."""
    fields, i = {}, len("probe ")
    end = line.index(" ", i) if " " in line[i:] else len(line)
    fields["op"], i = line[i:end], end
    while i < len(line):
        while i < len(line) and line[i] == " ":
            i += 1
        eq = line.index("=", i)
        key, i = line[i:eq], eq + 1
        if line[i:i + 1] == '"':
            raw, i = bytearray(), i + 1
            while line[i] != '"':
                if line[i] == "\\":
                    code = line[i + 1]
                    if code == "x":
                        raw.append(int(line[i + 2:i + 4], 16))
                        i += 4
                        continue
                    raw += {"n": b"\n", "t": b"\t"}.get(code, code.encode())
                    i += 2
                else:
                    raw += line[i].encode()
                    i += 1
            value, i = raw.decode("utf-8", "replace"), i + 1
        else:
            end = line.find(" ", i)
            end = len(line) if end < 0 else end
            value, i = line[i:end], end
        fields[key] = value
    return fields


def wav_info(path):
    """(seconds, rate, channels, sample width, dominant frequency in Hz).

    Reads the RIFF chunks itself: the recorder writes WAVE_FORMAT_EXTENSIBLE
    headers, which older Python wave modules refuse.
    """
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    fmt, samples_bytes, offset = None, b"", 12
    while offset + 8 <= len(data):
        chunk, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples_bytes = body
        offset += 8 + size + (size & 1)
    if fmt is None:
        raise ValueError(f"{path} has no format chunk")
    _, channels, rate, _, block, bits = fmt
    frames = len(samples_bytes) // block
    samples = struct.unpack(f"<{frames * channels}h", samples_bytes[:frames * block])
    return frames / rate, rate, channels, bits // 8, dominant_frequency(samples[::channels], rate)


def dominant_frequency(samples, rate):
    if len(samples) < 2:
        return 0.0
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate)


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0
