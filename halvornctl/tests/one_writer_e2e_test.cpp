// Commands side by side, run as the built program against the platform double: one writer at a
// time for a working copy and for the configuration file. One command is held at a known point
// (its lock taken, a temporary file written) through a FIFO while the other runs; nothing waits
// for time to pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <thread>

#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::HeldRun;
using hv::test::get;
using hv::test::put;
using hv::test::RunOptions;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;

class OneWriterE2e : public hv::test::WorkingCopyE2e {
 protected:
  RunResult run_now(const std::vector<std::string>& args, const fs::path& cwd) {
    return hv::test::run_program(args, with(cwd, {{"HALVORNCTL_LOCK_WAIT_MS", "0"}}));
  }
  static std::string busy(pid_t pid) {
    return "error: another halvornctl command (pid " + std::to_string(pid) +
           ") is writing this working copy; run this one again once it has ended\n";
  }
};

TEST_F(OneWriterE2e, TwoPullsAtOnceEndAsOneRevision) {
  serve_revision(2, {{"layers/a.toml", "a = 2\n"}});
  // Two first pulls of one folder: the second names the first and changes nothing.
  auto first = held({"spec", "pull", "wc"}, dir_.path(), "working-copy-locked");
  const pid_t pid = first->reached();
  ASSERT_GT(pid, 0);
  RunResult second = run_now({"spec", "pull", "wc"}, dir_.path());
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, busy(pid));
  EXPECT_TRUE(platform_.requests().empty()) << "both stopped before any request";
  RunResult r = first->release();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "r2: 1 files in " + root().string() + "\n");

  // A pull and a rebase of a working copy: the same.
  serve_revision(3, {{"layers/a.toml", "a = 3\n"}, {"layers/b.toml", "b = 3\n"}});
  first = held({"spec", "pull"}, root(), "working-copy-locked");
  const pid_t again = first->reached();
  second = run_now({"spec", "pull"}, root());
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, busy(again));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"rebase"}, {"restore", "--revision", "2", "a.toml"}}) {
    second = run_now(args, root() / "layers");
    EXPECT_EQ(second.code, 1) << args[0];
    EXPECT_EQ(second.err, busy(again)) << args[0];
  }
  r = first->release();
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"status"}, root());
  EXPECT_EQ(r.out, "base r3\nno changes\n");
  EXPECT_EQ(get(root() / "layers" / "a.toml"), "a = 3\n");
}

