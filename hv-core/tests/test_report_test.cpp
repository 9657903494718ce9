#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// ctest must report a test that GTEST_SKIP ended as skipped, not as passed: the test
// "hv-core.skipped-test-shows-as-skipped" runs this one through ctest with HV_SKIP_PROBE set
// and looks for the verdict. Run plainly, it passes.
TEST(TestReport, SkipProbe) {
  if (std::getenv("HV_SKIP_PROBE") != nullptr) GTEST_SKIP() << "HV_SKIP_PROBE is set";
}

}  // namespace
