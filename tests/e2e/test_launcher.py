"""quendakit-launcher.exe under Wine: it starts the simulated game with the DLL
already inside, from folders whose names hold spaces and Cyrillic letters, and
says clearly, in its exit code and its words, why it could not."""
from __future__ import annotations

import hashlib
import os
import shutil
import struct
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


def _spaced_game_and_launcher(tmp_path: Path):
    """A game, launcher and action script in folders and files whose names have spaces and Cyrillic letters; the
    script checks the modules, opens ModA's file and measures the window."""
    game = Game(tmp_path, exe_name="Blitz Game.exe", subdir=GAME_DIR)
    game.write("quendakit/ModA/Data/a.txt", "from ModA")
    launcher = install_launcher(tmp_path / "QuendaKit Лаунчер")
    actions = script(game, ["modules-at-window", f"wait-log {HOOKED}", r"open Data\a.txt", "window"],
                     name="сценарий с пробелами.txt")
    return game, launcher, actions


def _assert_served_with_the_product_dll(run):
    """The script of _spaced_game_and_launcher ran in a 640x360 window with the product DLL serving ModA."""
    assert run.returncode == 0, run.stderr
    assert run["modules-at-window"].text == "quendakit=yes product=yes test=no"
    assert run["open"]["line"] == "from ModA"
    assert run["window"]["client"] == "640x360"


def test_launcher_given_the_game_passes_every_argument_through(tmp_path, russian_player):
    game, launcher, actions = _spaced_game_and_launcher(tmp_path)

    run = launch(launcher, ["--quiet", windows_path(game.path("Blitz Game.exe")), "--script", actions,
                            "--size", "640x360"], env=russian_player)

    _assert_served_with_the_product_dll(run)
    assert not (launcher.parent / "quendakit").exists()


def _blitz_copy(folder: Path, name: str) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(BIN / "blitz-sim.exe", folder / name)
    return folder / name


