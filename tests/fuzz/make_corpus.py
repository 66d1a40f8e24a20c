#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<program>/. Run it again after changing a seed; the files are kept in
the repository so that a fuzz pass needs nothing but the build."""
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from harness.archives import rar as rar_of  # noqa: E402


def rar(entries, volume=False):
    """A hand-written RAR seed (harness.archives), stamped as the seeds were first written so that a new run
    writes the same bytes."""
    return rar_of(entries, volume, dos_time=0x58220C83)


def put(program, name, data):
    folder = os.path.join(HERE, "corpus", program)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def settings():
    crlf = lambda s: s.replace("\n", "\r\n")
    put("settings_fuzz", "written", crlf('{\n    "language": 1,\n    "mods": [\n        {\n            "enabled": true,\n'
                                         '            "name": "ModA"\n        },\n        {\n            "enabled": false,\n'
                                         '            "name": "Mod B"\n        }\n    ]\n}'))
    put("settings_fuzz", "empty-object", "{}")
    put("settings_fuzz", "comment", '{ // note\n "language": 0 }')
    put("settings_fuzz", "trailing-comma", '{"mods": [{"name": "a", "enabled": true},]}')
    put("settings_fuzz", "top-array", '[{"name": "a", "enabled": true}]')
    put("settings_fuzz", "language-kinds", '{"language": -3.7, "mods": "none", "extra": {"k": [1, 2.5, null]}}')
    put("settings_fuzz", "huge-number", '{"language": 1e999}')
    put("settings_fuzz", "unsigned", '{"language": 4294967297, "mods": [{"enabled": 1, "name": "x"}]}')
    put("settings_fuzz", "bad-utf8-name", b'{"mods": [{"name": "Mod\xe9", "enabled": true}]}')
    put("settings_fuzz", "escapes", '{"mods": [{"name": "\\u0420\\ud83d\\ude00\\"q", "enabled": false}]}')
    put("settings_fuzz", "after-value", '{"language": 0} trailing text')
    put("settings_fuzz", "nested", '{"deep": ' + "[" * 64 + "]" * 64 + ', "language": 0}')


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = compression
            z.writestr(info, data)
    return buf.getvalue()


def streamed_zip(entries):
    """Entries written with data descriptors (flag bit 3), as a pipe-fed archiver writes them."""

    class Pipe(io.RawIOBase):
        def __init__(self):
            self.buf = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.buf += b
            return len(b)

    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            with z.open(name, "w") as f:
                f.write(data)
    return bytes(pipe.buf)


def archives():
    p = "archive_import_fuzz"
    put(p, "top-data", zip_bytes([("Data/", b""), ("Data/a.dds", b"A" * 40), ("readme.txt", b"hi")]))
    put(p, "nested", zip_bytes([("Big Pack/readme.txt", b"r"), ("Big Pack/Data/x.nif", b"x"), ("other/y.txt", b"y")]))
    put(p, "stored", zip_bytes([("Data/s.txt", b"stored bytes")], zipfile.ZIP_STORED))
    put(p, "traversal", zip_bytes([("Data/../../x", b"1"), ("Data/..\\..\\y", b"2"), ("C:/Data/z", b"3"),
                                   ("/Data/abs", b"4"), ("Data/ok", b"5")]))
    put(p, "prefix-traversal", zip_bytes([("Pack/Data/a", b"a"), ("Pack/../b", b"b"), ("Pack/..", b"c")]))
    put(p, "duplicates", zip_bytes([("Data/a", b"1"), ("Data/a", b"2"), ("Data/a/b", b"3"), ("Data/A", b"4")]))
    put(p, "descriptors", streamed_zip([("Data/d.txt", b"streamed" * 10), ("Data/e/f.txt", b"more")]))
    zip64 = io.BytesIO()
    with zipfile.ZipFile(zip64, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("Data/big.bin", "w", force_zip64=True) as f:
            f.write(b"z" * 100)
    put(p, "zip64", zip64.getvalue())
    enc = bytearray(zip_bytes([("Data/secret.txt", b"plain")], zipfile.ZIP_STORED))
    # The encryption bit, set in the local and the central header.
    for sig in (b"PK\x03\x04", b"PK\x01\x02"):
        at = enc.find(sig)
        off = at + (6 if sig == b"PK\x03\x04" else 8)
        enc[off] |= 1
    put(p, "encrypted-flag", bytes(enc))
    put(p, "no-data-folder", zip_bytes([("textures/x.dds", b"x")]))
    put(p, "not-a-zip", b"MZ\x90\x00 this is not an archive")
    whole = zip_bytes([("Data/t.txt", b"t" * 200)])
    put(p, "truncated", whole[: len(whole) // 2])
    # The methods archivers offer beside Deflate: libzip's, the reader's own (zip_codecs.h), and one none reads.
    text = b"from a method seed\n" * 8
    put(p, "bzip2-entry", zip_bytes([("Data/b.txt", text)], zipfile.ZIP_BZIP2))
    put(p, "lzma-entry", zip_bytes([("Data/l.txt", text)], zipfile.ZIP_LZMA))
    put(p, "xz-entry", method_zip("Data/x.txt", text, 95, lzma.compress(text, format=lzma.FORMAT_XZ,
                                                                        check=lzma.CHECK_CRC32)))
    zstd = subprocess.run(["zstd", "-q", "-c"], input=text, stdout=subprocess.PIPE, check=True).stdout
    put(p, "zstd-entry", method_zip("Data/z.txt", text, 93, zstd))
    put(p, "ppmd-entry", method_zip("Data/p.txt", text, 98, b"\x06\x00\x00\x00" + text[:16]))


def method_zip(name, data, method, stored):
    """One entry whose stored bytes are `stored`, under compression `method`: what zipfile cannot write."""
    encoded = name.encode()
    fields = struct.pack("<HHHIIIIHH", 63, 0, method, 0x58210000, zlib.crc32(data), len(stored), len(data),
                         len(encoded), 0)
    central = b"PK\x01\x02" + struct.pack("<H", 63) + fields + struct.pack("<HHHII", 0, 0, 0, 0, 0) + encoded
    local = b"PK\x03\x04" + fields + encoded + stored
    return local + central + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local), 0)


def shared_data():
    """One stored entry and two more directory records that point at its data, as a zip bomb's do."""
    whole = bytearray(zip_bytes([("Data/kernel.bin", b"k" * 300)], zipfile.ZIP_STORED))
    central = whole.find(b"PK\x01\x02")
    end = whole.find(b"PK\x05\x06")
    record = bytes(whole[central:end])
    tail = bytearray(whole[end:])
    struct.pack_into("<HHI", tail, 8, 3, 3, len(record) * 3)
    return bytes(whole[:end]) + record.replace(b"kernel", b"copy-1") + record.replace(b"kernel", b"copy-2") + bytes(tail)


