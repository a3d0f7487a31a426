#!/usr/bin/env python3
"""UPS simulator for the tests: plays one unit of the maker's protocol on a pseudo-terminal,
from a 64 KiB memory image.

Command line:
  upssim.py [--protocol ardeno|tobrel|quenta] [--family N] [--id HEX] [--marker HEX]
            [--poke ADDR=HEX]... [--frame-size N] [--interval MS] [--mode MODE]

  --protocol    framing the unit speaks (default ardeno):
                  ardeno  answers six-byte requests whose checksum is the sum of bytes 0-4;
                  tobrel  also takes requests whose checksum is the sum of bytes 2-4;
                  quenta  sends stream frames unasked (55 55 header data c1 c2) every
                          --interval ms, the data being the first --frame-size bytes of
                          memory; it also answers requests as ardeno does, and pauses its
                          stream for a moment after each, so that the answer stands alone.
  --family      family code, 0-15 (default 3): answers carry the header 0xA0 | family.
  --id          the unit's identifier in hexadecimal: the ID block (identifier least
                significant byte first, then the marker) at FFE0. Without it the block is
                empty.
  --marker      the ID block marker as 8 hexadecimal digits; by default the one in
                device/idblock.h of this source tree.
  --poke        ADDR=HEX writes bytes into memory at the hexadecimal address (repeatable).
  --frame-size  stream frame data bytes (default 32).
  --interval    ms between stream frames (default 200).
  --mode        starting mode, as the "mode" command below (default normal).

Requests are taken when their header is 0xA0, 0xA0 | family, or 0xAF with the who-is command
FE (answered with the header and the 8 bytes of memory at the request's address); commands
1 (write a byte), 2 (AND a mask), 3 (OR a mask) are answered with the header alone, 4 (read)
with the header and the bytes asked for. Requests with a wrong checksum get no answer.

On start it puts its side of the pty in raw mode, then prints one line "pty <path of the
slave>" on standard output. It keeps the slave open itself, so the port under test may be
opened and closed at will. Then it reads commands on standard input, one a line, and answers
each with one line, "ok ..." or "error <text>":
  mode M              normal; echo (every byte sent back); silent (nothing answered);
                      noise (random bytes for ever, never a frame start, nothing answered);
                      garbage (requests answered with random bytes or with a spoilt header,
                      stream frames random or with one bit flipped); badsum (stream frames
                      with a wrong check byte)
  poke ADDR HEX       writes bytes into memory
  poke-once ADDR HEX  the next read answer that covers these addresses carries these bytes
                      instead of the memory's, which stays as it is (one reading of them)
  once                "ok <bytes of poke-once not yet read>"
  peek ADDR LEN       "ok <hex bytes>"
  id HEX | noid       sets or clears the ID block
  family N
  answer-header HEX   header byte of every answer (who-is answers included); "off" restores
  whois-header HEX    header byte of who-is answers; "off" restores
  truncate N|off      answers cut to their first N bytes
  whois-truncate N|off  who-is answers cut to their first N bytes
  spoil N KIND        the next N answers (stream frames too) spoilt, then normal again:
                      random (random bytes in its place), half (its first half), header (a
                      wrong header byte), noise (random bytes before it), and the spoils of a
                      line that is only slightly off: doubled (its first byte twice), lead (one
                      junk byte before it), trail (junk bytes after it), cut (its last byte
                      missing), flip (one of its bytes changed)
  stream on|off       stream frames (quenta)
  received            "ok <hex>": every byte received since the last "received"
  stats               "ok requests=N writes=M": requests answered, memory changes made
  spoiling            "ok <answers still to spoil>"
  spoil-acks ADDR N KIND [C]  the next N acknowledgements of writes to ADDR (of command C
                      only, when given) spoilt as "spoil" does; the writes themselves are done
  written ADDR        "ok <write requests to ADDR taken so far>"
  vanish              closes the pty, as a unit that was unplugged
  reopen              a new pty, at another path than the last one: "ok pty <path>"
  quit                ends the simulator (as does the end of standard input)
"""

import argparse
import os
import random
import re
import select
import sys
import time
import tty
from pathlib import Path

MEMORY_SIZE = 0x10000
ID_ADDRESS = 0xFFE0
HEADER = 0xA0
WHO_IS_HEADER = 0xAF
WHO_IS = 0xFE
STREAM_START = 0x55
# Bytes of one request that arrive further apart than this start a new request.
REQUEST_GAP = 0.05
# A quenta unit holds its stream this long after answering a request.
STREAM_PAUSE = 0.4
NOISE_CHUNK = 32
NOISE_INTERVAL = 0.02


