"""The serial line over TCP and the control channel, driven by their
clients: a plain socket as nc or pyserial's socket:// would, and the
control channel's Python client from examples/pytest."""

import json
import os
import socket
import stat
import time

import pytest

from conftest import TEST_IMAGES, image
from huectl_control import Board, ControlError, WaitTimeout


def read_until(sock, text, limit=20):
    seen = b""
    deadline = time.monotonic() + limit
    sock.settimeout(0.2)
    while text not in seen:
        if time.monotonic() > deadline:
            raise AssertionError(f"no {text!r} in {seen!r}")
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            raise AssertionError(f"closed before {text!r}: {seen!r}")
        seen += chunk
    return seen


def listening_addresses(port):
    """The local addresses of the sockets listening on a TCP port."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, hex_port = local.split(":")
                if int(hex_port, 16) == port and state == "0A":  # LISTEN
                    found.append(address)
    return found


def serial_port(running):
    return int(running.wait_for(r"serial: tcp:127\.0\.0\.1:(\d+) ").group(1))


def test_tcp_serial_one_client_at_a_time_on_loopback(background):
    sim = background("--serial", "tcp:0", "--run-for", "30s", "--print-vars", "Color",
                     image("huectl_plus"))
    port = serial_port(sim)
    assert listening_addresses(port) == ["0100007F"]  # 127.0.0.1 only
    first = socket.create_connection(("127.0.0.1", port))
    first.sendall(b"color red\r")
    assert b"color red\n\r" in read_until(first, b"color red\n\r")
    # A second client waits until the first has gone, then is served.
    second = socket.create_connection(("127.0.0.1", port))
    second.sendall(b"color blue\r")
    second.settimeout(0.5)
    with pytest.raises(socket.timeout):
        second.recv(100)
    first.close()
    read_until(second, b"color blue\n\r")
    second.close()
    sim.process.send_signal(15)
    status, _, err = sim.finish()
    assert status == 128 + 15
    assert err.splitlines()[-1].startswith("huectl-sim: ended by SIGTERM at ")


def test_tcp_serial_elsewhere_than_loopback_is_warned_about(background):
    sim = background("--serial", "tcp:0.0.0.0:0", "--run-for", "100ms", image("huectl"))
    status, _, err = sim.finish()
    assert status == 0
    assert ("huectl-sim: warning: the serial port listens on 0.0.0.0, not only this machine's "
            "loopback") in err


def test_tcp_client_sending_flat_out_is_held_to_the_line(background):
    base = background("--run-for", "10ms", "--serial", "none", image("huectl"))
    _, base_kb, _ = base.finish()
    sim = background("--serial", "tcp:0", "--run-for", "2s", "--stats", image("huectl"))
    port = serial_port(sim)
    client = socket.create_connection(("127.0.0.1", port))
    client.setblocking(False)
    chunk = b"a" * 65536
    written = 0
    started = time.monotonic()
    while not sim.done() and time.monotonic() - started < 60:
        try:
            written += client.send(chunk)
        except (BlockingIOError, BrokenPipeError, ConnectionResetError):
            time.sleep(0.001)
        try:
            while client.recv(65536):
                pass
        except (BlockingIOError, ConnectionResetError):
            pass
    status, peak_kb, err = sim.finish()
    client.close()
    assert status == 0, err
    assert time.monotonic() - started < 60
    lines = [l for l in err.splitlines() if not l.startswith("huectl-sim: serial: ")]
    warnings = [l for l in lines if "sends faster than the line carries" in l]
    assert len(warnings) == 1, err
    assert "the TCP client sends faster than the line carries" in warnings[0]
    stats = [l for l in lines if " bytes from the TCP client dropped" in l][0]
    received = int(stats.split(" received, ")[0].split()[-1])
    overruns = int(stats.split(" receive overruns")[0].split()[-1])
    dropped = int(stats.split(" bytes from the TCP client dropped")[0].split()[-1])
    # Two seconds of line time reach the board, the rest is dropped and counted.
    assert received + overruns <= 2 * 11520 + 1
    assert dropped > 0 and written > dropped
    print(f"TCP flood: {written} bytes written, {received + overruns} on the line, "
          f"{dropped} dropped, peak RSS {peak_kb} kB (a 10 ms run: {base_kb} kB)")
    assert peak_kb < base_kb + 32 * 1024


def test_control_channel_refuses_bad_requests_and_goes_on(tmp_path):
    with Board.start(image("huectl_plus")) as board:
        raw = board._sock
        for line, field in [(b"not json\n", None), (b'{"cmd":"fly"}\n', "cmd"),
                            (b'{"cmd":"run","for":"1s","tiemout":"1s"}\n', "tiemout"),
                            (b'{"cmd":"press","button":7}\n', "button")]:
            raw.sendall(line)
            reply = json.loads(board._file.readline())
            assert reply["ok"] is False and reply["error"], reply
            assert reply.get("field") == field, reply
        # Time stands between runs; the board answers as before.
        assert board.time_ns() == 0
        time.sleep(0.2)
        assert board.time_ns() == 0
        board.send("color red\r")
        board.wait_serial("color red")
        assert board.run("100ms") >= 100_000_000
        assert board.led() == "red"


def test_control_send_beyond_the_line_is_refused_until_it_has_gone(tmp_path):
    with Board.start(image("huectl")) as board:
        assert board.send("x" * 40000) == 40000
        with pytest.raises(ControlError) as full:
            board.send("y" * 10000)
        assert full.value.field == "text"
        assert "the line is full" in full.value.message
        board.run("2s")  # 23,000 bytes cross the line
        assert board.send("y" * 10000) == 10000


def test_control_events_by_subscription(tmp_path):
    with Board.start(image("huectl")) as board:
        board.subscribe(["led", "button"])
        board.press("sw1", hold="20ms")
        board.run("60ms")
        board.time_ns()  # the events of the run come before this reply
        assert [e["type"] for e in board.events][:2] == ["button", "button"]
        assert [e["pressed"] for e in board.events[:2]] == [True, False]
        assert board.events[1]["t_us"] == 20_000
        assert any(e["type"] == "led" and e["color"] == "green" for e in board.events)


def test_control_a_stopped_board_is_said_and_can_still_be_read():
    with Board.start(os.path.join(TEST_IMAGES, "fault.elf")) as board:
        with pytest.raises(ControlError) as stopped:
            board.run("10ms")
        assert stopped.value.message.startswith("the board stopped at ")
        assert board.register("pc") != 0
        with pytest.raises(ControlError):
            board.run("10ms")
        board.request("quit")
        assert board.process.wait(10) == 1


def test_control_over_tcp_and_a_wait_that_times_out(background):
    sim = background("--control", "tcp:0", "--serial", "none", image("huectl_plus"))
    port = int(sim.wait_for(r"control: tcp:127\.0\.0\.1:(\d+)").group(1))
    assert listening_addresses(port) == ["0100007F"]
    board = Board(f"tcp:127.0.0.1:{port}")
    board.send("color red\r")
    with pytest.raises(WaitTimeout) as late:
        board.run_until("led:blue", timeout="50ms")
    assert late.value.seen == "the LED red"
    assert 50_000_000 <= late.value.t_ns < 50_001_000  # at the first instruction from then
    board.request("quit")
    status, _, _ = sim.finish()
    assert status == 0


def test_control_unix_socket_is_for_its_owner_only(background, tmp_path):
    path = tmp_path / "c.sock"
    sim = background("--control", f"unix:{path}", image("huectl"))
    sim.wait_for(r"control: unix:")
    assert stat.S_IMODE(os.lstat(path).st_mode) == 0o600
    Board(f"unix:{path}").request("quit")
    assert sim.finish()[0] == 0
    assert not path.exists()


def test_control_client_that_never_reads_is_dropped_and_the_board_goes_on(background, tmp_path):
    path = tmp_path / "c.sock"
    sim = background("--control", f"unix:{path}", "--serial", "none", image("huectl"))
    sim.wait_for(r"control: unix:")
    silent = socket.socket(socket.AF_UNIX)
    silent.connect(str(path))
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    # Every byte to the board and its echo as events, never read: far more
    # than the 4 MiB a client may leave unread.
    requests = [{"cmd": "subscribe"}]
    requests += [{"cmd": "send", "text": "x" * 40000}, {"cmd": "run", "for": "4s"}] * 3
    silent.sendall("".join(json.dumps(r) + "\n" for r in requests).encode())
    sim.wait_for(r"a control client left .* unread: it is disconnected", limit=120)
    other = Board(f"unix:{path}")
    # Dropped during its first run: what else it sent is not done.
    assert 3_000_000_000 < other.time_ns() <= 4_000_001_000
    other.request("quit")
    status, peak_kb, err = sim.finish()
    assert status == 0, err
    assert err.count("disconnected") == 1
    silent.close()
