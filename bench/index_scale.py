"""The file index over 10,000 mods of 10 files each, built under Wine, beside a bare recursive listing of the
same tree under Wine. The tree is made once, from this side of Wine, in the system's temporary folder."""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MODS, FILES = 10_000, 10
GOAL = 1.5


def make_tree(base: Path) -> None:
    marker = base / "complete"
    if marker.exists():
        return
    for m in range(MODS):
        folder = base / "quendakit" / f"Mod{m:05d}" / "Data" / "Textures"
        folder.mkdir(parents=True, exist_ok=True)
        for n in range(FILES):
            # Overlapping names across mods, as real mods replace the same game files.
            (folder / f"Hull_{(m % 7) * 10 + n:04d}.DDS").write_bytes(b"x")
    marker.write_text("ok")


def main() -> None:
    program = Path(os.environ.get("QK_BUILD_WINDOWS", ROOT / "build" / "windows")) / "tests" / "mods" / "index" / "index_scale_bench.exe"
    if not program.exists():
        print(f"index of {MODS:,} mods under Wine: skipped, no {program}")
        return
    base = Path(tempfile.gettempdir()) / f"qk-bench-index-{MODS}x{FILES}"
    make_tree(base)
    run = subprocess.run(["bash", str(ROOT / "cmake" / "wine-test.sh"), str(program), "Z:" + str(base).replace("/", "\\"), "5"],
                         capture_output=True, text=True, timeout=1800)
    found = re.search(r"mods=(\d+) listed=(\d+) files=(\d+) listing-ms=([\d.]+) index-ms=([\d.]+)", run.stdout)
    if run.returncode != 0 or not found:
        sys.exit(f"index_scale_bench failed: {run.stdout}\n{run.stderr}")
    mods, listed, files = (int(found.group(i)) for i in (1, 2, 3))
    listing, index = float(found.group(4)), float(found.group(5))
    ratio = index / listing
    print(f"index under Wine, {mods:,} mods x {FILES} files ({files:,} keys of {listed:,} files; fastest of 5)")
    print(f"  index {index:8.1f} ms  bare listing {listing:8.1f} ms  x{ratio:4.2f}"
          f"  goal <= x{GOAL} ({GOAL * listing:.0f} ms)  {'met' if ratio <= GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()
