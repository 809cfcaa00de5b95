"""The headless mode of the real program: no display, the simulator as the
meter, the test sound server, a real database; log lines on stderr."""

import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import BIN, Meter, wait_for  # noqa: E402
import store_harness  # noqa: E402


def sanitizer_runtime(binary):
    """The AddressSanitizer runtime the binary links, or None. A library
    preloaded into a sanitized program must come after it."""
    result = subprocess.run(["ldd", binary], capture_output=True, text=True)
    match = re.search(r"(\S*libasan\.so\S*) => (\S+)", result.stdout)
    return match.group(2) if match else None


def with_preload(env):
    """env with LD_PRELOAD behind the binary's sanitizer runtime, if any."""
    preload = env.get("LD_PRELOAD")
    runtime = sanitizer_runtime(BIN) if preload else None
    if runtime:
        env["LD_PRELOAD"] = f"{runtime}:{preload}"
    return env


class Headless:
    """schallwarte --headless in a working directory, its stderr collected."""

    def __init__(self, workdir, config_home, args=(), extra_env=None):
        env = with_preload(dict(os.environ, XDG_CONFIG_HOME=config_home, **(extra_env or {})))
        env.pop("DISPLAY", None)  # it must not need one
        self.lines = []
        self.process = subprocess.Popen([BIN, "--headless", *args], cwd=workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def said(self, text, timeout=0):
        return wait_for(lambda: any(text in line for line in self.lines), timeout)

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        status = self.process.wait(timeout=15)
        self.reader.join(timeout=5)
        self.process.stderr.close()
        return status


class HeadlessCase(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("PULSE_SERVER"):
            self.fail("PULSE_SERVER is not set: run the tests through scripts/test.sh")
        self.root = tempfile.mkdtemp(prefix="schallwarte-headless-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.workdir = os.path.join(self.root, "work")
        self.config_home = os.path.join(self.root, "config")
        self.port_dir = os.path.join(self.config_home, "schallwarte", "ports")
        os.makedirs(self.workdir)
        os.makedirs(self.port_dir)

    def meter(self, args, port=1):
        meter = Meter(self.port_dir, port, args).start()
        self.addCleanup(meter.stop)
        return meter

    def settings(self, text):
        with open(os.path.join(self.config_home, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write(text)

    def run_headless(self, args=(), workdir=None, extra_env=None):
        program = Headless(workdir or self.workdir, self.config_home, args, extra_env)
        self.addCleanup(program.stop, signal.SIGKILL)
        return program

    def database(self, sql, workdir=None):
        return store_harness.query(os.path.join(workdir or self.workdir, "schallwarte.db"), sql)

    def readings_so_far(self, workdir=None):
        """How many readings the record holds; 0 while its file exists
        before its tables do (a moment at the start)."""
        try:
            return self.database("SELECT count(*) FROM readings", workdir)[0][0]
        except sqlite3.OperationalError as e:
            if "no such table" in str(e):
                return 0
            raise


class Recording(HeadlessCase):
    def test_records_and_saves_on_each_termination_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                shutil.rmtree(self.workdir)
                os.makedirs(self.workdir)
                meter = self.meter(("--constant", "214"))  # 82 dB(A)
                program = self.run_headless()
                self.assertTrue(program.said("recording started: Laerm-1.wav (automatic, "
                                             "threshold 80 dB(A))", 10), program.lines)
                time.sleep(1.5)
                self.assertEqual(program.stop(sig), 0, program.lines)
                meter.stop()
                self.assertTrue(program.said("recording saved: Laerm-1.wav"), program.lines)
                with wave.open(os.path.join(self.workdir, "Laerm-1.wav")) as w:
                    self.assertGreater(w.getnframes() / w.getframerate(), 1.0)
                rows = self.database("SELECT file, trigger, threshold, lmax FROM recordings")
                self.assertEqual(rows, [("Laerm-1.wav", "auto", 80, 82.0)])
                self.assertEqual(self.database("SELECT count(*) FROM runs WHERE ended IS NULL"),
                                 [(0,)])

    def test_a_recording_named_anew_on_its_way_down_says_so_when_saved(self):
        # Loud for six readings: the count reaches 5, and on the way down it
        # passes 4 again, which names the running recording Laerm-2.wav.
        self.meter(("--script", "100:4,214:6,100:100"))
        program = self.run_headless()
        self.assertTrue(program.said("recording saved: Laerm-2.wav", 15), program.lines)
        self.assertTrue(program.said("started as Laerm-1.wav"), program.lines)
        self.assertEqual(program.stop(), 0)
        self.assertEqual(sorted(n for n in os.listdir(self.workdir) if n.endswith(".wav")),
                         ["Laerm-2.wav"])

    def test_numbers_go_on_after_the_highest_in_the_directory_and_the_record(self):
        # The record knows Laerm-30.wav, whose file has gone; Laerm-2 and
        # Laerm-24 are here: the next is 31, not 3 or 25.
        for name in ("Laerm-2.wav", "Laerm-24.wav"):
            open(os.path.join(self.workdir, name), "w").close()
        status, _, err = store_harness.run_command(["note", "--create", "before"], self.workdir)
        self.assertEqual(status, 0, err)
        db = sqlite3.connect(os.path.join(self.workdir, "schallwarte.db"))
        with db:
            db.execute("INSERT INTO recordings (file, started, ended, trigger) "
                       "VALUES ('Laerm-30.wav', 1, 2, 'auto')")
        db.close()
        self.meter(("--constant", "214"))
        program = self.run_headless()
        self.assertTrue(program.said("recording started: Laerm-31.wav", 10), program.lines)
        self.assertEqual(program.stop(), 0, program.lines)
        self.assertTrue(os.path.exists(os.path.join(self.workdir, "Laerm-31.wav")))

    def test_port_and_threshold_from_settings_then_from_the_command_line(self):
        # 75 dB(A) on com2: above a threshold of 70, below the 80 at start.
        self.meter(("--constant", "200"), port=2)
        cases = [
            ("[meter]\nport = 2\n[trigger]\nthreshold = 70\n", (), "threshold 70 dB(A)"),
            ("[meter]\nport = 2\n[trigger]\nthreshold = 90\n", ("--threshold", "72"),
             "threshold 72 dB(A)"),
            ("[trigger]\nthreshold = 70\n", ("--port", "2"), "threshold 70 dB(A)"),
        ]
        for text, args, started in cases:
            with self.subTest(settings=text, args=args):
                self.settings(text)
                program = self.run_headless(args)
                self.assertTrue(program.said("port COM2:19200,N,8,1 opened", 5), program.lines)
                self.assertTrue(program.said("recording started", 10), program.lines)
                self.assertTrue(program.said(started), program.lines)
                self.assertEqual(program.stop(), 0)

    def test_storage_directory_is_created_and_used(self):
        self.meter(("--constant", "214"))
        target = os.path.join(self.root, "Laermprotokoll", "Hof")
        self.settings(f"[storage]\ndirectory = {target}\n")
        program = self.run_headless()
        self.assertTrue(program.said("recording started", 10), program.lines)
        self.assertEqual(program.stop(), 0)
        self.assertIn("Laerm-1.wav", os.listdir(target))
        self.assertEqual(self.database("SELECT file FROM recordings", target), [("Laerm-1.wav",)])
        self.assertEqual(os.listdir(self.workdir), [])


class Meters(HeadlessCase):
    def test_a_lost_meter_is_opened_again_by_itself(self):
        program = self.run_headless()
        self.assertTrue(program.said("port COM1:19200,N,8,1 not available", 5), program.lines)
        # Why, after the box's words: nothing is port 1 here yet.
        self.assertTrue(program.said("not available (Schnittstelle nicht verfügbar): COM1: no "
                                     "such device"), program.lines)
        meter = self.meter(("--constant", "140"))  # 45 dB(A)
        self.assertTrue(program.said("port COM1:19200,N,8,1 opened", 8), program.lines)
        self.assertTrue(wait_for(lambda: self.database(
            "SELECT count(*) FROM readings WHERE raw = 140")[0][0] > 0, 5))
        meter.stop()
        self.assertTrue(program.said("meter lost", 5), program.lines)
        self.meter(("--constant", "150"))
        self.assertTrue(program.said("meter back: 50.0 dB(A)", 10), program.lines)
        self.assertEqual(program.stop(), 0)
        # Each attempt is not a line of its own: what changed is.
        self.assertEqual(sum("not available" in line for line in program.lines), 1,
                         program.lines)


class Record(HeadlessCase):
    def test_the_record_deleted_while_running_is_noticed_and_kept_anew(self):
        self.meter(("--constant", "140"))  # 45 dB(A)
        program = self.run_headless()
        path = os.path.join(self.workdir, "schallwarte.db")
        self.assertTrue(wait_for(lambda: os.path.exists(path) and self.readings_so_far() > 0, 10),
                        program.lines)
        for suffix in ("", "-wal", "-shm"):
            os.unlink(path + suffix)
        removed = time.time()
        self.assertTrue(program.said("schallwarte.db was deleted or replaced while in use", 2.5),
                        program.lines)
        time.sleep(2)
        self.assertEqual(program.stop(), 0)
        self.assertEqual(sum("deleted or replaced" in line for line in program.lines), 1,
                         program.lines)
        since = self.database("SELECT count(*), min(t) FROM readings")[0]
        self.assertGreaterEqual(since[0], 4)  # two seconds and more at the 500 ms tick
        self.assertLessEqual(since[1] / 1000, removed)
        self.assertEqual(len(self.database(
            "SELECT detail FROM events WHERE kind = 'store' AND detail LIKE '%deleted%'")), 1)
        self.assertEqual(self.database("SELECT count(*) FROM runs WHERE ended IS NOT NULL"),
                         [(1,)])


    def test_a_closed_log_stream_costs_the_lines_not_the_monitor(self):
        # As `schallwarte --headless 2>&1 | head -2`: the reader goes away.
        self.meter(("--script", "100:6,214:6,100:100000"))
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        env.pop("DISPLAY", None)
        process = subprocess.Popen([BIN, "--headless"], cwd=self.workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        first = process.stderr.readline()
        self.assertIn(b"monitoring in", first)
        process.stderr.close()
        def saved_files():
            try:
                return self.database("SELECT file FROM recordings")
            except sqlite3.Error:  # not made yet
                return []
        saved = wait_for(saved_files, 20)
        self.assertIsNone(process.poll(), "the monitor ended on its closed log stream")
        self.assertEqual(len(saved), 1, saved)
        self.assertTrue(os.path.exists(os.path.join(self.workdir, saved[0][0])))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertEqual(self.database("SELECT count(*) FROM runs WHERE ended IS NULL"), [(0,)])


    def test_sigterm_ends_it_within_3_s_with_the_record_locked_and_the_broker_hanging(self):
        # The broker: a listening socket whose queue is full, so the SYN goes
        # unanswered; the record: held locked by another program.
        hung = socket.socket()
        self.addCleanup(hung.close)
        hung.bind(("127.0.0.1", 0))
        hung.listen(0)
        port = hung.getsockname()[1]
        for _ in range(3):
            filler = socket.socket()
            self.addCleanup(filler.close)
            filler.setblocking(False)
            try:
                filler.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
        self.settings(f"[mqtt]\nhost = 127.0.0.1\nport = {port}\n")
        self.meter(("--constant", "214"))
        program = self.run_headless()
        self.assertTrue(program.said("recording started: Laerm-1.wav", 10), program.lines)
        locker = sqlite3.connect(os.path.join(self.workdir, "schallwarte.db"), timeout=10,
                                 isolation_level=None)
        self.addCleanup(locker.close)
        locker.execute("BEGIN IMMEDIATE")
        time.sleep(1.5)
        began = time.monotonic()
        self.assertEqual(program.stop(), 0, program.lines)
        took = time.monotonic() - began
        print(f"\nSIGTERM to exit: {took:.2f} s")
        self.assertLess(took, 3, program.lines)
        self.assertTrue(program.said("recording saved: Laerm-1.wav"), program.lines)
        with wave.open(os.path.join(self.workdir, "Laerm-1.wav")) as w:
            self.assertGreater(w.getnframes() / w.getframerate(), 1.0)
        self.assertTrue(program.said("could not be written to schallwarte.db"), program.lines)


    def test_a_working_directory_that_cannot_be_written_is_named_at_start(self):
        # As an ordinary user: root writes anywhere.
        prefix = []
        if os.geteuid() == 0:
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if subprocess.run([*prefix, "true"]).returncode != 0:
                self.skipTest("setpriv cannot make an ordinary user here")
            for path in (self.root, self.config_home, os.path.dirname(self.port_dir),
                         self.port_dir):
                os.chmod(path, 0o755)
        else:
            os.chmod(self.workdir, 0o555)
            self.addCleanup(os.chmod, self.workdir, 0o755)
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        env.pop("DISPLAY", None)
        process = subprocess.Popen([*prefix, BIN, "--headless"], cwd=self.workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        lines = []
        for line in process.stderr:
            lines.append(line)
            if "monitoring in" in line:
                break
        time.sleep(1)
        process.send_signal(signal.SIGTERM)
        rest = process.stderr.read()  # through the same buffer as the lines before
        process.wait(timeout=10)
        process.stderr.close()
        text = "".join(lines) + rest
        self.assertIn("monitoring in", text)
        self.assertIn(f"cannot write in {self.workdir} (Permission denied): no recording and "
                      "no record can be kept there", text)


class Arguments(unittest.TestCase):
    CASES = [
        (["--port"], "--port needs a value"),
        (["--port", "0"], "--port takes a port number from 1 to 255, not '0'"),
        (["--port", "com1"], "not 'com1'"),
        (["--threshold", "49"], "--threshold takes a whole number of dB(A) from 50 to 100"),
        (["--threshold", "80.5"], "not '80.5'"),
        (["--verbose"], "unknown argument '--verbose'"),
    ]

    def test_bad_arguments_say_why_and_exit_2(self):
        with tempfile.TemporaryDirectory() as home:
            for args, message in self.CASES:
                with self.subTest(args=args):
                    result = subprocess.run([BIN, "--headless", *args], cwd=home,
                                            env=dict(os.environ, XDG_CONFIG_HOME=home),
                                            capture_output=True, text=True, timeout=10)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(os.listdir(home), [])

    def test_bad_settings_values_are_named_and_the_default_used(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "schallwarte"))
            with open(os.path.join(root, "schallwarte", "schallwarte.conf"), "w") as f:
                f.write("[trigger]\nthreshold = laut\n[storage]\nmin_free_mb = -5\nminfree = 1\n")
            program = Headless(root, root)
            self.assertTrue(program.said("monitoring in", 5), program.lines)
            self.assertEqual(program.stop(), 0)
            text = "\n".join(program.lines)
            self.assertIn(":2: [trigger] threshold = laut: not a whole number from 50 to 100; "
                          "using 80", text)
            self.assertIn(":4: [storage] min_free_mb = -5", text)
            self.assertIn(":5: [storage] minfree: unknown key, ignored", text)
            self.assertIn("threshold 80 dB(A)", text)


class FreeSpace(HeadlessCase):
    """The guard on a small tmpfs: 8 MB, of which 4 are to stay free."""

    def setUp(self):
        super().setUp()
        self.disk = store_harness.SmallDisk(os.path.join(self.root, "disk"), "8m")
        self.addCleanup(self.disk.unmount)
        self.settings(f"[storage]\ndirectory = {self.disk.path}\nmin_free_mb = 4\n")

    def fill_to(self, free_mb):
        """Leaves about free_mb MB free on the disk."""
        st = os.statvfs(self.disk.path)
        size = st.f_bavail * st.f_frsize - free_mb * 1024 * 1024
        with open(os.path.join(self.disk.path, "filler"), "ab") as f:
            f.write(b"\0" * max(0, size))

    def test_no_recording_starts_below_the_minimum_and_it_comes_back(self):
        self.fill_to(2)
        self.meter(("--constant", "214"))
        program = self.run_headless()
        self.assertTrue(program.said("disk nearly full", 5), program.lines)
        time.sleep(2.5)  # five loud ticks: without the guard a recording would run
        self.assertFalse(program.said("recording started"), program.lines)
        self.assertTrue(self.database("SELECT count(*) FROM readings", self.disk.path)[0][0] > 0)
        os.unlink(os.path.join(self.disk.path, "filler"))
        self.assertTrue(program.said("disk space back", 5), program.lines)
        # Still loud: the recording held back starts now.
        self.assertTrue(program.said("recording started: Laerm-1.wav", 3), program.lines)
        self.assertEqual(program.stop(), 0)
        self.assertEqual([n for n in os.listdir(self.disk.path) if n.endswith(".wav")],
                         ["Laerm-1.wav"])

    def test_a_running_recording_is_saved_before_the_disk_fills(self):
        self.meter(("--constant", "214"))
        program = self.run_headless()
        self.assertTrue(program.said("recording started: Laerm-1.wav", 10), program.lines)
        time.sleep(1)
        self.fill_to(3)
        self.assertTrue(program.said("disk nearly full", 5), program.lines)
        self.assertTrue(program.said("recording saved: Laerm-1.wav", 5), program.lines)
        with wave.open(os.path.join(self.disk.path, "Laerm-1.wav")) as w:
            self.assertGreater(w.getnframes(), 0)
        time.sleep(1.5)
        self.assertEqual(sum("recording started" in line for line in program.lines), 1,
                         program.lines)
        self.assertEqual(program.stop(), 0)

    def test_a_file_cut_short_by_the_full_disk_says_so_and_the_report_shows_both(self):
        # The record on another disk, the recordings on this one, no guard.
        self.settings(f"[storage]\ndirectory = {self.disk.path}\nmin_free_mb = 0\n")
        record = os.path.join(self.root, "record.db")
        os.symlink(record, os.path.join(self.disk.path, "schallwarte.db"))
        self.meter(("--constant", "214"))
        program = self.run_headless()
        self.assertTrue(program.said("recording started: Laerm-1.wav", 10), program.lines)
        time.sleep(1)
        self.disk.fill()
        time.sleep(4)  # recording on, the file no longer growing
        self.assertEqual(program.stop(), 0, program.lines)
        self.assertTrue(program.said("recording saved: Laerm-1.wav"), program.lines)
        self.assertTrue(program.said("ended early (disk full or its size limit)"), program.lines)
        (detail,), = store_harness.query(
            record, "SELECT detail FROM events WHERE detail LIKE '%ended early%'")
        print(f"\n{detail}")
        held, claimed = (float(x) for x in re.findall(r"([\d.]+) s", detail))
        self.assertLess(held + 2, claimed, detail)
        with wave.open(os.path.join(self.disk.path, "Laerm-1.wav")) as w:
            self.assertAlmostEqual(w.getnframes() / w.getframerate(), held, delta=0.2)
        out = os.path.join(self.root, "bericht.html")
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        env.pop("DISPLAY", None)
        period = [time.strftime("%Y-%m-%dT%H:%M", time.localtime(t))
                  for t in (time.time() - 600, time.time() + 600)]
        # The page's German texts.
        result = subprocess.run([BIN, "report", "--from", period[0], "--to", period[1], "-o",
                                 out], cwd=self.disk.path, env=dict(env, LC_ALL="de_DE.UTF-8"),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="utf-8") as f:
            page = f.read()
        self.assertIn(f"(Datei endet nach 0:{round(held):02d})", page)


class MicrophoneSeconds(HeadlessCase):
    """The microphone as the meter: every second of audio in `seconds`, and a
    recording's LAFmax and LCpeak from them. The test server's input is a
    1 kHz sine at -6.02 dBFS, so with an offset of 100 dB it reads 93.98 in
    every weighting and band of 1 kHz, and its peak 3.01 dB higher."""

    def test_each_second_measured_and_a_recordings_peaks(self):
        import json
        self.settings("[meter]\nsource = microphone\ncalibration = 100\n")
        program = self.run_headless()
        self.assertTrue(program.said("recording started: Laerm-1.wav", 10), program.lines)
        time.sleep(4)
        self.assertEqual(program.stop(), 0, program.lines)
        level = 100 - 6.02
        rows = self.database("SELECT t, laeq, lceq, lzeq, lafmax, lasmax, lcpeak, bands, run "
                             "FROM seconds ORDER BY t")
        self.assertGreaterEqual(len(rows), 4, program.lines)
        whole = [r for r in rows if abs(r[3] - level) < 0.2]
        self.assertGreaterEqual(len(whole), 3, rows)
        for t, laeq, lceq, lzeq, lafmax, lasmax, lcpeak, bands, run in whole:
            self.assertAlmostEqual(laeq, level, delta=0.2)
            self.assertAlmostEqual(lceq, level, delta=0.2)
            self.assertAlmostEqual(lafmax, level, delta=0.3)
            bands = json.loads(bands)
            self.assertEqual(len(bands), 30)
            self.assertAlmostEqual(bands[16], level, delta=0.3)  # 1 kHz
            self.assertEqual(run, 1)
        # A sine's peak is 3.01 dB over its level; a loaded server may click
        # now and then, so the typical second is judged.
        crest = sorted(r[6] - r[2] for r in whole)[len(whole) // 2]
        self.assertAlmostEqual(crest, 3.01, delta=0.3)
        for (a, *_), (b, *_) in zip(rows, rows[1:]):
            self.assertAlmostEqual(b - a, 1000, delta=50)
        self.assertEqual(self.database("SELECT meter, calibration, calibration_source FROM runs"),
                         [("microphone", 100.0, "settings")])
        (lmax, lafmax, lcpeak, started, ended), = self.database(
            "SELECT lmax, lafmax, lcpeak, started, ended FROM recordings")
        self.assertAlmostEqual(lmax, level, delta=0.2)
        # The recording's peaks are the highest of the seconds within its span.
        span = [r for r in rows if r[0] + 1000 > started and r[0] <= ended]
        self.assertEqual(lafmax, max(r[4] for r in span))
        self.assertEqual(lcpeak, max(r[6] for r in span))
        self.assertGreaterEqual(lcpeak, level + 2.7)
        flags = self.database("SELECT DISTINCT flags, raw FROM readings WHERE level IS NOT NULL")
        self.assertEqual(flags, [("A", None)])


if __name__ == "__main__":
    unittest.main()
