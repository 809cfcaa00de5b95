"""What the level box shows when the meter fails, read from the probe build's
trace: one line per tick, matched to the simulator's log of what it answered
to each request."""

import time
import unittest

from faults import FaultSession
from harness import TICK, wait_for
from test_meter import Unplugging

READ_TIMEOUT_MS = 50  # READBYTE's bound in comio
TICKS_PER_ROW = 12


def number_text(value):
    text = f"{abs(value):g}" if value == int(value) else f"{abs(value):.1f}"
    return ("-" if value < 0 else " ") + text


def shown(raw):
    return "  " + number_text((raw - 50) / 2) + " dB(A)"


NO_READING = "  -25.5 dB(A)"


class UnpluggedMeterShown(Unplugging, FaultSession):
    def test_unplugged_meter_shows_minus_25_5_until_open_com_brings_the_readings_back(self):
        program = self.start_program()
        unplugged = []
        self.unplug_and_replug(program, lambda: unplugged.append(len(program.probe())))
        unplugged_at = unplugged[0]

        lines = program.probe()
        reopened = next(i for i, line in enumerate(lines) if line["op"] == "OpenPort")
        # One tick may have polled before the simulator died.
        gone = [line for line in lines[unplugged_at + 1:reopened] if line["op"] == "tick"]
        back = [line for line in lines[reopened:] if line["op"] == "tick"]
        self.assertGreaterEqual(len(gone), 4)
        self.assertTrue(back)
        self.assertEqual({(line["raw"], line["text2"]) for line in gone}, {("-1", NO_READING)})
        self.assertEqual({(line["raw"], line["text2"]) for line in back}, {("170", shown(170))})
        self.assertTrue(all(line["raw"] == "170" for line in lines[:unplugged_at]
                            if line["op"] == "tick"))


# (name, simulator arguments, whether its answers come within READBYTE's timeout)
ROWS = [
    ("garbage, two bytes, nothing",
     ("--script", "100:2,x:2,130/131:1,140:2,-:2,150:1,90/x:1,160:1,x/x:1,170:1"), True),
    ("answers late, beyond the timeout",
     ("--script", "100:2,120:2,140:2,160:100", "--delay", str(3 * READ_TIMEOUT_MS // 2)), False),
    ("answers late, within the timeout",
     ("--script", "100:2,120:2,140:2,160:100", "--delay", str(READ_TIMEOUT_MS // 3)), True),
    ("never answers", ("--silent",), False),
]


class BadAnswers(FaultSession):
    def test_each_tick_shows_what_the_meter_answered_to_its_own_request(self):
        for name, args, in_time in ROWS:
            with self.subTest(name):
                self.meter.stop()
                self.meter.args = list(args)
                open(self.meter.log, "w").close()
                self.meter.start()
                program = self.start_program()
                wait_for(lambda: len(program.probe("tick")) >= TICKS_PER_ROW,
                         (TICKS_PER_ROW + 4) * TICK)
                program.stop()
                ticks, requests = program.probe("tick"), self.meter.requests()
                self.assertGreaterEqual(len(ticks), TICKS_PER_ROW)
                # Every tick sent one request; the last may not have been traced.
                self.assertIn(len(requests) - len(ticks), (0, 1))
                for i, (tick, request) in enumerate(zip(ticks, requests)):
                    answer = request["answer"]
                    # The first byte answers this request; a second one or a
                    # late one must never reach the next tick.
                    expected = answer[0] if answer and in_time else -1
                    self.assertEqual((i, int(tick["raw"]), tick["text2"]),
                                     (i, expected, shown(expected)), request)
                    self.assertEqual(float(tick["level"]), (expected - 50) / 2)


if __name__ == "__main__":
    unittest.main()
