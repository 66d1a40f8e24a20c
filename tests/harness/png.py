"""The game's screenshots: the simulated game writes 8-bit RGBA PNGs without filters."""
from __future__ import annotations

import struct
import zlib
from pathlib import Path

GAME_RGB = (26, 77, 51)  # the simulated game's clear colour, 0.10 0.30 0.20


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

    def write(self, path: Path, box=None):
        """Writes the picture, or the part inside box (x0, y0, x1, y1), as a PNG of the same kind."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        raw = b"".join(b"\0" + self.rows[y][x0 * 4:x1 * 4] for y in range(y0, y1))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", x1 - x0, y1 - y0, 8, 6, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(png)


def near(colour, target, tolerance=10) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))