def default_marker():
    header = Path(__file__).resolve().parents[2] / "device" / "idblock.h"
    found = re.search(r"Marker\[4\]\s*=\s*\{([^}]*)\}", header.read_text())
    return bytes(int(v, 0) for v in found.group(1).split(","))


def hexbytes(data):
    return " ".join("%02X" % b for b in data)


def parse_hex(text):
    return bytes.fromhex(text.replace(" ", ""))


# The ways an answer can be spoilt (see "spoil" above).
SPOILS = ("random", "half", "header", "noise", "doubled", "lead", "trail", "cut", "flip")


def read_some(fd):
    """What the descriptor has, b"" for nothing or a failure."""
    try:
        return os.read(fd, 4096)
    except (BlockingIOError, OSError):
        return b""


class Commands:
    """Commands on standard input, one a line, each answered with one line on standard
    output: the handler's answer, or an error for a command it does not know (None). "quit"
    ends them."""

    def __init__(self, handler):
        self.fd = sys.stdin.fileno()
        self.handler = handler
        self.line = b""

    def serve(self):
        """Answers the lines that came; False once they end."""
        chunk = os.read(self.fd, 4096)
        if not chunk:
            return False
        self.line += chunk
        while b"\n" in self.line:
            text, self.line = self.line.split(b"\n", 1)
            line = text.decode()
            if line.split() == ["quit"]:
                return False
            reply = self.handler(line)
            print(reply if reply is not None else "error unknown command: " + line.strip(),
                  flush=True)
        return True


