"""The real servers the exporters talk to, each started on 127.0.0.1 on a free
port with its own configuration and data under a temporary directory and
stopped again by its process id; and the exporter driver that stands in for
the monitor."""

import getpass
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

DRIVER = os.environ.get("EXPORTER_DRIVER", "exporter_driver")
# Debian puts the broker in /usr/sbin, which an ordinary user's PATH lacks.
MOSQUITTO = shutil.which("mosquitto") or shutil.which("mosquitto", path="/usr/sbin") or "mosquitto"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def stop(process, sig=signal.SIGTERM):
    if process and process.poll() is None:
        os.kill(process.pid, sig)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def make_certificates(directory):
    """A CA, a server certificate for 127.0.0.1 signed by it, and a second CA
    that signed nothing (other-ca.pem). Returns the CA's file."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-keyout", f"{name}.key", "-out", f"{name}.pem", "-subj", f"/CN={name}")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-out", "server.pem", "-extfile", "san.cnf")
    return os.path.join(directory, "ca.pem")


class Broker:
    """A mosquitto broker. users: {name: password}; none means anonymous."""

    def __init__(self, directory, users=None, tls=False):
        self.directory = directory
        self.port = free_port()
        self.process = None
        self.ca = None
        conf = [
            f"listener {self.port} 127.0.0.1",
            f"user {getpass.getuser()}",
            # The subscriber's session and its queued messages survive a kill.
            "persistence true",
            f"persistence_location {directory}/",
            "autosave_interval 1",
            f"log_dest file {directory}/mosquitto.log",
        ]
        if users:
            passwords = os.path.join(directory, "passwords")
            for i, (name, password) in enumerate(users.items()):
                subprocess.run(["mosquitto_passwd", "-b"] + ([] if i else ["-c"])
                               + [passwords, name, password], check=True)
            os.chmod(passwords, 0o600)
            conf += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            conf += ["allow_anonymous true"]
        if tls:
            self.ca = make_certificates(directory)
            conf += [f"cafile {self.ca}", f"certfile {directory}/server.pem",
                     f"keyfile {directory}/server.key"]
        self.conf = os.path.join(directory, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(conf) + "\n")

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: port_open(self.port), 10, "mosquitto to listen")
        return self

    def kill(self):
        stop(self.process, signal.SIGKILL)

    def stop(self):
        stop(self.process)


class Subscriber:
    """mosquitto_sub -v with a persistent session, its lines kept as (topic, payload)."""

    def __init__(self, broker, topics, client_id="subscriber", user=None):
        self.topics = list(topics)
        self.out = open(os.path.join(broker.directory, client_id + ".txt"), "w+")
        command = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v",
                   "-q", "1", "-c", "-i", client_id]
        if broker.ca:
            command += ["--cafile", broker.ca]
        if user:
            command += ["-u", user[0], "-P", user[1]]
        for topic in topics:
            command += ["-t", topic]
        self.process = subprocess.Popen(command, stdout=self.out, stderr=subprocess.DEVNULL)

    def messages(self):
        with open(self.out.name) as f:
            return [tuple(line.rstrip("\n").split(" ", 1)) for line in f if " " in line]

    def on(self, topic):
        return [payload for t, payload in self.messages() if t == topic]

    def wait(self, topic, count=1, timeout=15):
        return wait_for(lambda: len(self.on(topic)) >= count and self.on(topic), timeout,
                        f"{count} message(s) on {topic}")

    def stop(self):
        stop(self.process)
        self.out.close()

    def wait_subscribed(self, broker, timeout=30):
        """Returns once the broker delivers to this subscriber: a loaded
        machine may take seconds for its (TLS) connection and subscription."""
        probe = self.topics[0].rstrip("#") + "probe"
        command = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", probe,
                   "-m", "probe"] + (["--cafile", broker.ca] if broker.ca else [])
        deadline = time.monotonic() + timeout
        while not self.on(probe):
            if time.monotonic() > deadline:
                raise AssertionError(f"the subscriber got nothing in {timeout} s")
            subprocess.run(command, timeout=timeout, capture_output=True)
            time.sleep(0.2)


class Prometheus:
    """A Prometheus server scraping the given targets every second."""

    def __init__(self, directory, targets):
        self.directory = directory
        self.port = free_port()
        self.conf = os.path.join(directory, "prometheus.yml")
        with open(self.conf, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: schallwarte\n    static_configs:\n"
                    f"      - targets: {json.dumps(targets)}\n")
        self.process = None

    def start(self):
        self.log = log = open(os.path.join(self.directory, "prometheus.log"), "w")
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={self.conf}",
             f"--storage.tsdb.path={self.directory}/data",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=log, stderr=log)
        wait_for(self.ready, 30, "Prometheus to be ready")
        return self

    def ready(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=1) as r:
                return r.status == 200
        except OSError:
            return False

    def query(self, promql):
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?"
               + urllib.parse.urlencode({"query": promql}))
        with urllib.request.urlopen(url, timeout=5) as r:
            answer = json.load(r)
        assert answer["status"] == "success", answer
        return answer["data"]["result"]

    def stop(self):
        stop(self.process)
        self.log.close()


class Driver:
    """The exporter driver: the monitor's journal calls, ticking on its own."""

    def __init__(self, directory, settings, tick_ms=100, name="driver", extra=()):
        self.conf = os.path.join(directory, name + ".conf")
        with open(self.conf, "w") as f:
            f.write(settings)
        self.stderr = open(os.path.join(directory, name + ".err"), "w+")
        self.process = subprocess.Popen(
            [DRIVER, "--config", self.conf, "--tick-ms", str(tick_ms), *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        self.lines = []
        self.eof = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.wait_line(lambda line: line.startswith("ready"), 10)

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.eof = True
            self.changed.notify_all()

    def wait_line(self, match, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = [line for line in self.lines if match(line)]
                if found:
                    return found[-1]
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError(f"driver said {self.lines}")
                self.changed.wait(left)

    def send(self, command, timeout=10):
        """Sends a command and returns once its journal calls have returned."""
        count = sum(1 for line in self.lines if line == "done " + command)
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        self.wait_line(lambda _: sum(1 for l in self.lines if l == "done " + command) > count,
                       timeout)

    def finish(self):
        """Ends the run; its figures: calls, max_us, slowest, ticks, recordings."""
        self.send("quit")
        self.process.stdin.close()
        self.process.wait(timeout=20)
        words = self.wait_line(lambda line: line.startswith("calls "), 1).split()
        figures = dict(zip(words[::2], words[1::2]))
        return {k: (v if k == "slowest" else int(v)) for k, v in figures.items()}

    def log(self):
        self.stderr.flush()
        with open(self.stderr.name) as f:
            return [line for line in f.read().splitlines() if line]

    def kill(self):
        stop(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class TempDir:
    def __init__(self):
        self.handle = tempfile.TemporaryDirectory(prefix="schallwarte-exporters-")
        self.path = self.handle.name

    def cleanup(self):
        self.handle.cleanup()
