/*
 * Checks the size-capped readers on real files in a temporary folder. A file as long as the limit
 * is read whole, and one byte more is an error. A missing file or a directory gives hv::IoError,
 * and the UTF-8 reader also refuses bytes that are not valid text.
 */
#include "hv/core/read_file.hpp"

#include <gtest/gtest.h>

#include "hv/core/error.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

using hv::test::TempDir;

TEST(ReadFileLimited, ReadsUpToTheLimitAndRefusesMore) {
  TempDir dir;
  hv::test::put(dir.path() / "a", "12345");
  EXPECT_EQ(hv::core::read_file_limited(dir.path() / "a", 5), "12345");
  try {
    hv::core::read_file_limited(dir.path() / "a", 4);
    FAIL();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.message(), "file is larger than 4 bytes");
  }
}

TEST(ReadFileLimited, SystemErrorsAndUtf8) {
  TempDir dir;
  try {
    hv::core::read_file_limited(dir.path() / "missing", 10);
    FAIL();
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  }
  EXPECT_THROW(hv::core::read_file_limited(dir.path(), 10), hv::IoError);  // a directory
  // The byte 0xff occurs nowhere in valid UTF-8, so these two bytes fail though they are well
  // under the limit.
  hv::test::put(dir.path() / "bad", "a\xff");
  try {
    hv::core::read_utf8_file_limited(dir.path() / "bad", 10);
    FAIL();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.message(), "stream did not contain valid UTF-8");
  }
  hv::test::put(dir.path() / "good", "é");
  EXPECT_EQ(hv::core::read_utf8_file_limited(dir.path() / "good", 10), "é");
}

}  // namespace