// A status while an import is writing its record (of what it is about to write, before its
// layer): the status neither waits nor touches the import's files, and the import ends whole.
TEST_F(OneWriterE2e, AStatusBesideAnImportLeavesTheImportWhole) {
  write_working_copy(root());
  write_sources();
  const fs::path source = src() / "cpu.conf";
  auto import = held({"import", "telegraf", source.string()}, root(), "temporary-written/imported.json");
  const pid_t pid = import->reached();
  ASSERT_GT(pid, 0);
  RunResult r = run_now({"status"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "base r3\nno changes\n");
  r = run_now({"diff", "--stat"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  r = run_now({"import", "telegraf", source.string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, busy(pid));

  r = import->release();
  ASSERT_EQ(r.code, 0) << r.err;
  const hv::core::Json record = hv::core::parse_json(get(root() / ".halvorn" / "imported.json"));
  EXPECT_TRUE(record.contains("layers/imported/cpu.toml")) << record.dump();
  for (const auto& e : fs::directory_iterator(root() / ".halvorn"))
    EXPECT_FALSE(hv::core::is_write_temporary(e.path().filename().native())) << e.path();
  // The layer is the import's: imported again, it is replaced, not refused as a local change.
  put(source, "[[inputs.cpu]]\npercpu = false\n");
  r = run({"import", "telegraf", source.string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(OneWriterE2e, TenImportsAtOnceRecordEveryLayer) {
  write_working_copy(root());
  std::vector<std::thread> runs;
  std::vector<RunResult> results(10);
  for (int i = 0; i < 10; ++i) {
    const fs::path source = dir_.path() / "src" / ("c" + std::to_string(i) + ".conf");
    put(source, "[[inputs.cpu]]\npercpu = true\n");
    // Each waits for the others as long as it takes.
    runs.emplace_back([&, i, source] {
      results[static_cast<std::size_t>(i)] = hv::test::run_program(
          {"import", "telegraf", source.string()}, with(root(), {{"HALVORNCTL_LOCK_WAIT_MS", "600000"}}));
    });
  }
  for (std::thread& t : runs) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.code, 0) << r.err;
  const hv::core::Json record = hv::core::parse_json(get(root() / ".halvorn" / "imported.json"));
  EXPECT_EQ(record.size(), 10u) << record.dump();
  const RunResult status = run({"status"}, root());
  std::string expected = "base r3\n";
  for (int i = 0; i < 10; ++i) expected += "A layers/imported/c" + std::to_string(i) + ".toml\n";
  EXPECT_EQ(status.out, expected);
}

TEST_F(OneWriterE2e, TwelveLoginsAtOnceKeepEveryContext) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  std::vector<std::thread> runs;
  std::vector<RunResult> results(12);
  for (int i = 0; i < 12; ++i) {
    runs.emplace_back([&, i] {
      RunOptions opt = with(dir_.path(), {{"HALVORNCTL_LOCK_WAIT_MS", "600000"}});
      opt.stdin_text = "hvt_token" + std::to_string(i) + "\n";
      results[static_cast<std::size_t>(i)] = hv::test::run_program(
          {"login", "--server", platform_.http_url(), "--name", "c" + std::to_string(i)}, opt);
    });
  }
  for (std::thread& t : runs) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.code, 0) << r.err;
  RunResult r = run({"-o", "json", "context", "list"});
  const hv::core::Json list = hv::core::parse_json(r.out);
  EXPECT_EQ(list.size(), 12u) << r.out;

  // A change held with the lock: a second one names it and changes nothing.
  auto login =
      held({"login", "--server", platform_.http_url(), "--name", "late"}, dir_.path(), "config-locked", "hvt_late\n");
  const pid_t pid = login->reached();
  ASSERT_GT(pid, 0);
  const std::string before = get(dir_.path() / "config.toml");
  r = run_now({"context", "use", "c1"}, dir_.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: another halvornctl command (pid " + std::to_string(pid) +
                       ") is changing the configuration file " + (dir_.path() / "config.toml").string() +
                       "; run this one again once it has ended\n");
  EXPECT_EQ(get(dir_.path() / "config.toml"), before);
  r = login->release();
  EXPECT_EQ(r.code, 0) << r.err;
  r = run({"-o", "json", "context", "list"});
  EXPECT_EQ(hv::core::parse_json(r.out).size(), 13u) << r.out;
}

// Files that only look like what a stopped write leaves: a user's, never touched; and what a
// stopped write of a file the command writes did leave: removed.
TEST_F(OneWriterE2e, AUsersTemporaryLookingFileSurvivesRestoreAndPull) {
  serve_revision(1, {{"layers/a.toml", "a = 1\n"}});
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  const std::vector<fs::path> users = {root() / ".notes.0123456789ab.tmp", root() / "layers" / ".notes.0123456789ab.tmp",
                                       root() / ".halvorn" / ".notes.0123456789ab.tmp"};
  for (const fs::path& p : users) put(p, "mine\n");
  const fs::path leftover = root() / "layers" / ".a.toml.0123456789ab.tmp";
  put(leftover, "a = ");
  put(root() / "layers" / "a.toml", "a = 5\n");
  platform_.on("GET", "/api/v1/spec/revisions/1/files?path=layers%2Fa.toml", Answer::text("a = 1\n"));
  RunResult r = run({"restore", "--revision", "1", "layers/a.toml"}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(leftover));
  serve_revision(2, {{"layers/a.toml", "a = 2\n"}, {"b.toml", "b = 2\n"}});
  r = run({"spec", "pull"}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"status"}, root());
  EXPECT_EQ(r.out, "base r2\nno changes\n");
  for (const fs::path& p : users) EXPECT_EQ(get(p), "mine\n") << p;
}

// The one temporary file beside `target` (none: an empty path).
fs::path temporary_of(const fs::path& target) {
  fs::path found;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    const std::string name = e.path().filename().native();
    if (hv::core::is_write_temporary(name) && name.starts_with("." + target.filename().native() + ".")) {
      EXPECT_TRUE(found.empty()) << "two temporaries: " << found << ", " << e.path();
      found = e.path();
    }
  }
  return found;
}

// Whether another process holds `file` locked, as a sweep asks before it removes it.
bool locked_elsewhere(const fs::path& file) {
  hv::core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && !hv::core::FileLock::try_lock(std::move(fd), file).has_value();
}

// A temporary being written is locked against another command's sweep, but where the writer
// holds the working copy's lock, which keeps every other writer out of it.
TEST_F(OneWriterE2e, ATemporaryIsLockedUnlessTheWorkingCopysLockKeepsOthersOut) {
  const fs::path plain = dir_.path() / "plain";
  put(plain / "rec.json",
      R"({"title": "Login", "steps": [{"type": "navigate", "url": "https://shop.example.com/"}]})");
  auto chrome = held({"test", "import-chrome", "login", "rec.json", "--owner", "web"}, plain,
                     "temporary-written/login.toml");
  ASSERT_GT(chrome->reached(), 0);
  const fs::path outside = temporary_of(plain / "tests" / "login.toml");
  ASSERT_FALSE(outside.empty());
  EXPECT_TRUE(locked_elsewhere(outside));
  RunResult r = chrome->release();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(plain / "tests" / "login.toml"));

  serve_revision(1, {{"layers/a.toml", "a = 1\n"}});
  auto pull = held({"spec", "pull", "wc"}, dir_.path(), "temporary-written/a.toml");
  const pid_t pid = pull->reached();
  ASSERT_GT(pid, 0);
  const fs::path inside = temporary_of(root() / "layers" / "a.toml");
  ASSERT_FALSE(inside.empty());
  EXPECT_FALSE(locked_elsewhere(inside));
  r = run_now({"spec", "pull", "wc"}, dir_.path());
  EXPECT_EQ(r.err, busy(pid));
  r = pull->release();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get(root() / "layers" / "a.toml"), "a = 1\n");
  EXPECT_TRUE(temporary_of(root() / "layers" / "a.toml").empty());
}

// Nothing of the marker through a link, whatever the command; and a marker swap stopped
// between its renames is read where it lies and finished by the next writer.
TEST_F(OneWriterE2e, TheMarkerIsNeverTakenThroughALinkAndAStoppedSwapIsFinished) {
  serve_revision(1, {{"layers/a.toml", "a = 1\n"}});
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  const fs::path marker = root() / ".halvorn";
  const fs::path record = marker / "pull.json";
  put(dir_.path() / "elsewhere.json", hv::cmd::pull_record_text(1));
  fs::create_symlink(dir_.path() / "elsewhere.json", record);
  const std::string refused = "error: " + record.string() +
                              " is a symbolic link; move it aside (a working copy's records are never read or "
                              "written through a link)\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"spec", "pull", "wc"}, {"rebase"}}) {
    const RunResult r = run(args, args[0] == "spec" ? dir_.path() : root());
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, refused) << args[0];
  }
  EXPECT_EQ(get(dir_.path() / "elsewhere.json"), hv::cmd::pull_record_text(1));
  fs::remove(record);

  // A reader reads the marker where the stopped swap left it, changing nothing; the next writer
  // puts it in place.
  fs::rename(marker, root() / ".halvorn.old");
  RunResult r = run({"status"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "base r1\nno changes\n");
  EXPECT_FALSE(fs::exists(marker));
  r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(marker));
  EXPECT_FALSE(fs::exists(root() / ".halvorn.old"));
}

