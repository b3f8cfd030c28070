"""A storage master for the tests, standard library only.

It runs in a separate process (the module under test holds the interpreter
lock while it waits for its pool mutex, so a server thread inside the test
process could deadlock against it) and listens on 127.0.0.1 with ephemeral
ports, one per master the test opens. The test drives it over a pipe.

Each master completes the handshake (it waits for the client-id frame 0x6667
and answers with the 0x6668 catalogue the test supplied), answers a history
request 0x6772 with an empty 0x6773 reply echoing the request, acknowledges
a push 0x6777 with 0x678D, and records every frame it receives, byte for
byte. A test changes what the master does for the next frame of a command
with `script(cmd, *steps)`; scripts are used up in order. Steps:

    ("send", data)             send bytes as they are (several frames coalesce)
    ("bytewise", data)         send bytes one at a time
    ("reply", raw_values, opt) a 0x6773 frame echoing the request; opt may set
                               "request_id" (absolute), "type", "count",
                               "bytewise" (True)
    ("error",)                 a 0x6774 frame naming the request
    ("ack",)                   a 0x678D frame
    ("catalog",)               the 0x6668 catalogue frame
    ("hold",)                  wait until the test calls release()
    ("sleep", seconds)
    ("close",)                 close the connection

An empty script (`script(cmd)`) makes the master stay silent for that frame.
"""
import collections
import itertools
import multiprocessing
import socket
import struct
import threading
import time

from helpers.frames import MAGIC, frame
from helpers.slices import reply_body, with_request_id, with_type

CMD_KEEPALIVE = 0x6001
CMD_CLIENT_ID = 0x6667
CMD_CATALOG = 0x6668
CMD_HISTORY = 0x6772
CMD_REPLY = 0x6773
CMD_ERROR = 0x6774
CMD_PUSH = 0x6777
CMD_ACK = 0x678D

# `order` numbers the frames every master of the process received, in arrival order.
Received = collections.namedtuple("Received", "order conn version seq flag cmd body raw")

_arrivals = itertools.count()
_arrivals_lock = threading.Lock()

_DEFAULTS = {CMD_CLIENT_ID: [("catalog",)], CMD_HISTORY: [("reply", [])], CMD_PUSH: [("ack",)]}


# ---- the child process ----------------------------------------------------------------

class _Master:
    def __init__(self, catalog):
        self.catalog = catalog
        self.lock = threading.Lock()
        self.scripts = collections.defaultdict(collections.deque)
        self.frames = []
        self.release = threading.Semaphore(0)
        self.conns = []
        self.received = []  # bytes received on each connection
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                number = len(self.conns)
                self.conns.append(conn)
                self.received.append(0)
            threading.Thread(target=self._serve, args=(conn, number), daemon=True).start()

    def _serve(self, conn, number):
        buf = b""
        try:
            while True:
                data = conn.recv(1 << 16)
                if not data:
                    return
                with self.lock:
                    self.received[number] += len(data)
                buf += data
                while len(buf) >= 8:
                    magic, total = struct.unpack_from(">II", buf)
                    if magic != MAGIC or total < 8:
                        return  # not a client of this protocol
                    if len(buf) < total + 8:
                        break
                    raw, buf = buf[:total + 8], buf[total + 8:]
                    version, seq, flag, cmd = struct.unpack_from(">BIBH", raw, 8)
                    with _arrivals_lock:
                        order = next(_arrivals)
                    got = Received(order, number, version, seq, flag, cmd, raw[16:], raw)
                    with self.lock:
                        self.frames.append(got)
                        queue = self.scripts.get(cmd)
                        steps = queue.popleft() if queue else _DEFAULTS.get(cmd, [])
                    if not self._run(conn, got, steps):
                        return
        except OSError:
            return
        finally:
            conn.close()

    def _run(self, conn, got, steps):
        for step in steps:
            kind = step[0]
            if kind == "send":
                conn.sendall(step[1])
            elif kind == "bytewise":
                for i in range(len(step[1])):
                    conn.sendall(step[1][i:i + 1])
                    time.sleep(0.0002)
            elif kind == "reply":
                opt = step[2] if len(step) > 2 else {}
                echo = got.body
                if "request_id" in opt:
                    echo = with_request_id(echo, opt["request_id"])
                if "type" in opt:
                    echo = with_type(echo, opt["type"])
                data = frame(CMD_REPLY, 0, reply_body(echo, step[1], opt.get("count")))
                self._run(conn, got, [("bytewise" if opt.get("bytewise") else "send", data)])
            elif kind == "error":
                conn.sendall(frame(CMD_ERROR, 0, got.body + struct.pack(">I", 4) + b"fail"))
            elif kind == "ack":
                conn.sendall(frame(CMD_ACK, got.seq))
            elif kind == "catalog":
                conn.sendall(frame(CMD_CATALOG, 0, self.catalog))
            elif kind == "hold":
                self.release.acquire(timeout=120)
            elif kind == "sleep":
                time.sleep(step[1])
            elif kind == "close":
                conn.shutdown(socket.SHUT_RDWR)
                return False
        return True

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread; stops listening
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for conn in self.conns:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        for _ in range(8):
            self.release.release()


