#!/usr/bin/env python3
"""Runs `tarvik --headless` against `tarvik-sim` while events flow, and checks the log.

crash: SIGKILL at random moments, restart each time; the system file must stay whole and
       loadable, and no event may be lost; an event may be logged twice only when it was
       logged in the last second before a kill.
soak:  every fault the simulator has, at random, with clean stops now and then; every event
       must be logged exactly once.
Both edit cards and door settings in the system file while the program is stopped and check
at the end that the simulated controller holds them.

Every event carries its own card number, so that a log line tells which event it is.
"""

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SERIAL = "00AB"
REC_SIZE = 67928
USERS_AT, USER_SIZE = 36, 132
SEND_PENDING, READ_PENDING = 128, 129
SET_CONF_LO, READ_CONF = 67620, 67622
BUF_IN, BUF_OUT, DUT = 67626, 67628, 67630
EDITED_USERS = 16
# Doubled events must have been logged this close to a kill: the one second of the
# design plus the time the loaded machine takes between two drains.
DOUBLE_WINDOW = 1.0
DOUBLE_SLACK = 0.5

CARD_RE = re.compile(r"card ([0-9A-F]{2}):(\d{5})")


def event_card(n):
    return f"{0x10 + n // 60000:02X}:{n % 60000:05d}"


def event_id(line):
    m = CARD_RE.search(line)
    if not m:
        return None
    return (int(m.group(1), 16) - 0x10) * 60000 + int(m.group(2))