// Run by root in a user's working copy, a command leaves what it makes the user's: the user can
// go on pulling, rebasing and restoring. And a removal that fails names its file.
TEST_F(OneWriterE2e, RootsPullKeepsTheOwner) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  constexpr uid_t kNobody = 65534;
  // The user may reach the working copy.
  ::chmod(dir_.path().c_str(), 0755);
  fs::create_directories(root());
  ASSERT_EQ(::chown(root().c_str(), kNobody, kNobody), 0);
  serve_revision(1, {{"layers/a.toml", "a = 1\n"}});
  RunResult r = run({"spec", "pull"}, root());
  ASSERT_EQ(r.code, 0) << r.err;
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << e.path();
    EXPECT_EQ(st.st_gid, kNobody) << e.path();
  }
  auto as_user = [&](std::vector<std::string> args) {
    RunOptions opt = options(root());
    opt.program = kSetpriv;
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups", HALVORNCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return hv::test::run_program(argv, opt);
  };
  serve_revision(2, {{"layers/a.toml", "a = 2\n"}, {"routes/r.toml", "r = 2\n"}});
  r = as_user({"spec", "pull"});
  EXPECT_EQ(r.code, 0) << r.err;
  put(root() / "layers" / "a.toml", "a = 2\nb = 1\n");
  serve_revision(3, {{"layers/a.toml", "a = 2\n"}, {"routes/r.toml", "r = 3\n"}});
  r = as_user({"rebase"});
  EXPECT_EQ(r.code, 0) << r.err;
  platform_.on("GET", "/api/v1/spec/revisions/1/files?path=layers%2Fa.toml", Answer::text("a = 1\n"));
  r = as_user({"restore", "--revision", "1", "layers/a.toml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get(root() / "layers" / "a.toml"), "a = 1\n");

  // A file in a folder the user may not change: its removal fails, by name.
  ASSERT_EQ(::chown((root() / "routes").c_str(), 0, 0), 0);
  platform_.on("GET", "/api/v1/spec/revisions/1/files?path=routes%2Fr.toml", Answer::problem(404, "Not Found"));
  platform_.on("GET", "/api/v1/spec/revisions/1", Answer::json({{"revision", 1}}));
  r = as_user({"restore", "--revision", "1", "routes/r.toml"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: removing " + (root() / "routes" / "r.toml").string() + ": Permission denied (os error 13)\n");
}

// Every writer takes the lock before it reads a record: beside a pull at work (its record
// written, its files part way), restore, import and import-chrome wait for it and name it, and
// status names it too instead of calling its work an interrupted pull.
TEST_F(OneWriterE2e, WritersAndReadersBesideAHeldPullNameIt) {
  serve_revision(1, {{"layers/a.toml", "a = 1\n"}});
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  serve_revision(2, {{"layers/a.toml", "a = 2\n"}, {"routes/r.toml", "r = 2\n"}});
  auto pull = held({"spec", "pull"}, root(), "temporary-written/a.toml");
  const pid_t pid = pull->reached();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(fs::exists(root() / ".halvorn" / "pull.json"));
  const fs::path source = dir_.path() / "src" / "cpu.conf";
  put(source, "[[inputs.cpu]]\npercpu = true\n");
  const fs::path recording = dir_.path() / "rec.json";
  put(recording, R"({"title": "Login", "steps": [{"type": "navigate", "url": "https://shop.example.com/"}]})");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"restore", "--revision", "1", "layers/a.toml"},
           {"import", "telegraf", source.string()},
           {"test", "import-chrome", "login", recording.string(), "--owner", "web"},
           {"status"}}) {
    const RunResult r = run_now(args, root());
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, busy(pid)) << args[0];
  }
  EXPECT_FALSE(fs::exists(root() / "tests"));
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported"));
  const RunResult r = pull->release();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run({"status"}, root()).out, "base r2\nno changes\n");
}

