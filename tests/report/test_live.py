"""The report of a schallwarte.db the real program writes, made while it runs:
the program under Xvfb with the meter simulator (the e2e harness), the
report from a second process without a display."""

import datetime
import os
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import TICK, Session, wait_for  # noqa: E402
from store_harness import query  # noqa: E402

import rig  # noqa: E402

QUIET, LOUD = 100, 214  # 25 and 82 dB(A) against a threshold of 80


def utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


class WhileTheProgramRuns(Session):
    meter_args = ("--script", f"{QUIET}:6,{LOUD}:6,-:6,{QUIET}:100000")

    def test_the_report_shows_its_readings_recording_and_silence(self):
        begin = time.time() - 60
        self.start_program()
        db = self.path("schallwarte.db")

        def saved():
            # The file exists a moment before its tables do.
            try:
                return os.path.exists(db) and query(db, "SELECT file, trigger, lmax FROM recordings")
            except sqlite3.OperationalError:
                return False

        recorded = wait_for(saved, 20 * TICK * 4)
        self.assertTrue(recorded, "the program saved no recording")
        time.sleep(4 * TICK)  # the silence is behind; a few more quiet readings
        result = rig.run_report(self.workdir, "--from", utc(begin), "--to", utc(time.time() + 60),
                                "-o", "bericht.html", config=self.config_home)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(self.program.process.poll(), "the program stopped")
        page = rig.read_text(self.workdir, "bericht.html")
        (file, trigger, lmax), = recorded
        self.assertEqual((trigger, lmax), ("auto", 82.0))
        self.assertRegex(file, r"^Laerm-\d+\.wav$")  # the start uses up a number of its own
        self.assertIn(f'<audio controls preload="none" src="{file}">', page)
        self.assertRegex(page, r"</td><td class=\"n\">[\d:]+</td><td>automatisch</td>"
                               r"<td class=\"n\">82,0</td>")
        # The meter's silence is a gap of its own, not a dip to -25.5 dB(A).
        self.assertIn('class="gap no-answer"', page)
        self.assertIn("höchster Messwert<b>82,0 dB(A)</b>", page)


if __name__ == "__main__":
    unittest.main()
