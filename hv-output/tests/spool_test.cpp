#include "hv/cmd/output/spool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/test/file_size_limit.hpp"
#include "hv/test/private_mounts.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

using hv::cmd::Spool;

std::vector<std::string> records_of(const Spool& spool) {
  std::vector<std::string> out;
  spool.each([&](std::string_view record) { out.emplace_back(record); });
  return out;
}

TEST(Spool, GivesBackEveryRecordInOrderFromMemoryAndFromItsFile) {
  hv::test::TempDir dir;
  const hv::test::TmpdirAt tmp(dir.path());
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
  const hv::test::TmpdirAt tmp(dir.path() / "missing");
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

// The error a spool of small records meets once its file has no more room.
hv::IoError filled(Spool& spool) {
  const std::string record(1'000, 'r');
  for (std::size_t i = 0; i < 100'000; ++i) {
    try {
      spool.add(record);
    } catch (const hv::IoError& e) {
      return e;
    }
  }
  ADD_FAILURE() << "100 MB kept with no error";
  return hv::IoError(0);
}

TEST(Spool, AFolderWithNoRoomLeftIsNamedAsFull) {
  // No room in the folder (a small file system: ENOSPC), or for the file (the most a file may
  // take: EFBIG): the folder is named, and said to be full.
  hv::test::TempDir dir;
  const std::filesystem::path small = dir.path() / "small";
  std::filesystem::create_directory(small);
  {
    hv::test::TmpfsMount mount(small, 256 << 10);
    if (const std::string why = mount.mount(); !why.empty()) {
      std::cout << "[ NO TMPFS  ] " << why << "\n";
    } else {
      const hv::test::TmpdirAt tmp(small);
      Spool spool(4'096);
      const hv::IoError e = filled(spool);
      EXPECT_EQ(e.errnum(), ENOSPC);
      EXPECT_EQ(e.full(), "cannot keep a list in a temporary file in " + small.string() +
                              ": the folder is full: No space left on device (os error 28)");
    }
  }
  const hv::test::TmpdirAt tmp(dir.path());
  Spool spool(4'096);
  const hv::IoError e = [&] {
    const hv::test::FileSizeLimit no_room(256 << 10);
    return filled(spool);
  }();
  EXPECT_EQ(e.errnum(), EFBIG);
  EXPECT_EQ(e.full(), "cannot keep a list in a temporary file in " + dir.path().string() +
                          ": the folder is full: File too large (os error 27)");
}

}  // namespace
