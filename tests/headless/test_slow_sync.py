"""The record with a slow disk: fsync and fdatasync take 2 s each (the
slow_sync shim, LD_PRELOAD'ed into the real program only). Readings must
not wait behind a sync, neither the record's own nor a saved recording's:
at any moment, and when the monitor is killed, the record lacks at most the
last second of readings."""

import os
import signal
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_headless import HeadlessCase  # noqa: E402

SHIM = os.environ.get("SLOW_SYNC_SHIM", "")
TICK_S = 0.5
# The commit comes once a second and takes what was read until then; the
# first reading it missed is a tick after the last it took. Under load a
# commit can come a moment late: that much is allowed on top.
LOST_AT_MOST_S = 1.0
LATE_COMMIT_S = 0.25
WATCH_S = 24  # more than two rounds of the writer's ten-commit sync
AFTER_SAVE_S = 6


class SlowSync(HeadlessCase):
    def last_reading_s(self):
        try:
            rows = self.database("SELECT max(t) FROM readings")
        except sqlite3.OperationalError:
            return None  # the file stands before its tables, a moment at the start
        return rows[0][0] / 1000 if rows and rows[0][0] is not None else None

    def lost_s(self, now_s, last_s):
        """The span of readings taken after the last one in the record."""
        return max(0.0, now_s - last_s - TICK_S)

    def test_a_kill_loses_at_most_a_second_of_readings_while_syncs_take_2_s(self):
        if not SHIM:
            self.fail("SLOW_SYNC_SHIM is not set: run the tests through ctest")
        # Quiet for 20 s from the first poll (the record is made meanwhile,
        # each of its syncs 2 s), then 82 dB(A) for 4 s: a recording, saved
        # (described and hashed) while the readings go on.
        self.meter(("--script", "100:40,214:8,100:1000"))
        program = self.run_headless(extra_env={"LD_PRELOAD": SHIM, "SLOW_SYNC_MS": "2000"})
        # Making the record syncs several times: from its first reading on.
        deadline = time.monotonic() + 30
        while self.last_reading_s() is None:
            self.assertLess(time.monotonic(), deadline, program.lines)
            time.sleep(0.1)
        worst, worst_at = 0.0, None
        end, saved = time.monotonic() + WATCH_S, None
        while time.monotonic() < end or saved is None:
            self.assertLess(time.monotonic(), deadline + 60, program.lines)
            if saved is None and program.said("recording saved: "):
                saved = time.monotonic()
                end = max(end, saved + AFTER_SAVE_S)
            last = self.last_reading_s()
            now = time.time()
            lost = self.lost_s(now, last)
            if lost > worst:
                worst, worst_at = lost, time.strftime("%H:%M:%S", time.localtime(now))
            time.sleep(0.05)
        killed_at = time.time()
        program.stop(signal.SIGKILL)
        lost_at_kill = self.lost_s(killed_at, self.last_reading_s())
        print(f"\nslow sync: at most {worst:.2f} s of readings not yet in the record "
              f"(at {worst_at}), {lost_at_kill:.2f} s lost by the kill", file=sys.stderr)
        self.assertLessEqual(worst, LOST_AT_MOST_S + LATE_COMMIT_S, program.lines)
        self.assertLessEqual(lost_at_kill, LOST_AT_MOST_S + LATE_COMMIT_S, program.lines)
        # The syncs did happen meanwhile: the record holds every reading until
        # the kill but the last second's, and is whole.
        self.assertEqual(self.database("PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(self.database("SELECT count(*), min(length(sha256)) FROM recordings"),
                         [(1, 64)])
        self.assertGreater(self.database("SELECT count(*) FROM readings")[0][0],
                           2 * WATCH_S - 4)


if __name__ == "__main__":
    unittest.main()