class Sim:
    """tarvik-sim with its control lines on stdin."""

    def __init__(self, binary, work, seed):
        self.proc = subprocess.Popen(
            [binary, SERIAL, "--seed", str(seed), "--write-ini", str(work / "tarvik.ini")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.device = self.proc.stdout.readline().strip()
        if not self.device:
            raise SystemExit("tarvik-sim did not start")
        self.lock = threading.Lock()

    def run(self, statement):
        with self.lock:
            self.proc.stdin.write(statement + "\n")
            self.proc.stdin.flush()
            lines = []
            while True:
                line = self.proc.stdout.readline()
                if not line:
                    raise SystemExit("tarvik-sim ended")
                line = line.rstrip("\n")
                lines.append(line)
                if statement.startswith("dump"):
                    if line == "end":
                        return lines
                elif line == "ok" or line.startswith("error"):
                    if line != "ok":
                        raise SystemExit(f"tarvik-sim: {statement}: {line}")
                    return lines

    def dump(self):
        fields, cards = {}, {}
        for line in self.run(f"dump {SERIAL}"):
            words = line.split()
            if words and words[0] == "controller":
                fields = dict(w.split("=", 1) for w in words if "=" in w)
            elif words and words[0] == "card":
                cards[int(words[1])] = int(words[2], 16)
        return fields, cards

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Feeder(threading.Thread):
    """Appends one event with its own card to the simulated ring, `rate` a second."""

    def __init__(self, sim, rate):
        super().__init__(daemon=True)
        self.sim, self.rate, self.count = sim, rate, 0
        self.halt = threading.Event()

    def run(self):
        next_at = time.monotonic()
        while not self.halt.is_set():
            self.sim.run(f"event {SERIAL} P {event_card(self.count)}")
            self.count += 1
            next_at += 1.0 / self.rate
            self.halt.wait(max(0.0, next_at - time.monotonic()))

    def stop(self):
        self.halt.set()
        self.join()


class App:
    """One run of tarvik --headless; every line it prints, with the time it came."""

    def __init__(self, binary, work):
        self.proc = subprocess.Popen([binary, "--headless", "--workdir", str(work)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.stderr = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append((time.monotonic(), raw.decode("cp1252", "replace").rstrip("\n")))

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def kill(self):
        at = time.monotonic()
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.reader.join()
        return at

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(30)
        self.reader.join()
        self.err_reader.join()
        return code


class Harness:
    def __init__(self, args, mode):
        self.args, self.mode = args, mode
        self.rng = random.Random(args.seed)
        self.work = Path(tempfile.mkdtemp(prefix=f"tarvik-{mode}-"))
        (self.work / "Systems").mkdir()
        (self.work / "ctrls.txt").write_bytes(f"{SERIAL}\r\n".encode())
        self.sdf = self.work / "Systems" / f"{SERIAL}.sdf"
        self.sim = Sim(args.sim, self.work, args.seed)
        self.runs = []  # (App, end time)
        self.cards = {}  # edited user position -> card value
        self.settings = None
        self.edits = 0
        self.failures = []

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

    def start(self):
        return App(self.args.app, self.work)

    def record(self):
        data = self.sdf.read_bytes() if self.sdf.exists() else None
        return data

    def check_files(self, when):
        names = sorted(p.name for p in (self.work / "Systems").iterdir())
        if names not in ([], [f"{SERIAL}.sdf"]):
            self.fail(f"{when}: Systems/ holds {names}")
        data = self.record()
        if data is not None:
            if len(data) != REC_SIZE:
                self.fail(f"{when}: the system file has {len(data)} bytes")
            elif struct.unpack_from("<H", data, 67636)[0] != int(SERIAL, 16):
                self.fail(f"{when}: the system file names another controller")

    def wait_for_file_ready(self, timeout=120):
        """Until the new controller's cards are read: edits need a record that is settled."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            data = self.record()
            if data and len(data) == REC_SIZE and data[READ_CONF] == 0 and not any(
                    data[USERS_AT + i * USER_SIZE + READ_PENDING] for i in range(512)):
                return True
            time.sleep(0.2)
        return False

    def edit(self):
        """A card and, now and then, the door settings changed in the stopped program's file."""
        data = self.record()
        if data is None or len(data) != REC_SIZE:
            return
        rec = bytearray(data)
        pos = self.rng.randrange(EDITED_USERS)
        card = (self.rng.randrange(1, 256) << 24) | (self.rng.randrange(65536) << 8) | 1
        at = USERS_AT + pos * USER_SIZE
        struct.pack_into("<I", rec, at, card)
        rec[at + SEND_PENDING] = 1
        rec[at + READ_PENDING] = 0
        self.cards[pos] = card
        if self.rng.random() < 0.3:
            self.settings = [self.rng.randrange(1, 100) for _ in range(4)]
            rec[DUT:DUT + 4] = bytes(self.settings)
            rec[SET_CONF_LO] = 1
        tmp = self.sdf.with_suffix(".edit")
        tmp.write_bytes(rec)
        os.replace(tmp, self.sdf)
        self.edits += 1

    def catch_up(self, app, total, timeout=120):
        """Until every fed event is in the log files and the controller has nothing unread."""
        end = time.monotonic() + timeout
        seen, still_since = -1, time.monotonic()
        while time.monotonic() < end:
            fields, _ = self.sim.dump()
            logged = self.logged()
            drained = fields.get("in") == fields.get("out")
            if drained and all(i in logged for i in range(total)):
                return True
            if len(logged) != seen:
                seen, still_since = len(logged), time.monotonic()
            elif drained and time.monotonic() - still_since > 5:
                return False  # nothing more will come
            time.sleep(0.5)
        return False

    def logged(self):
        counts = {}
        for f in sorted((self.work / "Logs" / SERIAL).glob("*.log")) if (
                self.work / "Logs" / SERIAL).exists() else []:
            for line in f.read_bytes().decode("cp1252", "replace").splitlines():
                n = event_id(line)
                if n is not None:
                    counts[n] = counts.get(n, 0) + 1
        return counts

    def check_edits(self):
        _, cards = self.sim.dump()
        fields, _ = self.sim.dump()
        lost = [p for p, c in self.cards.items() if cards.get(p, 0) != c]
        if self.settings is not None:
            got = [int(fields.get(k, "-1")) for k in ("dut", "dot", "at", "ics")]
            if got != self.settings:
                lost.append(f"settings {got} != {self.settings}")
        data = self.record()
        pending = [i for i in range(512) if data[USERS_AT + i * USER_SIZE + SEND_PENDING]]
        if pending or data[SET_CONF_LO]:
            self.fail(f"edits still pending in the system file: users {pending}")
        if lost:
            self.fail(f"edits not on the controller: {lost}")
        return lost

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
        """The first run, until the new controller is read; then events start to flow."""
        feeder = Feeder(self.sim, self.args.rate)
        app = self.start()
        if not self.wait_for_file_ready():
            raise SystemExit("the first run never settled its system file")
        feeder.start()
        return feeder, app

    def finish(self, feeder, final_app):
        feeder.stop()
        total = feeder.count
        if not self.catch_up(final_app, total):
            self.fail("the log did not catch up with the controller")
        # A program killed just before has only now been started again; its SIGTERM handler is
        # in place once it prints its first line.
        up_by = time.monotonic() + 30
        while not final_app.lines and time.monotonic() < up_by:
            time.sleep(0.1)
        code = final_app.stop()
        self.runs.append((final_app, time.monotonic()))
        if code != 0:
            self.fail(f"SIGTERM ended the program with {code}: {final_app.stderr!r}")
        self.check_files("at the end")
        counts = self.logged()
        lost = [i for i in range(total) if i not in counts]
        doubled = {i: c - 1 for i, c in counts.items() if c > 1}
        stray = [i for i in counts if i >= total]
        fields, _ = self.sim.dump()
        if fields.get("lost", "0") != "0":
            self.fail(f"the simulated ring overflowed: {fields.get('lost')} events")
        if lost:
            self.fail(f"{len(lost)} events lost, first {lost[:10]}")
        if stray:
            self.fail(f"events logged that were never made: {stray[:10]}")
        self.check_edits()
        return total, lost, doubled


def crash(args):
    h = Harness(args, "crash")
    feeder, app = h.begin()
    for k in range(args.kills):
        time.sleep(h.rng.uniform(0.05, 1.5))
        h.runs.append((app, app.kill()))
        h.check_files(f"after kill {k + 1}")
        if h.rng.random() < 0.2:
            h.edit()
        app = h.start()
    total, lost, doubled = h.finish(feeder, app)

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
    h.sim.stop()
    print(f"crashtest: {args.kills} kills survived, {total} events, {len(lost)} lost, "
          f"{sum(doubled.values())} doubled (at most {max(per_kill.values(), default=0)} "
          f"at one kill), {h.edits} edits, {len(h.failures)} failures")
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


def soak(args):
    h = Harness(args, "soak")
    feeder, app = h.begin()
    faults = 0
    end = time.monotonic() + args.minutes * 60
    next_stop = time.monotonic() + h.rng.uniform(10, 30)
    while time.monotonic() < end:
        time.sleep(h.rng.uniform(0.2, 2.0))
        h.sim.run(h.rng.choice(FAULTS)(h.rng))
        faults += 1
        if time.monotonic() >= next_stop:
            code = app.stop()
            h.runs.append((app, time.monotonic()))
            if code != 0:
                h.fail(f"SIGTERM ended the program with {code}: {app.stderr!r}")
            h.check_files("after a stop")
            h.edit()
            app = h.start()
            next_stop = time.monotonic() + h.rng.uniform(10, 30)
    h.sim.run("clear-faults")
    total, lost, doubled = h.finish(feeder, app)
    if doubled:
        h.fail(f"{len(doubled)} events logged twice: {sorted(doubled)[:10]}")
    h.sim.stop()
    print(f"soak: {args.minutes} minutes, {faults} faults, {len(h.runs) - 1} stops, {total} events, "
          f"{len(lost)} lost, {sum(doubled.values())} doubled, {h.edits} edits, "
          f"{len(h.failures)} failures")
    return h.done()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("mode", choices=["crash", "soak"])
    p.add_argument("count", type=float, nargs="?", help="kills (crash) or minutes (soak)")
    p.add_argument("--app", default="build/bin/tarvik")
    p.add_argument("--sim", default="build/bin/tarvik-sim")
    p.add_argument("--rate", type=float, default=20, help="events a second")
    p.add_argument("--seed", type=int, default=int(time.time()))
    args = p.parse_args()
    print(f"seed {args.seed}", flush=True)
    if args.mode == "crash":
        args.kills = int(args.count if args.count is not None else 200)
        return crash(args)
    args.minutes = args.count if args.count is not None else 30
    return soak(args)


if __name__ == "__main__":
    sys.exit(main())
