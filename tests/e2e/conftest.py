"""One X display and one Wine server for a whole pytest run."""
import os
import subprocess
import time

import pytest

from harness import ROOT, keep_wine_server


def _free_display() -> int:
    for number in range(90, 200):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    raise RuntimeError("no free X display")


@pytest.fixture(scope="session", autouse=True)
def display_and_wineserver():
    xvfb = None
    if not os.environ.get("DISPLAY"):
        number = _free_display()
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.05)
        os.environ["DISPLAY"] = f":{number}"
    prefix = os.environ.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    os.makedirs(prefix, exist_ok=True)
    # A server that outlives each game keeps every start at about a second.
    keep_wine_server(dict(os.environ, WINEPREFIX=prefix))
    yield
    if xvfb is not None:
        xvfb.terminate()
        xvfb.wait()
        del os.environ["DISPLAY"]
