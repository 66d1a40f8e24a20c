"""What a hooked game file function adds to each call, measured in the simulated game under Wine: the same calls
timed in a game without QuendaKit (the direct call) and with it. Two calls pass through (no key, a key no mod
provides) and two are handed a mod's file, the call players make most: one with a plain name, one with a name
beyond ASCII."""
import os
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
from harness import BIN, WESTERN, Game, session  # noqa: E402

CALLS = 100_000
# name, path, goal for the time added, the mod file the hooked call is handed (None: the game's own pointer)
CASES = [("no key", r"C:\Games\Blitz\textures\tank.dds", 30.0, None),
         ("key no mod provides", r"C:\Games\Blitz\Data\textures\none.dds", 80.0, None),
         ("key a mod provides", r"C:\Games\Blitz\Data\textures\t7.dds", 80.0, r"quendakit\ModA\Data\textures\t7.dds"),
         # the game's code page text (1252 here) is decoded for the key, and the mod file's own narrow name handed on
         ("key beyond ASCII", r"C:\Games\Blitz\Data\textures\café.dds", 80.0,
          r"quendakit\ModA\Data\textures\café.dds")]


def timings(game, dll):
    actions = ["frames 5"] if dll is None else ["wait-log CompressedCreate hook active at 30"]
    actions += [f"time-calls {CALLS} {path}" for _, path, _, _ in CASES]
    run = game.run(actions, dll=dll, env=WESTERN)  # code page 1252: it holds the name beyond ASCII
    results = run.all("time-calls")
    def as_expected(result, mod_file):
        if dll is None or mod_file is None:
            return result["same-pointer"] == "yes"
        return result["same-pointer"] == "no" and result["received"].endswith(mod_file)
    if len(results) != len(CASES) or not all(as_expected(r, c[3]) for r, c in zip(results, CASES)):
        sys.exit(f"unexpected results: {run.stdout}\n{run.stderr}")
    return [float(r["ns-per-call"]) for r in results]


def main():
    if not (BIN / "blitz-sim.exe").exists() or not (BIN / "quendakit.dll").exists():
        print(f"hook overhead: skipped, no Windows build in {BIN.parent}")
        return
    with tempfile.TemporaryDirectory() as tmp, session():
        game = Game(Path(tmp))
        for i in range(200):  # an index of a few hundred files, as a small mod set gives
            game.write(f"quendakit/ModA/Data/textures/t{i}.dds", "mod")
            game.write(f"quendakit/ModB/Data/gui/g{i}.png", "mod")
        game.write("quendakit/ModA/Data/textures/café.dds", "mod")
        direct = timings(game, None)
        hooked = timings(game, "product")
    print(f"hook overhead per call under Wine ({CALLS} calls, fastest of 41 rounds)")
    for (name, _, goal, _), d, h in zip(CASES, direct, hooked):
        added = h - d
        print(f"  {name:19} direct {d:6.2f} ns  hooked {h:6.2f} ns  added {added:6.2f} ns  x{h / d:4.2f}"
              f"  goal added <= {goal:.0f} ns  {'met' if added <= goal else 'MISSED'}")


if __name__ == "__main__":
    main()