// A working copy moved while a pull runs: written where it is now, whole, and its old path is
// never made again, whether it moved while the pull waited for its lock or while it wrote.
TEST_F(OneWriterE2e, AWorkingCopyMovedWhileAPullRunsIsWrittenWhereItIsNow) {
  serve_revision(1, {{"layers/a.toml", "a = 1\n"}, {"layers/gone.toml", "g = 1\n"}});
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  serve_revision(2, {{"layers/a.toml", "a = 2\n"}, {"routes/r.toml", "r = 2\n"}});
  const fs::path moved = dir_.path() / "moved";
  auto pull = held({"spec", "pull"}, root(), "working-copy-locked");
  ASSERT_GT(pull->reached(), 0);
  fs::rename(root(), moved);
  RunResult r = pull->release();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "r2: 2 files in " + moved.string() + "\n");
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(run({"status"}, moved).out, "base r2\nno changes\n");
  EXPECT_FALSE(fs::exists(moved / "layers" / "gone.toml"));

  serve_revision(3, {{"layers/a.toml", "a = 3\n"}, {"routes/r.toml", "r = 3\n"}});
  pull = held({"spec", "pull"}, moved, "temporary-written/a.toml");
  ASSERT_GT(pull->reached(), 0);
  fs::rename(moved, root());
  r = pull->release();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(run({"status"}, root()).out, "base r3\nno changes\n");
  EXPECT_EQ(get(root() / "routes" / "r.toml"), "r = 3\n");
}

