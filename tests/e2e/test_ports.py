"""Choosing the port in the window: a wrong number leaves the meter in use."""

import os
import unittest

from harness import TICK, Session, wait_for

QUIET, LOUD = 100, 214  # 25 and 82 dB(A) against a threshold of 80
QUIET_POLLS = 16  # eight seconds: time enough for the user's steps before it gets loud


class MistypedPort(Session):
    meter_args = ("--script", f"{QUIET}:{QUIET_POLLS},{LOUD}:100000")

    def test_a_port_that_is_not_there_leaves_the_meter_polled(self):
        # Port 2 is missing, whatever serial ports this machine has.
        os.symlink(os.path.join(self.root, "no-such-device"), os.path.join(self.port_dir, "com2"))
        program = self.start_program()
        self.assertTrue(wait_for(lambda: self.meter.requests(), 5), "the meter was never polled")

        program.type_into("Text1", "2")
        program.click("Command5")
        box = program.wait_for_message_box()
        self.assertIsNotNone(box, "no message box appeared")
        before = len(self.meter.requests())
        self.assertLess(before, QUIET_POLLS, "the steps took too long to tell anything")
        program.press_ok(box)
        self.assertTrue(wait_for(lambda: len(program.windows()) == 1, 5), "the box stayed open")

        # The polls go on reaching the meter, and what it answers is the level
        # the program goes by: once the meter is loud, it records by itself.
        self.assertTrue(wait_for(lambda: len(self.meter.requests()) >= before + 4, 4 * TICK + 3),
                        "no polls reached the meter after the message")
        self.assertTrue(
            wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", QUIET_POLLS * TICK + 5),
            f"no automatic recording once the meter was loud; title {program.title()!r}")
        after = self.meter.requests()[before:]
        self.assertEqual({r["byte"] for r in after}, {48})
        self.assertIn([LOUD], [r["answer"] for r in after])


class KilledProgram(Session):
    def test_a_killed_program_leaves_the_port_to_its_next_start(self):
        first = self.start_program()
        self.assertTrue(wait_for(lambda: self.meter.requests(), 5), "the meter was never polled")
        first.process.kill()  # no chance to close the port
        first.wait_exit()

        before = len(self.meter.requests())
        second = self.start_program()
        # With the port still locked the message box would hold the start-up: no polls.
        self.assertTrue(wait_for(lambda: len(self.meter.requests()) >= before + 2, 4 * TICK + 3),
                        "the second start does not poll the meter")
        self.assertEqual(second.windows(), [second.window], "a message box came up")


if __name__ == "__main__":
    unittest.main()
