#!/usr/bin/env python3
"""The rules' figures over 30 days: `schallwarte assess` (text and JSON) on
the scratch schallwarte.db of bench/report.py (5.2 million readings), side by
side with `schallwarte report` over the same period in the same run.

    bench/assess.py [--build build] [--days 30] [--runs 3] [--keep DIR]
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time

import report

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--days", type=int, default=30)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="make the database here and keep it")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bin", "schallwarte"))
    folder = args.keep or tempfile.mkdtemp(prefix="schallwarte-bench-assess-")
    os.makedirs(folder, exist_ok=True)
    db = os.path.join(folder, "schallwarte.db")
    os.environ.setdefault("TZ", "Europe/Berlin")
    # No settings file of the user's: the defaults.
    os.environ["XDG_CONFIG_HOME"] = os.path.join(folder, "no-config")
    time.tzset()
    t0 = int(time.mktime((2026, 11, 30, 0, 0, 0, 0, 0, -1))) * 1000
    end = time.strftime("%Y-%m-%dT%H:%M", time.localtime(t0 / 1000 + args.days * 86400))
    start = time.strftime("%Y-%m-%dT%H:%M", time.localtime(t0 / 1000))
    try:
        if not os.path.exists(db):
            began = time.perf_counter()
            report.make_database(args.build, db, args.days, t0)
            print(f"made {db} in {time.perf_counter() - began:.1f} s")
        period = ["--from", start, "--to", end]
        commands = {
            "schallwarte report": [program, "report", *period, "-o", "bericht.html"],
            "schallwarte assess": [program, "assess", *period],
            "schallwarte assess --format json": [program, "assess", *period, "--format", "json"],
        }
        runs = {name: [] for name in commands}
        for _ in range(args.runs):  # alternating, so all see the same machine
            for name, command in commands.items():
                runs[name].append(report.timed(command, folder))
        base = statistics.median(t for t, _ in runs["schallwarte report"])
        for name, measured in runs.items():
            median = statistics.median(t for t, _ in measured)
            print(f"| {name}, {args.days} days | {median:.2f} s | "
                  f"{max(m for _, m in measured):.0f} MiB | {median / base:.2f} |")
        for name, measured in runs.items():
            print(f"runs (s) {name}: " + " ".join(f"{t:.2f}" for t, _ in measured))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
