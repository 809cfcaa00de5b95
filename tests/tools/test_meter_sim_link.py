"""The simulator borrows a port number and gives it back when it stops."""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

METER_SIM = os.environ["METER_SIM"]

# (what com1 is before, what it must be after the simulator stopped)
CASES = [
    ("nothing", None, None),
    ("a pinned meter", "/dev/serial/by-id/usb-meter-if00-port0",
     "/dev/serial/by-id/usb-meter-if00-port0"),
    ("a stale simulator link", "/dev/pts/999", None),
]


class LinkTest(unittest.TestCase):
    def run_simulator(self, ports, stop_signal):
        sim = subprocess.Popen(
            [sys.executable, METER_SIM, "--port-dir", ports, "--port", "1", "--constant", "100"],
            stdout=subprocess.PIPE, text=True)
        ready = sim.stdout.readline().split()
        self.assertEqual(ready[0], "ready", ready)
        self.assertEqual(os.readlink(os.path.join(ports, "com1")), ready[1])
        sim.send_signal(stop_signal)
        self.assertEqual(sim.wait(timeout=10), 0)
        sim.stdout.close()

    def test_link_after_stop(self):
        for name, before, after in CASES:
            for stop_signal in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(before=name, signal=stop_signal.name), \
                        tempfile.TemporaryDirectory() as ports:
                    link = os.path.join(ports, "com1")
                    if before is not None:
                        os.symlink(before, link)
                    self.run_simulator(ports, stop_signal)
                    if after is None:
                        self.assertFalse(os.path.lexists(link))
                    else:
                        self.assertEqual(os.readlink(link), after)
                    self.assertEqual(os.listdir(ports), [] if after is None else ["com1"])


if __name__ == "__main__":
    unittest.main()
