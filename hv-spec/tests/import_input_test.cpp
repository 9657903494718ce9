/*
 * Tests reading an import file from disk, with real files in a temporary directory: accepted
 * content comes back unchanged, and a refusal is an Error whose exact message is compared.
 */
#include "hv/spec/import_input.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/test/temp_dir.hpp"

namespace hv::spec {
namespace {

TEST(ImportInput, ReadFile) {
  hv::test::TempDir dir;
  const auto path = [&](const char* name) { return dir.path() / name; };
  hv::test::put(path("ok.conf"), "é\n");
  hv::test::put(path("bad.conf"), "\xff");
  hv::test::put(path("big.conf"), std::string(11, 'x'));
  std::filesystem::create_directory(path("dir.conf"));
  // Opening a pipe for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(::mkfifo(path("pipe.conf").c_str(), 0600), 0);

  EXPECT_EQ(read_import_file(path("ok.conf")), "é\n");
  // The limit is inclusive: 11 bytes pass at 11 and are refused at 10 below.
  EXPECT_EQ(read_import_file(path("big.conf"), 11), std::string(11, 'x'));
  struct Case {
    const char* name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing.conf", "No such file or directory (os error 2)"},
      {"dir.conf", "Is a directory (os error 21)"},
      {"pipe.conf", "not a regular file"},  // refused, not waited on
      {"bad.conf", "stream did not contain valid UTF-8"},
      {"big.conf", "file is larger than 10 bytes"},
  };
  for (const Case& c : cases) {
    try {
      read_import_file(path(c.name), 10);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace hv::spec
