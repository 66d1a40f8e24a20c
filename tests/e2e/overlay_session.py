"""A live run of the simulated game for the overlay tests: actions are sent one at a time and each result is
read before the next, so a test can look at a screenshot or change files between two actions. Also reads the
game's screenshots (the simulated game writes 8-bit RGBA PNGs without filters) and finds the overlay's parts
in them by colour."""
from __future__ import annotations

import queue
import struct
import subprocess
import tempfile
import threading
import zlib
from dataclasses import dataclass
from pathlib import Path

from harness import Game, Result, parse_result, wine_start_failed

# Generous: a frame under the software renderer is slow, and the machine may be busy.
ACTION_TIMEOUT = 120
GAME_RGB = (26, 77, 51)  # the simulated game's clear colour, 0.10 0.30 0.20
ACCENT_RGB = (143, 194, 214)  # the title's "Quenda", 0.56 0.76 0.84
SWITCH_ON_RGB = (131, 177, 197)  # track 0.5608 0.7608 0.8431 at alpha 0.9 over the window
SWITCH_ON_HOVER_RGB = (118, 158, 175)  # the same at alpha 0.8
SWITCH_OFF_RGB = (148, 145, 139)  # track 0.65 0.63 0.6 at alpha 0.9
SWITCH_OFF_HOVER_RGB = (137, 134, 128)


class Image:
    """An RGBA picture read from the game's PNG."""

    def __init__(self, path: Path):
        data = Path(path).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        pos, idat = 8, b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour = struct.unpack(">IIBB", body[:10])
                assert (depth, colour) == (8, 6)
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        raw = zlib.decompress(idat)
        stride = self.width * 4 + 1
        assert all(raw[y * stride] == 0 for y in range(self.height))
        self.rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(self.height)]

    def rgb(self, x: int, y: int) -> tuple:
        row = self.rows[y]
        return tuple(row[x * 4:x * 4 + 3])

    def find(self, predicate, box=None) -> list:
        """Every (x, y) whose colour satisfies the predicate, inside box (x0, y0, x1, y1) if given."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        hits = []
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.rows[y]
            for x in range(max(0, x0), min(self.width, x1)):
                if predicate((row[x * 4], row[x * 4 + 1], row[x * 4 + 2])):
                    hits.append((x, y))
        return hits

    def overlay_box(self):
        """Bounding box (x0, y0, x1, y1), exclusive ends, of everything that is not the game's own picture;
        None when the picture is untouched."""
        xs, ys = [], []
        for y, row in enumerate(self.rows):
            for x in range(self.width):
                if not near((row[x * 4], row[x * 4 + 1], row[x * 4 + 2]), GAME_RGB, 3):
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def near(colour, target, tolerance=10) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


@dataclass
class Switch:
    x0: int
    x1: int
    y: int  # centre row
    on: bool

    @property
    def centre(self):
        return (self.x0 + self.x1) // 2, self.y


SWITCH_WIDTH = 28


def find_switches(image: Image, box) -> list:
    """The rows' switches, top to bottom, found by their track colours. The switches stand in one column near
    the window's left edge; the names beside them may hold pixels of the same colours, so only the column from
    the leftmost track pixel on, one switch wide, is looked at."""
    def kind(colour):
        if near(colour, SWITCH_ON_RGB, 8) or near(colour, SWITCH_ON_HOVER_RGB, 8):
            return True
        if near(colour, SWITCH_OFF_RGB, 8) or near(colour, SWITCH_OFF_HOVER_RGB, 8):
            return False
        return None

    # The title's accent is far right of the column.
    hits = [(x, y) for x, y in image.find(lambda c: kind(c) is not None, box) if x <= box[0] + 120]
    if not hits:
        return []
    left = min(x for x, _ in hits)
    rows = {}
    for x, y in hits:
        if x < left + SWITCH_WIDTH:
            rows.setdefault(y, []).append(kind(image.rgb(x, y)))
    bands, current = [], []
    for y in sorted(rows):
        if current and y != current[-1] + 1:
            bands.append(current)
            current = []
        current.append(y)
    if current:
        bands.append(current)
    switches = []
    for band in bands:
        if len(band) < 8:
            continue
        kinds = [k for y in band for k in rows[y]]
        on = sum(1 for k in kinds if k) > len(kinds) // 2
        switches.append(Switch(left, left + SWITCH_WIDTH, (band[0] + band[-1]) // 2, on))
    return switches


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
            except (AssertionError, BrokenPipeError):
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
