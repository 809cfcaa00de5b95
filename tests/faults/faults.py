"""Helpers for the fault tests on top of the end-to-end harness."""

import hashlib
import os
import signal
import subprocess
import tempfile
import time

from harness import CONTROLS, Program, Session, wait_for, xdotool

SERVICES = os.environ.get("SERVICES_SCRIPT", "")
X_SELECTION = os.environ.get("X_SELECTION", "")

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
COPY_WAIT_S = 30
IDLE_CPU_SHARE = 0.05  # an idle program; a spinning one uses a whole core


def cpu_seconds(pid):
    """User plus system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def cpu_share(pid, seconds):
    """Share of one core the process used over the next `seconds`."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def descriptors(pid):
    """{fd: target} of the process's open descriptors."""
    found = {}
    base = f"/proc/{pid}/fd"
    for name in os.listdir(base):
        try:
            found[int(name)] = os.readlink(os.path.join(base, name))
        except FileNotFoundError:
            pass  # closed meanwhile
    return found


def tree(directory):
    """{relative path: (size, sha256)} of everything under directory."""
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, directory)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[key] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())
            else:
                found[key] = None
    return found


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def alive(program):
    return program.process.poll() is None


def answered_requests(meter, since):
    """Requests logged after the time `since` that the meter answered."""
    return [r for r in meter.requests() if r["t"] > since and r["answer"]]


def capture_files(directory):
    return sorted(n for n in os.listdir(directory)
                  if n.startswith(".Laerm-capture-") and n.endswith(".wav"))


def sox_info(path):
    result = subprocess.run(["sox", "--i", path], capture_output=True, text=True, timeout=10)
    return result.returncode, result.stdout + result.stderr


class SoundServer:
    """A private sound server of our own that a test may kill."""

    def __init__(self, directory):
        self.directory = directory
        subprocess.run([SERVICES, "sound-only", directory], check=True, timeout=30,
                       stdout=subprocess.DEVNULL)
        self.address = None
        with open(os.path.join(directory, "env")) as f:
            for line in f:
                if line.startswith("export PULSE_SERVER="):
                    self.address = line.strip().split("=", 1)[1]
        if not self.address:
            raise RuntimeError("the second sound server gave no address")
        self._pid = self._read_pid()

    def _read_pid(self):
        with open(os.path.join(self.directory, "pulse.pid")) as f:
            return int(f.read())

    def pid(self):
        return self._pid

    def kill(self):
        pid = self.pid()
        os.kill(pid, 9)
        wait_for(lambda: not os.path.exists(f"/proc/{pid}") or _zombie(pid), 5)

    def freeze(self):
        os.kill(self._pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self._pid, signal.SIGCONT)

    def restart(self):
        """Kills it and starts it again at the same socket; returns once it is ready."""
        self.kill()
        subprocess.run([SERVICES, "sound-only", self.directory], check=True, timeout=30,
                       stdout=subprocess.DEVNULL)
        self._pid = self._read_pid()

    def stop(self):
        subprocess.run([SERVICES, "stop", self.directory], timeout=30)
        # The test's directory may be gone already, and the pid file with it.
        try:
            os.kill(self._pid, signal.SIGCONT)
            os.kill(self._pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def control_centre(program, control):
    left, top, width, height = CONTROLS[control]
    return (round((left + width / 2) * program.scale), round((top + height / 2) * program.scale))


def select_all_in(program, control):
    x, y = control_centre(program, control)
    xdotool("mousemove", "--window", program.window, str(x), str(y), "click", "1")
    xdotool("key", "--clearmodifiers", "ctrl+a")


def clear_text(program, control):
    select_all_in(program, control)
    xdotool("key", "--clearmodifiers", "BackSpace")


def type_text(program, control, text):
    """Replaces the control's text by typing it, without delays."""
    clear_text(program, control)
    if text:
        # Non-ASCII keys are mapped one by one; without a pause they race.
        delay = "0" if text.isascii() else "30"
        subprocess.run(["xdotool", "type", "--delay", delay, "--", text], timeout=600,
                       capture_output=True)


class Clipboard:
    """Owns the X clipboard with a text while it lives."""

    def __init__(self, text):
        self.file = tempfile.NamedTemporaryFile(prefix="faults-clip-", delete=False)
        self.file.write(text.encode())
        self.file.close()
        self.process = subprocess.Popen([X_SELECTION, "set", self.file.name],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("could not take the X clipboard")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=5)
        os.unlink(self.file.name)


def clipboard_text():
    result = subprocess.run([X_SELECTION, "get"], capture_output=True, timeout=10)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


def paste_text(program, control, text):
    """Replaces the control's text by pasting it from the X clipboard."""
    clear_text(program, control)
    if not text:
        return
    clip = Clipboard(text)
    try:
        xdotool("key", "--clearmodifiers", "ctrl+v")
        time.sleep(0.3)
    finally:
        clip.close()


def text_of(program, control):
    """The control's text, copied out through the clipboard. An empty control
    copies nothing, so a marker is put there first."""
    marker = "\x01no text\x01"
    clip = Clipboard(marker)
    try:
        select_all_in(program, control)
        xdotool("key", "--clearmodifiers", "ctrl+c")
        # Typed keys may still be queued ahead of the copy.
        text = wait_for(lambda: _copied(marker), COPY_WAIT_S, step=0.2)
    finally:
        clip.close()
    return "" if text in (None, marker) else text


def _copied(marker):
    text = clipboard_text()
    return text if text is not None and text != marker else None


class FaultSession(Session):
    """A Session whose program may run under a wrapper command."""

    def start_program(self, extra_env=None, wrapper=(), workdir=None):
        program = Program(workdir or self.workdir, self.config_home, extra_env, wrapper)
        self.addCleanup(program.stop)
        self.program = program
        return program

    def require_tools(self):
        for path in (SERVICES, X_SELECTION):
            if not path or not os.path.exists(path):
                self.fail(f"missing tool {path!r}")
