"""The command line through the real binary: every command's --help, the
version, unknown commands and options, and the window's display check, each
with an X display (the test services' Xvfb), with Qt's offscreen platform and
with no display at all. No case but the window may leave a file behind.
"""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("SCHALLWARTE_BIN", "")
COMMANDS = ["note", "mark", "tag", "export", "calibrate", "verify", "bundle", "meters", "report",
            "assess", "--headless"]
NO_DISPLAY = "schallwarte: no display: start it from the desktop, or use --headless\n"
UNKNOWN = re.compile(r"^schallwarte: unknown (command|option) '([^']*)'.*; commands: note, mark, tag, export, "
                     r"calibrate, verify, bundle, meters, report, assess, --headless; options: --help, --version; see schallwarte "
                     r"--help\n$")

# (arguments, exit status, stdout pattern, stderr pattern); None: must be empty.
CASES = [
    (["--help"], 0, r"^usage: schallwarte \[COMMAND.*Settings: .*/schallwarte/schallwarte\.conf",
     None),
    (["-h"], 0, r"^usage: schallwarte ", None),
    (["--version"], 0, r"^schallwarte \d+\.\d+\n$", None),
    (["--version", "x"], 2, None, r"^schallwarte: --version takes no arguments, not 'x'\n$"),
    (["--help", "report"], 2, None, r"takes no arguments, not 'report'"),
    (["reprot"], 2, None, r"unknown command 'reprot' \(did you mean report\?\)"),
    (["xyz"], 2, None, r"unknown command 'xyz';"),
    (["--frobnicate"], 2, None, r"unknown option '--frobnicate';"),
    (["-platform", "offscreen"], 2, None, r"unknown option '-platform';"),
    (["--headless", "--port"], 2, None, r"--port needs a value"),
    (["--headless", "--colour", "red"], 2, None, r"unknown argument '--colour'"),
    (["note"], 2, None, r"usage: schallwarte note"),
    (["note", "a", "b"], 2, None, r"usage: schallwarte note"),
    (["export", "cheese"], 2, None, r"no table 'cheese'"),
    (["export", "readings", "--since", "1"], 2, None, r"unknown argument '--since'"),
    (["calibrate", "--volume", "3"], 2, None, r"unknown argument --volume"),
    (["report", "--form", "2026-01-01"], 2, None, r"--form"),
    (["assess", "--format", "xml"], 2, None, r"assess"),
    (["meters", "--probe", "0"], 2, None, r"usage: schallwarte meters"),
    # Help wins wherever it stands, before anything is opened.
    (["export", "readings", "--help"], 0, r"^usage: schallwarte export readings\|recordings\|notes",
     None),
    (["note", "--help"], 0, r"^usage: schallwarte note \[--create\] \[--kind KIND\].* TEXT\n", None),
]
CASES += [([name, "--help"], 0, rf"^usage: schallwarte {re.escape(name)}[ \n].+\n", None)
          for name in COMMANDS]
CASES += [([name, "-h"], 0, rf"^usage: schallwarte {re.escape(name)}[ \n]", None)
          for name in COMMANDS]


def files_under(*roots):
    found = []
    for root in roots:
        for folder, _, names in os.walk(root):
            found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


class CommandLine(unittest.TestCase):
    def setUp(self):
        if not BIN or not os.path.exists(BIN):
            self.fail(f"no program at {BIN!r}")
        self.folder = tempfile.TemporaryDirectory()
        self.work = os.path.join(self.folder.name, "work")
        self.home = os.path.join(self.folder.name, "home")
        os.makedirs(self.work)
        os.makedirs(self.home)
        self.addCleanup(self.folder.cleanup)

    def environment(self, display):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        if display == "x11":
            if not os.environ.get("DISPLAY"):
                self.fail("DISPLAY is not set: run the tests through scripts/test.sh")
            env["DISPLAY"] = os.environ["DISPLAY"]
        elif display == "offscreen":
            env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def run_program(self, args, display):
        return subprocess.run([BIN, *args], cwd=self.work, env=self.environment(display),
                              capture_output=True, text=True, timeout=20)

    def test_each_case_with_each_display(self):
        for display in ("x11", "offscreen", "none"):
            for args, status, out, err in CASES:
                with self.subTest(display=display, args=args):
                    result = self.run_program(args, display)
                    self.assertEqual(result.returncode, status, result.stderr)
                    for pattern, text in ((out, result.stdout), (err, result.stderr)):
                        if pattern is None:
                            self.assertEqual(text, "")
                        else:
                            self.assertRegex(text, re.compile(pattern, re.S))
                    if status == 2 and args[0] not in COMMANDS:
                        self.assertRegex(result.stderr, UNKNOWN if "unknown" in result.stderr
                                         else r"^schallwarte: [^\n]*\n$")
                    self.assertEqual(files_under(self.work, self.home), [])

    def test_the_window_needs_a_display(self):
        cases = [
            ({}, NO_DISPLAY),
            ({"DISPLAY": ""}, NO_DISPLAY),
            # A display that nobody serves, named as a running desktop would.
            ({"DISPLAY": ":97"}, "schallwarte: no display: DISPLAY=:97 does not answer: start it "
                                 "from the desktop, or use --headless\n"),
            ({"QT_QPA_PLATFORM": "xcb"}, NO_DISPLAY),
            ({"QT_QPA_PLATFORM": "wayland"}, "schallwarte: no display: QT_QPA_PLATFORM=wayland "
             "without WAYLAND_DISPLAY: start it from the desktop, or use --headless\n"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                env = self.environment("none")
                env.update(extra)
                result = subprocess.run([BIN], cwd=self.work, env=env, capture_output=True,
                                        text=True, timeout=20)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", message))
                self.assertEqual(files_under(self.work, self.home), [])

    def test_the_window_starts_where_there_is_a_display(self):
        for display in ("x11", "offscreen"):
            with self.subTest(display=display):
                process = subprocess.Popen([BIN], cwd=self.work, env=self.environment(display),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                # The record appears once the window's parts are put together.
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and process.poll() is None and \
                        not os.path.exists(os.path.join(self.work, "schallwarte.db")):
                    time.sleep(0.05)
                if process.poll() is not None:
                    self.fail(f"the window ended at once: {process.communicate()[1]}")
                process.send_signal(signal.SIGTERM)
                _, err = process.communicate(timeout=20)
                self.assertEqual(process.returncode, 0, err)
                self.assertNotIn("no display", err)
                self.assertIn("schallwarte.db", os.listdir(self.work))
                for name in os.listdir(self.work):
                    os.remove(os.path.join(self.work, name))


if __name__ == "__main__":
    unittest.main()
