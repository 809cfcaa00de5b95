"""On a plain sound server (a null sink whose idle monitor is suspended and
delivers nothing while nothing plays, as a desktop's input when nothing
records), a recording's file lasts as long as its record says, a tone played
at a known time sits at that time in it, and one the input delivered no
audio for is silence of its length that the record, the notice line and the
log name."""

import array
import math
import os
import subprocess
import tempfile
import time
import unittest

from harness import TICK, Session, wait_for, wav_info
from store_harness import query
from test_preroll import bext_start, seconds_of_day

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVICES = os.path.join(TOP, "tests", "harness", "services.sh")
QUIET, LOUD = 100, 214  # 25 and 82 dB(A) against a threshold of 80
TOLERANCE = 0.05  # seconds
# A null sink resumed by a recording renders its first two seconds in one
# block: what is played meanwhile sounds at that block's end, on the
# server's own clock. The tone comes after it.
AFTER_RESUME = 2.1


def play_tone(server, seconds=0.5):
    """Plays a 1 kHz tone into the default sink with a short buffer; returns
    the wall clock time its first sample went to the server."""
    rate = 48000
    tone = array.array("h", (int(16000 * math.sin(2 * math.pi * 1000 * i / rate))
                             for i in range(int(seconds * rate))))
    player = subprocess.Popen(
        ["pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
         "--latency-msec=20"], stdin=subprocess.PIPE, env=dict(os.environ, PULSE_SERVER=server))
    time.sleep(0.2)  # connected and waiting for audio
    started = time.time()
    player.communicate(tone.tobytes(), timeout=10)
    return started


def samples_of(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if chunk == b"data":
            return array.array("h", data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return array.array("h")


def onset(samples, rate=48000):
    for i, value in enumerate(samples):
        if abs(value) > 3000:
            return i / rate
    return None


class PlainServer(Session):
    def setUp(self):
        super().setUp()
        self.services = tempfile.mkdtemp(prefix="schallwarte-plain-")
        result = subprocess.run([SERVICES, "sound-only", self.services, "plain"],
                                capture_output=True, text=True)
        self.addCleanup(subprocess.run, [SERVICES, "stop", self.services])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.services, "env")) as env:
            self.server = env.read().split("PULSE_SERVER=", 1)[1].split()[0]

    def start_on_plain_server(self):
        return self.start_program({"PULSE_SERVER": self.server})

    def recorded(self, name):
        rows = query(os.path.join(self.workdir, "schallwarte.db"),
                     "SELECT started, ended FROM recordings WHERE file = ?", (name,))
        self.assertEqual(len(rows), 1, rows)
        return (rows[0][1] - rows[0][0]) / 1000

    def events(self):
        return [row[0] for row in query(os.path.join(self.workdir, "schallwarte.db"),
                                        "SELECT detail FROM events WHERE kind = 'recording'")]

    def check_tone(self, name, played):
        path = self.path(name)
        seconds, rate, channels, width, _ = wav_info(path)
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        at = onset(samples_of(path))
        self.assertIsNotNone(at, "no tone in the file")
        first = bext_start(path)
        self.assertAlmostEqual(at, seconds_of_day(played) - first, delta=TOLERANCE)
        return seconds

    def recording_started(self):
        return wait_for(lambda: any(n.startswith(".Laerm-capture-")
                                    for n in os.listdir(self.workdir)), 20)


class TriggeredOnPlainServer(PlainServer):
    # Six loud ticks: one recording of seven ticks, saved under the name of
    # its second start.
    meter_args = ("--script", f"{QUIET}:6,{LOUD}:6,{QUIET}:100000")

    def test_a_tone_sits_at_its_time_and_the_file_lasts_the_recording(self):
        self.start_on_plain_server()
        self.assertTrue(self.recording_started())
        time.sleep(AFTER_RESUME)
        played = play_tone(self.server)
        self.assertTrue(wait_for(lambda: "Laerm-2.wav" in self.recordings(), 10))
        self.program.close_window()
        self.assertEqual(self.program.wait_exit(10), 0)
        seconds = self.check_tone("Laerm-2.wav", played)
        self.assertAlmostEqual(seconds, self.recorded("Laerm-2.wav"), delta=TOLERANCE)
        self.assertEqual([e for e in self.events() if "no audio" in e], [])


class SilentOnPlainServer(PlainServer):
    meter_args = ("--script", f"{QUIET}:6,{LOUD}:3,{QUIET}:100000")

    def test_a_recording_without_audio_is_silence_of_its_length_and_says_so(self):
        program = self.start_on_plain_server()
        self.assertTrue(wait_for(lambda: "Laerm-1.wav" in self.recordings(), 20))
        time.sleep(TICK)
        program.close_window()
        self.assertEqual(program.wait_exit(10), 0)
        samples = samples_of(self.path("Laerm-1.wav"))
        self.assertAlmostEqual(len(samples) / 48000, self.recorded("Laerm-1.wav"),
                               delta=TOLERANCE)
        self.assertEqual(max(map(abs, samples)), 0)
        self.assertIn("Laerm-1.wav: the input delivered no audio (the file is silence)",
                      self.events())
        self.assertIn("Laerm-1.wav saved, but the input delivered no audio", program.stderr())


class ManualOnPlainServer(PlainServer):
    def test_a_start_by_hand_keeps_the_tone_at_its_time(self):
        program = self.start_on_plain_server()
        time.sleep(2)  # the idle input is suspended again
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(AFTER_RESUME)
        played = play_tone(self.server)
        time.sleep(1)
        program.click("Command3")
        self.assertTrue(wait_for(lambda: "Laerm-1.wav" in self.recordings(), 5))
        program.close_window()
        self.assertEqual(program.wait_exit(10), 0)
        seconds = self.check_tone("Laerm-1.wav", played)
        self.assertAlmostEqual(seconds, self.recorded("Laerm-1.wav"), delta=TOLERANCE)


if __name__ == "__main__":
    unittest.main()
