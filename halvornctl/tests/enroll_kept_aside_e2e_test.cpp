// `agent enroll` keeps every credential it could not deliver in a file of its own: a later
// refused enrollment, of the same instance or of none, never replaces one kept before.
#include <sys/stat.h>

#include <set>

#include "kept_aside.hpp"
#include "platform_e2e.hpp"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class EnrollKeptAsideE2e : public PlatformE2e {
 protected:
  RunResult enroll(const std::vector<std::string>& args) {
    RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_CA_CERT", platform_.pki().ca_cert.string()},
               {"HALVORN_ENROLLMENT_TOKEN", "hve_secret"}};
    opt.cwd = dir_.path();
    std::vector<std::string> words = {"agent", "enroll"};
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), {"--hostname", "h", "--agent-url", platform_.https_url()});
    return run_program(words, opt);
  }
  fs::path folder() const { return dir_.path() / ".local/state/halvornctl/enrollments"; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
  }
};

TEST_F(EnrollKeptAsideE2e, TwoRefusedEnrollmentsKeepBothCredentials) {
  const std::string lines = "the enrollment answer's instance_id contains a carriage return, line feed or NUL character";
  const std::string hint = ", readable by you alone: it is the enrollment answer as it came: h may have been enrolled";
  const struct {
    std::vector<std::string> args;
    Json first, second;
    std::string kept_name;
    std::string refusal;
  } cases[] = {
      // The same instance id both times.
      {{"halvorn-agent"}, {{"token", "hva-1"}, {"instance_id", "i-1\n"}}, {{"token", "hva-2"}, {"instance_id", "i-1\n"}},
       "i-1_-halvorn-agent-answer.json", lines},
      // No instance id at all.
      {{"logstash", "--out", "l.env"}, {{"environment", "E=1\n"}}, {{"environment", "E=2\n"}},
       "instance-logstash-answer.json", "the enrollment response has no settings_block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept_name);
    std::set<fs::path> named;
    for (const Json& answer : {c.first, c.second}) {
      platform_.on("POST", "/agent/v1/" + c.args[0] + "/enroll", Answer::json(answer));
      const RunResult r = enroll(c.args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      // The error names the file this run kept the answer in.
      const std::string head = "error: " + c.refusal + "; the credential the platform handed out is kept in ";
      ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      const std::size_t end = r.err.find(hint, head.size());
      ASSERT_NE(end, std::string::npos) << r.err;
      const fs::path kept = r.err.substr(head.size(), end - head.size());
      EXPECT_TRUE(named.insert(kept).second) << kept;
      EXPECT_EQ(Json::parse(get(kept)), answer);
    }
    const std::vector<fs::path> kept = kept_aside_files(folder(), c.kept_name);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::set<fs::path>(kept.begin(), kept.end()), named);
    std::set<Json> held;
    for (const fs::path& k : kept) {
      held.insert(Json::parse(get(k)));
      EXPECT_EQ(mode_of(k), 0600u) << k;
    }
    EXPECT_EQ(held, (std::set<Json>{c.first, c.second}));
  }
  EXPECT_EQ(mode_of(folder()), 0700u);
}

}  // namespace
}  // namespace hv::test
