"""The evidence record: the real program, its schallwarte.db and its subcommands."""

import csv
import datetime
import hashlib
import io
import os
import random
import signal
import time
import unittest

from harness import TICK, Meter, Program, Session, wait_for
from store_harness import SmallDisk, bext_description, laeq, query, run_command

QUIET, LOUD = 100, 214  # 25 and 82 dB(A) against a threshold of 80


def answers(meter):
    """What the meter answered to each request, -1 where it kept silent."""
    return [r["answer"][0] if r["answer"] else -1 for r in meter.requests()]


def ms(seconds):
    return round(seconds * 1000)


class StoreSession(Session):
    @property
    def db(self):
        return self.path("schallwarte.db")

    def close_program(self, program=None):
        program = program or self.program
        program.close_window()
        self.assertEqual(program.wait_exit(), 0)

    def readings(self, run=None):
        sql = "SELECT t, raw, level FROM readings"
        return query(self.db, sql + (" WHERE run = ? ORDER BY t" if run else " ORDER BY t"),
                     (run,) if run else ())


class ReadingsPerTick(StoreSession):
    meter_args = ("--script", f"{QUIET}:3,-:2,{LOUD}:1,0:1,255:1,{QUIET}:100000")

    def test_each_tick_is_a_row_with_what_the_meter_answered(self):
        self.start_program()
        time.sleep(12 * TICK)
        self.close_program()
        rows = self.readings()
        self.assertEqual([raw for _, raw, _ in rows], answers(self.meter))
        self.assertEqual([level for _, _, level in rows], [(raw - 50) / 2 for _, raw, _ in rows])
        self.assertIn(-1, [raw for _, raw, _ in rows])
        gaps = [b[0] - a[0] for a, b in zip(rows, rows[1:])]
        self.assertTrue(all(ms(TICK) - 100 < gap < ms(TICK) + 150 for gap in gaps), gaps)
        (run,) = query(self.db, "SELECT started, ended, port, pid FROM runs")
        self.assertEqual(run[2], "COM1:19200,N,8,1")
        self.assertEqual(run[3], self.program.process.pid)
        self.assertLessEqual(run[0], rows[0][0])
        self.assertGreaterEqual(run[1], rows[-1][0])


class TriggeredRecording(StoreSession):
    # 82, 82, 85: the start comes with 85 dB(A); three quiet ticks stop it.
    meter_args = ("--script", f"{QUIET}:4,{LOUD}:2,220:1,{QUIET}:100000")

    def test_the_recording_row_matches_the_title_the_file_and_the_readings(self):
        program = self.start_program()
        titled = wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav" and time.time(),
                          15, step=0.02)
        self.assertTrue(titled, "the recording never started")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5))
        time.sleep(2 * TICK)  # the writer's next commit
        self.close_program()
        saved_at = os.stat(self.path("Laerm-1.wav")).st_mtime
        (row,) = query(self.db, "SELECT file, started, ended, trigger, threshold, lmax, laeq, "
                                "sha256, paused_ms, readings FROM recordings")
        file, started, ended, trigger, threshold, lmax, mean, digest, paused, count = row
        self.assertEqual((file, trigger, threshold, paused), ("Laerm-1.wav", "auto", 80, 0))
        self.assertAlmostEqual(started, ms(titled), delta=ms(TICK))
        self.assertAlmostEqual(ended, ms(saved_at), delta=ms(TICK))
        levels = [level for _, raw, level in self.readings()
                  if raw >= 0 and started <= _ <= ended]
        self.assertEqual(levels, [85.0, 25.0, 25.0, 25.0])
        self.assertEqual(count, 4)
        self.assertEqual(lmax, 85.0)
        self.assertAlmostEqual(mean, laeq(levels), places=9)
        with open(self.path("Laerm-1.wav"), "rb") as f:
            self.assertEqual(digest, hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(bext_description(self.path("Laerm-1.wav")),
                         f"Ausloeser: auto; Schwelle: 80 dB(A); LAmax: 85.0 dB(A); "
                         f"LAeq: {laeq(levels):.1f} dB(A)")


class ManualRecordingWithAPause(StoreSession):
    meter_args = ("--constant", str(QUIET))

    def test_a_click_makes_a_manual_recording_with_its_pause(self):
        program = self.start_program()
        time.sleep(TICK)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(2 * TICK)
        program.click("Command2")
        paused = time.time()
        time.sleep(3 * TICK)
        program.click("Command2")
        resumed = time.time()
        time.sleep(2 * TICK)
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5))
        self.close_program()
        (row,) = query(self.db, "SELECT id, trigger, paused_ms, lmax FROM recordings")
        self.assertEqual(row[1], "manual")
        self.assertAlmostEqual(row[2], ms(resumed - paused), delta=300)
        self.assertEqual(row[3], 25.0)
        (pause,) = query(self.db, "SELECT recording, started, ended FROM pauses")
        self.assertEqual(pause[0], row[0])
        self.assertAlmostEqual(pause[1], ms(paused), delta=300)
        self.assertEqual(pause[2] - pause[1], row[2])


