"""Every example command line in the READMEs and in huectl-sim --help runs as
written from the repository root after make sim: in a folder laid out as the
repository is (the build tree's programs being this build's), on a terminal,
each either ending cleanly or still running after a few seconds (a live run,
a server). Only the port numbers are changed, to free ones, and a socket's
path in /tmp to one of the test's own."""

import os
import pty
import re
import select
import signal
import socket
import subprocess
import time

import pytest

from conftest import FIRMWARE, SIM, SOURCE

SOAK = os.environ["HUECTL_SOAK"]
DOCS = ["README.md", "sim/README.md", "sim/cli/README.md"]
PROGRAM = "build/release/sim/program/huectl-sim"


def commands(text, indent):
    """The command lines of a text's examples: lines indented by indent that
    run a tool of the build tree, continuation lines joined."""
    found, current = [], None
    for line in text.splitlines():
        if current is not None:
            current += " " + line.strip()
        elif line.startswith(" " * indent) and re.search(
                r"(^|\| )build/release/(sim/program/huectl-sim|soak/huectl-soak) ", line.strip()):
            current = line.strip()
        else:
            continue
        if current.endswith("\\"):
            current = current[:-1].rstrip()
        else:
            found.append(current)
            current = None
    return found


def documented():
    out = []
    for doc in DOCS:
        with open(os.path.join(SOURCE, doc)) as f:
            out += [(doc, c) for c in commands(f.read(), 4)]
    helped = subprocess.run([SIM, "--help"], capture_output=True, text=True).stdout
    out += [("--help", c) for c in commands(helped.split("Examples")[1], 2)]
    return out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    """A folder laid out as the repository after make sim."""
    top = tmp_path_factory.mktemp("repo")
    for link, target in [(PROGRAM, SIM), ("build/release/soak/huectl-soak", SOAK),
                         ("build/firmware", FIRMWARE),
                         ("examples", os.path.join(SOURCE, "examples")),
                         ("tests", os.path.join(SOURCE, "tests"))]:
        path = top / link
        path.parent.mkdir(parents=True, exist_ok=True)
        path.symlink_to(target)
    return top


def test_the_docs_have_examples():
    found = documented()
    assert len([d for d, _ in found if d == "--help"]) >= 6
    assert len([d for d, _ in found if d == "sim/cli/README.md"]) >= 8
    assert all("huectl_plus.elf" in c or "huectl.elf" in c for _, c in found)


@pytest.mark.parametrize("doc,command", documented())
def test_example_runs_as_written(root, doc, command):
    for port in ("8080", "5555", "3333"):
        command = re.sub(rf"\b{port}\b", str(free_port()), command)
    command = command.replace("/tmp/board.sock", str(root / "board.sock"))
    master, slave = pty.openpty()
    process = subprocess.Popen(["bash", "-c", command], cwd=root, stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, start_new_session=True,
                               env={**os.environ, "TERM": "xterm"})
    os.close(slave)
    output = b""
    deadline = time.monotonic() + 5
    while process.poll() is None and time.monotonic() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            try:
                output += os.read(master, 65536)
            except OSError:
                break
    still_running = process.poll() is None
    if still_running:
        os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    err = process.stderr.read().decode(errors="replace")
    os.close(master)
    assert "unknown option" not in err and "cannot" not in err and "no file" not in err, err
    assert still_running or process.returncode == 0, (
        f"{doc}: {command}\nexit {process.returncode}\n{err}\n{output[-500:]!r}")
