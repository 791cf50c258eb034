#!/usr/bin/env python3
"""Runs `tarvik --headless` against `tarvik-sim` while events flow, and checks the log.

crash: SIGKILL at random moments, restart each time; the system files must stay whole and
       loadable, and no event may be lost; an event may be logged twice only when it was
       logged in the last second before a kill.
soak:  every fault the simulator has, at random, with clean stops now and then; every event
       must be logged exactly once. With --outages also the log folder replaced by a file, the
       serial device unplugged and the broker stopped, for a few seconds each.
With --mqtt the program publishes every logged line to a broker of the harness's own, and a
subscriber with a session that outlives the broker's restarts must receive every line of every
log at least once, each under its line's id; repeats are counted.
Both run one controller and then `--all` with three on the line (--line picks one), edit
cards and door settings in the system files while the program is stopped and check at the
end that the simulated controllers hold them.

Every event carries its own card number, so that a log line tells which event it is; event n
goes to controller n modulo the number of controllers, so its log folder is known too.
"""

import argparse
import collections
import ctypes
import getpass
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

LINES = {"one": ["00AB"], "all": ["00AB", "1A2B", "2C3D"]}

# The system file: one record of REC_SIZE bytes, little-endian.
REC_SIZE = 67928
USERS_AT, USER_SIZE, USER_COUNT = 36, 132, 512  # the user table
USER_CARD = 0  # in a user: the card value, 4 bytes
SEND_PENDING, READ_PENDING = 128, 129  # in a user: flags for the card's tasks
SET_CONF_LO = 67620  # flag: the door settings wait to be sent
READ_CONF = 67622  # flag: the door settings wait to be read
DOOR_SETTINGS = 67630  # DUT, DOT, AT, ICS, one byte each
SERIAL_AT = 67636  # the controller's serial, 2 bytes
EDITED_USERS = 16

# Doubled events must have been logged this close to a kill: the one second of the
# design plus the time the loaded machine takes between two drains.
DOUBLE_WINDOW = 1.0
DOUBLE_SLACK = 0.5
# How long a simulator answer or a stopping program may take before the run fails.
SIM_TIMEOUT = 30
STOP_TIMEOUT = 30
# How long the broker may take to listen, and the subscriber to have every logged line.
BROKER_TIMEOUT = 10
PUBLISH_TIMEOUT = 60
SITE = "soak"

CARD_RE = re.compile(r"card ([0-9A-F]{2}):(\d{5})")


class RunError(Exception):
    """A fault of the harness's own tools (the simulator, a thread): the run cannot go on."""


def event_card(n):
    return f"{0x10 + n // 60000:02X}:{n % 60000:05d}"


def event_id(line):
    m = CARD_RE.search(line)
    if not m:
        return None
    return (int(m.group(1), 16) - 0x10) * 60000 + int(m.group(2))


def exchange_paths(a, b):
    """Swaps two names at once where the kernel can, so no moment has neither."""
    libc = ctypes.CDLL(None, use_errno=True)
    rename_exchange = 2
    if libc.renameat2(-100, os.fsencode(a), -100, os.fsencode(b), rename_exchange) == 0:
        return
    tmp = Path(str(a) + ".swap")
    os.rename(a, tmp)
    os.rename(b, a)
    os.rename(tmp, b)


