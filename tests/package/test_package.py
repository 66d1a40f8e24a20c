"""The release zip: exactly the files a player needs, laid out and stamped the
same way every time, so that the same sources give the same bytes."""
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QK_BUILD_WINDOWS", ROOT / "build" / "windows")) / "bin"
EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC

EXPECTED = [
    "quendakit.dll",
    "quendakit-launcher.exe",
    "PLAYERS.txt",
    "PLAYERS.ru.txt",
    "licenses/Inter.txt",
    "licenses/FontAwesome.txt",
    "licenses/DearImGui.txt",
    "licenses/libzip.txt",
    "licenses/libarchive.txt",
    "licenses/liblzma.txt",
    "licenses/bzip2.txt",
    "licenses/zstd.txt",
    "licenses/zlib.txt",
    "licenses/spdlog.txt",
    "licenses/fmt.txt",
    "licenses/nlohmann-json.txt",
    "licenses/mingw-w64-runtime.txt",
]


def make(out: Path, epoch: int = EPOCH) -> bytes:
    subprocess.run([sys.executable, str(ROOT / "scripts" / "make_package.py"), "--bin", str(BIN), "--epoch",
                    str(epoch), "--out", str(out)], check=True, capture_output=True)
    return out.read_bytes()


def test_the_package_holds_exactly_the_listed_files_with_their_licences(tmp_path):
    package = tmp_path / "quendakit.zip"
    make(package)
    with zipfile.ZipFile(package) as archive:
        assert archive.testzip() is None
        assert archive.namelist() == EXPECTED
        assert archive.read("quendakit.dll") == (BIN / "quendakit.dll").read_bytes()
        assert archive.read("quendakit-launcher.exe") == (BIN / "quendakit-launcher.exe").read_bytes()
        guide = archive.read("PLAYERS.txt")
        russian = archive.read("PLAYERS.ru.txt")
        licences = {name: archive.read(name).decode("utf-8") for name in EXPECTED if name.startswith("licenses/")}
        infos = archive.infolist()
    assert russian.startswith(b"\xef\xbb\xbf")
    russian = russian[3:]
    for text in (guide, russian):
        assert b"\n" not in text.replace(b"\r\n", b"")
        for words in (b"Insert", b"quendakit\\quendakit.log.txt", b"quendakit-launcher.exe", b"Data\\textures",
                      b"QuendaKit Update Available", b"Failed to fetch latest version tag from GitHub",
                      b"archive kept: Cyrillic in name"):
            assert words in text
    assert "Установка".encode() in russian
    # Each licence file is the named part's own text, not a stray or empty file.
    for name, marker in [("Inter", "SIL OPEN FONT LICENSE"), ("FontAwesome", "Font Awesome"),
                         ("DearImGui", "Omar Cornut"), ("libzip", "Dieter Baron"), ("zlib", "Jean-loup Gailly"),
                         ("spdlog", "Gabi Melman"), ("fmt", "Victor Zverovich"), ("nlohmann-json", "Niels Lohmann"),
                         ("mingw-w64-runtime", "MinGW-w64")]:
        assert marker.lower() in licences[f"licenses/{name}.txt"].lower(), name
    for info in infos:
        assert info.date_time == (2026, 1, 1, 0, 0, 0)
        assert info.create_system == 3
        assert info.external_attr >> 16 == (0o100755 if info.filename.endswith(".exe") else 0o100644)


def test_building_twice_gives_the_same_bytes_and_only_the_stamp_changes_them(tmp_path):
    first = make(tmp_path / "one" / "quendakit.zip")
    second = make(tmp_path / "two" / "quendakit.zip")
    assert first == second
    assert make(tmp_path / "later.zip", EPOCH + 86400) != first


def exit_codes(guide: str) -> dict[int, str]:
    """The exit codes a guide lists: each "  NN  meaning" line, its continuation lines joined."""
    codes, current = {}, None
    for line in guide.splitlines():
        listed = re.match(r"^ {2,3}(\d{1,2})  (.*)$", line)
        if listed:
            current = int(listed.group(1))
            codes[current] = listed.group(2)
        elif current is not None and line.startswith("      "):
            codes[current] += " " + line.strip()
        else:
            current = None
    return codes


def test_both_guides_name_exactly_the_launchers_exit_codes():
    header = (ROOT / "launcher" / "launch_result.h").read_text()
    launcher = {int(code) for code in re.findall(r"^\s+k\w+ = (\d+),", header, re.MULTILINE)}
    english = exit_codes((ROOT / "docs" / "PLAYERS.txt").read_text(encoding="utf-8"))
    russian = exit_codes((ROOT / "docs" / "PLAYERS.ru.txt").read_text(encoding="utf-8"))
    assert set(english) == set(russian) == launcher
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert {int(code) for code in re.findall(r"^\| (\d+) \|", readme, re.MULTILINE)} == launcher
    # The name rule is told where a code stands for it.
    for guide in (english, russian):
        assert '"blitz"' in guide[10] and '"blitz"' in guide[16]