def layouts():
    put("archive_import_fuzz", "shared-data", shared_data())
    seeds = os.path.join(HERE, "corpus", "archive_import_fuzz")
    for name in sorted(os.listdir(seeds)):
        with open(os.path.join(seeds, name), "rb") as f:
            put("zip_layout_fuzz", name, f.read())


def names():
    p = "mod_names_fuzz"
    put(p, "nested", "Big Pack/readme.txt\nBig Pack/Data/x.nif\nother/y.txt")
    put(p, "traversal", "Data/../../x\nData\\..\\y\nC:/Data/z\n/Data/abs\nData/.. /w\nData/.../v\nData/ok")
    put(p, "data-choice", "Docs/DataSheet.pdf\nOriginal/Data/x.txt\nData2/x\n+Data\nMyData/Data/y")
    put(p, "reserved", "con\nCOM1.txt\nLpt9 .x\nconout$\nsettings.json. \nSettings.Json.tmp\nquendakit.log.txt")
    put(p, "saved-names", b"..\n. .\nGood\nGo\tod\n..\0\nC:\\\nMod.ZIP\n...zip\nMod.zip\nGood\x7f")
    put(p, "cyrillic", "\u041c\u043e\u0434\nCaf\u00e9 \u0100\n\u04ff\n\u0500\nData/\u0418\u0433\u0440\u044b")


def path_keys():
    table = ["C:\\Games\\Blitz\\Data\\textures\\tank.dds", "Data\\gui\\flag.png", "../res/packs/sound/shot.bank",
             "Data", "C:/Data.bak/Data/x.txt", "C:/MyData/x.txt", "packs/x/Data/y.txt", "Data/packs/y.txt",
             "packsData/y.txt", ""]
    for i, path in enumerate(table):
        put("game_path_key_fuzz", f"path{i}", struct.pack(">H", 512) + path.encode())
    put("game_path_key_fuzz", "tight", struct.pack(">H", 9) + b"x/Data/abcd")


