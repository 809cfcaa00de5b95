#!/usr/bin/env python3
"""Sound-level meter simulator on a pseudo-terminal.

Answers every request byte 48 with one reading from a script and links the
pty's slave side where the program looks for its port, e.g.

    meter_sim.py --port-dir ~/.config/schallwarte/ports --port 1 --script 100:10,214:6,100:1000

A step's reading is a number 0..255, '-' (no answer), 'A/B' (two bytes) or
'x' (one random byte). After the last step the last reading stays.

With --protocol dt885x|pce322a|sl814|nsrt it speaks that family's wire
format instead. A step's reading is then a level in dB ("62.3"), '-' (the
meter sends nothing) or 'x' (garbage in place of frames or answers); letters
after the level set what the meter shows with it: h hold, m max, n min,
o over range, u under range, c C weighting, z Z weighting (nsrt), s slow,
b battery low. --hold, --over, --weighting and --slow set them for every
step. The streaming families (dt885x 20 frames a second, pce322a 10) count
a step's TICKS in the program's half-second ticks; the polled ones (sl814,
nsrt) in requests. A line set other than the family's (dt885x 9600,N,8,1,
pce322a 115200,N,8,1, sl814 9600,E,8,1 of which a pty keeps no parity)
gets garbage, as a real meter's would.
"""

import argparse
import json
import os
import random
import select
import signal
import struct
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


# ---- the data-logging families --------------------------------------------

FAMILY_LINES = {
    "dt885x": {"baud": 9600, "parity": "N", "data": 8, "stop": 1},
    "pce322a": {"baud": 115200, "parity": "N", "data": 8, "stop": 1},
    # A pty drops PARENB: the parity of 9600,E,8,1 cannot be seen here.
    "sl814": {"baud": 9600, "data": 8, "stop": 1},
    "nsrt": None,  # USB CDC: the line settings do nothing
}
STREAM_PERIOD_S = {"dt885x": 0.05, "pce322a": 0.1}
PROGRAM_TICK_S = 0.5
FLAG_LETTERS = {"h": "hold", "m": "max", "n": "min", "o": "over", "u": "under",
                "c": "C", "z": "Z", "s": "slow", "b": "battery"}


def parse_level(text, extra=""):
    """A family step's reading -> {"level": float|None, "garbage": bool, "flags": set}."""
    text = text.strip()
    if text == "-":
        return {"level": None, "garbage": False, "flags": set()}
    if text == "x":
        return {"level": None, "garbage": True, "flags": set()}
    digits = text.rstrip("".join(FLAG_LETTERS))
    letters = text[len(digits):] + extra
    unknown = set(letters) - set(FLAG_LETTERS)
    if unknown:
        raise ValueError(f"unknown flag letters in {text!r}: {''.join(sorted(unknown))}")
    level = float(digits)
    if not 0 <= level <= 200:
        raise ValueError(f"level out of range: {text}")
    return {"level": level, "garbage": False, "flags": {FLAG_LETTERS[c] for c in letters}}


def parse_family_steps(pairs, extra=""):
    steps = []
    for reading, ticks in pairs:
        count = int(ticks)
        if count < 1:
            raise ValueError(f"ticks must be at least 1: {ticks}")
        steps.append((parse_level(reading, extra), count))
    if not steps:
        raise ValueError("empty script")
    return steps


