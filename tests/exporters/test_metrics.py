"""The metrics exporter scraped by a real Prometheus server, its text checked
by promtool, and an address it cannot take."""

import socket
import subprocess
import time
import unittest
import urllib.request

from servers import Driver, Prometheus, TempDir, free_port, wait_for

BOUND_US = 50_000


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        return r.read().decode()


def samples(text):
    """{'name{labels}': value} of the scraped text."""
    values = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = float(value)
    return values


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.temp = TempDir()
        self.cleanups = []

    def tearDown(self):
        for stop in reversed(self.cleanups):
            stop()
        self.temp.cleanup()

    def driver(self, port, **kwargs):
        driver = Driver(self.temp.path, f"[metrics]\nlisten = 127.0.0.1:{port}\n", **kwargs)
        self.cleanups.append(driver.kill)
        return driver

    def test_prometheus_scrapes_the_level(self):
        port = free_port()
        driver = self.driver(port)
        self.assertEqual(driver.ready, "ready mqtt off metrics on")
        driver.send("level 63.5")
        prometheus = Prometheus(self.temp.path, [f"127.0.0.1:{port}"]).start()
        self.cleanups.append(prometheus.stop)

        def level():
            result = prometheus.query("schallwarte_level_dba")
            return result and float(result[0]["value"][1]) == 63.5 and result
        [series] = wait_for(level, 30, "Prometheus to have scraped the level")
        self.assertEqual(series["metric"]["job"], "schallwarte")

        driver.send("level 91")
        driver.send("start Laerm-1.wav")
        wait_for(lambda: [r for r in prometheus.query("schallwarte_recording == 1")], 30,
                 "the recording to show")
        laeq = prometheus.query("schallwarte_laeq_dba")
        self.assertEqual(sorted(r["metric"]["window"] for r in laeq), ["15m", "1m", "60m"])
        [up] = prometheus.query("up")
        self.assertEqual(up["value"][1], "1")
        self.assertLess(driver.finish()["max_us"], BOUND_US)

    def test_scraped_text_passes_promtool_and_counts(self):
        port = free_port()
        driver = self.driver(port)
        driver.send("threshold 75")
        driver.send("level 80")
        time.sleep(0.3)
        driver.send("start Laerm-1.wav")
        time.sleep(0.3)
        driver.send("end")
        driver.send("silent")
        time.sleep(0.5)
        driver.send("store-error")
        text = scrape(port)
        check = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                               capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        values = samples(text)
        self.assertEqual(values["schallwarte_threshold_dba"], 75)
        self.assertEqual(values["schallwarte_recording"], 0)
        self.assertEqual(values["schallwarte_recordings_saved_total"], 1)
        self.assertEqual(values["schallwarte_store_errors_total"], 1)
        self.assertGreaterEqual(values["schallwarte_meter_timeouts_total"], 3)
        self.assertNotEqual(values["schallwarte_level_dba"], values["schallwarte_level_dba"],
                            "no level while the meter is silent (NaN)")
        for window in ("1m", "15m", "60m"):
            # Readings of 50 dB(A) first, then of 80: the energy mean is near the loud ones.
            laeq = values[f'schallwarte_laeq_dba{{window="{window}"}}']
            self.assertGreater(laeq, 70)
            self.assertLess(laeq, 80)
        self.assertLess(driver.finish()["max_us"], BOUND_US)

    def test_an_address_in_use_gives_one_line_and_monitoring_goes_on(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            driver = self.driver(port)
            self.assertEqual(driver.ready, "ready mqtt off metrics off")
            time.sleep(0.5)
            figures = driver.finish()
        log = driver.log()
        self.assertEqual(len(log), 1, log)
        line = log[0]
        self.assertEqual(line, f"Metrics: cannot listen on 127.0.0.1:{port} (Address already in "
                         "use); no metrics are served")
        self.assertGreater(figures["ticks"], 3)


    def test_idle_clients_never_block_a_scrape(self):
        port = free_port()
        driver = self.driver(port)
        driver.send("level 63.5")
        for idle in (2, 6):
            with self.subTest(idle=idle):
                clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(idle)]
                try:
                    time.sleep(0.3)
                    began = time.monotonic()
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics",
                                                timeout=4) as r:
                        text = r.read().decode()
                    print(f"\nscrape beside {idle} idle clients: "
                          f"{time.monotonic() - began:.2f} s")
                    self.assertEqual(samples(text)["schallwarte_level_dba"], 63.5)
                finally:
                    for client in clients:
                        client.close()
        driver.finish()

    def test_an_ipv6_address_is_refused_with_the_reason(self):
        driver = Driver(self.temp.path, "[metrics]\nlisten = [::1]:9713\n")
        self.cleanups.append(driver.kill)
        self.assertEqual(driver.ready, "ready mqtt off metrics off")
        driver.finish()
        self.assertEqual(driver.log(), [
            "Metrics: cannot listen on [::1]:9713 (this build serves IPv4 addresses only; use "
            "127.0.0.1 or 0.0.0.0); no metrics are served"])


if __name__ == "__main__":
    unittest.main()
