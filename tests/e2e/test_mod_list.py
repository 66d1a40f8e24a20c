"""Start-up of the mod list in the simulated game with the real DLL: saved settings, mod folders and
dropped archives end as the right mod folders, settings bytes, archives and log lines."""
import io
import json
import os
import zipfile

import pytest

from harness import Game

READY = "CompressedCreate hook active at"


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def settings_bytes(language, mods):
    """The settings file exactly as the DLL writes it."""
    lines = ["{", f'    "language": {language},', '    "mods": [']
    for i, (name, enabled) in enumerate(mods):
        lines += ["        {", f'            "enabled": {"true" if enabled else "false"},',
                  f'            "name": {json.dumps(name, ensure_ascii=False)}',
                  "        }" + ("," if i + 1 < len(mods) else "")]
    lines += ["    ]", "}"]
    return "\r\n".join(lines).encode("utf-8")


def test_start_up_reconciles_folders_archives_and_settings(tmp_path):
    game = Game(tmp_path)
    game.write("quendakit/settings.json", json.dumps(
        {"language": 1, "mods": [{"name": "Kept", "enabled": True}, {"name": "Gone", "enabled": True},
                                 {"name": "Off", "enabled": False}]}, indent=2))
    game.write("quendakit/Kept/Data/a.txt", "kept a")
    game.write("quendakit/Off/Data/a.txt", "switched-off a")
    game.write("quendakit/Off/Data/e.txt", "switched-off e")
    game.write("quendakit/New/Data/b.txt", "new b")
    game.write("quendakit/\u041c\u043e\u0434/Data/c.txt", "cyrillic c")
    game.write("quendakit/Pack.zip", zip_bytes([("Big Pack/readme.txt", "read me"),
                                                ("Big Pack/Data/d.txt", "pack d"),
                                                ("other/skip.txt", "not under Big Pack")]))
    game.write("quendakit/NoData.zip", zip_bytes([("textures/x.dds", "x")]))
    game.write("quendakit/Broken.zip", b"not an archive")
    game.write("quendakit/Upper.ZIP", zip_bytes([("Data/u.txt", "u")]))

    run = game.run([f"wait-log {READY} 30", r"open Data\a.txt", r"open Data\b.txt", r"open Data\D.TXT",
                    r"open Data\c.txt", r"open Data\e.txt", r"open Data\u.txt"])
    assert run["wait-log"].text == "found", game.log_messages()
    lines = [r.get("line", "<none>") for r in run.all("open")]
    assert lines == ["kept a", "new b", "pack d", "<none>", "<none>", "<none>"]

    mods = game.mods
    assert not (mods / "Pack.zip").exists()
    assert (mods / "Pack" / "readme.txt").read_text() == "read me"
    assert (mods / "Pack" / "Data" / "d.txt").read_text() == "pack d"
    assert not (mods / "Pack" / "other").exists()
    for kept in ["NoData.zip", "Broken.zip", "Upper.ZIP"]:
        assert (mods / kept).exists(), kept
    assert not (mods / "NoData").exists() and not (mods / "Broken").exists() and not (mods / "Upper").exists()

    # New folders follow the saved ones in the order the file system lists them.
    written = (mods / "settings.json").read_bytes()
    candidates = [settings_bytes(1, [("Kept", True), ("Off", False), *tail])
                  for tail in ([("New", True), ("Pack", True)], [("Pack", True), ("New", True)])]
    assert written in candidates, written

    messages = game.log_messages()
    expected_in_order = [
        "Config loaded from settings.json",
        "Pack.zip archive successfully unpacked",
        "Pack.zip archive successfully deleted",
        "Removing non-existent mod: Gone",
        "Config saved to settings.json",
    ]
    positions = [messages.index(m) for m in expected_in_order]
    assert positions == sorted(positions), messages
    for line in ["No folder starting with 'Data' was found in the archive.",
                 "NoData.zip archive could not be processed",
                 "Couldn't open the archive: quendakit\\Broken.zip",
                 "Broken.zip archive could not be processed"]:
        assert line in messages, (line, messages)
    assert any(m.startswith('Mod "') and m.endswith('" skipped: Cyrillic in name. Rename folder to English to load.')
               for m in messages), messages
    assert [m for m in messages if "Upper" in m] == [
        'Upper.ZIP is not unpacked: only names ending in ".zip" in small letters are. Rename it to Upper.zip to '
        'install it.']
    assert not any(level == "error" and "settings" in m.lower() for level, m in game.log_lines())


