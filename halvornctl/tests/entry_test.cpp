// End-to-end tests of the process entry: the built binary, run with a controlled environment.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>

#include "process_helper.hpp"

namespace {

using hv::test::RunOptions;
using hv::test::RunResult;
using hv::test::TempDir;

class EntryTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    RunOptions opt;
    // No configuration file is involved: every path points into an empty directory.
    opt.env = {{"HOME", dir_.path().string()}, {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()}};
    return hv::test::run_program(args, opt);
  }
  TempDir dir_;
};

// The names listed under "Commands:" of a help text, in order.
std::vector<std::string> command_list(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help);
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line == "Commands:") {
      in_section = true;
      continue;
    }
    if (!in_section) continue;
    if (line.empty()) break;
    std::istringstream words(line);
    std::string first;
    words >> first;
    names.push_back(first);
  }
  return names;
}

TEST_F(EntryTest, VersionNamesTheProgramAndTheSourceRevision) {
  RunResult r = run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("halvornctl 1\\.0\\.0-rc\\.10 \\([0-9a-f]{12}\\)\n"))) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run({"-V"}).out, r.out);
}

TEST_F(EntryTest, HelpListsTheCommandsInOrderThenHelp) {
  RunResult r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> expected = {
      "login", "context", "commands", "spec", "status", "diff", "log", "restore", "rebase", "validate", "render",
      "explain", "impact", "changeset", "hosts", "host", "agents", "agent", "placements", "inventory", "targets",
      "releases", "rollout", "pin", "secret", "test", "suite", "monitor", "environment", "runner", "usage",
      "telegraf-parse", "vector-vrl", "mib", "import", "catalog", "user", "team", "role-binding", "connection",
      "connector", "service-account", "token", "mcp-grant", "enrollment-token", "trust-anchor", "zone", "audit",
      "assistant", "tenant", "platform", "help"};
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(command_list(r.out), expected);
  // Plain text: no terminal styling when written to a pipe.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(EntryTest, HelpOfAGroupGoesToStandardOutput) {
  RunResult r = run({"host", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage: halvornctl host"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(EntryTest, MissingCommandShowsTheHelpAsAnError) {
  // The same help text as --help, but on standard error with exit code 2.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"host"}, {"tenant"}}) {
    RunResult r = run(args);
    std::vector<std::string> with_help = args;
    with_help.push_back("--help");
    RunResult help = run(with_help);
    std::string what = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.code, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_NE(r.err.find("Usage: halvornctl"), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err, help.out) << what;
  }
}

TEST_F(EntryTest, ParseErrorsGoToStandardErrorWithCodeTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"hots"}, {"Hosts"}, {"changesets"}, {"hosts", "--version"}, {"status", "extra"}, {"--output", "JSON", "hosts"},
      {"-o", "yaml", "hosts"}, {"tenant", "show", "extra"}, {"context", "use"}, {"login"}};
  for (const auto& args : cases) {
    RunResult r = run(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << args[0] << ": " << r.err;
  }
}

TEST_F(EntryTest, UsageAlwaysNamesTheProgramHalvornctl) {
  RunOptions opt;
  opt.env = {{"HOME", dir_.path().string()}};
  opt.argv0 = "some-other-name";
  RunResult r = hv::test::run_program({"--help"}, opt);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage: halvornctl"), std::string::npos);
  EXPECT_EQ(r.out.find("some-other-name"), std::string::npos);
  r = hv::test::run_program({"--version"}, opt);
  EXPECT_EQ(r.out.rfind("halvornctl ", 0), 0u) << r.out;
}

TEST_F(EntryTest, LoginWithoutATokenFailsWithOneLine) {
  // With nothing on standard input login fails at the token, before any request.
  RunResult r = run({"login", "--server", "https://example.test"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: an API token starts with hvt_\n");
}

TEST_F(EntryTest, ClosedStandardOutputEndsTheRunAsSigpipeDoes) {
  // SIGPIPE is ignored while the command runs: the write fails as EPIPE and the command stops
  // there; then the process ends by SIGPIPE, as a program that does not ignore it would.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    char* argv[] = {const_cast<char*>("halvornctl"), const_cast<char*>("--help"), nullptr};
    char* envp[] = {nullptr};
    ::execve(HALVORNCTL_BIN, argv, envp);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

}  // namespace
