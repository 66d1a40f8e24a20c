"""The game's file calls with the real DLL loaded: which file each call reaches, and what the log says."""
import json
import re
import subprocess

import pytest

from harness import BIN, RUSSIAN, WESTERN, Game, windows_path

READY = "CompressedCreate hook active at"


def make_game(tmp_path, subdir="game", variant="blitz-sim"):
    game = Game(tmp_path, variant=variant, subdir=subdir)
    game.write("Data/textures/tank.dds", "the game's tank")
    game.write("Data/gui/flag.png", "the game's flag")
    game.write("Data/sound/shot.bank", "the game's shot")
    return game


def redirect_errors(game):
    """Error lines of the file hooks and the locator (the release check meets a closed port and logs too)."""
    return [m for level, m in game.log_lines()
            if level == "error" and (m.startswith(("Path too long", "Failed to find", "Failed to create",
                                                   "Failed to enable", "Failed to init MH"))
                                     or "cannot be named in the game's code page" in m)]


def write_settings(game, mods):
    document = {"language": 1, "mods": [{"enabled": on, "name": name} for name, on in mods]}
    game.write("quendakit/settings.json", json.dumps(document, indent=4, sort_keys=True))


def test_the_top_enabled_mod_answers_and_everything_else_passes_through_untouched(tmp_path):
    game = make_game(tmp_path)
    game.write("quendakit/Top/Data/textures/tank.dds", "top tank")
    game.write("quendakit/Low/Data/textures/tank.dds", "low tank")
    game.write("quendakit/Low/Data/gui/flag.png", "low flag")
    game.write("quendakit/Off/Data/sound/shot.bank", "switched-off shot")
    write_settings(game, [("Top", True), ("Low", True), ("Off", False)])
    run = game.run([
        f"wait-log {READY} 20",
        r"open Data\textures\tank.dds",
        "open DATA/../Data/TEXTURES/Tank.DDS",
        r"open packs\gui/FLAG.png",
        r"stat Data\gui\flag.png",
        r"open Data\sound\shot.bank",
        r"open Data\textures\missing.dds",
        r"open textures\tank.dds",
        "open-null",
    ])
    assert run["wait-log"].text == "found"
    opens = run.all("open")
    mods = str(game.mods.resolve()).replace("/", "\\")
    assert opens[0]["line"] == "top tank" and opens[0]["same-pointer"] == "no"
    assert opens[0]["received"].replace("/", "\\").lower() == f"z:{mods}\\top\\data\\textures\\tank.dds".lower()
    assert opens[1]["line"] == "top tank"
    assert opens[2]["line"] == "low flag"
    assert run["stat"]["result"] == "1" and run["stat"]["received"].replace("/", "\\").endswith(r"Low\Data\gui\flag.png")
    # A switched-off mod, a key no mod provides and a path without a key reach the game as it sent them.
    for passed, line in zip(opens[3:], ["the game's shot", "<none>", "<none>"]):
        assert passed["same-pointer"] == "yes", passed.text
        assert passed.get("line", "<none>") == line
    assert run["open-null"]["received-null"] == "yes"
    assert redirect_errors(game) == []


def test_a_replacement_path_of_510_bytes_is_handed_on_and_one_of_511_is_not(tmp_path):
    game = make_game(tmp_path)
    probe = "p" * 20
    game.write(f"quendakit/Long/Data/{probe}", "probe")
    run = game.run([f"wait-log {READY} 20", f"stat Data/{probe}"])
    prefix = len(run["stat"]["received"]) - len(probe)  # the mod folder's narrow path, ASCII here

    def relative(total):
        left, parts = total - prefix, []
        while left > 201:
            parts.append("d" * 200)
            left -= 201
        return "/".join(parts + ["f" * left])

    fits, too_long = relative(510), "e" + relative(511)[1:]
    game.write(f"quendakit/Long/Data/{fits}", "fits")
    game.write(f"quendakit/Long/Data/{too_long}", "too long")
    run = game.run([f"wait-log {READY} 20", f"stat Data/{fits}", f"stat Data/{too_long}", f"open Data/{too_long}"])
    fitting, refused = run.all("stat")
    # Handed on; where the system cannot look at a path that long (Wine), the mod's file answers nothing and the
    # game's own call follows with its own path.
    handed = fitting["first-received"]
    assert len(handed) == 510 and handed.replace("\\", "/").endswith(fits), fitting.text
    assert fitting["same-pointer"] == "no" or (fitting["calls"] == "2" and fitting["result"] == "0"), fitting.text
    assert refused["same-pointer"] == "yes" and run["open"]["same-pointer"] == "yes"
    assert redirect_errors(game) == ["Path too long in Stat! (511/511)", "Path too long in CompressedCreate! (511/511)"]


def test_eight_threads_get_the_right_file_on_every_call(tmp_path):
    game = make_game(tmp_path)
    game.write("quendakit/ModA/Data/textures/tank.dds", "mod tank")
    paths = [r"Data\textures\tank.dds", "packs/gui/flag.png", r"C:\nowhere\Data\textures\TANK.dds"]
    run = game.run([f"wait-log {READY} 20", "open-threads 8 500 " + " ".join(paths)])
    result = run["open-threads"]
    # Thread t makes call i with path (i + t) % 3.
    calls = [sum(1 for t in range(8) for i in range(500) if (i + t) % 3 == k) for k in range(3)]
    assert result["calls"] == "4000" and result["failed"] == str(calls[1])
    answers = result.json("answers")
    assert answers[paths[0]] == {"mod tank": calls[0]}
    assert answers[paths[1]] == {"<not opened>": calls[1]}  # no mod has it, nor the game under packs
    assert answers[paths[2]] == {"mod tank": calls[2]}


