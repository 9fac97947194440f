"""The board as a pytest fixture: a fresh huectl-sim for every test.

HUECTL_IMAGE picks the image (build/firmware/huectl_plus.elf unless set),
HUECTL_SIM the program (see huectl_control.find_sim).
"""

import os

import pytest

from huectl_control import Board


@pytest.fixture
def board():
    image = os.environ.get("HUECTL_IMAGE", os.path.join("build", "firmware", "huectl_plus.elf"))
    with Board.start(image) as b:
        yield b
