#!/usr/bin/env python3
"""A fleet of headless monitors reporting to one MQTT broker and one Prometheus server.

Each monitor is the real program (schallwarte --headless) with its own meter
simulator, settings (XDG_CONFIG_HOME) and working directory; its meter is
quiet (45 dB(A)) with a loud stretch (82 dB(A), 3 s) now and then, so that
it records every so often. Needs the sound server of tests/harness/services.sh
(PULSE_SERVER).

First a single monitor runs alone, beside the anchor: the same monitor with
both exporters off; then --monitors monitors at once, for --seconds each.
Every recording in each monitor's schallwarte.db must have reached the
subscriber as its message, and every monitor must have been scraped every
second. Prints CPU (over the whole run, and over the seconds with no recording
running: "quiet") and RSS per monitor."""

import argparse
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
import datetime

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "exporters"))
from servers import Broker, Prometheus, Subscriber, TempDir, free_port, wait_for  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
QUIET, LOUD = 140, 214


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime, all threads


def rss_mib(pid):
    """(current, peak) resident set in MiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024
    return values.get("VmRSS", 0.0), values.get("VmHWM", 0.0)


class Monitor:
    """schallwarte --headless with its meter, settings and directory."""

    def __init__(self, temp, name, number, binary, sim, broker=None, metrics_port=None):
        self.name, self.metrics_port = name, metrics_port
        self.root = os.path.join(temp, name)
        self.work = os.path.join(self.root, "work")
        config = os.path.join(self.root, "config")
        ports = os.path.join(config, "schallwarte", "ports")
        os.makedirs(self.work)
        os.makedirs(ports)
        settings = ""
        if broker:
            settings += (f"[mqtt]\nhost = 127.0.0.1\nport = {broker.port}\n"
                         f"topic = fleet/{name}\nclient_id = {name}\n")
        if metrics_port:
            settings += f"[metrics]\nlisten = 127.0.0.1:{metrics_port}\n"
        with open(os.path.join(config, "schallwarte", "schallwarte.conf"), "w") as f:
            f.write(settings)
        # A loud stretch every 20 to 47 s, each monitor at its own pace.
        quiet_ticks = 34 + 6 * number
        self.meter = subprocess.Popen(
            [sys.executable, sim, "--port-dir", ports, "--port", "1",
             "--script", f"{QUIET}:{quiet_ticks},{LOUD}:6", "--loop"],
            stdout=subprocess.PIPE, text=True)
        if not self.meter.stdout.readline().startswith("ready"):
            raise RuntimeError(f"{name}: the meter simulator did not start")
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        env.pop("DISPLAY", None)
        self.stderr = open(os.path.join(self.root, "stderr"), "w+")
        self.process = subprocess.Popen([binary, "--headless"], cwd=self.work, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)

    def recordings(self):
        db = sqlite3.connect(f"file:{self.work}/schallwarte.db?mode=ro", uri=True, timeout=10)
        try:
            return set(db.execute("SELECT file, started FROM recordings"))
        finally:
            db.close()

    def spans(self):
        db = sqlite3.connect(f"file:{self.work}/schallwarte.db?mode=ro", uri=True, timeout=10)
        try:
            return list(db.execute("SELECT started, ended FROM recordings"))
        finally:
            db.close()

    def largest_gap_ms(self):
        db = sqlite3.connect(f"file:{self.work}/schallwarte.db?mode=ro", uri=True, timeout=10)
        try:
            times = [t for (t,) in db.execute("SELECT t FROM readings ORDER BY t")]
        finally:
            db.close()
        return max((b - a for a, b in zip(times, times[1:])), default=0)

    def stop(self):
        for process in (self.process, self.meter):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
        self.stderr.close()
        self.meter.stdout.close()
        return self.process.returncode


def quiet_cpu(samples, name, spans):
    """(CPU seconds, wall seconds) over the sampled seconds in which no
    recording ran (with a second's margin either side): monitoring alone."""
    cpu = wall = 0.0
    for (t0, a), (t1, b) in zip(samples, samples[1:]):
        if any(t0 < end + 1000 and t1 > start - 1000 for start, end in spans):
            continue
        cpu += b[name] - a[name]
        wall += (t1 - t0) / 1000
    return cpu, wall


def delivered(sub, name):
    """(file, start in ms) of each message on the monitor's recordings topic."""
    found = set()
    for payload in sub.on(f"fleet/{name}/recordings"):
        message = json.loads(payload)
        start = datetime.datetime.fromisoformat(message["start"]).timestamp()
        found.add((message["file"], round(start * 1000)))
    return found


def run(temp, broker, sub, names, args, plain=()):
    """Runs one monitor per name for args.seconds once Prometheus scrapes them
    all; the ones in plain with both exporters off. Their figures and the
    servers'."""
    monitors, prometheus = {}, None
    try:
        for number, name in enumerate(names):
            exporting = name not in plain
            monitors[name] = Monitor(temp, name, number, args.binary, args.sim,
                                     broker if exporting else None,
                                     free_port() if exporting else None)
        directory = os.path.join(temp, "prometheus-" + names[0])
        os.makedirs(directory)
        targets = [f"127.0.0.1:{m.metrics_port}" for m in monitors.values() if m.metrics_port]
        prometheus = Prometheus(directory, targets).start()
        wait_for(lambda: len(prometheus.query("up == 1")) == len(targets), 60,
                 "Prometheus to scrape every monitor")
        time.sleep(2)  # past the start
        start_cpu = {n: cpu_seconds(m.process.pid) for n, m in monitors.items()}
        start_rss = {n: rss_mib(m.process.pid)[0] for n, m in monitors.items()}
        servers_start = (cpu_seconds(broker.process.pid), cpu_seconds(prometheus.process.pid))
        # Once a second each monitor's CPU, to tell monitoring from recording.
        samples, end = [], time.monotonic() + args.seconds
        while time.monotonic() < end:
            samples.append((time.time() * 1000,
                            {n: cpu_seconds(m.process.pid) for n, m in monitors.items()}))
            time.sleep(max(0.0, min(1.0, end - time.monotonic())))

        def by_instance(promql):
            return {r["metric"]["instance"]: float(r["value"][1])
                    for r in prometheus.query(promql)}
        span = f"[{int(args.seconds)}s]"
        scraped = by_instance(f"count_over_time(up{span})")
        good = by_instance(f"sum_over_time(up{span})")
        levels = by_instance("schallwarte_level_dba")
        results = {}
        for name, monitor in monitors.items():
            pid = monitor.process.pid
            rss, peak = rss_mib(pid)
            results[name] = dict(cpu=cpu_seconds(pid) - start_cpu[name], rss0=start_rss[name],
                                 rss=rss, peak=peak)
            if monitor.metrics_port:
                instance = f"127.0.0.1:{monitor.metrics_port}"
                results[name].update(scrapes=int(scraped.get(instance, 0)),
                                     good=int(good.get(instance, 0)),
                                     level=levels.get(instance))
        servers = {"broker": cpu_seconds(broker.process.pid) - servers_start[0],
                   "broker_rss": rss_mib(broker.process.pid)[1],
                   "prometheus": cpu_seconds(prometheus.process.pid) - servers_start[1],
                   "prometheus_rss": rss_mib(prometheus.process.pid)[1]}
        for name, monitor in monitors.items():
            results[name]["status"] = monitor.stop()
        # Each monitor's last recording is published as it ends.
        for name, monitor in monitors.items():
            results[name]["saved"] = monitor.recordings()
            results[name]["gap"] = monitor.largest_gap_ms()
            results[name]["quiet"] = quiet_cpu(samples, name, monitor.spans())
            if name not in plain:
                try:
                    wait_for(lambda: results[name]["saved"] <= delivered(sub, name), 30,
                             f"{name}'s messages")
                except AssertionError:
                    pass
                results[name]["delivered"] = delivered(sub, name)
        return results, servers
    finally:
        for monitor in monitors.values():
            if monitor.process.poll() is None:
                monitor.stop()
        if prometheus:
            prometheus.stop()


def report(title, results, seconds):
    print(f"\n{title}")
    print(f"{'monitor':<8} {'CPU s':>7} {'% core':>7} {'quiet':>7} {'RSS start':>10} {'RSS end':>8} "
          f"{'peak':>6} {'tick gap':>8} {'saved':>5} {'delivered':>9} {'scrapes ok':>10}")
    ok = True
    for name, r in sorted(results.items()):
        exporting = "scrapes" in r
        got = len(r["saved"] & r["delivered"]) if exporting else "-"
        scrapes = f"{r['good']}/{r['scrapes']}" if exporting else "-"
        quiet_cpu, quiet_wall = r["quiet"]
        quiet = f"{100 * quiet_cpu / quiet_wall:6.3f}%" if quiet_wall else "-"
        print(f"{name:<8} {r['cpu']:7.3f} {100 * r['cpu'] / seconds:6.3f}% {quiet:>7} "
              f"{r['rss0']:6.1f} MiB {r['rss']:4.1f} MiB {r['peak']:4.1f} "
              f"{r['gap']:5d} ms {len(r['saved']):5d} {got:>9} {scrapes:>10}")
        ok &= r["status"] == 0
        if exporting:
            # Every recording's message, scraped every second, every scrape answered.
            ok &= (r["saved"] == r["delivered"] and r["good"] == r["scrapes"]
                   and r["scrapes"] >= 0.9 * seconds and r["level"] in (45.0, 82.0))
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--monitors", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "schallwarte"))
    parser.add_argument("--sim", default=os.path.join(ROOT, "tools", "meter_sim.py"))
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if not os.environ.get("PULSE_SERVER"):
        sys.exit("PULSE_SERVER is not set: start tests/harness/services.sh and source its env")
    temp = TempDir()
    broker = Broker(temp.path).start()
    sub = Subscriber(broker, ["fleet/+/recordings"], client_id="fleet-watch")
    try:
        alone, alone_servers = run(temp.path, broker, sub, ["single", "anchor"], args,
                                   plain=("anchor",))
        fleet, fleet_servers = run(temp.path, broker, sub,
                                   [f"m{i:02d}" for i in range(args.monitors)], args)
        ok = report(f"alone, {args.seconds:.0f} s, beside the anchor: the same monitor with "
                    "both exporters off", alone, args.seconds)
        ok &= report(f"{args.monitors} at once, {args.seconds:.0f} s", fleet, args.seconds)
        for title, s in (("alone", alone_servers), ("fleet", fleet_servers)):
            print(f"servers ({title}): mosquitto {s['broker']:.3f} s CPU, "
                  f"{s['broker_rss']:.1f} MiB peak; prometheus {s['prometheus']:.3f} s CPU, "
                  f"{s['prometheus_rss']:.1f} MiB peak")
        quiet = [100 * r["quiet"][0] / r["quiet"][1] for r in fleet.values() if r["quiet"][1]]
        if quiet:
            print(f"fleet per monitor while only monitoring (no recording): "
                  f"{min(quiet):.3f}-{max(quiet):.3f} % of a core")
        cpu = [r["cpu"] for r in fleet.values()]
        rss = [r["rss"] for r in fleet.values()]
        single, anchor = alone["single"], alone["anchor"]
        print(f"fleet per monitor: CPU {min(cpu):.3f}-{max(cpu):.3f} s "
              f"({100 * max(cpu) / args.seconds:.3f} % of a core at most; single "
              f"{single['cpu']:.3f} s, anchor {anchor['cpu']:.3f} s), RSS at the end "
              f"{min(rss):.1f}-{max(rss):.1f} MiB (single {single['rss']:.1f}, anchor "
              f"{anchor['rss']:.1f})")
        print("every recording delivered and every monitor scraped:", "yes" if ok else "NO")
        return 0 if ok else 1
    finally:
        sub.stop()
        broker.stop()
        temp.cleanup()


if __name__ == "__main__":
    sys.exit(main())
