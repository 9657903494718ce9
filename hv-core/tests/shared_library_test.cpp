/*
 * Checks that a missing library and a missing function each raise an error naming what was not
 * found.
 */
#include <gtest/gtest.h>

#include <string>

#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"

namespace {

TEST(SharedLibrary, MissingLibraryOrSymbolIsAnErrorEveryTime) {
  hv::core::SharedLibrary missing({"libhv-does-not-exist.so.0"});
  // Construction succeeds even for a missing library; the error comes from symbol(), and the
  // second pass proves a failed load is reported again.
  for (int i = 0; i < 2; ++i) {
    try {
      missing.symbol("anything");
      FAIL() << "expected an error";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.message().rfind("cannot load libhv-does-not-exist.so.0: ", 0), 0u) << e.message();
    }
  }
  hv::core::SharedLibrary libc({"libc.so.6"});
  EXPECT_NE(libc.symbol("strlen"), nullptr);
  try {
    libc.symbol("hv_no_such_function");
    FAIL() << "expected an error";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.message(), "libc.so.6 has no function hv_no_such_function");
  }
}

}  // namespace
