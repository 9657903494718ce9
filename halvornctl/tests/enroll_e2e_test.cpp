// `agent enroll` end to end: the built program against the double's HTTPS and mTLS listeners,
// every host file written under a temporary --root.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "hv/test/as_user.hpp"
#include "hv/test/file_status.hpp"
#include "kept_aside.hpp"
#include "platform_e2e.hpp"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// Runs `agent enroll` as the built program and checks what it leaves behind: exit code, output
// streams, files below the temporary folder and the requests the double logged. A test registers
// the listener's answers, runs the command and then reads the log; clear_log empties the log
// between steps, while registered answers stay until on() replaces them. Many of the rules checked
// concern order: what can be refused is refused before the enrollment token is sent, and a
// credential the listener has handed out must end up in its file, on standard output or in the
// private kept-aside folder.
class EnrollE2e : public PlatformE2e {
 protected:
  // The program with the double's CA trusted and an enrollment token in the environment.
  RunOptions options(const std::map<std::string, std::string>& extra = {}) const {
    RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_CA_CERT", platform_.pki().ca_cert.string()},
               {"HALVORN_ENROLLMENT_TOKEN", "hve_secret"}};
    // Assigned, not inserted: a test's own value replaces the default, as the sticky-folder test
    // does with its CA file. No server URL is set here, so a test has to name the listener with
    // --agent-url or a variable.
    for (auto& [k, v] : extra) opt.env[k] = v;
    opt.cwd = dir_.path();
    return opt;
  }
  RunResult enroll(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    // args starts with the kind of agent, telegraf for example; tests that loop over cases build
    // the request path from that first word.
    std::vector<std::string> words = {"agent", "enroll"};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(words, options(extra));
  }
  // The same with standard output going to `file`, as a shell's "> file" sends it.
  RunResult enroll_with_stdout(const std::string& file, const std::vector<std::string>& args) {
    // The shell takes the word after the script as $0 and the rest as $@, so the arguments reach
    // the program unsplit. exec puts the program in the shell's place, and its exit code and
    // standard error come back directly. file is pasted into the script as it is, so it has to be
    // a name that needs no quoting.
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" > " + file, HALVORNCTL_BIN, "agent", "enroll"};
    words.insert(words.end(), args.begin(), args.end());
    RunOptions opt = options();
    opt.program = "/bin/sh";
    return run_program(words, opt);
  }
  fs::path host() const { return dir_.path() / "host"; }
  std::string url() const { return platform_.https_url(); }
  // A Vector bootstrap as the listener renders it: the HTTP provider and its bearer token.
  static std::string vector_bootstrap(const std::string& listener, const std::string& token) {
    // --reuse reads two things back from such a file: the origin from url, which decides whether
    // the token may be sent, and the token from the Authorization line. Tests that store an older
    // bootstrap use the same shape.
    return "[provider]\ntype = \"http\"\nurl = \"" + listener +
           "/agent/v1/vector/config\"\n\n[provider.request.headers]\nAuthorization = \"Bearer " + token + "\"\n";
  }
  // A Logstash environment block naming its configuration URL with the instance key.
  static std::string logstash_block(const std::string& listener, const std::string& key) {
    // The instance key is part of the URL path here, so a check of this credential sends no
    // Authorization header.
    return "# BEGIN halvorn\nHALVORN_CONFIG_URL=" + listener + "/agent/v1/logstash/" + key +
           "/pipeline.conf\n# END halvorn\n";
  }
  // Where a credential whose file could not be written is kept: the one file named after
  // `name`, with the time and a random suffix.
  fs::path stranded(const std::string& name) const {
    // This is the default place below HOME, which options() points into the temporary folder. It
    // does not apply to a run that sets XDG_STATE_HOME, as the last test does.
    return kept_aside_file(dir_.path() / ".local/state/halvornctl/enrollments", name);
  }
};

TEST_F(EnrollE2e, TelegrafEnvToStandardOutputByteForByte) {
  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::json({{"env", "TELEGRAF_CONTROLLER_TOKEN=t\x1b\n"}}));
  // Without --out the credential itself is the output, so -o json makes no difference: both rounds
  // print the env text, ESC byte included. The trailing slash on the agent URL must not show in
  // the request, which is why both are found under the plain path afterwards.
  for (const char* mode : {"table", "json"}) {
    RunResult r = enroll({"telegraf", "-o", mode, "--hostname", "h1", "--agent-url", url() + "/"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "TELEGRAF_CONTROLLER_TOKEN=t\x1b\n");  // a pipe gets the bytes unchanged
    EXPECT_EQ(r.err, "");
  }
  const auto sent = platform_.requests("POST", "/agent/v1/telegraf/enroll");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].listener, "https");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer hve_secret");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("idempotency-key"), std::nullopt);
  Json body = sent[0].json();
  EXPECT_EQ(body["hostname"], "h1");
  EXPECT_TRUE(body["tls_cert"].is_null());
  EXPECT_TRUE(body["tls_key"].is_null());
  EXPECT_EQ(body.size(), 5u);
}

TEST_F(EnrollE2e, TelegrafPlistOverMutualTlsWithPendingApproval) {
  // There is no instance_id in this answer, so the confirmation has an empty name and two spaces
  // after "as". The 30s it carries must turn up in the property list.
  platform_.on("POST", "/agent/v1/telegraf/enroll",
               Answer::json({{"token", "tok"}, {"pending_approval", true}, {"watch_interval", "30s"}}));
  const auto& pki = platform_.pki();
  RunResult r = enroll({"telegraf", "--hostname", "mac", "--agent-url", platform_.mtls_url(), "--cert",
                        pki.client_cert.string(), "--key", pki.client_key.string(), "--out", "agent.PLIST",
                        "--telegraf-bin", "/bin/t"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The ending alone picks the property list, in capitals too, as no --format is given. Its mode
  // is 0600, where an environment file written with --out gets 0640.
  const fs::path out = dir_.path() / "agent.PLIST";
  EXPECT_EQ(r.out, "enrolled mac as  (pending approval); wrote " + out.string() + "\n");
  const std::string plist = get(out);
  EXPECT_NE(plist.find("<string>" + platform_.mtls_url() + "/agent/v1/telegraf/config</string>"), std::string::npos);
  EXPECT_NE(plist.find("<string>/bin/t</string>"), std::string::npos);
  EXPECT_NE(plist.find("<string>30s</string>"), std::string::npos);
  EXPECT_EQ(status_of(out).mode, 0600u);
  const auto sent = platform_.requests("POST", "/agent/v1/telegraf/enroll");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].listener, "mtls");
  // The common name comes from the certificate presented in the handshake, so the pair from --cert
  // and --key was used for the connection, besides being named by path in the body.
  EXPECT_EQ(sent[0].client_cert_cn, "test-agent");
  EXPECT_EQ(sent[0].json()["tls_cert"], fs::canonical(pki.client_cert).string());
}

