// `agent enroll` keeps every credential it could not deliver in a file of its own: a later
// refused enrollment, of the same instance or of none, never replaces one kept before.
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <utility>

#include "hv/test/as_user.hpp"
#include "hv/test/file_status.hpp"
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

// Run by root with a user's HOME (sudo keeping it), the folders a kept credential goes into are
// the user's, with the modes programs give them: the user's own refused enrollment later is
// kept there too, never written to standard output for want of a folder.
TEST_F(EnrollKeptAsideE2e, FoldersMadeByRootInAUsersHomeAreTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as root and as another user takes root";
  constexpr uid_t kUser = 1234;
  constexpr gid_t kGroup = 4321;
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  const fs::path home = dir_.path() / "ada";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kUser, kGroup), 0);
  fs::copy_file(platform_.pki().ca_cert, dir_.path() / "ca.pem");
  fs::permissions(dir_.path() / "ca.pem", static_cast<fs::perms>(0644));
  RunOptions opt;
  opt.env = {{"HOME", home.string()},
             {"HALVORNCTL_CONFIG", (home / "config.toml").string()},
             {"HALVORNCTL_CA_CERT", (dir_.path() / "ca.pem").string()},
             {"HALVORN_ENROLLMENT_TOKEN", "hve_secret"}};
  opt.cwd = home;
  const std::vector<std::string> args = {"agent", "enroll", "halvorn-agent", "--hostname", "h",
                                         "--agent-url", platform_.https_url()};
  const fs::path enrollments = home / ".local/state/halvornctl/enrollments";
  const std::string kept_in = "; the credential the platform handed out is kept in " + enrollments.string() + "/";

  platform_.on("POST", "/agent/v1/halvorn-agent/enroll", Answer::json({{"token", "hva-1"}, {"instance_id", "i-1\n"}}));
  const mode_t before = ::umask(022);
  RunResult r = run_program(args, opt);
  ::umask(before);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(kept_in), std::string::npos) << r.err;
  const std::pair<fs::path, unsigned> made[] = {{home / ".local", 0755},
                                                {home / ".local/state", 0755},
                                                {home / ".local/state/halvornctl", 0755},
                                                {enrollments, 0700}};
  for (const auto& [folder, mode] : made) {
    const FileStatus st = status_of(folder);
    EXPECT_EQ(st.uid, kUser) << folder;
    EXPECT_EQ(st.gid, kGroup) << folder;
    EXPECT_EQ(st.mode, mode) << folder;
  }

  // The user's own refused enrollment, afterwards: kept beside the first, nothing on standard
  // output. (What the run said is left in the user's home for this test to show.)
  platform_.on("POST", "/agent/v1/halvorn-agent/enroll", Answer::json({{"token", "hva-2"}, {"instance_id", "i-1\n"}}));
  const fs::path said = home / "said";
  EXPECT_EQ(hv::test::run_as({kUser, kGroup, {}},
                             [&] {
                               const RunResult mine = run_program(args, opt);
                               std::ofstream(said) << mine.code << "\n" << mine.out << "\n" << mine.err;
                               return mine.code == 1 && mine.out.empty() &&
                                              mine.err.find(kept_in) != std::string::npos
                                          ? 0
                                          : 1;
                             }),
            0)
      << get(said);
  EXPECT_EQ(kept_aside_files(enrollments, "i-1_-halvorn-agent-answer.json").size(), 2u);
}

}  // namespace
}  // namespace hv::test
