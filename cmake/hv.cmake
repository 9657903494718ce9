# Shared helpers for the component libraries.

# hv_test_code(<target>)
#   compiles a target of test code with HV_TEST_OPTIMIZE in the optimised build types (its
#   flags come after the build type's, so they win).
function(hv_test_code target)
  if(HV_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${HV_TEST_OPTIMIZE}>")
  endif()
endfunction()

# The precompiled header most components share (JSON_PCH below): the JSON library and the
# standard containers, made once for the libraries (target hv-pch) and once for the test
# programs, with the test framework (hv-test-pch), and reused by every component: each one
# made is several seconds of processor time. GCC takes a precompiled header only where the
# macros of the command line that made it are defined alike, so its own targets define none
# of their own (each component's test programs define their own data folder). Needs hv-json
# (cmake/json_header.cmake).
function(hv_shared_pch)
  set(_headers <nlohmann/json.hpp> <string> <vector> <map> <optional> <memory> <functional>)
  set(_source ${CMAKE_BINARY_DIR}/generated/pch_owner.cpp)
  file(GENERATE OUTPUT ${_source} CONTENT "// Compiled only to make a shared precompiled header (cmake/hv.cmake).\n")
  add_library(hv-pch OBJECT ${_source})
  target_link_libraries(hv-pch PRIVATE hv-json)
  target_compile_options(hv-pch PRIVATE -Wall -Wextra -ffunction-sections)
  target_precompile_headers(hv-pch PRIVATE ${_headers})
  if(HV_BUILD_TESTS)
    add_library(hv-test-pch OBJECT ${_source})
    target_link_libraries(hv-test-pch PRIVATE hv-json GTest::gtest)
    hv_test_code(hv-test-pch)
    target_precompile_headers(hv-test-pch PRIVATE ${_headers} <gtest/gtest.h>)
  endif()
endfunction()

#
# hv_component(NAME <target> DEPS <libs...> [JSON_PCH | PCH <headers...>])
#   builds src/*.cpp of the calling folder into a static library with include/ public,
#   and tests/*.cpp, with the *_test.cpp files kept beside their code under src/ (a
#   command family's folder holds its tests), into <target>-tests, registered with CTest.
#   JSON_PCH: the shared precompiled header; PCH: one of the component's own.
function(hv_component)
  cmake_parse_arguments(HV "JSON_PCH" "NAME" "DEPS;PCH;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  set(_beside ${_src})
  list(FILTER _src EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER _beside INCLUDE REGEX "_test\\.cpp$")
  add_library(${HV_NAME} STATIC ${_src})
  target_include_directories(${HV_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${HV_NAME} PUBLIC ${HV_DEPS})
  target_compile_options(${HV_NAME} PRIVATE -Wall -Wextra)
  # Each function in a section of its own, so that the linker can place the code a short
  # command runs together (halvornctl/hot_text.ld) without the rest of its file.
  target_compile_options(${HV_NAME} PRIVATE -ffunction-sections)
  if(HV_JSON_PCH)
    target_precompile_headers(${HV_NAME} REUSE_FROM hv-pch)
  elseif(HV_PCH)
    target_precompile_headers(${HV_NAME} PRIVATE ${HV_PCH})
  endif()
  if(HV_BUILD_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    list(APPEND _tests ${_beside})
    if(_tests)
      add_executable(${HV_NAME}-tests ${_tests})
      target_include_directories(${HV_NAME}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                         ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${HV_NAME}-tests PRIVATE ${HV_NAME} ${HV_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
      hv_test_code(${HV_NAME}-tests)
      target_compile_definitions(${HV_NAME}-tests PRIVATE
        HV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        HV_BINARY_DIR="${CMAKE_BINARY_DIR}")
      if(HV_JSON_PCH)
        target_precompile_headers(${HV_NAME}-tests REUSE_FROM hv-test-pch)
      elseif(HV_PCH)
        target_precompile_headers(${HV_NAME}-tests PRIVATE ${HV_PCH} <gtest/gtest.h>)
      endif()
      # A test that GTEST_SKIP ended prints "[  SKIPPED ]" and is reported as skipped, not
      # as passed.
      gtest_discover_tests(${HV_NAME}-tests DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests
        PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endif()
  endif()
endfunction()
