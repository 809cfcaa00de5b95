"""The record's chain through the real program: a headless monitor with the
meter simulator writes a record with two recordings once; each case
tampers with a copy of it and `schallwarte verify` must name what changed.
A kill leaves a short chain, named as such; version 1 has no chain."""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import hashlib
import json
import re
import wave

sys.path.insert(0, os.path.dirname(__file__))
from test_headless import HeadlessCase  # noqa: E402
from harness import BIN  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "store", "fixtures", "v1.db")


def write(directory, sql, args=()):
    db = sqlite3.connect(os.path.join(directory, "schallwarte.db"))
    try:
        db.execute(sql, args)
        db.commit()
    finally:
        db.close()


def swap(directory, a, b):
    pa, pb = os.path.join(directory, a), os.path.join(directory, b)
    os.rename(pa, pa + ".tmp")
    os.rename(pb, pa)
    os.rename(pa + ".tmp", pb)


def flip_last_byte(directory, name):
    with open(os.path.join(directory, name), "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 1]))


class RecordCase(HeadlessCase):
    recorded = None  # a directory with a record made once for all cases

    def verify(self, *args, workdir=None):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        return subprocess.run([BIN, "verify", *args], cwd=workdir or self.workdir, env=env,
                              capture_output=True, text=True, timeout=60)

    def record(self):
        """Two saved recordings and quiet readings around them, the run ended."""
        if RecordCase.recorded is None:
            self.meter(("--script", "100:3,214:3,100:9,214:3,100:200"))
            program = self.run_headless()
            self.assertTrue(wait_saved(self, program, 2, 40), program.lines)
            time.sleep(1.2)
            self.assertEqual(program.stop(), 0, program.lines)
            RecordCase.recorded = tempfile.mkdtemp(prefix="schallwarte-evidence-")
            unittest.addModuleCleanup(shutil.rmtree, RecordCase.recorded, True)
            shutil.copytree(self.workdir, RecordCase.recorded, dirs_exist_ok=True)
            RecordCase.lines = program.lines
        shutil.rmtree(self.workdir)
        shutil.copytree(RecordCase.recorded, self.workdir)


class Evidence(RecordCase):

    def test_an_untouched_record_holds_and_each_tampering_is_named(self):
        self.record()
        done = self.verify()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)
        self.assertIn("the record holds", done.stdout)
        # The chain's first and last links are published in the log.
        ((hash_first,), (hash_last,)) = self.database(
            "SELECT hex(hash) FROM chain WHERE run = 1 AND seq IN (1, (SELECT max(seq) FROM "
            "chain WHERE run = 1)) ORDER BY seq")
        self.assertTrue(any(hash_first.lower() in line and "begins" in line
                            for line in RecordCase.lines), RecordCase.lines)
        self.assertTrue(any(hash_last.lower() in line and "ends" in line
                            for line in RecordCase.lines), RecordCase.lines)

        ((middle,),) = self.database("SELECT t FROM readings ORDER BY t LIMIT 1 OFFSET 10")
        ((last,),) = self.database("SELECT max(t) FROM readings")
        # A commit of two readings: its first reading's time, from its covers line.
        ((covers,),) = self.database("SELECT covers FROM chain WHERE covers LIKE '%readings % 2 %' "
                                     "LIMIT 1")
        spanned = int(covers.split("readings ")[1].split("+")[0])
        cases = [
            ("a reading changed",
             lambda d: write(d, "UPDATE readings SET level = level + 1 WHERE t = ?", (middle,)),
             "no longer matches the chain: a row changed"),
            ("a reading deleted",
             lambda d: write(d, "DELETE FROM readings WHERE t = ?", (middle,)),
             "no longer matches the chain: a row deleted"),
            ("a reading inserted in a commit's span",
             lambda d: write(d, "INSERT INTO readings (t, run, raw, level, flags) "
                                "VALUES (?, 1, 100, 25, 'A')", (spanned + 1,)),
             "no longer matches the chain: a row inserted"),
            ("a reading inserted after the last link",
             lambda d: write(d, "INSERT INTO readings (t, run, raw, level, flags) "
                                "VALUES (?, 1, 100, 25, 'A')", (last + 500,)),
             "no link covers: 1 row inserted"),
            ("an event inserted",
             lambda d: write(d, "INSERT INTO events (t, run, kind, detail) "
                                "VALUES (?, 1, 'threshold', '70 dB(A)')", (middle,)),
             "no link covers it (1 row inserted)"),
            ("a recording's figure changed",
             lambda d: write(d, "UPDATE recordings SET lmax = lmax - 3 WHERE id = 1"),
             "recordings row 1 (run 1"),
            ("the run's end moved",
             lambda d: write(d, "UPDATE runs SET ended = ended + 60000"),
             "runs row 1: its end, line or port no longer match"),
            ("a recording's file changed",
             lambda d: flip_last_byte(d, "Laerm-1.wav"),
             "the file was changed since it was saved"),
            ("two recordings' files swapped",
             lambda d: swap(d, "Laerm-1.wav", "Laerm-2.wav"),
             "holds what the record says of Laerm-2.wav (files swapped or renamed)"),
            ("a recording's file deleted",
             lambda d: os.remove(os.path.join(d, "Laerm-2.wav")),
             "the file is missing"),
            ("a file added under a recording's name",
             lambda d: shutil.copyfile(os.path.join(d, "Laerm-1.wav"),
                                       os.path.join(d, "Laerm-9.wav")),
             "Laerm-9.wav: a recording's file with no row in the record (added)"),
        ]
        for name, tamper, said in cases:
            with self.subTest(name):
                self.record()
                tamper(self.workdir)
                done = self.verify()
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(said, done.stdout)
                self.assertNotIn("the record holds", done.stdout)
                self.assertNotIn("not a sign of tampering", done.stdout)
                self.assertRegex(done.stdout.splitlines()[-1], r"\d+ faults above$")

    def test_a_killed_monitor_leaves_a_short_chain_named_as_a_crash(self):
        self.meter(("--constant", "100"))
        program = self.run_headless()
        self.assertTrue(program.said("opened", 10), program.lines)
        time.sleep(3.5)
        program.stop(signal.SIGKILL)
        done = self.verify()
        self.assertEqual(done.returncode, 1, done.stdout)
        lines = done.stdout.splitlines()
        self.assertEqual(len(lines), 2, done.stdout)
        self.assertIn("the run has no end", lines[0])
        self.assertIn("not a sign of tampering", lines[0])
        # Its last commits came after its last synced one, which held the last link.
        self.assertRegex(lines[0], r"\d+ rows of readings came after that link")
        self.assertIn("1 faults above", lines[1])

    def test_a_running_monitor_is_not_a_crash(self):
        self.meter(("--constant", "100"))
        program = self.run_headless()
        self.assertTrue(program.said("opened", 10), program.lines)
        time.sleep(2.5)
        done = self.verify()
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertRegex(done.stdout, r"1 still running \(\d+ rows of its last commits not "
                                      r"linked yet\)")
        self.assertEqual(program.stop(), 0)

    def test_version_1_has_no_chain_and_its_files_are_checked(self):
        shutil.copyfile(FIXTURE, os.path.join(self.workdir, "schallwarte.db"))
        done = self.verify()
        self.assertEqual(done.returncode, 1, done.stdout)  # its recording's file is not here
        self.assertIn("is of version 1 and has no chain", done.stdout)
        self.assertIn("Laerm-2.wav (recording 1, ", done.stdout)
        self.assertIn("the file is missing", done.stdout)
        # The check only reads.
        self.assertEqual(self.database("PRAGMA user_version"), [(1,)])

    def test_bad_arguments(self):
        for args in (("--from",), ("--from", "gestern"), ("--to", "2026-12-30", "--from",
                                                         "2026-12-31"), ("extra",)):
            with self.subTest(args=args):
                done = self.verify(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("usage: schallwarte verify", done.stderr)


class Bundle(RecordCase):
    def bundle(self, *args):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        return subprocess.run([BIN, "bundle", *args], cwd=self.workdir, env=env,
                              capture_output=True, text=True, timeout=60)

    def unpacked(self, archive):
        """The archive's files in a directory, checked by sha256sum -c."""
        target = os.path.join(self.root, "unpacked")
        with zipfile.ZipFile(archive) as z:
            z.extractall(target)
        checked = subprocess.run(["sha256sum", "-c", "MANIFEST.sha256"], cwd=target,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        return target, checked.stdout

    def test_the_archive_checks_itself_and_holds_the_record(self):
        self.record()
        archive = os.path.join(self.root, "Uebergabe.zip")
        done = self.bundle("-o", archive)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(archive, "rb") as f:
            self.assertEqual(done.stdout.splitlines()[-1],
                             f"SHA-256 {hashlib.sha256(f.read()).hexdigest()}  {archive}")
        target, checked = self.unpacked(archive)
        names = sorted(os.listdir(target))
        self.assertEqual([n for n in names if not n.startswith("Laermbericht-")],
                         ["Laerm-1.wav", "Laerm-2.wav", "MANIFEST.sha256", "notes.csv",
                          "readings.csv", "recordings.csv", "schallwarte.db", "verify.txt"])
        self.assertEqual(len([n for n in names if n.startswith("Laermbericht-")]), 1, names)
        self.assertEqual(checked.count(": OK"), len(names) - 1)  # all but the manifest
        with open(os.path.join(target, "verify.txt")) as f:
            self.assertIn("the record holds", f.read())
        self.assertEqual(
            self.database("SELECT count(*), max(t) FROM readings", target),
            self.database("SELECT count(*), max(t) FROM readings"))
        # The unpacked archive verifies on its own.
        self.assertEqual(self.verify(workdir=target).returncode, 0)

    def test_a_snapshot_while_the_monitor_writes(self):
        self.meter(("--constant", "100"))
        program = self.run_headless()
        self.assertTrue(program.said("opened", 10), program.lines)
        time.sleep(2.5)
        archive = os.path.join(self.root, "laufend.zip")
        done = self.bundle("-o", archive)
        self.assertEqual(done.returncode, 0, done.stderr)
        target, _ = self.unpacked(archive)
        self.assertEqual(self.database("PRAGMA integrity_check", target), [("ok",)])
        self.assertGreater(self.database("SELECT count(*) FROM readings", target)[0][0], 2)
        done = self.verify(workdir=target)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(program.stop(), 0)

    def test_bad_arguments(self):
        for args in ((), ("-o",), ("--from", "x", "-o", "a.zip"), ("-o", "a.zip", "extra")):
            with self.subTest(args=args):
                done = self.bundle(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("usage: schallwarte bundle", done.stderr)


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


class ClockStep(HeadlessCase):
    """The wall clock set back an hour during a recording, the monitor run
    under Debian's libfaketime (the monotonic clock left alone): the step
    recorded once, the readings after it in a run of their own, and the
    recording as long as its audio, in the record and in the report."""

    def test_a_step_back_during_a_recording(self):
        if not os.path.exists(FAKETIME):
            self.skipTest("libfaketime is not installed (scripts/install-deps.sh test)")
        offset = os.path.join(self.root, "offset")
        with open(offset, "w") as f:
            f.write("+0\n")
        # 2 s quiet, 8 s at 82 dB(A), then quiet: one recording of about 8.5 s.
        self.meter(("--script", "100:4,214:16,100:400"))
        program = self.run_headless(extra_env={
            "LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": offset,
            "FAKETIME_CACHE_DURATION": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
        self.assertTrue(program.said("recording started", 15), program.lines)
        time.sleep(2)
        with open(offset, "w") as f:
            f.write("-3600\n")
        self.assertTrue(wait_saved(self, program, 1, 20), program.lines)
        time.sleep(1.5)
        self.assertEqual(program.stop(), 0, program.lines)

        clock = self.database("SELECT detail FROM events WHERE kind = 'clock'")
        self.assertEqual(len(clock), 1, clock)
        self.assertTrue(clock[0][0].startswith("the wall clock stepped by -3"), clock)
        runs = self.database("SELECT id, follows, ended FROM runs ORDER BY id")
        self.assertEqual([r[:2] for r in runs], [(1, None), (2, 1)])
        # The readings after the step lie an hour before those of run 1, yet
        # none went into it: run 1 ends with its own last reading.
        (first2,), = self.database("SELECT min(t) FROM readings WHERE run = 2")
        (last1,), = self.database("SELECT max(t) FROM readings WHERE run = 1")
        self.assertLess(first2, last1 - 3_000_000)
        self.assertEqual(runs[0][2], last1)

        (file, started, ended), = self.database("SELECT file, started, ended FROM recordings")
        with wave.open(os.path.join(self.workdir, file)) as w:
            audio = w.getnframes() / w.getframerate()
        self.assertGreater(ended, started)
        self.assertAlmostEqual((ended - started) / 1000, audio, delta=0.25)
        self.assertGreater(audio, 6)

        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        done = subprocess.run([BIN, "verify"], cwd=self.workdir, env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout)
        t = time.strftime("%Y-%m-%dT%H:%M", time.localtime(started / 1000 - 7200))
        report = os.path.join(self.workdir, "bericht.html")
        # The page's German texts.
        done = subprocess.run([BIN, "report", "--from", t, "-o", report], cwd=self.workdir,
                              env=dict(env, LC_ALL="de_DE.UTF-8"), capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(report, encoding="utf-8") as f:
            page = f.read()
        table = page[page.index('<section id="recordings">'):]
        durations = re.findall(r'<td class="n">(-?\d+:-?\d+)[^<]*</td><td>automatisch', table)
        seconds = (ended - started + 500) // 1000  # as the page rounds
        self.assertEqual(durations, ["%d:%02d" % (seconds // 60, seconds % 60)])


def wait_saved(case, program, count, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sum("recording saved" in line for line in program.lines) >= count:
            return True
        time.sleep(0.1)
    return False


class Marks(RecordCase):
    def command(self, *args, **locale):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home, **locale)
        return subprocess.run([BIN, *args], cwd=self.workdir, env=env, capture_output=True,
                              timeout=60)

    def notes(self):
        return self.database("SELECT text, kind, room, effect, witness, recording FROM notes "
                             "ORDER BY rowid")

    def test_marks_notes_and_tags_from_the_command_line_are_kept_and_chained(self):
        self.record()
        cases = [
            (("mark", "--kind", "Bass", "--room", "Schlafzimmer", "--effect",
              "nicht geschlafen", "--witness", "Frau K.", "Bass von oben"),
             ("Bass von oben", "Bass", "Schlafzimmer", "nicht geschlafen", "Frau K.", None)),
            (("mark",), ("", None, None, None, None, None)),
            (("note", "--kind", "Tür", "knallt"), ("knallt", "Tür", None, None, None, None)),
            # Control characters dropped, bytes that are no UTF-8 shown as U+FFFD.
            (("mark", "--room", "Kü\tche", b"a\x07b\xffc\nd"),
             ("ab\ufffdc\nd", None, "Küche", None, None, None)),
            (("tag", "Laerm-2.wav", "--kind", "Musik"), ("", "Musik", None, None, None, 2)),
        ]
        for args, row in cases:
            with self.subTest(args=args):
                done = self.command(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.notes()[-1], row)
        ((tagged, started),) = self.database(
            "SELECT n.t, r.started FROM notes n JOIN recordings r ON r.id = n.recording")
        self.assertEqual(tagged, started)
        done = self.verify()
        self.assertEqual(done.returncode, 0, done.stdout)

        self.assertEqual(self.command("tag", "Laerm-77.wav").returncode, 1)
        for args, said in [(("mark", "--witness", "x" * 201), b"witness is longer than 200"),
                           (("mark", "--kind"), b"--kind needs a value"),
                           (("mark", "--colour", "rot"), b"unknown option '--colour'"),
                           (("mark", "a", "b"), b"one text only"),
                           (("tag",), b"which recording?")]:
            with self.subTest(args=args):
                done = self.command(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(said, done.stderr)
        for name in ("mark", "note", "tag", "verify", "bundle"):
            with self.subTest(help=name):
                done = self.command(name, "--help")
                self.assertEqual(done.returncode, 0)
                self.assertIn(b"usage: schallwarte " + name.encode(), done.stdout)

    def test_a_mark_over_mqtt_from_a_real_broker(self):
        sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "exporters"))
        from servers import Broker  # noqa: E402
        directory = os.path.join(self.root, "broker")
        os.makedirs(directory)
        broker = Broker(directory).start()
        self.addCleanup(broker.kill)
        self.settings(f"[mqtt]\nhost = 127.0.0.1\nport = {broker.port}\ntopic = test/hof\n")
        self.meter(("--constant", "100"))
        program = self.run_headless()
        self.assertTrue(program.said("opened", 10), program.lines)
        publish = shutil.which("mosquitto_pub")

        def send(body):
            subprocess.run([publish, "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                            "-t", "test/hof/mark", "-m", body], check=True)

        # The subscription is made once connected: send until the first lands.
        deadline = time.monotonic() + 10
        while not program.said("MQTT: marked") and time.monotonic() < deadline:
            send('{"kind": "Hund", "room": "Flur", "text": "bellt"}')
            program.said("MQTT: marked", 1)
        for body in ("kein JSON", "kein JSON", '{"kind": 3}', '{"farbe": "rot"}'):
            send(body)
        self.assertTrue(program.said('"farbe"', 5), program.lines)
        self.assertEqual(program.stop(), 0, program.lines)
        self.assertEqual(sum("ignored a message on test/hof/mark: not a JSON object" in line
                             for line in program.lines), 1, program.lines)
        self.assertTrue(program.said('"kind" is not a string'), program.lines)
        rows = set(self.database("SELECT text, kind, room, effect, witness FROM notes"))
        self.assertEqual(rows, {("bellt", "Hund", "Flur", None, None)})
        # The run's last link stays on the broker, retained: a copy outside the file.
        retained = subprocess.run([shutil.which("mosquitto_sub"), "-h", "127.0.0.1", "-p",
                                   str(broker.port), "-t", "test/hof/chain", "-C", "1", "-W",
                                   "5"], capture_output=True, text=True)
        link = json.loads(retained.stdout)
        ((seq, last_hash),) = self.database(
            "SELECT seq, lower(hex(hash)) FROM chain WHERE run = 1 ORDER BY seq DESC LIMIT 1")
        self.assertEqual((link["run"], link["seq"], link["hash"], link["last"]),
                         (1, seq, last_hash, True))
        done = self.verify()
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_the_report_summarises_the_marks_by_kind_and_shows_the_calibrations(self):
        self.record()
        report = os.path.join(self.workdir, "b.html")
        done = self.command("report", "-o", report, LC_ALL="de_DE.UTF-8")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(report, encoding="utf-8") as f:
            page = f.read()
        self.assertIn("Im Zeitraum wurde nicht kalibriert", page)
        self.assertNotIn("Zusammenfassung nach Art", page)

        for args in (("mark", "--kind", "Bass", "--room", "<b>Flur</b>", "--witness", "Frau K.",
                      "wummert"),
                     ("mark", "--kind", "Bass"),
                     ("tag", "Laerm-1.wav", "--kind", "Musik", "--effect", "kein Schlaf")):
            self.assertEqual(self.command(*args).returncode, 0)
        ((now,),) = self.database("SELECT max(t) FROM notes")
        write(self.workdir, "INSERT INTO calibrations (t, kind, input, reference, measured, "
                            "old_offset, new_offset, deviation) VALUES "
                            "(?, 'calibrate', 'microphone: default', 94, 96, 100, 98, 2), "
                            "(?, 'check', 'microphone: default', 94, 94.8, 98, 98, 0.8)",
              (now - 2000, now - 1000))
        write(self.workdir, "INSERT INTO events (t, run, kind, detail) VALUES "
                            "(?, 1, 'clock', 'the wall clock stepped by -3600.0 s')", (now - 500,))
        done = self.command("report", "--force", "-o", report, LC_ALL="de_DE.UTF-8")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(report, encoding="utf-8") as f:
            page = f.read()
        summary = page[page.index("Zusammenfassung nach Art"):page.index('id="notes"')]
        self.assertRegex(summary, r"<tr><td>Bass</td><td>2</td>")
        self.assertRegex(summary, r"<tr><td>Musik</td><td>1</td>(<td>\d</td>){4}<td>0:0\d</td>")
        self.assertIn("&lt;b&gt;Flur&lt;/b&gt;", page)  # escaped
        self.assertNotIn("<b>Flur</b>", page)
        self.assertIn("(Aufnahme Laerm-1.wav)", page)
        clock = page[page.index('<ul id="clock">'):]
        clock = clock[:clock.index("</ul>")]
        self.assertEqual(clock.count("Uhr beim Start"), 1)  # the one run
        self.assertRegex(clock, r"(synchronisiert|nicht verzeichnet)")
        self.assertIn("<b>Zeitsprung</b>", clock)
        self.assertIn("stepped by -3600.0 s", clock)
        calibrations = page[page.index('id="calibrations"'):]
        self.assertEqual(calibrations.count("mehr als 0,5 dB"), 1)  # the check, not the calibration
        self.assertIn("+0.80 dB", calibrations.replace(",", "."))
