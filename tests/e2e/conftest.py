"""A lane (a Wine prefix and X display held for this file) and one Wine server for a whole pytest run."""
import sys
from pathlib import Path

import pytest

# The harness package lives beside this folder.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from harness import lane, session  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def display_and_wineserver():
    # A server that outlives each game keeps every start at about a second.
    with lane(), session():
        yield
