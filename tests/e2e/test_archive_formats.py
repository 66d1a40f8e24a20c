""".7z and .rar mods with the real DLL in the simulated game: well-made ones are unpacked and served like .zip
ones; hostile ones (traversal, absolute names, links, encryption, a huge declared size, data cut short, a volume
of a split archive, capitals in the extension, numbered parts, a header that asks for 18 GB) each end with their
log line, write nothing outside their own mod folder, and stay in the mods root when anything selected was not
written. Every archive lies in the same mods root at once, as a player's downloads would."""
import os
import shutil
import struct
import subprocess
import zipfile
import zlib
from pathlib import Path

import pytest

from harness import Game
from harness.archives import rar

READY = "wait-log Hooks initialized 60"
SEVEN_ZIP = shutil.which("7zz")
# 90 bytes the fuzzer found: a 7z whose packed header declares 18 GB unpacked, which the reader asks for at once.
GREEDY_7Z = Path(__file__).parents[1] / "fuzz/corpus/stream_archive_fuzz/7z-header-asks-18-gb"


def seven_zip(game, archive, files, extra=(), links=()):
    """Packs `files` ({name: bytes}) and `links` ({name: target}) with 7zz into quendakit/`archive`."""
    source = game.dir.parent / ("src-" + archive)
    for name, data in files.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(data)
    for name, target in dict(links).items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).symlink_to(target)
    subprocess.run([SEVEN_ZIP, "a", *extra, str(game.path("quendakit/" + archive)), "."], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)


def seven_zip_named(game, archive, names):
    """Entries whose stored names 7zz takes as given (from standard input): names a folder cannot hold."""
    data_file = game.dir.parent / "entry-data"
    for name, data in names.items():
        data_file.write_bytes(data)
        # From a file: 7zz stores the kind of its standard input, and a pipe would make a FIFO entry.
        with open(data_file, "rb") as source:
            subprocess.run([SEVEN_ZIP, "a", f"-si{name}", str(game.path("quendakit/" + archive))], stdin=source,
                           check=True, stdout=subprocess.DEVNULL)


def claim_size(path, size):
    """Makes the one stored entry of a 7z archive (packed with -m0=copy -mhc=off: a plain header) claim `size`
    unpacked bytes. The header's folder sizes follow the byte 0x0C, each a 7z number (0xFF and eight bytes
    covers any); the start header then gives the new header's length and CRC, under a CRC of its own."""
    data = path.read_bytes()
    offset, length, _ = struct.unpack("<QQI", data[12:32])
    header = data[32 + offset:32 + offset + length]
    at = header.index(b"\x0c") + 1
    assert header[at] < 0x80, "the entry's size is no one-byte number"
    header = header[:at] + b"\xff" + struct.pack("<Q", size) + header[at + 1:]
    start = struct.pack("<QQI", offset, len(header), zlib.crc32(header))
    path.write_bytes(data[:8] + struct.pack("<I", zlib.crc32(start)) + start + data[32:32 + offset] + header)


