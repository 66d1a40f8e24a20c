"""Start-up, the log and teardown, seen from inside the simulated game."""
import re

from harness import LOG_LINE, Game

BANNER = "Quendakit v2.4.0"


def test_banner_lines_have_the_log_format_and_a_new_start_replaces_the_log(tmp_path):
    game = Game(tmp_path)
    first = game.run([f"wait-log {BANNER} 20", "wait-log Current process 5", "sleep 1200"])
    assert first["wait-log"].text == "found"

    raw = game.log_bytes()
    # The CompressedCreate hook line carries a line break of its own before the line end.
    plain = re.sub(rb"(CompressedCreate hook active at 0x[0-9A-F]+)\n\r\n", rb"\1\r\n", raw)
    assert raw.endswith(b"\r\n") and b"\n" not in plain.replace(b"\r\n", b"")
    lines = game.log_lines()
    banner_at = [m for _, m in lines].index(BANNER)
    level, build = lines[banner_at + 1]
    assert level == "info" and re.fullmatch(r"Build: [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d", build)
    assert lines[banner_at + 2] == ("info", "Current process: blitz-sim.exe")
    for text in raw.decode().split("\r\n")[:-1]:
        hours, minutes, seconds, millis = map(int, LOG_LINE.match(text).groups()[:4])
        assert hours < 24 and minutes < 60 and seconds < 60 and millis < 1000

    game.log_file.write_bytes(raw + b"[00:00:00.000] [info] a line from an earlier run\r\n")
    second = game.run([f"wait-log {BANNER} 20", "sleep 1200"])
    assert second["wait-log"].text == "found"
    messages = game.log_messages()
    assert "a line from an earlier run" not in messages
    assert messages.count(BANNER) == 1


def test_the_name_gate_looks_at_the_file_name_only(tmp_path):
    upper = Game(tmp_path, exe_name="Blitz.exe", subdir="upper")
    run = upper.run([f"wait-log {BANNER} 20", "sleep 1200"])
    assert run["wait-log"].text == "found"
    assert ("info", "Current process: blitz.exe") in upper.log_lines()

    outsider = Game(tmp_path / "blitz", exe_name="game.exe", subdir="game")
    run = outsider.run(["frames 30", "sleep 1500", "log-exists"])
    assert run["log-exists"].text == "no"
    assert not outsider.mods.exists()


def test_nothing_starts_before_the_game_shows_its_window(tmp_path):
    game = Game(tmp_path)
    run = game.run(["sleep 1500", "log-exists", "show-window", f"wait-log {BANNER} 20"], args=["--hidden"])
    assert run["log-exists"].text == "no"
    assert run["wait-log"].text == "found"


def test_a_failed_start_tears_down_logs_unloading_and_the_game_plays_on(tmp_path):
    game = Game(tmp_path)
    game.write("Data/a.txt", "the game's own file")
    run = game.run(["wait-log Quendakit unloading 20", "frames 10", r"open Data\a.txt"],
                   env={"QK_TEST_FAULT": "install-fails"})
    assert run["wait-log"].text == "found"
    assert run["frames"].text == "10 done"
    assert run["open"]["line"] == "the game's own file"
    messages = game.log_messages()
    assert messages.index(BANNER) < messages.index("Quendakit unloading")
    assert messages[-1] == "Quendakit unloading"


def test_a_component_that_throws_during_start_up_does_not_end_the_game(tmp_path):
    game = Game(tmp_path)
    run = game.run(["wait-log Quendakit unloading 20", "frames 10"], env={"QK_TEST_FAULT": "startup-throw"})
    assert run["wait-log"].text == "found" and run["frames"].text == "10 done"
    assert run.returncode == 0
    assert ("error", "Start-up failed: simulated start-up failure") in game.log_lines()
