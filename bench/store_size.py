#!/usr/bin/env python3
"""Database bytes per day of readings: the probe build runs with a fast tick
(SCHALLWARTE_TICK_MS) against a meter simulator, is closed cleanly, and the
size of schallwarte.db per reading is taken to a day at the real tick
(172 800 readings); an empty database of the same schema is the anchor.

    bench/store_size.py [--seconds N] [--tick-ms MS] [--build DIR]   (default 30 s, 2 ms, build-probe)
    bench/store_size.py --microphone [--seconds N] [--alternatives] [--build DIR]

Needs DISPLAY and PULSE_SERVER; starts its own services when they are unset.

With --microphone the program runs headless with the microphone as its meter
for N seconds of real time (default 300) on a private sound server whose input
plays noise that wanders in level and colour; after a clean close the growth
is split by table (dbstat) and taken to a day (172 800 readings, 86 400
seconds). The run's rows are then replayed into a whole day (in time order, as
the program writes them) to check the extrapolation, and with --alternatives
into other layouts of the same columns.
"""

import argparse
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
READINGS_PER_DAY = 2 * 60 * 60 * 24
SECONDS_PER_DAY = 60 * 60 * 24
SERVICES = os.path.join(TOP, "tests", "harness", "services.sh")


def files_size(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory)
               if n.startswith("schallwarte.db"))


def table_bytes(path):
    """{table or index: (pages, bytes)} of a closed database, from dbstat."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return {name: (pages, size) for name, pages, size in db.execute(
            "SELECT name, count(*), sum(pgsize) FROM dbstat GROUP BY name")}
    finally:
        db.close()


def noise_signal(path, seconds=60):
    """Noise that wanders like a room's: pink, brown and white at levels from
    -70 to -15 dBFS, a 100 Hz hum and a loud stretch, in 5 s pieces."""
    pieces = [("pinknoise", -60), ("brownnoise", -45), ("pinknoise", -70), ("whitenoise", -55),
              ("pinknoise", -35), ("sine 100", -40), ("brownnoise", -25), ("pinknoise", -50),
              ("pinknoise", -15), ("whitenoise", -65), ("brownnoise", -55), ("pinknoise", -40)]
    parts = []
    for i, (kind, gain) in enumerate(pieces[:max(1, int(seconds // 5))]):
        part = f"{path}.{i}.wav"
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", part, "synth", "5",
                        *kind.split(), "gain", str(gain)], check=True)
        parts.append(part)
    subprocess.run(["sox", *parts, path], check=True)
    for part in parts:
        os.remove(part)


class Player:
    """Plays a file into the test server's input over and over."""

    def __init__(self, path):
        self.path, self.stopping, self.process = path, threading.Event(), None
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.stopping.is_set():
            self.process = subprocess.Popen(["paplay", "--device=micsink", self.path])
            self.process.wait()

    def stop(self):
        self.stopping.set()
        if self.process and self.process.poll() is None:
            self.process.terminate()
        self.thread.join(timeout=10)


