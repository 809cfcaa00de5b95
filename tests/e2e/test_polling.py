"""The real program polls the meter twice a second at 19200 8N1."""

import statistics
import time
import unittest

from harness import TICK, Session, wait_for


class Polling(Session):
    meter_args = ("--constant", "214")

    def test_polls_every_half_second_at_19200_8n1(self):
        self.start_program()
        wait_for(lambda: len(self.meter.requests()) >= 9, 10)
        requests = self.meter.requests()
        self.assertGreaterEqual(len(requests), 9)
        self.assertEqual({r["byte"] for r in requests}, {48})
        gaps = [b["t"] - a["t"] for a, b in zip(requests, requests[1:])]
        self.assertAlmostEqual(statistics.median(gaps), TICK, delta=0.03)
        self.assertLess(max(gaps), TICK + 0.1)
        settings = self.meter.settings()
        self.assertIsNotNone(settings)
        self.assertEqual((settings["baud"], settings["parity"], settings["data"], settings["stop"]),
                         (19200, "N", 8, 1))

    def test_a_silent_meter_does_not_slow_the_ticks(self):
        self.meter.stop()
        self.meter.args = ["--silent"]
        self.meter.start()
        self.start_program()
        wait_for(lambda: len(self.meter.requests()) >= 9, 10)
        requests = self.meter.requests()
        gaps = [b["t"] - a["t"] for a, b in zip(requests, requests[1:])]
        self.assertGreaterEqual(len(gaps), 8)
        self.assertAlmostEqual(statistics.median(gaps), TICK, delta=0.03)


if __name__ == "__main__":
    unittest.main()
