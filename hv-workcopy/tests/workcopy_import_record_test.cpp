#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/import_record.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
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

// A record that cannot be read names the way out; one that is a link is refused as such, and
// nothing it leads to is read.
TEST(ImportRecord, AnUnreadableRecordIsAnErrorNamingItAndTheWayOut) {
  TempDir dir;
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
  const fs::path file = dir.path() / ".halvorn" / "imported.json";
  const std::string way_out =
      "); move it aside and run the import again (the layers earlier imports wrote then count as local changes: "
      "restore or remove those it would replace first)";
  const std::pair<const char*, std::string> bad[] = {
      {"[]", "reading " + file.string() + ": expected an object of paths and digests"},
      {R"({"a.toml": 1})", "reading " + file.string() + ": the digest of \"a.toml\" is not a text"},
      {R"({"a.toml": ["d", "e", "f"]})", "reading " + file.string() + ": the digest of \"a.toml\" is not a text"},
      {"{", "reading " + file.string() + ": EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& [text, why] : bad) {
    put(file, text);
    EXPECT_EQ(error_text([&] { read_import_record(wc); }), "the import record cannot be read (" + why + way_out)
        << text;
  }
  // A FIFO in its place is refused at once, never waited on.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(error_text([&] { read_import_record(wc); }),
            "the import record cannot be read (" + file.string() + ": not a regular file" + way_out);
  fs::remove(file);
  put(dir.path() / "elsewhere.json", "{}");
  fs::create_symlink(dir.path() / "elsewhere.json", file);
  EXPECT_EQ(error_text([&] { read_import_record(wc); }),
            file.string() +
                " is a symbolic link; move it aside (a working copy's records are never read or written through a link)");
}

// Planned and not yet written: the text held before counts as the import's too, until the
// path is noted as written; the record keeps both across a write and a read.
TEST(ImportRecord, APlannedTextAndTheOneHeldBeforeBothCountUntilWritten) {
  TempDir dir;
  const WorkingCopyLock lock = WorkingCopyLock::take(dir.path());
  const WorkingCopy wc = write_checkout(lock.permit(), {}, 1);
  ImportRecord record;
  record.note("a.toml", "a1\n");
  record.plan("a.toml", "a2\n", std::string_view("a1\n"));
  record.plan("b.toml", "b1\n", std::nullopt);
  write_import_record(lock.permit(), record);
  const ImportRecord planned = read_import_record(wc);
  EXPECT_EQ(planned, record);
  for (const char* text : {"a1\n", "a2\n"}) EXPECT_TRUE(planned.wrote("a.toml", text)) << text;
  EXPECT_TRUE(planned.wrote("b.toml", "b1\n"));
  EXPECT_FALSE(planned.wrote("b.toml", "b0\n"));

  record.note("a.toml", "a2\n");
  write_import_record(lock.permit(), record);
  EXPECT_FALSE(read_import_record(wc).wrote("a.toml", "a1\n"));
  EXPECT_EQ(get(dir.path() / ".halvorn" / "imported.json"),
            "{\n  \"a.toml\": \"" + record.digests.at("a.toml") + "\",\n  \"b.toml\": \"" +
                record.digests.at("b.toml") + "\"\n}\n");
}

// A new base (a rebase, a pull) leaves the marker in place: the import record and every other
// file of the working copy's own stay; the pull record and the stat cache of the old base go,
// and the record of the base's digests is the new base's.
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
  put(marker / ".notes.0123456789ab.tmp", "mine\n");
  ASSERT_TRUE(fs::exists(marker / "stat-cache"));

  wc.base.revision = 2;
  write_base_tree_and_info(lock.permit(), wc, {{"layers/a.toml", "a2\n"}});
  EXPECT_EQ(get(marker / "imported.json"), imported);
  EXPECT_EQ(get(marker / "notes.json"), "{}\n");
  EXPECT_EQ(get(marker / "base.json"), "{\n  \"revision\": 2\n}\n");
  EXPECT_EQ(read_base_tree(wc), (SpecTree{{"layers/a.toml", "a2\n"}}));
  EXPECT_EQ(get(marker / ".notes.0123456789ab.tmp"), "mine\n");
  for (const char* gone : {"pull.json", "stat-cache"}) EXPECT_FALSE(fs::exists(fs::symlink_status(marker / gone))) << gone;
  EXPECT_TRUE(RecordedBase::if_recorded(wc));
  EXPECT_EQ(read_import_record(wc).digests, record.digests);

  // A pull to another revision keeps it too.
  write_checkout(lock.permit(), {{"layers/a.toml", "a3\n"}}, 3);
  EXPECT_EQ(get(marker / "imported.json"), imported);
}

}  // namespace
}  // namespace hv::cmd
