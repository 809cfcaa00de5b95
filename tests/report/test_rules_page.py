"""The report's sections of the rules ([assessment] mode) in headless
Chromium, with the same figures as `schallwarte assess`; dropouts hatched in
proportion to the time missing; the hours the clock repeats when daylight
saving time ends."""

import json
import os
import re
import unittest

import fixture
import rig
import test_assess
from test_page import Dom

PERIOD = ["--from", "2026-12-29T12:00", "--to", "2026-12-29T15:00"]
HOUR = 3600000
ALL_MODES = "[assessment]\nmode = nachbarschaft, venue, nacht, arbeitsplatz\n"


def report_dom(test, db_maker, *args, settings=None):
    folder = rig.scratch(test)
    db_maker(os.path.join(folder, "schallwarte.db")).close()
    config = rig.write_settings(folder, settings) if settings else None
    result = rig.run_report(folder, *args, "-o", "bericht.html", config=config)
    test.assertEqual(result.returncode, 0, result.stderr)
    page = os.path.join(folder, "bericht.html")
    return folder, Dom(rig.chromium(folder, "--dump-dom", "file://" + page)), rig.read_text(page)


def section_ids(dom):
    return [a.get("id") for a in dom.having("section", **{"class": "rule"})]


def evening(path):
    """2026-12-29 20:00-22:00 at 101, 97, 97, 97 dB(A) per half-hour."""
    db = fixture.create(path)
    t0 = fixture.T0 + 8 * HOUR
    rows = []
    for i, level in enumerate([101, 97, 97, 97]):
        rows += [(t0 + i * 1800000 + k * 500, fixture.raw_of(level), 1) for k in range(3600)]
    db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, ?, (?2 - 50) / 2.0, 'A', ?)", rows)
    db.commit()
    return db


class TheRulesSections(unittest.TestCase):
    def test_the_default_is_the_neighbourhood(self):
        _, dom, _ = report_dom(self, fixture.make, *PERIOD)
        self.assertEqual(section_ids(dom), ["ta-laerm"])
        day = [r for r in dom.rows if r[:2] == ["29.12.2026", "Tag 06–22"]]
        self.assertEqual(len(day), 1, dom.rows)
        # LAeq, KI, KT, KR, Lr, guide, peak, coverage (low, marked), verdict.
        self.assertEqual(day[0][2:], ["59,4", "0,0", "0,0", "0,0", "59,4", "55,0", "70,0",
                                      "13,5 % *", "überschritten"])

    def test_a_tagged_recordings_hour_with_the_figures_of_assess(self):
        def tagged(path):
            db = fixture.make(path)
            db.execute("INSERT INTO notes (t, text, kind, recording) VALUES (?, '', 'Bass', 1)",
                       (fixture.T0,))
            db.commit()
            return db

        folder, dom, source = report_dom(self, tagged, *PERIOD)
        j, _ = test_assess.assess_json(self, folder, *PERIOD,
                                       config=os.path.join(folder, "config"))
        rated = j["ta_laerm"]["days"][0]["day"]
        day = [r for r in dom.rows if r[:2] == ["29.12.2026", "Tag 06–22"]]
        self.assertEqual(len(day), 1, dom.rows)
        de = lambda v: f"{v:.1f}".replace(".", ",")  # noqa: E731
        self.assertEqual(day[0][2:7], [de(rated["laeq"]), de(rated["ki"]), de(rated["kt"]),
                                       de(rated["kr"]), de(rated["lr"])])
        self.assertGreater(rated["kt"], 0)
        self.assertIn("(1 Stunde)", source)

    def test_every_mode_with_the_figures_of_assess(self):
        folder, dom, _ = report_dom(self, fixture.make, *PERIOD, settings=ALL_MODES)
        self.assertEqual(section_ids(dom), ["ta-laerm", "din15905", "who-night", "workplace"])
        config = os.path.join(folder, "config")
        j, _ = test_assess.assess_json(self, folder, *PERIOD, config=config)
        half = [r for r in dom.rows if r and r[0].startswith("29.12.2026 12:00–12:30")]
        self.assertEqual(len(half), 1, dom.rows)
        self.assertEqual(half[0][1], f"{j['din15905']['blocks'][0]['laeq']:.1f}".replace(".", ","))
        self.assertEqual(half[0][2], "nicht gemessen")
        work = [r for r in dom.rows if r and r[0] == "29.12.2026" and len(r) == 6]
        self.assertEqual(work[0][1],
                         f"{j['workplace']['days'][0]['lex8h']:.1f}".replace(".", ","))

    def test_a_loud_half_hour_and_the_two_hour_alternative(self):
        _, dom, source = report_dom(self, evening, "--from", "2026-12-29T20:00", "--to",
                                    "2026-12-29T22:00", settings="[assessment]\nmode = venue\n")
        self.assertEqual(section_ids(dom), ["din15905"])
        halves = [r for r in dom.rows if r and r[0].startswith("29.12.2026 2") and len(r) == 5]
        self.assertEqual([(r[1], r[4]) for r in halves],
                         [("101,0", "überschritten"), ("97,0", "eingehalten"),
                          ("97,0", "eingehalten"), ("97,0", "eingehalten")])
        # 10·lg((10^10.1 + 3·10^9.7)/4) = 98.4
        two = [r for r in dom.rows if r and r[0] == "29.12.2026 20:00–22:00"]
        self.assertEqual(two[0][1:], ["98,4", "100,0 %", "eingehalten"])
        self.assertIn("In 1 von 4 halben Stunden war es zu laut", source)