def _serve_control(pipe):
    masters = {}
    while True:
        try:
            msg = pipe.recv()
        except EOFError:
            return
        op, args = msg[0], msg[1:]
        try:
            if op == "quit":
                pipe.send((True, None))
                return
            if op == "open":
                m = _Master(args[0])
                masters[m.port] = m
                result = m.port
            elif op == "close" and args[0] not in masters:
                result = None  # closed already
            else:
                m = masters[args[0]]
                if op == "script":
                    with m.lock:
                        m.scripts[args[1]].append(list(args[2]))
                    result = None
                elif op == "frames":
                    with m.lock:
                        result = [tuple(f) for f in m.frames]
                elif op == "connections":
                    with m.lock:
                        result = len(m.conns)
                elif op == "received":
                    with m.lock:
                        result = list(m.received)
                elif op == "release":
                    m.release.release()
                    result = None
                elif op == "close":
                    masters.pop(args[0]).close()
                    result = None
                else:
                    raise ValueError(f"unknown operation {op!r}")
            pipe.send((True, result))
        except Exception as e:  # reported to the test
            pipe.send((False, repr(e)))


# ---- the test side ----------------------------------------------------------------------

class MasterProcess:
    """The process that runs the masters of one test session."""

    def __init__(self):
        ctx = multiprocessing.get_context("spawn")
        self._pipe, child = ctx.Pipe()
        self._proc = ctx.Process(target=_serve_control, args=(child,), daemon=True)
        self._proc.start()
        child.close()
        self._lock = threading.Lock()

    def call(self, *msg):
        with self._lock:
            self._pipe.send(msg)
            ok, result = self._pipe.recv()
        if not ok:
            raise RuntimeError(f"storage master: {result}")
        return result

    def open(self, catalog):
        return Master(self, self.call("open", bytes(catalog)))

    def close(self):
        try:
            self.call("quit")
        except (EOFError, OSError):
            pass
        self._proc.join(10)
        if self._proc.is_alive():
            self._proc.kill()


class Master:
    """One listening master: its port, its scripts and what it received."""

    def __init__(self, process, port):
        self.process = process
        self.port = port
        self.address = (b"127.0.0.1", port)

    def script(self, cmd, *steps):
        self.process.call("script", self.port, cmd, steps)

    def frames(self, cmd=None):
        got = [Received(*f) for f in self.process.call("frames", self.port)]
        return [f for f in got if cmd is None or f.cmd == cmd]

    def connections(self):
        return self.process.call("connections", self.port)

    def received(self):
        """The number of bytes received so far on each connection, in accept order."""
        return self.process.call("received", self.port)

    def wait_frames(self, cmd, count, timeout=20.0):
        """The frames of `cmd` once at least `count` have arrived."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.frames(cmd)
            if len(got) >= count or time.monotonic() > deadline:
                return got
            time.sleep(0.005)

    def release(self):
        self.process.call("release", self.port)

    def close(self):
        self.process.call("close", self.port)


def refused_port():
    """A port on 127.0.0.1 that nothing listens on (bound, then closed)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
