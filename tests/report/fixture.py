"""A schallwarte.db with known readings, made from tests/report/schema.sql.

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

HERE = os.path.dirname(os.path.abspath(__file__))
TICK_MS = 500
T0 = 1798542000000  # 2026-12-29 12:00:00 +01:00
MINUTE = 60000

HASH1 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
HASH2 = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"


def raw_of(level):
    return int(level * 2 + 50)


def schema(db):
    with open(os.path.join(HERE, "schema.sql")) as f:
        db.executescript(f.read())


def ticks(start_min, end_min, level, run):
    t = T0 + start_min * MINUTE
    end = T0 + end_min * MINUTE
    raw = -1 if level is None else raw_of(level)
    while t < end:
        yield (t, raw, (raw - 50) / 2, run)
        t += TICK_MS


def make(path, wal=False):
    db = sqlite3.connect(path)
    if wal:
        db.execute("PRAGMA journal_mode=WAL")
    schema(db)
    db.execute("INSERT INTO runs VALUES (1, ?, ?, 'com1', 'host', 100)", (T0, T0 + 90 * MINUTE))
    db.execute("INSERT INTO runs VALUES (2, ?, NULL, 'com1', 'host', 101)", (T0 + 120 * MINUTE,))
    for start, end, level, run in [(0, 5, 70, 1), (5, 15, 60, 1), (15, 54, 50, 1),
                                   (54, 60, 40, 1), (60, 90, 55, 1), (120, 140, None, 2),
                                   (140, 180, 60, 2)]:
        db.executemany("INSERT INTO readings VALUES (?, ?, ?, ?)", ticks(start, end, level, run))
    db.execute("INSERT INTO events VALUES (?, 2, 'threshold', '58')", (T0 + 130 * MINUTE,))
    db.execute("INSERT INTO recordings VALUES (1, 'Laerm-1.wav', ?, ?, 'auto', 65, 70, 70, ?, 0, 1)",
               (T0, T0 + 5 * MINUTE, HASH1))
    db.execute("INSERT INTO recordings VALUES (2, 'Laerm-2.wav', ?, ?, 'manual', 58, 60, 60, ?, 0, 2)",
               (T0 + 150 * MINUTE, T0 + 155 * MINUTE, HASH2))
    db.execute("INSERT INTO notes VALUES (?, 'Bass von nebenan <laut> & dumpf')",
               (T0 + 150000,))
    db.execute("INSERT INTO notes VALUES (?, 'Hund bellt')", (T0 + 160 * MINUTE,))
    db.commit()
    return db


if __name__ == "__main__":
    import sys
    make(sys.argv[1]).close()
