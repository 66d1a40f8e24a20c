"""Eight game threads open files without pause while the overlay flips switches, drags rows and reloads the
list over and over, and archives and mod folders are dropped into the mods root, which reloads it on its own.
No call may fail or be answered with anything but a file some mod (or the game) holds for that path, the log must hold a line for every save written, and the settings must end whole.
And input at full rate from the window's thread while frames run at full rate on the render thread.

QK_STRESS_SECONDS sets the length (a short run by default; bench/stress.sh runs a minute and prints the
figures)."""
import json
import os
import time
import zipfile

from harness import Game, LiveGame, eventually
from overlay_session import find_switches

READY = "wait-log Hooks initialized 30"
MODS = ["Alpha", "Beta", "Gamma"]


def stored_switches(game) -> list:
    text = game.path("quendakit/settings.json").read_text("utf-8")
    return sorted((m["name"], m["enabled"]) for m in json.loads(text)["mods"])


def shown_with_three_rows(live):
    """Shows the window; its box and its three rows' switches."""
    live.first_key_ready()
    live.do("key insert")
    live.do("frames 6")
    image = live.screenshot()
    box = image.overlay_box()
    switches = find_switches(image, box)
    assert len(switches) == 3
    return box, switches


def test_file_calls_from_eight_threads_stay_right_while_the_list_keeps_changing(tmp_path):
    seconds = float(os.environ.get("QK_STRESS_SECONDS", "8"))
    game = Game(tmp_path)
    game.write("Data/same.txt", "from the game")
    game.write("Data/gamma.txt", "from the game")
    for name in MODS:
        game.write(f"quendakit/{name}/Data/same.txt", f"from {name}")
    game.write("quendakit/Gamma/Data/gamma.txt", "from Gamma")
    game.write("quendakit/settings.json", json.dumps({"mods": [{"name": n, "enabled": True} for n in MODS]}))
    valid = {r"Data\same.txt": {f"from {n}" for n in MODS} | {"from the game"},
             r"Data\gamma.txt": {"from Gamma", "from the game"}}

    flips = drags = reloads = 0
    dropped = []
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        box, switches = shown_with_three_rows(live)
        name_x = switches[0].x1 + 60

        assert live.do("open-traffic-start 8 " + " ".join(valid)).text == "threads=8"
        end = time.monotonic() + seconds
        step = 0
        while time.monotonic() < end:
            live.do("click {} {}".format(*switches[step % 3].centre))
            flips += 1
            live.do(f"mouse-down {name_x} {switches[2].y}")
            live.do("frames 2")
            live.do(f"mouse-move {name_x} {switches[1].y}")
            live.do("frames 2")
            live.do(f"mouse-up {name_x} {switches[1].y}")
            live.do("frames 2")
            drags += 1
            # The button stays unpressed for a few steps after a drop, so that the folder watch gets to it.
            if step % 3 == 2 and step % 6 != 5:
                live.do(f"click {box[0] + 20} {box[1] + 19}")  # reload
                reloads += 1
            if step % 6 == 3:
                # Dropped in while everything else goes on: an archive, then a folder, in turn.
                name = f"Drop{len(dropped)}"
                valid[r"Data\same.txt"].add(f"from {name}")
                if len(dropped) % 2 == 0:
                    with zipfile.ZipFile(game.path(f"quendakit/{name}.zip"), "w") as archive:
                        archive.writestr("Data/same.txt", f"from {name}")
                else:
                    game.write(f"quendakit/{name}/Data/same.txt", f"from {name}")
                dropped.append(name)
            step += 1
        traffic = live.do("open-traffic-stop")
        # The last drop's automatic reload: a second of quiet, then the reload itself.
        live.do("sleep 3000")
        assert live.do("frames 3").text == "3 done"
        live.do("wait-log Config saved to settings.json 5")
        time.sleep(1.5)  # the log is flushed every second

    answers = traffic.json("answers")
    calls = int(traffic["calls"])
    wrong = {path: {line: n for line, n in lines.items() if line not in valid[path]}
             for path, lines in answers.items()}
    wrong_count = sum(n for lines in wrong.values() for n in lines.values())
    messages = game.log_messages()  # every line checked for its form on the way
    automatic = sum(1 for m in messages if m.startswith("Automatic reload: "))
    print(f"\nstress: {seconds:.0f} s, {calls} calls from 8 threads, {int(traffic['failed'])} failed, "
          f"{wrong_count} wrong answers; {flips} switch flips, {drags} drags, {reloads} reloads, "
          f"{automatic} automatic reloads for {len(dropped)} drops")
    assert calls > 0 and int(traffic["failed"]) == 0
    assert wrong_count == 0, wrong

    assert not dropped or 1 <= automatic <= len(dropped), (automatic, dropped)
    saves = sum(1 for m in messages if m == "Config saved to settings.json")
    # Every flip hands a save to the settings writer, which writes the newest it holds: a flip whose save
    # was still unwritten when the next change came is written with that change. A drag saves on release
    # only when the pointer had passed the threshold in a frame before it: with eight busy threads the
    # window's messages can arrive late enough for move and release to land in one frame, which is no drag.
    print(f"stress: {saves} saves logged for {flips} flips and {drags} drags")
    # A drop saves once more, picked up by the button or on its own.
    assert 1 <= saves <= flips + drags + 1 + len(dropped), (saves, flips, drags, len(dropped))
    troubles = [m for m in messages if m == "Error to save config!" or m.startswith("Failed to rebuild")
                or m.startswith("Failed to reload") or m.startswith("Failed to save")]
    assert not troubles, troubles
    final = json.loads(game.path("quendakit/settings.json").read_bytes())
    assert sorted(m["name"] for m in final["mods"]) == sorted(MODS + dropped)


