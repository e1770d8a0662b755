#!/usr/bin/env python3
"""Drives Ferrylink through its pipe with an independent client written with struct, and plays a
second node on the virtual CAN bus. Usage: bridge_pipe.py FERRYLINK DOUBLES_DIR SCENARIO"""

import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = 0x46524C59
FRAME = struct.Struct("<IBBBBI8sQ")  # magic kind extended remote dlc id data timestamp
CONTROL = struct.Struct("<IBB2s")
DATAGRAM = struct.Struct("<BIBB8s")  # virtual bus: type id flags length data
PONG = bytes.fromhex("594C524602020000")
PING = CONTROL.pack(MAGIC, 2, 1, b"\0\0")
SHUTDOWN = CONTROL.pack(MAGIC, 2, 0xFF, b"\0\0")

FERRYLINK, DOUBLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def frame(ident, data=b"", extended=0, remote=0, dlc=None):
    return FRAME.pack(MAGIC, 1, extended, remote, len(data) if dlc is None else dlc, ident,
                      data.ljust(8, b"\0")[:8], 0)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Bus:
    """A participant of the virtual CAN bus."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.path = os.path.join(folder, "pytest.%d.0.sock" % os.getpid())
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def peers(self):
        return [os.path.join(self.folder, f) for f in os.listdir(self.folder)
                if f.endswith(".sock") and os.path.join(self.folder, f) != self.path]

    def wait_for_peer(self, timeout=10):
        end = time.time() + timeout
        while not self.peers():
            check(time.time() < end, "no peer joined the bus")
            time.sleep(0.02)

    def send(self, ident, data=b"", extended=False, remote=False, length=None):
        flags = (1 if extended else 0) | (2 if remote else 0)
        dgram = DATAGRAM.pack(1, ident, flags, len(data) if length is None else length,
                              data.ljust(8, b"\0"))
        for peer in self.peers():
            self.sock.sendto(dgram, peer)

    def receive(self, timeout=5.0):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return None
        kind, ident, flags, length, data = DATAGRAM.unpack(self.sock.recv(64))
        check(kind == 1, "unexpected datagram type %d" % kind)
        return ident, bool(flags & 1), bool(flags & 2), length, data

    def close(self):
        self.sock.close()
        os.unlink(self.path)


class Bridge:
    def __init__(self, work, args=("CAN0", "500000"), pipe=None):
        self.pipe = pipe or os.path.join(work, "pipe")
        env = dict(os.environ, QUAYSIGHT_CAN_LIBRARY_DIR=DOUBLES,
                   QUAYSIGHT_VCAN_BUS=os.path.join(work, "bus"),
                   QUAYSIGHT_FERRYLINK_PIPE=self.pipe)
        self.proc = subprocess.Popen([FERRYLINK, *args], env=env, cwd=work,
                                     stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
        self.sock = None
        self.buffer = b""

    def connect(self, timeout=10):
        end = time.time() + timeout
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.pipe)
                self.sock = s
                return
            except OSError:
                s.close()
                check(time.time() < end, "pipe never accepted a client")
                check(self.proc.poll() is None, "Ferrylink ended early")
                time.sleep(0.1)

    def read_record(self, timeout=5.0):
        """Resynchronising reader: returns (kind, bytes) or None on time-out."""
        end = time.time() + timeout
        while True:
            while len(self.buffer) >= 5:
                magic, kind = struct.unpack_from("<IB", self.buffer)
                size = {1: FRAME.size, 2: CONTROL.size}.get(kind) if magic == MAGIC else None
                if size is None:
                    self.buffer = self.buffer[1:]
                    continue
                if len(self.buffer) < size:
                    break
                rec, self.buffer = self.buffer[:size], self.buffer[size:]
                return kind, rec
            left = end - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(4096)
                check(chunk, "pipe closed by Ferrylink")
                self.buffer += chunk

    def read_frame(self, timeout=5.0):
        while True:
            rec = self.read_record(timeout)
            if rec is None:
                return None
            if rec[0] == 1:
                return FRAME.unpack(rec[1])

    def finish(self, timeout=15):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("Ferrylink did not end in time")
        log = self.proc.stderr.read().decode("utf-8")
        check("\n" not in log.replace("\r\n", ""), "a log line does not end in CR LF")
        return code, log.split("\r\n")


def in_order(lines, expected):
    pos = 0
    for line in lines:
        if pos < len(expected) and line == expected[pos]:
            pos += 1
    return pos == len(expected)


def scenario_exchange(work):
    bus = Bus(os.path.join(work, "bus"))
    bridge = Bridge(work)
    bridge.connect()
    bus.wait_for_peer()

    bridge.sock.sendall(PING)
    rec = bridge.read_record()
    check(rec == (2, PONG), "pong expected, got %r" % (rec,))

    # One client only: nobody else reaches the bridge while it serves one.
    second = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        second.connect(bridge.pipe)
        second.settimeout(1)
        second.sendall(PING)
        check(not second.recv(8), "a second client got an answer")
    except OSError:
        pass
    finally:
        second.close()

    # Pipe to bus, one record per write; lengths above 8 are cut, identifiers masked.
    sent = [(frame(0x123, b"\x01\x02\x03"), (0x123, False, False, 3, b"\x01\x02\x03" + b"\0" * 5)),
            (frame(0x1ABCDEF, bytes(range(8)), extended=1),
             (0x1ABCDEF, True, False, 8, bytes(range(8)))),
            (frame(0x7FF, b"\xAA" * 8, dlc=12), (0x7FF, False, False, 8, b"\xAA" * 8)),
            (frame(0x12345, b"\x55"), (0x345, False, False, 1, b"\x55" + b"\0" * 7)),
            (frame(0xFFFFFFFF, b"", extended=1), (0x1FFFFFFF, True, False, 0, b"\0" * 8)),
            (frame(0x100, b"", remote=1), (0x100, False, True, 0, b"\0" * 8))]
    for record, expected in sent:
        bridge.sock.sendall(record)
        got = bus.receive()
        check(got == expected, "bus got %r, expected %r" % (got, expected))

    # Resynchronisation: junk before a record, a magic with an unknown kind, a split record.
    bridge.sock.sendall(b"\x01\x02\x03")
    bridge.sock.sendall(frame(0x201, b"\x01"))
    check(bus.receive()[0] == 0x201, "record after 3 junk bytes lost")
    bridge.sock.sendall(struct.pack("<IB", MAGIC, 7))
    bridge.sock.sendall(frame(0x202, b"\x02"))
    check(bus.receive()[0] == 0x202, "record after a bad kind lost")
    whole = frame(0x203, b"\x03")
    bridge.sock.sendall(whole[:27])
    check(bus.receive(0.5) is None, "a partial record was sent on")
    bridge.sock.sendall(whole[27:])
    check(bus.receive()[0] == 0x203, "split record lost")
    bridge.sock.sendall(CONTROL.pack(MAGIC, 2, 7, b"\0\0"))  # unknown command: ignored
    bridge.sock.sendall(PING)
    check(bridge.read_record() == (2, PONG), "no pong after an unknown command")

    # Bus to pipe, in order, remote frames left out, lengths cut to 8.
    bus.send(0x321, b"\x09\x08\x07")
    bus.send(0x18FF1234, bytes(range(8)), extended=True)
    bus.send(0x111, remote=True)
    bus.send(0x222, b"\x11" * 8, length=12)
    for i in range(200):
        bus.send(0x400 + (i & 0xFF), struct.pack("<I", i))
    f1, f2, f3 = bridge.read_frame(), bridge.read_frame(), bridge.read_frame()
    check(f1[:7] == (MAGIC, 1, 0, 0, 3, 0x321, b"\x09\x08\x07" + b"\0" * 5), "frame 1: %r" % (f1,))
    check(f2[:7] == (MAGIC, 1, 1, 0, 8, 0x18FF1234, bytes(range(8))), "frame 2: %r" % (f2,))
    check(f3[:7] == (MAGIC, 1, 0, 0, 8, 0x222, b"\x11" * 8), "frame 3: %r" % (f3,))
    check(0 < f1[7] <= f2[7] <= f3[7], "time stamps not rising: %r" % ([f1[7], f2[7], f3[7]],))
    for i in range(200):
        f = bridge.read_frame()
        check(f is not None and f[5] == 0x400 + (i & 0xFF) and f[6][:4] == struct.pack("<I", i),
              "burst frame %d: %r" % (i, f))

    # Nothing after the shutdown record is read.
    bridge.sock.sendall(SHUTDOWN + frame(0x555, b"\x05"))
    code, lines = bridge.finish()
    check(code == 0, "exit code %r" % code)
    check(bus.receive(0.3) is None, "a record after the shutdown was sent")
    check(lines[0] == "Ferrylink starting: iface=CAN0 baud=500000", "start line: %r" % lines[0])
    check(lines.count("CanChannel: stopping and closing") == 1, "log: %r" % lines)
    check(in_order(lines, ["CanChannel: stale instance reset", "CanChannel: opened and started OK",
                           "Pipe created, waiting for Qt client...", "Qt client connected.",
                           "Bridge running.", "Pipe closed \u2014 shutting down.",
                           "CanChannel: receive thread exiting", "CanChannel: stopping and closing",
                           "Ferrylink exited cleanly."]), "log: %r" % lines)
    check(not os.path.exists(bridge.pipe), "pipe left behind")
    bus.close()


def scenario_client_close(work):
    bridge = Bridge(work)
    bridge.connect()
    bridge.sock.sendall(PING)
    check(bridge.read_record() == (2, PONG), "no pong")
    bridge.sock.close()
    code, lines = bridge.finish()
    check(code == 0, "exit code %r" % code)
    check(in_order(lines, ["Qt client closed the pipe without a shutdown record.",
                           "Pipe closed \u2014 shutting down.", "CanChannel: stopping and closing",
                           "Ferrylink exited cleanly."]), "log: %r" % lines)

    # A shutdown record followed at once by the close, as the desktop program stops the bridge:
    # the record is still read.
    bridge = Bridge(work)
    bridge.connect()
    bridge.sock.sendall(frame(0x10, b"\x01") + SHUTDOWN)
    bridge.sock.close()
    code, lines = bridge.finish()
    check(code == 0, "exit code %r" % code)
    check("Qt client closed the pipe without a shutdown record." not in lines, "log: %r" % lines)
    check(lines.count("CanChannel: stopping and closing") == 1, "log: %r" % lines)


def scenario_open_fails(work):
    bridge = Bridge(work, args=("CAN0", "123"))  # no such bit rate
    code, lines = bridge.finish()
    check(code == 1, "exit code %r" % code)
    check(any(l.startswith("Failed to open CAN channel 'CAN0': ") and "Invalid attribute" in l
              for l in lines), "log: %r" % lines)
    check(not os.path.exists(bridge.pipe), "a pipe was created")


def scenario_pipe_fails(work):
    bridge = Bridge(work, pipe=os.path.join(work, "no-such-folder", "pipe"))
    code, lines = bridge.finish()
    check(code == 2, "exit code %r" % code)
    check(any(l.startswith("CreateNamedPipeW failed: ") for l in lines), "log: %r" % lines)
    check(in_order(lines, ["Failed to create pipe or wait for client.",
                           "CanChannel: stopping and closing"]), "log: %r" % lines)


def scenario_no_client(work):
    start = time.time()
    bridge = Bridge(work)
    code, lines = bridge.finish(timeout=40)
    check(code == 2, "exit code %r" % code)
    check(time.time() - start >= 9.5, "gave up too early")
    check(in_order(lines, ["Pipe created, waiting for Qt client...",
                           "No client connected within 10000 ms.",
                           "Failed to create pipe or wait for client.",
                           "CanChannel: stopping and closing"]), "log: %r" % lines)
    check(not os.path.exists(bridge.pipe), "pipe left behind")


def scenario_stale_pipe(work):
    # A killed bridge leaves its socket file; the next one must still start.
    pipe = os.path.join(work, "pipe")
    dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    dead.bind(pipe)
    dead.close()
    bridge = Bridge(work)
    bridge.connect()
    bridge.sock.sendall(PING)
    check(bridge.read_record() == (2, PONG), "no pong")
    bridge.sock.sendall(SHUTDOWN)
    code, lines = bridge.finish()
    check(code == 0, "exit code %r" % code)


def scenario_other_user(work):
    other_python = "/usr/bin/python3"
    if os.geteuid() != 0 or not os.access(other_python, os.X_OK):
        print("SKIP: needs root and a system python3 to act as another user")
        return
    os.chmod(work, 0o755)
    bridge = Bridge(work)
    end = time.time() + 10
    while not os.path.exists(bridge.pipe):
        check(time.time() < end, "no pipe")
        time.sleep(0.05)
    probe = ("import socket,sys\ns=socket.socket(socket.AF_UNIX)\n"
             "try:\n s.connect(sys.argv[1]); s.sendall(bytes.fromhex('594C524602010000'))\n"
             " s.settimeout(2); print('REPLY' if s.recv(8) else 'CLOSED')\n"
             "except OSError as e: print('REFUSED', e)\n")
    out = subprocess.run([other_python, "-c", probe, bridge.pipe], user=65534,
                         capture_output=True, text=True, timeout=20).stdout
    check(out.startswith(("REFUSED", "CLOSED")), "another user got through: %r" % out)
    bridge.connect()
    bridge.sock.sendall(PING)
    check(bridge.read_record() == (2, PONG), "no pong for the owner")
    bridge.sock.sendall(SHUTDOWN)
    code, _ = bridge.finish()
    check(code == 0, "exit code %r" % code)


def main():
    name = sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="fl-") as work:
        globals()["scenario_" + name.replace("-", "_")](work)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
