#!/usr/bin/env python3
"""Assembles the release zip from built binaries, the player's guide (in English
and Russian) and the licences of every bundled third-party part. The same inputs give the same bytes:
fixed entry order, one timestamp (the last commit's), fixed permissions.

    make_package.py --bin build/package/bin --epoch 1765000000 --out quendakit.zip
"""
from __future__ import annotations

import argparse
import glob
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CACHE = ROOT / ".cache"
DOC = Path("/usr/share/doc")
GUIDES = {"PLAYERS.txt", "PLAYERS.ru.txt"}
UTF8_BOM = b"\xef\xbb\xbf"


def _one(pattern: str) -> Path:
    found = sorted(glob.glob(str(pattern)))
    if len(found) != 1:
        raise SystemExit(f"package: expected one file for {pattern}, found {found}")
    return Path(found[0])


def contents(bin_dir: Path) -> list[tuple[str, Path]]:
    """Every entry of the package, in order: its name in the zip and where it comes from."""
    return [
        ("quendakit.dll", bin_dir / "quendakit.dll"),
        ("quendakit-launcher.exe", bin_dir / "quendakit-launcher.exe"),
        ("PLAYERS.txt", ROOT / "docs" / "PLAYERS.txt"),
        ("PLAYERS.ru.txt", ROOT / "docs" / "PLAYERS.ru.txt"),
        ("licenses/Inter.txt", CACHE / "fonts" / "LICENSE-Inter.txt"),
        ("licenses/FontAwesome.txt", CACHE / "fonts" / "LICENSE-FontAwesome.txt"),
        ("licenses/DearImGui.txt", _one(CACHE / "src" / "imgui-*" / "LICENSE.txt")),
        ("licenses/libzip.txt", _one(CACHE / "src" / "libzip-*" / "LICENSE")),
        ("licenses/libarchive.txt", _one(CACHE / "src" / "libarchive-*" / "COPYING")),
        ("licenses/liblzma.txt", _one(CACHE / "src" / "xz-utils-*" / "COPYING")),
        ("licenses/bzip2.txt", _one(CACHE / "src" / "bzip2-*" / "LICENSE")),
        ("licenses/zstd.txt", _one(CACHE / "src" / "libzstd-*" / "LICENSE")),
        ("licenses/zlib.txt", DOC / "libz-mingw-w64-dev" / "copyright"),
        ("licenses/spdlog.txt", DOC / "libspdlog-dev" / "copyright"),
        ("licenses/fmt.txt", DOC / "libfmt-dev" / "copyright"),
        ("licenses/nlohmann-json.txt", DOC / "nlohmann-json3-dev" / "copyright"),
        ("licenses/mingw-w64-runtime.txt", DOC / "mingw-w64-x86-64-dev" / "copyright"),
    ]


def make_package(bin_dir: Path, epoch: int, out: Path) -> None:
    # Zip timestamps start in 1980 and carry no time zone: the commit's UTC time.
    stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
    out.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(out, "w") as archive:
        for name, source in contents(bin_dir):
            data = source.read_bytes()
            if name in GUIDES:
                # Read by players in Notepad, which before Windows 10 takes text without a byte order mark for
                # the ANSI code page: the Russian guide would show as mojibake.
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                if not data.isascii() and not data.startswith(UTF8_BOM):
                    data = UTF8_BOM + data
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=Path, required=True, help="folder with quendakit.dll and the launcher")
    parser.add_argument("--epoch", type=int, required=True, help="timestamp of every entry (seconds)")
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()
    make_package(args.bin, args.epoch, args.out)
    print(f"package: {args.out}")


if __name__ == "__main__":
    main()
