"""The mods root watched while the game runs: an archive or a mod folder dropped in, or a mod folder taken away,
reloads the list in the background as the reload button does, once the folder has been quiet for a second; an
archive that another program still holds open (a copy in progress) waits until it is let go."""
import shutil
import time
import zipfile

from harness import LiveGame
from overlay_session import find_switches
from test_overlay import READY, eventually, make_game, opened, settings, shown


def wait_for_line(live, path, line, seconds=15):
    """Opens `path` every 200 ms until the game is handed a file starting with `line`; the seconds it took."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if opened(live, path) == line:
            return time.monotonic() - start
        live.do("sleep 200")
    raise AssertionError(f"{path} never gave {line!r} within {seconds} s; last: {opened(live, path)!r}")


def test_an_archive_dropped_in_while_the_game_runs_is_served_listed_and_logged(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"], "Beta": ["b.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        _, box, switches = shown(live)
        assert len(switches) == 2
        with zipfile.ZipFile(game.path("quendakit/Winter Maps.zip"), "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("Data/w.txt", "from Winter Maps")
        took = wait_for_line(live, r"Data\w.txt", "from Winter Maps")
        print(f"\nthe dropped archive was served {took:.1f} s after it was written")
        assert took < 8
        live.do("frames 4")
        assert len(find_switches(live.screenshot(), box)) == 3, "the window lists the new mod"
        assert live.do("wait-log Automatic reload: Winter Maps.zip was added 5").text == "found"
        assert not game.path("quendakit/Winter Maps.zip").exists()
        assert eventually(lambda: [m["name"] for m in settings(game)["mods"]] == ["Alpha", "Beta", "Winter Maps"]), \
            settings(game)

        # A folder dropped in and a mod folder taken away reload the list just the same.
        game.write("quendakit/Delta/Data/d.txt", "from Delta")
        shutil.rmtree(game.path("quendakit/Beta"))
        wait_for_line(live, r"Data\d.txt", "from Delta")
        assert live.do("wait-log folder Beta was removed 5").text == "found"
        assert eventually(lambda: [m["name"] for m in settings(game)["mods"]] == ["Alpha", "Winter Maps", "Delta"]), \
            settings(game)
        live.do("frames 4")
        assert len(find_switches(live.screenshot(), box)) == 3

    messages = game.log_messages()
    automatic = [m for m in messages if m.startswith("Automatic reload: ")]
    assert automatic[0] == "Automatic reload: Winter Maps.zip was added", automatic
    assert any("folder Delta was added" in m for m in automatic), automatic
    # Our own writes (the settings file, the log, the folder an import makes) never start a reload.
    assert len(automatic) == 2 or (len(automatic) == 3 and "folder Beta was removed" in automatic[2]), automatic


def test_an_archive_still_held_by_its_copier_waits_until_it_is_let_go(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        _, box, _ = shown(live)
        with zipfile.ZipFile(game.path("quendakit/Held.zip"), "w") as archive:
            archive.writestr("Data/h.txt", "from Held")
        # The copier holds it open, sharing nothing, as some do until the last byte is written.
        assert live.do("lock-file quendakit/Held.zip").get("locked") == "yes"
        live.do("sleep 3000")
        assert opened(live, r"Data\h.txt") != "from Held"
        # The reload button leaves it alone too.
        live.do(f"click {box[0] + 20} {box[1] + 19}")
        assert live.do("wait-log Held.zip archive is still being written 10").text == "found"
        live.do("frames 4")
        assert opened(live, r"Data\h.txt") != "from Held"
        assert game.path("quendakit/Held.zip").exists() and not game.path("quendakit/Held").exists()

        live.do("unlock-file quendakit/Held.zip")
        wait_for_line(live, r"Data\h.txt", "from Held")
        assert live.do("wait-log Automatic reload: Held.zip was added 5").text == "found"
    assert not any("Couldn't open the archive" in m for m in game.log_messages())