# archive in the mods root, its log lines, kept or deleted, files the game is then handed ({game path: line})
ROWS = [
    ("Plain.7z", ["Plain.7z archive successfully unpacked", "Plain.7z archive successfully deleted"], False,
     {r"Data\plain7z.txt": "from Plain.7z", r"Data\plain7z-beside.txt": "beside"}),
    ("PlainRar.rar", ["PlainRar.rar archive successfully unpacked", "PlainRar.rar archive successfully deleted"], False,
     {r"Data\plainrar.txt": "from PlainRar.rar"}),
    ("Escape.7z", ["Skipped archive entry Data/../../../up.txt", "Skipped archive entry /tmp/Data/abs.txt",
                   "Escape.7z archive successfully deleted"], False, {r"Data\escape7z.txt": "inside"}),
    ("EscapeRar.rar", ["Skipped archive entry Data/../../../up.txt", "Skipped archive entry C:/Data/abs.txt",
                    "EscapeRar.rar archive successfully deleted"], False, {r"Data\escaperar.txt": "inside"}),
    # A link keeps the whole archive: nothing of it is served.
    ("Linked.7z", ["Couldn't extract the file: Data/link.txt (it is a link, and links inside an archive are not "
                   "unpacked)", "Linked.7z archive kept: 1 of its files cannot be unpacked"], True,
     {r"Data\linked7z.txt": None, r"Data\link.txt": None}),
    ("LinkedRar.rar", ["Couldn't extract the file: Data/link.txt (it is a link", "LinkedRar.rar archive kept: 1 of its"],
     True, {r"Data\linkedrar.txt": None, r"Data\link.txt": None}),
    ("Secret.7z", ["Couldn't extract the file: Data/secret.txt", "Secret.7z archive kept: 1 of its files"], True,
     {r"Data\secret.txt": None}),
    # The library's own words are the reason.
    ("Hidden.7z", ["Couldn't open the archive: quendakit\\Hidden.7z",
                   "Hidden.7z archive kept: it cannot be read as an archive (The archive header is encrypted",
                   "Hidden.7z archive could not be processed"], True, {r"Data\hidden.txt": None}),
    ("HugeRar.rar", ["HugeRar.rar archive kept: it would unpack to more than 16 GiB, far more than any mod; nothing was "
                  "unpacked"], True, {r"Data\huge.txt": None}),
    ("Huge.7z", ["Huge.7z archive kept: it would unpack to more than 16 GiB"], True, {r"Data\huge7z.txt": None}),
    # Cut short: a copy still under way, unpacked once whole.
    ("CutRar.rar", ["CutRar.rar archive is incomplete ("], True, {r"Data\cut.txt": None}),
    ("Cut.7z", ["Cut.7z archive is incomplete ("], True, {r"Data\cut7z.txt": None}),
    ("Greedy.7z", ["Greedy.7z archive kept: unpacking it needs ", "more than the 512 MiB QuendaKit gives an archive"],
     True, {}),
    ("Pack.part1.rar", ["Pack.part1.rar archive kept: it is one volume of an archive split into several files"],
     True, {r"Data\part.txt": None}),
    ("Capital.7Z", ['Capital.7Z is not unpacked: only names ending in ".7z" in small letters are. Rename it to '
                    "Capital.7z to install it."], True, {r"Data\capital.txt": None}),
    # Read as what the bytes hold, whatever the name says.
    ("SwappedZip.zip", ["SwappedZip.zip holds a 7z archive, whatever its name says; it was read as one",
                     "SwappedZip.zip archive successfully deleted"], False, {r"Data\swapped7z.txt": "a 7z named .zip"}),
    ("Swapped7z.7z", ["Swapped7z.7z holds a zip archive, whatever its name says; it was read as one",
                    "Swapped7z.7z archive successfully deleted"], False, {r"Data\swappedzip.txt": "a zip named .7z"}),
    ("Bomb.7z", ["Bomb.7z archive kept: it would unpack to 2.0 GiB from ", "more than 1000 times its size, as an "
                 "archive bomb does; nothing was unpacked"], True, {r"Data\bomb.txt": None}),
    # Names the archive marks as UTF-8, as Python's zipfile, 7-Zip and Windows write them beyond ASCII.
    ("Marked.zip", ["Marked.zip archive successfully deleted"], False, {"Data\\caf\u00e9.txt": "caf\u00e9"}),
    # A Unix mode of permissions alone, with no file type, is a file.
    ("Untyped.rar", ["Untyped.rar archive successfully deleted"], False, {r"Data\untyped.txt": "untyped"}),
    ("Split.7z.001", ["Split.7z.001 is not unpacked: it is one part of an archive split into several files. Join "
                      "the parts into one archive to install it."], True, {r"Data\split.txt": None}),
]


