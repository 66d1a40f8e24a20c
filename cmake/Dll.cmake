# quendakit.dll, the product, and quendakit-test.dll, the same code with the
# test knobs compiled in (QK_TEST_BUILD: fault injection, a local release
# server). The module entry lives in core/; every other module joins through
# qk_dll_part().
get_property(qk_parts GLOBAL PROPERTY QK_DLL_PARTS)
set(qk_test_parts "")
foreach(part ${qk_parts})
  if(TARGET ${part}_testing)
    list(APPEND qk_test_parts ${part}_testing)
  else()
    list(APPEND qk_test_parts ${part})
  endif()
endforeach()

function(qk_dll target core_lib)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/core/dll_main.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The whole core archive goes in: it holds the module's entry point and export.
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${core_lib} -Wl,--no-whole-archive
    ${ARGN} qk_options qk_warnings)
  # QuendaKitEntry (core/dll_main.cpp) wraps the runtime's entry point.
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp -Wl,-e,QuendaKitEntry)
endfunction()

qk_dll(quendakit qk_core ${qk_parts})
set_target_properties(quendakit PROPERTIES OUTPUT_NAME quendakit)
qk_dll(quendakit_test qk_core_testing ${qk_test_parts})
set_target_properties(quendakit_test PROPERTIES OUTPUT_NAME quendakit-test)
target_compile_definitions(quendakit_test PRIVATE QK_TEST_BUILD)
