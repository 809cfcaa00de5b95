"""`schallwarte assess` as a user runs it: on a database of today's schema
(made by the store, see fixture.py) and on one of the schema with stored
levels, flags and seconds (made here from its column list); its JSON, its
settings, its exit codes."""

import json
import math
import os
import sqlite3
import subprocess
import unittest

import fixture
import rig

PERIOD = ["--from", "2026-12-29T12:00", "--to", "2026-12-29T15:00"]
HOUR = 3600000


def run_assess(folder, *args, config=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CONFIG_HOME"] = config or os.path.join(folder, "no-config")
    return subprocess.run([rig.BIN, "assess", *args], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=60)


def assess_json(test, folder, *args, config=None):
    result = run_assess(folder, *args, "--format", "json", config=config)
    test.assertEqual(result.returncode, 0, result.stderr)
    return json.loads(result.stdout), result.stderr


def schema_2(path):
    """The tables of schema 2 as far as the assessment reads them: a stored
    level, raw NULL for a meter without bytes, the meter's flags; seconds."""
    db = sqlite3.connect(path)
    db.executescript("""
        CREATE TABLE runs (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER,
                           port TEXT, host TEXT, pid INTEGER);
        CREATE TABLE readings (t INTEGER NOT NULL, run INTEGER NOT NULL, raw INTEGER,
                               level REAL, flags TEXT, PRIMARY KEY (t, run)) WITHOUT ROWID;
        CREATE TABLE seconds (t INTEGER NOT NULL, run INTEGER NOT NULL, laeq REAL, lceq REAL,
                              lzeq REAL, lafmax REAL, lafmin REAL, lasmax REAL, lcpeak REAL,
                              lzpeak REAL, bands TEXT, PRIMARY KEY (t, run)) WITHOUT ROWID;
        CREATE TABLE recordings (id INTEGER PRIMARY KEY, file TEXT NOT NULL,
            started INTEGER NOT NULL, ended INTEGER NOT NULL, trigger TEXT NOT NULL,
            threshold INTEGER, lmax REAL, laeq REAL, sha256 TEXT,
            paused_ms INTEGER NOT NULL DEFAULT 0, run INTEGER, readings INTEGER);
        CREATE TABLE notes (t INTEGER NOT NULL, text TEXT NOT NULL);
        CREATE TABLE events (t INTEGER NOT NULL, run INTEGER, kind TEXT NOT NULL, detail TEXT);
        PRAGMA user_version = 2;
    """)
    return db


def microphone_hour(path):
    """20:00-21:00 on 2026-12-29 from the microphone: readings at 100 dB(A)
    (flags "A F"), except 20:10-20:20 where the meter's display held 110
    (flags "A F hold"), which must be left out; a second's LAFmax 106 and
    LCpeak 136 at 20:40, otherwise 103 and 120."""
    db = schema_2(path)
    t0 = fixture.T0 + 8 * HOUR
    rows = []
    for i in range(7200):
        t = t0 + i * 500
        held = 20 * 60000 <= t - t0 < 30 * 60000
        rows.append((t, 1, None, 110.0 if held else 100.0, "A F hold" if held else "A F"))
    db.executemany("INSERT INTO readings (t, run, raw, level, flags) VALUES (?, ?, ?, ?, ?)",
                   rows)
    db.executemany(
        "INSERT INTO seconds (t, run, laeq, lafmax, lcpeak) VALUES (?, 1, 100, ?, ?)",
        [(t0 + s * 1000, 106 if s == 2400 else 103, 136 if s == 2400 else 120)
         for s in range(3600)])
    db.commit()
    return db


class OnTodaysSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = rig.scratch(cls)
        fixture.make(os.path.join(cls.folder, "schallwarte.db")).close()
        cls.json, cls.stderr = assess_json(cls, cls.folder, *PERIOD)

    @classmethod
    def addCleanup(cls, function, *args):
        cls.addClassCleanup(function, *args)

    @classmethod
    def assertEqual(cls, a, b, message=None):
        assert a == b, message

    def test_the_members_and_their_shape(self):
        j = self.json
        self.assertEqual(set(j) >= {"ta_laerm", "din15905", "who", "workplace"}, True)
        ta = j["ta_laerm"]
        self.assertEqual(ta["area"], "WA")
        self.assertEqual(ta["guide"], {"day": 55.0, "night": 40.0})
        day = ta["days"][0]
        self.assertEqual(day["date"], "2026-12-29")
        self.assertLessEqual({"laeq", "lr", "ki", "kr", "coverage", "peak_max", "exceeds"},
                             set(day["day"]))
        self.assertIsNone(day["night"])  # the period ends at 15:00
        block = j["din15905"]["blocks"][0]
        self.assertEqual(set(block) >= {"start", "laeq", "lcpeak", "exceeded"}, True)
        self.assertEqual(block["start"], "2026-12-29T12:00:00+01:00")
        self.assertIn("two_hour", j["din15905"])
        self.assertEqual(j["who"]["nights"], [])
        self.assertLessEqual({"date", "lex8h", "lcpeak_max", "lower", "upper"},
                             set(j["workplace"]["days"][0]))
        self.assertEqual(j["maxima"], "readings")

    def test_the_half_hours_by_hand(self):
        blocks = {b["start"][11:16]: b for b in self.json["din15905"]["blocks"]}
        # 12:00-12:30: 5 min at 70, 10 at 60, 15 at 50: 10·lg((5e7 + 1e7 + 1.5e6)/30) = 63.1.
        self.assertEqual(blocks["12:00"]["laeq"], 63.1)
        self.assertIsNone(blocks["12:00"]["lcpeak"])
        # 13:30-14:00 the program did not run: no block, not a quiet one.
        self.assertNotIn("13:30", blocks)
        # 14:00-14:20 the meter did not answer (raw -1): left out, not counted as -25.5.
        self.assertEqual(blocks["14:00"]["laeq"], 60.0)
        self.assertEqual(blocks["14:00"]["coverage"], 0.333)
        self.assertTrue(blocks["14:00"]["low_coverage"])

    def test_the_day_and_the_workday(self):
        day = self.json["ta_laerm"]["days"][0]["day"]
        # 2 h 10 min of 16 h measured.
        self.assertEqual(day["coverage"], round(15600 * 0.5 / 57600, 3))
        self.assertTrue(day["low_coverage"])
        work = self.json["workplace"]["days"][0]
        self.assertEqual(work["hours"], 2.17)
        self.assertFalse(work["lower"])

    def test_the_text_says_the_same_in_german(self):
        result = run_assess(self.folder, *PERIOD)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout
        for line in ["TA Lärm, allgemeines Wohngebiet (WA)",
                     "29.12.2026 12:00–12:30 (UTC+01:00): LAeq 63,1 dB(A)",
                     "Abdeckung 33,3 %: eingehalten (Abdeckung unter 90 %: unsicher)",
                     "DIN 15905-5", "WHO-Nachtlärm", "Arbeitsplatz: LEX,8h"]:
            self.assertIn(line, text)


class OnTheSchemaWithFlagsAndSeconds(unittest.TestCase):
    def test_held_readings_are_left_out_and_the_seconds_give_maxima_and_peaks(self):
        folder = rig.scratch(self)
        microphone_hour(os.path.join(folder, "schallwarte.db")).close()
        j, _ = assess_json(self, folder, "--from", "2026-12-29T20:00", "--to",
                           "2026-12-29T21:00")
        self.assertEqual(j["maxima"], "seconds")
        self.assertEqual(j["readings"], 6000)
        first, second = j["din15905"]["blocks"]
        # Without the held 110: 100 dB(A) in both; 20:00-20:30 is 2/3 covered.
        self.assertEqual(first["laeq"], 100.0)
        self.assertEqual(first["coverage"], 0.667)
        self.assertEqual(first["lcpeak"], 120.0)
        self.assertTrue(first["exceeded"])
        self.assertEqual(second["lcpeak"], 136.0)
        work = j["workplace"]["days"][0]
        # 50 min at 100: 100 + 10·lg(50/480) = 90.2, above the upper action value.
        self.assertEqual(work["lex8h"], 90.2)
        self.assertEqual(work["lcpeak_max"], 136.0)
        self.assertTrue(work["upper"])
        night = j["ta_laerm"]["days"][0]
        # KI from the seconds' 5-s maxima, 103 nearly everywhere: about 3 dB.
        self.assertAlmostEqual(night["day"]["ki"], 3.0, delta=0.1)
        self.assertEqual(night["day"]["peak_max"], 106.0)


class Settings(unittest.TestCase):
    def test_area_mode_and_correction(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        config = rig.write_settings(folder, "[assessment]\narea = misch\nvenue_correction = 2\n")
        j, stderr = assess_json(self, folder, *PERIOD, config=config)
        self.assertEqual(stderr, "")
        self.assertEqual(j["ta_laerm"]["area"], "kern")
        self.assertEqual(j["ta_laerm"]["guide"], {"day": 60.0, "night": 45.0})
        self.assertEqual(j["din15905"]["blocks"][0]["laeq"], 65.1)

    def test_bad_values_are_named_with_the_valid_ones_and_the_default_used(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        config = rig.write_settings(folder, "[assessment]\narea = wohngebiet\nmode = disco\n")
        j, stderr = assess_json(self, folder, *PERIOD, config=config)
        self.assertIn("schallwarte.conf:2: [assessment] area = wohngebiet: not one of "
                      "industrie, gewerbe, urban, kern, dorf, misch, WA, WR, kur, innen; "
                      "using WA", stderr)
        self.assertIn("schallwarte.conf:3: [assessment] mode = disco: 'disco' is not one of "
                      "nachbarschaft, veranstaltung, venue, nacht, arbeitsplatz; using "
                      "nachbarschaft", stderr)
        self.assertEqual(j["ta_laerm"]["area"], "WA")


class Tags(unittest.TestCase):
    """A recording tagged with a tonal or informational kind gives its hours
    TA Lärm's KT (A.3.3.5), 3 dB or with tone_surcharge = 6 six."""

    def folder_with_tag(self, kind):
        folder = rig.scratch(self)
        db = fixture.make(os.path.join(folder, "schallwarte.db"))
        # The tag of Laerm-1.wav (12:00-12:05), as `schallwarte tag` writes it.
        db.execute("INSERT INTO notes (t, text, kind, recording) VALUES (?, '', ?, 1)",
                   (fixture.T0, kind))
        db.commit()
        db.close()
        return folder

    @staticmethod
    def expected_lr(kt):
        # The day's hours as the fixture has them: 12-13 (7200 answers), 13-13:30 at 55
        # (3600), 14:20-15 at 60 (4800); KT on 12-13 only.
        e12 = 5 * 120 * 1e7 + 10 * 120 * 1e6 + 39 * 120 * 1e5 + 6 * 120 * 1e4
        energy = e12 * 10 ** (kt / 10) + 3600 * 10 ** 5.5 + 4800 * 1e6
        return 10 * math.log10(energy / 15600)

    def test_each_kind_and_surcharge(self):
        for kind, setting, kt, hours in [("Bass", "", 3, 1), ("musik", "6", 6, 1),
                                         ("Tür", "", 0, 0)]:
            with self.subTest(kind=kind, setting=setting):
                folder = self.folder_with_tag(kind)
                config = rig.write_settings(
                    folder, "[assessment]\ntone_surcharge = %s\n" % setting if setting else "")
                j, stderr = assess_json(self, folder, *PERIOD, config=config)
                self.assertEqual(stderr, "")
                self.assertEqual(j["ta_laerm"]["tone_surcharge"], float(setting or 3))
                self.assertEqual(j["ta_laerm"]["tagged_hours"], hours)
                day = j["ta_laerm"]["days"][0]["day"]
                self.assertAlmostEqual(day["lr"], self.expected_lr(kt), delta=0.051)
                self.assertAlmostEqual(day["kt"], day["lr"] - day["laeq"] - day["ki"] - day["kr"],
                                       delta=0.15)
                self.assertEqual(day["kt"] > 0, kt > 0)

    def test_a_bad_surcharge_is_named_and_3_used(self):
        folder = self.folder_with_tag("Maschine")
        config = rig.write_settings(folder, "[assessment]\ntone_surcharge = 4.5\n")
        j, stderr = assess_json(self, folder, *PERIOD, config=config)
        self.assertIn("schallwarte.conf:2: [assessment] tone_surcharge = 4.5: not one of 3, 6; "
                      "using 3", stderr)
        self.assertEqual(j["ta_laerm"]["tone_surcharge"], 3.0)
        self.assertAlmostEqual(j["ta_laerm"]["days"][0]["day"]["lr"], self.expected_lr(3),
                               delta=0.051)


class BadInput(unittest.TestCase):
    CASES = [
        (["--from", "gestern"], 2, "--from „gestern“ ist keine Zeit"),
        (["--to", "2026-02-30"], 2, "ist keine Zeit"),
        (["--from", "2026-12-29T15:00", "--to", "2026-12-29T12:00"], 2,
         "der Zeitraum endet nicht nach seinem Beginn"),
        (["--format", "xml"], 2, "--format „xml“: text oder json"),
        (["--bogus"], 2, "unbekannte Angabe „--bogus“"),
        (["--from", "2026-12-30", "--to", "2026-12-30"], 1,
         "keine Messwerte von 30.12.2026 00:00 bis 31.12.2026 00:00"),
        # Only the meter's silence (raw -1) 14:00-14:20: nothing that counts.
        (["--from", "2026-12-29T14:00", "--to", "2026-12-29T14:20"], 1, "keine Messwerte"),
    ]

    def test_each_gets_a_message_and_its_exit_code(self):
        folder = rig.scratch(self)
        fixture.make(os.path.join(folder, "schallwarte.db")).close()
        for args, code, message in self.CASES:
            with self.subTest(args=args):
                result = run_assess(folder, *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_missing_database(self):
        folder = rig.scratch(self)
        result = run_assess(folder, *PERIOD)
        self.assertEqual(result.returncode, 1)
        self.assertIn("keine Datenbank schallwarte.db", result.stderr)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
