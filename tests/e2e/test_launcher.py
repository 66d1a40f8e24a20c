"""quendakit-launcher.exe under Wine: it starts the simulated game with the DLL
already inside, from folders whose names hold spaces and Cyrillic letters, and
says clearly, in its exit code and its words, why it could not."""
from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import pytest

from harness import (BIN, ROOT, WINE_RUN, Game, Run, parse_result, run_started, run_to_end, wait_closed,
                     windows_path)
from harness import wine_env as harness_env

GAME_DIR = "Мои игры/World of Blitz"
HOOKED = "CompressedCreate hook active 60"


@pytest.fixture(scope="module")
def russian_player():
    """A Russian player's Windows: its ANSI code page (1251) spells the Cyrillic game folder, so
    that the game can take a mod's path inside it. Wine takes the code page from the Unix locale,
    compiled here into the build tree."""
    locales = BIN.parent / "locale"
    if not (locales / "ru_RU.UTF-8").exists():
        locales.mkdir(parents=True, exist_ok=True)
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", str(locales / "ru_RU.UTF-8")], check=True,
                       capture_output=True)
    return {"LOCPATH": str(locales), "LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}


def install_launcher(folder: Path, dll: str | None = "quendakit-test.dll") -> Path:
    """The launcher and, unless None, a DLL under the product's name beside it. The test
    build is used so that the release check meets a refused local port."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(BIN / "quendakit-launcher.exe", folder / "quendakit-launcher.exe")
    if dll is not None:
        shutil.copy2(BIN / dll, folder / "quendakit.dll")
    return folder / "quendakit-launcher.exe"


def wine_env(extra: dict | None = None) -> dict:
    env = {}
    # Wine reads its command line in the Unix locale's character set: UTF-8 for the Cyrillic paths.
    current = os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE") or os.environ.get("LANG") or ""
    if "UTF-8" not in current.upper().replace("UTF8", "UTF-8"):
        env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return harness_env(env)


def launch(launcher: Path, args=(), cwd: Path | None = None, env: dict | None = None, timeout: float = 180):
    """Runs the launcher; returns it with the game's result lines (the game writes to the
    same standard output, which stays open until the game has ended too)."""
    proc = run_started(lambda: run_to_end([str(WINE_RUN), windows_path(launcher), *args], timeout, until_closed=True,
                                          cwd=cwd or launcher.parent, env=wine_env(env), stdin=subprocess.DEVNULL))
    stdout = proc.stdout.decode("utf-8", "replace")
    results = [parse_result(line) for line in stdout.splitlines() if line.strip()]
    return Run(proc.returncode, results, stdout, proc.stderr.decode("utf-8", "replace"))


def script(game: Game, actions: list[str], name: str = "script file.txt") -> str:
    return windows_path(game.write(name, "\n".join([*actions, "quit"]) + "\n"))


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_launcher_beside_the_game_loads_the_dll_before_the_window_and_mods_are_redirected(tmp_path, russian_player):
    game = Game(tmp_path, subdir=GAME_DIR)
    game.write("Data/a.txt", "the game's own file")
    game.write("quendakit/Mod A/Data/a.txt", "from Mod A")
    launcher = install_launcher(game.dir)
    before = digest(game.path("blitz-sim.exe"))
    actions = script(game, ["modules-at-window", f"wait-log {HOOKED}", r"open Data\a.txt"])

    # Started elsewhere, the game still runs in its own folder: the mod and its log are found there.
    run = launch(launcher, ["--quiet", "--script", actions], cwd=tmp_path, env=russian_player)

    assert run.returncode == 0, run.stderr
    assert run["modules-at-window"]["quendakit"] == "yes"
    assert run["wait-log"].text == "found"
    assert run["open"]["line"] == "from Mod A"
    assert "Current process: blitz-sim.exe" in game.log_messages()
    assert digest(game.path("blitz-sim.exe")) == before
    assert not (tmp_path / "quendakit").exists()


def test_launcher_given_the_game_passes_every_argument_through(tmp_path, russian_player):
    game = Game(tmp_path, exe_name="Blitz Game.exe", subdir=GAME_DIR)
    game.write("quendakit/ModA/Data/a.txt", "from ModA")
    launcher = install_launcher(tmp_path / "QuendaKit Лаунчер")
    actions = script(game, ["modules-at-window", f"wait-log {HOOKED}", r"open Data\a.txt", "window"],
                     name="сценарий с пробелами.txt")

    run = launch(launcher, ["--quiet", windows_path(game.path("Blitz Game.exe")), "--script", actions,
                            "--size", "640x360"], env=russian_player)

    assert run.returncode == 0, run.stderr
    assert run["modules-at-window"].text == "quendakit=yes product=yes test=no"
    assert run["open"]["line"] == "from ModA"
    assert run["window"]["client"] == "640x360"
    assert not (launcher.parent / "quendakit").exists()


def _blitz_copy(folder: Path, name: str) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(BIN / "blitz-sim.exe", folder / name)


FAILURES = [
    # (case, how to lay out the launcher's folder, arguments, exit code, words of the message)
    ("no game beside", lambda d: None, [], 10, "No game found beside the launcher"),
    ("given game missing", lambda d: None, [r"Z:\nowhere\blitz.exe"], 10,
     "The game was not found:\nZ:\\nowhere\\blitz.exe"),
    ("two games beside", lambda d: (_blitz_copy(d, "blitz-a.exe"), _blitz_copy(d, "Blitz-B.exe")), [], 11,
     "More than one game beside the launcher"),
    ("not a program", lambda d: (d / "blitz.exe").write_bytes(b"not a program"), [], 13,
     "The game could not be started"),
]


@pytest.mark.parametrize("case,layout,args,code,words", FAILURES, ids=[f[0] for f in FAILURES])
def test_each_failure_has_its_exit_code_and_message(tmp_path, case, layout, args, code, words):
    launcher = install_launcher(tmp_path / "Папка с лаунчером")
    layout(launcher.parent)
    run = launch(launcher, ["--quiet", *args])
    assert run.returncode == code
    assert words in run.stderr.replace("\r\n", "\n")
    assert run.stdout == ""


def test_a_missing_dll_is_reported_before_the_game_starts(tmp_path):
    game = Game(tmp_path, subdir=GAME_DIR)
    launcher = install_launcher(game.dir, dll=None)
    run = launch(launcher, ["--quiet", "--script", script(game, ["modules-at-window"])])
    assert run.returncode == 12
    assert "quendakit.dll was not found beside the launcher" in run.stderr
    assert run.stdout == "" and not game.mods.exists()


def test_a_dll_the_game_cannot_load_ends_the_game_and_says_so_in_a_box(tmp_path):
    game = Game(tmp_path, subdir=GAME_DIR)
    launcher = install_launcher(game.dir, dll=None)
    (game.dir / "quendakit.dll").write_bytes(b"MZ but nothing more")
    # Without --quiet the launcher waits in its message box until the player closes it.
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([str(WINE_RUN), windows_path(launcher), "--script",
                                 script(game, ["modules-at-window"])], cwd=game.dir,
                                stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=wine_env())
        try:
            box = run_to_end([str(WINE_RUN), windows_path(BIN / "box_closer.exe"), "QuendaKit launcher", "60"],
                             timeout=120, env=wine_env(), stdin=subprocess.DEVNULL)
            # The game held the same standard output: its end closes it.
            proc.wait(timeout=120)
            wait_closed(out, 120)
        finally:
            if proc.poll() is None:
                proc.kill()
        out.seek(0)
        stdout = out.read()
    closed = parse_result(box.stdout.decode("utf-8").strip())
    assert closed.action == "box", box.stdout
    assert "The game could not load quendakit.dll" in closed["text"]
    assert "The game was closed." in closed["text"]
    assert proc.returncode == 15
    assert stdout == b""


def test_the_unpacked_release_package_starts_the_game_with_the_product_dll(tmp_path):
    package = tmp_path / "quendakit.zip"
    subprocess.run([sys.executable, str(ROOT / "scripts" / "make_package.py"), "--bin", str(BIN), "--epoch", "0",
                    "--out", str(package)], check=True, capture_output=True)
    game = Game(tmp_path, subdir=GAME_DIR)
    with zipfile.ZipFile(package) as archive:
        archive.extractall(game.dir)
    run = launch(game.dir / "quendakit-launcher.exe", ["--quiet", "--script", script(game, ["modules-at-window"])])
    assert run.returncode == 0, run.stderr
    assert run["modules-at-window"].text == "quendakit=yes product=yes test=no"
