#!/usr/bin/env python3
"""A fleet of monitors reporting to one MQTT broker and one Prometheus server.

Until the program runs without a window, each monitor is an exporter driver
(tests/exporters/exporter_driver): the journal calls of the real 500 ms tick,
with a recording every --record-every ticks, through both exporters.

First a single driver runs alone, beside one with both exporters off (the
anchor: the same ticks, no exporter); then --drivers drivers at once. Every
recording's message must reach the subscriber and every target must have
been scraped. Prints CPU and peak RSS per process."""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "exporters"))
import servers  # noqa: E402
from servers import (Broker, Driver, Prometheus, Subscriber, TempDir, free_port,  # noqa: E402
                     wait_for)

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def settings(broker, name, port, exporters=True):
    if not exporters:
        return ""
    return (f"[mqtt]\nhost = 127.0.0.1\nport = {broker.port}\ntopic = fleet/{name}\n"
            f"client_id = {name}\n[metrics]\nlisten = 127.0.0.1:{port}\n")


def run(temp, broker, names, args, plain=()):
    """Runs one driver per name, side by side, for args.seconds once
    Prometheus scrapes them all; the ones in plain with both exporters off.
    Their figures and the servers'."""
    ports = {name: free_port() for name in names}
    drivers, prometheus = {}, None
    try:
        for name in names:
            drivers[name] = Driver(temp, settings(broker, name, ports[name], name not in plain),
                                   tick_ms=500, name=name,
                                   extra=["--record-every", str(args.record_every),
                                          "--record-length", "6", "--file-prefix", name + "-"])
        directory = os.path.join(temp, "prometheus-" + names[0])
        os.makedirs(directory)
        targets = [f"127.0.0.1:{p}" for n, p in ports.items() if n not in plain]
        prometheus = Prometheus(directory, targets).start()
        wait_for(lambda: len(prometheus.query("up == 1")) == len(targets), 60,
                 "Prometheus to scrape every target")
        start_cpu = {n: cpu_seconds(d.process.pid) for n, d in drivers.items()}
        broker_cpu = cpu_seconds(broker.process.pid)
        prometheus_cpu = cpu_seconds(prometheus.process.pid)
        time.sleep(args.seconds)

        def by_instance(promql):
            return {r["metric"]["instance"]: float(r["value"][1])
                    for r in prometheus.query(promql)}
        span = f"[{int(args.seconds)}s]"
        scraped = by_instance(f"count_over_time(up{span})")
        good = by_instance(f"sum_over_time(up{span})")
        results = {}
        for name, driver in drivers.items():
            pid = driver.process.pid
            cpu = cpu_seconds(pid) - start_cpu[name]
            rss = peak_rss_mib(pid)
            results[name] = dict(cpu=cpu, rss=rss, **driver.finish())
            if name not in plain:
                instance = f"127.0.0.1:{ports[name]}"
                results[name].update(scrapes=int(scraped.get(instance, 0)),
                                     good=int(good.get(instance, 0)))
        servers_cpu = {"broker": cpu_seconds(broker.process.pid) - broker_cpu,
                       "broker_rss": peak_rss_mib(broker.process.pid),
                       "prometheus": cpu_seconds(prometheus.process.pid) - prometheus_cpu,
                       "prometheus_rss": peak_rss_mib(prometheus.process.pid)}
        return results, servers_cpu
    finally:
        for driver in drivers.values():
            driver.kill()
        if prometheus:
            prometheus.stop()


def report(title, results, sub, seconds):
    print(f"\n{title}")
    print(f"{'process':<12} {'CPU s':>7} {'% core':>7} {'peak RSS':>9} {'max call':>9} "
          f"{'recordings':>10} {'delivered':>9} {'scrapes ok':>10}")
    ok = True
    for name, r in sorted(results.items()):
        delivered = len({m for m in sub.on(f"fleet/{name}/recordings")})
        scrapes = f"{r['good']}/{r['scrapes']}" if "scrapes" in r else "-"
        print(f"{name:<12} {r['cpu']:7.3f} {100 * r['cpu'] / seconds:6.3f}% "
              f"{r['rss']:6.1f} MiB {r['max_us']:6d} us {r['recordings']:10d} "
              f"{delivered if 'scrapes' in r else '-':>9} {scrapes:>10}")
        if "scrapes" in r:
            # Scraped every second, and every scrape answered.
            ok &= (delivered == r["recordings"] and r["good"] == r["scrapes"]
                   and r["scrapes"] >= 0.9 * seconds)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--drivers", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--record-every", type=int, default=20, help="ticks (500 ms each)")
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "bin",
                                                         "exporter_driver"))
    args = parser.parse_args()
    servers.DRIVER = os.path.abspath(args.driver)
    temp = TempDir()
    broker = Broker(temp.path).start()
    sub = Subscriber(broker, ["fleet/+/recordings"], client_id="fleet-watch")
    try:
        alone, single_servers = run(temp.path, broker, ["single", "anchor"], args,
                                    plain=("anchor",))
        single, anchor = {"single": alone["single"]}, {"anchor": alone["anchor"]}
        fleet, fleet_servers = run(temp.path, broker,
                                   [f"m{i:02d}" for i in range(args.drivers)], args)
        time.sleep(1)
        ok = report(f"alone, {args.seconds:.0f} s, beside the anchor: the same driver with both "
                    "exporters off", alone, sub, args.seconds)
        ok &= report(f"{args.drivers} at once, {args.seconds:.0f} s", fleet, sub, args.seconds)
        for title, s in (("alone", single_servers), ("fleet", fleet_servers)):
            print(f"servers ({title}): mosquitto {s['broker']:.3f} s CPU, "
                  f"{s['broker_rss']:.1f} MiB; prometheus {s['prometheus']:.3f} s CPU, "
                  f"{s['prometheus_rss']:.1f} MiB")
        cpu = [r["cpu"] for r in fleet.values()]
        rss = [r["rss"] for r in fleet.values()]
        print(f"fleet per process: CPU {min(cpu):.3f}-{max(cpu):.3f} s "
              f"(single {single['single']['cpu']:.3f} s, anchor {anchor['anchor']['cpu']:.3f} s), "
              f"peak RSS {min(rss):.1f}-{max(rss):.1f} MiB (single "
              f"{single['single']['rss']:.1f}, anchor {anchor['anchor']['rss']:.1f})")
        print("every recording delivered and every target scraped:", "yes" if ok else "NO")
        return 0 if ok else 1
    finally:
        sub.stop()
        broker.stop()
        temp.cleanup()


if __name__ == "__main__":
    sys.exit(main())
