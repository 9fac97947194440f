"""A client for huectl-sim's control channel.

huectl-sim --control unix:PATH (or tcp:[ADDR:]PORT) serves the virtual board
to a harness: one JSON object a line each way. Virtual time stands still
between runs, so a test decides exactly what happens when. Copy this file
into your own tests; it needs nothing but Python's standard library.

    with Board.start("build/firmware/huectl_plus.elf") as board:
        board.send("color red\\r")
        board.wait_serial("color red")
        board.run_until("led:red", timeout="100ms")
        assert board.var("Color") == 4
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time


class ControlError(Exception):
    """The board refused a request; field names what was wrong."""

    def __init__(self, message, field=None):
        super().__init__(message if not field else f"{field}: {message}")
        self.message = message
        self.field = field


class WaitTimeout(AssertionError):
    """A run_until whose condition did not hold in time."""

    def __init__(self, condition, reply):
        seen = reply.get("seen", "")
        super().__init__(f"{condition} did not hold by {reply['t_ns'] / 1e9:.6f} s: {seen}")
        self.condition = condition
        self.seen = seen
        self.t_ns = reply["t_ns"]


def find_sim():
    """huectl-sim: $HUECTL_SIM, the build tree's, or the one on PATH."""
    if os.environ.get("HUECTL_SIM"):
        return os.environ["HUECTL_SIM"]
    built = os.path.join("build", "release", "sim", "program", "huectl-sim")
    if os.path.exists(built):
        return built
    found = shutil.which("huectl-sim")
    if found:
        return found
    raise FileNotFoundError("no huectl-sim: run make sim, or set HUECTL_SIM")


class Board:
    """One connection to a board's control channel."""

    def __init__(self, endpoint, process=None, folder=None):
        if endpoint.startswith("unix:"):
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._sock.connect(endpoint[len("unix:"):])
        elif endpoint.startswith("tcp:"):
            host, _, port = endpoint[len("tcp:"):].rpartition(":")
            self._sock = socket.create_connection((host.strip("[]") or "127.0.0.1", int(port)))
        else:
            raise ValueError(f"not an endpoint: {endpoint} (unix:PATH or tcp:ADDR:PORT)")
        self._file = self._sock.makefile("rb")
        self._next_id = 1
        self.events = []  # events of a subscription, as they came
        self.process = process
        self._folder = folder

    @classmethod
    def start(cls, image, *args, sim=None, wait=10.0):
        """Starts huectl-sim on image with a control channel of its own and connects.

        args go to huectl-sim as they are ("--seed", "7", "--serial", "tcp:0").
        """
        folder = tempfile.mkdtemp(prefix="huectl-")
        path = os.path.join(folder, "control.sock")
        err = open(os.path.join(folder, "stderr"), "w+b")
        process = subprocess.Popen(
            [sim or find_sim(), "--control", "unix:" + path, *args, image],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + wait
        while True:
            if process.poll() is not None:
                err.seek(0)
                raise RuntimeError("huectl-sim ended: " + err.read().decode(errors="replace"))
            try:
                return cls("unix:" + path, process, folder)
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    process.kill()
                    raise TimeoutError("huectl-sim did not open its control channel")
                time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the run (when this started it) and the connection."""
        if self.process and self.process.poll() is None:
            try:
                self.request("quit")
            except (OSError, ControlError):
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._file.close()
        self._sock.close()
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)

    # --- the protocol ---

    def request(self, cmd, **fields):
        """Sends one request and returns its reply; raises ControlError for a refusal."""
        request_id = self._next_id
        self._next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, **fields}) + "\n"
        self._sock.sendall(line.encode())
        while True:
            raw = self._file.readline()
            if not raw:
                raise ConnectionError("the board closed the control channel")
            message = json.loads(raw)
            if "event" in message:
                self.events.append(message["event"])
                continue
            if message.get("id") != request_id:
                continue
            if not message["ok"]:
                raise ControlError(message["error"], message.get("field"))
            return message

    # --- inputs ---

    def send(self, text):
        """Bytes on the serial line: a str of characters U+0000-U+00FF, or bytes."""
        if isinstance(text, bytes):
            return self.request("send", hex=text.hex())["queued"]
        return self.request("send", text=text)["queued"]

    def press(self, button, hold=None):
        """Presses a button now; it is released hold ("100ms" unless given) later."""
        fields = {"button": button}
        if hold:
            fields["hold"] = hold
        return self.request("press", **fields)

    def hold(self, button):
        return self.request("hold", button=button)

    def release(self, button):
        return self.request("release", button=button)

    def reset(self):
        return self.request("reset")

    # --- time ---

    def run(self, duration):
        """Runs the board for a duration ("250ms"); returns the virtual time in ns."""
        return self.request("run", **{"for": duration})["t_ns"]

    def run_until(self, condition, timeout="1s"):
        """Runs until a condition holds (serial:REGEX, led:COLOUR, var:NAME=VALUE,
        pin:PFn=LEVEL); raises WaitTimeout when timeout passes first."""
        reply = self.request("run", until=condition, timeout=timeout)
        if not reply["met"]:
            raise WaitTimeout(condition, reply)
        return reply["t_ns"]

    def wait_serial(self, regex, timeout="1s"):
        return self.run_until("serial:" + regex, timeout)

    # --- what the board shows ---

    def led(self):
        """The LED's colour now: "dark", "red", ..."""
        return self.request("led")["color"]

    def blink(self):
        """(colour, [phase lengths in ns]) while the LED blinks, else None."""
        reply = self.request("led")
        if "blink" not in reply:
            return None
        return reply["blink"]["color"], reply["blink"]["phases_ns"]

    def var(self, name, signed=False):
        return self.request("var", name=name, signed=signed)["value"]

    def register(self, name):
        return self.request("register", name=name)["value"]

    def memory(self, address, length):
        return bytes.fromhex(self.request("memory", address=address, length=length)["hex"])

    def time_ns(self):
        return self.request("time")["t_ns"]

    def serial(self):
        """The serial output since the last call, as a str (one character a byte)."""
        return self.request("serial")["text"]

    def subscribe(self, types=None):
        """Events from now on collect in self.events (all types unless given)."""
        return self.request("subscribe", **({"types": types} if types else {}))
