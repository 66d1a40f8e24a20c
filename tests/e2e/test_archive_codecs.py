"""The compression methods archivers offer beside their defaults, with the real DLL in the simulated game: a mod
packed with each method the import reads is unpacked and served; one packed with a method it cannot read is kept
whole with one line that names the method and says to repack, and nothing of it is listed. Each archive is made
here by Debian's tools: 7zz, Python's zipfile, and the zstd and xz streams a zip's Zstandard and XZ entries hold."""
import json
import lzma
import random
import shutil
import struct
import subprocess
import zipfile
import zlib

import pytest

from harness import Game

READY = "wait-log Hooks initialized 60"
SEVEN_ZIP = shutil.which("7zz")
ZSTD = shutil.which("zstd")


def text_of(archive):
    """About 300 KB of words that compress, first line naming the archive: more than one buffer of every
    decoder."""
    words = random.Random(archive).choices(["tank", "hull", "turret", "track", "gun", "armour", "camo"], k=50000)
    return (f"from {archive}\n" + " ".join(words) + "\n").encode()


def seven_zip(tmp_path, target, files, *switches):
    """Packs `files` ({name: bytes}) into `target` with 7zz and the given switches."""
    source = tmp_path / ("src-" + target.name)
    for name, data in files.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(data)
    subprocess.run([SEVEN_ZIP, "a", *switches, str(target), "."], cwd=source, check=True, stdout=subprocess.DEVNULL)


def python_zip(tmp_path, target, files, method):
    with zipfile.ZipFile(target, "w", compression=method) as archive:
        for name, data in files.items():
            archive.writestr(name, data)


def raw_zip(target, files, method, compress):
    """A zip whose entries hold `compress(data)` under compression `method`: what zipfile cannot write."""
    out, central = bytearray(), bytearray()
    for name, data in files.items():
        stored, encoded = compress(data), name.encode()
        fields = struct.pack("<HHHIIIIHH", 63, 0, method, 0x58210000, zlib.crc32(data), len(stored), len(data),
                             len(encoded), 0)
        central += b"PK\x01\x02" + struct.pack("<H", 63) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(out))
        central += encoded
        out += b"PK\x03\x04" + fields + encoded + stored
    end = struct.pack("<HHHHIIH", 0, 0, len(files), len(files), len(central), len(out), 0)
    target.write_bytes(bytes(out + central) + b"PK\x05\x06" + end)


def zstd_stream(data):
    return subprocess.run([ZSTD, "-q", "-c", "-19"], input=data, check=True, stdout=subprocess.PIPE).stdout


def xz_naming_dictionary(code):
    """An .xz stream whose block header names the LZMA2 dictionary `code` (37: 1.5 GiB), its checksum made anew;
    the data is encoded with a small one."""
    def compress(data):
        xz = bytearray(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32))
        start, length, flags = 12, (xz[12] + 1) * 4, xz[13]
        at = start + 2
        for present in (flags & 0x40, flags & 0x80):  # compressed and uncompressed sizes
            if present:
                while xz[at] & 0x80:
                    at += 1
                at += 1
        assert xz[at:at + 2] == b"\x21\x01", "the first filter is not LZMA2"
        xz[at + 2] = code
        xz[start + length - 4:start + length] = struct.pack("<I", zlib.crc32(xz[start:start + length - 4]))
        return bytes(xz)
    return compress


def kept_line(archive, method):
    return (f"{archive} archive kept: Data/codec.txt is compressed with {method}, which QuendaKit cannot unpack; "
            "repack the mod with the archiver's default settings; nothing was unpacked")


# archive, how it is made (tmp_path, target, files), the line it ends with, whether it is served
ROWS = [
    ("Bzip2.7z", lambda t, p, f: seven_zip(t, p, f, "-m0=BZip2"), "Bzip2.7z archive successfully unpacked", True),
    ("Bzip2.zip", lambda t, p, f: seven_zip(t, p, f, "-tzip", "-mm=BZip2"), "Bzip2.zip archive successfully unpacked",
     True),
    # 7-Zip writes LZMA data with no end marker, Python's zipfile with one.
    ("Lzma.zip", lambda t, p, f: seven_zip(t, p, f, "-tzip", "-mm=LZMA"), "Lzma.zip archive successfully unpacked",
     True),
    ("LzmaMarked.zip", lambda t, p, f: python_zip(t, p, f, zipfile.ZIP_LZMA),
     "LzmaMarked.zip archive successfully unpacked", True),
    ("Xz.zip", lambda t, p, f: seven_zip(t, p, f, "-tzip", "-mm=XZ"), "Xz.zip archive successfully unpacked", True),
    ("Zstandard.zip", lambda t, p, f: raw_zip(p, f, 93, zstd_stream), "Zstandard.zip archive successfully unpacked",
     True),
    ("Ppmd.zip", lambda t, p, f: seven_zip(t, p, f, "-tzip", "-mm=PPMd"), kept_line("Ppmd.zip", "PPMd"), False),
    ("Deflate64.zip", lambda t, p, f: seven_zip(t, p, f, "-tzip", "-mm=Deflate64"),
     kept_line("Deflate64.zip", "Deflate64"), False),
    ("Deflate64.7z", lambda t, p, f: seven_zip(t, p, f, "-m0=Deflate64"), kept_line("Deflate64.7z", "Deflate64"),
     False),
    ("Arm64.7z", lambda t, p, f: seven_zip(t, p, f, "-mf=ARM64"), kept_line("Arm64.7z", "the ARM64 filter"), False),
    # What the dictionary asks for is refused by the memory bound before it is allocated.
    ("Dictionary.zip", lambda t, p, f: raw_zip(p, f, 95, xz_naming_dictionary(37)),
     "Dictionary.zip archive kept: unpacking it needs 1536 MiB of memory at once, more than the 512 MiB QuendaKit "
     "gives an archive", False),
]


@pytest.mark.skipif(SEVEN_ZIP is None or ZSTD is None, reason="7zz or zstd is missing: run scripts/setup.sh")
@pytest.mark.parametrize("archive,make,line,served", ROWS, ids=[row[0] for row in ROWS])
def test_a_mod_packed_with_the_method_is_served_or_kept_with_its_line(tmp_path, archive, make, line, served):
    game = Game(tmp_path)
    files = {"Data/codec.txt": text_of(archive), "Data/readme.txt": b"beside"}
    target = game.path("quendakit/" + archive)
    target.parent.mkdir(parents=True, exist_ok=True)
    make(tmp_path, target, files)
    before = target.read_bytes()

    run = game.run([READY, r"open Data\codec.txt"])
    assert run.returncode == 0, run.stderr
    messages = game.log_messages()
    assert line in messages if served else any(line in m for m in messages), messages
    settings = game.path("quendakit/settings.json")
    listed = [m["name"] for m in json.loads(settings.read_text("utf-8"))["mods"]] if settings.exists() else []
    mod = game.path("quendakit/" + archive.rsplit(".", 1)[0])
    if served:
        assert run["open"]["line"] == f"from {archive}"
        assert not target.exists()
        assert (mod / "Data/codec.txt").read_bytes() == files["Data/codec.txt"]
        assert mod.name in listed
    else:
        assert run["open"].get("line") is None
        assert target.read_bytes() == before
        assert not mod.exists() and mod.name not in listed
        # The one line, and no other about the archive's files.
        assert [m for m in messages if archive in m or "Data/codec.txt" in m] == [next(m for m in messages
                                                                                      if line in m)]
