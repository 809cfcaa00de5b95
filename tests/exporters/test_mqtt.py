"""The MQTT exporter against a real mosquitto broker: what a subscriber and
Home Assistant receive, and what a broker that is down, stalled or refusing
costs the tick (nothing)."""

import datetime
import json
import os
import signal
import socket
import time
import unittest

from servers import Broker, Driver, Subscriber, TempDir, wait_for

TOPIC = "werkstatt/halle"
# A journal call that waited on the network would take seconds; the calls
# themselves take microseconds.
BOUND_US = 50_000


def settings(broker, extra=""):
    return (f"[mqtt]\nhost = 127.0.0.1\nport = {broker.port}\ntopic = {TOPIC}\n"
            f"client_id = halle-1\n{extra}")


class MqttTest(unittest.TestCase):
    def setUp(self):
        self.temp = TempDir()
        self.cleanups = []

    def tearDown(self):
        for stop in reversed(self.cleanups):
            stop()
        self.temp.cleanup()

    def broker(self, users=None, tls=False):
        broker = Broker(self.temp.path, users, tls).start()
        self.cleanups.append(broker.stop)
        return broker

    def subscriber(self, broker, **kwargs):
        sub = Subscriber(broker, [TOPIC + "/#", "homeassistant/#"], **kwargs)
        self.cleanups.append(sub.stop)
        return sub

    def driver(self, text, **kwargs):
        driver = Driver(self.temp.path, text, **kwargs)
        self.cleanups.append(driver.kill)
        return driver

    def record(self, driver, file):
        driver.send(f"start {file}")
        time.sleep(0.3)
        driver.send("end")

    def test_levels_recording_state_and_recordings_reach_a_subscriber(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        time.sleep(0.3)
        driver = self.driver(settings(broker))
        self.assertEqual(driver.ready, "ready mqtt on metrics off")
        sub.wait(TOPIC + "/availability")
        driver.send("level 63.5")
        sub.wait(TOPIC + "/level", 5)
        driver.send("level 88")
        self.record(driver, "Laerm-1.wav")
        [message] = sub.wait(TOPIC + "/recordings")
        figures = driver.finish()
        sub.wait(TOPIC + "/availability", 2)

        levels = sub.on(TOPIC + "/level")
        self.assertIn("63.5", levels)
        self.assertIn("88", levels)
        for level in levels:
            float(level)  # a plain number, nothing else
        self.assertEqual(sub.on(TOPIC + "/recording"), ["OFF", "ON", "OFF"])
        self.assertEqual(sub.on(TOPIC + "/availability"), ["online", "offline"])
        recording = json.loads(message)
        self.assertEqual(set(recording),
                         {"file", "start", "end", "trigger", "threshold", "lmax", "laeq"})
        self.assertEqual(recording["file"], "Laerm-1.wav")
        self.assertEqual(recording["trigger"], "automatic")
        self.assertEqual(recording["threshold"], 70)
        self.assertEqual(recording["lmax"], 88)
        self.assertAlmostEqual(recording["laeq"], 88)
        start = datetime.datetime.fromisoformat(recording["start"])
        end = datetime.datetime.fromisoformat(recording["end"])
        self.assertIsNotNone(start.utcoffset())
        self.assertLess(abs(datetime.datetime.now(datetime.timezone.utc) - end).total_seconds(),
                        30)
        self.assertGreater((end - start).total_seconds(), 0.2)
        self.assertEqual(driver.log(), [])
        self.assertLess(figures["max_us"], BOUND_US)

    def test_retained_state_and_discovery_for_home_assistant(self):
        broker = self.broker()
        driver = self.driver(settings(broker))
        driver.send("start Laerm-2.wav")
        time.sleep(0.5)
        # Someone who subscribes later, as Home Assistant after a restart.
        sub = self.subscriber(broker, client_id="home-assistant")
        sensor, = sub.wait("homeassistant/sensor/halle-1/level/config")
        binary, = sub.wait("homeassistant/binary_sensor/halle-1/recording/config")
        self.assertEqual(sub.wait(TOPIC + "/recording"), ["ON"])
        self.assertEqual(sub.wait(TOPIC + "/availability"), ["online"])
        driver.finish()

        device = {"identifiers": ["halle-1"], "manufacturer": "Schallwarte",
                  "model": "Schallwarte", "name": "Schallwarte " + os.uname().nodename}
        level = json.loads(sensor)
        self.assertEqual(level, {
            "name": "Level", "unique_id": "halle-1_level", "state_topic": TOPIC + "/level",
            "unit_of_measurement": "dB(A)", "device_class": "sound_pressure",
            "state_class": "measurement", "availability_topic": TOPIC + "/availability",
            "device": device})
        recording = json.loads(binary)
        self.assertEqual(recording, {
            "name": "Recording", "unique_id": "halle-1_recording",
            "state_topic": TOPIC + "/recording", "payload_on": "ON", "payload_off": "OFF",
            "availability_topic": TOPIC + "/availability", "device": device})

    def test_recordings_while_the_broker_is_down_arrive_when_it_is_back(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        driver = self.driver(settings(broker))
        sub.wait(TOPIC + "/availability")
        time.sleep(1.5)  # the subscriber's session is saved
        self.record(driver, "Laerm-1.wav")
        sub.wait(TOPIC + "/recordings")

        broker.kill()
        for n in (2, 3, 4):
            self.record(driver, f"Laerm-{n}.wav")
        time.sleep(3)  # several seconds without a broker, ticking on
        broker.start()
        messages = sub.wait(TOPIC + "/recordings", 4, timeout=60)
        figures = driver.finish()

        files = [json.loads(m)["file"] for m in messages]
        self.assertEqual(sorted(set(files)), [f"Laerm-{n}.wav" for n in (1, 2, 3, 4)])
        log = driver.log()
        self.assertTrue(any("lost the connection" in line for line in log), log)
        self.assertTrue(any("connected to 127.0.0.1" in line for line in log), log)
        print(f"\nbroker killed: {figures['calls']} journal calls, the longest "
              f"{figures['max_us']} us ({figures['slowest']})")
        self.assertLess(figures["max_us"], BOUND_US)

    def test_a_broker_that_starts_later_is_found(self):
        broker = Broker(self.temp.path)
        self.cleanups.append(broker.stop)
        driver = self.driver(settings(broker))
        self.record(driver, "Laerm-8.wav")
        time.sleep(2)
        broker.start()
        sub = self.subscriber(broker)
        [message] = sub.wait(TOPIC + "/recordings", timeout=30)
        sub.wait(TOPIC + "/level")
        figures = driver.finish()
        self.assertEqual(json.loads(message)["file"], "Laerm-8.wav")
        self.assertEqual(driver.log(), [
            f"MQTT: cannot reach 127.0.0.1:{broker.port} (Connection refused); "
            "trying again in the background",
            f"MQTT: connected to 127.0.0.1:{broker.port}"])
        self.assertLess(figures["max_us"], BOUND_US)

    def test_at_most_100_recordings_wait_for_the_broker(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        time.sleep(1.5)  # the subscriber's session is saved
        broker.kill()
        driver = self.driver(settings(broker), tick_ms=10)
        for n in range(1, 106):
            driver.send(f"start Laerm-{n}.wav")
            driver.send("end")
        broker.start()
        messages = sub.wait(TOPIC + "/recordings", 100, timeout=60)
        time.sleep(1)
        figures = driver.finish()
        files = {json.loads(m)["file"] for m in sub.on(TOPIC + "/recordings")}
        self.assertEqual(files, {f"Laerm-{n}.wav" for n in range(1, 101)})
        self.assertGreaterEqual(len(messages), 100)
        dropped = [line for line in driver.log() if "dropped" in line]
        self.assertEqual(dropped, ["MQTT: 100 recordings' messages are waiting for the broker; "
                                   "newer ones are dropped"])
        self.assertLess(figures["max_us"], BOUND_US)

    def test_a_broker_whose_connect_hangs_holds_up_neither_ticks_nor_the_end(self):
        # A listening socket whose queue is full: the SYN goes unanswered, as
        # with an address behind a firewall that drops it.
        hung = socket.socket()
        self.cleanups.append(hung.close)
        hung.bind(("127.0.0.1", 0))
        hung.listen(0)
        port = hung.getsockname()[1]
        for _ in range(3):
            filler = socket.socket()
            self.cleanups.append(filler.close)
            filler.setblocking(False)
            try:
                filler.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
        driver = self.driver(f"[mqtt]\nhost = 127.0.0.1\nport = {port}\n")
        driver.send("level 70")
        time.sleep(1.5)  # the connect is under way
        began = time.monotonic()
        figures = driver.finish()
        ended = time.monotonic() - began
        print(f"\nshut down in {ended:.2f} s with the connect hanging")
        self.assertLess(ended, 3)
        self.assertLess(figures["max_us"], BOUND_US)

    def test_a_broker_that_accepts_and_never_answers_is_named_once(self):
        silent = socket.socket()
        self.cleanups.append(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        port = silent.getsockname()[1]
        driver = self.driver(f"[mqtt]\nhost = 127.0.0.1\nport = {port}\n")
        expected = (f"MQTT: 127.0.0.1:{port} accepted the connection but did not answer within "
                    "10 s; trying again in the background")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len(driver.log()) < 1:
            time.sleep(0.2)
        time.sleep(12)  # it is tried again and still does not answer
        driver.finish()
        self.assertEqual(driver.log(), [expected])

    def test_a_stalled_broker_costs_no_tick_time(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        driver = self.driver(settings(broker), tick_ms=50)
        sub.wait(TOPIC + "/availability")
        os.kill(broker.process.pid, signal.SIGSTOP)
        try:
            driver.send("level 90")
            self.record(driver, "Laerm-5.wav")
            time.sleep(3)
        finally:
            os.kill(broker.process.pid, signal.SIGCONT)
        [message] = sub.wait(TOPIC + "/recordings", timeout=30)
        figures = driver.finish()
        self.assertEqual(json.loads(message)["file"], "Laerm-5.wav")
        print(f"\nbroker stopped: {figures['calls']} journal calls, the longest "
              f"{figures['max_us']} us ({figures['slowest']})")
        self.assertLess(figures["max_us"], BOUND_US)

    def test_credentials(self):
        cases = [
            # password in the file, what the log says
            ("right horse battery", []),
            ("wrong", ["MQTT: 127.0.0.1:{port} refused the connection (Connection Refused: "
                       "not authorised); monitoring goes on, MQTT tries again in the background"]),
        ]
        for password, expected in cases:
            with self.subTest(password=password):
                broker = self.broker(users={"monitor": "right horse battery",
                                            "watcher": "watch"})
                sub = self.subscriber(broker, client_id="watcher" + password[:5],
                                      user=("watcher", "watch"))
                password_file = os.path.join(self.temp.path, "password")
                with open(password_file, "w") as f:
                    f.write(password + "\n")
                os.chmod(password_file, 0o600)  # else the log names it as open to others
                driver = self.driver(settings(broker, "username = monitor\n"
                                              f"password_file = {password_file}\n"))
                for level in (60, 61, 62):
                    driver.send(f"level {level}")
                    time.sleep(1.5)  # the client tries again meanwhile
                self.record(driver, "Laerm-6.wav")
                figures = driver.finish()
                log = driver.log()
                self.assertEqual(log, [line.format(port=broker.port) for line in expected])
                if not expected:
                    self.assertIn("62", sub.on(TOPIC + "/level"))
                    self.assertEqual(len(sub.wait(TOPIC + "/recordings")), 1)
                else:
                    self.assertEqual(sub.on(TOPIC + "/level"), [])
                    with open(os.path.join(self.temp.path, "mosquitto.log")) as f:
                        refused = f.read().count("not authorised")
                    self.assertGreaterEqual(refused, 2, "tried again, said once")
                self.assertGreater(figures["ticks"], 40)  # monitoring went on
                self.assertLess(figures["max_us"], BOUND_US)
                for stop in reversed(self.cleanups):
                    stop()
                self.cleanups.clear()

    def test_tls(self):
        cases = [
            # the CA file the monitor checks the broker against, what the log says
            ("ca.pem", []),
            ("other-ca.pem", ["MQTT: OpenSSL Error[0]: error:0A000086:SSL routines::"
                              "certificate verify failed"]),
        ]
        for ca, expected in cases:
            with self.subTest(ca=ca):
                broker = self.broker(tls=True)
                sub = self.subscriber(broker, client_id="tls" + ca[:5])
                # Each step waits for what it needs, not for a time that a
                # loaded machine may overrun.
                sub.wait_subscribed(broker)
                started = time.monotonic()
                driver = self.driver(settings(broker, f"tls = {self.temp.path}/{ca}\n"))
                driver.send("level 77")
                if expected:
                    wait_for(lambda: driver.log(), 30, "the refusal in the log")
                    time.sleep(2)  # a second try (1 s on) meanwhile, not logged again
                else:
                    sub.wait(TOPIC + "/availability", timeout=30)
                time.sleep(max(0.0, 3.5 - (time.monotonic() - started)))
                self.record(driver, "Laerm-7.wav")
                if not expected:
                    sub.wait(TOPIC + "/recordings")
                figures = driver.finish()
                self.assertEqual(driver.log(), expected)
                self.assertEqual("77" in sub.on(TOPIC + "/level"), not expected)
                self.assertGreater(figures["ticks"], 25)  # monitoring went on
                self.assertLess(figures["max_us"], BOUND_US)
                for stop in reversed(self.cleanups):
                    stop()
                self.cleanups.clear()


if __name__ == "__main__":
    unittest.main()