def replay_day(db_path, empty_path, target, schema=None, page_size=None):
    """The run's readings and seconds repeated to fill a day, written in time
    order (two readings, then a second) into a copy of the anchor, or into
    a fresh file with another schema of the same columns. Returns its size and
    dbstat's bytes per table."""
    source = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    readings = source.execute("SELECT raw, level, flags FROM readings ORDER BY t").fetchall()
    seconds = source.execute("SELECT laeq, lceq, lzeq, lafmax, lafmin, lasmax, lcpeak, lzpeak, "
                             "bands FROM seconds ORDER BY t").fetchall()
    source.close()
    if os.path.exists(target):
        os.remove(target)
    if schema is None:
        shutil.copy(empty_path, target)
    db = sqlite3.connect(target, isolation_level=None)
    if schema is not None:
        if page_size:
            db.execute(f"PRAGMA page_size = {page_size}")
        db.execute("PRAGMA journal_mode = WAL")
        db.executescript(schema)
    t0 = 1_800_000_000_000
    db.execute("BEGIN")
    for s in range(SECONDS_PER_DAY):
        t = t0 + s * 1000
        for half in (0, 1):
            db.execute("INSERT INTO readings (t, run, raw, level, flags) VALUES (?, 1, ?, ?, ?)",
                       (t + half * 500, *readings[(2 * s + half) % len(readings)]))
        db.execute("INSERT INTO seconds (t, run, laeq, lceq, lzeq, lafmax, lafmin, lasmax, "
                   "lcpeak, lzpeak, bands) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (t, *seconds[s % len(seconds)]))
        if s % 10 == 9:  # the store commits about this often
            db.execute("COMMIT")
            db.execute("BEGIN")
    db.execute("COMMIT")
    db.close()
    return os.path.getsize(target), table_bytes(target)


# The same columns laid out otherwise, for --alternatives.
ROWID_SECONDS = """
CREATE TABLE readings (t INTEGER NOT NULL, run INTEGER NOT NULL, raw INTEGER, level REAL,
    flags TEXT, PRIMARY KEY (t, run)) WITHOUT ROWID;
CREATE TABLE seconds (t INTEGER NOT NULL, run INTEGER NOT NULL, laeq REAL, lceq REAL, lzeq REAL,
    lafmax REAL, lafmin REAL, lasmax REAL, lcpeak REAL, lzpeak REAL, bands TEXT,
    UNIQUE (t, run));
"""
NO_SECONDS = """
CREATE TABLE readings (t INTEGER NOT NULL, run INTEGER NOT NULL, raw INTEGER, level REAL,
    flags TEXT, PRIMARY KEY (t, run)) WITHOUT ROWID;
CREATE TABLE seconds (t INTEGER, run INTEGER, laeq, lceq, lzeq, lafmax, lafmin, lasmax, lcpeak,
    lzpeak, bands);
CREATE TRIGGER kept_not BEFORE INSERT ON seconds BEGIN SELECT RAISE(IGNORE); END;
"""


def current_schema(empty_path):
    db = sqlite3.connect(f"file:{empty_path}?mode=ro", uri=True)
    try:
        return ";\n".join(sql for (sql,) in db.execute(
            "SELECT sql FROM sqlite_schema WHERE name IN ('readings', 'seconds')")) + ";"
    finally:
        db.close()


def microphone(args):
    root = tempfile.mkdtemp(prefix="schallwarte-bench-")
    work, config = os.path.join(root, "work"), os.path.join(root, "config")
    os.makedirs(work)
    os.makedirs(os.path.join(config, "schallwarte"))
    with open(os.path.join(config, "schallwarte", "schallwarte.conf"), "w") as f:
        f.write("[meter]\nsource = microphone\ncalibration = 100\n")
    # A server of its own: its sine is taken out for the noise.
    services = os.path.join(root, "services")
    subprocess.run([SERVICES, "sound-only", services], check=True, stdout=subprocess.DEVNULL)
    try:
        for line in open(os.path.join(services, "env")):
            key, value = line.split()[1].split("=", 1)
            os.environ[key] = value
        subprocess.run(["pactl", "unload-module", "module-sine"], check=True)
        signal_path = os.path.join(root, "noise.wav")
        noise_signal(signal_path)
        player = Player(signal_path)
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        env.pop("DISPLAY", None)
        try:
            with open(os.path.join(root, "stderr"), "w") as stderr:
                program = subprocess.Popen([os.environ["SCHALLWARTE_BIN"], "--headless"],
                                           cwd=work, env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=stderr)
            began = time.monotonic()
            time.sleep(args.seconds)
            live = files_size(work)
            program.send_signal(signal.SIGTERM)
            status = program.wait(timeout=30)
            ran = time.monotonic() - began
        finally:
            player.stop()
        if status != 0:
            sys.exit(f"schallwarte --headless ended with {status}: "
                     f"{open(os.path.join(root, 'stderr')).read()}")
    finally:
        subprocess.run([SERVICES, "stop", services], check=True)

    db_path = os.path.join(work, "schallwarte.db")
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    (readings,) = db.execute("SELECT count(*) FROM readings").fetchone()
    seconds, bands_len, quiet, loud = db.execute(
        "SELECT count(*), avg(length(bands)), min(laeq), max(laeq) FROM seconds").fetchone()
    (recordings,) = db.execute("SELECT count(*) FROM recordings").fetchone()
    db.close()
    # The main file alone: a closed database's -shm side file may stay behind.
    size, left = os.path.getsize(db_path), files_size(work) - os.path.getsize(db_path)
    empty_dir = os.path.join(root, "empty")
    os.makedirs(empty_dir)
    subprocess.run([os.environ["SCHALLWARTE_BIN"], "note", "anchor"], cwd=empty_dir, check=True,
                   env=dict(os.environ, XDG_CONFIG_HOME=config))
    empty_path = os.path.join(empty_dir, "schallwarte.db")
    empty = os.path.getsize(empty_path)
    tables, anchor_tables = table_bytes(db_path), table_bytes(empty_path)
    grown = {name: tables[name][1] - anchor_tables.get(name, (0, 0))[1] for name in tables}
    in_seconds = grown.get("seconds", 0)
    rest = size - empty - in_seconds
    per_second, per_reading = in_seconds / seconds, rest / readings
    day_seconds, day_rest = per_second * SECONDS_PER_DAY, per_reading * READINGS_PER_DAY
    print(f"microphone, headless, {ran:.0f} s: {readings} readings, {seconds} seconds "
          f"(LAeq {quiet:.1f} to {loud:.1f} dB), {recordings} recordings; "
          f"bands {bands_len:.1f} characters on average")
    print(f"database after a clean close: {size} bytes, side files {left} "
          f"(while running, with WAL: {live})")
    print(f"empty database of the same schema (anchor): {empty} bytes")
    print("growth by table (dbstat): " + ", ".join(
        f"{name} {value}" for name, value in sorted(grown.items()) if value))
    print(f"seconds: {per_second:.1f} bytes a row, {day_seconds / 1e6:.2f} MB a day")
    print(f"the rest (readings, runs, events, recordings): {per_reading:.1f} bytes a reading, "
          f"{day_rest / 1e6:.2f} MB a day")
    print(f"per day: {(day_seconds + day_rest) / 1e6:.2f} MB "
          f"(seconds {100 * day_seconds / (day_seconds + day_rest):.0f} %)")

    day_path = os.path.join(root, "day.db")
    day_size, day_tables = replay_day(db_path, empty_path, day_path)
    copy = os.path.join(root, "day-without-seconds.db")
    shutil.copy(day_path, copy)
    db = sqlite3.connect(copy)
    db.execute("DELETE FROM seconds")
    db.commit()
    db.execute("VACUUM")
    db.close()
    print(f"a day replayed from these rows ({READINGS_PER_DAY} readings, {SECONDS_PER_DAY} "
          f"seconds): {day_size / 1e6:.2f} MB; seconds {day_tables['seconds'][1] / 1e6:.2f} MB "
          f"({day_tables['seconds'][0]} pages), readings {day_tables['readings'][1] / 1e6:.2f} MB;"
          f" the same file without the seconds' rows: {os.path.getsize(copy) / 1e6:.2f} MB")
    if args.alternatives:
        schema = current_schema(empty_path)
        layouts = [("as now, 4096-byte pages", schema, 4096)]
        layouts += [(f"as now, {size}-byte pages", schema, size) for size in (8192, 16384, 65536)]
        layouts += [("seconds as a rowid table with an index on (t, run)", ROWID_SECONDS, 4096),
                    ("readings alone (seconds not kept)", NO_SECONDS, 4096)]
        for name, schema, page_size in layouts:
            size, tables = replay_day(db_path, empty_path, os.path.join(root, "alt.db"), schema,
                                      page_size)
            print(f"  {name}: {size / 1e6:.2f} MB a day ("
                  + ", ".join(f"{n} {b / 1e6:.2f}" for n, (p, b) in sorted(tables.items())
                              if b > 65536) + ")")
    shutil.rmtree(root, True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--tick-ms", type=int, default=2)
    parser.add_argument("--build", default=os.path.join(TOP, "build-probe"))
    parser.add_argument("--microphone", action="store_true")
    parser.add_argument("--alternatives", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.seconds is None:
        args.seconds = 300 if args.microphone else 30
    if args.microphone:
        os.environ["SCHALLWARTE_BIN"] = os.path.join(args.build, "bin", "schallwarte")
        microphone(args)
        return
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
