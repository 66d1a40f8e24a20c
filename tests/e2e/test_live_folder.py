"""The mods root watched while the game runs: an archive or a mod folder dropped in, a mod folder taken away, or a
file added to a mod, reloads the list in the background as the reload button does, once the tree has been quiet
for a second; an archive that another program still holds open (a copy in progress) waits until it is let go.
The mods root itself may go and come back, and a mod's file may vanish under the game's feet."""
import json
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


def test_a_mod_folder_copied_in_slowly_is_served_whole_once_the_copy_ends(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        # Pauses longer than the quiet period: a reload lists the folder half-copied, and the rest follows.
        for n in range(3):
            game.write(f"quendakit/SlowFolder/Data/s{n}.txt", f"from SlowFolder {n}")
            live.do("sleep 1800")
        assert live.do("wait-log Automatic reload: folder SlowFolder was added 10").text == "found"
        # The last file arrives in pieces, as a slow copy writes it.
        with open(game.path("quendakit/SlowFolder/Data/last.txt"), "wb") as last:
            for piece in ["from ", "SlowFolder ", "last"]:
                last.write(piece.encode())
                last.flush()
                live.do("sleep 400")
        wait_for_line(live, r"Data\last.txt", "from SlowFolder last", seconds=30)
        for n in range(3):
            assert opened(live, rf"Data\s{n}.txt") == f"from SlowFolder {n}"
    assert [m["name"] for m in settings(game)["mods"]] == ["Alpha", "SlowFolder"]


def test_a_file_added_changed_or_removed_in_a_mod_while_the_game_runs_is_what_the_game_gets(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"], "Beta": ["b.txt"]})
    game.write("Data/a.txt", "from the game")
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        game.write("quendakit/Alpha/Data/new.txt", "from Alpha, new")
        wait_for_line(live, r"Data\new.txt", "from Alpha, new", seconds=30)
        assert live.do("wait-log Automatic reload: folder Alpha was changed 10").text == "found"
        game.write("quendakit/Alpha/Data/a.txt", "from Alpha, edited")
        wait_for_line(live, r"Data\a.txt", "from Alpha, edited", seconds=30)
        # Gone from the mod: the game's own file at once, before any reload.
        assert live.do("remove-file quendakit/Alpha/Data/a.txt").get("removed") == "yes"
        assert opened(live, r"Data\a.txt") == "from the game"
        assert live.do(r"stat Data\a.txt").get("result") == "1"
        assert opened(live, r"Data\b.txt") == "from Beta"


def test_no_open_fails_while_a_mod_folder_is_deleted_under_the_games_threads(tmp_path):
    files = [f"f{n}.txt" for n in range(300)]
    game = make_game(tmp_path, {"Alpha": files})
    busy = files[:4]
    for name in busy:
        game.write(f"Data/{name}", "from the game")
    paths = [rf"Data\{name}" for name in busy]
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert opened(live, paths[0]) == "from Alpha"
        assert live.do("open-traffic-start 4 " + " ".join(paths)).get("threads") == "4"
        live.do("sleep 500")
        shutil.rmtree(game.path("quendakit/Alpha"))
        assert live.do(rf"stat {paths[1]}").get("result") == "1"
        assert live.do("wait-log Automatic reload: folder Alpha was removed 30").text == "found"
        live.do("sleep 1000")
        traffic = live.do("open-traffic-stop")
    answers = json.loads(traffic.get("answers"))
    print(f"\n{traffic.get('calls')} opens while the folder went, {traffic.get('failed')} failed: {answers}")
    assert traffic.get("failed") == "0", answers
    assert {text for counts in answers.values() for text in counts} <= {"from Alpha", "from the game"}, answers
    assert all("from the game" in counts for counts in answers.values()), answers


def test_the_mods_root_removed_and_made_again_is_watched_again_and_logged_to(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        shutil.rmtree(game.path("quendakit"))
        live.do("sleep 2000")
        game.path("quendakit").mkdir()
        assert live.do("wait-log Watching quendakit again 30").text == "found"
        # A drop after the return is picked up as before.
        game.write("quendakit/Later/Data/l.txt", "from Later")
        wait_for_line(live, r"Data\l.txt", "from Later", seconds=30)
        assert eventually(lambda: [m["name"] for m in settings(game)["mods"]] == ["Later"], 15), settings(game)
    messages = game.log_messages()
    stopped = [n for n, m in enumerate(messages) if m.startswith("Stopped watching quendakit: ")]
    again = [n for n, m in enumerate(messages) if m == "Watching quendakit again"]
    assert stopped and again and stopped[0] < again[0], messages
    assert messages[stopped[0]] == "Stopped watching quendakit: the folder is gone", messages
    assert "Removing non-existent mod: Alpha" in messages, messages


def test_a_storm_of_folders_is_named_twenty_at_a_time_in_the_log(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        for n in range(35):
            game.write(f"quendakit/Storm{n:02}/Data/s{n}.txt", f"from Storm{n:02}")
        wait_for_line(live, r"Data\s34.txt", "from Storm34", seconds=30)
    automatic = [m for m in game.log_messages() if m.startswith("Automatic reload: ")]
    assert len(automatic) == 1, automatic
    assert automatic[0].count(" was added") == 20, automatic
    assert automatic[0].endswith(" was added and 15 more"), automatic
