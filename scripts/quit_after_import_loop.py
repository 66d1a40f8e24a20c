"""Quits the simulated game right after an archive import ends, over and over, and counts how each run ended.

    quit_after_import_loop.py RUNS [--mode start|drop|both|none] [--min-delay-ms MIN] [--delay-ms MAX] [--dll test|product|none] [--keep DIR]

Each run makes a game folder with one archive of many small files; in "start" mode the archive is there when the
game starts, in "drop" mode it is dropped in once the hooks are ready (the folder watch imports it); "none" has no
archive at all and quits once the hooks are ready, for telling the import's part from the start-up's. The moment the
archive is gone from the folder (the import's last step deletes it) the game is told to quit, after a random
pause of MIN to MAX milliseconds (default 0 to 300), so that the quits fall all over the end of the import. A run that
does not end with code 0, or says anything about an exception or a crash on standard error, is printed with its
standard error's tail and the log's; a game that has not ended 20 s after the quit has every thread's stack printed
(gdb) and is killed. Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows) and one Wine session."""
import argparse
import collections
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from harness import Game, LiveGame, session  # noqa: E402

CRASH_WORDS = ("Unhandled", "exception", "segmentation", "Segmentation", "page fault", "backtrace", "crash")


def write_archive(path: Path, files: int, seed: int):
    rng = random.Random(seed)
    staged = path.with_suffix(".part")
    with zipfile.ZipFile(staged, "w", zipfile.ZIP_DEFLATED) as archive:
        for i in range(files):
            archive.writestr(f"Data/loop/file{i:04}.txt", f"file {i} of run {seed}\n" * rng.randint(1, 400))
    staged.rename(path)


def wait_gone(path: Path, seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def descendants(pid: int) -> list:
    children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    found = [int(c) for c in children.split()]
    return found + [d for c in found for d in descendants(c)]


def quit_or_trace(live, seconds: float = 20) -> str:
    """Quits the game; when it has not ended after `seconds`, every thread's stack as gdb sees it."""
    live.do("quit")
    live.proc.stdin.close()
    try:
        live.proc.wait(timeout=seconds)
        return ""
    except subprocess.TimeoutExpired:
        pass
    traces = []
    for pid in [live.proc.pid, *descendants(live.proc.pid)]:
        traces.append(subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                                     capture_output=True, text=True, timeout=120).stdout)
    live.proc.kill()
    live.proc.wait()
    return "\nhung at exit; threads:\n" + "\n".join(traces)


def one_run(root: Path, index: int, mode: str, min_delay_ms: int, max_delay_ms: int, dll: str) -> tuple:
    game = Game(root)
    game.write("Data/same.txt", "from the game")
    archive = game.path("quendakit/Loop.zip")
    archive.parent.mkdir(parents=True, exist_ok=True)
    if mode == "start":
        write_archive(archive, 300, index)
    delay = random.Random(index).randint(min_delay_ms, max(min_delay_ms, max_delay_ms)) / 1000
    with LiveGame(game, dll=None if dll == "none" else dll) as live:
        if dll == "none":
            live.do("sleep 500")  # about as long as the DLL takes to be ready
        else:
            live.do("wait-log Hooks initialized 60")
        if mode == "drop":
            write_archive(archive, 300, index)
        if mode != "none" and not wait_gone(archive, 120):
            return "import-never-ended", live.stderr()
        time.sleep(delay)
        hung = quit_or_trace(live)
        live.close()
        code = live.proc.returncode
        stderr = live.stderr() + hung
    crashed = code != 0 or any(word in stderr for word in CRASH_WORDS)
    if not crashed:
        return f"code={code}", ""
    # What the DLL was doing when the game quit.
    log = game.log_file.read_text("utf-8", "replace").splitlines()[-12:] if game.log_file.exists() else []
    return (f"code={code}" + (" crash-words" if code == 0 else "")), stderr + "\nlog tail:\n" + "\n".join(log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", type=int)
    parser.add_argument("--mode", choices=["start", "drop", "both", "none"], default="both")
    parser.add_argument("--delay-ms", type=int, default=300)
    parser.add_argument("--min-delay-ms", type=int, default=0, help="the shortest pause before the quit")
    parser.add_argument("--dll", default="test", help='test, product, or none: the game alone, for a baseline')
    parser.add_argument("--keep", type=Path, help="keep each failed run's game folder under this folder")
    args = parser.parse_args()
    outcomes = collections.Counter()
    with session():
        for i in range(args.runs):
            mode = args.mode if args.mode != "both" else ("start", "drop")[i % 2]
            with tempfile.TemporaryDirectory() as folder:
                outcome, stderr = one_run(Path(folder), i, mode, args.min_delay_ms, args.delay_ms, args.dll)
                outcomes[(mode, outcome)] += 1
                if stderr:
                    print(f"run {i} ({mode}): {outcome}\n{stderr[-3000:]}", flush=True)
                    if args.keep:
                        shutil.copytree(folder, args.keep / f"run{i}")
                        (args.keep / f"run{i}" / "stderr.txt").write_text(stderr, "utf-8")
            if (i + 1) % 10 == 0:
                print(f"{i + 1} runs: {dict(outcomes)}", flush=True)
    total_bad = sum(n for (mode, outcome), n in outcomes.items() if outcome != "code=0")
    print(f"runs={args.runs} not-clean={total_bad} {dict(outcomes)}")


if __name__ == "__main__":
    main()
