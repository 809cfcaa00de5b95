"""Recording survives faults: the sound server dies, or the program is killed."""

import os
import signal
import statistics
import time
import unittest

from faults import (FaultSession, SoundServer, alive, answered_requests, capture_files,
                    sox_info)
from harness import TICK, wait_for, wav_info

RECORDED_BEFORE_FAULT_S = 2.0
LENGTH_TOLERANCE_S = 0.3
LAST_SECOND_S = 1.0  # the temporary file's header lags at most this much


class SoundServerDies(FaultSession):
    def setUp(self):
        super().setUp()
        self.require_tools()
        self.server = SoundServer(os.path.join(self.root, "pulse2"))
        self.addCleanup(self.server.stop)

    def test_killed_sound_server_keeps_polling_and_saves_what_was_recorded(self):
        program = self.start_program({"PULSE_SERVER": self.server.address})
        time.sleep(TICK)
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(RECORDED_BEFORE_FAULT_S)
        recorded = time.monotonic() - clicked
        self.server.kill()
        killed = time.time()

        time.sleep(4 * TICK)
        self.assertTrue(alive(program))
        polls = answered_requests(self.meter, killed)
        self.assertGreaterEqual(len(polls), 3, "polling stopped when the sound server died")
        gaps = [b["t"] - a["t"] for a, b in zip(polls, polls[1:])]
        self.assertLess(max(gaps), TICK + 0.15)

        program.click("Command3")  # stop and save
        saved = wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5)
        kept = [self.path("Laerm-1.wav")] if saved else [
            os.path.join(self.workdir, n) for n in capture_files(self.workdir)]
        self.assertEqual(len(kept), 1, f"nothing kept: {os.listdir(self.workdir)}")
        self.assertTrue(saved, "the stop click did not save the recording")
        seconds, rate, channels, width, frequency = wav_info(kept[0])
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertGreater(seconds, recorded - LAST_SECOND_S)
        self.assertLess(seconds, recorded + LENGTH_TOLERANCE_S)
        code, info = sox_info(kept[0])
        self.assertEqual(code, 0, info)

        after_stop = time.time()
        time.sleep(3 * TICK)
        self.assertGreaterEqual(len(answered_requests(self.meter, after_stop)), 2)
        self.assertTrue(alive(program))


class ProgramKilled(FaultSession):
    def test_sigkill_while_recording_leaves_a_playable_temporary_file(self):
        program = self.start_program()
        time.sleep(TICK)
        clicked = time.monotonic()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        started = time.monotonic()
        time.sleep(2.5)
        program.process.send_signal(signal.SIGKILL)
        program.process.wait(timeout=5)
        upper, lower = time.monotonic() - clicked, time.monotonic() - started

        self.assertFalse([n for n in self.recordings() if n.startswith("Laerm-")])
        files = capture_files(self.workdir)
        self.assertEqual(len(files), 1, os.listdir(self.workdir))
        path = os.path.join(self.workdir, files[0])
        seconds, rate, channels, width, frequency = wav_info(path)
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertGreaterEqual(seconds, lower - LAST_SECOND_S)
        self.assertLessEqual(seconds, upper + LENGTH_TOLERANCE_S)
        code, info = sox_info(path)
        self.assertEqual(code, 0, info)
        self.assertIn("Sample Rate    : 48000", info)
        duration = [line for line in info.splitlines() if line.startswith("Duration")]
        self.assertTrue(duration, info)
        # "Duration       : 00:00:02.00 = 96000 samples ..."
        samples = int(duration[0].split("=")[1].split()[0])
        self.assertAlmostEqual(samples / 48000, seconds, delta=0.01)


if __name__ == "__main__":
    unittest.main()
