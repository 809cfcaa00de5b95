#!/usr/bin/env python3
"""The noise report over 30 days: `schallwarte report` on a scratch
schallwarte.db (the store's own tables) of 5.2 million readings and a few hundred recordings, side by
side with sqlite3 scanning the same readings once, in the same run. With --days 365 a year (63
million readings), with --seconds also the microphone's row a second; --assess and --export
measure those commands over the same period too. Peak RSS from getrusage of each child.

    bench/report.py [--build build] [--days 30] [--runs 3] [--keep DIR] [--seconds]
                    [--assess] [--export]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS_PER_HOUR = 7200

# Levels a flat in town might see, as raw meter bytes (level = (raw - 50) / 2):
# 33-39 dB(A) at night, 46-52 by day, random within; every two hours a loud
# stretch of 100 to 260 ticks at 80-89 dB(A) with its recording; an hour every
# four days the meter does not answer, and an hour a week the program is off.
READINGS = """
WITH RECURSIVE tick(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM tick WHERE n < {count} - 1),
hours(n, hour, day_hour) AS (SELECT n, n / 7200, (n / 7200) % 24 FROM tick)
INSERT INTO readings (t, raw, level, flags, run)
SELECT {t0} + n * 500, raw, (raw - 50) / 2.0, 'A', 1 FROM (
  SELECT n, CASE
    WHEN hour % 97 = 50 THEN -1
    WHEN n % 14400 < 100 + (n / 14400) % 5 * 40 THEN 210 + abs(random()) % 20
    WHEN day_hour < 6 OR day_hour >= 22 THEN 116 + abs(random()) % 13
    ELSE 142 + abs(random()) % 13 END AS raw, hour
  FROM hours)
WHERE hour % 173 != 100;
"""

RECORDINGS = """
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {count} / 14400 - 1)
INSERT INTO recordings (file, started, ended, trigger, threshold, lmax, laeq, sha256, paused_ms, run)
SELECT 'Laerm-' || (i + 1) || '.wav', {t0} + i * 14400 * 500 + 1500,
       {t0} + (i * 14400 + 100 + i % 5 * 40 + 3) * 500, CASE WHEN i % 9 = 0 THEN 'manual' ELSE 'auto' END,
       70, 89.5, 84.2, lower(hex(randomblob(32))), 0, 1 FROM k
WHERE (i * 2) % 97 != 50;
INSERT INTO notes (t, text) SELECT {t0} + i * 86400000 + 79200000, 'Musik von oben, Tag ' || (i + 1)
FROM (WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < {days} - 1) SELECT i FROM d);
INSERT INTO events (t, run, kind, detail) VALUES ({t0}, 1, 'threshold', '70 dB(A)');
"""

# The microphone's row a second beside each answered reading on the second.
SECONDS = """
INSERT INTO seconds (t, run, laeq, lafmax, lcpeak)
SELECT t, run, level, level + 2, level + 18 FROM readings WHERE t % 1000 = 0 AND raw >= 0;
"""


def make_database(build, path, days, t0, seconds):
    # The tables as the program makes them (WAL, the store's schema).
    subprocess.run([os.path.join(build, "bin", "report_make_schema"), path], check=True)
    count = days * 24 * TICKS_PER_HOUR
    script = READINGS.format(
        count=count, t0=t0) + RECORDINGS.format(count=count, t0=t0, days=days)
    if seconds:
        script += SECONDS
    subprocess.run(["sqlite3", path], input=script, text=True, check=True,
                   stdout=subprocess.DEVNULL)


def timed(command, cwd):
    """Wall time in s and peak RSS in MiB of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    error = child.stderr.read()
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed: {error}")
    return elapsed, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--days", type=int, default=30)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="make the database here and keep it")
    parser.add_argument("--seconds", action="store_true",
                        help="the microphone's seconds too (made with a new database only)")
    parser.add_argument("--assess", action="store_true", help="measure assess as well")
    parser.add_argument("--export", action="store_true",
                        help="measure export readings as well")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bin", "schallwarte"))
    folder = args.keep or tempfile.mkdtemp(prefix="schallwarte-bench-report-")
    os.makedirs(folder, exist_ok=True)
    db = os.path.join(folder, "schallwarte.db")
    os.environ.setdefault("TZ", "Europe/Berlin")
    time.tzset()
    # From local midnight the days before 2026-12-30.
    t0 = int(time.mktime((2026, 12, 30 - args.days, 0, 0, 0, 0, 0, -1))) * 1000
    end = time.strftime("%Y-%m-%dT%H:%M", time.localtime(t0 / 1000 + args.days * 86400))
    start = time.strftime("%Y-%m-%dT%H:%M", time.localtime(t0 / 1000))
    try:
        if not os.path.exists(db):
            began = time.perf_counter()
            make_database(args.build, db, args.days, t0, args.seconds)
            print(f"made {db} in {time.perf_counter() - began:.1f} s")
        counts = subprocess.run(
            ["sqlite3", db, "SELECT count(*) FROM readings; SELECT count(*) FROM recordings; "
             "SELECT count(*) FROM seconds;"],
            capture_output=True, text=True, check=True).stdout.split()
        print(f"{int(counts[0]):,} readings, {counts[1]} recordings, {int(counts[2]):,} seconds, "
              f"{os.path.getsize(db) / 2**20:.0f} MiB")
        anchor_cmd = ["sqlite3", db, "SELECT count(*), max(level) FROM readings"]
        report_cmd = [program, "report", "--from", start, "--to", end, "-o", "bericht.html",
                      "--force"]
        others = []
        if args.assess:
            others.append(("schallwarte assess", [program, "assess", "--from", start, "--to", end]))
        if args.export:
            others.append(("schallwarte export readings",
                           [program, "export", "readings", "--from", start, "--to", end]))
        anchor, report, other = [], [], [[] for _ in others]
        for _ in range(args.runs):  # alternating, so all see the same machine
            anchor.append(timed(anchor_cmd, folder))
            report.append(timed(report_cmd, folder))
            for i, (_, command) in enumerate(others):
                other[i].append(timed(command, folder))
        size = os.path.getsize(os.path.join(folder, "bericht.html"))
        a = statistics.median(t for t, _ in anchor)
        r = statistics.median(t for t, _ in report)
        print(f"| sqlite3, one full scan of the readings | {a:.2f} s | "
              f"{max(m for _, m in anchor):.0f} MiB | |")
        print(f"| schallwarte report, {args.days} days | {r:.2f} s | "
              f"{max(m for _, m in report):.0f} MiB | {size / 1e6:.2f} MB |")
        for (name, _), runs in zip(others, other):
            print(f"| {name}, {args.days} days | {statistics.median(t for t, _ in runs):.2f} s | "
                  f"{max(m for _, m in runs):.0f} MiB | |")
        print(f"| ratio report / scan | {r / a:.1f} | | |")
        print("runs (s): scan " + " ".join(f"{t:.2f}" for t, _ in anchor) +
              "; report " + " ".join(f"{t:.2f}" for t, _ in report))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