def program_32bit() -> bytes:
    """A whole 32-bit (i386) Windows program that returns at once: a PE32 header written here, since no
    32-bit toolchain (nor a 32-bit Wine) need be at hand."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    # Machine i386, one section, a PE32 optional header, an executable image for 32-bit machines.
    coff = struct.pack("<HHIIIHH", 0x014C, 1, 0, 0, 0, 0xE0, 0x0103)
    optional = struct.pack("<HBBIIIIIII", 0x010B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000, 0x1000, 0x400000)
    optional += struct.pack("<IIHHHHHHIIIIHHIIIIII", 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x2000, 0x200, 0, 2,
                            0x8100, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += bytes(16 * 8)  # no data directories: no imports, no relocations
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    header = bytes(dos) + b"PE\0\0" + coff + optional + section
    code = b"\x31\xc0\xc3"  # xor eax, eax; ret
    return header.ljust(0x200, b"\0") + code.ljust(0x200, b"\0")


def save_shortcut(shortcut: Path, target: Path, arguments: str | None = None) -> Path:
    """A shortcut saved through the shell, as Explorer saves one."""
    shortcut.parent.mkdir(parents=True, exist_ok=True)
    command = [str(WINE_RUN), windows_path(BIN / "shortcut_writer.exe"), windows_path(shortcut), windows_path(target)]
    saved = run_started(lambda: run_to_end(command + ([arguments] if arguments is not None else []), timeout=120,
                                           env=wine_env(), stdin=subprocess.DEVNULL))
    assert saved.stdout.decode().strip() == "shortcut saved", saved
    return shortcut


# Each row lays out the launcher's folder d and returns (the launcher's arguments, words the message must hold).
def _nothing(d):
    return [], ['No game found beside the launcher', 'contains "blitz"']


def _missing(d):
    return [r"Z:\nowhere\blitz.exe"], ["The game was not found:\nZ:\\nowhere\\blitz.exe"]


def _two_games(d):
    _blitz_copy(d, "blitz-a.exe")
    _blitz_copy(d, "Blitz-B.exe")
    return [], ["More than one game beside the launcher"]


def _not_a_program(d):
    (d / "blitz.exe").write_bytes(b"not a program")
    # Windows' own reason names the file where its text says "%1".
    return [], ["The game could not be started:\n" + windows_path(d / "blitz.exe"),
                f"for {windows_path(d / 'blitz.exe')}"]


def _game_32bit(d):
    (d / "blitz32.exe").write_bytes(program_32bit())
    return [], ["The game is a 32-bit program:\n" + windows_path(d / "blitz32.exe"), "The game was not started."]


def _name_without_blitz(d):
    game = _blitz_copy(d, "Game.exe")
    return [windows_path(game)], ["This is not the game:\n" + windows_path(game), 'contains "blitz"']


def _folder(d):
    (d / "World of Blitz").mkdir()
    return [windows_path(d / "World of Blitz"), "--size", "640x360"], [
        "A folder was given instead of the game:\n" + windows_path(d / "World of Blitz")]


def _shortcut_to_folder(d):
    (d / "World of Blitz").mkdir()
    link = save_shortcut(d / "Игра.lnk", d / "World of Blitz")
    return [windows_path(link)], ["A folder was given instead of the game:\n" + windows_path(d / "World of Blitz"),
                                  f"(The shortcut {windows_path(link)} leads there.)"]


def _shortcut_to_other_program(d):
    game = _blitz_copy(d, "Launcher of Something.exe")
    link = save_shortcut(d / "World of Blitz.lnk", game)
    return [windows_path(link)], ["This is not the game:\n" + windows_path(game)]


def _shortcut_to_missing_game(d):
    game = _blitz_copy(d, "blitz.exe")
    link = save_shortcut(d / "World of Blitz.lnk", game)
    game.unlink()
    return [windows_path(link)], ["The game was not found:\n" + windows_path(game),
                                  f"(The shortcut {windows_path(link)} leads there.)"]


def _broken_shortcut(d):
    (d / "World of Blitz.lnk").write_bytes(b"not a shortcut")
    return [windows_path(d / "World of Blitz.lnk")], [
        "The shortcut could not be read:\n" + windows_path(d / "World of Blitz.lnk")]


FAILURES = [
    # (case, layout, exit code)
    ("no game beside", _nothing, 10),
    ("given game missing", _missing, 10),
    ("shortcut to a missing game", _shortcut_to_missing_game, 10),
    ("broken shortcut", _broken_shortcut, 10),
    ("two games beside", _two_games, 11),
    ("not a program", _not_a_program, 13),
    ("32-bit game", _game_32bit, 15),
    ("name without blitz", _name_without_blitz, 16),
    ("shortcut to a program without blitz", _shortcut_to_other_program, 16),
    ("folder dropped", _folder, 17),
    ("shortcut to a folder", _shortcut_to_folder, 17),
]


@pytest.mark.parametrize("case,layout,code", FAILURES, ids=[f[0] for f in FAILURES])
def test_each_failure_has_its_exit_code_and_message(tmp_path, case, layout, code):
    launcher = install_launcher(tmp_path / "Папка с лаунчером")
    args, words = layout(launcher.parent)
    run = launch(launcher, ["--quiet", *args])
    assert run.returncode == code, run.stderr
    message = run.stderr.replace("\r\n", "\n")
    for word in words:
        assert word in message
    assert "%1" not in message
    # Nothing was started: no game wrote a line.
    assert run.stdout == ""


def test_a_missing_dll_is_reported_before_the_game_starts(tmp_path):
    game = Game(tmp_path, subdir=GAME_DIR)
    launcher = install_launcher(game.dir, dll=None)
    run = launch(launcher, ["--quiet", "--script", script(game, ["modules-at-window"])])
    assert run.returncode == 12
    assert "quendakit.dll was not found beside the launcher" in run.stderr
    assert run.stdout == "" and not game.mods.exists()


def test_a_loading_thread_that_ends_with_an_exception_code_is_no_loaded_dll(tmp_path):
    """In a 32-bit game the thread on our LoadLibraryW crashes and ends with the exception's code; a DLL that
    ends its loading thread so does the same in a 64-bit game. Only the DLL seen in the game counts."""
    game = Game(tmp_path, subdir=GAME_DIR)
    launcher = install_launcher(game.dir, dll=None)
    shutil.copy2(BIN / "thread-ending.dll", game.dir / "quendakit.dll")
    run = launch(launcher, ["--quiet", "--script", script(game, ["modules-at-window"])])
    assert run.returncode == 15
    assert "The game could not load quendakit.dll:\n" + windows_path(game.dir / "quendakit.dll") in run.stderr
    # The game was closed before it ran a line of its own.
    assert run.stdout == "" and not game.mods.exists()


LANGUAGES = [
    # (language, environment on top of the test's, the boxes' title, words of the message)
    ("English", {}, "QuendaKit launcher", ["The game could not load quendakit.dll", "The game was closed."]),
    ("Russian", "russian", "QuendaKit: запуск игры", ["Игре не удалось загрузить quendakit.dll", "Игра закрыта."]),
]


@pytest.mark.parametrize("language,env,title,words", LANGUAGES, ids=[lang[0] for lang in LANGUAGES])
def test_a_dll_the_game_cannot_load_ends_the_game_and_says_so_in_a_box(tmp_path, russian_player, language, env,
                                                                       title, words):
    env = russian_player if env == "russian" else env
    game = Game(tmp_path, subdir=GAME_DIR)
    launcher = install_launcher(game.dir, dll=None)
    (game.dir / "quendakit.dll").write_bytes(b"MZ but nothing more")
    # Without --quiet the launcher waits in its message box until the player closes it.
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([str(WINE_RUN), windows_path(launcher), "--script",
                                 script(game, ["modules-at-window"])], cwd=game.dir,
                                stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=wine_env(env))
        try:
            box = run_to_end([str(WINE_RUN), windows_path(BIN / "box_closer.exe"), title, "60"],
                             timeout=120, env=wine_env(env), stdin=subprocess.DEVNULL)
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
    for word in words:
        assert word in closed["text"]
    assert windows_path(game.dir / "quendakit.dll") in closed["text"]
    assert proc.returncode == 15
    assert stdout == b""


def test_quiet_messages_follow_the_players_language(tmp_path, russian_player):
    launcher = install_launcher(tmp_path / "Папка с лаунчером")
    folder = tmp_path / "World of Blitz"
    folder.mkdir()
    run = launch(launcher, ["--quiet", windows_path(folder)], env=russian_player)
    assert run.returncode == 17
    assert run.stderr.replace("\r\n", "\n").startswith(
        "quendakit-launcher: Вместо игры указана папка:\n" + windows_path(folder) + "\n")


def test_quiet_output_reaches_the_console_the_launcher_was_started_from(tmp_path):
    """From a command prompt a windowed program has no standard handles: the message must reach the prompt's
    console all the same."""
    launcher = install_launcher(tmp_path / "Папка с лаунчером")
    shown = run_started(lambda: run_to_end([str(WINE_RUN), windows_path(BIN / "console_parent.exe"),
                                            windows_path(launcher), "--quiet", r"Z:\nowhere\blitz.exe"],
                                           timeout=120, env=wine_env(), stdin=subprocess.DEVNULL))
    console = parse_result(shown.stdout.decode("utf-8").strip())
    assert console.action == "console", shown
    assert console["exit"] == "10"
    assert "quendakit-launcher: The game was not found:\nZ:\\nowhere\\blitz.exe" in console["text"]


def test_a_dropped_shortcut_starts_its_target_with_the_shortcuts_arguments_first(tmp_path, russian_player):
    game, launcher, actions = _spaced_game_and_launcher(tmp_path)
    link = save_shortcut(tmp_path / "Рабочий стол" / "World of Blitz.lnk", game.path("Blitz Game.exe"),
                         f'--script "{actions}"')

    run = launch(launcher, ["--quiet", windows_path(link), "--size", "640x360"], env=russian_player)

    _assert_served_with_the_product_dll(run)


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
