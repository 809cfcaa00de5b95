"""The real window under Xvfb with the meter simulator and a settings file:
it records in [storage] directory (not the working directory), its scroll
bar starts at [trigger] threshold, and what the file holds wrong is named on
standard error."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import Session, wait_for  # noqa: E402


class WindowSettings(Session):
    # Quiet, 65 dB(A) for three seconds (below the window's own 80), quiet.
    meter_args = ("--script", "100:4,180:6,100:100000")

    def test_directory_and_threshold_from_the_file(self):
        kept = os.path.join(self.root, "kept", "here")
        with open(os.path.join(self.config_home, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write(f"[storage]\ndirectory = {kept}\n[trigger]\nthreshold = 60\n"
                    "[meter]\nthreshhold = 1\n")
        self.start_program({"DBUS_SESSION_BUS_ADDRESS": "disabled:"})

        def saved():
            return sorted(n for n in os.listdir(kept) if re.fullmatch(r"Laerm-\d+\.wav", n)) \
                if os.path.isdir(kept) else []
        self.assertEqual(len(wait_for(saved, 20)), 1, self.program.stderr())
        self.assertTrue(os.path.exists(os.path.join(kept, "schallwarte.db")))
        self.assertEqual(os.listdir(self.workdir), [])
        self.assertIn("schallwarte.conf:6: [meter] threshhold: unknown key, ignored",
                      self.program.stderr())


if __name__ == "__main__":
    unittest.main()
