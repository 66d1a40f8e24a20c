"""Driven by bench/flip.sh; see there."""
import json
import os
import sys
import time
from pathlib import Path
import tempfile

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Game, LiveGame, session  # noqa: E402
from overlay_session import find_switches  # noqa: E402

MODS = int(os.environ.get("QK_BENCH_FLIP_MODS", "10000"))
SHARED = 10
FLIPS = 4
GOAL_FRAME = 2.0
GOAL_LATENCY_MS = 50.0


def make_game(root: Path) -> Game:
    game = Game(root)
    for m in range(MODS):
        folder = game.path(f"quendakit/Mod{m}/Data/shared")
        folder.mkdir(parents=True)
        for f in range(SHARED):
            (folder / f"file{f}.txt").write_text(f"from Mod{m}")
    saved = {"language": 1, "mods": [{"name": f"Mod{m}", "enabled": True} for m in range(MODS)]}
    game.write("quendakit/settings.json", json.dumps(saved))
    return game


def frame_times(result):
    return int(result["frames"]), float(result["median-ms"]), float(result["max-ms"])


def main():
    with tempfile.TemporaryDirectory() as tmp:
        game = make_game(Path(tmp))
        with LiveGame(game, dll="product") as live:
            assert live.do("wait-log Hooks initialized 600").text == "found"
            live.first_key_ready()
            live.do("key insert")
            live.do("frames 30")
            image = live.screenshot()
            top = find_switches(image, image.overlay_box())[0]
            live.do("frame-times-start")
            live.do("sleep 2000")
            _, median, idle_max = frame_times(live.do("frame-times-stop"))
            latencies, longest = [], 0.0
            for flip in range(FLIPS):
                want = "from Mod1" if flip % 2 == 0 else "from Mod0"
                live.do("frame-times-start")
                start = time.monotonic()
                live.do(f"click {top.centre[0]} {top.centre[1]}")
                while live.do(r"open Data\shared\file3.txt").get("line") != want:
                    assert time.monotonic() - start < 60, "the flip never reached the game"
                latencies.append((time.monotonic() - start) * 1000)
                live.do("sleep 500")
                _, _, flip_max = frame_times(live.do("frame-times-stop"))
                longest = max(longest, flip_max)
    ok_frame = longest <= GOAL_FRAME * median
    ok_latency = max(latencies) <= GOAL_LATENCY_MS
    print(f"switch flipped at {MODS:,} mods x {SHARED} shared files, under Wine (simulated game, --fps 60)")
    print(f"  game frames, window shown      median {median:7.2f} ms  longest {idle_max:7.2f} ms  (baseline)")
    print(f"  from each flip on              longest {longest:7.2f} ms  x{longest / median:4.2f} of the median  "
          f"goal <= x{GOAL_FRAME}  {'met' if ok_frame else 'MISSED'}")
    print(f"  game gets the new winner after {max(latencies):7.1f} ms (worst of {FLIPS}, polled from the script)  "
          f"goal <= {GOAL_LATENCY_MS:.0f} ms  {'met' if ok_latency else 'MISSED'}")
    sys.exit(0 if ok_frame and ok_latency else 1)


if __name__ == "__main__":
    with session():
        main()
