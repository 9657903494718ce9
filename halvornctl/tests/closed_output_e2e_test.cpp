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
