#!/usr/bin/env bash
# Brings every build and test dependency onto a fresh Debian 12 machine.
# Idempotent: a second run with everything present takes a few seconds.
#
#   scripts/setup.sh           everything the builds and tests need
#   scripts/setup.sh windows   only what the Windows build needs (the demo)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache="$top/.cache"
mkdir -p "$cache"
scope=${1:-all}
case "$scope" in
all | windows) ;;
*)
  echo "usage: $0 [windows]" >&2
  exit 2
  ;;
esac

packages=(
  cmake ninja-build g++ pkg-config dpkg-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 xvfb xauth strace
  libfmt-dev libspdlog-dev nlohmann-json3-dev libzip-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libzydis-dev
  unzip zip 7zip xz-utils zstd bzip2 woff2 openssl python3 python3-pytest imagemagick clang libclang-rt-14-dev locales
  ccache
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source packages need a deb-src entry; derive it from the binary entry so that
# no archive host is ever written into the repository.
ensure_deb_src() {
  grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/ && return
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN{RS="";ORS="\n\n"} /Types: deb/ {sub(/Types: deb/,"Types: deb-src"); print}' \
      /etc/apt/sources.list.d/debian.sources > /etc/apt/sources.list.d/deb-src.sources
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/deb-src.list
  fi
  apt-get update -qq
}
fetch_source() { # name
  local name=$1 version
  # The index can name a version its pool lacks (a security update not on the mirror yet): the next one then.
  for version in "" $(apt-cache showsrc "$name" | awk '/^Version:/ {print $2}' | sort -ruV); do
    (cd "$cache/src" && apt-get source -qq "$name${version:+=$version}" >/dev/null 2>&1) && return
  done
  echo "setup: the source package $name could not be fetched" >&2
  return 1
}
# Each source package with a file inside its unpacked tree that marks it whole. They are fetched side by side:
# one at a time, each one's download waits on the mirror's answer.
sources=(imgui:imgui.cpp libzip:lib/zip.h libarchive:libarchive/archive.h xz-utils:src/liblzma/api/lzma.h
  bzip2:bzlib.h libzstd:lib/zstd.h spdlog:src/spdlog.cpp fmtlib:src/format.cc)
wanted=()
for source in "${sources[@]}"; do
  compgen -G "$cache/src/${source%%:*}-*/${source#*:}" >/dev/null || wanted+=("${source%%:*}")
done
if [ ${#wanted[@]} -gt 0 ]; then
  ensure_deb_src
  mkdir -p "$cache/src"
  pids=()
  for name in "${wanted[@]}"; do
    fetch_source "$name" &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" = 0 ] || exit 1
fi

# The file tests run the game under a Russian locale too (Wine's ANSI code page 1251 there).
if ! locale -a 2>/dev/null | grep -qx 'ru_RU.utf8'; then
  localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi

"$top/scripts/fetch-fonts.sh"

# Libraries built from the sources above. libzip's headers are made by its configure, which every Windows build
# folder needs first. The archive libraries' headers come with their sources, so when they are missing the first
# CMake build builds them beside the compiling of our own files; one already built is brought up to date here
# (a changed recipe builds it again).
pids=()
"$top/scripts/build-libzip-mingw.sh" &
pids+=($!)
targets=(mingw)
[ "$scope" = all ] && targets+=(native)
for target in "${targets[@]}"; do
  if [ -d "$cache/$target/archive-libs" ]; then
    "$top/scripts/build-archive-libs.sh" "$target" &
    pids+=($!)
  fi
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { echo "setup: a library build failed" >&2; exit 1; }
echo "setup: ready"
