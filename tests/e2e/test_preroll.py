"""With [recording] pre_roll, every recording begins that long before its
start, automatic or by hand, and its file says when its first sample came."""

import datetime
import os
import struct
import time
import unittest

from harness import TICK, Session, wait_for, wav_info

QUIET, LOUD = 100, 214  # 25 and 82 dB(A) against a threshold of 80
PRE_ROLL = 2


def bext_start(path):
    """The local time of day of the first sample, in seconds, from the bext
    chunk's time reference (samples since midnight)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"bext":
            low, high = struct.unpack("<II", data[at + 8 + 338:at + 8 + 346])
            return ((high << 32) | low) / 48000
        at += 8 + size + (size & 1)
    return None


def seconds_of_day(timestamp):
    moment = datetime.datetime.fromtimestamp(timestamp)
    return moment.hour * 3600 + moment.minute * 60 + moment.second + moment.microsecond / 1e6


class WithPreRoll(Session):
    def start_with_pre_roll(self):
        os.makedirs(os.path.join(self.config_home, "schallwarte"), exist_ok=True)
        with open(os.path.join(self.config_home, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write(f"[recording]\npre_roll = {PRE_ROLL}\n")
        return self.start_program()

    def check_recording(self, name, recorded, ended):
        seconds, rate, channels, width, frequency = wav_info(self.path(name))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(seconds, PRE_ROLL + recorded, delta=TICK)
        self.assertAlmostEqual(frequency, 1000, delta=50)
        # The first sample came pre_roll seconds before the start.
        self.assertAlmostEqual(bext_start(self.path(name)),
                               seconds_of_day(ended) - seconds, delta=0.3)


class AutomaticRecording(WithPreRoll):
    meter_args = ("--script", f"{QUIET}:8,{LOUD}:3,{QUIET}:100000")

    def test_three_loud_ticks_begin_with_the_pre_roll(self):
        self.start_with_pre_roll()
        self.assertTrue(wait_for(lambda: "Laerm-1.wav" in self.recordings(), 20))
        ended = os.path.getmtime(self.path("Laerm-1.wav"))
        self.check_recording("Laerm-1.wav", 3 * TICK, ended)


class ManualRecording(WithPreRoll):
    def test_a_start_by_hand_begins_with_the_pre_roll(self):
        program = self.start_with_pre_roll()
        time.sleep(PRE_ROLL + 1)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(1.5)
        program.close_window()
        self.assertEqual(program.wait_exit(10), 0)
        ended = os.path.getmtime(self.path("Laerm-1.wav"))
        self.check_recording("Laerm-1.wav", 1.5, ended)


if __name__ == "__main__":
    unittest.main()
