/*
 * Checks that errors keep their text, type and causes while context is added around them. Texts
 * are joined from the outermost to the innermost with ": ", and a lookup by type searches that
 * chain.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "hv/core/error.hpp"

namespace {

TEST(Error, ContextWrapsAndTypedLookupSeesThroughTheChain) {
  hv::Error wrapped = hv::with_context("reading config", hv::with_context("parsing", hv::UsageError("bad flag")));
  EXPECT_EQ(wrapped.full(), "reading config: parsing: bad flag");
  ASSERT_NE(wrapped.find<hv::UsageError>(), nullptr);
  EXPECT_EQ(wrapped.find<hv::UsageError>()->message(), "bad flag");
  // A type that is not in the chain gives null, not an exception.
  EXPECT_EQ(hv::Error("plain").find<hv::UsageError>(), nullptr);
}

TEST(Error, IoErrorTextCarriesTheOsNumber) {
  EXPECT_EQ(hv::IoError(ENOENT).message(), "No such file or directory (os error 2)");
}

TEST(Error, APrefixKeepsTheTypeTheNumberAndTheCauses) {
  try {
    hv::rethrow_prefixed("writing ", hv::IoError("/a/b: Is a directory (os error 21)", EISDIR));
  } catch (const hv::IoError& e) {
    // The prefix is put in front as it is, with no ": " added, so the caller supplies any
    // separator.
    EXPECT_EQ(e.full(), "writing /a/b: Is a directory (os error 21)");
    EXPECT_EQ(e.errnum(), EISDIR);
  }
  try {
    hv::rethrow_prefixed("in a: ", hv::Error("b", hv::UsageError("c")));
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "in a: b: c");
    EXPECT_NE(e.find<hv::UsageError>(), nullptr);
  }
  try {
    hv::rethrow_prefixed("x ", hv::UsageError("y"));
  } catch (const hv::UsageError& e) {
    EXPECT_EQ(e.full(), "x y");
  }
}

}  // namespace
