"""The working directory fails: the disk fills up while recording, or it cannot be
written at all. The program runs in a private mount namespace whose working
directory is a small tmpfs; the test reaches it through /proc/PID/cwd."""

import errno
import os
import shutil
import subprocess
import time
import unittest

from faults import (FaultSession, alive, answered_requests, capture_files, described,
                    sha256)
from harness import TICK, Meter, Program, wait_for, wav_info, xdotool

TMPFS_SIZE = "2m"
CHUNK = 64 * 1024
LENGTH_TOLERANCE_S = 0.3


def in_private_tmpfs(options):
    """A wrapper that mounts a tmpfs over the working directory, enters it and
    execs the program, in a mount namespace of its own."""
    namespace = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        namespace.insert(2, "--map-root-user")
    script = f'mount -t tmpfs -o {options} faults "$PWD" && cd "$PWD" && exec "$0"'
    return [*namespace, "sh", "-c", script]


def namespace_refusal():
    """Why a private mount namespace cannot be had here (inside a chroot, a
    user namespace is refused), or None when it can."""
    namespace = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        namespace.insert(2, "--map-root-user")
    result = subprocess.run([*namespace, "true"], capture_output=True, text=True, timeout=10)
    return None if result.returncode == 0 else result.stderr.strip() or "unshare failed"


class TmpfsSession(FaultSession):
    """The program in a working directory of its own small tmpfs."""

    def setUp(self):
        refusal = namespace_refusal()
        if refusal:
            self.skipTest(f"no private mount namespace here: {refusal}")
        super().setUp()

    def keep_free_mb(self, mb):
        with open(os.path.join(self.config_home, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write(f"[storage]\nmin_free_mb = {mb}\n")

    def start_in_tmpfs(self, options):
        program = self.start_program(wrapper=in_private_tmpfs(options))
        self.live = f"/proc/{program.process.pid}/cwd"
        # The program sees the tmpfs, the test's own view of the directory not.
        self.assertTrue(wait_for(lambda: os.statvfs(self.live).f_blocks
                                 != os.statvfs(self.workdir).f_blocks, 5),
                        "the working directory is not the private tmpfs")
        return program

    def at(self, name):
        return os.path.join(self.live, name)

    def record(self, program, seconds, name):
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == f"Schallwarte  {name}", 3))
        time.sleep(seconds)
        program.click("Command3")

    def assert_polling(self, program, since):
        time.sleep(3 * TICK)
        self.assertTrue(alive(program), "the program died")
        self.assertGreaterEqual(len(answered_requests(self.meter, since)), 2, "polling stopped")

    def fill(self):
        written = 0
        with open(self.at("filler"), "wb") as f:
            try:
                while True:
                    f.write(b"\0" * CHUNK)
                    f.flush()
                    written += CHUNK
            except OSError as error:
                self.assertEqual(error.errno, errno.ENOSPC)
        return written


class DiskFaults(TmpfsSession):
    def setUp(self):
        super().setUp()
        # The recorder's own handling of a full disk: the free-space guard,
        # which would hold every recording on these small disks, stays off.
        self.keep_free_mb(0)

    def test_full_disk_while_recording_loses_no_saved_file_and_recording_resumes_after(self):
        program = self.start_in_tmpfs(f"size={TMPFS_SIZE}")
        time.sleep(TICK)
        self.record(program, 1.0, "Laerm-1.wav")
        self.assertTrue(wait_for(lambda: os.path.exists(self.at("Laerm-1.wav")), 3))
        self.assertTrue(described(self.at("Laerm-1.wav")))
        first = sha256(self.at("Laerm-1.wav"))

        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-2.wav", 3))
        started = time.monotonic()
        time.sleep(0.5)
        before_full = time.monotonic() - started
        self.assertGreater(self.fill(), 0)
        full = time.time()
        time.sleep(1.5)
        self.assert_polling(program, full)
        program.click("Command3")
        time.sleep(1.0)
        self.assert_polling(program, full)
        self.assertEqual(sha256(self.at("Laerm-1.wav")), first, "a saved file was damaged")
        # What came before the disk filled up is kept.
        self.assertTrue(os.path.exists(self.at("Laerm-2.wav")), os.listdir(self.live))
        seconds, rate, channels, width, frequency = wav_info(self.at("Laerm-2.wav"))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertGreater(seconds, before_full - LENGTH_TOLERANCE_S)
        self.assertAlmostEqual(frequency, 1000, delta=50)

        os.unlink(self.at("filler"))
        space = time.time()
        self.record(program, 1.0, "Laerm-3.wav")
        self.assertTrue(wait_for(lambda: os.path.exists(self.at("Laerm-3.wav")), 3),
                        f"no recording after space came back: {os.listdir(self.live)}")
        seconds, rate, channels, width, frequency = wav_info(self.at("Laerm-3.wav"))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(seconds, 1.0, delta=LENGTH_TOLERANCE_S)
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertEqual(sha256(self.at("Laerm-1.wav")), first)
        self.assert_polling(program, space)

    def test_read_only_working_directory_keeps_the_program_polling(self):
        program = self.start_in_tmpfs("ro,size=1m")
        time.sleep(TICK)
        started = time.time()
        self.record(program, 1.0, "Laerm-1.wav")
        self.assert_polling(program, started)
        self.assertEqual(os.listdir(self.live), [])
        # The window still reacts: a second start takes the next name.
        self.record(program, 0.5, "Laerm-2.wav")
        self.assert_polling(program, time.time())


