"""Driven by bench/overlay.sh; see there."""
import json
import os
import re
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from harness import Game, LiveGame, session  # noqa: E402

MODS = 50
# QK_BENCH_ROUNDS=1 gives a quick look; the figures are only worth comparing at the default.
ROUNDS = int(os.environ.get("QK_BENCH_ROUNDS", "3"))
SECONDS = 4
STATS = re.compile(r"Frame CPU (hidden|visible): median ([\d.]+) ms, mean ([\d.]+) ms, "
                   r"Win32 new-frame median ([\d.]+) ms, without it median ([\d.]+) ms")


def make_game(root: Path, name: str) -> Game:
    game = Game(root, subdir=name)
    for i in range(MODS):
        game.write(f"quendakit/Mod {i:02d}/Data/textures/file{i}.dds", f"mod {i}")
    saved = {"language": 1, "mods": [{"name": f"Mod {i:02d}", "enabled": i % 3 != 0} for i in range(MODS)]}
    game.write("quendakit/settings.json", json.dumps(saved))
    return game


def fps(live: LiveGame) -> float:
    live.do("frames 60")
    return float(live.do(f"fps {SECONDS}")["value"])


def main():
    rates = {"none": [], "hidden": [], "visible": [], "pointer": []}
    cpu = {"hidden": [], "visible": []}
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        for r in range(ROUNDS):
            with LiveGame(make_game(root, f"bare{r}"), dll=None, args=["--fps", "0"]) as live:
                rates["none"].append(fps(live))
            with LiveGame(make_game(root, f"product{r}"), dll="product", args=["--fps", "0"]) as live:
                assert live.do("wait-log Hooks initialized 60").text == "found"
                rates["hidden"].append(fps(live))
                live.do("key insert")
                rates["visible"].append(fps(live))
                # Once the pointer has moved over the game window, its messages tell the UI where it is and
                # the system is no longer asked every frame.
                live.do("mouse-move 640 600")
                rates["pointer"].append(fps(live))
        game = make_game(root, "stats")
        with LiveGame(game, env={"QK_TEST_FRAME_STATS": "1"}, args=["--fps", "0"]) as live:
            assert live.do("wait-log Hooks initialized 60").text == "found"
            live.do("frames 1300")
            live.do("key insert")
            live.do("frames 1300")
            live.do("sleep 1500")
        for line in game.log_file.read_text("utf-8", "replace").splitlines():
            if m := STATS.search(line):
                cpu[m.group(1)].append(tuple(float(v) for v in m.groups()[1:]))

    ok = True
    print(f"overlay time per frame on the render thread, {MODS} mods: UI frame from the backends' new-frame calls to "
          f"ImGui::Render, medians of 300-frame batches; wall clock, since Wine's thread CPU clock ticks every 10 ms")
    for kind, goal in (("hidden", 0.5), ("visible", 1.5)):
        batches = cpu[kind][1:] or cpu[kind]  # the first batch holds the font upload and first-use costs
        med = statistics.median(b[0] for b in batches)
        mean = statistics.median(b[1] for b in batches)
        win32 = statistics.median(b[2] for b in batches)
        rest = statistics.median(b[3] for b in batches)
        good = med <= goal
        ok &= good
        print(f"  {kind:8} median {med:6.3f} ms  mean {mean:6.3f} ms  goal <= {goal} ms  {'met' if good else 'MISSED'}")
        print(f"           of which the Win32 backend's new frame (Wine window-system calls) {win32:6.3f} ms,"
              f" the rest (UI library, window drawing) {rest:6.3f} ms")
    base = statistics.median(rates["none"])
    print(f"simulated game frame rate, --fps 0, median of {ROUNDS} rounds x {SECONDS} s")
    rounds = ", ".join(f"{v:.0f}" for v in rates["none"])
    print(f"  without the DLL                {base:8.1f} fps  (baseline; rounds {rounds})")
    for kind, label, factor in (("hidden", "hidden", 0.9), ("visible", "visible", 0.6),
                                ("pointer", "visible, pointer moved", 0.6)):
        value = statistics.median(rates[kind])
        good = value >= factor * base
        ok &= good
        print(f"  overlay {label:22} {value:8.1f} fps  x{value / base:5.2f} of baseline  goal >= x{factor}  "
              f"{'met' if good else 'MISSED'}  (rounds {', '.join(f'{v:.0f}' for v in rates[kind])})")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    with session():
        main()
