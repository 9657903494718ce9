// A command whose standard output's reader has gone (`halvornctl user list | head -1`): it
// ends quietly, as a program ended by SIGPIPE does.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform_e2e.hpp"

namespace hv::test {
namespace {

// How a program run with standard output into a pipe whose read end is closed before it
// starts ended: its wait status and standard error. Every write to standard output meets the
// closed pipe, whatever the timing.
struct ClosedPipeRun {
  int status = 0;
  std::string err;
};

ClosedPipeRun run_into_closed_pipe(const std::vector<std::string>& args, const RunOptions& opt) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ::close(out[0]);  // the reader is gone before the program writes
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, opt.cwd.c_str());
  std::vector<std::string> argv_s{opt.program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : opt.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, opt.program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("spawn failed");
  ClosedPipeRun r;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

class ClosedOutputE2e : public PlatformE2e {};

TEST_F(ClosedOutputE2e, AListingIntoAPipeWhoseReaderHasGoneEndsQuietlyBySigpipe) {
  // Two pages: the first write fails, and the command stops there, in text and JSON alike.
  platform_.pages("/api/v1/users", {Json{{{"id", "u-1"}, {"kind", "local"}, {"display_name", "Ada"}}},
                                    Json{{{"id", "u-2"}, {"kind", "oidc"}, {"display_name", "Bob"}}}});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"user", "list"}, {"user", "list", "-o", "json"}, {"-o", "json", "user", "list"}}) {
    SCOPED_TRACE(args.back());
    const ClosedPipeRun r = run_into_closed_pipe(args, options(dir_.path()));
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit status " << WEXITSTATUS(r.status);
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
  }
  // The same listing into a reader that stays: all of it, exit 0.
  const RunResult whole = run({"user", "list", "-o", "json"});
  EXPECT_EQ(whole.code, 0) << whole.err;
  EXPECT_NE(whole.out.find("u-2"), std::string::npos);
}

TEST_F(ClosedOutputE2e, AFailureOfItsOwnIsStillReported) {
  // Only the closed pipe is quiet: a command that fails before it writes says why, with its
  // own exit code.
  platform_.on("GET", "/api/v1/users", Answer::json({{"title", "nope"}, {"status", 403}}, 403));
  const ClosedPipeRun r = run_into_closed_pipe({"user", "list"}, options(dir_.path()));
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_NE(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace hv::test