class WindowSpaceGuard(TmpfsSession):
    """The free-space guard in the window, on a disk the test fills: the running
    recording is saved, none starts while the disk is low, and recording comes
    back with the room."""

    KEPT_FREE_MB = 4

    def setUp(self):
        super().setUp()
        self.keep_free_mb(self.KEPT_FREE_MB)

    def test_a_full_disk_saves_the_recording_and_holds_the_next_until_there_is_room(self):
        program = self.start_in_tmpfs("size=16m")
        time.sleep(TICK)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(0.5)
        fs = os.statvfs(self.live)
        leave = (self.KEPT_FREE_MB // 2) * 1024 * 1024
        with open(self.at("filler"), "wb") as f:
            f.write(b"\0" * (fs.f_bavail * fs.f_frsize - leave))
        self.assertTrue(wait_for(lambda: "disk nearly full" in program.stderr(), 3),
                        program.stderr())
        self.assertTrue(wait_for(lambda: os.path.exists(self.at("Laerm-1.wav")), 3),
                        os.listdir(self.live))

        program.click("Command1")  # disabled while held: nothing starts
        time.sleep(3 * TICK)
        self.assertEqual(program.title(), "Schallwarte  Laerm-1.wav")
        self.assertFalse(os.path.exists(self.at("Laerm-2.wav")))

        os.unlink(self.at("filler"))
        self.assertTrue(wait_for(lambda: "disk space back" in program.stderr(), 3),
                        program.stderr())
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-2.wav", 3))
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.at("Laerm-2.wav")), 3))
        self.assert_polling(program, time.time())


class NameTaken(FaultSession):
    """The recording's number is chosen at the start; the name may be taken
    by the time it is saved. Nothing is replaced, nothing lost."""

    def record(self, program, name):
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == f"Schallwarte  {name}", 3))

    def assert_recording(self, name, seconds):
        length, rate, channels, width, frequency = wav_info(self.path(name))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertAlmostEqual(length, seconds, delta=LENGTH_TOLERANCE_S)

    def second_program(self):
        """Another copy in the same working directory, with a meter of its own."""
        config = os.path.join(self.root, "config2")
        ports = os.path.join(config, "schallwarte", "ports")
        os.makedirs(ports)
        meter = Meter(ports, 1, self.meter_args).start()
        self.addCleanup(meter.stop)
        program = Program(self.workdir, config)
        self.addCleanup(program.stop)
        # Side by side: without a window manager both open at the same place.
        xdotool("windowmove", program.window, "0", "400")
        return program

    def test_two_copies_in_one_directory_keep_both_recordings(self):
        first = self.start_program()
        second = self.second_program()
        time.sleep(TICK)
        self.record(first, "Laerm-1.wav")
        first_started = time.monotonic()
        self.record(second, "Laerm-1.wav")  # nothing saved yet: the same number
        second_started = time.monotonic()
        time.sleep(1.0)
        first.click("Command3")
        first_length = time.monotonic() - first_started
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5))
        self.assertTrue(described(self.path("Laerm-1.wav")))
        first_saved = sha256(self.path("Laerm-1.wav"))
        time.sleep(0.5)
        second.click("Command3")
        second_length = time.monotonic() - second_started
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-2.wav")), 5),
                        f"the second recording is not there: {os.listdir(self.workdir)}")
        self.assertEqual(sha256(self.path("Laerm-1.wav")), first_saved, "a recording was replaced")
        self.assert_recording("Laerm-1.wav", first_length)
        self.assert_recording("Laerm-2.wav", second_length)
        # Each window names the file it saved, so play plays that one.
        self.assertTrue(wait_for(lambda: second.title() == "Schallwarte  Laerm-2.wav", 3),
                        second.title())
        self.assertEqual(first.title(), "Schallwarte  Laerm-1.wav")
        self.assertEqual(capture_files(self.workdir), [])
        self.record(second, "Laerm-3.wav")

    def test_directory_at_the_pending_name_sends_the_recording_to_the_next_number(self):
        program = self.start_program()
        time.sleep(TICK)
        self.record(program, "Laerm-1.wav")
        started = time.monotonic()
        os.mkdir(self.path("Laerm-1.wav"))
        time.sleep(1.0)
        program.click("Command3")
        length = time.monotonic() - started
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-2.wav")), 5),
                        f"the recording was not saved: {os.listdir(self.workdir)}")
        self.assertTrue(os.path.isdir(self.path("Laerm-1.wav")))
        self.assert_recording("Laerm-2.wav", length)
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-2.wav", 3))
        self.assertEqual(capture_files(self.workdir), [])


class WorkingDirectoryMadeAnew(FaultSession):
    def test_recordings_go_to_the_directory_now_at_the_working_directorys_path(self):
        program = self.start_program()
        time.sleep(TICK)
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-1.wav", 3))
        time.sleep(0.5)
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-1.wav")), 5))

        shutil.rmtree(self.workdir)
        os.mkdir(self.workdir)
        started = time.time()
        program.click("Command1")
        self.assertTrue(wait_for(lambda: program.title() == "Schallwarte  Laerm-2.wav", 3))
        time.sleep(1.0)
        program.click("Command3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("Laerm-2.wav")), 5),
                        f"the recording went elsewhere: {os.listdir(self.workdir)}")
        seconds, rate, channels, width, frequency = wav_info(self.path("Laerm-2.wav"))
        self.assertEqual((rate, channels, width), (48000, 1, 2))
        self.assertAlmostEqual(seconds, 1.0, delta=LENGTH_TOLERANCE_S)
        self.assertAlmostEqual(frequency, 1000, delta=50)
        self.assertEqual(os.readlink(f"/proc/{program.process.pid}/cwd"), self.workdir)
        self.assertTrue(alive(program))
        self.assertGreaterEqual(len(answered_requests(self.meter, started)), 2)


if __name__ == "__main__":
    unittest.main()