TEST_F(EnrollE2e, ReuseKeepsAnAcceptedCredentialAndEnrollsAfterA401) {
  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::json({{"token", "tok1"}, {"instance_id", "i-1"}}));
  const std::vector<std::string> args = {"telegraf", "--hostname", "h", "--agent-url", url(), "--out", "t.env",
                                         "--reuse"};
  const std::string out = (dir_.path() / "t.env").string();

  RunResult r = enroll(args);  // no file yet: a normal enrollment
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h as i-1; wrote " + out + "\n");
  EXPECT_EQ(get(out), "TELEGRAF_CONTROLLER_TOKEN=tok1\nHALVORN_INSTANCE_ID=i-1\n");
  EXPECT_EQ(status_of(out).mode, 0640u);

  // Of the statuses tried, only the 401 further down counts as a refusal of the stored token. A
  // 404 or a 500 keeps the file as a 200 does, and the log shows the check alone, with no
  // enrollment after it.
  for (int status : {200, 404, 500}) {
    platform_.clear_log();
    platform_.on("GET", "/agent/v1/telegraf/config", Answer::empty(status));
    r = enroll(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "h is still enrolled; kept " + out + "\n");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /agent/v1/telegraf/config"})) << status;
  }
  EXPECT_EQ(platform_.requests()[0].header("authorization"), "Bearer tok1");

  platform_.clear_log();
  platform_.on("GET", "/agent/v1/telegraf/config", Answer::empty(401));
  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::json({{"token", "tok2"}, {"instance_id", "i-2"}}));
  r = enroll(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /agent/v1/telegraf/config", "POST /agent/v1/telegraf/enroll"}));
  EXPECT_EQ(get(out), "TELEGRAF_CONTROLLER_TOKEN=tok2\nHALVORN_INSTANCE_ID=i-2\n");

  // The platform agent has no check: with the file there, a usage error.
  r = enroll({"halvorn-agent", "--agent-url", url(), "--out", "t.env", "--reuse"});
  // t.env is still there from the steps above, and that matters: the refusal is expected where a
  // file exists to be checked.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --reuse supports telegraf, vector, logstash and alloy\n");
}