def test_input_at_full_rate_while_frames_run_at_full_rate_leaves_the_window_whole_and_answering(tmp_path):
    """The game window's thread takes input as fast as it can be posted (moves, presses, wheel turns, keys with
    their characters, focus losses, Insert twice now and then) while the render thread presents as fast as it can:
    the UI library is fed from the render thread alone. The game stays up, the window is drawn afterwards, nothing
    stays held (a click flips a switch), and the settings end whole."""
    seconds = float(os.environ.get("QK_STRESS_SECONDS", "8"))
    game = Game(tmp_path)
    for name in MODS:
        game.write(f"quendakit/{name}/Data/same.txt", f"from {name}")
    game.write("quendakit/settings.json", json.dumps({"mods": [{"name": n, "enabled": True} for n in MODS]}))
    with LiveGame(game, args=("--fps", "0")) as live:
        assert live.do(READY).text == "found"
        box, switches = shown_with_three_rows(live)
        # The list's rows only: the header's folder button would start the system's file browser.
        storm = live.do(f"input-storm {seconds} {box[0]} {switches[0].y - 8} {box[2]} {switches[2].y + 8}")
        assert int(storm["messages"]) > 1000 and int(storm["frames"]) > 10, storm
        print(f"\ninput storm: {storm['messages']} messages, {storm['frames']} frames in {storm['seconds']} s")

        live.do("frames 4")
        image = live.screenshot()
        box = image.overlay_box()
        assert box is not None, "the window is no longer drawn"
        switches = find_switches(image, box)
        if len(switches) == 3:
            live.do("click {} {}".format(*switches[0].centre))
            live.do("mouse-move 5 5")
            live.do("frames 4")
            after = find_switches(live.screenshot(), box)
            assert [s.on for s in after][0] != switches[0].on, "a click after the storm flips the switch"
            live.do("wait-log Config saved to settings.json 5")
        else:
            # The storm's drags can move the window past the screen's edge, and its clicks and letters can
            # land in the filter box, as a player's would. The window still answers its keys: hidden and
            # shown (the box lets go), Escape empties a filter, and Space switches the highlighted mod.
            live.do("frames 4")
            for key in ("insert", "insert"):
                live.do(f"key {key}")
                live.do("frames 2")
            live.do("key escape")
            live.do("frames 2")
            if live.screenshot().overlay_box() is None:  # there was no filter: Escape hid the window
                live.do("key insert")
                live.do("frames 2")
            time.sleep(1)  # the storm's last saves
            before = stored_switches(game)
            live.do("key down")
            live.do("key space")
            assert eventually(lambda: sum(a != b for a, b in zip(before, stored_switches(game))) == 1), (
                "a key after the storm switches one mod")
        time.sleep(1.5)  # the log is flushed every second
    assert live.proc.returncode == 0, live.stderr()[-2000:]

    messages = game.log_messages()
    troubles = [m for m in messages if m.startswith("Overlay") and "failed" in m]
    assert not troubles, troubles
    final = json.loads(game.path("quendakit/settings.json").read_bytes())
    assert sorted(m["name"] for m in final["mods"]) == sorted(MODS)
