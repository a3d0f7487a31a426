#!/usr/bin/env python3
"""Relay for the tests: stands between the device library and a unit on a pseudo-terminal (the
UPS simulator upssim.py) and spoils a chosen share of the unit's answers, as a line that is only
slightly off would.

Command line:
  spoilrelay.py PATH [--share PERCENT] [--kinds KIND,...] [--seed N]

  PATH      the unit's pseudo-terminal (the path of upssim.py's "pty" line).
  --share   percent of the answers spoilt (default 0).
  --kinds   the spoils it picks from at random, named as upssim.py's "spoil" command names
            them, or "delay": the answer held back past the reader's time-out, 200 to 600 ms,
            and those behind it with it (default doubled,lead,trail,cut).
  --seed    seed of its choices (default: from the time).

It makes a pseudo-terminal of its own, keeps its slave open, prints "pty <path of the slave>" on
standard output and passes everything written there to the unit unchanged. What the unit sends
back is one answer once the unit has been silent for a few milliseconds; it is passed on whole,
spoilt or not. Then it reads commands on standard input, one a line, and answers each with one
line, "ok ..." or "error <text>":
  share N     the percent of answers spoilt from now on
  stats       "ok answers=N spoilt=M writes=W", W the write requests sent to the unit
  writes      "ok" and every distinct write request sent to the unit (commands 1, 2 and 3) as
              "command:address:value" in hexadecimal, sorted
  quit        ends the relay (as does the end of standard input)
"""

import argparse
import os
import random
import select
import sys
import time
import tty

sys.dont_write_bytecode = True  # no cache of the simulator's module in the source tree
from collections import deque  # noqa: E402

from upssim import SPOILS, Commands, read_some, spoilt  # noqa: E402

# The unit's answer is over when it has been silent this long.
ANSWER_GAP = 0.005
# How long a delayed answer is held back, in s.
DELAY = (0.2, 0.6)
RELAY_SPOILS = SPOILS + ("delay",)
# Bytes of one request that arrive further apart than this start a new request.
REQUEST_GAP = 0.05


class Relay:
    def __init__(self, unit_path, share, kinds):
        self.share = share
        self.kinds = kinds
        self.answers = 0
        self.spoilt = 0
        self.writes = set()
        self.write_count = 0
        self.outgoing = deque()  # (when, bytes): answers on their way to the host, in order
        self.unit = os.open(unit_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.unit)
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.answer = bytearray()
        self.answer_at = 0.0
        self.request = bytearray()
        self.request_at = 0.0

    @staticmethod
    def send(fd, data):
        try:
            os.write(fd, bytes(data))
        except (BlockingIOError, OSError):
            pass  # nobody reads: the line drops it

    def from_host(self, data, now):
        self.send(self.unit, data)
        if self.request and now - self.request_at > REQUEST_GAP:
            self.request.clear()
        self.request_at = now
        self.request += data
        while len(self.request) >= 6:
            frame = self.request[:6]
            sums = (sum(frame[0:5]) & 0xFF, sum(frame[2:5]) & 0xFF)
            if frame[0] >> 4 != 0xA or frame[5] not in sums:
                del self.request[0]
                continue
            del self.request[:6]
            if frame[1] in (1, 2, 3):
                self.write_count += 1
                self.writes.add("%X:%04X:%02X" % (frame[1], frame[2] << 8 | frame[3], frame[4]))

    def from_unit(self, data, now):
        self.answer += data
        self.answer_at = now

    def flush_answer(self, now):
        data = bytes(self.answer)
        self.answer.clear()
        self.answers += 1
        when = now
        if random.random() * 100 < self.share:
            self.spoilt += 1
            kind = random.choice(self.kinds)
            if kind == "delay":
                when = now + random.uniform(*DELAY)
            else:
                data = spoilt(data, kind)
        # A line keeps the order of what it carries: nothing overtakes a held answer.
        if self.outgoing:
            when = max(when, self.outgoing[-1][0])
        self.outgoing.append((when, data))
        self.send_due(now)

    def send_due(self, now):
        while self.outgoing and self.outgoing[0][0] <= now:
            self.send(self.master, self.outgoing.popleft()[1])

    def timeout(self, now):
        due = []
        if self.answer:
            due.append(self.answer_at + ANSWER_GAP)
        if self.outgoing:
            due.append(self.outgoing[0][0])
        return max(0.0, min(due) - now) if due else None

    def command(self, line):
        words = line.split()
        if not words:
            return "error empty command"
        name, rest = words[0], words[1:]
        if name == "share" and len(rest) == 1:
            try:
                self.share = float(rest[0])
            except ValueError:
                return "error not a number: " + rest[0]
        elif name == "stats" and not rest:
            return "ok answers=%d spoilt=%d writes=%d" % (self.answers, self.spoilt,
                                                         self.write_count)
        elif name == "writes" and not rest:
            return " ".join(["ok"] + sorted(self.writes))
        else:
            return None
        return "ok"


def main():
    parser = argparse.ArgumentParser(description="Relay that spoils a share of a unit's answers")
    parser.add_argument("path")
    parser.add_argument("--share", type=float, default=0.0)
    parser.add_argument("--kinds", default="doubled,lead,trail,cut")
    parser.add_argument("--seed", type=int)
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    unknown = [kind for kind in kinds if kind not in RELAY_SPOILS]
    if unknown:
        sys.exit("unknown spoils: " + ",".join(unknown))
    random.seed(args.seed)
    relay = Relay(args.path, args.share, kinds)
    print("pty " + relay.path, flush=True)

    commands = Commands(relay.command)
    while True:
        ready, _, _ = select.select([commands.fd, relay.master, relay.unit], [], [],
                                    relay.timeout(time.monotonic()))
        now = time.monotonic()
        for fd, take in ((relay.unit, relay.from_unit), (relay.master, relay.from_host)):
            data = read_some(fd) if fd in ready else b""
            if data:
                take(data, now)
        now = time.monotonic()
        if relay.answer and now - relay.answer_at >= ANSWER_GAP:
            relay.flush_answer(now)
        relay.send_due(now)
        if commands.fd in ready and not commands.serve():
            return

if __name__ == "__main__":
    main()
