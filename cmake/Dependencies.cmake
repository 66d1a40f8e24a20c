# qk_source_package(VAR name marker): VAR is the folder scripts/setup.sh unpacked Debian's source package
# `name` into; `marker` is a file inside it.
function(qk_source_package var name marker)
  file(GLOB dirs LIST_DIRECTORIES true "${QK_CACHE_DIR}/src/${name}-*")
  list(FILTER dirs EXCLUDE REGEX "\\.(tar|dsc)")
  list(LENGTH dirs found)
  if(found EQUAL 0)
    message(FATAL_ERROR "the sources of ${name} are missing: run scripts/setup.sh")
  endif()
  list(GET dirs 0 dir)
  if(NOT EXISTS "${dir}/${marker}")
    message(FATAL_ERROR "the sources of ${name} are missing: run scripts/setup.sh")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

# Third-party code: Debian's headers and libraries natively; for Windows fmt, spdlog and libzip built from
# Debian's sources (fetched by scripts/setup.sh); libarchive and its codecs built from Debian's sources on both,
# as is Dear ImGui.

# fmt, spdlog and nlohmann json. For the cross build the json header is linked into a folder of its own so that
# no Linux system header leaks in, and fmt and spdlog are compiled once into static libraries: their header-only
# forms cost every file that logs about 14 s more to compile.
add_library(qk_thirdparty INTERFACE)
if(QK_WINDOWS)
  set(qk_hdr "${CMAKE_BINARY_DIR}/thirdparty-include")
  file(MAKE_DIRECTORY "${qk_hdr}")
  if(NOT EXISTS "${qk_hdr}/nlohmann")
    file(CREATE_LINK "/usr/include/nlohmann" "${qk_hdr}/nlohmann" SYMBOLIC)
  endif()
  target_include_directories(qk_thirdparty SYSTEM INTERFACE "${qk_hdr}")
  qk_source_package(qk_fmt_dir fmtlib src/format.cc)
  qk_source_package(qk_spdlog_dir spdlog src/spdlog.cpp)
  add_library(qk_fmt STATIC EXCLUDE_FROM_ALL ${qk_fmt_dir}/src/format.cc ${qk_fmt_dir}/src/os.cc)
  target_include_directories(qk_fmt SYSTEM PUBLIC ${qk_fmt_dir}/include)
  # The sources of what the log uses: the logger, its registry (whose default logger writes to the console) and
  # pattern, the asynchronous worker and the file helper.
  add_library(qk_spdlog STATIC EXCLUDE_FROM_ALL ${qk_spdlog_dir}/src/spdlog.cpp ${qk_spdlog_dir}/src/async.cpp
    ${qk_spdlog_dir}/src/file_sinks.cpp ${qk_spdlog_dir}/src/stdout_sinks.cpp ${qk_spdlog_dir}/src/color_sinks.cpp)
  target_include_directories(qk_spdlog SYSTEM PUBLIC ${qk_spdlog_dir}/include)
  target_compile_definitions(qk_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
  target_link_libraries(qk_spdlog PUBLIC qk_fmt)
  target_link_libraries(qk_thirdparty INTERFACE qk_spdlog)
else()
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(qk_thirdparty INTERFACE spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json
    Threads::Threads)
endif()

# The archive libraries: libarchive for .7z and .rar mods, and the codecs the readers decode with (liblzma,
# bzip2, zstd's decoder), all built from Debian's sources by scripts/build-archive-libs.sh, for Windows and
# natively alike, with every allocation renamed to the bounded functions of mods/import/archive_memory.cpp.
# zlib is the system's. Their headers are taken from the source packages, so a build folder can be made before
# the libraries are: a build that finds them missing builds them beside the compiling of our own files, and only
# the links wait for them.
if(QK_WINDOWS)
  set(qk_archive_target mingw)
  set(qk_archive_zlib /usr/x86_64-w64-mingw32/lib/libz.a)
else()
  set(qk_archive_target native)
  find_package(ZLIB REQUIRED)
  set(qk_archive_zlib ZLIB::ZLIB)
endif()
set(qk_archive_prefix "${QK_CACHE_DIR}/${qk_archive_target}/archive-libs")
qk_source_package(qk_libarchive_dir libarchive libarchive/archive.h)
qk_source_package(qk_xz_dir xz-utils src/liblzma/api/lzma.h)
qk_source_package(qk_bzip2_dir bzip2 bzlib.h)
qk_source_package(qk_zstd_dir libzstd lib/zstd.h)
set(qk_archive_files)
foreach(library lzma bz2 zstd archive)
  list(APPEND qk_archive_files "${qk_archive_prefix}/lib/lib${library}.a")
endforeach()
add_custom_command(OUTPUT ${qk_archive_files}
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-archive-libs.sh" ${qk_archive_target}
  COMMENT "Building libarchive, liblzma, bzip2 and zstd (${qk_archive_target}) from Debian's sources")
add_custom_target(qk_archive_libraries DEPENDS ${qk_archive_files})

add_library(qk_archive_codecs INTERFACE)
target_include_directories(qk_archive_codecs SYSTEM INTERFACE "${qk_xz_dir}/src/liblzma/api" "${qk_bzip2_dir}"
  "${qk_zstd_dir}/lib")
# lzma.h otherwise declares its functions as imports from a DLL on Windows.
target_compile_definitions(qk_archive_codecs INTERFACE LZMA_API_STATIC)
# As imported targets, so that CMake places every library that uses one before it on a link line, however the
# programs list them.
foreach(codec lzma bz2 zstd)
  add_library(qk_codec_${codec} STATIC IMPORTED)
  set_target_properties(qk_codec_${codec} PROPERTIES IMPORTED_LOCATION "${qk_archive_prefix}/lib/lib${codec}.a")
endforeach()
target_link_libraries(qk_archive_codecs INTERFACE qk_codec_lzma qk_codec_bz2 qk_codec_zstd ${qk_archive_zlib})
# The libraries call back into qk_mod_import (archive_memory.cpp) for every allocation, but the linker meets that
# archive before them, and a program that uses nothing else of archive_memory.cpp would leave it out (CMake does
# not repeat the archive after them). Asking for one of its symbols up front takes the whole object in.
target_link_options(qk_archive_codecs INTERFACE "LINKER:--undefined=qk_archive_malloc")

# libzip, with the codecs the zip reader decodes LZMA, XZ and Zstandard entries with itself (libzip 1.7.3 has
# none of them that reads what archivers write). For Windows libzip is built from Debian's sources with the
# bzip2 above; natively it is Debian's, which has its own.
add_library(qk_zip INTERFACE)
if(QK_WINDOWS)
  set(qk_zip_prefix "${QK_CACHE_DIR}/mingw/libzip-codecs")
  if(NOT EXISTS "${qk_zip_prefix}/recipe")
    message(FATAL_ERROR "libzip for Windows is missing: run scripts/setup.sh")
  endif()
  target_include_directories(qk_zip SYSTEM INTERFACE "${qk_zip_prefix}/include")
  target_compile_definitions(qk_zip INTERFACE ZIP_STATIC)
  add_library(qk_libzip STATIC IMPORTED)
  set_target_properties(qk_libzip PROPERTIES IMPORTED_LOCATION "${qk_zip_prefix}/lib/libzip.a"
    INTERFACE_LINK_LIBRARIES "qk_archive_codecs;advapi32;bcrypt")
  target_link_libraries(qk_zip INTERFACE qk_libzip)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_link_libraries(qk_zip INTERFACE PkgConfig::LIBZIP qk_archive_codecs)
endif()

add_library(qk_archive INTERFACE)
target_include_directories(qk_archive SYSTEM INTERFACE "${qk_libarchive_dir}/libarchive")
target_compile_definitions(qk_archive INTERFACE LIBARCHIVE_STATIC)
add_library(qk_libarchive STATIC IMPORTED)
set_target_properties(qk_libarchive PROPERTIES IMPORTED_LOCATION "${qk_archive_prefix}/lib/libarchive.a"
  INTERFACE_LINK_LIBRARIES qk_archive_codecs)
target_link_libraries(qk_archive INTERFACE qk_libarchive)

# Dear ImGui: its core on every platform (the overlay's window builds and runs natively, headless), and its
# Win32 and DirectX 11 backends for Windows.
qk_source_package(QK_IMGUI_DIR imgui imgui.cpp)
add_library(qk_imgui_core STATIC EXCLUDE_FROM_ALL
  ${QK_IMGUI_DIR}/imgui.cpp ${QK_IMGUI_DIR}/imgui_draw.cpp ${QK_IMGUI_DIR}/imgui_widgets.cpp
  ${QK_IMGUI_DIR}/imgui_tables.cpp)
target_include_directories(qk_imgui_core SYSTEM PUBLIC ${QK_IMGUI_DIR})
if(QK_WINDOWS)
  target_compile_definitions(qk_imgui_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(qk_imgui_core PUBLIC imm32)
  add_library(qk_imgui STATIC EXCLUDE_FROM_ALL
    ${QK_IMGUI_DIR}/backends/imgui_impl_win32.cpp ${QK_IMGUI_DIR}/backends/imgui_impl_dx11.cpp)
  # The Win32 backend's per-frame cursor query goes to the overlay's cursor feed (overlay/cursor_feed.cpp,
  # linked into every module that uses the backend).
  set_source_files_properties(${QK_IMGUI_DIR}/backends/imgui_impl_win32.cpp PROPERTIES
    COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/overlay/win32_backend_cursor.h")
  target_include_directories(qk_imgui SYSTEM PUBLIC ${QK_IMGUI_DIR}/backends)
  target_link_libraries(qk_imgui PUBLIC qk_imgui_core d3d11 dxgi d3dcompiler dwmapi gdi32)
endif()

# Test frameworks. Windows test programs build GoogleTest from Debian's sources.
if(QK_BUILD_TESTS)
  if(QK_WINDOWS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
if(QK_BUILD_BENCH AND NOT QK_WINDOWS)
  find_package(benchmark REQUIRED)
endif()