def plant(game):
    seven_zip(game, "Plain.7z", {"Pack/Data/plain7z.txt": b"from Plain.7z", "Pack/Data/plain7z-beside.txt":
                                 b"beside", "Pack/readme.txt": b"r"}, extra=["-ms=on"])
    game.write("quendakit/PlainRar.rar", rar([(b"Data/plainrar.txt", b"from PlainRar.rar", None, 0o100644)]))
    seven_zip_named(game, "Escape.7z", {"Data/../../../up.txt": b"escaped", "/tmp/Data/abs.txt": b"escaped",
                                        "Data/escape7z.txt": b"inside"})
    game.write("quendakit/EscapeRar.rar", rar([(b"Data/../../../up.txt", b"escaped", None, 0o100644),
                                            (b"C:/Data/abs.txt", b"escaped", None, 0o100644),
                                            (b"Data/escaperar.txt", b"inside", None, 0o100644)]))
    seven_zip(game, "Linked.7z", {"Data/linked7z.txt": b"beside the link"}, extra=["-snl"],
              links={"Data/link.txt": "../../../../outside.txt"})
    game.write("quendakit/LinkedRar.rar", rar([(b"Data/linkedrar.txt", b"beside the link", None, 0o100644),
                                            (b"Data/link.txt", b"../../../../outside.txt", None, 0o120777)]))
    seven_zip(game, "Secret.7z", {"Data/secret.txt": b"secret"}, extra=["-pSECRET"])
    seven_zip(game, "Hidden.7z", {"Data/hidden.txt": b"hidden"}, extra=["-pSECRET", "-mhe=on"])
    game.write("quendakit/HugeRar.rar", rar([(b"Data/huge.txt", b"small", 1 << 40, 0o100644)]))
    seven_zip(game, "Huge.7z", {"Data/huge7z.txt": b"small"}, extra=["-m0=copy", "-mhc=off"])
    claim_size(game.path("quendakit/Huge.7z"), 1 << 40)
    cut = rar([(b"Data/cut.txt", b"c" * 3000, None, 0o100644), (b"Data/cut2.txt", b"d" * 3000, None, 0o100644)])
    game.write("quendakit/CutRar.rar", cut[:-2000])
    seven_zip(game, "Cut.7z", {"Data/cut7z.txt": bytes(range(256)) * 40})
    whole = game.path("quendakit/Cut.7z").read_bytes()
    game.write("quendakit/Cut.7z", whole[: len(whole) // 2])
    game.write("quendakit/Greedy.7z", GREEDY_7Z.read_bytes())
    game.write("quendakit/Pack.part1.rar", rar([(b"Data/part.txt", b"part", None, 0o100644)], volume=True))
    seven_zip(game, "Capital.7Z", {"Data/capital.txt": b"capital"})
    # 7zz reads a name ending in ".001" as a volume it should join: packed under another name first.
    seven_zip(game, "Split.7z", {"Data/split.txt": b"split"})
    seven_zip(game, "swapped-7z.7z", {"Data/swapped7z.txt": b"a 7z named .zip"})
    game.path("quendakit/swapped-7z.7z").rename(game.path("quendakit/SwappedZip.zip"))
    with zipfile.ZipFile(game.path("quendakit/Swapped7z.7z"), "w") as archive:
        archive.writestr("Data/swappedzip.txt", "a zip named .7z")
    seven_zip(game, "Bomb.7z", {"Data/bomb.txt": b"small"}, extra=["-m0=copy", "-mhc=off"])
    claim_size(game.path("quendakit/Bomb.7z"), 2 << 30)
    with zipfile.ZipFile(game.path("quendakit/Marked.zip"), "w") as archive:
        archive.writestr("Data/caf\u00e9.txt", "caf\u00e9")
    with zipfile.ZipFile(game.path("quendakit/Marked.zip")) as archive:
        assert archive.infolist()[0].flag_bits & 0x800, "zipfile no longer marks UTF-8 names"
    game.write("quendakit/Untyped.rar", rar([(b"Data/untyped.txt", b"untyped", None, 0o644)]))
    game.path("quendakit/Split.7z").rename(game.path("quendakit/Split.7z.001"))


@pytest.mark.skipif(SEVEN_ZIP is None, reason="7zz is missing: run scripts/setup.sh")
def test_7z_and_rar_mods_are_served_and_hostile_ones_end_in_their_line(tmp_path):
    game = Game(tmp_path)
    plant(game)
    before = {row[0]: game.path("quendakit/" + row[0]).read_bytes() for row in ROWS}
    opens = [path for row in ROWS for path in row[3]]
    run = game.run([READY] + [f"open {path}" for path in opens])
    assert run.returncode == 0, run.stderr

    handed = dict(zip(opens, [r.get("line") for r in run.all("open")]))
    messages = game.log_messages()
    for archive, lines, kept, files in ROWS:
        for line in lines:
            assert any(line in m for m in messages), (archive, line)
        assert game.path("quendakit/" + archive).exists() == kept, archive
        if kept:
            assert game.path("quendakit/" + archive).read_bytes() == before[archive], archive
        for path, line in files.items():
            assert handed[path] == line, (archive, path)
    # Nothing of any archive lies outside its own mod folder.
    mods = game.path("quendakit")
    for found in tmp_path.rglob("*"):
        if found.name in ("up.txt", "abs.txt", "outside.txt") and not found.is_relative_to(tmp_path / "src-Linked.7z"):
            assert found.is_relative_to(mods / "Escape") or found.is_relative_to(mods / "EscapeRar"), found
    assert all(not m.startswith("Skipped") or "\r" not in m for m in messages)


@pytest.mark.skipif(SEVEN_ZIP is None, reason="7zz is missing: run scripts/setup.sh")
def test_two_archives_for_one_mod_folder_serve_the_newer_and_lose_nothing(tmp_path):
    game = Game(tmp_path)
    older = game.path("quendakit/Foo.zip")
    older.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(older, "w") as archive:
        archive.writestr("Data/foo.txt", "from Foo.zip")
        archive.writestr("Data/only-zip.txt", "only in Foo.zip")
    os.utime(older, (1_700_000_000, 1_700_000_000))
    seven_zip(game, "foo.7z", {"Data/foo.txt": b"from foo.7z", "Data/only-7z.txt": b"only in foo.7z"})
    before = older.read_bytes()

    run = game.run([READY, r"open Data\foo.txt", r"open Data\only-7z.txt", r"open Data\only-zip.txt"])
    assert run.returncode == 0, run.stderr
    assert [r.get("line") for r in run.all("open")] == ["from foo.7z", "only in foo.7z", None]
    messages = game.log_messages()
    assert any('Foo.zip archive kept: foo.7z goes into the same mod folder "foo" and is newer' in m for m in messages)
    assert any("foo.7z archive not deleted: Foo.zip goes into the same mod folder" in m for m in messages)
    assert older.read_bytes() == before and game.path("quendakit/foo.7z").exists()

    # The player deletes the archive they do not want; the other is then unpacked and deleted as usual.
    older.unlink()
    run = game.run([READY, r"open Data\foo.txt"])
    assert run["open"]["line"] == "from foo.7z"
    assert not game.path("quendakit/foo.7z").exists()
