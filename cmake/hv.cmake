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

#
# hv_component(NAME <target> DEPS <libs...> [PCH <headers...>])
#   builds src/*.cpp of the calling folder into a static library with include/ public,
#   and tests/*.cpp, with the *_test.cpp files kept beside their code under src/ (a
#   command family's folder holds its tests), into <target>-tests, registered with CTest.
function(hv_component)
  cmake_parse_arguments(HV "" "NAME" "DEPS;PCH;TEST_DEPS" ${ARGN})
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
  if(HV_PCH)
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
      if(HV_PCH)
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
