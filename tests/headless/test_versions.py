"""A record of schema version 1 (tests/store/fixtures/v1.db, written by the
program before version 2, see make_v1.sh there): the read-only commands
read it as it is, the monitor upgrades it in place without changing a row,
and report and export work across the upgrade. Also a recording's figures
with pre-roll, against the readings of its span."""

import csv
import hashlib
import io
import math
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from test_headless import HeadlessCase  # noqa: E402
from harness import BIN  # noqa: E402
import store_harness  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "store", "fixtures", "v1.db")
# The fixture's readings lie on 2026-12-30 (UTC+01:00).
PERIOD = ("--from", "2026-12-30", "--to", "2026-12-31")
OLD_TABLES = {
    "runs": "id, started, ended, port, host, pid",
    "readings": "t, run, raw, level",
    "recordings": "id, file, started, ended, trigger, threshold, lmax, laeq, sha256, paused_ms, "
                  "run, readings",
    "pauses": "recording, started, ended",
    "notes": "t, text",
    "events": "t, run, kind, detail",
}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Versions(HeadlessCase):
    def setUp(self):
        super().setUp()
        self.db = os.path.join(self.workdir, "schallwarte.db")
        shutil.copyfile(FIXTURE, self.db)

    def command(self, *args, **locale):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home, TZ="Europe/Berlin", **locale)
        done = subprocess.run([BIN, *args], cwd=self.workdir, env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def query(self, sql, args):
        return store_harness.query(self.db, sql, args)

    def exported(self, table, *args):
        return list(csv.DictReader(io.StringIO(self.command("export", table, *args))))

    def old_rows(self):
        return {table: self.database(f"SELECT {columns} FROM {table} ORDER BY rowid"
                                     if table not in ("readings",) else
                                     f"SELECT {columns} FROM {table} ORDER BY t, run")
                for table, columns in OLD_TABLES.items()}

    def test_read_only_commands_leave_a_version_1_file_as_it_is(self):
        before = digest(self.db)
        self.command("report", *PERIOD, "-o", "bericht.html", LC_ALL="de_DE.UTF-8")
        readings = self.exported("readings")
        for table in ("recordings", "notes", "seconds"):
            self.exported(table)
        self.assertEqual(digest(self.db), before)
        # A read-only connection to a WAL file leaves its (empty) side files.
        self.assertEqual(sorted(n for n in os.listdir(self.workdir) if "-" not in n),
                         ["bericht.html", "schallwarte.db"])
        wal = self.db + "-wal"
        self.assertEqual(os.path.getsize(wal) if os.path.exists(wal) else 0, 0)
        self.assertEqual(self.database("PRAGMA user_version"), [(1,)])
        self.assertEqual(len(readings), 30)
        self.assertEqual({r["raw"]: r["level"] for r in readings if r["raw"] == "-1"},
                         {"-1": "-25.5"})
        page = open(os.path.join(self.workdir, "bericht.html"), encoding="utf-8").read()
        self.assertIn("höchster Messwert<b>82,5 dB(A)</b>", page)
        self.assertIn("vor Version 2", page)

    def test_the_monitor_upgrades_in_place_and_keeps_every_row(self):
        before = self.old_rows()
        self.meter(("--constant", "170"))  # 60 dB(A)
        program = self.run_headless()
        self.assertTrue(program.said("opened", 10), program.lines)
        time.sleep(2.5)
        self.assertEqual(program.stop(), 0, program.lines)

        self.assertEqual(self.database("PRAGMA user_version"), [(3,)])
        self.assertEqual(self.old_rows()["readings"],
                         before["readings"] + self.database(
                             "SELECT t, run, raw, level FROM readings WHERE run = 3 ORDER BY t"))
        for table in OLD_TABLES:
            if table not in ("readings", "runs", "events"):
                self.assertEqual(self.old_rows()[table], before[table], table)
        runs = self.database(f"SELECT {OLD_TABLES['runs']} FROM runs WHERE id <= 2")
        self.assertEqual(runs, before["runs"])
        self.assertEqual(self.database("SELECT DISTINCT flags FROM readings"), [("A",)])
        self.assertEqual(self.database("SELECT id, meter, line FROM runs"),
                         [(1, None, None), (2, None, None), (3, "serial", "COM1:19200,N,8,1")])
        self.assertEqual(self.database("SELECT count(*) FROM readings WHERE run = 3 AND "
                                       "raw = 170 AND level = 60"),
                         self.database("SELECT count(*) FROM readings WHERE run = 3"))

        # Report and export over both versions' rows.
        readings = self.exported("readings")
        stored = self.database("SELECT raw, level FROM readings ORDER BY t, run")
        self.assertEqual([(int(r["raw"]), float(r["level"])) for r in readings], stored)
        self.assertEqual(self.exported("seconds"), [])
        self.command("report", "--from", "2026-12-30", "--to", "2027-12-31", "-o", "b.html",
                     LC_ALL="de_DE.UTF-8")
        page = open(os.path.join(self.workdir, "b.html"), encoding="utf-8").read()
        self.assertIn("vor Version 2", page)
        self.assertIn("(COM1:19200,N,8,1)", page)

    def test_a_recording_with_pre_roll_counts_its_pre_roll_readings(self):
        os.remove(self.db)
        self.settings("[recording]\npre_roll = 3\n")
        # 25 dB(A), then 70.5 (the pre-roll), then 82 and 90 (the trigger), then quiet.
        self.meter(("--script", "100:8,191:4,214:3,230:4,100:100"))
        program = self.run_headless()
        self.assertTrue(program.said("recording saved", 25), program.lines)
        self.assertEqual(program.stop(), 0, program.lines)
        ((started, ended, lmax, laeq, count),) = self.database(
            "SELECT started, ended, lmax, laeq, readings FROM recordings")
        levels = [level for (level,) in self.query(
            "SELECT level FROM readings WHERE t BETWEEN ? AND ? AND raw >= 0 ORDER BY t",
            (started, ended))]
        self.assertIn(70.5, levels, "the pre-roll's readings lie in the span")
        self.assertEqual(count, len(levels))
        self.assertEqual(lmax, max(levels))
        self.assertAlmostEqual(
            laeq, 10 * math.log10(sum(10 ** (l / 10) for l in levels) / len(levels)), places=6)
        # The stop is the last sample: the reading that stopped it, not a later one.
        ((last,),) = self.query("SELECT max(t) FROM readings WHERE t <= ?", (ended,))
        self.assertLess(ended - last, 500)


if __name__ == "__main__":
    import unittest
    unittest.main()