def terminate(proc, seconds=10):
    """SIGTERM to a process of ours, SIGKILL when it is still there after `seconds`."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Sim:
    """tarvik-sim with its control lines on stdin; every answer awaited at most SIM_TIMEOUT."""

    def __init__(self, binary, serials, ini, seed):
        write_ini = ["--write-ini", str(ini)] if ini else []
        self.proc = subprocess.Popen(
            [binary, *serials, "--seed", str(seed), *write_ini],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            bufsize=1)
        self.answers = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.lock = threading.Lock()
        self.device = self._line("the device line")

    def _read(self):
        for line in self.proc.stdout:
            self.answers.put(line.rstrip("\n"))
        self.answers.put(None)

    def _read_err(self):
        self.stderr = self.proc.stderr.read().splitlines()

    def _line(self, waiting_for):
        try:
            line = self.answers.get(timeout=SIM_TIMEOUT)
        except queue.Empty:
            raise RunError(f"tarvik-sim gave no answer in {SIM_TIMEOUT} s to {waiting_for}")
        if line is None:
            raise RunError(f"tarvik-sim ended before {waiting_for}: {self.stderr}")
        return line

    def run(self, statement):
        with self.lock:
            self.proc.stdin.write(statement + "\n")
            self.proc.stdin.flush()
            lines = []
            while True:
                line = self._line(statement)
                lines.append(line)
                if statement.startswith("dump"):
                    if line == "end":
                        return lines
                elif line == "ok" or line.startswith("ok "):
                    return lines
                elif line.startswith("error"):
                    raise RunError(f"tarvik-sim: {statement}: {line}")

    def dump(self, serial):
        fields, cards = {}, {}
        for line in self.run(f"dump {serial}"):
            words = line.split()
            if words and words[0] == "controller":
                fields = dict(w.split("=", 1) for w in words if "=" in w)
            elif words and words[0] == "card":
                cards[int(words[1])] = int(words[2], 16)
        return fields, cards

    def stop(self):
        """Ends the simulator by its own process; safe to call twice."""
        terminate(self.proc)


class Feeder(threading.Thread):
    """Appends one event with its own card, `rate` a second, taking the controllers in turn.
    A failure ends the feeding and is kept for the harness, which fails the run with it."""

    def __init__(self, sim, serials, rate):
        super().__init__(daemon=True)
        self.sim, self.serials, self.rate, self.count = sim, serials, rate, 0
        self.halt = threading.Event()
        self.error = None

    def run(self):
        try:
            next_at = time.monotonic()
            while not self.halt.is_set():
                serial = self.serials[self.count % len(self.serials)]
                self.sim.run(f"event {serial} P {event_card(self.count)}")
                self.count += 1
                next_at += 1.0 / self.rate
                self.halt.wait(max(0.0, next_at - time.monotonic()))
        except Exception as e:  # noqa: BLE001 - any failure must reach the harness
            self.error = e

    def check(self):
        if self.error is not None:
            raise RunError(f"the event feeder failed after {self.count} events: {self.error}")

    def stop(self):
        self.halt.set()
        self.join()
        self.check()


class App:
    """One run of tarvik --headless; every line it prints, with the time it came, and its
    stderr, killed or not."""

    def __init__(self, binary, work, all_line, extra):
        cmd = [binary, "--headless", "--workdir", str(work)] + (["--all"] if all_line else [])
        cmd += extra
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.started = time.monotonic()
        self.lines = []
        self.stderr = b""
        self.outage_seen = False  # an outage fell into this run: stderr may speak of it
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append((time.monotonic(), raw.decode("cp1252", "replace").rstrip("\n")))

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def _join(self):
        self.reader.join()
        self.err_reader.join()

    def kill(self):
        """SIGKILL; the exit code when the program had already ended by itself, else None."""
        code = self.proc.poll()
        at = time.monotonic()
        if code is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self._join()
        return at, code

    def stop(self):
        """SIGTERM; None when the program ended with 0, else what went wrong."""
        if (code := self.proc.poll()) is not None:
            self._join()
            return f"the program ended by itself with {code} before the stop"
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.kill()
            return f"the program still ran {STOP_TIMEOUT} s after SIGTERM"
        self._join()
        return None if code == 0 else f"SIGTERM ended the program with {code}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Broker:
    """A mosquitto of the run's own on a loopback port, its sessions and queues kept in its
    folder across a stop; started again on the same port."""

    def __init__(self, folder):
        self.folder = folder
        folder.mkdir()
        self.port = free_port()
        self.conf = folder / "mosquitto.conf"
        self.conf.write_text("\n".join([
            f"listener {self.port} 127.0.0.1",
            "allow_anonymous true",
            "persistence true",
            f"persistence_location {folder}/",
            "set_tcp_nodelay true",
            # A subscriber that falls behind must not lose messages on the broker's side.
            "max_queued_messages 0",
            # Started by root, the broker would read its files as another user.
            f"user {getpass.getuser()}",
            "log_dest stdout",
        ]) + "\n")
        self.proc = None
        self.log = None
        self.start()

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"

    def start(self):
        self.log = open(self.folder / "mosquitto.log", "ab")
        self.proc = subprocess.Popen(["mosquitto", "-c", str(self.conf)], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        end = time.monotonic() + BROKER_TIMEOUT
        while time.monotonic() < end and self.proc.poll() is None:
            if listens(self.port):
                return
            time.sleep(0.05)
        code = self.proc.poll()
        self.stop()
        why = (f"ended with {code}" if code is not None
               else f"did not listen on port {self.port} in {BROKER_TIMEOUT} s")
        raise RunError(f"mosquitto {why}; see {self.folder / 'mosquitto.log'}")

    def stop(self):
        """SIGTERM, so that it saves its sessions; safe to call twice."""
        if self.proc is not None:
            terminate(self.proc)
        if self.log is not None:
            self.log.close()
            self.log = None


class Subscriber:
    """mosquitto_sub with a persistent session on every controller's events; its output is
    read all the time, since a subscriber whose pipe fills stops taking messages."""

    def __init__(self, broker):
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port),
             "-q", "1", "-c", "-i", "soak-check", "-v", "-d", "-t", f"tarvik/{SITE}/+/event"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.messages = []  # (serial of the topic, id, line) in the order received
        self.bad = []  # payloads that are no event
        self.other = collections.deque(maxlen=20)  # the last of its debug lines, for a failure
        self.subscribed = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.subscribed.wait(BROKER_TIMEOUT):
            self.stop()
            raise RunError(f"mosquitto_sub did not subscribe in {BROKER_TIMEOUT} s: "
                           f"{list(self.other)}")

    def _read(self):
        prefix = f"tarvik/{SITE}/".encode()
        for raw in self.proc.stdout:
            raw = raw.rstrip(b"\n")
            if raw.startswith(prefix):
                topic, _, payload = raw.partition(b" ")
                try:
                    event = json.loads(payload)
                    self.messages.append((topic.split(b"/")[2].decode(), event["id"],
                                          event["line"]))
                except (ValueError, KeyError, TypeError):
                    self.bad.append(raw.decode(errors="replace"))
            else:
                self.other.append(raw.decode(errors="replace"))
                if b"SUBACK" in raw:
                    self.subscribed.set()

    def stop(self):
        terminate(self.proc)
        self.reader.join()


def log_lines(work, serial):
    """Every line of the controller's log files: id of the events that carry it -> the line."""
    lines = {}
    folder = work / "Logs" / serial
    for f in sorted(folder.glob("*.log")) if folder.is_dir() else []:
        data = f.read_bytes()
        at = 0
        while (end := data.find(b"\r\n", at)) >= 0:
            lines[f"{serial}-{f.stem}-{at}"] = data[at:end].decode("cp1252", "replace")
            at = end + 2
    return lines


