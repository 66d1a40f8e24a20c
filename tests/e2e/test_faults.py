"""Faults from outside, with the real DLL in the simulated game: the settings file read-only, held by another
program or replaced by a folder, the mods root a file, mod folders deleted or held between reloads, the disk
full while unpacking or saving, a link loop inside a mod. Each time the game keeps running and answering, the
log says what happened, and settings.json holds either its old bytes or a whole new document."""
import json
import os
import time
import shutil
import subprocess
import zipfile

import pytest

from harness import Game, LiveGame, eventually, windows_path
from overlay_session import find_switches

READY = "wait-log Hooks initialized 30"


def make_game(tmp_path, mods):
    """Mods that each provide Data/same.txt reading "from <mod>", saved in this order, all switched on."""
    return plant_mods(Game(tmp_path), mods)


def plant_mods(game, mods):
    for name in mods:
        game.write(f"quendakit/{name}/Data/same.txt", f"from {name}")
    saved = {"language": 1, "mods": [{"name": n, "enabled": True} for n in mods], "kept": "by every save"}
    game.write("quendakit/settings.json", json.dumps(saved, indent=1))
    return game


def settings_bytes(game) -> bytes:
    path = game.path("quendakit/settings.json")
    return path.read_bytes() if path.is_file() else b""


def assert_old_or_whole(game, old: bytes):
    """The settings file is untouched, or a complete document that kept the member we planted."""
    now = settings_bytes(game)
    if now == old:
        return
    assert now, "the settings file is empty"
    document = json.loads(now.decode("utf-8"))
    assert document.get("kept") == "by every save", document


def window(live):
    live.first_key_ready()
    live.do("key insert")
    live.do("frames 6")
    image = live.screenshot()
    box = image.overlay_box()
    assert box is not None, "the window is not drawn"
    return box, find_switches(image, box)


def flip(live, switch, path=r"Data\same.txt"):
    """Clicks a switch and lets the edited list's index reach the game: it is built aside and published a frame
    or two later, so the answer for `path` changes then (a flip that changes nothing there waits 3 s)."""
    before = live.do(f"open {path}").get("line")
    live.do("click {} {}".format(*switch.centre))
    live.do("frames 3")
    deadline = time.monotonic() + 3
    while live.do(f"open {path}").get("line") == before and time.monotonic() < deadline:
        live.do("frames 2")


def reload(live, box):
    live.do(f"click {box[0] + 20} {box[1] + 19}")  # the first header button
    live.do("frames 4")


def still_running(live, path=r"Data\same.txt"):
    """The game still presents frames and its file calls still come back; returns the line it was handed."""
    assert live.do("frames 3").text == "3 done"
    return live.do(f"open {path}").get("line")


def log_text(game) -> str:
    return game.log_bytes().decode("utf-8", "replace")