// Copies made with hard links share every file, the lock file too: each copy's writer gives its
// own lock a file of its own, so that the copies never lock each other out.
TEST_F(OneWriterE2e, CopiesMadeWithHardLinksDoNotLockEachOtherOut) {
  serve_revision(1, {{"layers/a.toml", "a = 1\n"}});
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  const fs::path copy = dir_.path() / "copy";
  fs::copy(root(), copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  ASSERT_EQ(fs::hard_link_count(copy / ".halvorn" / "lock"), 2u);
  auto pull = held({"spec", "pull"}, root(), "working-copy-locked");
  ASSERT_GT(pull->reached(), 0);
  const RunResult other = run_now({"spec", "pull"}, copy);
  EXPECT_EQ(other.code, 0) << other.err;
  const RunResult r = pull->release();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::hard_link_count(copy / ".halvorn" / "lock"), 1u);
  EXPECT_EQ(fs::hard_link_count(root() / ".halvorn" / "lock"), 1u);
}

// One configuration reached by two names (a link and its target) has one lock: logins at once
// through either name keep every context.
TEST_F(OneWriterE2e, LoginsThroughTwoNamesOfOneConfigurationKeepEveryContext) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const fs::path target = dir_.path() / "dotfiles" / "config.toml";
  fs::create_directories(target.parent_path());
  fs::create_symlink(target, dir_.path() / "linked.toml");
  constexpr int kLogins = 24;
  std::vector<std::thread> runs;
  std::vector<RunResult> results(kLogins);
  for (int i = 0; i < kLogins; ++i) {
    runs.emplace_back([&, i] {
      RunOptions opt = with(dir_.path(), {{"HALVORNCTL_LOCK_WAIT_MS", "600000"}});
      opt.env["HALVORNCTL_CONFIG"] = (i % 2 == 0 ? dir_.path() / "linked.toml" : target).string();
      opt.stdin_text = "hvt_token" + std::to_string(i) + "\n";
      results[static_cast<std::size_t>(i)] = hv::test::run_program(
          {"login", "--server", platform_.http_url(), "--name", "c" + std::to_string(i)}, opt);
    });
  }
  for (std::thread& t : runs) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.code, 0) << r.err;
  RunOptions opt = with(dir_.path(), {});
  opt.env["HALVORNCTL_CONFIG"] = target.string();
  const RunResult r = hv::test::run_program({"-o", "json", "context", "list"}, opt);
  EXPECT_EQ(hv::core::parse_json(r.out).size(), static_cast<std::size_t>(kLogins)) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "linked.toml"));
  EXPECT_FALSE(fs::exists(dir_.path() / "linked.toml.lock"));
}

// A configuration whose folder cannot be made is refused naming that folder and the error of
// making it.
TEST_F(OneWriterE2e, AConfigurationFolderThatCannotBeMadeIsNamed) {
  put(dir_.path() / "blocker", "x");
  RunOptions opt = with(dir_.path(), {});
  opt.env["HALVORNCTL_CONFIG"] = (dir_.path() / "blocker" / "sub" / "config.toml").string();
  const RunResult r = hv::test::run_program({"context", "use", "x"}, opt);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "blocker").string() + ": " + hv::os_error_text(ENOTDIR) + "\n");
}

// Run by root with a user's HOME and no configuration yet (sudo), login makes the folders, the
// file and its lock the user's, so that the user can go on without root.
TEST_F(OneWriterE2e, ANewConfigurationMadeByRootInAUsersHomeIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  constexpr uid_t kNobody = 65534;
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const fs::path home = dir_.path() / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  RunOptions opt = with(dir_.path(), {});
  opt.env.erase("HALVORNCTL_CONFIG");
  opt.env["HOME"] = home.string();
  opt.stdin_text = "hvt_token\n";
  const RunResult r = hv::test::run_program({"login", "--server", platform_.http_url(), "--name", "c"}, opt);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path folder = home / ".config" / "halvornctl";
  for (const fs::path& p : {home / ".config", folder, folder / "config.toml", folder / "config.toml.lock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, kNobody) << p;
    EXPECT_EQ(st.st_gid, kNobody) << p;
  }
}

}  // namespace