def spoilt(data, kind):
    # Never an answer's header first where a junk byte goes: answers carry no checksum, so it
    # would read as one.
    first = random.choice([b for b in range(256) if b >> 4 != 0xA])
    if kind == "random":
        return bytes([first]) + bytes(random.randrange(256) for _ in range(len(data) - 1))
    if kind == "half":
        return data[:len(data) // 2]
    if kind == "header":
        return bytes([data[0] ^ 0x50]) + data[1:]
    if kind == "doubled":
        return data[:1] + data
    if kind == "lead":
        return bytes([first]) + data
    if kind == "trail":
        return data + bytes(random.randrange(256) for _ in range(random.randrange(1, 4)))
    if kind == "cut":
        return data[:-1]
    if kind == "flip":
        data = bytearray(data)
        data[random.randrange(len(data))] ^= random.randrange(1, 256)
        return bytes(data)
    return bytes([first]) + bytes(random.randrange(256) for _ in range(7)) + data


class Unit:
    def __init__(self, args):
        self.protocol = args.protocol
        self.family = args.family
        self.marker = parse_hex(args.marker) if args.marker else default_marker()
        self.memory = bytearray(MEMORY_SIZE)
        self.frame_size = args.frame_size
        self.interval = args.interval / 1000.0
        self.mode = args.mode
        self.answer_header = None
        self.whois_header = None
        self.truncate = None
        self.whois_truncate = None
        self.once = {}
        self.spoiling = 0
        self.spoil_kind = None
        self.ack_spoils = {}  # address: [acknowledgements still to spoil, kind, command]
        self.written = {}  # address: write requests taken
        self.streaming = self.protocol == "quenta"
        self.requests = 0
        self.writes = 0
        self.received = bytearray()
        self.pending = bytearray()
        self.last_byte = 0.0
        self.next_frame = 0.0
        self.next_noise = 0.0
        self.stream_hold = 0.0
        self.master = -1
        self.slave = -1
        self.path = None
        if args.id:
            self.set_id(int(args.id, 16))
        for poke in args.poke:
            address, data = poke.split("=")
            self.poke(int(address, 16), parse_hex(data))

    # Memory
    def poke(self, address, data):
        for i, b in enumerate(data):
            self.memory[(address + i) % MEMORY_SIZE] = b

    def peek(self, address, length):
        return bytes(self.memory[(address + i) % MEMORY_SIZE] for i in range(length))

    def set_id(self, identifier):
        self.poke(ID_ADDRESS, identifier.to_bytes(4, "little") + self.marker)

    def clear_id(self):
        self.poke(ID_ADDRESS, bytes(8))

    # The pty
    def open_pty(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        os.set_blocking(self.master, False)
        return os.ttyname(self.slave)

    def reopen(self):
        # Never at the last one's path, as a replugged adapter gets another node: a path
        # freed meanwhile is taken and let go at once.
        self.close_pty()
        taken = []
        path = self.open_pty()
        while path == self.path and len(taken) < 8:
            taken += [self.master, self.slave]
            path = self.open_pty()
        for fd in taken:
            os.close(fd)
        self.path = path
        return path

    def close_pty(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1
        self.pending.clear()

    def send(self, data):
        if self.master < 0:
            return
        try:
            os.write(self.master, bytes(data))
        except (BlockingIOError, OSError):
            pass  # nobody reads: the line drops it, as a real one would

    # Requests
    def header(self):
        return self.answer_header if self.answer_header is not None else HEADER | self.family

    def checksum_ok(self, frame):
        if frame[5] == sum(frame[0:5]) & 0xFF:
            return True
        return self.protocol == "tobrel" and frame[5] == sum(frame[2:5]) & 0xFF

    def addressed(self, frame):
        if frame[0] == WHO_IS_HEADER:
            return frame[1] == WHO_IS
        return frame[0] in (HEADER, HEADER | self.family)

    def answer(self, frame):
        command, address, value = frame[1], frame[2] << 8 | frame[3], frame[4]
        if frame[0] == WHO_IS_HEADER:
            header = self.header()
            if self.whois_header is not None and self.answer_header is None:
                header = self.whois_header
            return bytes([header]) + self.peek(address, 8)
        if command == 4:
            data = bytearray(self.peek(address, value))
            for at in [a for a in self.once if (a - address) % MEMORY_SIZE < value]:
                data[(at - address) % MEMORY_SIZE] = self.once.pop(at)
            return bytes([self.header()]) + bytes(data)
        if command in (1, 2, 3):
            old = self.memory[address]
            self.memory[address] = {1: value, 2: old & value, 3: old | value}[command]
            self.writes += 1
            self.written[address] = self.written.get(address, 0) + 1
            ack = bytes([self.header()])
            spoils = self.ack_spoils.get(address)
            if spoils and spoils[0] > 0 and spoils[2] in (None, command):
                spoils[0] -= 1
                return spoilt(ack, spoils[1])
            return ack
        return None

    def take(self, data, now):
        self.received += data
        if self.mode == "echo":
            self.send(data)
            return
        if self.mode in ("silent", "noise"):
            return
        if self.pending and now - self.last_byte > REQUEST_GAP:
            self.pending.clear()
        self.last_byte = now
        self.pending += data
        while True:
            while self.pending and self.pending[0] >> 4 != 0xA:
                del self.pending[0]
            if len(self.pending) < 6:
                return
            frame = bytes(self.pending[:6])
            if not (self.checksum_ok(frame) and self.addressed(frame)):
                del self.pending[0]
                continue
            del self.pending[:6]
            self.handle(frame, now)

    def handle(self, frame, now):
        reply = self.answer(frame)
        if reply is None:
            return
        self.requests += 1
        if self.truncate is not None:
            reply = reply[:self.truncate]
        if frame[0] == WHO_IS_HEADER and self.whois_truncate is not None:
            reply = reply[:self.whois_truncate]
        if self.mode == "garbage":
            reply = self.garble(reply)
        reply = self.spoil(reply)
        self.stream_hold = now + STREAM_PAUSE
        self.send(reply)

    def garble(self, data, checked=False):
        # Never what the unit could have sent: random bytes, or one bit flipped. An answer to a
        # request has no check byte, so there the flip spoils its header: one further in would
        # read as a plausible reading, which no line check can tell from a true one.
        if random.random() < 0.5:
            return bytes(random.randrange(256) for _ in range(random.randrange(1, 2 * len(data) + 2)))
        data = bytearray(data)
        if checked:
            data[random.randrange(len(data))] ^= 1 << random.randrange(8)
        else:
            data[0] ^= 0x10 << random.randrange(4)
        return bytes(data)

    def spoil(self, data):
        if self.spoiling <= 0:
            return data
        self.spoiling -= 1
        return spoilt(data, self.spoil_kind)

    # Unasked traffic
    def stream_frame(self):
        data = bytes([STREAM_START, STREAM_START, HEADER | self.family]) + self.peek(0, self.frame_size)
        s = sum(data)
        first = (s >> 8) & 0xFF
        second = (s + first) & 0xFF
        frame = bytearray(data + bytes([first, second]))
        if self.mode == "badsum":
            frame[-1] ^= 0xFF
        elif self.mode == "garbage":
            frame = bytearray(self.garble(bytes(frame), checked=True))
        return self.spoil(bytes(frame))

    def noise(self):
        data = bytearray(random.randrange(256) for _ in range(NOISE_CHUNK))
        for i in range(1, len(data)):
            if data[i - 1] == STREAM_START and data[i] == STREAM_START:
                data[i] = 0x56
        if data and data[0] == STREAM_START:
            data[0] = 0x56  # the chunk before may have ended with one
        return bytes(data)

    def tick(self, now):
        if self.master < 0:
            return
        if self.mode == "noise":
            if now >= self.next_noise:
                self.send(self.noise())
                self.next_noise = now + NOISE_INTERVAL
            return
        if (self.streaming and self.mode in ("normal", "badsum", "garbage")
                and now >= self.next_frame and now >= self.stream_hold):
            self.send(self.stream_frame())
            self.next_frame = now + self.interval

    def timeout(self, now):
        if self.master < 0:
            return None
        if self.mode == "noise":
            return max(0.0, self.next_noise - now)
        if self.streaming:
            return max(0.0, max(self.next_frame, self.stream_hold) - now)
        return None

    # Commands
    def command(self, line):
        words = line.split()
        if not words:
            return "error empty command"
        name, rest = words[0], words[1:]
        if name == "mode" and len(rest) == 1 and rest[0] in (
                "normal", "echo", "silent", "noise", "garbage", "badsum"):
            self.mode = rest[0]
            self.pending.clear()
        elif name == "poke" and len(rest) >= 2:
            self.poke(int(rest[0], 16), parse_hex("".join(rest[1:])))
        elif name == "poke-once" and len(rest) >= 2:
            for i, b in enumerate(parse_hex("".join(rest[1:]))):
                self.once[(int(rest[0], 16) + i) % MEMORY_SIZE] = b
        elif name == "once" and not rest:
            return "ok %d" % len(self.once)
        elif name == "peek" and len(rest) == 2:
            return "ok " + hexbytes(self.peek(int(rest[0], 16), int(rest[1])))
        elif name == "id" and len(rest) == 1:
            self.set_id(int(rest[0], 16))
        elif name == "noid" and not rest:
            self.clear_id()
        elif name == "family" and len(rest) == 1:
            self.family = int(rest[0])
        elif name in ("answer-header", "whois-header") and len(rest) == 1:
            value = None if rest[0] == "off" else int(rest[0], 16)
            if name == "answer-header":
                self.answer_header = value
            else:
                self.whois_header = value
        elif name in ("truncate", "whois-truncate") and len(rest) == 1:
            value = None if rest[0] == "off" else int(rest[0])
            if name == "truncate":
                self.truncate = value
            else:
                self.whois_truncate = value
        elif name == "spoil" and len(rest) == 2 and rest[0].isdigit() and rest[1] in SPOILS:
            self.spoiling = int(rest[0])
            self.spoil_kind = rest[1]
        elif name == "stream" and rest in (["on"], ["off"]):
            self.streaming = rest[0] == "on"
        elif name == "received" and not rest:
            text = hexbytes(self.received)
            self.received.clear()
            return ("ok " + text).rstrip()
        elif name == "stats" and not rest:
            return "ok requests=%d writes=%d" % (self.requests, self.writes)
        elif (name == "spoil-acks" and len(rest) in (3, 4) and rest[1].isdigit()
              and rest[2] in SPOILS and (len(rest) == 3 or rest[3] in ("1", "2", "3"))):
            self.ack_spoils[int(rest[0], 16)] = [int(rest[1]), rest[2],
                                                 int(rest[3]) if len(rest) == 4 else None]
        elif name == "written" and len(rest) == 1:
            return "ok %d" % self.written.get(int(rest[0], 16), 0)
        elif name == "spoiling" and not rest:
            return "ok %d" % self.spoiling
        elif name == "vanish" and not rest:
            self.close_pty()
        elif name == "reopen" and not rest:
            return "ok pty " + self.reopen()
        else:
            return None
        return "ok"


def main():
    parser = argparse.ArgumentParser(description="UPS simulator on a pseudo-terminal")
    parser.add_argument("--protocol", choices=("ardeno", "tobrel", "quenta"), default="ardeno")
    parser.add_argument("--family", type=int, default=3)
    parser.add_argument("--id")
    parser.add_argument("--marker")
    parser.add_argument("--poke", action="append", default=[])
    parser.add_argument("--frame-size", type=int, default=32)
    parser.add_argument("--interval", type=int, default=200)
    parser.add_argument("--mode", default="normal",
                        choices=("normal", "echo", "silent", "noise", "garbage", "badsum"))
    unit = Unit(parser.parse_args())

    unit.path = unit.open_pty()
    print("pty " + unit.path, flush=True)
    commands = Commands(unit.command)
    while True:
        now = time.monotonic()
        unit.tick(now)
        watched = [commands.fd] + ([unit.master] if unit.master >= 0 else [])
        ready, _, _ = select.select(watched, [], [], unit.timeout(time.monotonic()))
        now = time.monotonic()
        # Bytes from the port first: a command may ask what has arrived.
        if unit.master in ready:
            data = read_some(unit.master)
            if data:
                unit.take(data, now)
        if commands.fd in ready and not commands.serve():
            return


if __name__ == "__main__":
    main()
