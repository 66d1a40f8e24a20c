#!/usr/bin/env bash
# Builds libarchive (for .7z and .rar mods) and the liblzma it needs for 7z, both from Debian's source
# packages, as static libraries for 64-bit Windows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mingw="$top/.cache/mingw"
lzma="$mingw/liblzma"
prefix="$mingw/libarchive"
[ -f "$prefix/lib/libarchive.a" ] && [ -f "$lzma/lib/liblzma.a" ] && exit 0
toolchain=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR=
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)

if [ ! -f "$lzma/lib/liblzma.a" ]; then
  src=$(ls -d "$top"/.cache/src/xz-utils-*/ | head -n1)
  build="$mingw/liblzma-build"
  rm -rf "$build" && mkdir -p "$build"
  cmake -S "$src" -B "$build" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$lzma" >/dev/null
  cmake --build "$build" --target liblzma >/dev/null
  mkdir -p "$lzma/lib" "$lzma/include"
  cp "$build/liblzma.a" "$lzma/lib/"
  cp -r "$src/src/liblzma/api/lzma" "$src/src/liblzma/api/lzma.h" "$lzma/include/"
  echo "liblzma for Windows: $lzma"
fi

src=$(ls -d "$top"/.cache/src/libarchive-*/ | head -n1)
build="$mingw/libarchive-build"
rm -rf "$build" && mkdir -p "$build"
# Only what reading .7z and .rar takes: zlib and liblzma; no tools, crypto, ACLs or other codecs.
cmake -S "$src" -B "$build" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_LZMA=ON -DLIBLZMA_INCLUDE_DIR="$lzma/include" -DLIBLZMA_LIBRARY="$lzma/lib/liblzma.a" \
  -DENABLE_ZLIB=ON -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF \
  -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
  -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
  -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF \
  -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE >/dev/null
cmake --build "$build" --target archive_static >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp "$build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
echo "libarchive for Windows: $prefix"
