"""The report as a browser shows and prints it: headless Chromium on the real
program's page from a database with known readings (see fixture.py)."""

import html.parser
import os
import re
import subprocess
import unittest

import fixture
import png
import rig

PERIOD = ["--from", "2026-12-29T12:00", "--to", "2026-12-29T15:00"]
CURVE = (0x1D, 0x4F, 0x91)
THRESHOLD = (0xC0, 0x16, 0x1D)


class Dom(html.parser.HTMLParser):
    """The parts of the page the tests look at: table rows as cell texts,
    elements with their attributes."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.elements, self._row, self._cell = [], [], None, None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.elements.append((tag, attrs))
        if tag == "tr":
            self._row = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._row is not None and self._cell is not None:
            self._row.append(" ".join(self._cell.split()))
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data

    def having(self, tag, **wanted):
        return [a for t, a in self.elements
                if t == tag and all(re.search(v, a.get(k.replace("_", "-"), "") or "")
                                    for k, v in wanted.items())]


def make_report(test, *args, db_maker=fixture.make):
    folder = rig.scratch(test)
    db_maker(os.path.join(folder, "schallwarte.db")).close()
    result = rig.run_report(folder, *args, "-o", "bericht.html")
    test.assertEqual(result.returncode, 0, result.stderr)
    return folder, os.path.join(folder, "bericht.html")


class TheOpenedPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.page = make_report(cls, *PERIOD)
        cls.source = rig.read_text(cls.page)
        cls.dom = Dom(rig.chromium(cls.folder, "--dump-dom", "file://" + cls.page))

    # make_report registers its cleanup on the class through this.
    @classmethod
    def addCleanup(cls, function, *args):
        cls.addClassCleanup(function, *args)

    @classmethod
    def assertEqual(cls, a, b, message=None):
        assert a == b, message

    def row(self, first, second):
        rows = [r for r in self.dom.rows if r[:2] == [first, second]]
        self.assertEqual(len(rows), 1, f"rows {first} {second}: {self.dom.rows}")
        return rows[0]

    def test_the_hourly_figures(self):
        expected = {
            "12:00–13:00": ["60,3", "70,0", "60,0", "50,0", "40,0", "5,0", "100,0 %"],
            "13:00–14:00": ["55,0", "55,0", "55,0", "55,0", "55,0", "0,0", "50,0 %"],
            "14:00–15:00": ["60,0", "60,0", "60,0", "60,0", "60,0", "40,0", "66,7 %"],
        }
        for hour, figures in expected.items():
            with self.subTest(hour=hour):
                self.assertEqual(self.row("29.12.2026", hour)[2:], figures)

    def test_the_day_level(self):
        # 10·lg of the mean over the 7200 + 3600 + 4800 answers.
        levels = [70] * 600 + [60] * 1200 + [50] * 4680 + [40] * 720 + [55] * 3600 + [60] * 4800
        import math
        laeq = 10 * math.log10(sum(10 ** (l / 10) for l in levels) / len(levels))
        day = self.row("29.12.2026", f"{laeq:.1f}".replace(".", ","))
        self.assertEqual(day[2], "außerhalb")  # no night in the period

    def test_the_recordings(self):
        one = self.row("1", "29.12.2026 12:00:00")
        self.assertEqual(one[2:7], ["12:05:00", "5:00", "automatisch", "70,0", "70,0"])
        two = self.row("2", "29.12.2026 14:30:00")
        self.assertEqual(two[2:7], ["14:35:00", "5:00", "von Hand", "60,0", "60,0"])
        self.assertIn(f"Laerm-1.wav · SHA-256 {fixture.HASH1}", self.source)
        players = self.dom.having("audio", src=r"^Laerm-\d\.wav$", preload="^none$")
        self.assertEqual([p["src"] for p in players], ["Laerm-1.wav", "Laerm-2.wav"])

    def test_the_notes_in_time_order_and_escaped(self):
        notes = [r for r in self.dom.rows if r and r[0] in ("N1", "N2")]
        self.assertEqual(notes, [["N1", "29.12.2026 12:02:30", "Bass von nebenan <laut> & dumpf"],
                                 ["N2", "29.12.2026 14:40:00", "Hund bellt"]])
        self.assertEqual(len(self.dom.having("g", **{"class": "^note$"})), 2)

    def test_the_plot_has_the_threshold_and_a_span_per_recording(self):
        spans = self.dom.having("g", **{"class": r"^recording\b"})
        self.assertEqual([s["data-number"] for s in spans], ["1", "2"])
        thresholds = self.dom.having("path", **{"class": "^threshold$"})
        self.assertEqual(len(thresholds), 1)
        # 65 until 14:10, then 58: one step down.
        self.assertEqual(thresholds[0]["d"].count("V"), 1)

    def test_gaps_are_gaps_not_dips(self):
        off = self.dom.having("rect", **{"class": "not-running"})
        silent = self.dom.having("rect", **{"class": "no-answer"})
        self.assertEqual(len(off), 1)
        self.assertEqual(len(silent), 1)
        # 13:30-14:00 and 14:00-14:20 of a 930 wide plot from x = 52.
        self.assertAlmostEqual(float(off[0]["x"]), 52 + 930 * 90 / 180, delta=0.2)
        self.assertAlmostEqual(float(silent[0]["width"]), 930 * 20 / 180, delta=0.2)
        curve = self.dom.having("path", **{"class": r"\bcurve\b"})[0]["d"]
        self.assertEqual(curve.count("M"), 2)  # broken once, across both gaps
        ys = [float(y) for y in re.findall(r"[ML][\d.]+ ([\d.]+)", curve)]
        # The lowest answer is 40 dB(A); -25.5 would sit on the frame at 290.
        self.assertLess(max(ys), 270)

    def test_nothing_is_fetched_from_elsewhere(self):
        self.assertNotIn("<script", self.source)
        self.assertNotIn("<link", self.source)
        self.assertNotIn("@import", self.source)
        self.assertNotIn("url(http", self.source)
        urls = re.findall(r'(?:src|href)="([^"]*)"', self.source)
        self.assertEqual(urls, ["Laerm-1.wav", "Laerm-2.wav"])


class ThePrintedPage(unittest.TestCase):
    def test_an_a4_pdf_with_the_recordings_table(self):
        folder, page = make_report(self, *PERIOD)
        pdf = os.path.join(folder, "bericht.pdf")
        rig.chromium(folder, f"--print-to-pdf={pdf}", "--no-pdf-header-footer", "file://" + page)
        info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
        self.assertRegex(info, r"Page size:\s+59[45]\.\d+ x 841\.\d+ pts \(A4\)")
        pages = int(re.search(r"Pages:\s+(\d+)", info).group(1))
        self.assertLessEqual(pages, 3)
        text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True,
                              check=True).stdout
        self.assertRegex(text, r"Nr\.\s+Beginn\s+Ende\s+Dauer\s+Auslöser\s+LAmax\s+LAeq")
        self.assertRegex(text, r"1\s+29\.12\.2026 12:00:00\s+12:05:00\s+5:00\s+automatisch\s+"
                               r"70,0\s+70,0\s+Laerm-1\.wav")
        self.assertRegex(text, r"2\s+29\.12\.2026 14:30:00\s+14:35:00\s+5:00\s+von Hand\s+"
                               r"60,0\s+60,0\s+Laerm-2\.wav")
        self.assertIn(fixture.HASH2, text.replace("\n", ""))
        self.assertIn("die Kalibrierung ist die des Messgeräts", " ".join(text.split()))
        # The recordings table is not cut between two pages.
        chunks = text.split("\f")
        self.assertEqual(len([c for c in chunks if "Laerm-1.wav" in c and "Laerm-2.wav" in c]), 1)


class TheScreenshot(unittest.TestCase):
    def test_the_curve_is_drawn_with_its_gap(self):
        folder, page = make_report(self, *PERIOD)
        shot = os.path.join(folder, "bericht.png")
        rig.chromium(folder, f"--screenshot={shot}", "--window-size=1000,900", "file://" + page)
        width, height, rows = png.read(shot)
        curve = pixels_like(rows, CURVE)
        parts = sorted(components(curve), key=len, reverse=True)
        self.assertGreaterEqual(len(parts), 2, "no curve in the screenshot")
        first, second = sorted(parts[:2], key=lambda p: min(x for x, _ in p))
        (l1, r1, t1, b1), (l2, r2, _, _) = box(first), box(second)
        whole = r2 - l1
        # 12:00-13:30 drawn, 13:30-14:20 blank, 14:20-15:00 drawn.
        self.assertAlmostEqual((r1 - l1) / whole, 90 / 180, delta=0.02)
        self.assertAlmostEqual((l2 - r1) / whole, 50 / 180, delta=0.02)
        self.assertGreater(whole, 0.6 * width)
        # 60 down to 40 dB(A) in the first hour at least (70 lies under the
        # recording's shading): a good part of the plot's height.
        self.assertGreater(b1 - t1, 60)
        # The dashed threshold across the plot, not the orange of the gaps.
        red = pixels_like(rows, THRESHOLD, margin=80)
        self.assertGreater(len({x for x, y in red if l1 <= x <= r2 and t1 - 40 <= y <= b1}),
                           0.4 * whole, "no threshold line across the plot")


def pixels_like(rows, colour, margin=35):
    """Pixels of the colour's hue, however faint the anti-aliasing left them:
    its strongest channel well above the two others."""
    strongest = max(range(3), key=lambda i: colour[i])
    others = [i for i in range(3) if i != strongest]
    found = set()
    for y, row in enumerate(rows):
        for x in range(0, len(row) // 3):
            pixel = row[3 * x:3 * x + 3]
            if all(pixel[strongest] - pixel[i] > margin for i in others):
                found.add((x, y))
    return found


def components(points):
    """Groups of pixels that touch (8-neighbourhood)."""
    left, groups = set(points), []
    while left:
        stack, group = [left.pop()], []
        while stack:
            x, y = stack.pop()
            group.append((x, y))
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    if (x + dx, y + dy) in left:
                        left.remove((x + dx, y + dy))
                        stack.append((x + dx, y + dy))
        groups.append(group)
    return groups


def box(points):
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return min(xs), max(xs), min(ys), max(ys)


class ALongPeriod(unittest.TestCase):
    def test_the_envelope_keeps_the_peak_and_the_page_small(self):
        folder, page = make_report(self, "--from", "2026-12-28T00:00", "--to", "2026-12-30T00:00",
                                   db_maker=two_days)
        source = rig.read_text(page)
        self.assertLess(len(source.encode()), 400_000)
        dom = Dom(rig.chromium(folder, "--dump-dom", "file://" + page))
        curve = dom.having("path", **{"class": "envelope"})
        self.assertEqual(len(curve), 1)
        ys = [float(y) for y in re.findall(r"[MLZ]?[\d.]+ ([\d.]+)", curve[0]["d"])]
        # Scale 30..100 over y 290..26: the one tick at 95 dB(A) is y = 44.9.
        self.assertAlmostEqual(min(ys), 290 - 264 * (95 - 30) / 70, delta=0.1)
        # Each night's loudest hour: the first of equals in the one cut to
        # 00:00-06:00; the peak's, 59.6 dB(A); 23:00-24:00 at 55.
        nights = [r for r in dom.rows if len(r) == 5 and r[0].endswith(".12.2026")]
        self.assertEqual([r[3:] for r in nights], [["28.12.2026 00:00–01:00", "45,0"],
                                                   ["29.12.2026 03:00–04:00", "59,6"],
                                                   ["29.12.2026 23:00–24:00", "55,0"]])


def two_days(path):
    """48 h from 2026-12-28 00:00 local, a reading a second: 45 dB(A), 55 from
    23:00 to 24:00 on the 29th, one tick of 95 at 03:30 on the 29th."""
    db = fixture.create(path)
    start = fixture.T0 - 36 * 3600000

    def rows():
        for i in range(48 * 3600):
            t = start + i * 1000
            hour = i // 3600
            level = 55 if hour == 47 else 45
            if i == (24 + 3) * 3600 + 1800:
                level = 95
            yield (t, int(level * 2 + 50), 1)

    db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, ?, (?2 - 50) / 2.0, 'A', ?)", rows())
    db.commit()
    return db


if __name__ == "__main__":
    unittest.main()
