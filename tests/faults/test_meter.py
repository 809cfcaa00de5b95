"""The meter's line fails: unplugged and plugged back, or taken by a second program."""

import os
import statistics
import subprocess
import time
import unittest

from faults import IDLE_CPU_SHARE, FaultSession, alive, answered_requests, cpu_share, descriptors
from harness import BIN, TICK, wait_for, xdotool

IDLE_WATCH_S = 3.0


class Unplugging:
    """Unplugs the meter (kills the simulator) and plugs it back at the same link."""

    meter_args = ("--constant", "170")  # 60 dB(A): below the threshold, nothing records

    def unplug_and_replug(self, program, on_unplugged=lambda: None):
        self.assertTrue(wait_for(lambda: len(answered_requests(self.meter, 0)) >= 3, 5))
        self.meter.stop(kill=True)
        unplugged = time.time()
        on_unplugged()
        share = cpu_share(program.process.pid, IDLE_WATCH_S)
        self.assertTrue(alive(program))
        self.assertLess(share, IDLE_CPU_SHARE, "the program spins while the meter is gone")

        self.meter.start()
        clicked = time.time()
        program.click("Command5")
        self.assertTrue(wait_for(lambda: len(answered_requests(self.meter, clicked)) >= 3, 4),
                        "Open COM did not bring the readings back")
        self.assertEqual(len(program.windows()), 1, "Open COM of the replugged meter failed")
        return unplugged, clicked


class MeterUnplugged(Unplugging, FaultSession):
    def test_unplugged_meter_leaves_the_program_idle_and_open_com_reconnects(self):
        program = self.start_program()
        unplugged, clicked = self.unplug_and_replug(program)
        # Nothing reached a meter between the unplugging and the click.
        self.assertEqual([r for r in self.meter.requests() if unplugged < r["t"] < clicked], [])
        answers = answered_requests(self.meter, clicked)
        gaps = [b["t"] - a["t"] for a, b in zip(answers, answers[1:])]
        self.assertAlmostEqual(statistics.median(gaps), TICK, delta=0.05)


class SecondProgram(FaultSession):
    meter_args = ("--constant", "170")  # 60 dB(A): below the threshold, nothing records

    def test_a_second_program_on_the_same_port_fails_and_the_first_keeps_the_meter(self):
        first = self.start_program()
        self.assertTrue(wait_for(lambda: len(answered_requests(self.meter, 0)) >= 2, 5))
        line = os.path.realpath(os.path.join(self.port_dir, "com1"))
        self.assertIn(line, descriptors(first.process.pid).values())

        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        with open(os.path.join(self.root, "second.stderr"), "w") as stderr:
            second = subprocess.Popen([BIN], cwd=self.workdir, env=env,
                                      stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(lambda: (second.kill(), second.wait(5)))

        def second_windows():
            out = xdotool("search", "--all", "--onlyvisible", "--pid", str(second.pid),
                          "--name", "^Schallwarte")
            return out.split()

        # The main window shows only after start-up, so what shows first is the box.
        box = wait_for(second_windows, 10)
        self.assertTrue(box, "the second program showed no message box")
        self.assertNotIn(line, descriptors(second.pid).values())
        self.first_keeps_polling(since=time.time())

        first.close_window(box[0])
        self.assertTrue(wait_for(lambda: second_windows() and second_windows() != box, 5),
                        "the second program's window did not open after the box")
        self.assertNotIn(line, descriptors(second.pid).values())
        self.first_keeps_polling(since=time.time())
        self.assertTrue(alive(first))

    def first_keeps_polling(self, since):
        time.sleep(3.0)
        requests = [r for r in self.meter.requests() if r["t"] > since]
        # One request a tick, the first program's only, each answered.
        self.assertIn(len(requests), range(5, 8))
        self.assertTrue(all(r["answer"] == [170] for r in requests))
        gaps = [b["t"] - a["t"] for a, b in zip(requests, requests[1:])]
        self.assertAlmostEqual(statistics.median(gaps), TICK, delta=0.05)


if __name__ == "__main__":
    unittest.main()
