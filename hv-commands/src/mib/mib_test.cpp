// The JSON document of `mib`, written a block at a time, against the JSON printer's text of the
// same document built whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hv/cmd/json_forms.hpp"
#include "hv/core/json.hpp"
#include "hv/mib/file.hpp"
#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"
#include "hv/mib/snmp_options.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_dir.hpp"
#include "mib/json_stream.hpp"
#include "mib/mib.hpp"

namespace hv::cmd::mib {
namespace {

using hv::core::Json;

// Feeds a value of objects, arrays and strings to the stream.
void feed(PrettyJsonStream& json, const Json& value) {
  if (value.is_object()) {
    json.begin_object();
    for (const auto& [key, member] : value.items()) {
      json.key(key);
      feed(json, member);
    }
    json.end_object();
  } else if (value.is_array()) {
    json.begin_array();
    for (const Json& item : value) feed(json, item);
    json.end_array();
  } else {
    json.string(value.get<std::string>());
  }
}

TEST(PrettyJsonStream, WritesWhatThePrinterWrites) {
  const char* documents[] = {
      R"({})",
      R"([])",
      R"("text")",
      R"({"a": [], "b": {}, "c": ["x", "y\n\u0001\"\\", "\u00e9\u007f"], "d": {"e": [{"f": "g"}, [], [[]]]}})",
      R"([{"k": "v"}, {}, ["a", ["b"]]])",
  };
  for (const char* text : documents) {
    const Json value = hv::core::parse_json(text);
    std::string out;
    PrettyJsonStream json(out);
    feed(json, value);
    EXPECT_EQ(out, hv::core::to_pretty_json(value)) << text;
  }
}

// A module of 1,800 objects (tables with rows and indexes, scalars with units and descriptions
// holding controls, and with `bad_bytes`, bytes that are no UTF-8), and unresolved definitions:
// the document runs over many blocks. Its names begin with `p`, its root is enterprises `root`.
std::string big_mib(const std::string& p, int root, bool bad_bytes) {
  std::string text = p + "BIG-MIB DEFINITIONS ::= BEGIN\n" + p + "big OBJECT IDENTIFIER ::= { enterprises " +
                     std::to_string(root) + " }\n";
  const std::string bad = bad_bytes ? "\xff" : "\u00e9";
  for (int t = 1; t <= 300; ++t) {
    const std::string n = p + std::to_string(t);
    text += "t" + n + "Table OBJECT-TYPE SYNTAX SEQUENCE OF T" + n + "Entry MAX-ACCESS not-accessible\n"
            "  DESCRIPTION \"Table " + n + ",\n   over lines\t with\x01 controls " + bad + ".\" ::= { " + p + "big " +
            std::to_string(t) + " }\n"
            "t" + n + "Entry OBJECT-TYPE SYNTAX T" + n + "Entry INDEX { IMPLIED t" + n + "Index, ifIndex }\n"
            "  ::= { t" + n + "Table 1 }\n"
            "t" + n + "Index OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { t" + n + "Entry 1 }\n"
            "t" + n + "Name OBJECT-TYPE SYNTAX DisplayString MAX-ACCESS read-only\n"
            "  DESCRIPTION \"The \\\"name\\\" of row " + n + " of a table whose text runs long enough to fill blocks.\"\n"
            "  ::= { t" + n + "Entry 2 }\n"
            "s" + n + " OBJECT-TYPE SYNTAX Counter64 UNITS \"octets\" MAX-ACCESS read-only ::= { " + p + "big 1000 " +
            std::to_string(t) + " }\n"
            "lost" + n + " OBJECT IDENTIFIER ::= { nowhere " + std::to_string(t) + " }\n";
  }
  return text + "END\n";
}

