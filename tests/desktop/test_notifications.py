"""The real program under Xvfb with the meter simulator: a saved recording is
announced on a private session bus (dbus-daemon --session) as a call of the
freedesktop notification service's Notify, which dbus-monitor sees; with
[desktop] notifications = false no call is made."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import Session, wait_for  # noqa: E402

NOTIFY = "member=Notify"


class SessionBus:
    """A private session bus and a monitor of the calls made on it."""

    def __init__(self, directory):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        self.log = os.path.join(directory, "bus.log")
        with open(self.log, "w") as out:
            self.monitor = subprocess.Popen(
                ["dbus-monitor", "--address", self.address,
                 "type='method_call',interface='org.freedesktop.Notifications'"],
                stdout=out, stderr=subprocess.STDOUT)
        # It says so on the bus once it watches.
        if not wait_for(lambda: os.path.getsize(self.log) > 0, 10):
            raise RuntimeError("dbus-monitor did not start")

    def calls(self):
        """Each Notify call's string arguments."""
        with open(self.log, errors="replace") as f:
            text = f.read()
        calls = []
        for block in text.split("method call ")[1:]:
            head, _, rest = block.partition("\n")
            if NOTIFY in head:
                calls.append([line.strip()[len('string "'):-1] for line in rest.splitlines()
                              if line.strip().startswith('string "')])
        return calls

    def stop(self):
        for process in (self.monitor, self.daemon):
            process.terminate()
            process.wait(timeout=10)
        self.daemon.stdout.close()


class Notifications(Session):
    # Quiet, loud for three seconds, quiet: one recording saved.
    meter_args = ("--script", "100:4,214:6,100:100000")

    def start_with_bus(self, settings=""):
        bus = SessionBus(self.root)
        self.addCleanup(bus.stop)
        with open(os.path.join(self.config_home, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write(settings)
        self.start_program({"DBUS_SESSION_BUS_ADDRESS": bus.address})
        return bus

    def test_a_saved_recording_is_notified(self):
        bus = self.start_with_bus()
        calls = wait_for(bus.calls, 20)
        self.assertTrue(calls, self.program.stderr())
        app, icon, summary, body = calls[0][:4]
        self.assertEqual((app, icon, summary), ("Schallwarte", "de.schallwarte.Schallwarte",
                                                "Aufnahme gespeichert"))
        saved = self.recordings()
        self.assertEqual(len(saved), 1, saved)
        self.assertTrue(body.startswith(saved[0] + ": "), body)
        self.assertIn("dB(A)", body)

    def test_notifications_off(self):
        bus = self.start_with_bus("[desktop]\nnotifications = false\n")
        self.assertTrue(wait_for(self.recordings, 20), self.program.stderr())
        # The save is done when its file has its name; a call would come with it.
        time.sleep(1)
        self.assertEqual(bus.calls(), [])
        self.assertNotIn("unknown", self.program.stderr())


if __name__ == "__main__":
    unittest.main()