def test_a_second_start_changes_nothing_and_writes_nothing(tmp_path):
    game = Game(tmp_path)
    game.write("quendakit/Only/Data/a.txt", "only a")
    first = game.run([f"wait-log {READY} 30"])
    assert first["wait-log"].text == "found"
    settings = game.mods / "settings.json"
    saved = settings.read_bytes()
    assert saved == settings_bytes(1, [("Only", True)]).replace(b'    "language": 1,\r\n', b"")
    settings.chmod(0o444)  # a write would now fail and be logged
    game.log_file.unlink()
    second = game.run([f"wait-log {READY} 30", r"open Data\a.txt"])
    assert second["open"]["line"] == "only a"
    assert settings.read_bytes() == saved
    messages = game.log_messages()
    assert "Config saved to settings.json" not in messages and "Error to save config!" not in messages



# A mod folder renamed only in letter case, on a file system that ignores case (Windows; here Wine): the saved
# entry is that folder. One row stays, with the new spelling, at its old place with its old switch; the list
# is saved once; the game gets the mod's file wherever the mod is on. The last row starts from the two rows an
# earlier version left after such a rename.
@pytest.mark.parametrize("before, enabled, after", [
    ([("Top", True), ("MyMod", True), ("Bottom", True)], True,
     [("Top", True), ("MYMOD", True), ("Bottom", True)]),
    ([("Top", True), ("MyMod", False), ("Bottom", True)], False,
     [("Top", True), ("MYMOD", False), ("Bottom", True)]),
    ([("MyMod", True), ("Top", True), ("Bottom", True), ("MYMOD", False)], True,
     [("MYMOD", True), ("Top", True), ("Bottom", True)]),
], ids=["switched-on", "switched-off", "second-row-from-before"])
def test_a_folder_renamed_in_letter_case_keeps_its_row(tmp_path, before, enabled, after):
    game = Game(tmp_path)
    game.write("quendakit/Top/Data/t.txt", "top t")
    game.write("quendakit/MyMod/Data/m.txt", "mine m")
    game.write("quendakit/MyMod/Data/shared.txt", "mine shared")
    game.write("quendakit/Bottom/Data/shared.txt", "bottom shared")
    game.write("quendakit/settings.json", settings_bytes(1, [(n, e) for n, e in before if n != "MYMOD"]))
    first = game.run([f"wait-log {READY} 30", r"open Data\m.txt"])
    assert first["wait-log"].text == "found", game.log_messages()
    assert first["open"].get("line") == ("mine m" if enabled else None)

    os.rename(game.mods / "MyMod", game.mods / "MYMOD")
    game.write("quendakit/settings.json", settings_bytes(1, before))
    game.log_file.unlink()
    second = game.run([f"wait-log {READY} 30", r"open Data\m.txt", r"open Data\shared.txt"])
    assert second["wait-log"].text == "found", game.log_messages()
    lines = [r.get("line") for r in second.all("open")]
    assert lines == (["mine m", "mine shared"] if enabled else [None, "bottom shared"])
    assert (game.mods / "settings.json").read_bytes() == settings_bytes(1, after)
    messages = game.log_messages()
    assert messages.count("Config saved to settings.json") == 1, messages
    assert not any(m.startswith("Removing non-existent mod") for m in messages), messages
    assert any(m.startswith('Mod "MyMod" is now spelled "MYMOD" on disk') for m in messages), messages

    # Nothing left to change: a third start writes nothing.
    game.log_file.unlink()
    third = game.run([f"wait-log {READY} 30", r"open Data\m.txt"])
    assert third["open"].get("line") == ("mine m" if enabled else None)
    assert (game.mods / "settings.json").read_bytes() == settings_bytes(1, after)
    assert "Config saved to settings.json" not in game.log_messages()


def test_a_mod_folder_700_folders_deep_is_indexed(tmp_path):
    # The first index is built on the DLL's start thread, whose stack holds a few hundred folders' worth of
    # recursion; the folders below a game path of 510 bytes cannot be handed to the game, but must not end it.
    # (Wine finds every component of a path anew, so the walk's time grows fast with the depth: 700 folders
    # take some 40 s here, a thousand over two minutes.)
    game = Game(tmp_path)
    game.write("quendakit/Deep/Data/top.txt", "deep mod top")
    game.write("quendakit/Other/Data/o.txt", "other mod")
    # Strings, not pathlib, and no recursive removal: Python recurses once per folder there.
    levels = [os.path.join(str(game.mods / "Deep" / "Data"), *["d"] * n) for n in range(1, 701)]
    os.makedirs(levels[0])
    for level in levels[1:]:
        os.mkdir(level)
    bottom = os.path.join(levels[-1], "bottom.txt")
    with open(bottom, "w") as f:
        f.write("bottom")
    try:
        run = game.run([f"wait-log {READY} 120", r"open Data\top.txt", r"open Data\o.txt"])
        assert run["wait-log"].text == "found", (run.returncode, game.log_messages())
        assert [r.get("line") for r in run.all("open")] == ["deep mod top", "other mod"]
        messages = game.log_messages()
        assert not [m for m in messages if "Mod folder" in m or "file index" in m], messages
    finally:
        os.remove(bottom)
        for level in reversed(levels):
            os.rmdir(level)
