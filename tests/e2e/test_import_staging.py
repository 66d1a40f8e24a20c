"""Imports are all or nothing, with the real DLL in the simulated game: an archive is unpacked beside the mods
first, so game threads reading a mod that an update replaces get its old file or its new one, never a cut-off or
mixed one; a game that quits in the middle of an import leaves no half mod, and the next start unpacks the
archive whole; a damaged archive adds nothing and stays as it was. Every archive is packed outside the mods
root and moved in, as a player's finished copy lands."""
import hashlib
import json
import os
import random
import struct
import time
import zipfile
import zlib

from harness import Game, LiveGame

HOOKED = "wait-log CompressedCreate hook active 60"
STAGING = "quendakit/quendakit.unpacking"


def pack(path, entries, compression=zipfile.ZIP_DEFLATED):
    """A zip of `entries` ({name: bytes}) at `path`, outside the game's mods root."""
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in entries.items():
            archive.writestr(name, data)
    return path


def move_in(game, archive):
    os.replace(archive, game.mods / archive.name)


def listed(game):
    settings = game.path("quendakit/settings.json")
    return [m["name"] for m in json.loads(settings.read_text("utf-8"))["mods"]] if settings.exists() else []


def hashed(entries):
    """{name: bytes} as {name: SHA-256}: a mismatch among files of many megabytes stays readable."""
    return {name: hashlib.sha256(data).hexdigest() for name, data in entries.items()}


def files_of(folder):
    return hashed({p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()})


def digest(data):
    """What read-traffic counts for a file read whole."""
    return f"{len(data)}:{zlib.crc32(data):08x}"


def damage(path, entry):
    """Flips bytes in the middle of `entry`'s compressed data; every other byte of the zip stays."""
    data = bytearray(path.read_bytes())
    info = zipfile.ZipFile(path).getinfo(entry)
    name_length, extra_length = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    middle = info.header_offset + 30 + name_length + extra_length + info.compress_size // 2
    data[middle:middle + 16] = bytes(b ^ 0xFF for b in data[middle:middle + 16])
    path.write_bytes(bytes(data))


def test_game_threads_reading_a_file_an_update_replaces_get_the_old_bytes_or_the_new(tmp_path):
    game = Game(tmp_path)
    big = 64 << 20
    old_big, new_big = b"old!" * (big // 4), b"new!" * (big // 4)
    before = {"Data/big.bin": old_big, "Data/changed.txt": b"old text", "Data/same.txt": b"same text",
              "Data/only-old.txt": b"only in the old version", "readme-old.txt": b"old readme"}
    for name, data in before.items():
        game.write(f"quendakit/Foo/{name}", data)
    game.write("quendakit/settings.json", json.dumps({"language": 1, "mods": [{"name": "Foo", "enabled": True}]}))
    update = {"Data/big.bin": new_big, "Data/changed.txt": b"new text", "Data/same.txt": b"same text",
              "Data/added.txt": b"added"}
    archive = pack(tmp_path / "Foo.zip", update)
    same = game.path("quendakit/Foo/Data/same.txt").stat()

    with LiveGame(game) as live:
        assert live.do(HOOKED).text == "found"
        assert live.do(r"read-traffic-start 4 Data\big.bin").text == "threads=4"
        move_in(game, archive)
        done = live.do("wait-log Foo.zip archive successfully deleted 60").text
        assert done == "found", [m for m in game.log_messages() if "Foo.zip" in m]
        live.do("sleep 1000")
        traffic = live.do("read-traffic-stop")

    reads = traffic.json("answers")[r"Data\big.bin"]
    # Never a cut-off or mixed file: each whole read is the old file or the new one. Windows 10 on NTFS renames
    # over a file the game holds in one step (POSIX semantics); Wine 8 has no such rename, so there the old file
    # leaves and the new one arrives by two renames, and an open that falls between them finds no file.
    opened = {answer: count for answer, count in reads.items() if answer != "<not opened>"}
    assert set(opened) <= {digest(old_big), digest(new_big)}, reads
    assert digest(new_big) in opened, reads
    # Files the archive lacks stay; the one equal to the archive's is left alone, not written again.
    assert files_of(game.path("quendakit/Foo")) == hashed({**before, **update})
    assert game.path("quendakit/Foo/Data/same.txt").stat().st_ino == same.st_ino
    assert ("Foo.zip: 2 files of the mod's earlier version, which this archive does not hold, were left in place"
            in game.log_messages())
    assert listed(game) == ["Foo"]


def test_a_quit_in_the_middle_of_an_import_leaves_no_half_mod_and_the_next_start_unpacks_it_whole(tmp_path):
    game = Game(tmp_path)
    rng = random.Random(7)
    # 150 MB that no compressor shrinks, in many files: an import that takes seconds under Wine.
    entries = {f"Data/maps/part{i:03d}.bin": rng.randbytes(256 << 10) for i in range(600)}
    archive = pack(tmp_path / "Big.zip", entries, zipfile.ZIP_STORED)
    staging = game.path(f"{STAGING}/Big")

    with LiveGame(game) as live:
        assert live.do(HOOKED).text == "found"
        move_in(game, archive)
        deadline = time.monotonic() + 60
        while not (staging.exists() and any(staging.rglob("*.bin"))):
            assert time.monotonic() < deadline, "the import never began"
            time.sleep(0.05)
        # Leaving the block quits the game, which ends the import wherever it is.
    assert staging.exists(), "the import had ended before the quit"
    assert not game.path("quendakit/Big").exists()
    assert "Big" not in listed(game)
    assert game.path("quendakit/Big.zip").exists()

    with LiveGame(game) as live:
        assert live.do("wait-log CompressedCreate hook active 120").text == "found"
        assert live.do("wait-log Big.zip archive successfully deleted 5").text == "found"
    assert not game.path(STAGING).exists()
    assert files_of(game.path("quendakit/Big")) == hashed(entries)
    assert "Big" in listed(game)
    assert not game.path("quendakit/Big.zip").exists()


def test_a_damaged_archive_adds_nothing_and_stays_byte_for_byte(tmp_path):
    game = Game(tmp_path)
    entries = {f"Data/good{i}.txt": f"good {i}\n".encode() * 500 for i in range(4)}
    entries["Data/bad.bin"] = b"".join(f"line {i}\n".encode() for i in range(20000))
    archive = pack(tmp_path / "Bad.zip", entries)
    damage(archive, "Data/bad.bin")
    damaged = archive.read_bytes()

    with LiveGame(game) as live:
        assert live.do(HOOKED).text == "found"
        move_in(game, archive)
        assert live.do("wait-log Bad.zip archive kept: 30").text == "found"
        # A mod folder dropped later reloads the list, which passes the unchanged archive by.
        game.write("quendakit/Other/Data/o.txt", "from Other")
        assert live.do("wait-log Bad.zip archive still kept: 30").text == "found"
    assert not game.path("quendakit/Bad").exists() and not game.path(f"{STAGING}/Bad").exists()
    assert listed(game) == ["Other"]
    assert game.path("quendakit/Bad.zip").read_bytes() == damaged
