"""`schallwarte report` as a user runs it: arguments, files, messages, exit codes."""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

import fixture
import rig

PERIOD = ["--from", "2026-12-29T12:00", "--to", "2026-12-29T15:00"]


def record_files(folder):
    """The folder's files, without the WAL's two (SQLite's own, made by any reader)."""
    return sorted(f for f in os.listdir(folder) if not f.endswith(("-wal", "-shm")))


class BadArguments(unittest.TestCase):
    CASES = [
        (["--bogus"], "unbekannte Angabe „--bogus“"),
        (["--from"], "--from braucht einen Wert"),
        (["-o"], "-o braucht einen Wert"),
        (["--from", "gestern"], "--from „gestern“ ist keine Zeit"),
        (["--to", "2026-02-30"], "--to „2026-02-30“ ist keine Zeit"),
        (["--from", "2026-12-29T25:00"], "ist keine Zeit"),
        (["--from", "2026-12-29T15:00", "--to", "2026-12-29T12:00"],
         "der Zeitraum endet nicht nach seinem Beginn"),
        (["--from", "2026-12-29", "--to", "2026-12-28T23:00"],
         "der Zeitraum endet nicht nach seinem Beginn"),
    ]

    def test_each_gets_a_message_and_exit_code_2(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = rig.run_report(folder, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertEqual(record_files(folder), ["schallwarte.db"])

    def test_help_shows_the_usage(self):
        # Help is an answer, not a fault: on stdout, exit 0, nothing opened.
        folder = rig.scratch(self)
        result = rig.run_report(folder, "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Aufruf: schallwarte report [--from ZEIT] [--to ZEIT] [-o DATEI]",
                      result.stdout)
        self.assertEqual(result.stderr, "")
        self.assertEqual(record_files(folder), [])


class Record(unittest.TestCase):
    def test_a_missing_database_is_named_and_not_created(self):
        folder = rig.scratch(self)
        result = rig.run_report(folder, *PERIOD)
        self.assertEqual(result.returncode, 1)
        self.assertIn("keine Datenbank schallwarte.db", result.stderr)
        self.assertIn(folder, result.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_a_file_that_is_no_database(self):
        folder = rig.scratch(self)
        with open(os.path.join(folder, "schallwarte.db"), "w") as f:
            f.write("kein SQLite\n" * 100)
        result = rig.run_report(folder, *PERIOD)
        self.assertEqual(result.returncode, 1)
        self.assertIn("schallwarte.db: file is not a database", result.stderr)

    def test_a_database_without_the_tables(self):
        folder = rig.scratch(self)
        sqlite3.connect(os.path.join(folder, "schallwarte.db")).execute(
            "CREATE TABLE other (x)").connection.commit()
        result = rig.run_report(folder, *PERIOD)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no such table: readings", result.stderr)

    def test_an_empty_period_writes_nothing(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        result = rig.run_report(folder, "--from", "2026-12-30", "--to", "2026-12-30")
        self.assertEqual(result.returncode, 1)
        self.assertIn("keine Messwerte von 30.12.2026 00:00 bis 31.12.2026 00:00", result.stderr)
        self.assertIn("kein Bericht geschrieben", result.stderr)
        self.assertEqual(record_files(folder), ["schallwarte.db"])

    def test_the_database_is_not_changed(self):
        folder = rig.scratch(self)
        db = os.path.join(folder, "schallwarte.db")
        fixture.make(db).close()
        before = rig.read_bytes(db)
        os.chmod(db, 0o444)
        result = rig.run_report(folder, *PERIOD)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(rig.read_bytes(db), before)
        self.assertEqual(record_files(folder), ["Laermbericht-2026-12-29.html", "schallwarte.db"])


class Files(unittest.TestCase):
    def test_the_default_name_is_the_date_of_the_periods_last_day(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        # A date alone as --to means the end of that day.
        result = rig.run_report(folder, "--from", "2026-12-29", "--to", "2026-12-29")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Laermbericht-2026-12-29.html\n")
        self.assertTrue(os.path.isfile(os.path.join(folder, "Laermbericht-2026-12-29.html")))

    def test_the_last_24_hours_by_default(self):
        folder = rig.scratch(self)
        db = fixture.create(os.path.join(folder, "schallwarte.db"))
        now = int(time.time() * 1000)
        db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, 150, 50, 'A', 1)",
                       [(now - 25 * 3600000 + i * 500,) for i in range(100)] +
                       [(now - 3600000 + i * 500,) for i in range(100)])
        db.commit()
        result = rig.run_report(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        name = result.stdout.strip()
        self.assertEqual(name, time.strftime("Laermbericht-%Y-%m-%d.html",
                                             time.localtime(now / 1000)))
        page = rig.read_text(folder, name)
        # Only the hundred readings of the last hour: 100 × 0.5 s of 24 h.
        self.assertIn("0,1 %", page)

    def test_another_folder_links_the_recordings_back(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        os.makedirs(os.path.join(folder, "Berichte fürs Amt"))
        result = rig.run_report(folder, *PERIOD, "-o", "Berichte fürs Amt/bericht.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        page = rig.read_text(folder, "Berichte fürs Amt", "bericht.html")
        self.assertIn('<audio controls preload="none" src="../Laerm-1.wav">', page)

    def test_an_unwritable_file_is_reported(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        result = rig.run_report(folder, *PERIOD, "-o", "fehlt/bericht.html")
        self.assertEqual(result.returncode, 1)
        self.assertIn("kann fehlt/bericht.html nicht schreiben", result.stderr)

    def test_the_place_and_instrument_come_from_the_settings_file(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        config = rig.write_settings(folder, "[report]\nlocation = Hinterhof 3, 2. OG <links>\n"
                                            "instrument = Klasse-2-Messgerät Nr. 4711\n"
                                            "calibration = geprüft am 01.12.2026\n")
        result = rig.run_report(folder, *PERIOD, config=config)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        page = rig.read_text(folder, "Laermbericht-2026-12-29.html")
        self.assertIn("Hinterhof 3, 2. OG &lt;links&gt;", page)
        self.assertIn("Klasse-2-Messgerät Nr. 4711", page)
        self.assertIn("geprüft am 01.12.2026", page)


class Replacing(unittest.TestCase):
    """-o never replaces what stands there unless --force, and then only an
    earlier report: never a recording, the record, or what is no regular file."""

    WAV = b"RIFF\x24\x00\x00\x00WAVEfmt " + b"\0" * 28

    def setUp(self):
        self.folder = rig.scratch(self)
        fixture.make(os.path.join(self.folder, "schallwarte.db")).close()
        self.db_bytes = rig.read_bytes(os.path.join(self.folder, "schallwarte.db"))

    def place(self, name, kind):
        path = os.path.join(self.folder, name)
        if kind == "report":
            with open(path, "w") as f:
                f.write("<html>alter Bericht</html>")
        elif kind == "recording":
            with open(path, "wb") as f:
                f.write(self.WAV)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "symlink":
            with open(os.path.join(self.folder, "ziel.txt"), "w") as f:
                f.write("Ziel")
            os.symlink("ziel.txt", path)
        return path

    CASES = [
        # name, what stands there, --force, exit status, message
        ("bericht.html", "report", False, 1, "gibt es schon; --force ersetzt sie"),
        ("bericht.html", "report", True, 0, ""),
        ("Laerm-2.wav", "recording", True, 1, "ist eine Aufnahme und wird nicht ersetzt"),
        ("schallwarte.db", None, True, 1, "ist eine Datenbank und wird nicht ersetzt"),
        ("fifo", "fifo", True, 1, "keine gewöhnliche Datei"),
        ("ordner", "directory", True, 1, "keine gewöhnliche Datei"),
        ("link.html", "symlink", True, 1, "keine gewöhnliche Datei"),
    ]

    def test_what_stands_at_the_name(self):
        for name, kind, force, status, message in self.CASES:
            with self.subTest(name=name, force=force):
                path = self.place(name, kind) if kind else os.path.join(self.folder, name)
                before = rig.read_bytes(path) if os.path.isfile(path) else None
                result = rig.run_report(self.folder, *PERIOD, "-o", name,
                                        *(["--force"] if force else []))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                if status == 0:
                    self.assertIn("<!DOCTYPE html>", rig.read_text(path))
                elif before is not None:
                    self.assertEqual(rig.read_bytes(path), before)
                self.assertEqual(rig.read_bytes(os.path.join(self.folder, "schallwarte.db")),
                                 self.db_bytes)
                self.assertEqual([f for f in os.listdir(self.folder) if ".tmp" in f], [])
                if os.path.islink(path) or not os.path.isdir(path):
                    if name != "schallwarte.db":
                        os.unlink(path)

    def test_a_symlink_at_the_temporary_name_is_not_followed(self):
        outside = os.path.join(self.folder, "anderswo.txt")
        with open(outside, "w") as f:
            f.write("bleibt")
        os.symlink(outside, os.path.join(self.folder, "bericht.html.tmp"))
        result = rig.run_report(self.folder, *PERIOD, "-o", "bericht.html")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(rig.read_text(outside), "bleibt")
        self.assertIn("<!DOCTYPE html>", rig.read_text(self.folder, "bericht.html"))


class Bounds(unittest.TestCase):
    """A period far wider than the record is cut to the record's readings."""

    def test_a_period_of_centuries_is_cut_to_the_record(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        for period in (["--from", "0226-12-01"], ["--from", "1900-01-01", "--to", "9999-12-31"]):
            with self.subTest(period=period):
                result = rig.run_report(folder, *period, "-o", "bericht.html", "--force")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Messwerte nur von 29.12.2026 12:00 bis 29.12.2026 15:00",
                              result.stderr)
                page = rig.read_text(folder, "bericht.html")
                self.assertIn("29.12.2026 12:00 bis 29.12.2026 15:00", page)
                self.assertEqual(page.count("<tr data-hour="), 3)
                # A day's page is some 40 kB; centuries of empty hours were gigabytes.
                self.assertLess(len(page), 100_000)

    def test_an_interrupted_report_leaves_no_file_behind(self):
        folder = rig.scratch(self)
        db = fixture.create(os.path.join(folder, "schallwarte.db"))
        # Two years, a reading an hour: a page of 17 520 hours, long enough to catch.
        start = fixture.T0 - 2 * 365 * 24 * 3600_000
        db.executemany("INSERT INTO readings (t, raw, run) VALUES (?, 150, 1)",
                       [(start + i * 3600_000,) for i in range(2 * 365 * 24)])
        db.commit()
        db.close()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_CONFIG_HOME"] = os.path.join(folder, "no-config")
        for attempt in range(20):
            process = subprocess.Popen([rig.BIN, "report", "--from", "2024-01-01", "--to",
                                        "2027-01-01", "-o", "bericht.html"], cwd=folder,
                                       env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            caught = False
            while process.poll() is None and not caught:
                if any(".tmp" in f for f in os.listdir(folder)):
                    process.send_signal(signal.SIGTERM)
                    caught = True
            process.wait(timeout=30)
            if caught and process.returncode == -signal.SIGTERM:
                break
            if os.path.exists(os.path.join(folder, "bericht.html")):
                os.unlink(os.path.join(folder, "bericht.html"))
        else:
            self.skipTest("the report was always done before the signal came")
        self.assertEqual(record_files(folder), ["schallwarte.db"])


class WhileTheProgramWrites(unittest.TestCase):
    def test_a_report_while_another_process_writes_in_wal_mode(self):
        folder = rig.scratch(self)
        path = os.path.join(folder, "schallwarte.db")
        fixture.make(path).close()  # the store's databases are WAL
        # A writer in its own process appends a reading every 5 ms and
        # commits each, as the store does, for the whole run.
        writer = subprocess.Popen([sys.executable, "-c", WRITER, path], stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(writer.stdout.close)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        self.assertEqual(writer.stdout.readline().strip(), "writing")
        for _ in range(3):  # each replaces the one before
            result = rig.run_report(folder, *PERIOD, "--force")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(writer.poll())  # it wrote throughout
        self.assertTrue(os.path.exists(path + "-wal"))
        page = rig.read_text(folder, "Laermbericht-2026-12-29.html")
        self.assertRegex(page, r"12:00–13:00</td><td class=\"n\">60,3<")


WRITER = """
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
t = 1798552800000  # 15:00, after the period
print("writing", flush=True)
while True:
    db.execute("BEGIN IMMEDIATE")
    db.execute("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, 150, 50, 'A', 2)", (t,))
    db.execute("COMMIT")
    t += 500
    time.sleep(0.005)
"""


if __name__ == "__main__":
    unittest.main()
