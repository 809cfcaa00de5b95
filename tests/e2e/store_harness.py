"""Reading the program's schallwarte.db from a test, and a small tmpfs the
test can fill up or make read-only (mounted with sudo unless run as root)."""

import math
import os
import sqlite3
import struct
import subprocess

from harness import BIN


def query(path, sql, args=()):
    """Rows of a query on the database at path, opened read-only."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
    try:
        return db.execute(sql, args).fetchall()
    finally:
        db.close()


def laeq(levels):
    return 10 * math.log10(sum(10 ** (level / 10) for level in levels) / len(levels))


def bext_description(path):
    """The Description field of a WAV file's bext chunk, or None."""
    with open(path, "rb") as f:
        data = f.read()
    offset = 12
    while offset + 8 <= len(data):
        chunk, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        if chunk == b"bext":
            return data[offset + 8:offset + 8 + 256].split(b"\0", 1)[0].decode("utf-8")
        offset += 8 + size + (size & 1)
    return None


def run_command(args, cwd, env=None):
    """schallwarte ARGS in cwd without a display: (exit status, stdout, stderr)."""
    env = dict(env or os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([BIN, *args], cwd=cwd, env=env, capture_output=True, text=True,
                            timeout=30)
    return result.returncode, result.stdout, result.stderr


def as_root(*command):
    prefix = [] if os.geteuid() == 0 else ["sudo", "-n"]
    subprocess.run([*prefix, *command], check=True, timeout=30, capture_output=True)


class SmallDisk:
    """A tmpfs of a given size at path, owned by the test's user."""

    def __init__(self, path, size="1m"):
        self.path, self.size = path, size
        os.makedirs(path, exist_ok=True)
        as_root("mount", "-t", "tmpfs", "-o",
                f"size={size},uid={os.getuid()},gid={os.getgid()},mode=0755", "schallwarte-test",
                path)
        self.mounted = True

    def fill(self):
        """Writes a filler file until the disk is full."""
        with open(os.path.join(self.path, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
            except OSError:
                pass

    def make_room(self):
        os.unlink(os.path.join(self.path, "filler"))

    def read_only(self, on):
        """Only while no file on it is open for writing (else the mount is busy)."""
        as_root("mount", "-o", f"remount,{'ro' if on else 'rw'}", self.path)

    def unmount(self):
        if self.mounted:
            subprocess.run([*([] if os.geteuid() == 0 else ["sudo", "-n"]), "umount", "-l",
                            self.path], timeout=30, capture_output=True)
            self.mounted = False
