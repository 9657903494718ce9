// A create whose answer does not reach the user whole: cut once the request went out, refused
// after it arrived, or printed into a pipe whose reader has gone. The platform may have acted,
// so the error names the request and how to revoke what it made, and a secret that arrived is
// kept aside, never dropped.
#include <signal.h>
#include <sys/stat.h>

#include "kept_aside.hpp"
#include "platform_e2e.hpp"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

const std::string kTokenHint =
    "the token \"ci\" may have been created: find it with `halvornctl token list` and revoke it with `halvornctl "
    "token revoke ID`";
const std::string kEnrollmentTokenHint =
    "the enrollment token \"edge\" may have been created: find it with `halvornctl enrollment-token list` and revoke "
    "it with `halvornctl enrollment-token revoke \"edge\"`";

class CreatedSecretE2e : public PlatformE2e {
 protected:
  fs::path kept(const std::string& name) const {
    return kept_aside_file(dir_.path() / ".local/state/halvornctl/enrollments", name);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
  }
  // Trailer lines past what is read of them.
  static Answer with_flood_of_trailers(Answer answer) {
    for (int i = 0; i < 700; ++i) answer.trailers.emplace_back("x-t" + std::to_string(i), std::string(100, 't'));
    return answer;
  }
};

TEST_F(CreatedSecretE2e, ACreateCutOnceItWentOutNamesItsRequestAndMayHaveCreated) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string hint;
    bool agent = false;
  };
  const std::vector<Case> cases = {
      {{"token", "create", "ci"}, "/api/v1/tokens", kTokenHint},
      {{"enrollment-token", "create", "edge", "--kind", "vector"}, "/api/v1/enrollment-tokens", kEnrollmentTokenHint},
      {{"agent", "enroll", "vector", "--out", "v.toml", "--hostname", "web-1", "--token", "hve_x", "--agent-url",
        platform_.https_url()},
       "/agent/v1/vector/enroll",
       "web-1 may have been enrolled: find it with `halvornctl host show web-1` and revoke its credential with "
       "`halvornctl agent revoke-credential web-1 --kind vector`",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform_.clear_log();
    // The answer's header block and the beginning of its body, then the connection is cut.
    platform_.on("POST", c.path, Answer::dropped(R"({"token":"hvt_n)", 201));
    RunOptions opt = options(dir_.path());
    opt.env["HALVORNCTL_CA_CERT"] = platform_.pki().ca_cert.string();
    const RunResult r = run_program(c.args, opt);
    const std::string base = c.agent ? platform_.https_url() : platform_.http_url();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: POST " + base + c.path + ": transfer closed with 16 bytes remaining to read; " + c.hint + "\n");
    // Sent once: a create of a secret is never sent again.
    EXPECT_EQ(platform_.requests("POST", c.path).size(), 1u);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "v.toml"));
}

TEST_F(CreatedSecretE2e, ASecretThatCannotBePrintedIsKeptAsideAndTheErrorSaysWhere) {
  const Json token = {{"id", "t-1"}, {"name", "ci"}, {"token", "hvt_new"}};
  const Json enrollment_token = {{"id", "e-1"}, {"name", "edge"}, {"token", "hve_new"}};
  // Standard output's reader has gone: the secret would be printed nowhere.
  platform_.on("POST", "/api/v1/tokens", Answer::json(token, 201));
  platform_.on("POST", "/api/v1/enrollment-tokens", Answer::json(enrollment_token, 201));
  const struct {
    std::vector<std::string> args;
    std::string what, kept_name;
    Json answer;
  } closed[] = {
      {{"token", "create", "ci"}, "token", "ci-token-answer.json", token},
      {{"-o", "json", "token", "create", "ci"}, "token", "ci-token-answer.json", token},
      {{"enrollment-token", "create", "edge", "--kind", "vector"}, "enrollment token",
       "edge-enrollment-token-answer.json", enrollment_token},
  };
  for (const auto& c : closed) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ClosedPipeRun r = run_into_closed_pipe(c.args, options(dir_.path()));
    const std::vector<fs::path> files = kept_aside_files(dir_.path() / ".local/state/halvornctl/enrollments", c.kept_name);
    ASSERT_FALSE(files.empty());
    const fs::path file = files.back();
    EXPECT_EQ(r.err, "error: writing standard output: Broken pipe (os error 32); the " + c.what +
                         " the platform handed out is kept in " + file.string() + ", readable by you alone\n");
    EXPECT_EQ(Json::parse(get(file)).at("token"), c.answer.at("token"));
    EXPECT_EQ(mode_of(file), 0600u);
    // The process still ends as one whose reader went away does.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit status " << WEXITSTATUS(r.status);
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
    fs::remove(file);
  }

  // An answer that arrived whole, its trailers refused after it: kept, nothing printed.
  platform_.on("POST", "/api/v1/tokens", with_flood_of_trailers(Answer::json(token, 201)));
  const RunResult r = run({"token", "create", "ci"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const fs::path file = kept("ci-token-answer.json");
  EXPECT_EQ(r.err, "error: POST " + platform_.http_url() +
                       "/api/v1/tokens: the answer's trailers are larger than 65536 bytes; the token the platform "
                       "handed out is kept in " + file.string() + ", readable by you alone\n");
  EXPECT_EQ(Json::parse(get(file)), token);
}

}  // namespace
}  // namespace hv::test
