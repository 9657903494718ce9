// Where a test holds a running command: end-to-end tests of two commands at once stop one of
// them at a known point (its lock taken, a temporary file written) through a FIFO, never by
// waiting for time to pass.
//
// With HALVORNCTL_TEST_HOLD=POINT:FIFO in the environment, the first time the program reaches
// the point of that name it opens FIFO for writing and writes its process id and a line feed
// (so the test, reading, knows it is there), then opens FIFO for reading and waits for its end
// (the test opens it for writing and closes it: go on). Without the variable, or at any other
// point, nothing happens; nor when FIFO is not a FIFO (a regular file named there is neither
// written nor read). A point with a detail (the name of the file being written) is
// reached both as POINT and as POINT/DETAIL.
#pragma once

#include <string_view>

namespace hv::core {

void test_hold_point(std::string_view point, std::string_view detail = {});

}  // namespace hv::core
