#include <gtest/gtest.h>

#include <cerrno>

#include "hv/core/error.hpp"

namespace {

TEST(Error, ContextWrapsAndTypedLookupSeesThroughTheChain) {
  hv::Error wrapped = hv::with_context("reading config", hv::with_context("parsing", hv::UsageError("bad flag")));
  EXPECT_EQ(wrapped.full(), "reading config: parsing: bad flag");
  ASSERT_NE(wrapped.find<hv::UsageError>(), nullptr);
  EXPECT_EQ(wrapped.find<hv::UsageError>()->message(), "bad flag");
  EXPECT_EQ(hv::Error("plain").find<hv::UsageError>(), nullptr);
}

TEST(Error, IoErrorTextCarriesTheOsNumber) {
  EXPECT_EQ(hv::IoError(ENOENT).message(), "No such file or directory (os error 2)");
}

}  // namespace
