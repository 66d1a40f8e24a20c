#!/usr/bin/env bash
# Builds libzip (from Debian's source package) as a static library for 64-bit Windows, with BZip2 from the
# bzip2 that scripts/build-archive-libs.sh builds (the two may run at once: only the DLL's link takes that
# library, and building libzip needs bzip2's header alone): the DLL links that one, whose
# allocations go through the archive memory bound. LZMA, XZ and Zstandard entries are decoded by the zip reader
# itself (mods/import/zip_codecs.h), since libzip 1.7.3 has no Zstandard and reads an LZMA entry as an .lzma
# file, which a zip's is not. The result goes to .cache/mingw/libzip-codecs/ with a note of its recipe.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/configure-checks.sh"
src=$(ls -d "$top"/.cache/src/libzip-*/ | head -n1)
src_bzip2=$(ls -d "$top"/.cache/src/bzip2-*/ | head -n1)
codecs="$top/.cache/mingw/archive-libs"
prefix="$top/.cache/mingw/libzip-codecs"
build="$top/.cache/mingw/libzip-codecs-build"
recipe="recipe 1; $(basename "$src"); bzip2 of archive-libs"
if [ -f "$prefix/recipe" ] && [ "$(cat "$prefix/recipe")" = "$recipe" ]; then exit 0; fi

rm -rf "$build" "$prefix"
mkdir -p "$build"
# bzip2 is taken as it is found: its allocations are renamed to functions that only the DLL defines, so the
# library checks' test programs could not link it. Configure's remarks (no crypto library) go to a log, shown
# only when configuring fails.
compiler=x86_64-w64-mingw32-gcc-posix
checks_key="$(basename "$src"); $("$compiler" -dumpmachine) $("$compiler" -dumpfullversion); \
$(package_versions mingw-w64-x86-64-dev libz-mingw-w64-dev)"
if ! configure_with_kept_checks libzip mingw "$checks_key" -- -S "$src" -B "$build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=ON -DBZIP2_INCLUDE_DIR="$src_bzip2" \
  -DBZIP2_LIBRARY_RELEASE="$codecs/lib/libbz2.a" -DBZIP2_NEED_PREFIX=ON -DENABLE_LZMA=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
grep -q "^#define HAVE_LIBBZ2" "$build/config.h" || {
  echo "build-libzip-mingw: libzip did not take bzip2" >&2
  exit 1
}
cmake --build "$build" --target zip -j"${QK_JOBS:-$(nproc)}" >/dev/null
cmake --install "$build" >/dev/null
echo "$recipe" >"$prefix/recipe"
echo "libzip for Windows, with BZip2: $prefix"
