"""What scripts/run.sh decides before it starts the window: a real meter on
port 1 is left alone, no device on port 1 gets the simulator's demo, and a
missing sound server is noticed. --dry-run starts nothing."""

import os
import subprocess
import tempfile
import unittest

RUN_SH = os.environ["RUN_SH"]
BUILD = os.environ["SCHALLWARTE_BUILD"]
DEMO = "run.sh: port 1 names no device: the meter simulator stands in as port 1"


class RunPlanTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.config = os.path.join(root, "config")
        self.ports = os.path.join(self.config, "schallwarte", "ports")
        # A machine with no serial ports of its own unless a case adds one.
        self.dev = os.path.join(root, "dev")
        self.sys_tty = os.path.join(root, "sys")
        consoles = os.path.join(root, "consoles")
        for d in (self.dev, self.sys_tty):
            os.makedirs(d)
        open(consoles, "w").close()
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, SCHALLWARTE_BUILD=BUILD,
                        SCHALLWARTE_PORT_ROOTS=f"{self.dev}:{self.sys_tty}:{consoles}",
                        PULSE_SERVER="unix:" + os.path.join(root, "no-server"))

    def tearDown(self):
        self.tmp.cleanup()

    def plan(self):
        run = subprocess.run([RUN_SH, "--dry-run"], env=self.env, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.splitlines()

    def pin(self, target):
        os.makedirs(self.ports, exist_ok=True)
        link = os.path.join(self.ports, "com1")
        os.symlink(target, link)
        return link

    def add_usb_port(self):
        open(os.path.join(self.dev, "ttyUSB0"), "w").close()
        os.makedirs(os.path.join(self.sys_tty, "ttyUSB0"))
        return os.path.join(self.dev, "ttyUSB0")

    def test_port_one(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        meter = os.ttyname(slave)
        # (case, sets up port 1 and returns the device run.sh must name; None: the demo)
        cases = [
            ("empty port directory", lambda: None),
            ("pinned meter", lambda: self.pin(meter)),
            ("leftover simulator link", lambda: self.pin("/dev/pts/999") and None),
            ("pinned meter unplugged", lambda: self.pin("/dev/serial/by-id/usb-gone") and None),
            ("machine's own port", self.add_usb_port),
        ]
        for name, set_up in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                device = set_up()
                expected = DEMO if device is None else f"run.sh: port 1 is {device}"
                before = sorted(os.listdir(self.ports)) if os.path.isdir(self.ports) else None
                lines = self.plan()
                self.assertTrue(any(line.startswith(expected) for line in lines), lines)
                if device is not None:
                    self.assertFalse(any(line.startswith(DEMO) for line in lines), lines)
                after = sorted(os.listdir(self.ports)) if os.path.isdir(self.ports) else None
                self.assertEqual(after, before, "a dry run changed the port directory")

    def test_no_sound_server(self):
        lines = self.plan()
        self.assertIn("run.sh: no sound server answers: would start one for this session "
                      "(pulseaudio --start --exit-idle-time=-1)", lines)


class PackageSetsTest(unittest.TestCase):
    """run.sh installs only what building and running need; the test set adds
    the test tools to it."""

    def packages(self, name):
        script = os.path.join(os.path.dirname(RUN_SH), "install-deps.sh")
        listed = subprocess.run([script, name, "--list"], capture_output=True, text=True,
                                check=True, timeout=10).stdout.split()
        self.assertEqual(len(listed), len(set(listed)), listed)
        return set(listed)

    def test_the_run_set_holds_no_test_tools_and_the_test_set_holds_it(self):
        run, test = self.packages("run"), self.packages("test")
        for tool in ("chromium", "clang", "libclang-rt-14-dev", "libgtest-dev", "mosquitto",
                     "prometheus", "xvfb", "pulseaudio", "debootstrap", "imagemagick"):
            with self.subTest(tool=tool):
                self.assertNotIn(tool, run)
                self.assertIn(tool, test)
        for needed in ("cmake", "qt6-base-dev", "libpulse-dev", "libsqlite3-dev",
                       "fonts-dejavu-core", "pulseaudio-utils"):
            self.assertIn(needed, run)
        self.assertLessEqual(run, test)


if __name__ == "__main__":
    unittest.main()
