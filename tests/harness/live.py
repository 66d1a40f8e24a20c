"""A live run of the simulated game: actions are sent one at a time and each result is read before the next, so
that a test or a bench can look at a screenshot, time frames or change files between two actions."""
from __future__ import annotations

import queue
import subprocess
import tempfile
import threading
import time

from .game import Game, Result, parse_result
from .png import Image
from .wine import wine_start_failed

# Generous: a frame under the software renderer is slow, and the machine may be busy.
ACTION_TIMEOUT = 120


def eventually(check, seconds=10.0) -> bool:
    """Whether `check()` comes to hold within `seconds`: the DLL saves the settings and takes in a folder's change
    on threads of its own, a moment after what asked for it. A check that meets a file being replaced (OSError) or
    half written (ValueError) is tried again."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            if check():
                return True
        except (OSError, ValueError):
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


class LiveGame:
    """The simulated game with the DLL, driven one action at a time."""

    def __init__(self, game: Game, dll: str | None = "test", env: dict | None = None, args=()):
        self.game = game
        self._command, self._env = game.launch(dll, env, args)
        self.shots = 0
        self._answered = False
        self._start()

    def _start(self):
        # Standard error goes to a file: Wine's own processes may inherit it, and a pipe would stay open.
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self._command, cwd=self.game.dir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._stderr, env=self._env)
        # A reader thread lets each action wait with a time limit: a game that hangs fails its test instead of
        # holding the whole run.
        self._lines = queue.Queue()
        threading.Thread(target=self._read_lines, args=(self.proc, self._lines), daemon=True).start()

    @staticmethod
    def _read_lines(proc, lines):
        for raw in iter(proc.stdout.readline, b""):
            lines.put(raw.decode("utf-8", "replace").strip())
        lines.put(None)

    def stderr(self) -> str:
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", "replace")

    def _send(self, action: str):
        self.proc.stdin.write((action + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def do(self, action: str, timeout: float = ACTION_TIMEOUT) -> Result:
        restarted = False
        self._send(action)
        while True:
            try:
                line = self._lines.get(timeout=timeout)
            except queue.Empty:
                self.proc.kill()
                raise AssertionError(f"the game gave no answer to {action!r} within {timeout} s") from None
            if line is None and not self._answered and not restarted and \
                    wine_start_failed(self.proc.wait(), False, self.stderr()):
                self._start()
                restarted = True
                self._send(action)
                continue
            assert line is not None, f"the game ended during {action!r}\n{self.stderr()[-2000:]}"
            if line:
                self._answered = True
                return parse_result(line)

    def first_key_ready(self):
        """Waits until a key pressed now reaches the overlay: it takes the window's keys from its first frame on,
        which may come after "Hooks initialized"."""
        self.do("frames 2")

    def screenshot(self, name: str | None = None) -> Image:
        """The back buffer as last presented, kept in the game folder under the given name (or a numbered one)."""
        self.shots += 1
        name = name or f"shot-{self.shots}.png"
        result = self.do(f"screenshot {name}")
        assert result.action == "screenshot", result
        return Image(self.game.dir / name)

    def messages(self) -> list:
        return self.do("messages").text.split()[1:]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.do("quit")
                # The end of the script lets the game's script thread end before the game does.
                self.proc.stdin.close()
            except (AssertionError, BrokenPipeError, OSError):
                pass
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        if self.proc.poll() is None:
            self.proc.kill()
