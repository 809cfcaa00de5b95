"""A loud stretch on the meter is recorded on its own and saved."""

import time
import unittest

from harness import TICK, Session, wait_for, wav_info

QUIET, LOUD = 100, 214  # 25 and 82 dB(A) against a threshold of 80


def watch_titles(program, until, timeout):
    """Titles seen while waiting for until(), in order, without repeats."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not until():
        title = program.title()
        if not seen or seen[-1] != title:
            seen.append(title)
        time.sleep(0.05)
    return seen


class ShortLoudStretch(Session):
    meter_args = ("--script", f"{QUIET}:4,{LOUD}:3,{QUIET}:100000")

    def test_three_loud_ticks_make_one_recording_of_three_ticks(self):
        program = self.start_program()
        titles = watch_titles(program, lambda: "Laerm-1.wav" in self.recordings(), 15)
        self.assertIn("Schallwarte  Laerm-1.wav", titles)
        self.assertEqual(self.recordings(), ["Laerm-1.wav"])
        seconds, rate, channels, width, frequency = wav_info(self.path("Laerm-1.wav"))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(seconds, 3 * TICK, delta=TICK)
        self.assertAlmostEqual(frequency, 1000, delta=50)
        # Nothing else starts once it is quiet again.
        time.sleep(4 * TICK)
        self.assertEqual(self.recordings(), ["Laerm-1.wav"])


class LongLoudStretch(Session):
    meter_args = ("--script", f"{QUIET}:4,{LOUD}:6,{QUIET}:100000")

    def test_the_first_quiet_tick_after_five_starts_once_more_without_a_gap(self):
        program = self.start_program()
        titles = watch_titles(program, lambda: "Laerm-2.wav" in self.recordings(), 15)
        self.assertIn("Schallwarte  Laerm-1.wav", titles)
        self.assertEqual(titles[-1], "Schallwarte  Laerm-2.wav")
        # The second start found the device recording and changed nothing,
        # so the one recording is saved under the second name.
        self.assertEqual(self.recordings(), ["Laerm-2.wav"])
        seconds, *_, frequency = wav_info(self.path("Laerm-2.wav"))
        self.assertAlmostEqual(seconds, 7 * TICK, delta=TICK)
        self.assertAlmostEqual(frequency, 1000, delta=50)


if __name__ == "__main__":
    unittest.main()
