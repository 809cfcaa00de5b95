"""Real mouse clicks on the window's buttons."""

import os
import time
import unittest

from harness import TICK, Session, wait_for, wav_info


class Buttons(Session):
    def test_start_pause_resume_stop_play(self):
        program = self.start_program()
        time.sleep(TICK)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(1.0)
        program.click("Command2")  # pause
        time.sleep(1.0)
        program.click("Command2")  # resume
        time.sleep(1.0)
        program.click("Command3")  # stop and save
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 3))
        seconds, rate, channels, width, frequency = wav_info(self.path("Laerm-1.wav"))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(seconds, 2.0, delta=0.3)  # the paused second is left out
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertEqual(self.recordings(), ["Laerm-1.wav"])

        before = len(self.meter.requests())
        clicked = time.time()
        program.click("Command4")  # play: holds the window for the sound's length
        wait_for(lambda: len(self.meter.requests()) > before, 6)
        time.sleep(1.5 * TICK)
        after = [r["t"] for r in self.meter.requests()[before:]]
        self.assertTrue(after, "polling did not come back after playback")
        # No poll while the two seconds play.
        self.assertGreater(after[0] - clicked, 1.8)
        self.assertEqual(program.title(), "Schallwarte  Laerm-1.wav")

    def test_open_com_with_a_missing_port_shows_the_message(self):
        program = self.start_program()
        program.type_into("Text1", "7")
        program.click("Command5")
        self.assertTrue(wait_for(lambda: len(program.windows()) == 2, 5),
                        "no message box appeared")
        box = [w for w in program.windows() if w != program.window][0]
        # While the box is open no tick runs.
        before = len(self.meter.requests())
        time.sleep(4 * TICK)
        self.assertEqual(len(self.meter.requests()), before)
        program.close_window(box)
        self.assertTrue(wait_for(lambda: len(program.windows()) == 1, 5))

    def test_closing_the_window_while_recording_saves_the_recording(self):
        program = self.start_program()
        time.sleep(TICK)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(1.5)
        program.close_window()
        self.assertEqual(program.wait_exit(10), 0)
        self.assertEqual(self.recordings(), ["Laerm-1.wav"])
        seconds, *_, frequency = wav_info(self.path("Laerm-1.wav"))
        self.assertAlmostEqual(seconds, 1.5, delta=0.3)
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertEqual([n for n in os.listdir(self.workdir) if n.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
