"""The speech check through the program on a sound server of its own whose
input carries what the test plays into it: with [recording] speech =
withhold a recording of people talking leaves its figures in the record and
no audio anywhere (also after a SIGKILL while recording), noise is kept;
flag keeps speech and marks it; keep checks nothing."""

import os
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from harness import Session, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICES = os.path.join(HERE, "..", "harness", "services.sh")
MAKE_CASES = os.path.join(HERE, "..", "speech", "make_cases.sh")
FLAGGED, WITHHELD = "Sprache erkannt", "Ton zurückgehalten (Sprache)"


def setUpModule():
    global server_dir, cases, pulse
    server_dir = tempfile.mkdtemp(prefix="schallwarte-speech-server-")
    subprocess.run([SERVICES, "sound-only", server_dir], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(server_dir, "env")) as f:
        pulse = f.read().split("PULSE_SERVER=", 1)[1].strip()
    # Only what is played reaches the input.
    subprocess.run(["pactl", "unload-module", "module-sine"], check=True,
                   env=dict(os.environ, PULSE_SERVER=pulse))
    cases = os.path.join(server_dir, "cases")
    subprocess.run([MAKE_CASES, cases], check=True)


def tearDownModule():
    subprocess.run([SERVICES, "stop", server_dir], check=False)
    subprocess.run(["rm", "-rf", server_dir], check=False)


def play(name):
    """Plays a case into the input; returns once it has been heard."""
    subprocess.run(["paplay", "--device=micsink", os.path.join(cases, name + ".wav")],
                   check=True, env=dict(os.environ, PULSE_SERVER=pulse))


class SpeechCheck(Session):
    def start(self, setting):
        os.makedirs(os.path.join(self.config_home, "schallwarte"), exist_ok=True)
        with open(os.path.join(self.config_home, "schallwarte", "schallwarte.conf"), "w") as f:
            if setting:
                f.write(f"[recording]\nspeech = {setting}\n")
        return self.start_program({"PULSE_SERVER": pulse})

    def record(self, program, case):
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        play(case)
        program.click("Command3")

    def rows(self):
        db = sqlite3.connect(os.path.join(self.workdir, "schallwarte.db"))
        try:
            return db.execute("SELECT file, speech, audio, speech_share, lmax IS NOT NULL "
                              "FROM recordings").fetchall()
        finally:
            db.close()

    def files(self):
        return sorted(n for n in os.listdir(self.workdir) if not n.startswith("schallwarte.db"))

    def test_each_setting_on_speech_and_noise(self):
        # setting, case, title after the stop, speech, audio, file kept
        table = [
            ("withhold", "speech-de-male", f"Schallwarte  Laerm-1.wav  {WITHHELD}", 1, "withheld"),
            ("withhold", "speech-en-under-music", f"Schallwarte  Laerm-1.wav  {WITHHELD}", 1,
             "withheld"),
            ("withhold", "noise-drill", "Schallwarte  Laerm-1.wav", 0, "kept"),
            ("withhold", "music-chords", "Schallwarte  Laerm-1.wav", 0, "kept"),
            ("withhold", "noise-footsteps", "Schallwarte  Laerm-1.wav", 0, "kept"),
            (None, "speech-en-us", f"Schallwarte  Laerm-1.wav  {FLAGGED}", 1, "kept"),
            ("keep", "speech-en-us", "Schallwarte  Laerm-1.wav", None, "kept"),
        ]
        for setting, case, title, speech, audio in table:
            with self.subTest(setting=setting, case=case):
                for name in os.listdir(self.workdir):
                    os.remove(self.path(name))
                program = self.start(setting)
                self.record(program, case)
                self.assertTrue(wait_for(lambda: program.title() == title, 3), program.title())
                program.close_window()
                self.assertEqual(program.wait_exit(10), 0)
                rows = self.rows()
                self.assertEqual([(r[0], r[1], r[2], r[4]) for r in rows],
                                 [("Laerm-1.wav", speech, audio, 1)])
                if audio == "withheld":
                    # Not a byte of it: no file, no hidden capture file, no mark.
                    self.assertEqual(self.files(), [])
                    self.assertGreater(rows[0][3], 0.5)
                else:
                    self.assertEqual(self.files(), ["Laerm-1.wav"])

    def test_a_killed_run_leaves_no_speech_for_the_next(self):
        program = self.start("withhold")
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        play("speech-de-fast")
        hidden = [n for n in os.listdir(self.workdir) if n.startswith(".Laerm-capture-")]
        self.assertEqual(len([n for n in hidden if n.endswith(".wav")]), 1, hidden)
        self.assertEqual(len([n for n in hidden if n.endswith(".wav.withhold")]), 1, hidden)
        program.process.send_signal(signal.SIGKILL)
        program.process.wait(5)
        capture = [n for n in hidden if n.endswith(".wav")][0]

        program = self.start("flag")  # the mark counts, whatever the setting now
        self.assertTrue(wait_for(lambda: capture in program.stderr(), 5), program.stderr())
        self.assertIn(f"removed {capture}", program.stderr())
        self.assertEqual(self.files(), [])
        program.close_window()
        self.assertEqual(program.wait_exit(10), 0)


if __name__ == "__main__":
    unittest.main()
