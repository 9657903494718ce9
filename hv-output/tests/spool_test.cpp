#include "hv/cmd/output/spool.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

using hv::cmd::Spool;

// TMPDIR set to `folder` while it lives.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::filesystem::path& folder) {
    if (const char* was = ::getenv("TMPDIR")) was_ = was;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (was_) {
      ::setenv("TMPDIR", was_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> was_;
};

std::vector<std::string> records_of(const Spool& spool) {
  std::vector<std::string> out;
  spool.each([&](std::string_view record) { out.emplace_back(record); });
  return out;
}

TEST(Spool, GivesBackEveryRecordInOrderFromMemoryAndFromItsFile) {
  hv::test::TempDir dir;
  const TemporaryFolder tmp(dir.path());
  // Records of every size around the memory bound and the file's read blocks (1 MiB): empty
  // ones, ones whose length takes several varint bytes, one longer than a block.
  std::vector<std::string> records;
  for (std::size_t i = 0; i < 3'000; ++i) records.push_back(std::string(i % 300, static_cast<char>('a' + i % 26)));
  records.emplace_back();
  records.push_back(std::string(3 << 20, 'z'));
  for (std::size_t i = 0; i < 5'000; ++i) records.push_back(std::to_string(i));
  for (const std::size_t bound : {std::size_t{1} << 30, std::size_t{1000}, std::size_t{1}}) {
    SCOPED_TRACE(bound);
    Spool spool(bound);
    for (const std::string& r : records) spool.add(r);
    EXPECT_EQ(spool.count(), records.size());
    EXPECT_EQ(spool.on_disk(), bound < (std::size_t{1} << 30));
    EXPECT_EQ(records_of(spool), records);
    // Read again: the spool keeps them.
    EXPECT_EQ(records_of(spool).size(), records.size());
  }
  // The file has no name in the folder, from the start or at once.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Spool, AFolderItCannotWriteInIsNamed) {
  hv::test::TempDir dir;
  const TemporaryFolder tmp(dir.path() / "missing");
  Spool spool(10);
  spool.add("short");
  try {
    spool.add("past the bound");
    FAIL() << "no error";
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.full(), "cannot keep a list in a temporary file in " + (dir.path() / "missing").string() +
                            ": No such file or directory (os error 2)");
  }
}

}  // namespace