class KilledAtRandom(StoreSession):
    meter_args = ("--constant", str(LOUD))  # recording most of the time

    def test_a_kill_leaves_a_sound_database_with_every_reading_but_the_last_second(self):
        rng = random.Random(os.environ.get("SCHALLWARTE_SEED", "store"))
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                before = len(self.meter.requests())
                program = Program(self.workdir, self.config_home)
                time.sleep(rng.uniform(1.5, 4.0))
                killed = time.time()
                program.process.kill()
                program.process.wait(timeout=5)
                (check,) = query(self.db, "PRAGMA integrity_check")
                self.assertEqual(check, ("ok",))
                (run, ended) = query(self.db, "SELECT id, ended FROM runs ORDER BY id DESC")[0]
                self.assertIsNone(ended)
                # Every poll answered up to a second before the kill is a row.
                polls = [r for r in self.meter.requests()[before:] if r["t"] < killed - 1.0]
                rows = self.readings(run)
                self.assertGreaterEqual(len(rows), len(polls))
                self.assertEqual([raw for _, raw, _ in rows[:len(polls)]], answers(self.meter)[
                    before:before + len(polls)])
        self.assertEqual(len(query(self.db, "SELECT id FROM runs")), 3)


class TwoCopiesInOneDirectory(StoreSession):
    meter_args = ("--constant", str(QUIET))

    def test_both_keep_all_their_readings_in_the_one_database(self):
        other_config = os.path.join(self.root, "config2")
        other_ports = os.path.join(other_config, "schallwarte", "ports")
        os.makedirs(other_ports)
        other_meter = Meter(other_ports, 1, ("--constant", "120")).start()
        self.addCleanup(other_meter.stop)
        first = self.start_program()
        second = Program(self.workdir, other_config)
        self.addCleanup(second.stop)
        time.sleep(8 * TICK)
        self.close_program(first)
        self.close_program(second)
        runs = dict(query(self.db, "SELECT pid, id FROM runs WHERE ended IS NOT NULL"))
        self.assertEqual(set(runs), {first.process.pid, second.process.pid})
        for program, meter in ((first, self.meter), (second, other_meter)):
            raws = [raw for _, raw, _ in self.readings(runs[program.process.pid])]
            self.assertEqual(raws, answers(meter))
            self.assertGreater(len(raws), 6)


class TroubledDisk(StoreSession):
    """The database lives on a small tmpfs (linked from the working directory,
    where the recordings still go) that the test fills up or makes read-only."""

    meter_args = ("--constant", str(QUIET))

    def setUp(self):
        super().setUp()
        self.disk = SmallDisk(os.path.join(self.root, "disk"))
        self.addCleanup(self.disk.unmount)
        os.symlink(os.path.join(self.disk.path, "schallwarte.db"), self.db)

    def record_by_hand(self, program, name):
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == f"Schallwarte  {name}", 3))
        time.sleep(2 * TICK)
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path(name)), 5))

    def check_the_record_resumes(self, break_disk, mend_disk, before_start=False):
        if before_start:
            break_disk()
        program = self.start_program()
        time.sleep(3 * TICK)
        if not before_start:
            break_disk()
        self.assertTrue(wait_for(lambda: "not being kept" in program.stderr(), 5),
                        program.stderr())
        polled = len(self.meter.requests())
        self.record_by_hand(program, "Laerm-1.wav")
        time.sleep(2 * TICK)

        self.assertGreaterEqual(len(self.meter.requests()), polled + 4, "polling stopped")
        mend_disk()
        self.assertTrue(wait_for(lambda: "kept in schallwarte.db again" in program.stderr(), 5),
                        program.stderr())
        self.record_by_hand(program, "Laerm-2.wav")
        self.close_program()
        self.assertEqual([raw for _, raw, _ in self.readings()], answers(self.meter))
        self.assertEqual(query(self.db, "SELECT file FROM recordings ORDER BY id"),
                         [("Laerm-1.wav",), ("Laerm-2.wav",)])
        (gap,) = query(self.db, "SELECT detail FROM events WHERE kind = 'store'")
        self.assertIn("not kept from", gap[0])
        (check,) = query(self.db, "PRAGMA integrity_check")
        self.assertEqual(check, ("ok",))

    def test_a_full_disk(self):
        self.check_the_record_resumes(self.disk.fill, self.disk.make_room)

    def test_a_read_only_database(self):
        self.assertEqual(run_command(["note", "--create", "before"], self.workdir)[0], 0)
        self.check_the_record_resumes(lambda: self.disk.read_only(True),
                                      lambda: self.disk.read_only(False), before_start=True)
        self.assertEqual(query(self.db, "SELECT text FROM notes"), [("before",)])


