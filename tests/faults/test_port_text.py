"""Bad port numbers typed into Text1: "Open COM" shows the message each time,
opens nothing, creates nothing and runs nothing; the meter's port stays open."""

import os
import time
import unittest

from faults import (FaultSession, alive, answered_requests, descriptors, paste_text, text_of,
                    tree, type_text)
from harness import TICK, wait_for

LONG = "".join(str(i % 10) for i in range(10_000))

# (name, text, how it gets into Text1)
ROWS = [
    ("empty", "", type_text),
    ("zero", "0", type_text),
    ("negative", "-1", type_text),
    ("too large", "99999999999", type_text),
    ("shell command", "1;rm -rf /", type_text),
    ("shell command that would leave a file", "1;touch pwned", type_text),
    ("command substitution", "$(touch pwned)", type_text),
    ("backquotes", "`touch pwned`", type_text),
    ("path", "../../etc/passwd", type_text),
    ("10 000 characters typed", LONG, type_text),
    ("10 000 characters pasted", LONG, paste_text),
    ("non-ASCII typed", "ä€", type_text),
    ("non-ASCII pasted", "ä€", paste_text),
]


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += f.read().split()
    return found


def path_targets(pid):
    """The files and devices among the descriptors. Sockets, pipes and the like
    are the window system's own and come and go, and the toolkit keeps system
    data (the icon theme's cache) open for reading once a box has shown."""
    found = []
    for fd, target in descriptors(pid).items():
        if not target.startswith("/"):
            continue
        if target.startswith("/usr/") and read_only(pid, fd):
            continue
        # The record's syncer opens its write-ahead log to sync it, read-only,
        # for a moment every ten commits.
        if target.endswith("/schallwarte.db-wal") and not writable(pid, fd):
            continue
        found.append(target)
    return sorted(found)


def access(pid, fd):
    """O_RDONLY, O_WRONLY or O_RDWR; None for a descriptor closed meanwhile."""
    try:
        with open(f"/proc/{pid}/fdinfo/{fd}") as f:
            flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
    except (FileNotFoundError, StopIteration):
        return None
    return flags & os.O_ACCMODE


def read_only(pid, fd):
    return access(pid, fd) == os.O_RDONLY


def writable(pid, fd):
    return access(pid, fd) in (os.O_WRONLY, os.O_RDWR)


class BadPortText(FaultSession):
    meter_args = ("--constant", "100")  # below the threshold: no recording starts

    def setUp(self):
        super().setUp()
        self.require_tools()
        # A file that a shell running the text would remove.
        with open(self.path("sentinel"), "w") as f:
            f.write("still here\n")

    def test_each_bad_port_text_shows_the_message_and_opens_nothing(self):
        program = self.start_program()
        pid = program.process.pid
        self.assertTrue(wait_for(lambda: len(answered_requests(self.meter, 0)) >= 2, 5))
        port = os.path.realpath(os.path.join(self.port_dir, "com1"))
        # The evidence record opens its database with its first commit.
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("schallwarte.db-wal")), 5))
        opened = path_targets(pid)
        self.assertIn(port, opened)
        files = tree(self.root)

        for name, text, enter in ROWS:
            with self.subTest(name):
                enter(program, "Text1", text)
                self.assertEqual(text_of(program, "Text1"), text, "Text1 does not hold the text")
                program.click("Command5")
                self.assertTrue(wait_for(lambda: len(program.windows()) == 2, 5),
                                "no message box appeared")
                box = [w for w in program.windows() if w != program.window][0]
                program.close_window(box)
                self.assertTrue(wait_for(lambda: len(program.windows()) == 1, 5))

                # Two polls answered after the box went show that the window
                # ticks on and that the meter's port was left open.
                closed = time.time()
                self.assertTrue(
                    wait_for(lambda: len(answered_requests(self.meter, closed)) >= 2, 10 * TICK),
                    "the meter is no longer polled")
                self.assertTrue(alive(program))
                self.assertEqual(path_targets(pid), opened)
                self.assertEqual(children(pid), [])
                now = tree(self.root)
                for changing in ("config/schallwarte/ports/com1.log", "config/schallwarte.stderr",
                                 "work/schallwarte.db", "work/schallwarte.db-wal",
                                 "work/schallwarte.db-shm"):
                    now.pop(changing, None)
                    files.pop(changing, None)
                self.assertEqual(now, files, "a file came, went or changed")


if __name__ == "__main__":
    unittest.main()
