"""The data-logging serial families end to end: the real program in its
headless mode, each family's simulator on a pty, the test sound server and a
real database."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_headless import HeadlessCase  # noqa: E402
from harness import BIN, wait_for  # noqa: E402

# source, the line the program must set, the runs.port it opens
FAMILIES = [
    ("dt885x", {"baud": 9600, "parity": "N", "data": 8, "stop": 1}, "COM1:9600,N,8,1"),
    ("pce322a", {"baud": 115200, "parity": "N", "data": 8, "stop": 1}, "COM1:115200,N,8,1"),
    # A pty drops PARENB, so the parity shows only in the line opened (runs.port).
    ("sl814", {"baud": 9600, "data": 8, "stop": 1}, "COM1:9600,E,8,1"),
    ("nsrt", {"baud": 115200, "parity": "N", "data": 8, "stop": 1}, "COM1:115200,N,8,1"),
]


class FamilyCase(HeadlessCase):
    def family(self, source, sim_args, extra_settings=""):
        """The simulator of source as com1, the settings naming it, the program."""
        meter = self.meter(("--protocol", source, *sim_args))
        self.settings(f"[meter]\nsource = {source}\n{extra_settings}")
        return meter, self.run_headless()

    def readings_have_flags(self):
        columns = [row[1] for row in self.database("PRAGMA table_info(readings)")]
        return "flags" in columns

    def readings(self):
        try:
            return self.database("SELECT count(*) FROM readings")[0][0]
        except Exception:  # not made yet
            return 0


class Families(FamilyCase):
    def test_a_loud_spell_records_at_the_meters_own_levels_on_its_own_line(self):
        for source, line, port in FAMILIES:
            with self.subTest(source=source):
                self.setUp()
                # Quiet, loud (85.3 dB) for eight ticks, quiet again.
                meter, program = self.family(source, ("--script", "60.0:2,85.3:8,62.1:1000"))
                self.assertTrue(program.said(f"port {port} opened", 5), program.lines)
                self.assertTrue(program.said("recording saved", 20), program.lines)
                self.assertEqual(program.stop(), 0, program.lines)
                settings = meter.settings()
                self.assertEqual({k: settings[k] for k in line}, line)
                self.assertTrue(settings["raw"])
                rows = self.database("SELECT trigger, threshold, lmax FROM recordings")
                self.assertEqual(len(rows), 1, rows)
                self.assertEqual(rows[0][:2], ("auto", 80))
                self.assertAlmostEqual(rows[0][2], 85.3, places=6)  # to the tenth, as sent
                self.assertEqual(self.database("SELECT port FROM runs"), [(port,)])
                sent = [b for r in meter.requests() for b in r.get("bytes", [])]
                if source == "dt885x":
                    self.assertEqual(sent, [], "the dt885x is never sent anything")
                if source == "pce322a":
                    self.assertEqual(sent[:2], [0xAC, 0xFF])  # connect
                if source == "sl814":
                    polls = [sent[i:i + 3] for i in range(0, 9, 3)]
                    self.assertEqual(polls, [[0x30, 0, 0x0D], [0x30, 1, 0x0D], [0x30, 2, 0x0D]])
                if source == "nsrt":
                    self.assertEqual(sent[:12], [1, 0, 0, 0, 0x20, 0, 0, 0, 32, 0, 0, 0])
                meter.stop()

    def test_c_weighting_and_over_range_still_trigger(self):
        for source in ("dt885x", "pce322a"):
            with self.subTest(source=source):
                self.setUp()
                meter, program = self.family(source, ("--weighting", "C", "--over",
                                                      "--script", "131.0:1000"))
                self.assertTrue(program.said("recording started", 10), program.lines)
                self.assertEqual(program.stop(), 0, program.lines)
                self.assertAlmostEqual(self.database("SELECT lmax FROM recordings")[0][0], 131.0)
                if self.readings_have_flags():
                    flags = self.database("SELECT DISTINCT flags FROM readings "
                                          "WHERE flags LIKE 'C%'")
                    self.assertIn(("C F over",), flags)
                meter.stop()

    def test_hold_and_max_hold_values_are_no_answer_for_the_trigger(self):
        cases = [("dt885x", "90.0m:1000", "max"), ("pce322a", "90.0h:1000", "hold"),
                 ("dt885x", "90.0:1,90.0h:1000", "hold")]
        for source, script, word in cases:
            with self.subTest(source=source, script=script):
                self.setUp()
                meter, program = self.family(source, ("--script", script))
                self.assertTrue(wait_for(lambda: self.readings() >= 10, 10), program.lines)
                self.assertFalse(program.said("recording started"), program.lines)
                self.assertEqual(program.stop(), 0, program.lines)
                if not self.readings_have_flags():
                    self.skipTest("readings.flags comes with the store's schema v2")
                flags = [f for (f,) in self.database("SELECT flags FROM readings")]
                self.assertTrue(any(word in f.split() for f in flags), flags)
                meter.stop()


class Trouble(FamilyCase):
    def test_a_replugged_meter_is_opened_again_and_read(self):
        for source in ("dt885x", "sl814"):
            with self.subTest(source=source):
                self.setUp()
                meter, program = self.family(source, ("--constant", "60"))
                self.assertTrue(program.said("port COM1:", 5), program.lines)
                time.sleep(1.5)
                meter.stop()
                self.assertTrue(program.said("gone away", 5) or program.said("no level", 5)
                                or program.said("no answer", 5), program.lines)
                self.meter(("--protocol", source, "--constant", "88.8"))
                self.assertTrue(program.said("recording started", 20), program.lines)
                self.assertEqual(program.stop(), 0, program.lines)
                self.assertAlmostEqual(self.database("SELECT lmax FROM recordings")[0][0], 88.8)

    def test_another_familys_meter_is_a_meter_that_does_not_answer(self):
        meter = self.meter(("--protocol", "dt885x", "--constant", "90"))
        self.settings("[meter]\nsource = pce322a\n")
        program = self.run_headless()
        self.assertTrue(program.said("COM1:115200,N,8,1: no pce322a frames", 8), program.lines)
        self.assertEqual(program.stop(), 0)
        self.assertEqual(self.database("SELECT count(*) FROM recordings"), [(0,)])
        meter.stop()

    def test_floods_garbage_and_late_answers_cost_no_ticks(self):
        # Two readings a second whatever the meter does: each poll ends at
        # its answer timeout (100 ms), well inside the 500 ms tick.
        cases = [(source, ("--flood",)) for source, _, _ in FAMILIES]
        cases += [(source, ("--script", "x:1000")) for source in ("dt885x", "sl814")]
        cases.append(("sl814", ("--delay", "300", "--constant", "90")))
        cases.append(("nsrt", ("--delay", "300", "--constant", "90")))
        for source, args in cases:
            with self.subTest(source=source, args=args):
                self.setUp()
                meter, program = self.family(source, args)
                self.assertTrue(program.said("port COM1:", 5), program.lines)
                wait_for(lambda: self.readings() >= 1, 5)
                first, start = self.readings(), time.monotonic()
                time.sleep(3)
                done = self.readings() - first
                elapsed = time.monotonic() - start
                self.assertGreaterEqual(done, int(elapsed / 0.5) - 2, program.lines)
                self.assertFalse(program.said("recording started"), program.lines)
                self.assertEqual(program.process.poll(), None, "the program is still running")
                self.assertEqual(program.stop(), 0, program.lines)
                meter.stop()


class MetersCommand(FamilyCase):
    def run_meters(self, *args):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        env.pop("DISPLAY", None)  # it must not need one
        return subprocess.run([BIN, "meters", *args], env=env, capture_output=True, text=True,
                              timeout=15)

    def test_lists_the_port_directorys_meter_as_its_com_number(self):
        meter = self.meter(("--protocol", "sl814", "--constant", "60"), port=3)
        result = self.run_meters()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"COM3  {os.path.join(self.port_dir, 'com3')}", result.stdout)
        meter.stop()

    def test_probe_names_the_family_that_answers_within_a_few_seconds(self):
        for source in ("dt885x", "pce322a", "sl814", "nsrt"):
            with self.subTest(source=source):
                self.setUp()
                meter = self.meter(("--protocol", source, "--constant", "62.3"))
                start = time.monotonic()
                result = self.run_meters("--probe", "1")
                self.assertLess(time.monotonic() - start, 6)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                answered = [line.split(":")[0] for line in result.stdout.splitlines()
                            if "answered" in line]
                self.assertEqual(answered, [source], result.stdout)
                self.assertIn("62.3 dB A", result.stdout)
                meter.stop()

    def test_probe_with_nothing_on_the_port_exits_1(self):
        result = self.run_meters("--probe", "7")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no family answered on COM7", result.stdout)


if __name__ == "__main__":
    unittest.main()
