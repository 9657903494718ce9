// The record of a rebase in progress: its text, what is refused when reading it back, and
// which working files it shows as written.
#include "hv/cmd/workcopy/rebase_record.hpp"

#include <gtest/gtest.h>

#include "hv/core/error.hpp"
#include "hv/core/sha256.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::TempDir;

TEST(RebaseRecord, IsWrittenAndReadBack) {
  RebaseRecord record;
  record.from = 7;
  record.revision = 9;
  // A digest stands for a file the rebase writes with that text, and no digest for one it removes,
  // which the text below shows as null.
  record.files = {{"layers/a.toml", rebase_record_digest(std::string("a = 2\n"))}, {"layers/d.toml", std::nullopt}};
  record.conflicts = {"layers/a.toml"};
  const std::string text = rebase_record_text(record);
  // The whole text is compared, so key order, indentation and the final newline all count. Keys
  // come in alphabetical order, and `state` is there although nothing above sets it.
  EXPECT_EQ(text, "{\n  \"conflicts\": [\n    \"layers/a.toml\"\n  ],\n  \"files\": {\n    \"layers/a.toml\": \"" +
                      hv::core::sha256_hex("a = 2\n") +
                      "\",\n    \"layers/d.toml\": null\n  },\n  \"from\": 7,\n  \"revision\": 9,\n"
                      "  \"state\": \"in progress\"\n}\n");
  EXPECT_EQ(parse_rebase_record(text), record);

  // A folder with no record gives an empty result, not an error, so a caller can tell "no rebase
  // stopped" from "record unreadable".
  TempDir dir;
  EXPECT_FALSE(read_rebase_record(dir.path()));
  write_rebase_record(dir.path(), record);
  EXPECT_EQ(read_rebase_record(dir.path()), record);
}

// A record that does not read names its way out; one that is a link, or in a marker that is
// one, is refused as such.
TEST(RebaseRecord, ReadingRefusesWhatItDidNotWrite) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text breaks one rule: the top level's type, a missing field, a number given as a string,
  // a digest that is neither string nor null, a conflict that is not a string.
  for (const Case& c : {
           Case{"[]", "expected an object"},
           Case{R"({"revision": 9, "files": {}, "conflicts": []})", "missing field `from`"},
           Case{R"({"from": 7, "revision": "9", "files": {}, "conflicts": []})", "invalid field `revision`: expected an integer"},
           Case{R"({"from": 7, "revision": 9, "files": {"a.toml": 1}, "conflicts": []})", "invalid digest of a.toml"},
           Case{R"({"from": 7, "revision": 9, "files": {}, "conflicts": [1]})", "invalid field `conflicts`: expected strings"},
       }) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    put(dir.path() / kMarkerDir / kRebaseRecordFile, c.text);
    try {
      read_rebase_record(dir.path());
      // Without this, a read that accepted the broken text would let the case pass silently.
      ADD_FAILURE() << "read";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), "a rebase was stopped and its record cannot be read (reading " +
                              (dir.path() / kMarkerDir / kRebaseRecordFile).string() + ": " + c.error +
                              "); move it aside and run `halvornctl rebase` again (the files the stopped rebase "
                              "wrote are then merged once more)");
    }
  }

  TempDir dir;
  const fs::path record = dir.path() / kMarkerDir / kRebaseRecordFile;
  RebaseRecord elsewhere;
  elsewhere.from = 7;
  // The link's target is a well-formed record, so only the check for links can make the read fail.
  write_rebase_record(dir.path() / "elsewhere", elsewhere);
  fs::create_directories(dir.path() / kMarkerDir);
  fs::create_symlink(dir.path() / "elsewhere" / kMarkerDir / kRebaseRecordFile, record);
  const std::string link =
      " is a symbolic link; move it aside (a working copy's records are never read or written through a link)";
  // The error names the link itself, not the file it points to.
  EXPECT_EQ(testing::error_text([&] { read_rebase_record(dir.path()); }), record.string() + link);
  // Nor through a marker that is a link.
  fs::remove_all(dir.path() / kMarkerDir);
  // The record inside is now a regular file, so looking at the record's own path alone would not
  // notice the link; the error names the marker.
  fs::create_directory_symlink(dir.path() / "elsewhere" / kMarkerDir, dir.path() / kMarkerDir);
  EXPECT_EQ(testing::error_text([&] { read_rebase_record(dir.path()); }), (dir.path() / kMarkerDir).string() + link);
}

TEST(RebaseRecord, WrittenPathsHoldTheirRecordedText) {
  RebaseRecord record;
  record.files = {{"written.toml", rebase_record_digest(std::string("new\n"))},
                  {"not_yet.toml", rebase_record_digest(std::string("new\n"))},
                  {"removed.toml", std::nullopt},
                  {"not_removed.toml", std::nullopt},
                  {"missing.toml", rebase_record_digest(std::string("new\n"))}};
  // `removed.toml` and `missing.toml` are both absent here. Absence matches only the first,
  // recorded without a digest; `not_yet.toml` still holds "old\n", whose digest is not the
  // recorded one.
  const SpecTree working = {{"written.toml", "new\n"}, {"not_yet.toml", "old\n"}, {"not_removed.toml", "old\n"}};
  // The paths come back sorted, not in the order listed above.
  EXPECT_EQ(rebase_written_paths(record, working), (std::vector<std::string>{"removed.toml", "written.toml"}));
}

}  // namespace
}  // namespace hv::cmd
