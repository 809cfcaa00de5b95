#!/usr/bin/env python3
"""Renews docs/bericht.png: the report of a made-up night (music from the flat
above) in headless Chromium.

    tests/report/screenshot.py [--build build] [--out docs/bericht.png] [--keep DIR]
"""

import argparse
import hashlib
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

import fixture
import rig

HERE = os.path.dirname(os.path.abspath(__file__))
START = fixture.T0 - 4 * 3600000  # 2026-12-29 08:00 +01:00
HOUR = 3600000
MINUTE = 60000

SETTINGS = """[report]
location = Musterstraße 12, 2. OG links, 12345 Musterstadt; Schlafzimmer, Fenster geschlossen
instrument = Schallpegelmesser Klasse 2, Seriennummer 4711-0815, an der seriellen Schnittstelle
calibration = mit Schallkalibrator (94 dB, 1 kHz) geprüft am 28.12.2026, Abweichung 0,2 dB
"""

# (from, to) in hours after 08:00, each loud spell of the music above.
LOUD = [(14.25, 14.33), (15.03, 15.52), (16.2, 16.3), (16.78, 16.87)]


def level_at(hours, rng, state):
    clock = (8 + hours) % 24
    base = 41 if 6 <= clock < 22 else 31
    if 13.5 <= hours < 17.5:  # 21:30 to 01:30: the party
        base = 57
    state[0] = 0.995 * state[0] + rng.gauss(0, 0.35)
    level = base + state[0] + rng.gauss(0, 1.2)
    if any(a <= hours < b for a, b in LOUD):
        level = 68 + 3 * math.sin(hours * 900) + rng.gauss(0, 1.5)
    if rng.random() < 0.0004:  # a door, a car
        level += rng.uniform(12, 25)
    return max(20.0, min(100.0, round(level * 2) / 2))


def make(folder):
    path = os.path.join(folder, "schallwarte.db")
    if os.path.exists(path):
        os.remove(path)
    db = fixture.create(path)
    rng = random.Random(29)
    state = [0.0]
    rows = []
    for i in range(24 * 7200):
        t = START + i * 500
        hours = i / 7200
        if 19.0 <= hours < 19.75:  # the program was closed 03:00-03:45
            continue
        if 6.17 <= hours < 6.42:  # the meter's cable out 14:10-14:25
            rows.append((t, -1, 1))
            continue
        level = level_at(hours, rng, state)
        rows.append((t, int(level * 2 + 50), 1 if hours < 19 else 2))
    db.executemany("INSERT INTO readings (t, raw, level, flags, run) VALUES (?, ?, (?2 - 50) / 2.0, 'A', ?)", rows)
    run = "INSERT INTO runs (id, started, ended, port, host, pid) VALUES (?, ?, ?, 'com1', 'wohnung', ?)"
    db.execute(run, (1, START - MINUTE, START + 19 * HOUR, 2001))
    db.execute(run, (2, int(START + 19.75 * HOUR), None, 2002))
    db.execute("INSERT INTO events (t, run, kind, detail) VALUES (?, 1, 'threshold', '65 dB(A)')",
               (START,))
    spans = [(a, b, "auto") for a, b in LOUD] + [(15.6, 15.65, "manual")]
    for number, (a, b, trigger) in enumerate(sorted(spans), 1):
        started, ended = START + int(a * HOUR), START + int(b * HOUR)
        levels = [(r[1] - 50) / 2 for r in rows if started <= r[0] <= ended and r[1] >= 0]
        laeq = 10 * math.log10(sum(10 ** (l / 10) for l in levels) / len(levels))
        name = f"Laerm-{number}.wav"
        digest = hashlib.sha256(name.encode()).hexdigest()
        db.execute("INSERT INTO recordings (file, started, ended, trigger, threshold, lmax, laeq,"
                   " sha256, paused_ms, run) VALUES (?, ?, ?, ?, 65, ?, ?, ?, 0, 1)",
                   (name, started, ended, trigger, max(levels), round(laeq, 1), digest))
    for hours, text in [(13.6, "Musik aus der Wohnung über uns, Bässe deutlich zu hören"),
                        (15.2, "Geklingelt, niemand öffnet"),
                        (16.5, "Immer noch Musik, Schlafen unmöglich"),
                        (17.5, "Ruhe")]:
        db.execute("INSERT INTO notes (t, text) VALUES (?, ?)", (START + int(hours * HOUR), text))
    db.commit()
    db.close()
    return rig.write_settings(folder, SETTINGS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--out", default=os.path.join(HERE, "..", "..", "docs", "bericht.png"))
    parser.add_argument("--keep")
    args = parser.parse_args()
    os.environ.setdefault("TZ", "Europe/Berlin")
    rig.BIN = os.path.abspath(os.path.join(args.build, "bin", "schallwarte"))
    fixture.MAKE_SCHEMA = os.path.abspath(os.path.join(args.build, "bin", "report_make_schema"))
    folder = args.keep or tempfile.mkdtemp(prefix="schallwarte-bericht-")
    os.makedirs(folder, exist_ok=True)
    try:
        config = make(folder)
        result = rig.run_report(folder, "--from", "2026-12-29T08:00", "--to", "2026-12-30T08:00",
                                "--force", config=config)
        if result.returncode != 0:
            sys.exit(result.stderr)
        page = os.path.join(folder, result.stdout.strip())
        shot = os.path.abspath(args.out)
        rig.chromium(folder, f"--screenshot={shot}", "--window-size=900,1250",
                     "file://" + page)
        print(f"{shot} from {page}")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
