#!/usr/bin/env python3
"""Checks that every module's libraries in CMake are exactly the modules its sources include.

A configured build folder holds qk-modules.tsv (written by cmake/QuendaKit.cmake): each module's folder,
its sources and its libraries, for that platform. From each source the quoted includes are followed through
the module's own headers; a header of another module's folder needs that module, a third-party header its
interface library (spdlog, fmt, nlohmann json: qk_thirdparty; libzip, and the liblzma and zstd the zip reader
decodes with: qk_zip; Dear ImGui: qk_imgui_core, its backends: qk_imgui).
Prints what is missing or extra and exits 1 when anything is.

    check_module_libs.py build/native build/windows
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
THIRD_PARTY = [
    (re.compile(r"^(spdlog|fmt|nlohmann)/"), "qk_thirdparty"),
    (re.compile(r"^zip(conf)?\.h$"), "qk_zip"),
    (re.compile(r"^(lzma|zstd)\.h$"), "qk_zip"),
    (re.compile(r"^imgui(_internal)?\.h$"), "qk_imgui_core"),
    (re.compile(r"^imgui_impl_[^/]*\.h$"), "qk_imgui"),
]
SCANNED = {".cpp", ".c", ".h", ".hpp"}


def read_modules(build: Path) -> dict[str, tuple[str, list[str], set[str]]]:
    """Module name -> (folder relative to the repository, sources, libraries)."""
    modules = {}
    for line in (build / "qk-modules.tsv").read_text().splitlines():
        name, folder, sources, libs = line.split("\t")
        folder = Path(folder).resolve().relative_to(ROOT).as_posix()
        libs = set() if libs.endswith("-NOTFOUND") else set(libs.split(";"))
        modules[name] = (folder, sources.split(";"), libs)
    return modules


def owner(header: str, folders: dict[str, str]) -> str | None:
    """The module whose folder holds `header` (the deepest folder wins: assets/fonts)."""
    best = None
    for folder, name in folders.items():
        if header.startswith(folder + "/") and (best is None or len(folder) > len(best[0])):
            best = (folder, name)
    return best[1] if best else None


def needs(name: str, modules, folders) -> tuple[set[str], set[str]]:
    """The libraries module `name` includes, and the quoted includes no module folder holds."""
    folder, sources, _ = modules[name]
    todo = [ROOT / folder / s for s in sources]
    seen: set[Path] = set()
    needed: set[str] = set()
    strays: set[str] = set()
    while todo:
        path = todo.pop()
        if path in seen or path.suffix not in SCANNED:
            continue
        seen.add(path)
        for kind, header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if kind == "<":
                needed.update(lib for pattern, lib in THIRD_PARTY if pattern.search(header))
                continue
            other = owner(header, folders)
            if other == name:
                todo.append(ROOT / header)
            elif other is not None:
                needed.add(other)
            elif (ROOT / header).exists():
                strays.add(header)
    return needed, strays


def check(build: Path) -> list[str]:
    modules = read_modules(build)
    folders = {folder: name for name, (folder, _, _) in modules.items()}
    known = set(modules) | {lib for _, lib in THIRD_PARTY}
    faults = []
    for name in sorted(modules):
        needed, strays = needs(name, modules, folders)
        listed = modules[name][2] & known
        for lib in sorted(needed - listed):
            faults.append(f"{build.name}: {name} includes {lib} but does not list it")
        for lib in sorted(listed - needed):
            faults.append(f"{build.name}: {name} lists {lib} but includes nothing of it")
        for header in sorted(strays):
            faults.append(f"{build.name}: {name} includes {header}, which no module holds")
    return faults


def main(argv: list[str]) -> int:
    builds = [Path(a) for a in argv] or [ROOT / "build" / "native", ROOT / "build" / "windows"]
    faults = []
    for build in builds:
        if not (build / "qk-modules.tsv").exists():
            print(f"{build}: no qk-modules.tsv, configure that build first", file=sys.stderr)
            return 2
        faults += check(build)
    for fault in faults:
        print(fault)
    if not faults:
        print("every module lists exactly the modules it includes:", ", ".join(b.name for b in builds))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
