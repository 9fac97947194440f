"""What the tests of huectl-sim's CI features share: where the program, the
images and the examples are (from the environment ctest sets), and runs of
the program with its output collected."""

import os
import re
import subprocess
import sys
import time

import pytest

SIM = os.environ["HUECTL_SIM"]
FIRMWARE = os.environ["HUECTL_FIRMWARE_DIR"]
TEST_IMAGES = os.environ["HUECTL_CLI_TEST_IMAGE_DIR"]
SOURCE = os.environ["HUECTL_SOURCE_DIR"]

# The control channel's client, as a user copies it.
sys.path.insert(0, os.path.join(SOURCE, "examples", "pytest"))


def image(name):
    return os.path.join(FIRMWARE, name + ".elf")


def run(*args, timeout=120, **kwargs):
    """huectl-sim with args; the CompletedProcess, stdout and stderr as text."""
    return subprocess.run([SIM, *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, **kwargs)


class Running:
    """huectl-sim running in the background, its stderr read as it comes."""

    def __init__(self, *args):
        self.process = subprocess.Popen([SIM, *args], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(self.process.stderr.fileno(), False)
        self.err = b""

    def wait_for(self, pattern, limit=20):
        """The first match of a regular expression in stderr, waiting for it."""
        deadline = time.monotonic() + limit
        while True:
            chunk = self.process.stderr.read()
            if chunk:
                self.err += chunk
            found = re.search(pattern.encode(), self.err)
            if found:
                return found
            if self.done() or time.monotonic() > deadline:
                raise AssertionError(f"no {pattern!r} on stderr: {self.err!r}")
            time.sleep(0.02)

    def done(self):
        """Whether it has ended (reaped here, with its resource use)."""
        if self.process.returncode is None:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                self.peak_kb = usage.ru_maxrss
        return self.process.returncode is not None

    def finish(self, limit=60):
        """Waits for the end: the exit status, the peak RSS in kB and all of stderr."""
        deadline = time.monotonic() + limit
        while True:
            if self.done():
                break
            if time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError("huectl-sim did not end")
            chunk = self.process.stderr.read()
            if chunk:
                self.err += chunk
            time.sleep(0.02)
        os.set_blocking(self.process.stderr.fileno(), True)
        self.err += self.process.stderr.read()
        return self.process.returncode, self.peak_kb, self.err.decode(errors="replace")

    def kill(self):
        if not self.done():
            self.process.kill()
            self.process.wait()


@pytest.fixture
def background():
    started = []

    def start(*args):
        r = Running(*args)
        started.append(r)
        return r

    yield start
    for r in started:
        r.kill()
