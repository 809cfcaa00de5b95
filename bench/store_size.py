#!/usr/bin/env python3
"""Database bytes per day of readings: the probe build runs with a fast tick
(SCHALLWARTE_TICK_MS) against a meter simulator, is closed cleanly, and the
size of schallwarte.db per reading is taken to a day at the real tick
(172 800 readings); an empty database of the same schema is the anchor.

    bench/store_size.py [--seconds N] [--tick-ms MS] [--build DIR]   (default 30 s, 2 ms, build-probe)

Needs DISPLAY and PULSE_SERVER; starts its own services when they are unset.
"""

import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
READINGS_PER_DAY = 2 * 60 * 60 * 24


def files_size(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory)
               if n.startswith("schallwarte.db"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--tick-ms", type=int, default=2)
    parser.add_argument("--build", default=os.path.join(TOP, "build-probe"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    os.environ["SCHALLWARTE_BIN"] = os.path.join(args.build, "bin", "schallwarte")
    os.environ["METER_SIM"] = os.path.join(TOP, "tools", "meter_sim.py")
    os.environ["X_CLOSE_WINDOW"] = os.path.join(args.build, "bin", "x_close_window")
    services = None
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        services = tempfile.mkdtemp(prefix="schallwarte-bench-services-")
        subprocess.run([os.path.join(TOP, "tests", "harness", "services.sh"), "start", services],
                       check=True)
        for line in open(os.path.join(services, "env")):
            key, value = line.replace("export ", "").strip().split("=", 1)
            os.environ[key] = value
    import harness
    try:
        root = tempfile.mkdtemp(prefix="schallwarte-bench-")
        work, config = os.path.join(root, "work"), os.path.join(root, "config")
        ports = os.path.join(config, "schallwarte", "ports")
        os.makedirs(work)
        os.makedirs(ports)
        # Levels that wander like a day's: mostly quiet, now and then loud.
        meter = harness.Meter(ports, 1, ("--script", "100:40,120:30,180:20,214:5,90:40")).start()
        try:
            program = harness.Program(work, config, {"SCHALLWARTE_TICK_MS": str(args.tick_ms)})
            time.sleep(args.seconds)
            live = files_size(work)
            program.close_window()
            program.wait_exit(30)
        finally:
            meter.stop()
        db_path = os.path.join(work, "schallwarte.db")
        db = sqlite3.connect(db_path)
        (readings,) = db.execute("SELECT count(*) FROM readings").fetchone()
        db.close()
        size = files_size(work)
        empty_dir = os.path.join(root, "empty")
        os.makedirs(empty_dir)
        subprocess.run([os.environ["SCHALLWARTE_BIN"], "note", "--create", "anchor"],
                       cwd=empty_dir, check=True)
        empty = files_size(empty_dir)
        per_reading = (size - empty) / readings
        print(f"{readings} readings at a {args.tick_ms} ms tick in {args.seconds:g} s")
        print(f"database after a clean close: {size} bytes (while running, with WAL: {live})")
        print(f"empty database of the same schema (anchor): {empty} bytes")
        print(f"per reading: {per_reading:.2f} bytes")
        print(f"per day at the 500 ms tick ({READINGS_PER_DAY} readings): "
              f"{per_reading * READINGS_PER_DAY / 1e6:.2f} MB")
    finally:
        if services:
            subprocess.run([os.path.join(TOP, "tests", "harness", "services.sh"), "stop",
                            services])


if __name__ == "__main__":
    main()
