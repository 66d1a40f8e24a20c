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
fetch_source() { # name, marker file inside the unpacked tree
  local name=$1 marker=$2
  if compgen -G "$cache/src/$name-*/$marker" >/dev/null; then return; fi
  if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      awk 'BEGIN{RS="";ORS="\n\n"} /Types: deb/ {sub(/Types: deb/,"Types: deb-src"); print}' \
        /etc/apt/sources.list.d/debian.sources > /etc/apt/sources.list.d/deb-src.sources
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/deb-src.list
    fi
    apt-get update -qq
  fi
  mkdir -p "$cache/src"
  # The index can name a version its pool lacks (a security update not on the mirror yet): the next one then.
  local version
  for version in "" $(apt-cache showsrc "$name" | awk '/^Version:/ {print $2}' | sort -ruV); do
    (cd "$cache/src" && apt-get source -qq "$name${version:+=$version}" >/dev/null 2>&1) && return
  done
  echo "setup: the source package $name could not be fetched" >&2
  return 1
}
fetch_source imgui imgui.cpp
fetch_source libzip lib/zip.h
fetch_source libarchive libarchive/archive.h
fetch_source xz-utils src/liblzma/api/lzma.h
fetch_source bzip2 bzlib.h
fetch_source libzstd lib/zstd.h
fetch_source spdlog src/spdlog.cpp
fetch_source fmtlib src/format.cc

# The file tests run the game under a Russian locale too (Wine's ANSI code page 1251 there).
if ! locale -a 2>/dev/null | grep -qx 'ru_RU.utf8'; then
  localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi

"$top/scripts/fetch-fonts.sh"

# The libraries' configure steps check one thing at a time, on one core: the three builds run side by side.
pids=()
"$top/scripts/build-archive-libs.sh" mingw &
pids+=($!)
"$top/scripts/build-libzip-mingw.sh" &
pids+=($!)
if [ "$scope" = all ]; then
  "$top/scripts/build-archive-libs.sh" native &
  pids+=($!)
fi
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { echo "setup: a library build failed" >&2; exit 1; }
echo "setup: ready"