def bcd(two_digits):
    return (two_digits // 10) << 4 | two_digits % 10


def tenths(level):
    return int(round(level * 10))


def dt885x_frames(step):
    """What the meter streams in one frame period for a step."""
    f = step["flags"]
    status = bytes([
        0xA5, 0x1C if "C" in f else 0x1B, 0x00,
        0xA5, 0x03 if "slow" in f else 0x02,
        0xA5, 0x04 if "max" in f else 0x05 if "min" in f else 0x0E,
        0xA5, 0x07 if "over" in f else 0x08 if "under" in f else 0x11,
        0xA5, 0x0F if "battery" in f else 0x1F,
    ])
    if "hold" in f:
        return status + b"\xff"  # the display is frozen: no new level
    t = tenths(step["level"])
    return status + bytes([0xA5, 0x0D, bcd(t // 100), bcd(t % 100), 0xA5, 0x0C])


def pce322a_frame(step):
    f = step["flags"]
    t = tenths(step["level"])
    mode = (1 if "C" in f else 0) | (2 if "slow" in f else 0) | (4 if "hold" in f else 0)
    peak = 1 if "max" in f else 2 if "min" in f else 0
    rng = peak << 2 | (0x10 if "over" in f else 0) | (0x20 if "under" in f else 0)
    clock = time.localtime()
    return bytes([0x7F, t >> 8 & 0xFF, t & 0xFF, mode, rng, clock.tm_year % 100, clock.tm_mon,
                  clock.tm_mday, clock.tm_hour, clock.tm_min, clock.tm_sec, 0x01, 0x00])


def sl814_answer(step, sequence):
    f = step["flags"]
    t = min(tenths(step["level"]), 0x7FF)
    first = (0x80 if "C" in f else 0) | (0x08 if "slow" in f else 0) | (t >> 8 & 0x07)
    return bytes([first, t & 0xFF, (sequence + 1) & 0xFF, 0x0D])


NSRT_READ = 1
NSRT_SIZES = {0x10: 4, 0x11: 4, 0x12: 4, 0x13: 4, 0x20: 32, 0x21: 16}
NSRT_SERIAL = b"SIM-0001"
NSRT_CALIBRATED = b"2026-01-15"


def nsrt_value(address, step):
    f = step["flags"]
    if address in (0x10, 0x11):
        return struct.pack("<f", step["level"])
    if address == 0x12:
        return struct.pack("<I", 1 if "C" in f else 2 if "Z" in f else 0)
    if address == 0x13:
        return struct.pack("<f", 1.0 if "slow" in f else 0.125)
    text = NSRT_SERIAL if address == 0x20 else NSRT_CALIBRATED
    return text.ljust(NSRT_SIZES[address], b"\0")


class FamilyScript:
    """The step in force: by elapsed time for a streaming family, by request
    for a polled one."""

    def __init__(self, steps, loop=False):
        self.steps = steps
        self.loop = loop
        self.start = time.monotonic()
        self.step = 0
        self.used = 0

    def at(self, now):
        elapsed_ticks = int((now - self.start) / PROGRAM_TICK_S)
        total = sum(ticks for _, ticks in self.steps)
        if self.loop:
            elapsed_ticks %= total
        for step, ticks in self.steps:
            if elapsed_ticks < ticks:
                return step
            elapsed_ticks -= ticks
        return self.steps[-1][0]

    def next_request(self):
        step, ticks = self.steps[self.step]
        self.used += 1
        if self.used >= ticks and (self.loop or self.step + 1 < len(self.steps)):
            self.step = (self.step + 1) % len(self.steps)
            self.used = 0
        return step


class FamilySimulator(Simulator):
    def __init__(self, protocol, script, delay_s=0.0, log=None, settings_path=None):
        super().__init__(None, delay_s, log, settings_path)
        self.protocol = protocol
        self.family = script
        self.pending = b""
        self.next_frame = time.monotonic()
        # Nobody may be reading: a full line loses the meter's bytes, it does not stop the meter.
        os.set_blocking(self.master, False)

    def line_state(self):
        """(the program has the line in raw mode, the settings are the family's)."""
        now = line_settings(termios.tcgetattr(self.master))
        wanted = FAMILY_LINES[self.protocol]
        right = wanted is None or all(now[key] == value for key, value in wanted.items())
        return now["raw"], right

    def send(self, data):
        if not data:
            return
        raw, right = self.line_state()
        # Until the program has the line raw the pty would echo our bytes back.
        if not raw:
            return
        if not right:
            data = bytes(random.randrange(256) for _ in data)
        time.sleep(self.delay_s)
        try:
            os.write(self.master, data)
        except BlockingIOError:
            pass  # nobody reads: the meter's bytes are lost, as on a real line

    def log_bytes(self, received, sent):
        if self.log:
            self.log.write(json.dumps({"t": time.time(), "bytes": list(received),
                                       "answer": list(sent)}) + "\n")
            self.log.flush()

    def stream(self):
        now = time.monotonic()
        if now < self.next_frame:
            return
        self.next_frame = max(self.next_frame + STREAM_PERIOD_S[self.protocol], now)
        step = self.family.at(now)
        if step["garbage"]:
            self.send(bytes(random.randrange(256) for _ in range(8)))
        elif step["level"] is not None:
            encode = dt885x_frames if self.protocol == "dt885x" else pce322a_frame
            self.send(encode(step))

    def answer(self, received):
        """Answers the polled families' requests in what came in."""
        self.pending += received
        out = b""
        if self.protocol == "sl814":
            while len(self.pending) >= 3:
                if self.pending[0] == 0x30 and self.pending[2] == 0x0D:
                    step = self.family.next_request()
                    if step["garbage"]:
                        out += bytes(random.randrange(256) for _ in range(4))
                    elif step["level"] is not None:
                        out += sl814_answer(step, self.pending[1])
                    self.pending = self.pending[3:]
                else:
                    self.pending = self.pending[1:]
        elif self.protocol == "nsrt":
            while len(self.pending) >= 12:
                command, address, count = struct.unpack("<III", self.pending[:12])
                if command != NSRT_READ or NSRT_SIZES.get(address) != count:
                    self.pending = self.pending[1:]
                    continue
                self.pending = self.pending[12:]
                # One step per tick: the tick's Leq read moves the script on.
                step = self.family.next_request() if address == 0x11 else self.family.steps[
                    self.family.step][0]
                if step["garbage"]:
                    out += bytes(random.randrange(256) for _ in range(16))
                elif step["level"] is not None:
                    out += self.pending_header(address, count) + nsrt_value(address, step)
        else:
            self.pending = b""  # streaming meters take their commands and say nothing
        return out

    @staticmethod
    def pending_header(address, count):
        return struct.pack("<III", NSRT_READ, address, count)

    def run(self):
        streaming = self.protocol in STREAM_PERIOD_S
        while True:
            self.check_settings()
            wait = 0.01 if streaming else SETTINGS_CHECK_S
            ready, _, _ = select.select([self.master], [], [], wait)
            received = b""
            if ready:
                try:
                    received = os.read(self.master, 4096)
                except OSError:
                    received = b""
            if received:
                sent = self.answer(received)
                self.log_bytes(received, sent)
                self.send(sent)
            if streaming:
                self.stream()


class Flood(Simulator):
    """Sends random bytes as fast as the line takes them, answers nothing."""

    def run(self):
        junk = bytes(random.randrange(256) for _ in range(4096))
        while True:
            self.check_settings()
            _, writable, _ = select.select([], [self.master], [], SETTINGS_CHECK_S)
            if writable:
                try:
                    os.write(self.master, junk)
                except (BlockingIOError, OSError):
                    time.sleep(0.001)
            ready, _, _ = select.select([self.master], [], [], 0)
            if ready:
                try:
                    os.read(self.master, 4096)
                except OSError:
                    pass


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--link", help="path of the link to the slave side")
    where.add_argument("--port-dir", help="port directory; the link is DIR/com<N>")
    p.add_argument("--port", type=int, default=1, help="port number N with --port-dir")
    what = p.add_mutually_exclusive_group(required=True)
    what.add_argument("--constant", type=float, metavar="R")
    what.add_argument("--script", metavar="R:TICKS,...")
    what.add_argument("--file", metavar="FILE", help='one "R TICKS" per line')
    what.add_argument("--silent", action="store_true", help="never answer")
    what.add_argument("--flood", action="store_true",
                      help="send random bytes as fast as the line takes them")
    p.add_argument("--protocol", default="serial",
                   choices=["serial", "dt885x", "pce322a", "sl814", "nsrt"],
                   help="the wire format (default: the byte-48 serial meter)")
    p.add_argument("--hold", action="store_true", help="family meters: hold on in every step")
    p.add_argument("--over", action="store_true", help="family meters: over range in every step")
    p.add_argument("--slow", action="store_true", help="family meters: S time weighting")
    p.add_argument("--weighting", choices=["A", "C", "Z"], default="A",
                   help="family meters: the frequency weighting of every step")
    p.add_argument("--loop", action="store_true",
                   help="start the script or file over after its last step")
    p.add_argument("--delay", type=float, default=0.0, metavar="MS", help="delay each answer")
    p.add_argument("--log", metavar="FILE", help="JSON line per received byte")
    p.add_argument("--settings", metavar="FILE", help="JSON of the line settings in force")
    return p.parse_args(argv)


def family_extra(args):
    extra = ("h" if args.hold else "") + ("o" if args.over else "") + ("s" if args.slow else "")
    return extra + {"A": "", "C": "c", "Z": "z"}[args.weighting]


def make_family_script(args):
    extra = family_extra(args)
    if args.silent:
        return FamilyScript(parse_family_steps([("-", "1")]))
    if args.constant is not None:
        return FamilyScript(parse_family_steps([(str(args.constant), "1")], extra))
    if args.script is not None:
        items = (item.rsplit(":", 1) for item in args.script.split(","))
        return FamilyScript(parse_family_steps(items, extra), args.loop)
    with open(args.file) as f:
        lines = [line.split("#", 1)[0].split() for line in f]
    return FamilyScript(parse_family_steps((l for l in lines if l), extra), args.loop)


def make_script(args):
    if args.silent:
        return None
    if args.constant is not None:
        if args.constant != int(args.constant):
            raise SystemExit("--constant: the serial meter's reading is a whole number 0..255")
        return Script(parse_steps([(str(int(args.constant)), "1")]))
    if args.script is not None:
        return Script(parse_script(args.script), args.loop)
    return Script(parse_file(args.file), args.loop)


def main(argv=None):
    args = parse_args(argv)
    if args.port_dir:
        os.makedirs(args.port_dir, exist_ok=True)
        link = os.path.join(args.port_dir, f"com{args.port}")
    else:
        link = args.link
    log = open(args.log, "a") if args.log else None
    if args.flood:
        sim = Flood(None, 0.0, log, args.settings)
    elif args.protocol == "serial":
        sim = Simulator(make_script(args), args.delay / 1000.0, log, args.settings)
    else:
        sim = FamilySimulator(args.protocol, make_family_script(args), args.delay / 1000.0, log,
                              args.settings)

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
