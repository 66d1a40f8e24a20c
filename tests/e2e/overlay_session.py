"""Finds the overlay's parts in the game's screenshots by colour."""
from __future__ import annotations

from dataclasses import dataclass

from harness import Image, near

ACCENT_RGB = (143, 194, 214)  # the title's "Quenda", 0.56 0.76 0.84
SWITCH_ON_RGB = (131, 177, 197)  # track 0.5608 0.7608 0.8431 at alpha 0.9 over the window
SWITCH_ON_HOVER_RGB = (118, 158, 175)  # the same at alpha 0.8
SWITCH_OFF_RGB = (148, 145, 139)  # track 0.65 0.63 0.6 at alpha 0.9
SWITCH_OFF_HOVER_RGB = (137, 134, 128)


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