def dropouts(path):
    """A day of 50 dB(A) from 2026-12-28 12:00 with one unanswered reading
    every 17 minutes, and the program off for ten minutes from 18:00."""
    db = fixture.create(path)
    start = fixture.T0 - 24 * HOUR
    off = (start + 6 * HOUR, start + 6 * HOUR + 600000)

    def rows():
        for k in range(24 * 7200):
            t = start + k * 500
            if off[0] <= t < off[1]:
                continue
            yield (t, -1 if k % 2040 == 1000 else 150, 1)

    db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, ?, (?2 - 50) / 2.0, 'A', ?)", rows())
    db.commit()
    return db


class Dropouts(unittest.TestCase):
    def test_the_hatched_area_is_proportional_to_the_time_missing(self):
        _, dom, _ = report_dom(self, dropouts, "--from", "2026-12-28T12:00", "--to",
                               "2026-12-29T12:00")
        silent = dom.having("rect", **{"class": r"\bno-answer\b"})
        off = dom.having("rect", **{"class": r"\bnot-running\b"})
        # 85 dropouts of 0.5 s in 24 h are 0.46 of the 930 units: none reaches a
        # hundredth of its column (93 s), so none is drawn; before, each hatched a unit.
        self.assertEqual(sum(float(r["width"]) for r in silent), 0)
        # The ten minutes off: 930 · 600/86400 = 6.46 units, hatched.
        self.assertEqual(len(off), 1)
        self.assertAlmostEqual(float(off[0]["width"]), 930 * 600 / 86400, delta=0.05)
        self.assertIn("hatch-off", off[0]["fill"])

    def test_a_short_gap_is_a_thin_mark_as_wide_as_its_share(self):
        def seconds_missing(path):
            db = fixture.create(path)
            # 12:00-15:00, 30 s without an answer at 13:00: a column is 180·60/930 = 11.6 s,
            # so the 30 s span 2.6 columns and are hatched; 3 s at 14:00 are a thin mark.
            rows = []
            for k in range(3 * 7200):
                t = fixture.T0 + k * 500
                silent = HOUR <= k * 500 < HOUR + 30000 or 2 * HOUR <= k * 500 < 2 * HOUR + 3000
                rows.append((t, -1 if silent else 150, 1))
            db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, ?, (?2 - 50) / 2.0, 'A', ?)", rows)
            db.commit()
            return db

        _, dom, _ = report_dom(self, seconds_missing, *PERIOD)
        silent = dom.having("rect", **{"class": r"\bno-answer\b"})
        widths = sorted(float(r["width"]) for r in silent)
        self.assertEqual(len(widths), 2)
        self.assertAlmostEqual(widths[0], 930 * 3 / 10800, delta=0.01)  # 0.26 of a unit
        self.assertAlmostEqual(widths[1], 930 * 30 / 10800, delta=0.05)
        thin = [r for r in silent if "thin" in r["class"]]
        self.assertEqual(len(thin), 1)
        self.assertNotIn("url(", thin[0]["fill"])


def autumn_night(path):
    """2026-10-25 00:00-05:00 local: six real hours, the clock shows 02:00 twice."""
    db = fixture.create(path)
    start = 1792879200000  # 2026-10-25 00:00 +02:00
    db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, 130, 40, 'A', 1)",
                   [(start + k * 500,) for k in range(6 * 7200)])
    db.commit()
    return db


class DaylightSavingTime(unittest.TestCase):
    def test_the_repeated_hour_is_labelled_with_its_offset(self):
        _, dom, _ = report_dom(self, autumn_night, "--from", "2026-10-25T00:00", "--to",
                               "2026-10-25T05:00")
        hours = [r[1] for r in dom.rows if len(r) == 9 and r[0] == "25.10.2026"]
        self.assertEqual(hours, ["00:00–01:00", "01:00–02:00 (+02:00)",
                                 "02:00 (+02:00)–02:00 (+01:00)", "02:00 (+01:00)–03:00",
                                 "03:00–04:00", "04:00–05:00"])


if __name__ == "__main__":
    unittest.main()