TEST(MibJson, TheDocumentWrittenInBlocksIsThePrintersText) {
  hv::test::TempDir dir;
  // Descriptions are read back from the files of UTF-8 as the objects are written, those of a
  // file of other bytes kept as texts.
  hv::test::put(dir.path() / "big.mib", big_mib("", 99, true));
  hv::test::put(dir.path() / "good.mib", big_mib("g", 98, false));
  hv::test::put(dir.path() / "empty.mib", "-- no module here\n");
  const hv::mib::MibSet set = hv::mib::read_mib_module(std::vector<hv::mib::MibSource>{
      {"big.mib", hv::mib::read_mib_file(dir.path() / "big.mib")}, {"good.mib", big_mib("g", 98, false)}, {"empty.mib", ""}});
  struct Case {
    std::vector<std::string> objects;
    bool telegraf;
  };
  const Case cases[] = {{{}, false}, {{"t7Table", "s9", "tg8Table"}, true}};
  for (const Case& c : cases) {
    hv::cmd::testing::Capture cap(true);
    cap.ctx.cwd = dir.path();
    MibArgs args;
    args.objects = c.objects;
    args.telegraf = c.telegraf;
    args.files = {"big.mib", "good.mib", "empty.mib"};
    ASSERT_EQ(mib_cmd(cap.ctx, args), 0);

    Json objects = Json::array();
    for (const auto* o : hv::mib::select_mib_objects(set, c.objects)) objects.push_back(mib_object_to_json(*o));
    Json doc{{"modules", texts_to_json(set.modules)},
             {"objects", std::move(objects)},
             {"unresolved", mib_unresolved_list_to_json(set.unresolved)}};
    if (c.telegraf) doc["telegraf"] = hv::mib::write_snmp_tables(set, c.objects, "inputs.snmp");
    const std::string expected = hv::core::to_pretty_json(doc) + "\n";
    if (c.objects.empty()) ASSERT_GT(expected.size(), 4u * (64u << 10));
    EXPECT_EQ(cap.text(), expected);
    EXPECT_TRUE(cap.err->text().starts_with(
        "unresolved: lost1 (BIG-MIB) is under nowhere, which no given file defines\n"))
        << cap.err->text();
  }
}

// A writer into memory that runs `before_first` before its first write: the point of a run
// where a test changes a file.
class WriterWithHook : public hv::core::StringWriter {
 public:
  explicit WriterWithHook(std::function<void()> before_first) : before_first_(std::move(before_first)) {}
  void write_all(std::string_view bytes) override {
    if (before_first_) std::exchange(before_first_, nullptr)();
    hv::core::StringWriter::write_all(bytes);
  }

 private:
  std::function<void()> before_first_;
};

// `text` written over the file at `path` in place, as `cp` does: the same file (inode)
// emptied, then filled.
void rewrite_in_place(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// A MIB file changed between its reading and the reading back of its descriptions: rewritten
// in place (as `cp` does, the module one line lower) when the warnings are written, before any
// JSON, or when the first block of the document is written. Either is an error naming the
// file, never a document holding other texts: before the document, nothing on standard
// output; while it is written, a document cut short that no JSON reader takes. A change of
// the file's state alone (times, mode, a new link) at either point changes nothing.
TEST(MibJson, AFileChangedDuringTheListingIsAnErrorItsStateIsNot) {
  hv::test::TempDir dir;
  const std::filesystem::path path = dir.path() / "big.mib";
  const std::string text = big_mib("", 99, false);
  // A run of `mib -o json big.mib` whose standard output (or error) runs `change` first.
  struct Run {
    hv::cmd::testing::Capture cap{true};
    hv::core::StringWriter* out = nullptr;
  };
  auto start = [&](std::function<void()> change, bool at_stdout) {
    std::filesystem::remove(path);
    hv::test::put(path, text);
    auto run = std::make_unique<Run>();
    run->cap.ctx.cwd = dir.path();
    run->out = run->cap.out;
    auto hooked = std::make_unique<WriterWithHook>(std::move(change));
    if (at_stdout) {
      run->out = hooked.get();
      run->cap.ctx.stdout_ = std::move(hooked);
    } else {
      run->cap.ctx.stderr_ = std::move(hooked);
    }
    return run;
  };
  MibArgs args;
  args.files = {"big.mib"};
  const auto plain = start(nullptr, true);
  ASSERT_EQ(mib_cmd(plain->cap.ctx, args), 0);
  const std::string listing = plain->out->text();
  ASSERT_GT(listing.size(), 4u * (64u << 10));

  const auto rewrite = [&] { rewrite_in_place(path, ("--\n" + text).substr(0, text.size())); };
  for (const bool at_stdout : {false, true}) {
    SCOPED_TRACE(at_stdout ? "rewritten while the document is written" : "rewritten before the document");
    const auto run = start(rewrite, at_stdout);
    try {
      mib_cmd(run->cap.ctx, args);
      FAIL();
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), "big.mib: changed since it was read; run the command again");
    }
    if (at_stdout) {
      EXPECT_GE(run->out->text().size(), 64u << 10);
      EXPECT_TRUE(listing.starts_with(run->out->text()));
      EXPECT_THROW(hv::core::parse_json(run->out->text()), std::exception);
    } else {
      EXPECT_EQ(run->out->text(), "");
    }
  }

  const auto restate = [&] {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    std::filesystem::create_hard_link(path, path.string() + ".link");
  };
  for (const bool at_stdout : {false, true}) {
    SCOPED_TRACE(at_stdout ? "state changed while the document is written" : "state changed before the document");
    std::filesystem::remove(path.string() + ".link");
    const auto run = start(restate, at_stdout);
    EXPECT_EQ(mib_cmd(run->cap.ctx, args), 0);
    EXPECT_EQ(run->out->text(), listing);
  }
}

}  // namespace
}  // namespace hv::cmd::mib
