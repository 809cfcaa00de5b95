"""Runs the real program's `report` command and headless Chromium on its page.

SCHALLWARTE_BIN comes from CTest; TZ is Europe/Berlin there.
"""

import os
import shutil
import subprocess
import tempfile

BIN = os.environ.get("SCHALLWARTE_BIN", "")
CHROMIUM = shutil.which("chromium") or ""


def scratch(test):
    """A temporary working directory, removed after the test."""
    folder = tempfile.mkdtemp(prefix="schallwarte-report-")
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def run_report(folder, *args, config=None):
    """The report command in folder, without a display; returns the CompletedProcess."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CONFIG_HOME"] = config or os.path.join(folder, "no-config")
    env.pop("QT_QPA_PLATFORM", None)
    return subprocess.run([BIN, "report", *args], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=60)


def write_settings(folder, text):
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "schallwarte"), exist_ok=True)
    with open(os.path.join(config, "schallwarte", "schallwarte.conf"), "w") as f:
        f.write(text)
    return config


def chromium(folder, *args):
    """Headless Chromium with a profile of its own under folder; returns stdout."""
    profile = os.path.join(folder, "chromium-profile")
    result = subprocess.run(
        [CHROMIUM, "--headless", "--disable-gpu", "--no-sandbox", f"--user-data-dir={profile}",
         "--no-first-run", "--disable-extensions", "--hide-scrollbars", *args],
        capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"chromium failed ({result.returncode}): {result.stderr[-2000:]}")
    return result.stdout


def read_text(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()