class NoteAndExport(StoreSession):
    meter_args = ("--script", f"{QUIET}:4,{LOUD}:3,{QUIET}:100000")

    def test_notes_and_csv_read_back(self):
        program = self.start_program()
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 15))
        # A note from a terminal while the program writes the same database.
        status, out, err = run_command(["note", "Bohrer, \"laut\""], self.workdir)
        self.assertEqual((status, out, err), (0, "", ""))
        time.sleep(2 * TICK)
        self.close_program()
        status, out, err = run_command(["note", "danach"], self.workdir)
        self.assertEqual((status, out, err), (0, "", ""))

        def exported(*args):
            status, out, err = run_command(["export", *args], self.workdir)
            self.assertEqual((status, err), (0, ""))
            return list(csv.DictReader(io.StringIO(out)))

        def when(text):
            moment = datetime.datetime.fromisoformat(text)
            self.assertIsNotNone(moment.utcoffset(), text)
            return round(moment.timestamp() * 1000)

        rows = exported("readings")
        stored = self.readings()
        self.assertEqual([(when(r["time"]), int(r["raw"]), float(r["level"])) for r in rows],
                         stored)
        middle = stored[len(stored) // 2][0]
        since = datetime.datetime.fromtimestamp(middle / 1000).astimezone().isoformat(
            timespec="milliseconds")
        self.assertEqual([when(r["time"]) for r in exported("readings", "--from", since)],
                         [t for t, _, _ in stored if t >= middle])
        self.assertEqual([when(r["time"]) for r in exported("readings", "--to", since)],
                         [t for t, _, _ in stored if t < middle])
        today = datetime.date.today().isoformat()
        self.assertEqual(len(exported("readings", "--from", today, "--to", today)), len(stored))

        (recording,) = exported("recordings")
        (row,) = query(self.db, "SELECT file, started, ended, lmax, sha256 FROM recordings")
        self.assertEqual((recording["file"], when(recording["started"]),
                          when(recording["ended"]), float(recording["lmax"]),
                          recording["sha256"]), row)

        notes = exported("notes")
        self.assertEqual([n["text"] for n in notes], ["Bohrer, \"laut\"", "danach"])
        self.assertEqual([when(n["time"]) for n in notes],
                         [t for t, in query(self.db, "SELECT t FROM notes ORDER BY t")])


class CommandErrors(Session):
    def test_bad_export_arguments_are_named_and_fail(self):
        run_command(["note", "--create", "so there is a database"], self.workdir)
        cases = [
            ([], "which table"),
            (["events"], "no table 'events'"),
            (["readings", "--from"], "--from needs a time"),
            (["readings", "--from", "yesterday"], "'yesterday' is no date"),
            (["readings", "--to", "2026-02-30"], "'2026-02-30' is no date"),
            (["readings", "--since", "2026-01-01"], "unknown argument '--since'"),
            (["readings", "--to", "2026-01-01", "--to", "2026-01-02"], "--to given twice"),
            (["readings", "--from", "2026-12-31", "--to", "2026-12-30"], "before --to"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_command(["export", *args], self.workdir)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertIn(message, err)
                self.assertIn("usage: schallwarte export", err)

    def test_export_without_a_database(self):
        status, out, err = run_command(["export", "notes"], self.workdir)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("no schallwarte.db in this directory", err)
        self.assertFalse(os.path.exists(self.path("schallwarte.db")))

    def test_note_arguments_and_failure(self):
        for args in ([], [""], ["  "], ["one", "two"]):
            with self.subTest(args=args):
                status, out, err = run_command(["note", *args], self.workdir)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("usage: schallwarte note", err)
        status, out, err = run_command(["note", "wrong directory?"], self.workdir)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("no schallwarte.db in this directory", err)
        self.assertIn("--create makes one", err)
        self.assertFalse(os.path.exists(self.path("schallwarte.db")))
        os.mkdir(self.path("schallwarte.db"))  # no database can be opened here
        status, out, err = run_command(["note", "lost?"], self.workdir)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("the note was not kept in schallwarte.db", err)


if __name__ == "__main__":
    unittest.main()
