"""A schallwarte.db with known readings, its tables made by the store itself
(report_make_schema, from REPORT_MAKE_SCHEMA or the build directory).

Local time is Europe/Berlin (UTC+01:00 in December); the tests set TZ so.
The period 2026-12-29 12:00 to 15:00 holds:
  12:00-13:00  every tick answered: 5 min at 70, 10 min at 60, 39 min at 50, 6 min at 40
  13:00-13:30  55 dB(A); then the program is not running until 14:00
  14:00-14:20  the meter gives no answer (raw -1); 14:20-15:00 60 dB(A)
  recording Laerm-1.wav 12:00:00-12:05:00 automatic, threshold 65
  the threshold set to 58 at 14:10; recording Laerm-2.wav 14:30-14:35 by hand
"""

import os
import sqlite3
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
TICK_MS = 500
T0 = 1798542000000  # 2026-12-29 12:00:00 +01:00
MINUTE = 60000

HASH1 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
HASH2 = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"


def raw_of(level):
    return int(level * 2 + 50)


MAKE_SCHEMA = os.environ.get("REPORT_MAKE_SCHEMA") or os.path.join(
    HERE, "..", "..", "build", "bin", "report_make_schema")


def create(path):
    """An empty evidence record at path, open."""
    subprocess.run([MAKE_SCHEMA, path], check=True)
    return sqlite3.connect(path)


def ticks(start_min, end_min, level, run):
    t = T0 + start_min * MINUTE
    end = T0 + end_min * MINUTE
    raw = -1 if level is None else raw_of(level)
    while t < end:
        yield (t, raw, run)
        t += TICK_MS


def make(path):
    db = create(path)
    run = "INSERT INTO runs (id, started, ended, port, host, pid) VALUES (?, ?, ?, 'com1', 'host', ?)"
    db.execute(run, (1, T0, T0 + 90 * MINUTE, 100))
    db.execute(run, (2, T0 + 120 * MINUTE, None, 101))
    for start, end, level, run in [(0, 5, 70, 1), (5, 15, 60, 1), (15, 54, 50, 1),
                                   (54, 60, 40, 1), (60, 90, 55, 1), (120, 140, None, 2),
                                   (140, 180, 60, 2)]:
        db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, ?, (?2 - 50) / 2.0, 'A', ?)",
                       ticks(start, end, level, run))
    db.execute("INSERT INTO events (t, run, kind, detail) VALUES (?, 2, 'threshold', '58 dB(A)')",
               (T0 + 130 * MINUTE,))
    recording = ("INSERT INTO recordings (id, file, started, ended, trigger, threshold, lmax, laeq,"
                 " sha256, paused_ms, run) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)")
    db.execute(recording, (1, "Laerm-1.wav", T0, T0 + 5 * MINUTE, "auto", 65, 70, 70, HASH1, 1))
    db.execute(recording, (2, "Laerm-2.wav", T0 + 150 * MINUTE, T0 + 155 * MINUTE, "manual", 58,
                           60, 60, HASH2, 2))
    db.execute("INSERT INTO notes (t, text) VALUES (?, 'Bass von nebenan <laut> & dumpf')",
               (T0 + 150000,))
    db.execute("INSERT INTO notes (t, text) VALUES (?, 'Hund bellt')", (T0 + 160 * MINUTE,))
    db.commit()
    return db


if __name__ == "__main__":
    import sys
    make(sys.argv[1]).close()
