#!/usr/bin/env bash
# Builds libzip (from Debian's source package) as a static library for 64-bit Windows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix="$top/.cache/mingw/libzip"
[ -f "$prefix/lib/libzip.a" ] && exit 0
src=$(ls -d "$top"/.cache/src/libzip-*/ | head -n1)
build="$top/.cache/mingw/libzip-build"
rm -rf "$build" && mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >/dev/null
cmake --build "$build" >/dev/null
cmake --install "$build" >/dev/null
echo "libzip for Windows: $prefix"
