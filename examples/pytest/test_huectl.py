"""Tests of the huectl firmware on the virtual board, through the control channel.

From the repository root, after make sim:

    python3 -m pytest examples/pytest
"""

import pytest

from huectl_control import ControlError, WaitTimeout


def test_color_command_lights_the_led(board):
    board.send("color red\r")
    board.wait_serial("color red")
    board.run_until("led:red", timeout="100ms")
    assert board.led() == "red"
    assert board.var("Color") == 4


def test_blink_rate_from_the_console(board):
    board.send("color blue\rblink 8\r")
    board.run("2s")  # the first phase of blink 1 lasts 1.6 s
    colour, phases = board.blink()
    assert colour == "blue"
    assert all(abs(p - 97_300_000) < 1_000_000 for p in phases), phases


def test_sw1_steps_the_colour_on_release(board):
    board.send("color green\r")
    board.run_until("led:green")
    board.hold("sw1")
    board.run("50ms")
    assert board.var("Color") == 1  # nothing happens while it is held
    board.release("sw1")
    board.run_until("var:Color=2", timeout="10ms")  # green steps to blue


def test_unknown_line_gets_the_help_text(board):
    board.send("hello\r")
    board.wait_serial("Please enter any of the following commands")
    board.wait_serial("are 1,2,4,8,16,32")  # its last line
    assert "1).Color <Color_Name>" in board.serial()


def test_a_wait_that_fails_says_what_it_saw(board):
    board.send("color red\r")
    with pytest.raises(WaitTimeout) as failure:
        board.wait_serial("colour red", timeout="200ms")
    assert "color red" in failure.value.seen


def test_registers_and_memory(board):
    board.run("10ms")
    sp = board.register("sp")
    assert 0x20000000 <= sp < 0x20008000
    vectors = board.memory(0, 8)
    assert int.from_bytes(vectors[0:4], "little") >= 0x20000000  # the initial stack pointer


def test_a_bad_request_names_the_field(board):
    with pytest.raises(ControlError) as refused:
        board.request("press", button="sw3")
    assert refused.value.field == "button"
    assert board.time_ns() == 0  # the board is still there, its time still standing