TEST_F(EnrollE2e, PlatformAgentEnvAndTheJsonAnswerWithoutCredentials) {
  platform_.on("POST", "/agent/v1/halvorn-agent/enroll", Answer::json({{"token", "hva_1"}, {"instance_id", "i-9"}}));
  RunResult r = enroll({"halvorn-agent", "-o", "json", "--hostname", "h", "--agent-url", url(), "--out", "a.env"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The credential goes to the file alone; the printed answer keeps its members but has the
  // token's value replaced, so JSON output does not carry it when --out is given.
  EXPECT_EQ(r.out, "{\n  \"instance_id\": \"i-9\",\n  \"token\": \"(redacted)\"\n}\n");
  EXPECT_EQ(get(dir_.path() / "a.env"),
            "HALVORN_SERVER_URL=" + url() + "\nHALVORN_AGENT_TOKEN=hva_1\nHALVORN_INSTANCE_ID=i-9\n");
  EXPECT_EQ(body("POST", "/agent/v1/halvorn-agent/enroll")["version"], "1.0.0-rc.10");
}

TEST_F(EnrollE2e, TheConfirmationIsOneLineWhateverTheNamesHold) {
  platform_.on("POST", "/agent/v1/halvorn-agent/enroll", Answer::json({{"token", "hva_1"}, {"instance_id", "i\t9"}}));
  RunResult r = enroll({"halvorn-agent", "--hostname", "h\nx", "--agent-url", url(), "--out", "a.env"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h\\nx as i\\t9; wrote " + (dir_.path() / "a.env").string() + "\n");
}

TEST_F(EnrollE2e, VectorHostFilesUnderRootWithTheServiceGroup) {
  // The group id is looked up in ROOT's own etc/group: 4242 has to come from there, not from the
  // machine the test runs on.
  put(host() / "etc/group", "root:x:0:\nvector:x:4242:\n");
  // The old VECTOR_CONFIG line is indented and must be recognised and dropped all the same; the
  // new one goes to the end, and VECTOR_THREADS stays. The new value is /etc/vector/halvorn.toml
  // without ROOT, the path as the agent will see it on its host.
  put(host() / "etc/default/vector", "  VECTOR_CONFIG=/old.toml\nVECTOR_THREADS=2\n");
  // Giving a file to another owner takes root, so the test stops here when run as an ordinary
  // user. The odd ids show below whether the rewritten file kept its owner.
  ASSERT_EQ(::chown((host() / "etc/default/vector").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod((host() / "etc/default/vector").c_str(), 0664), 0);
  // The identity is presented to the listener as well as copied for the agent.
  const std::string key_pem = get(platform_.pki().client_key);
  put(dir_.path() / "c.pem", get(platform_.pki().client_cert));
  put(dir_.path() / "k.pem", key_pem);
  platform_.on("POST", "/agent/v1/vector/enroll",
               Answer::json({{"bootstrap", vector_bootstrap(url(), "hvv_1")}, {"instance_id", "v-1"}}));
  RunResult r = enroll({"vector", "--hostname", "h", "--agent-url", url(), "--root", "host", "--cert", "c.pem",
                        "--key", "k.pem", "--ca-cert", "/etc/ssl/ca.pem"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path root = dir_.path() / "host";
  // The CA path is not in this list: for vector it is passed on in the request's ca_file as given,
  // whereas logstash copies the file below its own folder.
  EXPECT_EQ(r.out, "enrolled h as v-1; wrote " + (root / "etc/vector/halvorn.toml").string() + ", " +
                       (root / "etc/vector/halvorn/cert.pem").string() + ", " +
                       (root / "etc/vector/halvorn/key.pem").string() + ", " + (root / "etc/default/vector").string() +
                       ", " + (root / "etc/systemd/system/vector.service.d/halvorn.conf").string() +
                       "\nnext: systemctl daemon-reload && systemctl enable --now vector\n");
  EXPECT_EQ(get(root / "etc/vector/halvorn.toml"), vector_bootstrap(url(), "hvv_1"));
  EXPECT_EQ(get(root / "etc/vector/halvorn/key.pem"), key_pem);
  // The service's group can read what it needs; the operator's file keeps mode and owner.
  for (const char* f : {"etc/vector/halvorn.toml", "etc/vector/halvorn/cert.pem", "etc/vector/halvorn/key.pem"}) {
    EXPECT_EQ(status_of(root / f).gid, 4242u) << f;
    EXPECT_EQ(status_of(root / f).mode, 0640u) << f;
  }
  EXPECT_EQ(get(root / "etc/default/vector"), "VECTOR_THREADS=2\nVECTOR_CONFIG=/etc/vector/halvorn.toml\n");
  const FileStatus defaults = status_of(root / "etc/default/vector");
  EXPECT_EQ(defaults.mode, 0664u);
  EXPECT_EQ(defaults.uid, 1234u);
  EXPECT_EQ(defaults.gid, 5678u);
  EXPECT_EQ(get(root / "etc/systemd/system/vector.service.d/halvorn.conf"),
            "# Written by Halvorn enrollment (docs/agents/vector.md §2).\n[Unit]\nStartLimitIntervalSec=0\n\n"
            "[Service]\nExecStartPre=\nExecReload=\nRestartSec=10s\nStartLimitInterval=0\n");
  EXPECT_EQ(body("POST", "/agent/v1/vector/enroll")["ca_file"], "/etc/ssl/ca.pem");

  // JSON mode prints the answer alone, its bootstrap redacted; --reuse reads the bootstrap.
  r = enroll({"vector", "-o", "json", "--hostname", "h", "--agent-url", url(), "--out", "v.toml"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"bootstrap\": \"(redacted)\",\n  \"instance_id\": \"v-1\"\n}\n");
  platform_.clear_log();
  platform_.on("GET", "/agent/v1/vector/config", Answer::empty(200));
  r = enroll({"vector", "--hostname", "h", "--agent-url", url(), "--out", "v.toml", "--reuse"});
  EXPECT_EQ(r.out, "h is still enrolled; kept " + (dir_.path() / "v.toml").string() + "\n");
  EXPECT_EQ(platform_.requests()[0].header("authorization"), "Bearer hvv_1");
}

TEST_F(EnrollE2e, LogstashSettingsEnvironmentAndCa) {
  const fs::path root = host();
  // The block between the markers is an earlier one. It has to vanish, not gain a second beside
  // it: the result is the worker line, a blank line and the new block.
  put(root / "etc/logstash/logstash.yml", "pipeline.workers: 2\n# BEGIN halvorn\npath.config: /old\n# END halvorn\n");
  ASSERT_EQ(::chown((root / "etc/logstash/logstash.yml").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod((root / "etc/logstash/logstash.yml").c_str(), 0660), 0);
  // etc/sysconfig exists and etc/default does not, so the environment goes to sysconfig; the check
  // further down makes sure no etc/default/logstash appears as well. With neither folder, the next
  // test gets etc/default.
  fs::create_directories(root / "etc/sysconfig");
  // RUBYOPT is expected to go: the file ends as LS_HEAP=1g followed by the new block.
  put(root / "etc/sysconfig/logstash", "LS_HEAP=1g\nRUBYOPT=-W0\n");
  put(root / "etc/group", "logstash:x:4343:\n");
  put(dir_.path() / "ca.pem", "CA\n");
  const std::string env_block = logstash_block(url(), "hvl_k1");
  platform_.on("POST", "/agent/v1/logstash/enroll",
               Answer::json({{"environment", env_block},
                             {"settings_block", "# BEGIN halvorn\npath.config: x\n# END halvorn\n"},
                             {"instance_id", "l-1"}}));
  RunResult r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--root", "host", "--ca-cert", "ca.pem"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h as l-1; wrote " + (root / "etc/logstash/logstash.yml").string() + ", " +
                       (root / "etc/sysconfig/logstash").string() + ", " +
                       (root / "etc/logstash/halvorn/ca.pem").string() +
                       "\nnext: systemctl restart logstash (its pipelines.yml is no longer used); the heartbeat "
                       "trusts the CA once heartbeat.caFile = \"/etc/logstash/halvorn/ca.pem\" is set in "
                       "settings/logstash.toml\n");
  EXPECT_EQ(get(root / "etc/logstash/logstash.yml"),
            "pipeline.workers: 2\n\n# BEGIN halvorn\npath.config: x\n# END halvorn\n");
  const FileStatus yml = status_of(root / "etc/logstash/logstash.yml");
  EXPECT_EQ(yml.mode, 0660u);
  EXPECT_EQ(yml.uid, 1234u);
  EXPECT_EQ(yml.gid, 5678u);
  EXPECT_EQ(get(root / "etc/sysconfig/logstash"), "LS_HEAP=1g\n" + env_block);
  EXPECT_EQ(status_of(root / "etc/sysconfig/logstash").gid, 4343u);
  EXPECT_EQ(get(root / "etc/logstash/halvorn/ca.pem"), "CA\n");
  EXPECT_FALSE(fs::exists(root / "etc/default/logstash"));
  EXPECT_EQ(body("POST", "/agent/v1/logstash/enroll")["ca_file"], "/etc/logstash/halvorn/ca.pem");

  // The environment block with --out, then --reuse checks its instance key without headers.
  r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--out", "ls.env"});
  ASSERT_EQ(r.code, 0) << r.err;
  platform_.clear_log();
  platform_.on("GET", "/agent/v1/logstash/hvl_k1/pipeline.conf", Answer::empty(401));
  r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--out", "ls.env", "--reuse"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /agent/v1/logstash/hvl_k1/pipeline.conf",
                                                 "POST /agent/v1/logstash/enroll"}));
  EXPECT_EQ(platform_.requests()[0].header("authorization"), std::nullopt);

  // A settings file that sets what the platform owns is refused before anything is written.
  put(root / "etc/logstash/logstash.yml", "path.config: /etc/x\n");
  // Removed so that its absence after the refused run proves something: the earlier enrollment had
  // written it.
  fs::remove(root / "etc/sysconfig/logstash");
  platform_.clear_log();
  r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--root", "host"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: " + (root / "etc/logstash/logstash.yml").string() +
                       ": path.config is set in logstash.yml; remove it, Halvorn sets it\n");
  EXPECT_FALSE(fs::exists(root / "etc/sysconfig/logstash"));
  EXPECT_TRUE(platform_.requests().empty()) << "refused before the token is sent";

  r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--root", "nowhere"});
  // A ROOT without logstash.yml is refused rather than given a fresh one, since an absent settings
  // file is taken as a sign that Logstash is not there.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "nowhere/etc/logstash/logstash.yml").string() +
                       ": No such file or directory (os error 2); is Logstash installed?\n");
}

TEST_F(EnrollE2e, LogstashIdentityFilesAlreadyInPlaceAndAMissingSource) {
  const fs::path root = host();
  // An empty settings file is enough to count as installed. It ends as the block alone, without
  // the blank line that separates the block from existing text in the test before.
  put(root / "etc/logstash/logstash.yml", "");
  const fs::path cert = root / "etc/logstash/halvorn/cert.pem";
  put(cert, get(platform_.pki().client_cert));
  // The inode is noted because a file written anew and renamed into place would get another; the
  // same number afterwards shows that the certificate was not replaced, though the confirmation
  // lists it.
  struct stat before {};
  ::lstat(cert.c_str(), &before);
  platform_.on("POST", "/agent/v1/logstash/enroll",
               Answer::json({{"environment", "E=1\n"}, {"settings_block", "S\n"}, {"instance_id", "l-2"}}));
  // The certificate named by its destination is listed but not copied; no /etc/default or
  // /etc/sysconfig folder: the environment file goes to a new /etc/default/logstash.
  RunResult r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--root", "host", "--cert",
                        cert.string(), "--key", platform_.pki().client_key.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h as l-2; wrote " + (root / "etc/logstash/logstash.yml").string() + ", " +
                       (root / "etc/default/logstash").string() + ", " + cert.string() + ", " +
                       (root / "etc/logstash/halvorn/key.pem").string() +
                       "\nnext: systemctl restart logstash (its pipelines.yml is no longer used)\n");
  struct stat after {};
  ::lstat(cert.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(get(root / "etc/logstash/logstash.yml"), "S\n");
  EXPECT_EQ(get(root / "etc/default/logstash"), "E=1\n");

  // A CA source that is not there: an error naming it, before the token is sent.
  platform_.clear_log();
  r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--root", "host", "--ca-cert", "missing.pem"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "missing.pem").string() + ": No such file or directory (os error 2)\n");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(EnrollE2e, ALinkOutOfTheRootIsNotWrittenThrough) {
  // An absolute link in a mounted image names this host's own file: it is refused, untouched.
  const fs::path root = host();
  const fs::path outside = dir_.path() / "hosts-own-logstash.yml";
  put(outside, "mine\n");
  fs::create_directories(root / "etc/logstash");
  fs::create_symlink(outside, root / "etc/logstash/logstash.yml");
  // An answer is ready, so a run that wrongly went on would get its credential and write it; the
  // checks on the outside file and the log would then notice.
  platform_.on("POST", "/agent/v1/logstash/enroll",
               Answer::json({{"environment", "E=1\n"}, {"settings_block", "S\n"}, {"instance_id", "l-3"}}));
  RunResult r = enroll({"logstash", "--hostname", "h", "--agent-url", url(), "--root", "host"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (root / "etc/logstash/logstash.yml").string() + ": a link leads outside " +
                       root.string() + "\n");
  EXPECT_EQ(get(outside), "mine\n");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(EnrollE2e, ALinkedFolderLeavingTheRootIsRefusedBeforeTheTokenIsSent) {
  // Each folder on the way to a host file, linked out of ROOT: nothing is sent, nothing is
  // written outside, and the error names the link.
  struct Case {
    std::string kind;
    std::string link;  // below ROOT
  };
  const std::vector<Case> cases = {
      {"vector", "etc"},
      {"vector", "etc/vector"},
      {"vector", "etc/default"},
      {"vector", "etc/systemd/system/vector.service.d"},
      {"logstash", "etc/default"},
      {"logstash", "etc/logstash/halvorn"},
  };
  const fs::path outside = dir_.path() / "outside";
  for (const Case& c : cases) {
    // The position in the vector, 0 to 5, gives each case a ROOT of its own. The subtraction works
    // because c refers to the element itself; a copy would have an unrelated address.
    const fs::path root = dir_.path() / ("root-" + std::to_string(&c - cases.data()));
    // Both files are written before the link takes a folder's place; logstash needs its settings
    // file to get past the check for an installation. For a link at etc the whole folder goes,
    // settings included, which is tried with vector alone.
    put(root / "etc/logstash/logstash.yml", "pipeline.workers: 2\n");
    put(root / "ca.pem", "CA\n");
    fs::create_directories(outside);
    // create_symlink fails where something exists, so the way is cleared first and the parent made
    // if it is missing, as etc/systemd/system is.
    fs::remove_all(root / c.link);
    fs::create_directories((root / c.link).parent_path());
    fs::create_symlink(outside, root / c.link);
    platform_.clear_log();
    RunResult r = enroll({c.kind, "--hostname", "h", "--agent-url", url(), "--root", root.string(), "--ca-cert",
                          (root / "ca.pem").string()});
    EXPECT_EQ(r.code, 1) << c.link;
    EXPECT_EQ(r.err, "error: " + (root / c.link).string() + ": a link leads outside " + root.string() + "\n");
    EXPECT_TRUE(platform_.requests().empty()) << c.link;
    EXPECT_TRUE(fs::is_empty(outside)) << c.link;
  }

  // A link that stays inside ROOT, relative or absolute, is followed; ROOT given as a link is
  // the folder it leads to, whether an absolute link names it by its real path or by the link.
  const fs::path root = host();
  const fs::path root_link = dir_.path() / "host-link";
  fs::create_directories(root / "opt/vector");
  fs::create_directories(root / "opt/default");
  fs::create_directories(root / "opt/systemd");
  fs::create_directories(root / "etc");
  fs::create_symlink(root, root_link);
  // Three spellings of a link that stays inside: relative to etc, absolute through the real ROOT,
  // and absolute through host-link. Both absolute ones have to count as inside although ROOT is
  // given as host-link.
  fs::create_symlink("../opt/vector", root / "etc/vector");
  fs::create_symlink(root / "opt/default", root / "etc/default");
  fs::create_symlink(root_link / "opt/systemd", root / "etc/systemd");
  platform_.on("POST", "/agent/v1/vector/enroll",
               Answer::json({{"bootstrap", vector_bootstrap(url(), "hvv_2")}, {"instance_id", "v-2"}}));
  RunResult r = enroll({"vector", "--hostname", "h", "--agent-url", url(), "--root", "host-link"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get(root / "opt/vector/halvorn.toml"), vector_bootstrap(url(), "hvv_2"));
  // The file lands below opt, but the value still reads /etc/vector: the agent is given the
  // ordinary path and follows the link itself.
  EXPECT_EQ(get(root / "opt/default/vector"), "VECTOR_CONFIG=/etc/vector/halvorn.toml\n");
  EXPECT_TRUE(fs::exists(root / "opt/systemd/system/vector.service.d/halvorn.conf"));
  // Writing must go through the linked folder, not put a real folder in the link's place.
  EXPECT_TRUE(fs::is_symlink(root / "etc/vector"));
}

TEST_F(EnrollE2e, OutNamingALinkOrAFolderIsRefusedBeforeTheTokenIsSent) {
  put(dir_.path() / "real.env", "mine\n");
  fs::create_symlink(dir_.path() / "real.env", dir_.path() / "link.env");
  fs::create_directories(dir_.path() / "folder.env");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "dangling");
  const std::string link = ": refusing to write through a symbolic link";
  const std::string dangling = (dir_.path() / "dangling").string() + ": a symbolic link to " +
                               (dir_.path() / "gone").string() + ", which does not exist";
  // --reuse does not lift the rule for link.env: the file behind it holds no credential to check,
  // so the run comes to writing and is refused like the others. For dangling/t.env the folder is
  // the link, and the error names the target it lacks.
  const std::vector<Case> cases = {
      {{"telegraf", "--out", "link.env"}, "link.env cannot be written: " + (dir_.path() / "link.env").string() + link},
      {{"vector", "--out", "link.env"}, "link.env cannot be written: " + (dir_.path() / "link.env").string() + link},
      {{"telegraf", "--out", "link.env", "--reuse"},
       "link.env cannot be written: " + (dir_.path() / "link.env").string() + link},
      {{"halvorn-agent", "--out", "folder.env"},
       "folder.env cannot be written: " + (dir_.path() / "folder.env").string() + ": Is a directory (os error 21)"},
      {{"telegraf", "--out", "dangling/t.env"}, "dangling/t.env cannot be written: " + dangling},
  };
  for (Case c : cases) {
    c.args.insert(c.args.end(), {"--hostname", "h", "--agent-url", url()});
    RunResult r = enroll(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, "error: --out " + c.err + "\n");
  }
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_EQ(get(dir_.path() / "real.env"), "mine\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
}

// In a sticky folder (mode +t, as /tmp) a file of another user cannot be replaced: it is refused
// before the token is spent, not found out once the credential has been handed out.
TEST_F(EnrollE2e, AnotherUsersFileInAStickyFolderIsRefusedBeforeTheTokenIsSpent) {
  if (::geteuid() != 0) GTEST_SKIP() << "arranging another user's file and running as a third takes root";
  // Three parties are needed: kUser runs the command, kOther owns the file, and root, running the
  // test, owns the folder. The owner of the file or of the folder could replace it despite the
  // sticky bit.
  constexpr uid_t kUser = 65534;
  constexpr uid_t kOther = 65533;
  // kUser has to get through this folder to reach anything in it, and the CA file is copied here
  // with mode 0644 so that it can be read whatever the rights on the double's own copy are.
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  const fs::path sticky = dir_.path() / "sticky";
  fs::create_directories(sticky);
  // chmod sets the exact bits; a mode given at creation would pass through the umask and could
  // lose the write bit for others that makes the sticky bit matter.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  put(sticky / "t.env", "TELEGRAF_CONTROLLER_TOKEN=theirs\n");
  ASSERT_EQ(::chown((sticky / "t.env").c_str(), kOther, kOther), 0);
  fs::copy_file(platform_.pki().ca_cert, dir_.path() / "ca.pem");
  fs::permissions(dir_.path() / "ca.pem", static_cast<fs::perms>(0644));
  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::json({{"token", "tok"}, {"instance_id", "i-1"}}));
  RunOptions opt = options({{"HALVORNCTL_CA_CERT", (dir_.path() / "ca.pem").string()}});
  const std::vector<std::string> args = {"agent", "enroll", "telegraf", "--hostname", "h", "--agent-url", url(),
                                         "--out", "sticky/t.env"};
  const std::string expected = "error: --out sticky/t.env cannot be written: " + (sticky / "t.env").string() +
                               ": belongs to another user (uid " + std::to_string(kOther) +
                               "), and only its owner may replace it in this sticky folder\n";
  EXPECT_EQ(hv::test::run_as({kUser, kUser, {}},
                             [&] {
                               const RunResult r = run_program(args, opt);
                               if (r.code == 2 && r.out.empty() && r.err == expected) return 0;
                               std::cerr << r.code << "\n" << r.out << "\n" << r.err;
                               return 1;
                             }),
            0);
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_EQ(get(sticky / "t.env"), "TELEGRAF_CONTROLLER_TOKEN=theirs\n");
  // Root may replace it (and does, once enrolled).
  const RunResult r = run_program(args, opt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get(sticky / "t.env"), "TELEGRAF_CONTROLLER_TOKEN=tok\nHALVORN_INSTANCE_ID=i-1\n");
}

TEST_F(EnrollE2e, AFileThatCannotBeReadIsNoMissingFile) {
  // Operator files and a stored credential that exist but cannot be read are errors naming
  // them, before the token is sent; none is taken for absent and replaced.
  const fs::path root = host();
  struct Case {
    std::vector<std::string> args;
    std::function<void()> arrange;
    std::string err;
  };
  const std::string bad_utf8 = "VECTOR_THREADS=\xff\n";
  // The cases cover bytes 0xff and 0xfe, which no UTF-8 text contains, a folder or a FIFO where a
  // file is expected, and a file one byte too long: (16 << 20) + 1 is 16777217 against a limit of
  // 16777216. The FIFO has to be recognised before it is read, since a plain open for reading
  // waits for a writer.
  const std::vector<Case> cases = {
      {{"vector", "--root", "host"},
       [&] { put(root / "etc/default/vector", bad_utf8); },
       (root / "etc/default/vector").string() + ": the file is not valid UTF-8 text"},
      {{"vector", "--root", "host"},
       [&] { fs::create_directories(root / "etc/default/vector"); },
       (root / "etc/default/vector").string() + ": Is a directory (os error 21)"},
      {{"vector", "--root", "host"},
       [&] { ASSERT_EQ(::mkfifo((root / "etc/group").c_str(), 0600), 0); },
       (root / "etc/group").string() + ": not a regular file"},
      {{"logstash", "--root", "host"},
       [&] {
         // The settings file has to be there and readable, or the run would stop at it and not
         // reach the environment file this case is about.
         put(root / "etc/logstash/logstash.yml", "");
         put(root / "etc/default/logstash", "LS_JAVA_OPTS=\xfe\n");
       },
       (root / "etc/default/logstash").string() + ": the file is not valid UTF-8 text"},
      {{"telegraf", "--out", "t.env", "--reuse"},
       [&] { put(dir_.path() / "t.env", "TELEGRAF_CONTROLLER_TOKEN=\xff\n"); },
       (dir_.path() / "t.env").string() + ": the file is not valid UTF-8 text"},
      {{"telegraf", "--out", "t.env", "--reuse"},
       [&] { put(dir_.path() / "t.env", std::string((16 << 20) + 1, 'x')); },
       (dir_.path() / "t.env").string() + ": file is larger than 16777216 bytes"},
  };
  for (Case c : cases) {
    // Leftovers of the case before could be met first, so both places are emptied. etc is made
    // before arrange runs, as mkfifo creates no parent folders.
    fs::remove_all(root);
    fs::remove_all(dir_.path() / "t.env");
    fs::create_directories(root / "etc");
    c.arrange();
    c.args.insert(c.args.end(), {"--hostname", "h", "--agent-url", url()});
    RunResult r = enroll(c.args);
    EXPECT_NE(r.code, 0) << c.err;
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
    EXPECT_TRUE(platform_.requests().empty()) << c.err;
  }
}

TEST_F(EnrollE2e, ReuseSendsAStoredCredentialOnlyToTheOriginItsFileNames) {
  const std::string elsewhere = "https://elsewhere.example:8444";
  platform_.on("POST", "/agent/v1/vector/enroll",
               Answer::json({{"bootstrap", vector_bootstrap(url(), "hvv_new")}, {"instance_id", "v-9"}}));
  platform_.on("POST", "/agent/v1/logstash/enroll",
               Answer::json({{"environment", logstash_block(url(), "hvl_new")}, {"settings_block", "S\n"}}));
  platform_.on("GET", "/agent/v1/vector/config", Answer::empty(200));
  platform_.on("GET", "/agent/v1/logstash/hvl_old/pipeline.conf", Answer::empty(200));
  struct Case {
    std::string kind;
    // The same credential is stored twice, once with an origin that is not this listener and once
    // with this one, so the origin alone decides between sending it and enrolling anew.
    std::string stored_elsewhere;
    std::string stored_here;
    std::string check;
  };
  const std::vector<Case> cases = {
      {"vector", vector_bootstrap(elsewhere, "hvv_old"), vector_bootstrap(url(), "hvv_old"),
       "GET /agent/v1/vector/config"},
      {"logstash", logstash_block(elsewhere, "hvl_old"), logstash_block(url(), "hvl_old"),
       "GET /agent/v1/logstash/hvl_old/pipeline.conf"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = {c.kind, "--hostname", "h", "--agent-url", url(), "--out", "f", "--reuse"};
    // Given for another server: it is not sent, the run says so, and a new enrollment replaces
    // the file.
    put(dir_.path() / "f", c.stored_elsewhere);
    platform_.clear_log();
    RunResult r = enroll(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "note: " + (dir_.path() / "f").string() + " holds a credential given for " + elsewhere +
                         ", not for " + url() + "; enrolling anew\n");
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /agent/v1/" + c.kind + "/enroll"})) << c.kind;
    for (const auto& sent : platform_.requests()) {
      // Both stored credentials contain _old. For logstash it would travel in the URL, for vector
      // in the Authorization header, so the target and the header are both checked.
      EXPECT_EQ(sent.target.find("_old"), std::string::npos);
      EXPECT_EQ(sent.header("authorization"), "Bearer hve_secret");
    }
    EXPECT_EQ(get(dir_.path() / "f").find("_old"), std::string::npos);
    // Given for this listener: checked and kept.
    put(dir_.path() / "f", c.stored_here);
    platform_.clear_log();
    r = enroll(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{c.check})) << c.kind;
    EXPECT_EQ(get(dir_.path() / "f"), c.stored_here);
  }
}

TEST_F(EnrollE2e, ACredentialWhoseFileFailsAfterTheAnswerIsKeptPrivately) {
  // The file system changes while the listener answers: the target becomes a folder.
  const auto answering = [&](const fs::path& blocked, Json answer) {
    // The double keeps this handler and calls it later, so both values are captured by copy.
    // Making the folder only now lets the checks before the request pass, which leaves the final
    // write as the step that fails. For sub/t.env it creates sub as well.
    return [blocked, answer](const hv::test::LoggedRequest&) {
      fs::create_directories(blocked);
      return Answer::json(answer);
    };
  };
  struct Case {
    std::vector<std::string> args;
    fs::path target;
    Json answer;
    std::string kept_name;
    std::string kept_text;
  };
  const fs::path root = host();
  // The kept name is made of the instance id and the file's name. In "../v 7" the slash and the
  // space become underscores, giving .._v_7, so an id from the listener cannot lead out of the
  // folder.
  const std::vector<Case> cases = {
      {{"telegraf", "--out", "sub/t.env"}, dir_.path() / "sub/t.env",
       Json{{"token", "tok"}, {"instance_id", "i-7"}}, "i-7-t.env",
       "TELEGRAF_CONTROLLER_TOKEN=tok\nHALVORN_INSTANCE_ID=i-7\n"},
      {{"vector", "--root", "host"}, root / "etc/vector/halvorn.toml",
       Json{{"bootstrap", vector_bootstrap(url(), "hvv_7")}, {"instance_id", "../v 7"}}, ".._v_7-halvorn.toml",
       vector_bootstrap(url(), "hvv_7")},
  };
  for (const Case& c : cases) {
    platform_.on("POST", "/agent/v1/" + c.args[0] + "/enroll", answering(c.target, c.answer));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--hostname", "h", "--agent-url", url()});
    RunResult r = enroll(args);
    EXPECT_EQ(r.code, 1);
    const fs::path kept = stranded(c.kept_name);
    EXPECT_EQ(r.err, "error: writing " + c.target.string() + ": Is a directory (os error 21); the credential the "
                     "platform handed out is kept in " + kept.string() +
                     ", readable by you alone: to finish by hand, move it to " + c.target.string() + " (mode 0640)\n");
    EXPECT_EQ(get(kept), c.kept_text);
    // 0600 on the file and 0700 on its folder back the message's words "readable by you alone".
    // The 0640 it mentions is the mode for the final place, once the file has been moved there by
    // hand.
    EXPECT_EQ(status_of(kept).mode, 0600u);
    EXPECT_EQ(status_of(kept.parent_path()).mode, 0700u);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(EnrollE2e, ACredentialStandardOutputCouldNotTakeIsKeptPrivately) {
  // A full disk behind "> file": the text is kept aside as for a file that could not be written.
  struct Case {
    std::vector<std::string> args;
    std::string kind;
    Json answer;
    std::string kept_name;
    std::string kept_text;
  };
  // No file name is given, so the kept name is built from the instance id and the kind,
  // i-1-telegraf.env for the first. The kept text is what standard output would have received in
  // full.
  const std::vector<Case> cases = {
      {{"telegraf"}, "telegraf", Json{{"token", "tok"}, {"instance_id", "i-1"}}, "i-1-telegraf.env",
       "TELEGRAF_CONTROLLER_TOKEN=tok\nHALVORN_INSTANCE_ID=i-1\n"},
      {{"halvorn-agent"}, "halvorn-agent", Json{{"token", "hva"}, {"instance_id", "i-2"}}, "i-2-halvorn-agent.env",
       "HALVORN_SERVER_URL=" + url() + "\nHALVORN_AGENT_TOKEN=hva\nHALVORN_INSTANCE_ID=i-2\n"},
  };
  for (const Case& c : cases) {
    platform_.on("POST", "/agent/v1/" + c.kind + "/enroll", Answer::json(c.answer));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--hostname", "h", "--agent-url", url()});
    // /dev/full opens like a file and refuses each write with "No space left on device", so the
    // failure comes once the credential is already in hand.
    RunResult r = enroll_with_stdout("/dev/full", args);
    EXPECT_EQ(r.code, 1) << c.kind;
    const fs::path kept = stranded(c.kept_name);
    EXPECT_EQ(r.err, "error: writing standard output: No space left on device (os error 28); the credential the "
                     "platform handed out is kept in " + kept.string() +
                     ", readable by you alone: it is what standard output was to receive\n");
    EXPECT_EQ(get(kept), c.kept_text);
    EXPECT_EQ(status_of(kept).mode, 0600u);
  }
  // A plain run with --format plist keeps the property list under its own name.
  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::json({{"token", "tok"}, {"instance_id", "i-3"}}));
  RunResult r = enroll_with_stdout("/dev/full", {"telegraf", "--format", "plist", "--agent-url", url()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(get(stranded("i-3-telegraf.plist")).find("<string>tok</string>"), std::string::npos) << r.err;
}

TEST_F(EnrollE2e, ReuseNeedsNoWritableFileToKeepACredential) {
  // A mounted secret: the --out file is a link into a folder this command may not write to.
  const fs::path secret = dir_.path() / "secret";
  put(secret / "t.env", "TELEGRAF_CONTROLLER_TOKEN=tok1\n");
  fs::create_symlink(secret / "t.env", dir_.path() / "t.env");
  // The mode stops an ordinary user from writing here; for root it does not, but the checks below
  // do not need it to, since the link itself is what gets refused. The mode is restored at the end
  // so that the folder can be emptied.
  ASSERT_EQ(::chmod(secret.c_str(), 0555), 0);
  const std::vector<std::string> args = {"telegraf", "--hostname", "h", "--agent-url", url(), "--out", "t.env",
                                         "--reuse"};
  platform_.on("GET", "/agent/v1/telegraf/config", Answer::empty(200));
  RunResult r = enroll(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "h is still enrolled; kept " + (dir_.path() / "t.env").string() + "\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /agent/v1/telegraf/config"}));

  // Refused: the file that would be written is checked now, before the token is spent.
  platform_.clear_log();
  platform_.on("GET", "/agent/v1/telegraf/config", Answer::empty(401));
  r = enroll(args);
  // A refused token turns the run into an enrollment, and now the link counts: exit code 2 with
  // the GET alone in the log. The test for refused --out names gets the same message without a
  // check, as its file holds no credential.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --out t.env cannot be written: " + (dir_.path() / "t.env").string() +
                       ": refusing to write through a symbolic link\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /agent/v1/telegraf/config"}));
  ::chmod(secret.c_str(), 0755);
  EXPECT_EQ(get(secret / "t.env"), "TELEGRAF_CONTROLLER_TOKEN=tok1\n");
}

TEST_F(EnrollE2e, VectorReuseReadsTheBootstrapsProviderAsToml) {
  const std::string config_url = url() + "/agent/v1/vector/config";
  // This starts with a table header, so it has to come last in each case: keys written after it
  // would belong to provider.request.headers.
  const std::string auth = "\n[provider.request.headers]\nAuthorization = \"Bearer hvv_old\"\n";
  platform_.on("GET", "/agent/v1/vector/config", Answer::empty(200));
  platform_.on("POST", "/agent/v1/vector/enroll",
               Answer::json({{"bootstrap", vector_bootstrap(url(), "hvv_new")}, {"instance_id", "v-9"}}));
  const fs::path file = dir_.path() / "v.toml";
  const std::string no_origin =
      "note: " + file.string() + " names no server its credential was given for; enrolling anew\n";
  struct Case {
    std::string stored;
    std::string err;  // empty: the credential is checked and kept
  };
  // The first three spell the same URL in other TOML forms: a literal string, dotted keys with a
  // multi-line string, a quoted key after a comment. A search for a line beginning with url and a
  // double-quoted value would miss them. The last three give no usable origin: a placeholder, no
  // url, and a table header without its closing bracket.
  const std::vector<Case> cases = {
      {"[provider]\ntype = 'http'\nurl = '" + config_url + "'\n" + auth, ""},
      {"provider.type = \"http\"\nprovider.url = \"\"\"" + config_url + "\"\"\"\n" + auth, ""},
      {"[provider] # the HTTP provider\n\"url\" = \"" + config_url + "\"\n" + auth, ""},
      // No URL Vector could take here: the credential is not sent, and the run says so.
      {"[provider]\nurl = \"${HALVORN_URL}/agent/v1/vector/config\"\n" + auth, no_origin},
      {"[provider]\ntype = \"http\"\n" + auth, no_origin},
      {"[provider\nurl = \"" + config_url + "\"\n" + auth, no_origin},
  };
  for (const Case& c : cases) {
    put(file, c.stored);
    platform_.clear_log();
    RunResult r = enroll({"vector", "--hostname", "h", "--agent-url", url(), "--out", "v.toml", "--reuse"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << c.stored;
    EXPECT_EQ(targets(), (std::vector<std::string>{c.err.empty() ? "GET /agent/v1/vector/config"
                                                                 : "POST /agent/v1/vector/enroll"}))
        << c.stored;
  }
}

TEST_F(EnrollE2e, OneEnrollmentIntoARootAtATime) {
  // A second run starts while the listener answers the first: it stops before it enrolls.
  const fs::path root = host();
  RunResult second;
  bool started = false;
  platform_.on("POST", "/agent/v1/vector/enroll", [&](const LoggedRequest&) {
    // The second run happens inside the answer to the first, which is therefore still running. The
    // flag keeps this to one level: if the second got through and enrolled, its request would land
    // here too and start a third. second is filled before the first gets its answer, so it can be
    // read once enroll returns.
    if (!started) {
      started = true;
      second = enroll({"vector", "--hostname", "h2", "--agent-url", url(), "--root", "host"});
    }
    return Answer::json({{"bootstrap", vector_bootstrap(url(), "hvv_1")}, {"instance_id", "v-1"}});
  });
  RunResult first = enroll({"vector", "--hostname", "h1", "--agent-url", url(), "--root", "host"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(second.code, 1);
  // The first is named by its process id, which the lock knows.
  const std::string tail = ") into " + root.string() + " is running; run this one again once it has ended\n";
  EXPECT_TRUE(second.err.starts_with("error: another enrollment (pid ") && second.err.ends_with(tail)) << second.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /agent/v1/vector/enroll"}));
  EXPECT_EQ(get(root / "etc/vector/halvorn.toml"), vector_bootstrap(url(), "hvv_1"));

  // Once the first has ended, the root is free again.
  RunResult again = enroll({"vector", "--hostname", "h2", "--agent-url", url(), "--root", "host"});
  // started is true by now, so the listener simply answers and the outcome depends on the lock
  // alone.
  EXPECT_EQ(again.code, 0) << again.err;
}

TEST_F(EnrollE2e, AnOutFileThatAppearedMeanwhileIsNotReplaced) {
  // Another run wrote the file while the listener answered this one: both credentials stay.
  const fs::path out = dir_.path() / "t.env";
  // No file exists when the run starts, so --reuse has nothing to check and enrolls. The file
  // appears during the answer, and the write has to fail with "File exists", not replace it; a
  // file already seen at the start is replaced, as the test with the 401 shows.
  platform_.on("POST", "/agent/v1/telegraf/enroll", [&](const LoggedRequest&) {
    put(out, "TELEGRAF_CONTROLLER_TOKEN=theirs\n");
    return Answer::json({{"token", "mine"}, {"instance_id", "i-5"}});
  });
  RunResult r = enroll({"telegraf", "--hostname", "h", "--agent-url", url(), "--out", "t.env", "--reuse"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(get(out), "TELEGRAF_CONTROLLER_TOKEN=theirs\n");
  EXPECT_EQ(get(stranded("i-5-t.env")), "TELEGRAF_CONTROLLER_TOKEN=mine\nHALVORN_INSTANCE_ID=i-5\n");
  EXPECT_EQ(r.err.rfind("error: writing " + out.string() + ": File exists (os error 17); the credential", 0), 0u)
      << r.err;
}

TEST_F(EnrollE2e, AlloyBootstrapAndItsTokenReusedOnlyForTheListenersOrigin) {
  RunResult r = enroll({"alloy", "--agent-url", url()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
  EXPECT_TRUE(platform_.requests().empty());

  platform_.on("POST", "/agent/v1/alloy/enroll", Answer::json({{"bootstrap", "b"}, {"instance_id", "a-1"}}));
  // For alloy the check is a POST to the collector's GetConfig, below the path its url names,
  // where the other kinds fetch their configuration with a GET.
  platform_.on("POST", "/agent/v1/alloy/collector.v1.CollectorService/GetConfig", Answer::empty(200));
  const auto reuse = [&](const std::string& remote_url) {
    // Each call stores the same token under another url, so the origin is the one thing that
    // differs between the two runs.
    put(dir_.path() / "a.alloy", "remotecfg {\n  url = \"" + remote_url + "\"\n  bearer_token = \"hva_tok\"\n}\n");
    platform_.clear_log();
    return enroll({"alloy", "--hostname", "h", "--agent-url", url(), "--out", "a.alloy", "--reuse", "--beyla"});
  };
  r = reuse(url() + "/agent/v1/alloy");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "h is still enrolled; kept " + (dir_.path() / "a.alloy").string() + "\n");
  ASSERT_EQ(platform_.requests().size(), 1u);
  const LoggedRequest check = platform_.requests()[0];
  EXPECT_EQ(check.header("authorization"), "Bearer hva_tok");
  EXPECT_EQ(check.header("content-type"), "application/proto");
  EXPECT_EQ(check.header("connect-protocol-version"), "1");
  // An empty body is a complete message here: protobuf leaves out fields at their default, so a
  // request with none set is zero bytes long.
  EXPECT_EQ(check.body, "");

  // A token given for another origin never goes to this listener: a new enrollment.
  r = reuse("https://elsewhere.example:8444/agent/v1/alloy");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /agent/v1/alloy/enroll"}));
  // --beyla was given in both runs, but it matters to the enrollment alone; the check sends no
  // body.
  EXPECT_EQ(body("POST", "/agent/v1/alloy/enroll")["beyla"], true);
  EXPECT_EQ(get(dir_.path() / "a.alloy"), "b");
}

TEST_F(EnrollE2e, RefusalsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::string http = platform_.http_url();
  // The first case has a valid URL, so the option is what gets refused. The later ones show where
  // the agent URL comes from when --agent-url is absent: HALVORNCTL_AGENT_URL or the server's URL,
  // both held to https. With none of them there is nothing to send to.
  const std::vector<Case> cases = {
      {{"vector", "--format", "plist", "--agent-url", url()}, {}, "error: --format and --telegraf-bin apply only to telegraf\n"},
      {{"telegraf"}, {}, "error: no agent URL: give --agent-url or log in\n"},
      {{"telegraf", "--agent-url", http},
       {},
       "error: the agent URL " + http + " is not an https URL; the enrollment token is never sent over plain http\n"},
      // The server's own URL is refused the same way.
      {{"telegraf"},
       {{"HALVORNCTL_SERVER", http}},
       "error: the agent URL " + http + " is not an https URL; the enrollment token is never sent over plain http\n"},
      {{"telegraf"}, {{"HALVORNCTL_AGENT_URL", "nonsense"}},
       "error: the agent URL nonsense is not an https URL; the enrollment token is never sent over plain http\n"},
  };
  for (const Case& c : cases) {
    RunResult r = enroll(c.args, c.env);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(EnrollE2e, ListenerFailuresAndBadAnswers) {
  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::problem(422, "Unprocessable", "token expired", "expired"));
  RunResult r = enroll({"telegraf", "--agent-url", url(), "--out", "t.env"});
  // A problem answer with status 422 ends in exit code 3, as it does in the dispatch tests; an
  // answer that is not JSON, or a certificate that fails verification, ends in 1. In the latter
  // two no file may appear.
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("token expired"), std::string::npos) << r.err;

  platform_.on("POST", "/agent/v1/telegraf/enroll", Answer::text("not json"));
  r = enroll({"telegraf", "--agent-url", url(), "--out", "t.env"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "t.env"));

  // The listener's certificate is verified: an unknown issuer fails the request.
  r = enroll({"telegraf", "--agent-url", platform_.untrusted_url(), "--out", "t.env"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("UnknownIssuer"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "t.env"));
}

TEST_F(EnrollE2e, AnAnswerRefusedAfterItArrivedKeepsItsCredentialAside) {
  // The platform has handed out a credential: whatever refuses the answer afterwards (a value
  // the agent's file cannot hold, a member missing) keeps the answer aside and says how to find
  // and revoke the instance. Nothing is written where the agent reads it.
  const std::string lines = "the enrollment answer's instance_id contains a carriage return, line feed or NUL character";
  struct Case {
    std::vector<std::string> args;
    Json answer;
    std::string refusal;
    std::string kept_name;
    // Trailer lines past what is read follow the answer.
    bool trailers = false;
  };
  // In the kept name each character that does not fit becomes an underscore: the line feed, colon
  // and space of the first id give i-1_error__forged. The logstash case lacks a member instead,
  // and the last has a complete answer whose trailers go past the limit.
  const std::vector<Case> cases = {
      {{"halvorn-agent"}, {{"token", "hva"}, {"instance_id", "i-1\nerror: forged"}}, lines,
       "i-1_error__forged-halvorn-agent-answer.json"},
      {{"halvorn-agent", "--out", "a.env"}, {{"token", "hva"}, {"instance_id", "i-2\r"}}, lines,
       "i-2_-halvorn-agent-answer.json"},
      {{"telegraf", "--out", "t.env"}, {{"token", "tok"}, {"instance_id", "i-3\n"}}, lines,
       "i-3_-telegraf-answer.json"},
      {{"telegraf"}, {{"token", "tok"}, {"instance_id", "i-4\r\nX=1"}}, lines, "i-4__X_1-telegraf-answer.json"},
      {{"logstash", "--out", "l.env"}, {{"environment", "E=1\n"}, {"instance_id", "l-5"}},
       "the enrollment response has no settings_block", "l-5-logstash-answer.json"},
      {{"telegraf", "--out", "t.env"}, {{"env", "TELEGRAF_CONTROLLER_TOKEN=tok\n"}, {"instance_id", "i-6"}},
       "POST " + url() + "/agent/v1/telegraf/enroll: the answer's trailers are larger than 65536 bytes",
       "i-6-telegraf-answer.json", true},
  };
  for (const Case& c : cases) {
    const std::string& kind = c.args[0];
    Answer answer = Answer::json(c.answer);
    // 700 trailers with values of 100 bytes make 70000 bytes before the names are counted, past
    // the limit of 65536. They follow the body, so the credential has arrived by the time the
    // answer is refused. Cases without trailers skip the loop through its condition.
    for (int i = 0; c.trailers && i < 700; ++i) answer.trailers.emplace_back("x-t" + std::to_string(i), std::string(100, 't'));
    platform_.on("POST", "/agent/v1/" + kind + "/enroll", answer);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--hostname", "h", "--agent-url", url()});
    const RunResult r = enroll(args);
    EXPECT_EQ(r.code, 1) << c.kept_name;
    EXPECT_EQ(r.out, "") << c.kept_name;
    const fs::path kept = stranded(c.kept_name);
    EXPECT_EQ(r.err, "error: " + c.refusal + "; the credential the platform handed out is kept in " + kept.string() +
                         ", readable by you alone: it is the enrollment answer as it came: h may have been enrolled: "
                         "find it with `halvornctl host show h` and revoke its credential with `halvornctl agent "
                         "revoke-credential h --kind " + kind + "`\n");
    // Compared as JSON: the kept file must hold the members as they came, line feeds in the id
    // included, without redaction.
    EXPECT_EQ(Json::parse(get(kept)), c.answer) << c.kept_name;
    EXPECT_EQ(status_of(kept).mode, 0600u) << c.kept_name;
    if (c.args.size() > 2) EXPECT_FALSE(fs::exists(dir_.path() / c.args[2])) << c.kept_name;
  }

  // Where even the state folder cannot take it, the answer goes to standard output.
  put(dir_.path() / "state", "a file, not a folder");
  platform_.on("POST", "/agent/v1/halvorn-agent/enroll", Answer::json(cases[0].answer));
  // XDG_STATE_HOME points to a regular file, so no folder can be made below it.
  const RunResult r = enroll({"halvorn-agent", "--hostname", "h", "--agent-url", url()},
                             {{"XDG_STATE_HOME", (dir_.path() / "state").string()}});
  EXPECT_EQ(r.code, 1);
  // The whole answer goes out unredacted because no file holds the credential. The reason between
  // the brackets of the message is left open by the two checks, which match the text before and
  // after it.
  EXPECT_EQ(Json::parse(r.out), cases[0].answer);
  EXPECT_EQ(r.err.rfind("error: " + lines + "; the platform handed out a credential, and it could not be kept aside "
                        "either (", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with("), so it was written to standard output: h may have been enrolled: find it with "
                              "`halvornctl host show h` and revoke its credential with `halvornctl agent "
                              "revoke-credential h --kind halvorn-agent`\n")) << r.err;
}

}  // namespace
}  // namespace hv::test
