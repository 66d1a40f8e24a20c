"""Windows programs under Wine: the session (one X display, one Wine server), a run with its output in files, and
the one rule for starting a program once more when Wine never started it.

Run as a program it is CTest's runner for one Windows test program (cmake/wine-test.sh):
    python3 tests/harness/wine.py PROGRAM.exe ARGS...
"""
from __future__ import annotations

import fcntl
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QK_BUILD_WINDOWS", ROOT / "build" / "windows"))
BIN = BUILD / "bin"
# Every Windows program starts through this file: it sets the prefix, the quiet output and the display.
WINE_RUN = ROOT / "tests" / "harness" / "wine.sh"
# The prefix's default web proxy, a refused loopback port, as wine.sh sets it.
_PROXY = re.search(r"^QK_WINE_PROXY=([\d.]+):(\d+)$", WINE_RUN.read_text(), re.M)
PROXY_HOST, PROXY_PORT = _PROXY.group(1), int(_PROXY.group(2))


# CTest names the lane it gave a running end-to-end file here (scripts/test.sh hands it the lanes).
_LANE_GIVEN = "CTEST_RESOURCE_GROUP_0_WINE_LANES"


def wine_prefix() -> Path:
    """The prefix of this run: the session's, or the lane's once lane() has picked one."""
    return Path(os.environ.get("QK_WINEPREFIX", ROOT / "build" / "wineprefix"))


@contextmanager
def lane():
    """The Wine prefix and X display an end-to-end file runs in, held for the block. Files that shared them would
    move each other's mouse cursor and windows, so one file at a time has a lane. Lane 0, and a run that CTest gave
    no lane, is the session's own prefix and display; each other lane is a prefix beside it (made at its first use)
    and a display the session starts."""
    given = dict(field.split(":", 1) for field in os.environ.get(_LANE_GIVEN, "").split(",") if ":" in field)
    lane_id = given.get("id", "0")
    if lane_id != "0":
        os.environ["QK_WINEPREFIX"] = f"{wine_prefix()}-lane{lane_id}"
        os.environ.pop("DISPLAY", None)
    prefix = wine_prefix()
    prefix.parent.mkdir(parents=True, exist_ok=True)
    # Two files given no lane (pytest run by hand beside CTest) take turns.
    with open(f"{prefix}.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        yield


@contextmanager
def session():
    """One X display and one Wine server for the block, both from wine.sh. A display already set and a server
    already up are kept as they are."""
    started = run_to_end(["bash", str(WINE_RUN), "--session"], timeout=300, stdin=subprocess.DEVNULL)
    if started.returncode != 0:
        raise RuntimeError(f"the Wine session did not start:\n{started.stderr.decode('utf-8', 'replace')}")
    told = dict(line.split("=", 1) for line in started.stdout.decode().splitlines() if "=" in line)
    xvfb = int(told.get("XVFB_PID") or 0)
    os.environ["DISPLAY"] = told["DISPLAY"]
    try:
        yield
    finally:
        if xvfb:
            os.kill(xvfb, signal.SIGTERM)
            del os.environ["DISPLAY"]


# Wine takes the game's ANSI code page from the locale: 1252 under C.UTF-8, 1251 under ru_RU.UTF-8.
WESTERN = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
RUSSIAN = {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}


def wine_env(extra: dict | None = None) -> dict:
    """The environment of a run: ours, with the test DLL's release check sent to a refused local port unless the
    test says otherwise."""
    env = dict(os.environ)
    env.setdefault("QK_TEST_RELEASE_HOST", "127.0.0.1")
    env.setdefault("QK_TEST_RELEASE_PORT", str(closed_port()))
    env.update(extra or {})
    return env


def run_to_end(command, timeout: float, until_closed: bool = False, **kwargs) -> subprocess.CompletedProcess:
    """subprocess.run with the output captured in files rather than pipes, so that only the program's own end is
    waited for, never that of a process it started which inherited its handles. With until_closed, also waited
    for is every process that still writes to its standard output: the game a launcher started."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(command, stdout=out, stderr=err, timeout=timeout, **kwargs)
        if until_closed:
            wait_closed(out, start + timeout - time.monotonic())
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())


def _held_elsewhere(target: os.stat_result) -> bool:
    me = str(os.getpid())
    for process in os.scandir("/proc"):
        if not process.name.isdigit() or process.name == me:
            continue
        try:
            for fd in os.scandir(f"/proc/{process.name}/fd"):
                try:
                    held = os.stat(fd.path)
                except OSError:
                    continue
                if (held.st_dev, held.st_ino) == (target.st_dev, target.st_ino):
                    return True
        except OSError:
            continue
    return False


def wait_closed(file, timeout: float):
    """Waits until no other process has the file open (as a pipe's reader waits for its end)."""
    target = os.fstat(file.fileno())
    deadline = time.monotonic() + timeout
    while _held_elsewhere(target):
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired("the processes writing to the output", timeout)
        time.sleep(0.1)


# Wine now and then cannot lay out a new process's address space and ends it before the program's first
# instruction, with "failed to map the shared user data" (wine.sh lets this error through) or without a word.
# Nothing of the program ran, so starting it once more is safe and tests nothing less. Our programs (the game,
# the launcher, the test programs) always print before they can fail, so a failed run that printed nothing
# never ran.
_WINE_START_FAILURE = "virtual_alloc_first_teb"


def wine_start_failed(returncode: int, printed: bool, stderr: bytes | str) -> bool:
    if returncode == 0 or printed:
        return False
    text = stderr.decode("utf-8", "replace") if isinstance(stderr, bytes) else stderr
    return not text.strip() or _WINE_START_FAILURE in text


def run_started(run, said=None) -> subprocess.CompletedProcess:
    """Calls run() (one whole run of a Windows program) once more when Wine never started the program; said(proc)
    is told before the second start."""
    proc = run()
    if wine_start_failed(proc.returncode, bool(proc.stdout.strip()), proc.stderr):
        if said is not None:
            said(proc)
        proc = run()
    return proc


def windows_path(path: Path) -> str:
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def closed_port() -> int:
    """A loopback port that nothing listens on: connections to it are refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_pid() -> int | None:
    """The process id of the Wine server of this run's prefix, or None. Wine names the server's folder after the
    prefix's device and inode, and the server works in that folder."""
    info = wine_prefix().stat()
    folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().startswith("wineserver") and \
                    Path(os.readlink(entry / "cwd")).name == folder:
                return int(entry.name)
        except OSError:
            continue
    return None


def main(args: list[str]) -> int:
    """Runs one Windows test program for CTest. Its output goes to files, passed on as it comes, so that a test
    that hangs still shows how far it got."""
    for attempt in (1, 2):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            # Wine dies with this runner, so a CTest time-out (which kills only its own child) leaves nothing
            # behind.
            proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", str(WINE_RUN), *args], stdout=out, stderr=err)
            printed = 0
            while True:
                ended = proc.poll() is not None
                printed += _pass_on(out, printed, sys.stdout)
                if ended:
                    break
                time.sleep(0.1)
            err.seek(0)
            said = err.read()
        if attempt == 1 and wine_start_failed(proc.returncode, printed > 0, said):
            print(f"wine-test: {Path(args[0]).name} failed (exit {proc.returncode}) before printing anything, so "
                  "Wine never started it; starting it once more", file=sys.stderr, flush=True)
            continue
        sys.stderr.buffer.write(said)
        sys.stderr.flush()
        return proc.returncode


def _pass_on(file, start: int, to) -> int:
    file.seek(start)
    data = file.read()
    to.buffer.write(data)
    to.flush()
    return len(data)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