def image(size, sections, strings=(), refs=(), fill=0x90, bytes_at=()):
    """A PE image laid out like the test's synthetic images: NT headers at 0x80, a 0xF0 optional header."""
    b = bytearray([fill]) * size
    b[:0x188] = bytes(0x188)
    struct.pack_into("<i", b, 0x3C, 0x80)
    b[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", b, 0x80 + 20, 0xF0)
    struct.pack_into("<I", b, 0x80 + 24 + 56, size)
    for i, (name, rva, raw) in enumerate(sections):
        e = 0x80 + 24 + 0xF0 + i * 40
        b[e:e + 40] = bytes(40)
        b[e:e + len(name)] = name.encode()
        struct.pack_into("<III", b, e + 8, raw, rva, raw)
    struct.pack_into("<H", b, 0x80 + 6, len(sections))
    for rva, text in strings:
        b[rva:rva + len(text) + 1] = text.encode() + b"\0"
    for rva, target, rex, op in refs:
        b[rva:rva + 3] = bytes([rex, op, 0x05])
        struct.pack_into("<i", b, rva + 3, target - (rva + 7))
    for rva, value in bytes_at:
        b[rva] = value
    return bytes(b)


def locator():
    p = "function_locator_fuzz"
    secs = [(".text", 0x400, 0x400), (".rdata", 0x800, 0x200)]
    put(p, "both", image(0xA00, secs, strings=[(0x810, "File::CompressedCreate"), (0x840, "tb::LowLevelFileApi::IsRegularFile"),
                                              (0x870, "ab")],
                         refs=[(0x420, 0x810, 0x48, 0x8D), (0x520, 0x840, 0x4C, 0x8B), (0x600, 0x870, 0x48, 0x8D)],
                         bytes_at=[(0x410, 0xCC), (0x500, 0xC3)]))
    put(p, "no-boundary", image(0x800, [(".text", 0x200, 0x400), (".data", 0x600, 0x200)],
                                strings=[(0x600, "ab")], refs=[(0x5F0, 0x600, 0x48, 0x8D)]))
    put(p, "section-past-end", image(0x600, [(".text", 0x200, 0xFFFFFFF0), (".rdata", 0x500, 0x1000)],
                                     strings=[(0x500, "ab")], refs=[(0x300, 0x500, 0x48, 0x8D)], bytes_at=[(0x2FF, 0xCC)]))
    put(p, "bad-headers", image(0x200, [(".text", 0, 0x200)])[:0x100])


def stream_archives():
    """Seeds of the .7z and .rar path: hand-written RAR, 7z from Debian's 7zz, libarchive's own fixtures."""
    p = "stream_archive_fuzz"
    put(p, "rar-top-data", rar([(b"Data/a.txt", b"a" * 100, None, 0o100644), (b"readme.txt", b"r", None, 0o100644)]))
    put(p, "rar-traversal-link", rar([(b"Data/../../x.txt", b"x", None, 0o100644),
                                      (b"Data/l", b"/etc/passwd", None, 0o120777), (b"Data/ok", b"k", None, 0o100644)]))
    put(p, "rar-huge", rar([(b"Pack/Data/h.bin", b"small", 1 << 40, 0o100644)]))
    put(p, "rar-volume", rar([(b"Data/v.txt", b"v", None, 0o100644)], volume=True))
    fixtures = os.path.join(HERE, "..", "mods", "import", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith((".rar", ".7z")):
            with open(os.path.join(fixtures, name), "rb") as f:
                put(p, "fixture-" + name, f.read())
    seven = shutil.which("7zz")
    if not seven:
        return
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "src", "Pack", "Data"))
        for i in range(3):
            with open(os.path.join(work, "src", "Pack", "Data", f"f{i}.txt"), "w") as f:
                f.write(str(i) * (50 + i))
        for seed, extra in [("7z-solid", ["-ms=on"]), ("7z-copy", ["-m0=copy"]), ("7z-encrypted", ["-pX"])]:
            target = os.path.join(work, seed + ".7z")
            subprocess.run([seven, "a", *extra, target, "."], cwd=os.path.join(work, "src"), check=True,
                           stdout=subprocess.DEVNULL)
            with open(target, "rb") as f:
                put(p, seed, f.read())


def versions():
    for i, tag in enumerate(["v2.4.0", "V2.5.0", "v.2.5.0", "2.5.0-beta", "v2.5", "release-2.5.0", "v 1. 2.3",
                             "v-1.+2.3", "v2147483647.0.0", "v2147483648.0.0", "v-2147483648.1.1", "v1 .2.3"]):
        put("parse_version_fuzz", f"tag{i}", tag)


def answers():
    put("release_answer_fuzz", "release", '{"url": "x", "tag_name": "v2.5.0", "assets": [], "draft": false}')
    put("release_answer_fuzz", "error", '{"message": "Not Found", "documentation_url": "x"}')
    put("release_answer_fuzz", "number-tag", '{"tag_name": 250}')
    put("release_answer_fuzz", "array", '[{"tag_name": "v1.0.0"}]')
    put("release_answer_fuzz", "comment", '{/* c */ "tag_name": "v1.0.0"}')
    put("release_answer_fuzz", "escaped", '{"tag_name": "v\\u0032.5.0\\ud800"}')


if __name__ == "__main__":
    settings(); archives(); stream_archives(); layouts(); names(); path_keys(); locator(); versions(); answers()
    sys.exit(0)
