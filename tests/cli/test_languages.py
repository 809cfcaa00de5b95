"""The program speaks German where the locale is German and English
otherwise, through the installed catalogue (msgfmt's share/locale next to
bin/): a few messages of each command in both languages, the report page and
assess's text from a record with readings, how the locale is chosen (LC_ALL
over LC_MESSAGES over LANG), and what never changes with the language: the
version line, file names, CSV headers, assess's JSON and the window's own
texts.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import fixture  # noqa: E402  the report's record with known readings

BIN = os.environ.get("SCHALLWARTE_BIN", "")
GERMAN = "de_DE.UTF-8"
ENGLISH = "C.UTF-8"

# (arguments, exit status, "out" or "err", English pattern, German pattern)
CASES = [
    (["--help"], 0, "out", r"^usage: schallwarte \[COMMAND \[ARGUMENTS\]\]\nWatches a sound-level",
     r"^Aufruf: schallwarte \[BEFEHL \[ARGUMENTE\]\]\nÜberwacht einen Schallpegelmesser"),
    (["--help"], 0, "out", r"\nSettings: .*schallwarte\.conf \(an INI file",
     r"\nEinstellungen: .*schallwarte\.conf \(eine INI-Datei"),
    (["reprot"], 2, "err", r"^schallwarte: unknown command 'reprot' \(did you mean report\?\); "
     r"commands: note, ", r"^schallwarte: unbekannter Befehl „reprot“ \(meinten Sie report\?\); "
     r"Befehle: note, "),
    (["--frobnicate"], 2, "err", r"^schallwarte: unknown option '--frobnicate'",
     r"^schallwarte: unbekannte Option „--frobnicate“"),
    ([], 1, "err", r"^schallwarte: no display: start it from the desktop, or use --headless\n$",
     r"^schallwarte: keine Anzeige: vom Desktop aus starten oder --headless verwenden\n$"),
    (["--version", "x"], 2, "err", r"--version takes no arguments, not 'x'",
     r"--version nimmt keine Argumente, nicht „x“"),
    (["note", "--help"], 0, "out", r"^usage: schallwarte note \[--create\].*\nKeeps TEXT as a diary",
     r"^Aufruf: schallwarte note \[--create\].*\nHält TEXT als Tagebucheintrag"),
    (["export", "--help"], 0, "out", r"TIME: 2026-12-30 or", r"ZEIT: 2026-12-30 oder"),
    (["--headless", "--help"], 0, "out", r"Watches the meter and records as the window does",
     r"Überwacht das Messgerät und nimmt auf wie das Fenster"),
    (["--headless", "--port", "x"], 2, "err",
     r"--port takes a port number from 1 to 255, not 'x'",
     r"--port nimmt eine Schnittstellennummer von 1 bis 255, nicht „x“"),
    (["--headless", "--threshold"], 2, "err", r"--threshold needs a value",
     r"--threshold braucht einen Wert"),
    (["note", "a", "b"], 2, "err", r"^schallwarte note: one text only \(put it in quotes\)\n",
     r"^schallwarte note: nur ein Text \(in Anführungszeichen setzen\)\n"),
    (["note", "hello"], 1, "err", r"no schallwarte\.db in this directory .*\(--create makes one\)",
     r"keine schallwarte\.db in diesem Verzeichnis .*\(--create legt eine an\)"),
    (["export", "cheese"], 2, "err", r"^schallwarte export: no table 'cheese': readings",
     r"^schallwarte export: keine Tabelle „cheese“: readings"),
    (["export", "notes", "--from", "gestern"], 2, "err", r"--from: 'gestern' is no date",
     r"--from: „gestern“ ist kein Datum"),
    (["verify"], 1, "out", r"^schallwarte verify: no schallwarte\.db in \.\n$",
     r"^schallwarte verify: keine schallwarte\.db in \.\n$"),
    (["bundle"], 2, "err", r"^schallwarte bundle: which archive\? -o FILE\.zip\nusage:",
     r"^schallwarte bundle: welches Archiv\? -o DATEI\.zip\nAufruf:"),
    (["meters", "--probe", "0"], 2, "err", r"^usage: schallwarte meters \[--probe N\]",
     r"^Aufruf: schallwarte meters \[--probe N\]"),
    (["calibrate", "--volume", "3"], 2, "err", r"^schallwarte calibrate: unknown argument --volume",
     r"^schallwarte calibrate: unbekannte Angabe --volume"),
    (["calibrate", "--seconds", "5"], 2, "err", r"--reference or --check is missing",
     r"--reference oder --check fehlt"),
    (["report", "--bogus"], 2, "err", r"^schallwarte report: unknown argument '--bogus'",
     r"^schallwarte report: unbekannte Angabe „--bogus“"),
    (["assess", "--format", "xml"], 2, "err", r"--format 'xml': text or json",
     r"--format „xml“: text oder json"),
    (["report"], 1, "err", r"schallwarte report: .*\(in the working directory ",
     r"schallwarte report: .*\(im Arbeitsverzeichnis "),
]

PERIOD = ["--from", "2026-12-29T12:00", "--to", "2026-12-29T15:00"]
# The report's fixture (see tests/report/fixture.py): (command, "page" or "out",
# English pattern, German pattern). Numbers take the language's decimal separator.
REPORT_CASES = [
    ("report", "page", r'^<!DOCTYPE html>\n<html lang="en">', r'^<!DOCTYPE html>\n<html lang="de">'),
    ("report", "page", r"<title>Noise report 2026-12-29 – 2026-12-29</title>",
     r"<title>Lärmbericht 29\.12\.2026 – 29\.12\.2026</title>"),
    ("report", "page", r"2026-12-29 12:00 to 2026-12-29 15:00 \(local time, UTC\+01:00\)",
     r"29\.12\.2026 12:00 bis 29\.12\.2026 15:00 \(Ortszeit, UTC\+01:00\)"),
    ("report", "page", r'LAeq in the period<b id="total-laeq">59\.4 dB\(A\)',
     r'LAeq im Zeitraum<b id="total-laeq">59,4 dB\(A\)'),
    ("report", "page", r"<h2>Hourly values</h2>", r"<h2>Stundenwerte</h2>"),
    ("report", "page", r"<td>by hand</td>", r"<td>von Hand</td>"),
    ("report", "page", r"<p>Area: general residential area \(<code>\[assessment\] area = WA</code>\)",
     r"<p>Gebiet: allgemeines Wohngebiet \(<code>\[assessment\] area = WA</code>\)"),
    ("report", "page", r"on 1 of 1 days and in 0 of 0 nights",
     r"an 1 von 1 Tagen und in 0 von 0 Nächten"),
    ("report", "page", r"<title>no readings: 2026-12-29 13:30 – 2026-12-29 14:00</title>",
     r"<title>keine Messwerte: 29\.12\.2026 13:30 – 29\.12\.2026 14:00</title>"),
    ("report", "page", r"<footer>Noise report from schallwarte\.db, period 2026-12-29 12:00 to",
     r"<footer>Lärmbericht aus schallwarte\.db, Zeitraum 29\.12\.2026 12:00 bis"),
    ("assess", "out", r"^Assessment from 2026-12-29 12:00 to 2026-12-29 15:00 \(local time\), "
     r"\d+ readings\n", r"^Beurteilung von 29\.12\.2026 12:00 bis 29\.12\.2026 15:00 \(Ortszeit\), "
     r"\d+ Messwerte\n"),
    ("assess", "out", r"\nTA Lärm, general residential area \(WA\): guide values by day 55\.0",
     r"\nTA Lärm, allgemeines Wohngebiet \(WA\): Richtwerte tags 55,0"),
    ("assess", "out", r"\n    Day 06–22:   Lr 59\.4 dB\(A\) .*: EXCEEDED \(coverage below 90 %: "
     r"uncertain\)\n", r"\n    Tag 06–22:   Lr 59,4 dB\(A\) .*: ÜBERSCHRITTEN \(Abdeckung unter "
     r"90 %: unsicher\)\n"),
    ("assess", "out", r"\n  Mean over up to two hours:\n", r"\n  Mittel über bis zu zwei Stunden:\n"),
    ("assess", "out", r"measured 2\.2 h, coverage 72\.2 %: below the action values",
     r"gemessen 2,2 h, Abdeckung 72,2 %: unter den Auslösewerten"),
]


def locale_installed(name):
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    wanted = name.lower().replace("utf-8", "utf8")
    return any(entry.lower().replace("utf-8", "utf8") == wanted for entry in listed)


class Languages(unittest.TestCase):
    def setUp(self):
        if not BIN or not os.path.exists(BIN):
            self.fail(f"no program at {BIN!r}")
        if not locale_installed(GERMAN):
            self.skipTest(f"the locale {GERMAN} is not installed "
                          "(scripts/install-deps.sh test generates it)")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.work = os.path.join(self.folder.name, "work")
        os.makedirs(self.work)

    def run_program(self, args, **locale):
        env = dict(os.environ, HOME=self.folder.name,
                   XDG_CONFIG_HOME=os.path.join(self.folder.name, ".config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL",
                     "LC_MESSAGES", "LANG"):
            env.pop(name, None)
        env.update(locale)
        return subprocess.run([BIN, *args], cwd=self.work, env=env, capture_output=True,
                              text=True, timeout=20)

    def test_each_message_in_english_and_in_german(self):
        for args, status, stream, english, german in CASES:
            for locale, pattern in ((ENGLISH, english), (GERMAN, german)):
                with self.subTest(args=args, locale=locale):
                    result = self.run_program(args, LC_ALL=locale)
                    self.assertEqual(result.returncode, status, result.stderr)
                    text = result.stdout if stream == "out" else result.stderr
                    self.assertRegex(text, re.compile(pattern, re.S))

    def test_the_locale_is_taken_as_the_c_library_takes_it(self):
        german = "unbekannter Befehl"
        cases = [
            ({"LANG": GERMAN}, True),
            ({"LC_MESSAGES": GERMAN}, True),
            ({"LC_ALL": GERMAN, "LANG": ENGLISH}, True),
            ({"LC_ALL": ENGLISH, "LANG": GERMAN}, False),
            ({"LC_MESSAGES": ENGLISH, "LANG": GERMAN}, False),
            # Only the messages follow the locale: a German LC_CTYPE alone is English.
            ({"LC_CTYPE": GERMAN}, False),
            ({}, False),
        ]
        for locale, in_german in cases:
            with self.subTest(locale=locale):
                err = self.run_program(["xyz"], **locale).stderr
                self.assertEqual(german in err, in_german, err)
                self.assertIn("xyz", err)

    def test_the_report_and_assess_in_english_and_in_german(self):
        fixture.make(os.path.join(self.work, "schallwarte.db")).close()
        page = os.path.join(self.work, "Laermbericht-2026-12-29.html")
        machine = {}
        for locale, column in ((ENGLISH, 2), (GERMAN, 3)):
            if os.path.exists(page):
                os.remove(page)
            texts = {}
            for command in ("report", "assess"):
                result = self.run_program([command, *PERIOD], LC_ALL=locale, TZ="Europe/Berlin")
                self.assertEqual(result.returncode, 0, result.stderr)
                texts["out"] = result.stdout
            with open(page, encoding="utf-8") as file:
                texts["page"] = file.read()
            for case in REPORT_CASES:
                with self.subTest(pattern=case[column], locale=locale):
                    self.assertRegex(texts[case[1]], re.compile(case[column], re.S))
            if locale == ENGLISH:
                # Nothing German left in the English page but the rule's own name.
                words = re.sub(r"<style>.*?</style>|<[^>]*>|TA Lärm", " ", texts["page"], flags=re.S)
                self.assertNotRegex(words, r"[äöüÄÖÜß]|\b(und|der|die|nicht|bis|Messwert)\b")
            # The machine's formats and the file's name stay as they are.
            assessed = self.run_program(["assess", "--format", "json", *PERIOD], LC_ALL=locale,
                                        TZ="Europe/Berlin")
            self.assertEqual(assessed.returncode, 0, assessed.stderr)
            machine[locale] = (assessed.stdout, sorted(os.listdir(self.work)))
        self.assertEqual(machine[ENGLISH], machine[GERMAN])
        self.assertIn('"area_name": "allgemeines Wohngebiet"', machine[ENGLISH][0])
        self.assertIn('"laeq": 59.4', machine[ENGLISH][0])
        self.assertIn("Laermbericht-2026-12-29.html", machine[ENGLISH][1])

    def test_what_never_changes_with_the_language(self):
        outputs = {}
        for locale in (ENGLISH, GERMAN):
            for name in os.listdir(self.work):
                os.remove(os.path.join(self.work, name))
            self.assertEqual(self.run_program(["note", "--create", "Bass 1.5 s"],
                                              LC_ALL=locale).returncode, 0)
            exported = self.run_program(["export", "notes"], LC_ALL=locale)
            self.assertEqual(exported.returncode, 0, exported.stderr)
            outputs[locale] = {
                "version": self.run_program(["--version"], LC_ALL=locale).stdout,
                "header": exported.stdout.splitlines()[0],
                "files": sorted(os.listdir(self.work)),
            }
        self.assertEqual(outputs[ENGLISH], outputs[GERMAN])
        self.assertRegex(outputs[GERMAN]["version"], r"^schallwarte \d+\.\d+\n$")
        self.assertTrue(all(name.startswith("schallwarte.db") for name in outputs[GERMAN]["files"]),
                        outputs[GERMAN]["files"])


if __name__ == "__main__":
    unittest.main()
