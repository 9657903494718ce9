// Commands stopped inside a file's write, run as the built program against the platform
// double: a write that fails for want of room (the file-size limit stands in for a full disk,
// so the write fails part way through a file) and a process killed in the middle of one. Every
// file is left old or new, and running the command again finishes it. And a pull record that
// cannot be used is refused at once with a way out that works.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/core/private_file.hpp"
#include "hv/test/platform_double.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;

constexpr const char* kPrlimit = "/usr/bin/prlimit";
// Files larger than this cannot be written by the limited runs.
constexpr int kFileLimit = 64 * 1024;

// A text of about `bytes` bytes that loads as a spec file.
std::string big_text(std::size_t bytes) {
  std::string out = "a = 8\n";
  while (out.size() < bytes) out += "# the layer's notes, line " + std::to_string(out.size()) + "\n";
  return out;
}

// The write temporaries left in a folder.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (hv::core::is_write_temporary(e.path().filename().native())) out.push_back(e.path().filename());
  }
  return out;
}

class InterruptedWritesE2e : public hv::test::WorkingCopyE2e {
 protected:
  void SetUp() override {
    if (::access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "no " << kPrlimit;
  }

  // Runs the program with files limited to kFileLimit bytes. With `killed`, a write beyond it
  // ends the process (SIGXFSZ) in the middle of the file; without, the write fails as it does
  // on a full disk (EFBIG).
  RunResult run_limited(const std::vector<std::string>& args, const fs::path& cwd, bool killed) {
    hv::test::RunOptions opt = options(cwd);
    opt.program = kPrlimit;
    std::vector<std::string> argv = {"--fsize=" + std::to_string(kFileLimit), HALVORNCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // A signal ignored here stays ignored in the program started.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = killed ? SIG_DFL : SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    RunResult r = hv::test::run_program(argv, opt);
    ::sigaction(SIGXFSZ, &old, nullptr);
    return r;
  }
};

TEST_F(InterruptedWritesE2e, APullStoppedInsideAFileIsFinishedByTheNext) {
  const Files r7 = {{"layers/a.toml", "a = 7\n"}, {"layers/big.toml", "a = 7\n"}, {"routes/r.toml", "r = 7\n"}};
  const Files r8 = {{"layers/a.toml", "a = 8\n"}, {"layers/big.toml", big_text(4 * kFileLimit)}, {"routes/r.toml", "r = 8\n"}};
  struct Case {
    const char* what;
    bool first;
    bool killed;
  };
  for (const Case& c : {Case{"first pull, no room", true, false}, Case{"first pull, killed", true, true},
                        Case{"update pull, no room", false, false}, Case{"update pull, killed", false, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    if (!c.first) hv::cmd::write_checkout(root(), r7, 7);
    fs::create_directories(root());
    serve_revision(8, r8);

    RunResult r = run_limited({"spec", "pull"}, root(), c.killed);
    if (c.killed) {
      EXPECT_EQ(r.code, 128 + SIGXFSZ) << r.err;
      EXPECT_EQ(temporaries(root() / "layers").size(), 1u);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "error: writing " + (root() / "." / "layers" / "big.toml").string() +
                           ": File too large (os error 27)\n");
      EXPECT_TRUE(temporaries(root() / "layers").empty());
    }
    // The file is whole: its old text, or none yet.
    if (c.first) {
      EXPECT_FALSE(fs::exists(root() / "layers" / "big.toml"));
    } else {
      EXPECT_EQ(get(root() / "layers" / "big.toml"), "a = 7\n");
    }
    r = run({"status"}, root());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: a pull of r8 was interrupted; run `halvornctl spec pull` again to finish it\n");

    r = run({"spec", "pull"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "r8: 3 files in " + root().string() + "/.\n");
    EXPECT_EQ(get(root() / "layers" / "big.toml"), r8.at("layers/big.toml"));
    EXPECT_TRUE(temporaries(root() / "layers").empty());
    r = run({"status"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "base r8\nno changes\n");
  }
}

TEST_F(InterruptedWritesE2e, AnImportOnAFullDiskLeavesItsEarlierLayerWhole) {
  write_working_copy(root());
  write_sources();
  const fs::path source = src() / "cpu.conf";
  RunResult r = run({"import", "telegraf", source.string()}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path layer = root() / "layers" / "imported" / "cpu.toml";
  const std::string earlier = get(layer);

  // The same import of a much larger source, with no room for its layer.
  std::string larger = "[[inputs.cpu]]\npercpu = true\n[inputs.cpu.tags]\n";
  // (Long values: far fewer keys than a layer may hold.)
  const std::string value(200, 'r');
  for (int i = 0; larger.size() < 4 * kFileLimit; ++i) larger += "tag" + std::to_string(i) + " = \"" + value + "\"\n";
  put(source, larger);
  r = run_limited({"import", "telegraf", source.string()}, root(), false);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("File too large (os error 27)"), std::string::npos) << r.err;
  EXPECT_EQ(get(layer), earlier);
  r = run({"status"}, root());
  EXPECT_EQ(r.out, "base r3\nA layers/imported/cpu.toml\n");

  r = run({"import", "telegraf", source.string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(get(layer).size(), static_cast<std::size_t>(kFileLimit));
}

// An import whose record cannot be written (no room for it) writes no layer: nothing is left
// that a later import, of another owner too, would take for the user's.
TEST_F(InterruptedWritesE2e, AnImportWhoseRecordCannotBeWrittenWritesNoLayer) {
  write_working_copy(root());
  write_sources();
  // The record of earlier imports, a little larger than the room there is.
  std::string record = "{";
  for (int i = 0; record.size() < static_cast<std::size_t>(kFileLimit); ++i) {
    record += "\n  \"layers/other/l" + std::to_string(i) + ".toml\": \"" + std::string(64, 'a') + "\",";
  }
  record.back() = '\n';
  record += "}\n";
  put(root() / ".halvorn" / "imported.json", record);
  const std::vector<std::string> import = {"import", "telegraf", (src() / "cpu.conf").string()};
  RunResult r = run_limited(import, root(), false);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("imported.json"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large (os error 27)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported" / "cpu.toml"));
  EXPECT_EQ(get(root() / ".halvorn" / "imported.json"), record);

  std::vector<std::string> other_owner = import;
  other_owner.insert(other_owner.end(), {"--owner", "other"});
  r = run(other_owner, root());
  EXPECT_EQ(r.code, 0) << r.err;
}

// A pull record that cannot be used: refused at once, by every command, with the one way out,
// which then works.
TEST_F(InterruptedWritesE2e, APullRecordIsNeverATrap) {
  const Files r7 = {{"layers/a.toml", "a = 7\n"}, {"routes/r.toml", "r = 7\n"}};
  const Files r8 = {{"layers/a.toml", "a = 8\n"}, {"tests/t.toml", "t = 8\n"}};
  const fs::path record = root() / ".halvorn" / "pull.json";
  const std::string unreadable = "error: a pull was interrupted and its record cannot be read (reading " +
                                 record.string() + ": ";
  const std::string way_out = "); run `halvornctl spec pull` to finish it with the latest revision\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"huge",
       [&] {
         put(record, "{\"revision\": 8}");
         fs::resize_file(record, std::uintmax_t{1} << 30);
       },
       unreadable + "file is larger than 67108864 bytes" + way_out},
      {"unparsable", [&] { put(record, "{\"revision\": 8"); }, ""},
      {"pruned", [&] { hv::cmd::write_pull_record(hv::cmd::WorkingCopyLock::take(root()).permit(), 5); },
       "error: a pull of r5 was interrupted; run `halvornctl spec pull` again to finish it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    hv::cmd::write_checkout(root(), r7, 7);
    c.make();
    serve_revision(8, r8);
    platform_.clear_log();
    // (A rebase goes on from a record it can read.)
    const bool known = c.refusal.starts_with("error: a pull of");
    for (const char* command : {"status", "diff", "rebase"}) {
      if (known && std::string(command) == "rebase") continue;
      RunResult r = run({command}, root());
      EXPECT_EQ(r.code, 1) << command;
      if (c.refusal.empty()) {
        EXPECT_TRUE(r.err.starts_with(unreadable) && r.err.ends_with(way_out)) << command << ": " << r.err;
      } else {
        EXPECT_EQ(r.err, c.refusal) << command;
      }
    }
    EXPECT_TRUE(targets().empty());

    RunResult r = run({"spec", "pull"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "r8: 2 files in " + root().string() + "/.\n");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(root() / "routes" / "r.toml"));
    r = run({"status"}, root());
    EXPECT_EQ(r.out, "base r8\nno changes\n");
  }
}

}  // namespace
