# Writes the headers that name this build: generated/hv_build_id.hpp (HV_BUILD_ID, the commit
# and the build folder's part) and generated/build_info.hpp (HV_SOURCE_REVISION, the commit
# the version line shows). Run at configure time and again at every build (the target
# hv-build-id), so that the commit is the one built, not the one configured. A header is
# rewritten only when its text changes: a build after a commit recompiles what includes it,
# and a build without one recompiles nothing.
#
#   cmake -DGIT=PATH -DSOURCE_DIR=DIR -DFOLDER_ID=TEXT -DOUT_DIR=DIR -P write_build_id.cmake
#
# The commit is 12 hex digits of HEAD, or zeros outside git (or without GIT).
set(HV_SOURCE_REVISION "000000000000")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _rev MATCHES "^[0-9a-f]+$")
    set(HV_SOURCE_REVISION ${_rev})
  endif()
endif()
set(HV_BUILD_ID "${HV_SOURCE_REVISION}-${FOLDER_ID}")
configure_file(${SOURCE_DIR}/cmake/build_id.hpp.in ${OUT_DIR}/hv_build_id.hpp @ONLY)
configure_file(${SOURCE_DIR}/halvornctl/src/build_info.hpp.in ${OUT_DIR}/build_info.hpp @ONLY)
