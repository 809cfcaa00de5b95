#!/usr/bin/env python3
"""Sound-level meter simulator on a pseudo-terminal.

Answers every request byte 48 with one reading from a script and links the
pty's slave side where the program looks for its port, e.g.

    meter_sim.py --port-dir ~/.config/schallwarte/ports --port 1 --script 100:10,214:6,100:1000

A step's reading is a number 0..255, '-' (no answer), 'A/B' (two bytes) or
'x' (one random byte). After the last step the last reading stays.
"""

import argparse
import json
import os
import random
import select
import signal
import sys
import termios
import time

REQUEST = 48
SETTINGS_CHECK_S = 0.05
CMSPAR = getattr(termios, "CMSPAR", 0o10000000000)


def parse_reading(text):
    """One step's reading as a list of answer tokens: ints, or 'x' for garbage."""
    text = text.strip()
    if text == "-":
        return []
    tokens = []
    for part in text.split("/"):
        if part == "x":
            tokens.append("x")
            continue
        value = int(part)
        if not 0 <= value <= 255:
            raise ValueError(f"reading out of range: {part}")
        tokens.append(value)
    return tokens


def parse_steps(pairs):
    """[(reading text, ticks text)] -> [(tokens, ticks)]."""
    steps = []
    for reading, ticks in pairs:
        count = int(ticks)
        if count < 1:
            raise ValueError(f"ticks must be at least 1: {ticks}")
        steps.append((parse_reading(reading), count))
    if not steps:
        raise ValueError("empty script")
    return steps


def parse_script(text):
    """"R:TICKS,R:TICKS,..." -> steps."""
    return parse_steps(item.rsplit(":", 1) for item in text.split(","))


def parse_file(path):
    """One "R TICKS" per line; blank lines and # comments are skipped."""
    with open(path) as f:
        lines = [line.split("#", 1)[0].split() for line in f]
    return parse_steps(fields for fields in lines if fields)


class Script:
    """Hands out one answer per request; the last step repeats forever, or
    with loop the script starts over after it."""

    def __init__(self, steps, loop=False):
        self.steps = steps
        self.loop = loop
        self.step = 0
        self.used = 0

    def next_answer(self):
        tokens, ticks = self.steps[self.step]
        self.used += 1
        if self.used >= ticks and (self.loop or self.step + 1 < len(self.steps)):
            self.step = (self.step + 1) % len(self.steps)
            self.used = 0
        return [random.randrange(256) if t == "x" else t for t in tokens]


BAUD_RATES = {
    getattr(termios, name): int(name[1:])
    for name in dir(termios)
    if name.startswith("B") and name[1:].isdigit()
}


def line_settings(attrs):
    """tcgetattr() list -> {"baud", "parity", "data", "stop", "raw"}."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, _cc = attrs
    data = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[
        cflag & termios.CSIZE
    ]
    parity = "N"
    if cflag & termios.PARENB:
        odd = bool(cflag & termios.PARODD)
        if cflag & CMSPAR:
            parity = "M" if odd else "S"
        else:
            parity = "O" if odd else "E"
    stop = 1
    if cflag & termios.CSTOPB:
        stop = 1.5 if data == 5 else 2
    raw_iflags = (
        termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
        | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
    )
    raw_lflags = termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN
    raw = not (iflag & raw_iflags or oflag & termios.OPOST or lflag & raw_lflags)
    return {
        "baud": BAUD_RATES.get(ospeed, ospeed),
        "parity": parity,
        "data": data,
        "stop": stop,
        "raw": raw,
    }


def write_json_atomic(path, value):
    tmp = f"{path}.tmp"
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.replace(tmp, path)


def place_link(slave_path, link):
    """Points link at the slave, replacing whatever was there.

    Returns the target of a link to a real device that was there (a meter
    pinned to this number), for restore_link to put back; else None.
    """
    pinned = None
    if os.path.islink(link):
        target = os.readlink(link)
        if not target.startswith("/dev/pts/"):
            pinned = target
    tmp = f"{link}.tmp{os.getpid()}"
    os.symlink(slave_path, tmp)
    os.replace(tmp, link)
    return pinned


def restore_link(slave_path, link, pinned):
    """Removes our link, or puts the pinned meter's link back in its place."""
    if not (os.path.islink(link) and os.readlink(link) == slave_path):
        return
    if pinned is None:
        os.unlink(link)
    else:
        place_link(pinned, link)


class Simulator:
    def __init__(self, script, delay_s=0.0, log=None, settings_path=None):
        self.script = script
        self.delay_s = delay_s
        self.log = log
        self.settings_path = settings_path
        self.settings = None
        # Our own slave fd stays open, so the master never sees a hang-up when
        # the program closes and reopens its port.
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)

    def check_settings(self):
        if not self.settings_path:
            return
        now = line_settings(termios.tcgetattr(self.master))
        if now != self.settings:
            self.settings = now
            write_json_atomic(self.settings_path, now)

    def handle(self, byte):
        self.check_settings()
        answer = []
        if byte == REQUEST and self.script is not None:
            answer = self.script.next_answer()
        # Logged before answering: whoever got the answer finds the line in place.
        if self.log:
            self.log.write(json.dumps({"t": time.time(), "byte": byte, "answer": answer}) + "\n")
            self.log.flush()
        if answer:
            time.sleep(self.delay_s)
            os.write(self.master, bytes(answer))

    def run(self):
        while True:
            self.check_settings()
            ready, _, _ = select.select([self.master], [], [], SETTINGS_CHECK_S)
            if ready:
                for byte in os.read(self.master, 1024):
                    self.handle(byte)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--link", help="path of the link to the slave side")
    where.add_argument("--port-dir", help="port directory; the link is DIR/com<N>")
    p.add_argument("--port", type=int, default=1, help="port number N with --port-dir")
    what = p.add_mutually_exclusive_group(required=True)
    what.add_argument("--constant", type=int, metavar="R")
    what.add_argument("--script", metavar="R:TICKS,...")
    what.add_argument("--file", metavar="FILE", help='one "R TICKS" per line')
    what.add_argument("--silent", action="store_true", help="never answer")
    p.add_argument("--loop", action="store_true",
                   help="start the script or file over after its last step")
    p.add_argument("--delay", type=float, default=0.0, metavar="MS", help="delay each answer")
    p.add_argument("--log", metavar="FILE", help="JSON line per received byte")
    p.add_argument("--settings", metavar="FILE", help="JSON of the line settings in force")
    return p.parse_args(argv)


def make_script(args):
    if args.silent:
        return None
    if args.constant is not None:
        return Script(parse_steps([(str(args.constant), "1")]))
    if args.script is not None:
        return Script(parse_script(args.script), args.loop)
    return Script(parse_file(args.file), args.loop)


def main(argv=None):
    args = parse_args(argv)
    script = make_script(args)
    if args.port_dir:
        os.makedirs(args.port_dir, exist_ok=True)
        link = os.path.join(args.port_dir, f"com{args.port}")
    else:
        link = args.link
    log = open(args.log, "a") if args.log else None
    sim = Simulator(script, args.delay / 1000.0, log, args.settings)

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    pinned = place_link(sim.slave_path, link)
    try:
        sim.check_settings()
        print(f"ready {sim.slave_path}", flush=True)
        sim.run()
    finally:
        restore_link(sim.slave_path, link, pinned)


if __name__ == "__main__":
    sys.exit(main())
