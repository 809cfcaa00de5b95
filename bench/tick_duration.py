#!/usr/bin/env python3
"""How long one tick (the poll and the trigger) holds the window, with a meter
that answers and with one that stays silent, and with the microphone as the
meter (the measurement engine running on the capture thread, each second into
the record), read from the probe build's trace.

    bench/tick_duration.py [--seconds N] [--build DIR]   (default 20 s, build-probe)

Needs DISPLAY and PULSE_SERVER; starts its own services when they are unset.
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))


def measure(harness, seconds, meter_args=None):
    """The ticks' durations in ms; meter_args None: the microphone as the meter."""
    root = tempfile.mkdtemp(prefix="schallwarte-bench-")
    work, config = os.path.join(root, "work"), os.path.join(root, "config")
    ports = os.path.join(config, "schallwarte", "ports")
    os.makedirs(work)
    os.makedirs(ports)
    meter = None
    if meter_args is None:
        with open(os.path.join(config, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write("[meter]\nsource = microphone\ncalibration = 100\n")
    else:
        meter = harness.Meter(ports, 1, meter_args).start()
    try:
        program = harness.Program(work, config)
        try:
            time.sleep(seconds)
            ticks = [int(line["us"]) / 1000 for line in program.probe("tick")]
        finally:
            program.stop()
    finally:
        if meter:
            meter.stop()
    if meter_args is None:
        # The engine ran: its seconds are in the record.
        db = sqlite3.connect(f"file:{os.path.join(work, 'schallwarte.db')}?mode=ro", uri=True)
        (measured,) = db.execute("SELECT count(*) FROM seconds").fetchone()
        db.close()
        print(f"(microphone: {measured} seconds measured by the engine)")
    shutil.rmtree(root, True)
    return ticks


def report(name, ticks):
    ticks = sorted(ticks)
    p99 = ticks[min(len(ticks) - 1, int(len(ticks) * 0.99))]
    print(f"{name:<22} {len(ticks):6d} ticks   median {statistics.median(ticks):7.2f} ms"
          f"   p99 {p99:7.2f} ms   max {ticks[-1]:7.2f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--build", default=os.path.join(TOP, "build-probe"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ["SCHALLWARTE_BIN"] = os.path.join(build, "bin", "schallwarte")
    os.environ["METER_SIM"] = os.path.join(TOP, "tools", "meter_sim.py")
    os.environ["X_CLOSE_WINDOW"] = os.path.join(build, "bin", "x_close_window")

    services = None
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        services = tempfile.mkdtemp(prefix="schallwarte-services-")
        script = os.path.join(TOP, "tests", "harness", "services.sh")
        subprocess.run([script, "start", services], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(services, "env")) as env:
            for line in env:
                key, value = line.split()[1].split("=", 1)
                os.environ[key] = value
    try:
        import harness  # after the environment above is in place

        print(f"one tick, {args.seconds:g} s each (the read timeout is 50 ms)")
        report("meter answering", measure(harness, args.seconds, ("--constant", "214")))
        report("meter silent", measure(harness, args.seconds, ("--silent",)))
        report("microphone and engine", measure(harness, args.seconds))
    finally:
        if services:
            subprocess.run([os.path.join(TOP, "tests", "harness", "services.sh"), "stop",
                            services], check=True)


if __name__ == "__main__":
    main()
