"""Driven by bench/reload.sh; see there."""
import os
import random
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from harness import Game, LiveGame, session  # noqa: E402

ARCHIVE_MB = int(os.environ.get("QK_BENCH_ARCHIVE_MB", "100"))
SECONDS = 4
GOAL = 2.0


def make_game(root: Path, name: str) -> Game:
    game = Game(root, subdir=name)
    for i in range(20):
        game.write(f"quendakit/Mod {i:02d}/Data/textures/file{i}.dds", f"mod {i}")
    return game


def write_archive(path: Path):
    """ARCHIVE_MB of bytes no compressor shrinks, stored, in files of 10 MB, and the file the game asks for."""
    rng = random.Random(15)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for i in range(ARCHIVE_MB // 10):
            archive.writestr(f"Data/big/part{i}.bin", rng.randbytes(10 << 20))
        archive.writestr("Data/winter.txt", "from Winter Maps")


def frame_times(result):
    return int(result["frames"]), float(result["median-ms"]), float(result["max-ms"])


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        with LiveGame(make_game(root, "bare"), dll=None) as live:
            live.do("frames 60")
            live.do("frame-times-start")
            live.do(f"sleep {SECONDS * 1000}")
            _, base, base_max = frame_times(live.do("frame-times-stop"))

        game = make_game(root, "product")
        with LiveGame(game, dll="product") as live:
            assert live.do("wait-log Hooks initialized 60").text == "found"
            live.first_key_ready()
            live.do("key insert")
            live.do("frames 30")
            box = live.screenshot().overlay_box()
            live.do("frame-times-start")
            live.do(f"sleep {SECONDS * 1000}")
            _, idle, idle_max = frame_times(live.do("frame-times-stop"))
            write_archive(game.path("quendakit/Winter Maps.zip"))
            live.do("frame-times-start")
            start = time.monotonic()
            live.do(f"click {box[0] + 20} {box[1] + 19}")  # the reload button
            while live.do(r"open Data\winter.txt").get("line") != "from Winter Maps":
                assert time.monotonic() - start < 300, "the archive was never served"
                live.do("sleep 100")
            took = time.monotonic() - start
            live.do("frames 10")
            frames, median, longest = frame_times(live.do("frame-times-stop"))

    good = longest <= GOAL * base
    print(f"game frames while a {ARCHIVE_MB} MB archive is unpacked after the reload button (--fps 60)")
    print(f"  without the DLL, no import     median {base:7.2f} ms  longest {base_max:7.2f} ms  (baseline)")
    print(f"  DLL, window shown, no import   median {idle:7.2f} ms  longest {idle_max:7.2f} ms")
    print(f"  reload pressed, {took:5.1f} s import  median {median:7.2f} ms  longest {longest:7.2f} ms  "
          f"x{longest / base:5.2f} of the baseline median  goal <= x{GOAL}  {'met' if good else 'MISSED'}  "
          f"({frames} frames)")
    sys.exit(0 if good else 1)


if __name__ == "__main__":
    with session():
        main()
