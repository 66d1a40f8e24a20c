# Shared settings for our own targets.

add_library(qk_warnings INTERFACE)
target_compile_options(qk_warnings INTERFACE -Wall -Wextra)
if(QK_WERROR)
  target_compile_options(qk_warnings INTERFACE -Werror)
endif()

add_library(qk_options INTERFACE)
target_compile_definitions(qk_options INTERFACE QK_VERSION_STRING="${QK_VERSION_STRING}")
if(QK_WINDOWS)
  target_compile_definitions(qk_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
    _WIN32_WINNT=0x0A00)
elseif(QK_SANITIZE)
  target_compile_options(qk_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(qk_options INTERFACE -fsanitize=address,undefined)
elseif(QK_FUZZ)
  # Coverage for the fuzzer in every module; only the fuzz programs link libFuzzer's main.
  target_compile_options(qk_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qk_options INTERFACE -fsanitize=address,undefined)
elseif(QK_TSAN)
  target_compile_options(qk_options INTERFACE -fsanitize=thread)
  target_link_options(qk_options INTERFACE -fsanitize=thread)
endif()

# qk_module(name SOURCES ... [LIBS ...] [WINDOWS_SOURCES ...] [NATIVE_SOURCES ...] [TEST_VARIANT])
# A static library of our own. Modules that go into quendakit.dll also call
# qk_dll_part(name). TEST_VARIANT adds ${name}_testing, compiled with
# QK_TEST_BUILD, for the knobs that only the test DLL has (fault injection,
# a local release server); the product never contains that code.
function(qk_module name)
  cmake_parse_arguments(M "TEST_VARIANT" "" "SOURCES;LIBS;WINDOWS_SOURCES;NATIVE_SOURCES" ${ARGN})
  set(srcs ${M_SOURCES})
  if(QK_WINDOWS)
    list(APPEND srcs ${M_WINDOWS_SOURCES})
  else()
    list(APPEND srcs ${M_NATIVE_SOURCES})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY QK_MODULE_TARGETS ${name})
  set(variants ${name})
  if(M_TEST_VARIANT)
    # Built only for what links it (the test DLL): the native builds have no use for it.
    add_library(${name}_testing STATIC EXCLUDE_FROM_ALL ${srcs})
    # The test variant stands on the test variants of the modules below it, so that the test DLL holds one
    # copy of each module: the one with the knobs.
    foreach(lib ${M_LIBS})
      if(TARGET ${lib}_testing)
        target_link_libraries(${name}_testing PUBLIC ${lib}_testing)
      else()
        target_link_libraries(${name}_testing PUBLIC ${lib})
      endif()
    endforeach()
    list(APPEND variants ${name}_testing)
  endif()
  foreach(lib ${variants})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC qk_options PRIVATE qk_warnings)
  endforeach()
  if(M_TEST_VARIANT)
    target_compile_definitions(${name}_testing PRIVATE QK_TEST_BUILD)
  endif()
endfunction()

function(qk_dll_part name)
  set_property(GLOBAL APPEND PROPERTY QK_DLL_PARTS ${name})
endfunction()

# Writes qk-modules.tsv into the build folder: each module's folder, sources and libraries as this build
# configured them, for scripts/check_module_libs.py.
function(qk_write_module_list)
  get_property(modules GLOBAL PROPERTY QK_MODULE_TARGETS)
  set(text "")
  foreach(m ${modules})
    get_target_property(dir ${m} SOURCE_DIR)
    get_target_property(srcs ${m} SOURCES)
    get_target_property(libs ${m} LINK_LIBRARIES)
    string(APPEND text "${m}\t${dir}\t${srcs}\t${libs}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/qk-modules.tsv" CONTENT "${text}" @ONLY)
endfunction()
