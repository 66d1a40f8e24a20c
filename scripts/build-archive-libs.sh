#!/usr/bin/env bash
# Builds libarchive (for .7z and .rar mods) and the codecs the archive readers decode with: liblzma (7z, and a
# zip's LZMA and XZ entries), bzip2 (7z, and a zip's BZip2 entries through libzip) and zstd's decoder (a zip's
# Zstandard entries), all from Debian's source packages, as static libraries for one target: `mingw` (64-bit
# Windows) or `native` (this machine's compiler, for the native builds; zlib comes from the system on both).
#
#   scripts/build-archive-libs.sh mingw|native
#
# Every allocation these libraries make is renamed to the functions of mods/import/archive_memory.cpp, which
# hold them to one bound: a header can ask for gigabytes (a 7z's LZMA dictionary, its folder count, the
# unpacked size of its header, a zip XZ entry's dictionary), and in the game every byte granted is committed
# memory. The result goes to .cache/<target>/archive-libs/ with a note of the recipe it was built by; a cache
# whose note differs (built before a change to what is built or renamed) is built again, once. Only the
# libraries are built: no tools, tests or programs, and of libarchive only the sources our programs link.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
source "$top/scripts/configure-checks.sh"
# What the libraries call to allocate and free, and what each call goes to instead; then each C library's own
# copying calls.
renames="malloc qk_archive_malloc
calloc qk_archive_calloc
realloc qk_archive_realloc
free qk_archive_free"
case "$target" in
mingw)
  tools=x86_64-w64-mingw32-
  # mingw's headers declare _strdup and _wcsdup as DLL imports: the calls load the function's address from the
  # import pointer __imp_<name>, which archive_memory.cpp defines for its own functions.
  renames+="
__imp__strdup __imp_qk_archive_strdup
__imp__wcsdup __imp_qk_archive_wcsdup"
  cc=x86_64-w64-mingw32-gcc-posix
  cflags=()
  config=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR=
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include)
  iconv=OFF
  object=obj
  platform_sources=(archive_windows.c)
  c_library_packages=(mingw-w64-x86-64-dev libz-mingw-w64-dev)
  ;;
native)
  tools=
  # Position-independent: the libraries go into the native test programs, which are PIE. Converting a RAR 4
  # archive's names takes iconv, which is in the C library here.
  cc=cc
  cflags=(-fPIC)
  config=(-DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  iconv=ON
  object=o
  platform_sources=()
  c_library_packages=(libc6-dev zlib1g-dev)
  renames+="
strdup qk_archive_strdup
strndup qk_archive_strndup
wcsdup qk_archive_wcsdup"
  ;;
*)
  echo "usage: $0 mingw|native" >&2
  exit 2
  ;;
esac

# Allocating calls with no counted twin: a library that imports one of these after the renaming is refused.
# (VirtualAlloc is left to libarchive's reader of Windows folders, which nothing here uses.)
uncounted="malloc calloc realloc free strdup _strdup strndup wcsdup _wcsdup reallocarray posix_memalign
aligned_alloc memalign valloc pvalloc _aligned_malloc _aligned_realloc _recalloc _expand asprintf vasprintf
open_memstream open_wmemstream getline getdelim realpath _fullpath _wfullpath get_current_dir_name
canonicalize_file_name HeapAlloc HeapReAlloc LocalAlloc GlobalAlloc"

# The libarchive sources whose objects the DLL and the test programs take in: the linker map (-Wl,-Map) of a
# program that calls every libarchive, liblzma and zstd function our code calls. The rest of libarchive (other
# formats, filters, the disk reader and writer) is three quarters of its compile time and never linked. A link
# that misses an archive_* symbol names the source to add here.
archive_sources=(archive_acl.c archive_blake2s_ref.c archive_blake2sp_ref.c archive_check_magic.c archive_entry.c
  archive_entry_sparse.c archive_entry_xattr.c archive_ppmd7.c archive_rb.c archive_read.c
  archive_read_open_filename.c archive_read_open_memory.c archive_read_support_format_7zip.c
  archive_read_support_format_rar.c archive_read_support_format_rar5.c archive_string.c archive_string_sprintf.c
  archive_util.c archive_virtual.c archive_write.c archive_write_open_memory.c archive_write_set_format_7zip.c
  "${platform_sources[@]}")
jobs=${QK_JOBS:-$(nproc)}

src_archive=$(ls -d "$top"/.cache/src/libarchive-*/ | head -n1)
src_lzma=$(ls -d "$top"/.cache/src/xz-utils-*/ | head -n1)
src_bzip2=$(ls -d "$top"/.cache/src/bzip2-*/ | head -n1)
src_zstd=$(ls -d "$top"/.cache/src/libzstd-*/ | head -n1)
prefix="$top/.cache/$target/archive-libs"
build="$top/.cache/$target/archive-libs-build"
sources="$(basename "$src_archive") $(basename "$src_lzma") $(basename "$src_bzip2") $(basename "$src_zstd")"
recipe="recipe 3; $sources; ${archive_sources[*]}; $(echo "$renames" | tr '\n' ';')"
# Two build folders of one target (the sanitizer builds) may both find the libraries missing: one builds them,
# the other waits and finds them built.
mkdir -p "$top/.cache/$target"
exec 9>"$top/.cache/$target/archive-libs.lock"
flock 9
if [ -f "$prefix/recipe" ] && [ "$(cat "$prefix/recipe")" = "$recipe" ]; then exit 0; fi

