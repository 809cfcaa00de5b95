"""The exporters restarted from "Einstellungen"'s apply path while the
program runs: the assembly with its real MQTT and metrics exporters, real
mosquitto brokers, the metrics endpoint fetched over HTTP."""

import os
import socket
import subprocess
import threading
import unittest
import urllib.error
import urllib.request

from servers import Broker, Subscriber, TempDir, free_port, stop, wait_for

DRIVER = os.environ.get("ASSEMBLY_DRIVER", "assembly_driver")
TOPIC = "live/test"


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        return r.read().decode()


def refused(port):
    try:
        scrape(port)
    except (urllib.error.URLError, ConnectionError):
        return True
    return False


class LiveExporters(unittest.TestCase):
    def setUp(self):
        self.temp = TempDir()
        self.cleanups = []
        self.lines = []
        self.changed = threading.Condition()

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.temp.cleanup()

    def broker(self, name):
        directory = os.path.join(self.temp.path, name)
        os.mkdir(directory)
        broker = Broker(directory).start()
        self.cleanups.append(broker.stop)
        return broker

    def subscriber(self, broker):
        sub = Subscriber(broker, [TOPIC + "/#"])
        self.cleanups.append(sub.stop)
        sub.wait_subscribed(broker)
        return sub

    def settings(self, broker=None, metrics=None):
        text = ""
        if broker:
            text += f"[mqtt]\nhost = 127.0.0.1\nport = {broker.port}\ntopic = {TOPIC}\n"
        if metrics:
            text += f"[metrics]\nlisten = 127.0.0.1:{metrics}\n"
        with open(self.conf, "w") as f:
            f.write(text)

    def start(self):
        self.err = open(os.path.join(self.temp.path, "driver.err"), "w+")
        self.process = subprocess.Popen([DRIVER, self.conf, self.temp.path], text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.err)
        self.cleanups += [self.err.close, self.process.stdin.close, self.process.stdout.close,
                          lambda: stop(self.process)]
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line("ready", 10)

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_line(self, prefix, timeout):
        with self.changed:
            found = self.changed.wait_for(
                lambda: any(l.startswith(prefix) for l in self.lines), timeout)
            self.assertTrue(found, f"{prefix!r} not in {self.lines}; {self.log()}")
            line = [l for l in self.lines if l.startswith(prefix)][-1]
            self.lines.clear()
            return line

    def send(self, command, timeout=30):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.wait_line("done " + command, timeout).split()[-1]

    def log(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def quit(self):
        self.assertEqual(self.send("quit"), "taken")
        self.assertEqual(self.process.wait(timeout=20), 0, self.log())

    def levels(self, sub):
        return len(sub.on(TOPIC + "/level"))

    def test_readings_move_to_the_new_broker_and_the_metrics_to_the_new_address(self):
        old, new = self.broker("old"), self.broker("new")
        on_old, on_new = self.subscriber(old), self.subscriber(new)
        self.conf = os.path.join(self.temp.path, "schallwarte.conf")
        first, second = free_port(), free_port()
        self.settings(old, first)
        self.start()
        on_old.wait(TOPIC + "/level", 5)
        self.assertIn("schallwarte_level_dba", scrape(first))

        self.settings(new, second)
        self.assertEqual(self.send("apply"), "taken")
        # The old exporter said goodbye before it went.
        wait_for(lambda: "offline" in on_old.on(TOPIC + "/availability"), 10, "offline")
        on_new.wait(TOPIC + "/level", 5)
        held = self.levels(on_old)
        wait_for(lambda: self.levels(on_new) >= 20, 10, "readings on the new broker")
        self.assertEqual(self.levels(on_old), held)
        self.assertIn("schallwarte_level_dba", scrape(second))
        self.assertTrue(refused(first))
        self.quit()

    def test_cleared_keys_stop_the_exporters(self):
        broker = self.broker("only")
        sub = self.subscriber(broker)
        self.conf = os.path.join(self.temp.path, "schallwarte.conf")
        port = free_port()
        self.settings(broker, port)
        self.start()
        sub.wait(TOPIC + "/level", 5)
        self.settings()
        self.assertEqual(self.send("apply"), "taken")
        wait_for(lambda: "offline" in sub.on(TOPIC + "/availability"), 10, "offline")
        held = self.levels(sub)
        self.assertTrue(refused(port))
        # A second of readings: none reaches the broker.
        with self.changed:
            self.changed.wait(1.0)
        self.assertEqual(self.levels(sub), held)
        self.quit()

    def test_an_address_in_use_keeps_the_old_metrics_and_says_why(self):
        self.conf = os.path.join(self.temp.path, "schallwarte.conf")
        port = free_port()
        self.settings(metrics=port)
        self.start()
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.settings(metrics=taken.getsockname()[1])
            self.assertEqual(self.send("apply"), "kept")
        self.assertIn("schallwarte_level_dba", scrape(port))
        self.assertIn("the metrics stay where they were served", self.log())
        self.quit()

    def test_swaps_while_readings_flow(self):
        """Many restarts under the capture thread's readings; built with
        -fsanitize=address the driver stops on any use of a stopped one."""
        broker = self.broker("swaps")
        sub = self.subscriber(broker)
        self.conf = os.path.join(self.temp.path, "schallwarte.conf")
        self.settings(broker, free_port())
        self.start()
        self.assertEqual(self.send("swap 6", timeout=60), "taken")
        count = self.levels(sub)
        wait_for(lambda: self.levels(sub) > count + 10, 10, "readings after the swaps")
        self.quit()
        self.assertNotIn("AddressSanitizer", self.log())


if __name__ == "__main__":
    unittest.main()
