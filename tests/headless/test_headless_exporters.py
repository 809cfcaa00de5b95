"""The headless program with a real mosquitto broker and a real Prometheus
server: what reaches them agrees with schallwarte.db, the broker's trouble
never delays a tick, and bad settings leave the monitor running."""

import datetime
import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "exporters"))
from servers import Broker, Prometheus, Subscriber, free_port  # noqa: E402
from test_headless import HeadlessCase  # noqa: E402
from harness import wait_for  # noqa: E402
import store_harness  # noqa: E402

TOPIC = "test/hof"
NODE = "hof-1"
QUIET, LOUD = 140, 214  # 45 and 82 dB(A) against a threshold of 80


def ms(iso):
    return round(datetime.datetime.fromisoformat(iso).timestamp() * 1000)


def metric(port, name):
    """A sample's value from the program's /metrics, or None."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=2) as r:
            text = r.read().decode()
    except OSError:
        return None
    for line in text.splitlines():
        if line.split(" ")[0] == name:
            return float(line.split(" ")[1])
    return None


class ExporterCase(HeadlessCase):
    def setUp(self):
        super().setUp()
        self.metrics_port = free_port()

    def broker(self):
        directory = os.path.join(self.root, "broker")
        os.makedirs(directory, exist_ok=True)
        broker = Broker(directory).start()
        self.addCleanup(broker.kill)
        return broker

    def subscriber(self, broker):
        sub = Subscriber(broker, [TOPIC + "/#", "homeassistant/#"], client_id="watch")
        self.addCleanup(sub.stop)
        return sub

    def exporters(self, broker=None, extra=""):
        text = f"[metrics]\nlisten = 127.0.0.1:{self.metrics_port}\n"
        if broker:
            text += (f"[mqtt]\nhost = 127.0.0.1\nport = {broker.port}\ntopic = {TOPIC}\n"
                     f"client_id = {NODE}\n")
        self.settings(text + extra)

    def recordings(self):
        return self.database("SELECT file, started, ended, trigger, threshold, lmax, laeq "
                             "FROM recordings ORDER BY id")

    def check_messages_match_the_record(self, messages):
        rows = self.recordings()
        self.assertEqual(len(messages), len(rows), (messages, rows))
        for payload, row in zip(messages, rows):
            message = json.loads(payload)
            self.assertEqual(set(message),
                             {"file", "start", "end", "trigger", "threshold", "lmax", "laeq"})
            file, started, ended, trigger, threshold, lmax, laeq = row
            self.assertEqual((message["file"], ms(message["start"]), ms(message["end"])),
                             (file, started, ended))
            self.assertEqual(message["trigger"], {"auto": "automatic", "manual": "manual"}[trigger])
            self.assertEqual(message["threshold"], threshold)
            self.assertAlmostEqual(message["lmax"], lmax, places=6)
            self.assertAlmostEqual(message["laeq"], laeq, places=6)

    def readings(self, workdir=None):
        """How many readings the record holds so far (0 before it exists)."""
        try:
            return self.database("SELECT count(*) FROM readings", workdir)[0][0]
        except Exception:  # not yet created
            return 0

    def said_count(self, program, text):
        return sum(text in line for line in program.lines)

    def largest_reading_gap_ms(self):
        times = [t for (t,) in self.database("SELECT t FROM readings ORDER BY t")]
        return max(b - a for a, b in zip(times, times[1:]))


class Mqtt(ExporterCase):
    def test_levels_state_recordings_discovery_and_offline_at_the_end(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        # One loud stretch that ends, then loud until SIGTERM saves the second.
        self.meter(("--script", f"{QUIET}:4,{LOUD}:6,{QUIET}:6,{LOUD}:100000"))
        self.exporters(broker)
        program = self.run_headless()
        self.assertTrue(wait_for(lambda: self.said_count(program, "recording started") == 2, 20),
                        program.lines)
        self.assertEqual(self.said_count(program, "recording saved"), 1, program.lines)
        time.sleep(1)
        self.assertEqual(program.stop(), 0, program.lines)
        self.assertEqual(self.said_count(program, "recording saved"), 2, program.lines)

        self.check_messages_match_the_record(sub.wait(TOPIC + "/recordings", 2))
        self.assertEqual(sub.wait(TOPIC + "/availability", 2), ["online", "offline"])
        levels = sub.on(TOPIC + "/level")
        self.assertIn("45", levels)
        self.assertIn("82", levels)
        self.assertTrue(all(float(level) in (45.0, 82.0) for level in levels), levels)
        # One per reading, but for those before the first connection.
        self.assertGreaterEqual(len(levels), self.readings() - 4)
        for (file, *_) in self.recordings():
            self.assertTrue(os.path.getsize(os.path.join(self.workdir, file)) > 44, file)
        # Retained OFF at the start, then ON and OFF for each recording.
        self.assertEqual(sub.on(TOPIC + "/recording"), ["OFF", "ON", "OFF", "ON", "OFF"])

        device = {"identifiers": [NODE], "manufacturer": "Schallwarte", "model": "Schallwarte",
                  "name": "Schallwarte " + os.uname().nodename}
        sensor, = sub.on(f"homeassistant/sensor/{NODE}/level/config")
        self.assertEqual(json.loads(sensor), {
            "name": "Level", "unique_id": NODE + "_level", "state_topic": TOPIC + "/level",
            "unit_of_measurement": "dB(A)", "device_class": "sound_pressure",
            "state_class": "measurement", "availability_topic": TOPIC + "/availability",
            "device": device})
        binary, = sub.on(f"homeassistant/binary_sensor/{NODE}/recording/config")
        self.assertEqual(json.loads(binary), {
            "name": "Recording", "unique_id": NODE + "_recording",
            "state_topic": TOPIC + "/recording", "payload_on": "ON", "payload_off": "OFF",
            "availability_topic": TOPIC + "/availability", "device": device})

        # What a subscriber arriving now finds retained.
        late = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port),
                               "-v", "-W", "2", "-t", TOPIC + "/recording",
                               "-t", TOPIC + "/availability"],
                              capture_output=True, text=True, timeout=10).stdout.splitlines()
        self.assertEqual(sorted(late), [TOPIC + "/availability offline",
                                        TOPIC + "/recording OFF"])

    def test_killed_program_goes_offline_by_its_last_will(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        self.meter(("--constant", str(QUIET)))
        self.exporters(broker)
        program = self.run_headless()
        sub.wait(TOPIC + "/availability")
        program.stop(signal.SIGKILL)
        # The broker notices the dropped connection at once and sends the will.
        self.assertEqual(sub.wait(TOPIC + "/availability", 2), ["online", "offline"])

    def test_broker_paused_then_killed_the_ticks_go_on_and_the_messages_arrive(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        # A recording every 8 ticks.
        self.meter(("--script", f"{QUIET}:4,{LOUD}:4", "--loop"))
        self.exporters(broker)
        program = self.run_headless()
        sub.wait(TOPIC + "/recordings", 1, timeout=20)
        time.sleep(1.5)  # the subscriber's session is saved

        def saved():
            return self.said_count(program, "recording saved")

        before = saved()
        os.kill(broker.process.pid, signal.SIGSTOP)
        try:
            self.assertTrue(wait_for(lambda: saved() >= before + 2, 20), program.lines)
        finally:
            os.kill(broker.process.pid, signal.SIGCONT)
        sub.wait(TOPIC + "/recordings", before + 2, timeout=30)

        before = saved()
        connected = self.said_count(program, "MQTT: connected to")
        broker.kill()
        self.assertTrue(wait_for(lambda: saved() >= before + 2, 20), program.lines)
        broker.start()
        # Tried again after 1, 2, 4 ... s: back within half a minute.
        self.assertTrue(wait_for(lambda: self.said_count(program, "MQTT: connected to")
                                 > connected, 35), program.lines)
        self.assertTrue(wait_for(lambda: saved() >= before + 3, 20), program.lines)
        sub.wait(TOPIC + "/recordings", saved(), timeout=30)
        self.assertEqual(program.stop(), 0, program.lines)
        messages = sub.wait(TOPIC + "/recordings", saved(), timeout=30)
        time.sleep(1)  # nothing twice
        self.check_messages_match_the_record(sub.on(TOPIC + "/recordings"))
        self.assertEqual(len(messages), saved())
        # Every tick in its place while the broker was stopped or gone.
        self.assertLess(self.largest_reading_gap_ms(), 700)


class Metrics(ExporterCase):
    def test_prometheus_scrapes_the_level_and_sees_the_meter_lost(self):
        meter = self.meter(("--constant", str(LOUD)))
        self.exporters()
        program = self.run_headless()
        self.assertTrue(program.said("recording started", 10), program.lines)
        directory = os.path.join(self.root, "prometheus")
        os.makedirs(directory)
        prometheus = Prometheus(directory, [f"127.0.0.1:{self.metrics_port}"]).start()
        self.addCleanup(prometheus.stop)

        def value(promql):
            result = prometheus.query(promql)
            return float(result[0]["value"][1]) if result else None

        self.assertTrue(wait_for(lambda: value("schallwarte_level_dba") == 82.0, 30))
        self.assertEqual(value("schallwarte_recording"), 1.0)
        self.assertEqual(value("schallwarte_threshold_dba"), 80.0)
        self.assertEqual(value("schallwarte_meter_timeouts_total"), 0.0)

        with urllib.request.urlopen(f"http://127.0.0.1:{self.metrics_port}/metrics") as r:
            text = r.read()
        check = subprocess.run(["promtool", "check", "metrics"], input=text,
                               capture_output=True, timeout=20)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        meter.stop(kill=True)
        self.assertTrue(program.said("meter lost", 10), program.lines)
        self.assertTrue(wait_for(lambda: (value("schallwarte_meter_timeouts_total") or 0) >= 4,
                                 20))
        first = value("schallwarte_meter_timeouts_total")
        self.assertTrue(wait_for(lambda: value("schallwarte_meter_timeouts_total") > first, 20))
        self.assertTrue(wait_for(lambda: value("schallwarte_recordings_saved_total") == 1.0, 10))
        self.assertEqual(program.stop(), 0, program.lines)

    def test_the_laeq_windows_come_from_the_monitor_s_one_copy_of_the_levels(self):
        self.meter(("--constant", str(LOUD)))
        self.exporters()
        program = self.run_headless()
        for window in ("1m", "15m", "60m"):
            name = f'schallwarte_laeq_dba{{window="{window}"}}'
            self.assertTrue(wait_for(lambda: metric(self.metrics_port, name) == 82.0, 10),
                            (window, metric(self.metrics_port, name)))
        self.assertEqual(program.stop(), 0, program.lines)


class BadSettings(ExporterCase):
    CASES = [
        ("[mqtt]\nhost = 127.0.0.1\nport = 0\n",
         "[mqtt] port = 0"),
        ("[mqtt]\nhost = 127.0.0.1\ntopic = hof/#\n",
         "[mqtt] topic = hof/#: not a topic to publish under"),
        ("[mqtt]\nhost = 127.0.0.1\nclient_id = zwei worte\n",
         "[mqtt] client_id = zwei worte: not 1 to 128 characters without blanks"),
        ("[mqtt]\nhost = 127.0.0.1\ntls = /nirgends/ca.pem\n",
         "[mqtt] tls = /nirgends/ca.pem: cannot be read (No such file or directory); "
         "MQTT stays off"),
        ("[mqtt]\nhost = 127.0.0.1\npassword_file = /nirgends/pw\n",
         "[mqtt] password_file = /nirgends/pw: cannot be read"),
        ("[metrics]\nlisten = 9713\n",
         "[metrics] listen = 9713: not host:port with a port from 1 to 65535; "
         "no metrics are served"),
        ("[metrics]\nlisten = 127.0.0.1:70000\n", "[metrics] listen = 127.0.0.1:70000: not"),
    ]

    def test_bad_values_are_named_and_the_monitor_goes_on(self):
        self.meter(("--constant", str(QUIET)))
        for text, message in self.CASES:
            with self.subTest(settings=text):
                self.settings(text)
                program = self.run_headless()
                self.assertTrue(program.said("monitoring in", 5), program.lines)
                self.assertTrue(program.said(message, 5), program.lines)
                count = self.readings()
                self.assertTrue(wait_for(lambda: self.readings() >= count + 2, 5))
                self.assertEqual(program.stop(), 0, program.lines)

    def test_a_metrics_address_in_use_is_named_and_the_monitor_goes_on(self):
        self.meter(("--constant", str(QUIET)))
        self.exporters()
        first = self.run_headless()
        self.assertTrue(wait_for(lambda: metric(self.metrics_port, "schallwarte_level_dba")
                                 == 45.0, 10), first.lines)
        other = os.path.join(self.root, "other")
        os.makedirs(other)
        second = self.run_headless(workdir=other)
        self.assertTrue(second.said(f"127.0.0.1:{self.metrics_port}", 5), second.lines)
        self.assertTrue(wait_for(lambda: self.readings(other) > 2, 5))
        self.assertEqual(second.stop(), 0, second.lines)
        self.assertEqual(first.stop(), 0, first.lines)


class StoreErrors(ExporterCase):
    """schallwarte.db on a small tmpfs that the test fills and empties."""

    def test_each_time_the_record_stops_being_written_is_counted(self):
        disk = store_harness.SmallDisk(os.path.join(self.root, "disk"))
        self.addCleanup(disk.unmount)
        os.symlink(os.path.join(disk.path, "schallwarte.db"),
                   os.path.join(self.workdir, "schallwarte.db"))
        self.meter(("--constant", str(QUIET)))
        self.exporters()
        program = self.run_headless()
        errors = "schallwarte_store_errors_total"
        self.assertTrue(wait_for(lambda: metric(self.metrics_port, errors) == 0.0, 10),
                        program.lines)
        for episode in (1, 2):
            disk.fill()
            self.assertTrue(wait_for(lambda: sum("not being kept" in line
                                                 for line in program.lines) == episode, 10),
                            program.lines)
            time.sleep(2)  # readings go on not being kept: still one episode
            self.assertEqual(metric(self.metrics_port, errors), float(episode))
            disk.make_room()
            self.assertTrue(wait_for(lambda: sum("kept in schallwarte.db again" in line
                                                 for line in program.lines) == episode, 10),
                            program.lines)
        self.assertEqual(program.stop(), 0, program.lines)


if __name__ == "__main__":
    unittest.main()