def test_read_only_settings_keep_their_bytes_while_changes_apply_in_memory(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    path = game.path("quendakit/settings.json")
    old = settings_bytes(game)
    os.chmod(path, 0o444)
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, switches = window(live)
        flip(live, switches[0])
        assert still_running(live) == "from Beta"
        live.do("wait-log Error to save config! 5")
        assert settings_bytes(game) == old
    assert "[error] Error to save config!" in log_text(game)
    assert settings_bytes(game) == old


def test_settings_held_by_another_program_are_never_replaced_until_it_lets_go(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    old = settings_bytes(game)
    # Another program (a second copy of the simulated game, without QuendaKit) holds the file, sharing nothing.
    with LiveGame(Game(tmp_path, subdir="holder"), dll=None) as holder:
        locked = holder.do("lock-file " + windows_path(game.path("quendakit/settings.json")))
        assert locked["locked"] == "yes", locked
        with LiveGame(game) as live:
            assert live.do(READY).text == "found"
            box, switches = window(live)
            # The saved order could not be read: the list is in the folders' order, whatever that is.
            flip(live, switches[1])
            assert still_running(live) in ("from Alpha", "from Beta")
            assert settings_bytes(game) == old
            assert holder.do("unlock-file " + locked["path"])["unlocked"] == "yes"
            flip(live, switches[1])
            live.do("wait-log Config saved to settings.json 5")
            # Start-up could not read the file, so the save writes a new whole document; the old one is in the copy.
            assert [m["name"] for m in json.loads(settings_bytes(game))["mods"]] == ["Alpha", "Beta"]
    log = log_text(game)
    assert "[error] Failed to open settings.json" in log
    assert "[error] Error to save config!" in log
    # The file the start-up could not read was kept before anything replaced it.
    assert game.path("quendakit/settings.json.bak").read_bytes() == old
    assert settings_bytes(game) != old


def test_a_folder_in_place_of_the_settings_file_is_left_alone(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    path = game.path("quendakit/settings.json")
    path.unlink()
    (path / "inside.txt").parent.mkdir()
    (path / "inside.txt").write_text("mine")
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, switches = window(live)
        flip(live, switches[0])
        assert still_running(live) in ("from Alpha", "from Beta")
    assert path.is_dir() and (path / "inside.txt").read_text() == "mine"
    assert "[error] Error to save config!" in log_text(game)


def test_a_file_in_place_of_the_mods_root_leaves_the_game_running_unmodded(tmp_path):
    game = Game(tmp_path)
    game.write("quendakit", b"not a folder")
    game.write("Data/same.txt", "from the game")
    run = game.run(["sleep 3000", "frames 5", r"open Data\same.txt", r"stat Data\same.txt"])
    assert run.returncode == 0
    assert run["frames"].text == "5 done"
    assert run["open"]["opened"] == "yes"
    assert game.path("quendakit").read_bytes() == b"not a folder"


def test_mod_folders_deleted_or_held_between_reloads(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta", "Gamma"])
    old = settings_bytes(game)
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, _ = window(live)
        assert still_running(live) == "from Alpha"

        shutil.rmtree(game.path("quendakit/Alpha"))
        reload(live, box)
        assert still_running(live) == "from Beta"
        live.do("wait-log Removing non-existent mod: Alpha 5")
        # The save follows the reload on the settings writer's thread.
        assert eventually(lambda: [m["name"] for m in json.loads(settings_bytes(game))["mods"]] == ["Beta", "Gamma"])
        assert_old_or_whole(game, old)
        old = settings_bytes(game)

        held = live.do("lock-file " + windows_path(game.path("quendakit/Beta")))
        reload(live, box)
        # Whatever the listing of a held folder gives, the game keeps getting a whole answer.
        assert still_running(live) in ("from Beta", "from Gamma")
        assert_old_or_whole(game, old)
        if held["locked"] == "yes":
            live.do("unlock-file " + held["path"])
        reload(live, box)
        assert still_running(live) == "from Beta"
    assert "Removing non-existent mod: Alpha" in log_text(game)


@pytest.fixture
def small_disk_game(tmp_path):
    """A game whose mods root is a 256 KiB file system of its own; skips when mounting is not allowed."""
    game = Game(tmp_path)
    game.mods.mkdir()
    if shutil.which("mount") is None or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(game.mods)], capture_output=True).returncode:
        pytest.skip("mounting a small file system is not permitted here")
    yield game
    subprocess.run(["umount", "-l", str(game.mods)], check=False)


def fill(folder):
    """Writes a filler file until the file system refuses more."""
    with open(folder / "filler.bin", "wb", buffering=0) as out:
        try:
            while True:
                out.write(b"\0" * 4096)
        except OSError:
            pass


def test_disk_full_while_unpacking_keeps_the_archive_and_while_saving_keeps_the_old_settings(small_disk_game):
    game = small_disk_game
    plant_mods(game, ["Alpha", "Beta"])
    big = os.urandom(150 * 1024)  # incompressible: the archive and its unpacked file cannot both fit
    with zipfile.ZipFile(game.path("quendakit/Big.zip"), "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("Data/small.txt", "from Big")
        archive.writestr("Data/big.bin", big)
    archive_bytes = game.path("quendakit/Big.zip").read_bytes()
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert live.do("wait-log Big.zip archive kept 5").text == "found"
        assert game.path("quendakit/Big.zip").read_bytes() == archive_bytes
        assert not game.path("quendakit/Big").exists(), "a part of the archive was left for the game"
        box, switches = window(live)

        old = settings_bytes(game)
        fill(game.path("quendakit"))
        flip(live, switches[0])
        assert still_running(live) == "from Beta"
        assert settings_bytes(game) == old
        assert not game.path("quendakit/settings.json.tmp").exists()

        game.path("quendakit/filler.bin").unlink()
        flip(live, switches[0])
        assert still_running(live) == "from Alpha"
        live.do("wait-log Config saved to settings.json 5")
        assert_old_or_whole(game, old)
    assert "Big.zip archive kept: Data/big.bin: the file could not be written" in log_text(game)


def test_a_link_loop_inside_a_mod_is_not_followed(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    game.write("quendakit/Alpha/Data/deep/only.txt", "from Alpha")
    os.symlink("..", game.path("quendakit/Alpha/Data/deep/loop"))
    os.symlink(".", game.path("quendakit/Alpha/Data/self"))
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert still_running(live) == "from Alpha"
        assert still_running(live, r"Data\deep\only.txt") == "from Alpha"
        box, _ = window(live)
        reload(live, box)
        assert still_running(live) == "from Alpha"
    log = log_text(game)
    assert "Hooks initialized" in log
    assert "[warning] Mod folder skipped, it leads back into a folder above it:" in log


def test_a_file_where_an_archive_folder_goes_keeps_the_archive_until_it_is_moved(tmp_path):
    game = make_game(tmp_path, ["Alpha"])
    blocker = b"the player's own file, not a folder"
    game.write("quendakit/Blocked", blocker)
    with zipfile.ZipFile(game.path("quendakit/Blocked.zip"), "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Data/same.txt", "from Blocked")
        archive.writestr("Data/only.txt", "only in Blocked")
    archive_bytes = game.path("quendakit/Blocked.zip").read_bytes()
    # A name the mod list refuses is reported once, not at every reload.
    with zipfile.ZipFile(game.path("quendakit/Мод.zip"), "w") as archive:
        archive.writestr("Data/same.txt", "from Мод")
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert game.path("quendakit/Blocked").read_bytes() == blocker
        assert game.path("quendakit/Blocked.zip").read_bytes() == archive_bytes
        assert still_running(live) == "from Alpha"
        assert still_running(live, r"Data\only.txt") is None
        box, _ = window(live)
        reload(live, box)
        assert game.path("quendakit/Blocked.zip").read_bytes() == archive_bytes

        game.path("quendakit/Blocked").unlink()
        reload(live, box)
        assert live.do("wait-log Blocked.zip archive successfully deleted 5").text == "found"
        assert still_running(live, r"Data\only.txt") == "only in Blocked"
        assert still_running(live) == "from Alpha"
    assert game.path("quendakit/Blocked/Data/same.txt").read_bytes() == b"from Blocked"
    assert not game.path("quendakit/Blocked.zip").exists()
    assert game.path("quendakit/Мод.zip").is_file()
    assert not game.path("quendakit/Мод").exists()
    lines = game.log_lines()
    kept = [i for i, (_, m) in enumerate(lines) if "Blocked.zip archive kept" in m]
    assert [lines[i] for i in kept] == [("warning", "Blocked.zip archive kept: quendakit\\Blocked is a file, where its "
                                                    "mod folder must go. Move the file away to unpack the archive.")] * 2, \
        "one line at the start and one at the first reload"
    assert not any("Blocked.zip archive successfully" in m for _, m in lines[:kept[-1]])
    assert sum("Cyrillic in name" in m and ".zip archive kept" in m for _, m in lines) == 1


from harness import LOG_LINE  # noqa: E402  (kept beside the tests that read a log file of their own)


def written_form(document) -> bytes:
    """The settings file's bytes for a document, as QuendaKit writes it."""
    text = json.dumps(document, indent=4, sort_keys=True, ensure_ascii=False)
    return text.replace("\n", "\r\n").encode("utf-8")


ALPHA_OFF = {"language": 1, "kept": "by every save",
             "mods": [{"name": "Alpha", "enabled": False}, {"name": "Beta", "enabled": True}]}


def switch_alpha_off(game):
    """Starts the game, switches the top mod (Alpha) off in the window and waits for the save's log line."""
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, switches = window(live)
        flip(live, switches[0])
        assert still_running(live) == "from Beta"
        return live.do("wait-log Config saved to settings.json 10").text


def test_settings_held_sharing_reading_and_writing_are_written_in_place(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    settings = game.path("quendakit/settings.json")
    # An editor or a sync client keeps the file open and lets others read and write it, but not replace it.
    with LiveGame(Game(tmp_path, subdir="holder"), dll=None) as holder:
        held = holder.do("hold-file read,write " + windows_path(settings))
        assert held["held"] == "yes", held
        assert switch_alpha_off(game) == "found"
        assert settings.read_bytes() == written_form(ALPHA_OFF)
        assert holder.do("unlock-file " + held["path"])["unlocked"] == "yes"
    assert not game.path("quendakit/settings.json.tmp").exists()
    log = log_text(game)
    assert "[warning] settings.json could not be replaced (" in log
    assert "), writing it in place" in log
    assert "Error to save config!" not in log


@pytest.mark.parametrize("link", ["symbolic", "hard"])
def test_linked_settings_keep_receiving_the_saves(tmp_path, link):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    settings = game.path("quendakit/settings.json")
    # The player keeps the settings elsewhere and links them into the game folder.
    kept = tmp_path / "elsewhere" / "settings.json"
    kept.parent.mkdir()
    settings.replace(kept)
    if link == "symbolic":
        os.symlink(os.path.relpath(kept, settings.parent), settings)
    else:
        os.link(kept, settings)
    assert switch_alpha_off(game) == "found"
    assert kept.read_bytes() == written_form(ALPHA_OFF)
    log = log_text(game)
    if link == "symbolic":
        assert settings.is_symlink()
        assert f"[info] settings.json is a link, saving to the file it leads to: {windows_path(kept)}\r\n" in log
    else:
        assert os.stat(settings).st_ino == os.stat(kept).st_ino
        assert "[info] settings.json has more than one name (hard links), writing it in place" in log
    assert not (kept.parent / "settings.json.tmp").exists()
    assert not game.path("quendakit/settings.json.tmp").exists()


@pytest.mark.parametrize("fault", ["held", "read-only"])
def test_a_log_that_cannot_be_written_moves_to_the_fallback_file(tmp_path, fault):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    previous = b"[10:00:00.000] [info] Hooks initialized\r\n"  # the previous run's word that all went well
    game.write("quendakit/quendakit.log.txt", previous)
    fallback = game.path("quendakit/quendakit.log.fallback.txt")

    def run_game():
        with LiveGame(game) as live:
            for _ in range(300):
                if fallback.is_file() and b"Hooks initialized" in fallback.read_bytes():
                    break
                live.do("sleep 200")
            assert still_running(live) == "from Alpha"

    if fault == "held":
        # A program that reads the log and denies everyone else writing it.
        with LiveGame(Game(tmp_path, subdir="holder"), dll=None) as holder:
            held = holder.do("hold-file read " + windows_path(game.log_file))
            assert held["held"] == "yes", held
            run_game()
            holder.do("unlock-file " + held["path"])
    else:
        os.chmod(game.log_file, 0o444)
        run_game()

    assert game.log_bytes() == previous
    text = fallback.read_bytes().decode("utf-8")
    lines = [LOG_LINE.match(line) for line in text.split("\r\n")[:-1]]
    assert all(lines), text
    assert lines[0].group(5) == "warning"
    assert lines[0].group(6).startswith("quendakit/quendakit.log.txt could not be opened (")
    assert lines[0].group(6).endswith("), this run logs to quendakit/quendakit.log.fallback.txt")
    messages = [line.group(6) for line in lines]
    assert "Quendakit v2.4.0" in messages and "Hooks initialized" in messages


def test_a_save_that_failed_is_written_at_the_next_reload(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    settings = game.path("quendakit/settings.json")
    old = settings.read_bytes()
    os.chmod(settings, 0o444)
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, switches = window(live)
        flip(live, switches[0])
        assert still_running(live) == "from Beta"
        assert live.do("wait-log Error to save config! 10").text == "found"
        assert settings.read_bytes() == old
        os.chmod(settings, 0o644)
        reload(live, box)
        assert live.do("wait-log settings.json now holds the changes that earlier saves could not write 10").text \
            == "found"
        assert settings.read_bytes() == written_form(ALPHA_OFF)
        assert still_running(live) == "from Beta"


def test_a_save_that_failed_while_the_settings_were_held_is_written_once_they_are_let_go(tmp_path):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    settings = game.path("quendakit/settings.json")
    with LiveGame(Game(tmp_path, subdir="holder"), dll=None) as holder, LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, switches = window(live)
        locked = holder.do("lock-file " + windows_path(settings))
        assert locked["locked"] == "yes", locked
        flip(live, switches[0])
        assert still_running(live) == "from Beta"
        assert live.do("wait-log Error to save config! 10").text == "found"
        assert holder.do("unlock-file " + locked["path"])["unlocked"] == "yes"
        # No other change comes: the writer tries again by itself.
        assert live.do("wait-log settings.json now holds the changes that earlier saves could not write 60").text \
            == "found"
        assert settings.read_bytes() == written_form(ALPHA_OFF)


@pytest.mark.parametrize("held", [False, True], ids=["plain", "held-briefly"])
def test_a_switch_flipped_right_before_the_game_quits_is_in_the_file(tmp_path, held):
    game = make_game(tmp_path, ["Alpha", "Beta"])
    settings = game.path("quendakit/settings.json")
    # Without the writer's own retries, only the game's exit can write a save that failed.
    with LiveGame(Game(tmp_path, subdir="holder"), dll=None) as holder, \
            LiveGame(game, env={"QK_TEST_FAULT": "saves-not-retried"}) as live:
        assert live.do(READY).text == "found"
        box, switches = window(live)
        if held:
            locked = holder.do("lock-file " + windows_path(settings))
            assert locked["locked"] == "yes", locked
        flip(live, switches[0])
        if held:
            assert live.do("wait-log Error to save config! 10").text == "found"
            assert settings.read_bytes() != written_form(ALPHA_OFF)
            assert holder.do("unlock-file " + locked["path"])["unlocked"] == "yes"
        # Leaving the block quits the game at once, with ExitProcess.
    assert live.proc.returncode == 0
    assert settings.read_bytes() == written_form(ALPHA_OFF)
    assert not game.path("quendakit/settings.json.tmp").exists()
    log = log_text(game)
    assert "[info] Exit hook active" in log
    assert "[info] Config saved to settings.json" in log
    if held:
        # Written by the exit, which wrote out the log after it.
        assert "[info] settings.json now holds the changes that earlier saves could not write" in log