def test_install_logs_both_hooks_at_their_functions_then_an_empty_line(tmp_path):
    game = make_game(tmp_path)
    run = game.run([f"wait-log {READY} 20", "frames 5"])
    assert run["wait-log"].text == "found"
    symbols = subprocess.run(["x86_64-w64-mingw32-nm", str(BIN / "blitz-sim.exe")], capture_output=True, text=True,
                             check=True).stdout
    address = {m.group(2): int(m.group(1), 16) for m in re.finditer(r"^([0-9a-f]+) T (GameStat|GameCompressedCreate)$",
                                                                     symbols, re.M)}
    lines = game.log_lines()
    at = lines.index(("info", f"Stat hook active at 0x{address['GameStat']:X}"))
    assert lines[at + 1] == ("info", f"CompressedCreate hook active at 0x{address['GameCompressedCreate']:X}")
    # The second message ends in a line break of its own, so an empty line follows it in the file.
    assert f"CompressedCreate hook active at 0x{address['GameCompressedCreate']:X}\n\r\n".encode() in game.log_bytes()


def test_a_game_without_the_name_strings_is_left_unhooked_and_plays_on(tmp_path):
    game = make_game(tmp_path, variant="blitz-sim-nonames")
    game.write("quendakit/ModA/Data/textures/tank.dds", "mod tank")
    run = game.run(["wait-log Quendakit unloading 20", "frames 10", r"open Data\textures\tank.dds"])
    assert run["wait-log"].text == "found" and run["frames"].text == "10 done"
    assert run["open"]["line"] == "the game's tank" and run["open"]["same-pointer"] == "yes"
    assert redirect_errors(game) == ["Failed to find XREF for string: File::CompressedCreate",
                      "Failed to find XREF for string: tb::LowLevelFileApi::IsRegularFile"]
    assert game.log_messages()[-1] == "Quendakit unloading"


def require_locale(env):
    """Without the locale Wine falls back to English and code page 1252, and the row would test another case."""
    wanted = env["LANG"].lower().replace("utf-8", "utf8")
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True, check=True).stdout.lower().split()
    assert wanted in available, f"locale {env['LANG']} missing: run scripts/setup.sh"


@pytest.mark.parametrize("folder, locale, name, named_by", [
    ("Blitz", WESTERN, "tank.dds", "full path"),
    ("Игры/Blitz", WESTERN, "tank.dds", "short path"),
    ("Игры/Blitz", WESTERN, "café.dds", "short path"),  # a name beyond ASCII: the file's own short name too
    ("Игры/Blitz", RUSSIAN, "tank.dds", "full path"),
    ("游戏/Blitz", RUSSIAN, "tank.dds", "short path"),
])
def test_the_game_gets_the_mod_file_under_a_name_its_code_page_holds(tmp_path, folder, locale, name, named_by):
    require_locale(locale)
    game = make_game(tmp_path, subdir=folder)
    mod_file = game.write(f"quendakit/ModA/Data/textures/{name}", "mod file")
    game.write(f"Data/textures/{name}", "the game's file")
    asked = rf"Data\textures\{name}"
    run = game.run([f"wait-log {READY} 20", f"open {asked}", f"stat {asked}", r"open Data\gui\flag.png"], env=locale)
    redirected, unprovided = run.all("open")
    assert redirected["line"] == "mod file" and redirected["same-pointer"] == "no", redirected.text
    received = redirected["received"]
    if named_by == "full path":
        assert received.lower() == windows_path(mod_file).lower()
    else:
        assert received.isascii() and "~" in received, received
        assert received.lower().rpartition("\\")[0].endswith(r"\moda\data\textures"), received
    assert run["stat"]["result"] == "1" and run["stat"]["received"] == received
    assert unprovided["line"] == "the game's flag" and unprovided["same-pointer"] == "yes"
    assert redirect_errors(game) == []


def test_a_mod_file_the_code_page_cannot_name_is_reported_once_and_the_game_keeps_its_own(tmp_path):
    # A name beyond ASCII has no short name once the file is gone, as on a volume that keeps none: no path in the
    # code page names it. A plain name keeps its folder's short form and is handed on, as in any folder.
    game = make_game(tmp_path, subdir="Игры/Blitz")
    game.write("Data/textures/café.dds", "the game's café")
    game.write("quendakit/ModA/Data/textures/café.dds", "mod café")
    game.write("quendakit/ModA/Data/gui/flag.png", "mod flag")
    run = game.run([f"wait-log {READY} 20", r"remove-file quendakit\ModA\Data\textures\café.dds",
                    r"open Data\textures\café.dds", "open DATA/TEXTURES/CAFé.DDS", r"stat Data\textures\café.dds",
                    r"open Data\textures\café.dds", r"open Data\gui\flag.png"], env=WESTERN)
    assert run["remove-file"]["removed"] == "yes"
    *kept, flag = run.all("open")
    for passed in kept + [run["stat"]]:
        assert passed["same-pointer"] == "yes", passed.text
    assert [passed["line"] for passed in kept] == ["the game's café"] * 3
    assert flag["line"] == "mod flag" and "~" in flag["received"]
    # The key is the game's own narrow text, code page 1252 here.
    line = "Mod file for Data/textures/café.dds cannot be named in the game's code page"
    assert redirect_errors(game) == [line.replace("é", "\ufffd")]
    assert line.encode("cp1252") in game.log_bytes()
