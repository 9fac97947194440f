"""Scenario files as CI runs them: the exit status, the report of each kind
of failure on stderr, and the JUnit XML read back by Python's XML parser."""

import os
import re
import xml.etree.ElementTree as ET

from conftest import SOURCE, TEST_IMAGES, image, run

COLOURS = os.path.join(SOURCE, "examples", "scenarios", "colours.yaml")
FAILING = os.path.join(SOURCE, "tests", "cli", "scenarios", "failing.yaml")


def junit(path):
    root = ET.parse(path).getroot()
    assert root.tag == "testsuites"
    suites = root.findall("testsuite")
    assert len(suites) == 1
    return root, suites[0], suites[0].findall("testcase")


def test_the_examples_scenario_passes_and_its_report_reads_back(tmp_path):
    report = tmp_path / "report.xml"
    r = run("--scenario", COLOURS, "--junit", str(report), image("huectl_plus"))
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    lines = r.stdout.splitlines()
    assert [l.split("  ")[0] for l in lines[:3]] == ["PASS"] * 3
    assert lines[-1] == f"{COLOURS}: 3 tests, 3 passed, 0 failed"
    root, suite, cases = junit(report)
    assert root.get("tests") == "3" and root.get("failures") == "0"
    assert suite.get("name") == "colours.yaml"
    assert [c.get("name") for c in cases] == [
        "red from the console", "SW2 steps the blink rate",
        "a line that is no command gets the help text"]
    assert all(c.find("failure") is None for c in cases)
    assert "color red\nblink 8\n" in cases[0].find("system-out").text
    # The same seed every time: the run is the same, to the byte.
    again = tmp_path / "again.xml"
    run("--scenario", COLOURS, "--junit", str(again), image("huectl_plus"))
    assert again.read_bytes() == report.read_bytes()


# test name: (line, step, expected, seen) of its report.
FAILURES = {
    "a wait-serial that times out": (
        6, 'step 2, wait-serial: "colour red" (timeout 200ms)',
        'serial output matching "colour red" within 200ms',
        'serial output since the last serial wait: "color red\\n\\r" (timed out)'),
    "the wrong colour": (14, "step 4, expect-led: red", "the LED red", "the LED green"),
    "a variable": (20, "step 3, expect-var: Blink_Delay=250", "Blink_Delay=250",
                   "Blink_Delay=125"),
    "serial output since the last serial step": (
        26, 'step 3, expect-serial: "color blue"',
        'serial output since the last serial wait or check matching "color blue"',
        "no serial output since the last serial wait"),
    "a pin": (32, "step 3, expect-pin: PF2=1", "PF2=1", "PF2=0"),
    "a blink at another rate": (
        38, "step 3, expect-led: {color: cyan, half-period: 61ms, tolerance: 1ms}",
        "the LED blinking cyan, phases of 61ms +- 1ms", "the LED blinking cyan, phases 97.3"),
    "a wait-led that times out": (42, "step 1, wait-led: white (timeout 50ms)",
                                  "the LED white within 50ms", "the LED dark (timed out)"),
    "a wait-var that times out": (48, "step 2, wait-var: Color=7 (timeout 20ms)",
                                  "Color=7 within 20ms", "Color=1 (timed out)"),
}


def test_each_failure_names_file_line_step_expected_seen_time_and_output(tmp_path):
    report = tmp_path / "report.xml"
    r = run("--scenario", FAILING, "--junit", str(report), image("huectl_plus"))
    assert r.returncode == 1, r.stderr
    blocks = re.split(r"(?m)^huectl-sim: ", r.stderr)[1:]
    assert len(blocks) == len(FAILURES), r.stderr
    root, suite, cases = junit(report)
    assert root.get("failures") == str(len(FAILURES))
    for block, case, (name, (line, step, expected, seen)) in zip(blocks, cases, FAILURES.items()):
        head, *rest = block.splitlines()
        assert head == f"{FAILING}:{line}: test '{name}' failed at {step}", block
        fields = {k.strip(): v.strip() for k, v in (l.split(": ", 1) for l in rest)}
        assert fields["expected"] == expected, block
        assert fields["seen"].startswith(seen), block
        assert re.fullmatch(r"\d+\.\d{6}s virtual time", fields["at"]), block
        assert fields["serial output (last 200 bytes)"].startswith('"'), block
        # In the JUnit file: the failure's message is one line, its text the report.
        assert case.get("name") == name
        failure = case.find("failure")
        assert failure.get("message").startswith(f"{FAILING}:{line}: {step}: expected {expected}")
        assert failure.text == block
    assert r.stdout.splitlines()[-1].endswith(f"{len(FAILURES)} tests, 0 passed, "
                                              f"{len(FAILURES)} failed")


def test_the_last_200_bytes_of_output_are_in_the_report(tmp_path):
    scenario = tmp_path / "help.yaml"
    scenario.write_text('steps:\n  - send: "nonsense\\r"\n  - delay: 50ms\n'
                        '  - send: "more\\r"\n  - delay: 50ms\n'
                        '  - expect-serial: "no such text"\n')
    r = run("--scenario", str(scenario), image("huectl"))
    assert r.returncode == 1
    tail = re.search(r'serial output \(last 200 bytes\): "(.*)"$', r.stderr, re.M).group(1)
    assert tail.endswith("16,32\\n\\n\\r\\n\\r")
    # 200 bytes, written with escapes: \n and \r take two characters each.
    assert len(tail.replace("\\n", "\n").replace("\\r", "\r")) == 200


def test_a_board_that_stops_fails_its_test_with_the_reason():
    scenario = os.path.join(SOURCE, "tests", "cli", "scenarios", "stops.yaml")
    r = run("--scenario", scenario, os.path.join(TEST_IMAGES, "fault.elf"))
    assert r.returncode == 1
    assert "seen:     the board stopped: " in r.stderr, r.stderr


def test_until_and_wait_serial_end_a_run_or_fail_it():
    ok = run("--at", "0:send:color red\\r", "--until", "serial:color red", "--until", "led:red",
             "--print-vars", "Color", image("huectl_plus"))
    assert ok.returncode == 0, ok.stderr
    assert ok.stdout.endswith("Color=4\n")
    late = run("--at", "0:send:color red\\r", "--wait-serial", "colour", "--timeout", "300ms",
               image("huectl_plus"))
    assert late.returncode == 1
    assert late.stderr.splitlines() == [
        "huectl-sim: --wait-serial 'colour' did not hold by 0.300000s (--timeout 300ms); "
        'serial output since the last serial wait: "color red\\n\\r"',
        'huectl-sim: serial output, last 200 bytes: "color red\\n\\r"']