rm -rf "$build" "$prefix"
mkdir -p "$build" "$prefix/lib" "$prefix/include"
# The two targets pass options that only one of the projects or platforms reads.
common=(-G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "${config[@]}")

# A static library of C sources compiled as they are, $jobs at a time: bzip2 has only a Makefile for the host,
# and of zstd only the decoder is wanted. Arguments: name, source folder, flags, --, sources.
c_library() {
  local name=$1 dir=$2 flags=() source running=0
  shift 2
  while [ "$1" != "--" ]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$build/$name"
  for source in "$@"; do
    "$cc" -O2 "${cflags[@]}" "${flags[@]}" -c "$dir/$source" -o "$build/$name/$(basename "$source" .c).o" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  done
  while [ "$running" -gt 0 ]; do wait -n; running=$((running - 1)); done
  "${tools}ar" rcs "$build/$name/lib$name.a" "$build/$name"/*.o
}

# The xz tools' links are rules Ninja refuses (each names itself); only the library is built anyway.
cmake -S "$src_lzma" -B "$build/liblzma" "${common[@]}" -DCREATE_XZ_SYMLINKS=OFF \
  -DCREATE_LZMA_SYMLINKS=OFF >/dev/null
cmake --build "$build/liblzma" --target liblzma -j"$jobs" >/dev/null
cp -r "$src_lzma/src/liblzma/api/lzma" "$src_lzma/src/liblzma/api/lzma.h" "$prefix/include/"

c_library bz2 "$src_bzip2" -D_FILE_OFFSET_BITS=64 -- blocksort.c huffman.c crctable.c randtable.c \
  compress.c decompress.c bzlib.c
cp "$src_bzip2/bzlib.h" "$prefix/include/"

# The decoder only, with no legacy formats, no tracing hooks and no assembly (the ELF-only Huffman loop).
c_library zstd "$src_zstd/lib" -DZSTD_LEGACY_SUPPORT=0 -DZSTD_TRACE=0 -DZSTD_DISABLE_ASM \
  -DXXH_NAMESPACE=ZSTD_ -- common/debug.c common/entropy_common.c common/error_private.c \
  common/fse_decompress.c common/xxhash.c common/zstd_common.c decompress/huf_decompress.c \
  decompress/zstd_ddict.c decompress/zstd_decompress.c decompress/zstd_decompress_block.c
cp "$src_zstd/lib/zstd.h" "$src_zstd/lib/zstd_errors.h" "$prefix/include/"

# Only what reading .7z and .rar takes (and writing 7z, which the tests use): zlib, liblzma and bzip2; no tools,
# crypto, ACLs or other codecs.
features=(-DENABLE_ICONV="$iconv" -DENABLE_LZMA=ON -DENABLE_BZip2=ON -DENABLE_ZLIB=ON -DENABLE_MBEDTLS=OFF
  -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_TEST=OFF
  -DENABLE_INSTALL=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE)
checks_key="$(basename "$src_archive"); $("$cc" -dumpmachine) $("$cc" -dumpfullversion); \
$(package_versions "${c_library_packages[@]}")"
configure_with_kept_checks libarchive "$target" "$checks_key" -- -S "$src_archive" -B "$build/libarchive" \
  "${common[@]}" "${features[@]}" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
  -DLIBLZMA_LIBRARY="$build/liblzma/liblzma.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
  -DBZIP2_LIBRARY_RELEASE="$build/bz2/libbz2.a" >/dev/null
grep -q "^#define HAVE_BZLIB_H 1" "$build/libarchive/config.h" || {
  echo "build-archive-libs: libarchive did not take bzip2" >&2
  exit 1
}
# Each object as libarchive's own build compiles it (its flags, its config.h), gathered into the static library.
objects=("${archive_sources[@]/#/libarchive/CMakeFiles/archive_static.dir/}")
objects=("${objects[@]/%/.$object}")
ninja -C "$build/libarchive" -j"$jobs" "${objects[@]}" >/dev/null
(cd "$build/libarchive" && "${tools}ar" rcs libarchive-linked.a "${objects[@]}")
cp "$src_archive/libarchive/archive.h" "$src_archive/libarchive/archive_entry.h" "$prefix/include/"

echo "$renames" >"$build/renames"
built=(liblzma/liblzma.a bz2/libbz2.a zstd/libzstd.a libarchive/libarchive-linked.a)
for library in "${built[@]}"; do
  name=$(basename "$library")
  [ "$name" = libarchive-linked.a ] && name=libarchive.a
  "${tools}objcopy" --redefine-syms="$build/renames" "$build/$library" "$prefix/lib/$name"
done

# The check: no allocating call is left that the bound does not see. A symbol one library defines for another
# is no import.
libraries=("$prefix"/lib/*.a)
"${tools}nm" --defined-only "${libraries[@]}" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u >"$build/defined"
"${tools}nm" -u "${libraries[@]}" 2>/dev/null |
  awk 'NF == 2 {print $2}' | sort -u | comm -23 - "$build/defined" >"$build/imports"
left=$(for name in $uncounted; do grep -qxE "(__imp_)?$name" "$build/imports" && echo "$name"; done || true)
if [ -n "$left" ]; then
  rm -rf "$prefix"
  echo "build-archive-libs: the libraries still call $(echo $left) past the memory bound" >&2
  exit 1
fi
echo "$recipe" >"$prefix/recipe"
echo "libarchive, liblzma, bzip2 and zstd ($target, allocations renamed): $prefix"