class Outage:
    """A fault outside the line: the log folder made unusable, the serial device gone, or the
    broker stopped."""

    def __init__(self, harness, kind, seconds):
        self.h, self.kind = harness, kind
        self.until = time.monotonic() + seconds
        if kind == "log":
            logs = harness.work / "Logs"
            logs.mkdir(exist_ok=True)
            self.blocker = harness.work / "Logs.blocker"
            self.blocker.write_bytes(b"not a folder\n")
            exchange_paths(logs, self.blocker)  # Logs is now a file, the folder aside
        elif kind == "mqtt":
            harness.broker.stop()
        else:
            harness.sim.run("unplug")

    def end(self):
        if self.kind == "log":
            exchange_paths(self.h.work / "Logs", self.blocker)
            self.blocker.unlink()
        elif self.kind == "mqtt":
            self.h.broker.start()
        else:
            device = self.h.sim.run("plug")[-1].split(" ", 1)[1]
            self.h.link_port(device)


class Harness:
    """One run: the working folder, the simulator and every program started. Used as a
    context manager, it stops all it started however the run ends."""

    def __init__(self, args, mode, line):
        self.args, self.mode = args, mode
        self.serials = LINES[line]
        self.all_line = line == "all"
        self.rng = random.Random(args.seed)
        self.work = Path(tempfile.mkdtemp(prefix=f"tarvik-{mode}-{line}-"))
        self.sim = None
        self.feeder = None
        self.app = None  # the program running now
        self.outage = None
        self.broker = None
        self.subscriber = None
        self.runs = []  # (App, end time) of the runs that ended
        self.cards = {}  # (serial, edited user position) -> card value
        self.settings = {}  # serial -> door settings written
        self.edits = 0
        self.cut_saves = 0
        self.publishing = ""  # the summary's words on publishing
        self.outages = {"log": 0, "port": 0, "mqtt": 0}
        self.failures = []

    def __enter__(self):
        try:
            return self._enter()
        except BaseException:
            # Not yet a context: what was started must be stopped here.
            self.__exit__(*sys.exc_info())
            raise

    def _enter(self):
        (self.work / "Systems").mkdir()
        (self.work / "ctrls.txt").write_bytes("".join(f"{s}\r\n" for s in self.serials).encode())
        ini = self.work / "tarvik.ini"
        # With outages the device may come back under another name, so tarvik.ini names a
        # link that follows it, as a site names its adapter by a stable link.
        unplugs = "port" in self.args.outages
        self.sim = Sim(self.args.sim, self.serials, None if unplugs else ini, self.args.seed)
        if unplugs:
            self.link_port(self.sim.device)
            ini.write_text(f"{self.port_link}\n")
        if self.args.mqtt:
            self.broker = Broker(self.work / "broker")
            self.subscriber = Subscriber(self.broker)
        return self

    @property
    def port_link(self):
        # A name of its own: the port's lock file is named after it.
        return self.work / f"port-{self.work.name}"

    def link_port(self, device):
        tmp = self.port_link.with_suffix(".new")
        tmp.unlink(missing_ok=True)
        tmp.symlink_to(device)
        os.replace(tmp, self.port_link)

    def __exit__(self, kind, error, trace):
        if self.feeder is not None:
            self.feeder.halt.set()
        if self.app is not None:
            self.app.kill()
        if self.sim is not None:
            self.sim.stop()
        if self.subscriber is not None:
            self.subscriber.stop()
        if self.broker is not None:
            self.broker.stop()
        if self.outage is not None and self.outage.kind == "log":
            self.outage.end()
        if kind is not None:
            self.failures.append(f"{kind.__name__}: {error}")
            print(f"working folder kept: {self.work}")
        return False

    def done(self):
        """The exit code; the working folder stays for a look when something failed."""
        if self.failures:
            print(f"working folder kept: {self.work}")
            return 1
        shutil.rmtree(self.work)
        return 0

    def fail(self, text):
        self.failures.append(text)
        print("FAIL:", text, flush=True)

    def sdf(self, serial):
        return self.work / "Systems" / f"{serial}.sdf"

    def start(self):
        site = ["--mqtt", self.broker.url, "--site", SITE] if self.broker else []
        self.app = App(self.args.app, self.work, self.all_line, site)
        self.app.outage_seen = self.outage is not None
        return self.app

    def ended(self, app, at, how):
        """Keeps the run's output in runs/ of the working folder, for a look after a failure."""
        self.runs.append((app, at))
        runs = self.work / "runs"
        runs.mkdir(exist_ok=True)
        text = "".join(f"{t - self.runs[0][0].started:9.3f} {line}\n" for t, line in app.lines)
        err = app.stderr.decode("cp1252", "replace")
        (runs / f"{len(self.runs):03d}-{how}.txt").write_text(f"{text}--- stderr\n{err}")

    def check_stderr(self, app, how):
        """A run says nothing on stderr unless an outage fell into it."""
        if app.stderr and not app.outage_seen:
            self.fail(f"a run {how} printed on stderr: {app.stderr.decode(errors='replace')!r}")

    def kill(self):
        at, code = self.app.kill()
        self.ended(self.app, at, "killed")
        if code is not None:
            self.fail(f"the program ended by itself with {code} before the kill: "
                      f"{self.app.stderr.decode(errors='replace')!r}")
        else:
            self.check_stderr(self.app, "killed")
        self.app = None

    def stop(self):
        fault = self.app.stop()
        self.ended(self.app, time.monotonic(), "stopped")
        if fault:
            self.fail(f"{fault}: {self.app.stderr.decode('cp1252', 'replace')!r}")
        else:
            self.check_stderr(self.app, "stopped")
        self.app = None

    def begin_outage(self, kind, seconds):
        print(f"{kind} outage for {seconds:.1f} s", flush=True)
        self.outage = Outage(self, kind, seconds)
        self.outages[kind] += 1
        if self.app is not None:
            self.app.outage_seen = True

    def end_outage(self):
        if self.outage is not None:
            print(f"{self.outage.kind} outage over", flush=True)
            self.outage.end()
            self.outage = None

    def record(self, serial):
        sdf = self.sdf(serial)
        return sdf.read_bytes() if sdf.exists() else None

    def check_files(self, when, killed=False):
        names = sorted(p.name for p in (self.work / "Systems").iterdir())
        # The system files, what each saved record holds of its kept edits, and what the
        # program keeps of its own on the broker.
        kept = {f"{s}.sdf" for s in self.serials} | {f"{s}.held" for s in self.serials}
        kept.add("published.txt")
        # A kill in the middle of a save leaves its temporary (the name, a dot, eight hex
        # digits); the next start removes it, so after a stop none may be left.
        cut = {n for n in names if killed and re.fullmatch(r"(.+)\.[0-9a-f]{8}", n)
               and n[:-9] in kept}
        if not set(names) <= kept | cut:
            self.fail(f"{when}: Systems/ holds {names}")
        self.cut_saves += len(cut)
        for serial in self.serials:
            data = self.record(serial)
            if data is None:
                continue
            if len(data) != REC_SIZE:
                self.fail(f"{when}: {serial}.sdf has {len(data)} bytes")
            elif struct.unpack_from("<H", data, SERIAL_AT)[0] != int(serial, 16):
                self.fail(f"{when}: {serial}.sdf names another controller")

    def settled(self, serial):
        """The controller's cards and settings are read: edits need a settled record."""
        data = self.record(serial)
        return bool(data) and len(data) == REC_SIZE and data[READ_CONF] == 0 and not any(
            data[USERS_AT + i * USER_SIZE + READ_PENDING] for i in range(USER_COUNT))

    def wait_until_settled(self, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if all(self.settled(s) for s in self.serials):
                return True
            time.sleep(0.2)
        return False

    def edit(self):
        """A card and, now and then, the door settings changed in a stopped program's file."""
        serial = self.rng.choice(self.serials)
        data = self.record(serial)
        if data is None or len(data) != REC_SIZE:
            return
        rec = bytearray(data)
        pos = self.rng.randrange(EDITED_USERS)
        card = (self.rng.randrange(1, 256) << 24) | (self.rng.randrange(65536) << 8) | 1
        at = USERS_AT + pos * USER_SIZE
        struct.pack_into("<I", rec, at + USER_CARD, card)
        rec[at + SEND_PENDING] = 1
        rec[at + READ_PENDING] = 0
        self.cards[(serial, pos)] = card
        if self.rng.random() < 0.3:
            settings = [self.rng.randrange(1, 100) for _ in range(4)]
            self.settings[serial] = settings
            rec[DOOR_SETTINGS:DOOR_SETTINGS + 4] = bytes(settings)
            rec[SET_CONF_LO] = 1
        tmp = self.sdf(serial).with_suffix(".edit")
        tmp.write_bytes(rec)
        os.replace(tmp, self.sdf(serial))
        self.edits += 1

    def drained(self):
        for serial in self.serials:
            fields, _ = self.sim.dump(serial)
            if fields.get("in") != fields.get("out"):
                return False
        return True

    def catch_up(self, total, timeout=120):
        """Until every fed event is in the log files and no controller has anything unread."""
        end = time.monotonic() + timeout
        seen, still_since = -1, time.monotonic()
        while time.monotonic() < end:
            self.feeder.check()
            logged, _ = self.logged()
            drained = self.drained()
            if drained and all(i in logged for i in range(total)):
                return True
            if len(logged) != seen:
                seen, still_since = len(logged), time.monotonic()
            elif drained and time.monotonic() - still_since > 5:
                return False  # nothing more will come
            time.sleep(0.5)
        return False

    def logged(self):
        """Event id -> times logged, and the ids found in another controller's folder."""
        counts, misplaced = {}, []
        for k, serial in enumerate(self.serials):
            folder = self.work / "Logs" / serial
            for f in sorted(folder.glob("*.log")) if folder.is_dir() else []:
                for line in f.read_bytes().decode("cp1252", "replace").splitlines():
                    n = event_id(line)
                    if n is not None:
                        counts[n] = counts.get(n, 0) + 1
                        if n % len(self.serials) != k:
                            misplaced.append(n)
        return counts, misplaced

    def edits_missing(self):
        """The edited cards and settings that the controllers do not hold yet."""
        missing = []
        for serial in self.serials:
            fields, cards = self.sim.dump(serial)
            missing += [(serial, p) for (s, p), c in self.cards.items()
                        if s == serial and cards.get(p, 0) != c]
            if serial in self.settings:
                got = [int(fields.get(k, "-1")) for k in ("dut", "dot", "at", "ics")]
                if got != self.settings[serial]:
                    missing.append(f"{serial} settings {got} != {self.settings[serial]}")
        return missing

    def check_edits(self):
        lost = self.edits_missing()
        for serial in self.serials:
            data = self.record(serial)
            pending = [i for i in range(USER_COUNT)
                       if data[USERS_AT + i * USER_SIZE + SEND_PENDING]]
            if pending or data[SET_CONF_LO]:
                self.fail(f"edits still pending in {serial}.sdf: users {pending}")
        if lost:
            self.fail(f"edits not on the controllers: {lost}")

    def published(self):
        """Every logged line (id -> line), those never received, the received events that are
        no logged line under their id (or came on another controller's topic), the repeats."""
        logged = {}
        for serial in self.serials:
            logged.update(log_lines(self.work, serial))
        got = list(self.subscriber.messages)
        ids = {n for _, n, _ in got}
        unpublished = [n for n in logged if n not in ids]
        wrong = [(s, n, line) for s, n, line in got
                 if logged.get(n) != line or not n.startswith(f"{s}-")]
        return logged, unpublished, wrong, len(got) - len(ids)

    def wait_until_published(self):
        by = time.monotonic() + PUBLISH_TIMEOUT
        while self.published()[1] and time.monotonic() < by:
            time.sleep(0.5)

    def check_published(self):
        """The summary's words on publishing; empty without a broker."""
        if self.subscriber is None:
            return ""
        logged, unpublished, wrong, repeats = self.published()
        received = self.work / "received.txt"
        received.write_text("".join(f"{s} {n} {line}\n" for s, n, line in
                                    self.subscriber.messages))
        if unpublished:
            ended = self.subscriber.proc.poll()
            why = "" if ended is None else (f"; mosquitto_sub ended with {ended}: "
                                            f"{list(self.subscriber.other)}")
            self.fail(f"{len(unpublished)} logged lines never received, first "
                      f"{unpublished[:5]} (all received in {received}){why}")
        if wrong:
            self.fail(f"{len(wrong)} received events are no logged line under their id, first "
                      f"{wrong[:3]}")
        if self.subscriber.bad:
            self.fail(f"{len(self.subscriber.bad)} messages that are no event, first "
                      f"{self.subscriber.bad[:3]}")
        return (f", {len(logged) - len(unpublished)} published, {len(unpublished)} unpublished, "
                f"{repeats} repeats")

    def first_prints(self):
        """Event id -> (run index, time) of the first line printed for it."""
        first = {}
        for k, (app, _) in enumerate(self.runs):
            for t, line in app.lines:
                n = event_id(line)
                if n is not None and n not in first:
                    first[n] = (k, t)
        return first

    def begin(self):
        """The first run, until the controllers are read; then events start to flow."""
        self.start()
        if not self.wait_until_settled():
            raise RunError("the first run never settled its system files")
        self.feeder = Feeder(self.sim, self.serials, self.args.rate)
        self.feeder.start()

    def finish(self):
        """Stops feeding, lets the last run catch up and stops it; checks files and log."""
        self.end_outage()
        self.feeder.stop()
        total = self.feeder.count
        if not self.catch_up(total):
            self.fail("the log did not catch up with the controllers")
        # A program killed just before has only now been started again; its SIGTERM handler is
        # in place once it prints its first line.
        up_by = time.monotonic() + 30
        while not self.app.lines and time.monotonic() < up_by:
            time.sleep(0.1)
        # An edit made just before the last start is sent once the controller is found again;
        # the log may have caught up before that.
        edits_by = time.monotonic() + 60
        while self.edits_missing() and time.monotonic() < edits_by:
            time.sleep(0.5)
        if self.subscriber is not None:
            self.wait_until_published()
        self.stop()
        self.publishing = self.check_published()
        self.check_files("at the end")
        counts, misplaced = self.logged()
        lost = [i for i in range(total) if i not in counts]
        doubled = {i: c - 1 for i, c in counts.items() if c > 1}
        stray = [i for i in counts if i >= total]
        for serial in self.serials:
            fields, _ = self.sim.dump(serial)
            if fields.get("lost", "0") != "0":
                self.fail(f"the simulated ring of {serial} overflowed: {fields['lost']} events")
        if lost:
            self.fail(f"{len(lost)} events lost, first {lost[:10]}")
        if stray:
            self.fail(f"events logged that were never made: {stray[:10]}")
        if misplaced:
            self.fail(f"events logged in another controller's folder: {misplaced[:10]}")
        self.check_edits()
        return total, lost, doubled


def crash(args, line):
    with Harness(args, "crash", line) as h:
        h.begin()
        for k in range(args.kills):
            time.sleep(h.rng.uniform(0.05, 1.5))
            h.feeder.check()
            h.kill()
            h.check_files(f"after kill {k + 1}", killed=True)
            if h.rng.random() < 0.2:
                h.edit()
            h.start()
        total, lost, doubled = h.finish()

        first = h.first_prints()
        late = []
        for n in doubled:
            if n not in first:
                continue
            k, t = first[n]
            end = h.runs[k][1]
            if end - t > DOUBLE_WINDOW + DOUBLE_SLACK:
                late.append((n, round(end - t, 2)))
        if late:
            h.fail(f"{len(late)} doubled events were logged well before a kill: {late[:10]}")
        per_kill = {}
        for n in doubled:
            if n in first:
                per_kill[first[n][0]] = per_kill.get(first[n][0], 0) + 1
        print(f"crashtest ({len(h.serials)} on the line): {args.kills} kills survived, "
              f"{total} events, {len(lost)} lost, {sum(doubled.values())} doubled (at most "
              f"{max(per_kill.values(), default=0)} at one kill), {h.edits} edits"
              f", {h.cut_saves} saves cut{h.publishing}, {len(h.failures)} failures")
    return h.done()


FAULTS = [
    lambda r: f"silence-frames {r.randrange(1, 12)}",
    lambda r: f"silence-ms {r.randrange(50, 1500)}",
    lambda r: f"lose-ack {r.randrange(1, 5)}",
    lambda r: f"no-answer {r.randrange(1, 5)}",
    lambda r: f"bad-checksum {r.randrange(1, 5)}",
    lambda r: f"short-reply {r.randrange(1, 5)}",
    lambda r: f"noise {r.randrange(1, 20)} {r.randrange(1, 4)}",
]
# Of the steps between two line faults, how often an outage starts (when none is on), and
# how long it lasts.
OUTAGE_CHANCE = 0.08
OUTAGE_SECONDS = (1.0, 8.0)


def soak(args, line):
    with Harness(args, "soak", line) as h:
        h.begin()
        faults = 0
        end = time.monotonic() + args.minutes * 60
        # A short run gets each kind of outage asked for at least once from half-time on.
        half = time.monotonic() + args.minutes * 30
        next_stop = time.monotonic() + h.rng.uniform(10, 30)
        while time.monotonic() < end:
            time.sleep(h.rng.uniform(0.2, 2.0))
            h.feeder.check()
            h.sim.run(h.rng.choice(FAULTS)(h.rng))
            faults += 1
            if h.outage is not None and time.monotonic() >= h.outage.until:
                h.end_outage()
            elif args.outages and h.outage is None:
                owed = [k for k in args.outages if not h.outages[k]]
                if owed and time.monotonic() >= half:
                    h.begin_outage(owed[0], h.rng.uniform(*OUTAGE_SECONDS))
                elif h.rng.random() < OUTAGE_CHANCE:
                    h.begin_outage(h.rng.choice(args.outages), h.rng.uniform(*OUTAGE_SECONDS))
            if time.monotonic() >= next_stop:
                h.stop()
                h.check_files("after a stop")
                h.edit()
                h.start()
                next_stop = time.monotonic() + h.rng.uniform(10, 30)
        h.sim.run("clear-faults")
        total, lost, doubled = h.finish()
        if doubled:
            h.fail(f"{len(doubled)} events logged twice: {sorted(doubled)[:10]}")
        print(f"soak ({len(h.serials)} on the line): {args.minutes} minutes, {faults} faults, "
              f"{h.outages['log']} log, {h.outages['port']} port and {h.outages['mqtt']} mqtt "
              f"outages, {len(h.runs) - 1} stops, {total} events, {len(lost)} lost, "
              f"{sum(doubled.values())} doubled, {h.edits} edits{h.publishing}, "
              f"{len(h.failures)} failures")
    return h.done()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("mode", choices=["crash", "soak"])
    p.add_argument("count", type=float, nargs="?",
                   help="kills (crash) or minutes (soak), for each line")
    p.add_argument("--app", default="build/bin/tarvik")
    p.add_argument("--sim", default="build/bin/tarvik-sim")
    p.add_argument("--line", choices=["one", "all", "both"], default="both",
                   help="one controller, --all with three, or one after the other")
    p.add_argument("--outages", nargs="?", const="log,port",
                   default=os.environ.get("TARVIK_SOAK_OUTAGES", ""),
                   help="soak: also the log folder taken away (log), the device unplugged "
                        "(port) and the broker stopped (mqtt, implies --mqtt); log,port "
                        "without a value (or TARVIK_SOAK_OUTAGES=log,port)")
    p.add_argument("--mqtt", action="store_true",
                   help="publish to a broker of the run's own; every logged line must reach "
                        "a subscriber")
    p.add_argument("--rate", type=float, default=20, help="events a second")
    p.add_argument("--seed", type=int, default=int(time.time()))
    args = p.parse_args()
    args.outages = [k for k in args.outages.split(",") if k]
    if not set(args.outages) <= {"log", "port", "mqtt"}:
        p.error(f"--outages: some of 'log', 'port' and 'mqtt', not '{','.join(args.outages)}'")
    args.mqtt = args.mqtt or "mqtt" in args.outages
    if args.mqtt and not shutil.which("mosquitto"):
        p.error("--mqtt needs mosquitto and mosquitto-clients (scripts/setup installs them)")
    print(f"seed {args.seed}", flush=True)
    if args.mode == "crash":
        args.kills = int(args.count if args.count is not None else 200)
    else:
        args.minutes = args.count if args.count is not None else 30
    run = crash if args.mode == "crash" else soak
    code = 0
    for line in (["one", "all"] if args.line == "both" else [args.line]):
        try:
            code |= run(args, line)
        except RunError as e:
            print(f"FAIL: {e}", flush=True)
            code = 1
    return code


if __name__ == "__main__":
    sys.exit(main())
