#include "hv/cmd/workcopy/import_record.hpp"
#include "hv/cmd/workcopy/lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "hv/test/error_text.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::get;
using testing::put;
using testing::TempDir;

TEST(ImportRecord, RoundTripAndWhatCountsAsTheImportsOwnOutput) {
  TempDir dir;
  const WorkingCopyLock lock = WorkingCopyLock::take(dir.path());
  const WorkingCopy wc = write_checkout(lock.permit(), {}, 1);
  // No record yet: nothing was written by an import.
  ImportRecord record = read_import_record(wc);
  EXPECT_TRUE(record.digests.empty());
  EXPECT_FALSE(record.wrote("layers/a.toml", "a\n"));

  record.note("layers/a.toml", "a\n");
  record.note("layers/b.toml", "b\n");
  record.note("layers/a.toml", "a2\n");  // a later import's text replaces the earlier one's
  write_import_record(lock.permit(), record);
  const fs::path file = dir.path() / ".halvorn" / "imported.json";
  EXPECT_EQ(get(file),
            "{\n  \"layers/a.toml\": \"" + record.digests.at("layers/a.toml") + "\",\n  \"layers/b.toml\": \"" +
                record.digests.at("layers/b.toml") + "\"\n}\n");
  EXPECT_EQ(record.digests.at("layers/b.toml").size(), 64u);

  const ImportRecord again = read_import_record(wc);
  EXPECT_EQ(again.digests, record.digests);
  EXPECT_TRUE(again.wrote("layers/a.toml", "a2\n"));
  EXPECT_FALSE(again.wrote("layers/a.toml", "a\n"));   // edited since, or an older text
  EXPECT_FALSE(again.wrote("layers/b.toml", "b\n "));
  EXPECT_FALSE(again.wrote("layers/c.toml", "b\n"));   // never written by an import
  // The record is no spec file of the working copy.
  EXPECT_TRUE(read_working_tree(wc).empty());
}

TEST(ImportRecord, AnUnreadableRecordIsAnErrorNamingIt) {
  TempDir dir;
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
  const fs::path file = dir.path() / ".halvorn" / "imported.json";
  const std::string reading = "reading " + file.string() + ": ";
  const std::pair<const char*, std::string> bad[] = {
      {"[]", "expected an object of paths and digests"},
      {R"({"a.toml": 1})", "the digest of \"a.toml\" is not a text"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& [text, message] : bad) {
    put(file, text);
    const std::string got = error_text([&] { read_import_record(wc); });
    EXPECT_TRUE(got.starts_with(reading)) << got;
    EXPECT_EQ(got.substr(reading.size()), message) << text;
  }
  // A FIFO in its place is refused at once, never waited on.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(error_text([&] { read_import_record(wc); }), reading + "not a regular file");
}

// A new base (a rebase, a pull) replaces the marker whole: the import record and any other
// record of the working copy's own go over into it; the pull record, the caches of the old
// pristine tree and temporary files do not.
TEST(ImportRecord, OutlivesEveryNewBase) {
  TempDir dir;
  const WorkingCopyLock lock = WorkingCopyLock::take(dir.path());
  WorkingCopy wc = write_checkout(lock.permit(), {{"layers/a.toml", "a\n"}}, 1);
  const fs::path marker = dir.path() / ".halvorn";
  ImportRecord record;
  record.note("layers/imported/cpu.toml", "cpu\n");
  write_import_record(lock.permit(), record);
  const std::string imported = get(marker / "imported.json");
  put(marker / "notes.json", "{}\n");
  write_pull_record(lock.permit(), 2);
  put(marker / ".imported.json.0123456789ab.tmp", "half");
  put(marker / ".stat-cache.0123456789ab.tmp", "half");
  // A user's file that only looks like a leftover stays.
  put(marker / ".notes.0123456789ab.tmp", "mine\n");
  fs::create_directories(marker / "junk");
  ASSERT_TRUE(fs::exists(marker / "stat-cache"));

  wc.base.revision = 2;
  write_base_tree_and_info(lock.permit(), wc, {{"layers/a.toml", "a2\n"}});
  EXPECT_EQ(get(marker / "imported.json"), imported);
  EXPECT_EQ(get(marker / "notes.json"), "{}\n");
  EXPECT_EQ(get(marker / "base.json"), "{\n  \"revision\": 2\n}\n");
  EXPECT_EQ(get(marker / "base" / "layers" / "a.toml"), "a2\n");
  EXPECT_EQ(get(marker / ".notes.0123456789ab.tmp"), "mine\n");
  for (const char* gone : {"pull.json", ".imported.json.0123456789ab.tmp", ".stat-cache.0123456789ab.tmp", "stat-cache",
                           "base-digests", "junk"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker / gone))) << gone;
  EXPECT_EQ(read_import_record(wc).digests, record.digests);

  // A pull to another revision keeps it too.
  write_checkout(lock.permit(), {{"layers/a.toml", "a3\n"}}, 3);
  EXPECT_EQ(get(marker / "imported.json"), imported);
}

}  // namespace
}  // namespace hv::cmd
