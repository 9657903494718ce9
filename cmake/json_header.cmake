# hv_json_header()
#   makes the target hv-json, the JSON library as every component includes it: a copy of the
#   installed nlohmann/json.hpp put before it, without its two string literal operators
#   (`_json`, `_json_pointer`), which no code here uses. Their inline bodies call the
#   library's parser, so every file that includes the header (every file of a precompiled
#   header that holds it) instantiates the whole parser for `const char*` at its end, used or
#   not: GCC does that work again in each file. Measured (GCC 12, -O2, an empty file with the
#   components' precompiled header): 1.74 s of processor time with the header as installed,
#   0.45 s with this copy; about 600 files of a build include it. -DHV_JSON_LITERALS=ON
#   includes the header as installed. A header whose text is not the one expected (another
#   version of the library) is left as installed, with a note.
option(HV_JSON_LITERALS "Include nlohmann/json.hpp as installed, with its string literal operators" OFF)
# HV_JSON_INSTANCE: the members of the JSON value type compiled once, in hv-core's
# json_instance.cpp (see hv/core/json.hpp), for every target that links hv-json.
option(HV_JSON_INSTANCE "Compile the JSON value type's members once, in hv-core" ON)

function(hv_json_header)
  add_library(hv-json INTERFACE)
  target_link_libraries(hv-json INTERFACE nlohmann_json::nlohmann_json)
  if(HV_JSON_INSTANCE)
    target_compile_definitions(hv-json INTERFACE HV_JSON_INSTANCE=1)
  endif()
  if(HV_JSON_LITERALS)
    return()
  endif()
  get_target_property(_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_file(HV_NLOHMANN_JSON_HPP nlohmann/json.hpp PATHS ${_dirs} NO_DEFAULT_PATH)
  if(NOT HV_NLOHMANN_JSON_HPP)
    find_file(HV_NLOHMANN_JSON_HPP nlohmann/json.hpp)
  endif()
  if(NOT HV_NLOHMANN_JSON_HPP)
    message(STATUS "nlohmann/json.hpp not found: included as installed")
    return()
  endif()
  file(READ ${HV_NLOHMANN_JSON_HPP} _text)
  set(_begin "inline namespace literals\n{\n")
  set(_end "}  // namespace literals\n")
  string(FIND "${_text}" "${_begin}" _at)
  string(FIND "${_text}" "${_end}" _to)
  if(_at EQUAL -1 OR _to LESS _at)
    message(STATUS "${HV_NLOHMANN_JSON_HPP} is not the text expected: included as installed")
    return()
  endif()
  string(LENGTH "${_end}" _end_length)
  math(EXPR _after "${_to} + ${_end_length}")
  string(SUBSTRING "${_text}" 0 ${_at} _head)
  string(SUBSTRING "${_text}" ${_after} -1 _tail)
  set(_dir ${CMAKE_BINARY_DIR}/generated/json_header)
  # Written only when it changes, so that a new configure rebuilds nothing.
  file(WRITE ${_dir}/json.hpp.new
    "// ${HV_NLOHMANN_JSON_HPP} without its string literal operators (cmake/json_header.cmake).\n"
    "${_head}${_tail}")
  configure_file(${_dir}/json.hpp.new ${_dir}/nlohmann/json.hpp COPYONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HV_NLOHMANN_JSON_HPP})
  target_include_directories(hv-json SYSTEM BEFORE INTERFACE ${_dir})
  # The header's own `using` of the operators at global scope goes with them.
  target_compile_definitions(hv-json INTERFACE JSON_USE_GLOBAL_UDLS=0)
endfunction()
