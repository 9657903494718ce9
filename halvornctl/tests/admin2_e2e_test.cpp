// `token`, `enrollment-token`, `trust-anchor`, `audit`, `zone`, `tenant` and `platform` run as
// the built program against the platform double.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// An id in the form that commands send on without looking it up. Its upper-case letters let the
// tests notice a client that changes the text on the way.
constexpr const char* kUuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Each test registers answers on platform_, runs the program, then checks the exit code, both
// outputs and the logged requests. A later answer for the same method and path replaces the
// earlier one. clear_log() drops only the logged requests: registered answers stay, so a run after
// it can still use them. Where a test does not clear the log, targets() lists the requests of
// several runs together.
class Admin2E2e : public hv::test::PlatformE2e {
 protected:
  // The directory has to exist before the first run or write(): the runs start in it, and an
  // output stream creates no missing directories.
  void SetUp() override { fs::create_directories(root()); }

  using PlatformE2e::run;
  // Runs in root(), so a relative file name in the arguments leads to what write() put there. The
  // using declaration above keeps the two-argument overload visible, which this one would
  // otherwise hide.
  RunResult run(const std::vector<std::string>& args) { return run(args, root()); }

  // The bytes land unchanged, line endings and zero bytes included. The temporary stream closes at
  // the end of the statement, so the file is complete before the next run reads it.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(root() / name, std::ios::binary) << bytes;
  }
};

// ---------------------------------------------------------------------------------------------
// token

TEST_F(Admin2E2e, TokenCreateShowsTheSecretAloneOnStandardOutput) {
  // The answer's name differs from the typed "ci" on purpose: the line on standard error must show
  // what the platform stored, not the argument.
  platform_.on("POST", "/api/v1/tokens",
               Answer::json({{"token", "hvt_secret"}, {"name", "ci-from-server"}, {"id", "t-1"}}, 201));
  RunResult r = run({"token", "create", "ci"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only the secret goes to standard output, so a shell can capture it; the name and the advice go
  // to standard error.
  EXPECT_EQ(r.out, "hvt_secret\n");
  EXPECT_EQ(r.err, "token ci-from-server (t-1): shown once, store it now\n");
  // The whole body is compared: options not given are sent as null, but "roles" is absent
  // altogether, and a null or empty one would fail here.
  EXPECT_EQ(body("POST", "/api/v1/tokens"), (Json{{"name", "ci"}, {"service_account_id", nullptr}, {"expires_at", nullptr}}));
  // Token requests are not repeated, so they carry no idempotency key.
  EXPECT_EQ(platform_.requests("POST", "/api/v1/tokens")[0].header("idempotency-key"), std::nullopt);

  // A UUID owner is sent as typed, without a lookup; roles keep their order; missing name and
  // id show as "-".
  platform_.clear_log();
  platform_.on("POST", "/api/v1/tokens", Answer::json({{"token", "hvt_2"}}, 201));
  r = run({"token", "create", "ci", "--service-account", kUuid, "--role", "a", "--role", "b", "--expires",
           "2027-01-01T00:00:00Z"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "hvt_2\n");
  EXPECT_EQ(r.err, "token - (-): shown once, store it now\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/tokens"}));
  EXPECT_EQ(body("POST", "/api/v1/tokens"), (Json{{"name", "ci"},
                                                  {"service_account_id", kUuid},
                                                  {"expires_at", "2027-01-01T00:00:00Z"},
                                                  {"roles", {"a", "b"}}}));

  // JSON mode: the whole answer on standard output, nothing on standard error.
  platform_.on("POST", "/api/v1/tokens", Answer::json({{"token", "hvt_secret"}, {"id", "t-1"}}, 201));
  r = run({"-o", "json", "token", "create", "ci"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Keys come out in alphabetical order with an indent of two spaces.
  EXPECT_EQ(r.out, "{\n  \"id\": \"t-1\",\n  \"token\": \"hvt_secret\"\n}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Admin2E2e, TokenOwnerByNameAndRevoke) {
  // Each inner list is one page of the answer. The path is registered without the limit=1000 that
  // the client adds to list requests.
  platform_.pages("/api/v1/service-accounts", {{{{"id", "sa-1"}, {"name", "deployer"}}}});
  platform_.on("POST", "/api/v1/tokens", Answer::json({{"token", "x"}, {"name", "ci"}, {"id", "t-1"}}, 201));
  RunResult r = run({"token", "create", "ci", "--service-account", "deployer"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(body("POST", "/api/v1/tokens")["service_account_id"], "sa-1");

  // An owner that no account has: no token is requested.
  platform_.clear_log();
  // The account list registered above still answers, so this fails because no name in it matches,
  // not because the lookup itself failed.
  r = run({"token", "create", "ci", "--service-account", "nobody"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no \"nobody\" in /api/v1/service-accounts\n");
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/tokens").empty());

  // The id is not looked up: it goes into the path as one encoded segment.
  platform_.clear_log();
  platform_.on("DELETE", "/api/v1/tokens/my%20token", Answer::empty(204));
  r = run({"token", "revoke", "my token"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "revoked token my token\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /api/v1/tokens/my%20token"}));

  // The values pick out the display rules: a fraction of a second is cut from the expiry, roles
  // are joined with commas, a null time becomes "-" and false becomes "no".
  platform_.on("GET", "/api/v1/tokens",
               Answer::json({{"items",
                              {{{"id", "t-1"},
                                {"name", "ci"},
                                {"prefix", "hvt_ab"},
                                {"owner", {{"display_name", "Deployer"}}},
                                {"roles", {"viewer", "deployer"}},
                                {"expires_at", "2027-01-01T00:00:00.123Z"},
                                {"last_used_at", nullptr},
                                {"revoked", false}}}}}));
  r = run({"token", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A column is as wide as its longest cell plus two spaces: EXPIRES has 7 characters and its
  // value 20, so 15 spaces follow the heading. The last column is not padded.
  EXPECT_EQ(r.out,
            "ID   NAME  PREFIX  OWNER     ROLES            EXPIRES               LAST USED  REVOKED\n"
            "t-1  ci    hvt_ab  Deployer  viewer,deployer  2027-01-01T00:00:00Z  -          no\n");
}

// ---------------------------------------------------------------------------------------------
// enrollment-token

TEST_F(Admin2E2e, EnrollmentTokenCreate) {
  platform_.on("POST", "/api/v1/enrollment-tokens",
               Answer::json({{"token", "het_secret"}, {"name", "edge"}, {"id", "e-1"}}, 201));
  // "site" is given twice and the later value wins, "tier=" is a label with an empty value, and
  // "-5" must be read as the value of --max-uses, not as another option.
  RunResult r = run({"enrollment-token", "create", "edge", "--kind", "vector", "--label", "site=ber", "--label",
                     "site=muc", "--label", "tier=", "--host-availability", "intermittent", "--requires-approval",
                     "--max-uses", "-5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "het_secret\n");
  const std::string url = platform_.http_url();
  // The install text asks for the token with a silent read and passes it on through the
  // environment. The secret itself must not appear in these commands, which are meant to be pasted
  // into a shell; comparing the full text guards that.
  EXPECT_EQ(r.err,
            "enrollment token edge (e-1): shown once\n\n"
            "read -rsp 'Enrollment token: ' HALVORN_ENROLLMENT_TOKEN && echo && export HALVORN_ENROLLMENT_TOKEN\n"
            "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n"
            "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvornctl agent enroll vector --agent-url " +
                url +
                "\n"
                "# service:\n"
                "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n\n");
  // The repeated "site" has collapsed to "muc". The negative use count is sent as typed: the
  // client checks that it is an integer and leaves its range to the platform.
  EXPECT_EQ(body("POST", "/api/v1/enrollment-tokens"), (Json{{"name", "edge"},
                                                             {"agent_kind", "vector"},
                                                             {"labels", {{"site", "muc"}, {"tier", ""}}},
                                                             {"host_kind", nullptr},
                                                             {"host_availability", "intermittent"},
                                                             {"owner", nullptr},
                                                             {"mode", nullptr},
                                                             {"requires_approval", true},
                                                             {"max_uses", -5},
                                                             {"expires_at", nullptr}}));

  // JSON mode: the answer with the install text added, nothing on standard error.
  platform_.clear_log();
  // The answer registered for the first run serves this one too. Another kind gives other install
  // commands: here the agent is started directly, without the enroll step and the service lines.
  r = run({"-o", "json", "enrollment-token", "create", "edge", "--kind", "alloy"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json printed = Json::parse(r.out);
  EXPECT_EQ(printed.at("token"), "het_secret");
  // The registered answer has no "install" key; the client adds it.
  EXPECT_EQ(printed.at("install"),
            "read -rsp 'Enrollment token: ' HALVORN_ENROLLMENT_TOKEN && echo && export HALVORN_ENROLLMENT_TOKEN\n"
            "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvorn-agent run --server-url " +
                url + "\n");
  // Without options, labels are an empty object and the approval flag is false, where the other
  // unset fields of the first run were null.
  EXPECT_EQ(body("POST", "/api/v1/enrollment-tokens")["labels"], Json::object());
  EXPECT_EQ(body("POST", "/api/v1/enrollment-tokens")["requires_approval"], false);
}

TEST_F(Admin2E2e, EnrollmentTokenRefusals) {
  // One refused command line, with its exit code and the start of its message.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_start;
  };
  // Kinds are matched by case, so "Vector" is not "vector". "1.5" fails as a non-integer, although
  // "-5" passes in the test above.
  const std::vector<Case> cases = {
      // A malformed label is a command-line mistake, refused before any request.
      {{"enrollment-token", "create", "e", "--kind", "vector", "--label", "site"}, 2,
       "error: expected KEY=VALUE, got \"site\"\n"},
      {{"enrollment-token", "create", "e", "--kind", "Vector"}, 2, "error: invalid value 'Vector' for '--kind <KIND>'"},
      {{"enrollment-token", "create", "e", "--kind", "vector", "--host-availability", "sometimes"}, 2,
       "error: invalid value 'sometimes'"},
      {{"enrollment-token", "create", "e", "--kind", "vector", "--max-uses", "1.5"}, 2, "error: invalid value '1.5'"},
      {{"enrollment-token", "create", "e"}, 2, "error: the following required argument"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << r.err;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // what follows the prefix is left open.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The log is not cleared between the cases, so this one check covers them all.
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(Admin2E2e, EnrollmentTokenRevokeByNameOrId) {
  // The wanted token is the second entry, so a client that took the first one of the list would
  // fail.
  platform_.pages("/api/v1/enrollment-tokens", {{{{"id", "e-1"}, {"name", "edge"}}, {{"id", "e-2"}, {"name", "lab"}}}});
  platform_.on("DELETE", "/api/v1/enrollment-tokens/e-2", Answer::empty(204));
  RunResult r = run({"enrollment-token", "revoke", "lab"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "revoked enrollment token e-2\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/enrollment-tokens?limit=1000",
                                                 "DELETE /api/v1/enrollment-tokens/e-2"}));

  platform_.clear_log();
  // Names are matched by case. The exit code is 1, not 2: the command line was valid and the
  // lookup failed.
  r = run({"enrollment-token", "revoke", "Lab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no \"Lab\" in /api/v1/enrollment-tokens\n");
  // The DELETE answer for e-2 is still registered and would have succeeded, so only the client's
  // own refusal keeps the token in place.
  EXPECT_TRUE(platform_.requests("DELETE", "/api/v1/enrollment-tokens/e-2").empty());

  platform_.clear_log();
  platform_.on("DELETE", std::string("/api/v1/enrollment-tokens/") + kUuid, Answer::empty(204));
  r = run({"-o", "json", "enrollment-token", "revoke", kUuid});
  EXPECT_EQ(r.code, 0) << r.err;
  // A 204 answer has no body to print, so JSON mode writes this object instead and its output
  // still parses.
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{std::string("DELETE /api/v1/enrollment-tokens/") + kUuid}));
}

// ---------------------------------------------------------------------------------------------
// trust-anchor

TEST_F(Admin2E2e, TrustAnchorCreateSendsTheFileAsItIs) {
  // The CR LF line ends show whether the text is sent unchanged; a client that read it line by
  // line or trimmed its end would alter it.
  const std::string pem = "-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n";
  write("ca.pem", pem);
  platform_.on("POST", "/api/v1/trust-anchors", Answer::json({{"id", "ta-1"}, {"subject", "CN=x"}}, 201));
  RunResult r = run({"trust-anchor", "create", "corp", "--ca-cert", "ca.pem", "--crl-url", "http://crl"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created trust anchor corp (ta-1)\n");
  EXPECT_EQ(body("POST", "/api/v1/trust-anchors"),
            (Json{{"name", "corp"}, {"ca_pem", pem}, {"crl_url", "http://crl"}, {"host_mapping", nullptr}}));

  // An absolute path is read where it points; an answer without id shows "-".
  platform_.on("POST", "/api/v1/trust-anchors", Answer::empty(201));
  // The run starts in another directory, so only the absolute path can lead to the file.
  r = run({"trust-anchor", "create", "corp", "--ca-cert", (root() / "ca.pem").string()}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created trust anchor corp (-)\n");
  r = run({"-o", "json", "trust-anchor", "create", "corp", "--ca-cert", "ca.pem"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");

  // Not UTF-8, or missing: the joined path in the error, nothing sent.
  platform_.clear_log();
  // The byte 0xff occurs nowhere in valid UTF-8. The certificate travels inside a JSON string,
  // which must be text, whereas the catalog bundle further down is sent as raw bytes.
  write("bad.pem", "\xff\xfe");
  r = run({"trust-anchor", "create", "corp", "--ca-cert", "bad.pem"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (root() / "bad.pem").string() + ": stream did not contain valid UTF-8\n");
  r = run({"trust-anchor", "create", "corp", "--ca-cert", "none.pem"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (root() / "none.pem").string() + ": No such file or directory (os error 2)\n");
  // A missing required option is found by the parser, hence exit code 2 where the unreadable files
  // gave 1.
  r = run({"trust-anchor", "create", "corp"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(Admin2E2e, TrustAnchorDeleteResolvesTheName) {
  platform_.pages("/api/v1/trust-anchors", {{{{"id", "ta-1"}, {"name", "corp"}}}});
  // This answer has a body, yet JSON mode below prints only "ok": what a delete answers is not
  // passed on.
  platform_.on("DELETE", "/api/v1/trust-anchors/ta-1", Answer::json({{"deleted", true}}));
  RunResult r = run({"trust-anchor", "delete", "corp"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted trust anchor ta-1\n");
  r = run({"-o", "json", "trust-anchor", "delete", "corp"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");

  platform_.clear_log();
  r = run({"trust-anchor", "delete", "other"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no \"other\" in /api/v1/trust-anchors\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/trust-anchors?limit=1000"}));
}

// ---------------------------------------------------------------------------------------------
// audit

TEST_F(Admin2E2e, AuditEventsGatherEveryPageWithTheFilters) {
  // "host/a/b" is split at its first slash into the kind "host" and the id "a/b". In the query a
  // slash becomes %2F and a space "+", so the plus of the time offset has to be sent as %2B, or it
  // would be read as a space.
  const std::string path =
      "/api/v1/audit/events?object_kind=host&object_id=a%2Fb&since=2026-01-01T00%3A00%3A00%2B02%3A00&action=host+label";
  platform_.pages(path,
                  {{{{"seq", 1},
                     {"ts", "2026-01-01T10:00:00.123456+02:00"},
                     {"actor_id", "u-1"},
                     {"action", "host label"},
                     {"object_kind", "host"},
                     {"object_id", "a/b"},
                     {"details", {{"env", "prod"}}}}},
                   {{{"seq", 2}, {"ts", "2026-01-01T11:00:00Z"}, {"action", "x"}}}});
  RunResult r = run({"audit", "events", "--object", "host/a/b", "--since", "2026-01-01T00:00:00+02:00", "--action",
                     "host label"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Unlike the expiry in the token list, event times are shown as the platform gave them, with
  // fraction and offset. The second event came from page two, and its missing fields show "-".
  EXPECT_EQ(r.out,
            "SEQ  TIME                              ACTOR  ACTION      OBJECT  ID   DETAILS\n"
            "1    2026-01-01T10:00:00.123456+02:00  u-1    host label  host    a/b  env=prod\n"
            "2    2026-01-01T11:00:00Z              -      x           -       -    -\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + path + "&limit=1000", "GET " + path + "&limit=1000&cursor=page-2"}));

  r = run({"-o", "json", "audit", "events", "--object", "host/a/b", "--since", "2026-01-01T00:00:00+02:00",
           "--action", "host label"});
  const Json printed = Json::parse(r.out);
  // JSON mode joins the pages into one object: one item from each makes two, and next_cursor is
  // null since nothing is left to fetch.
  EXPECT_EQ(printed.at("items").size(), 2u);
  EXPECT_EQ(printed.at("next_cursor"), nullptr);

  // No filter: the path alone; an empty kind is sent, not left out.
  platform_.clear_log();
  // A single page without items: the table is then its heading line alone.
  platform_.pages("/api/v1/audit/events", {Json::array()});
  r = run({"audit", "events"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n");
  // The kind before the slash is empty and the id is "x". The log was not cleared after the
  // previous run, so both requests are listed below.
  r = run({"audit", "events", "--object", "/x"});
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/audit/events?limit=1000",
                                                 "GET /api/v1/audit/events?object_kind=&object_id=x&limit=1000"}));

  platform_.clear_log();
  // Without a slash there is no kind to split off. The command checks this itself, so the code is
  // 1 and not the parser's 2.
  r = run({"audit", "events", "--object", "web-1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: --object is KIND/ID\n");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(Admin2E2e, AuditSinks) {
  // A key the client does not know and the number 2.0 show that the file's content is passed on
  // rather than mapped to known fields.
  write("sink.json", R"({"kind": "s3", "config": {"bucket": "b"}, "unknown": [1, 2.0]})");
  platform_.on("POST", "/api/v1/audit/sinks", Answer::json({{"id", "sk-1"}}, 201));
  RunResult r = run({"audit", "sink", "create", "sink.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created audit sink sk-1\n");
  // Compared as text, which also fixes the form: keys sorted, no spaces, and 2.0 not shortened to
  // 2.
  EXPECT_EQ(platform_.requests("POST", "/api/v1/audit/sinks")[0].body,
            R"({"config":{"bucket":"b"},"kind":"s3","unknown":[1,2.0]})");

  // The slash in the id is encoded, so it stays one path segment instead of naming a deeper path.
  // The printed line shows the id unencoded.
  platform_.on("PATCH", "/api/v1/audit/sinks/a%2Fb%20c", Answer::json({{"id", "a/b c"}, {"lag", 0}}));
  r = run({"audit", "sink", "update", "a/b c", "sink.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "updated audit sink a/b c\n");
  r = run({"-o", "json", "audit", "sink", "update", "a/b c", "sink.json"});
  EXPECT_EQ(r.out, "{\n  \"id\": \"a/b c\",\n  \"lag\": 0\n}\n");

  platform_.on("DELETE", "/api/v1/audit/sinks/a%2Fb%20c", Answer::json({{"gone", true}}));
  r = run({"audit", "sink", "delete", "a/b c"});
  EXPECT_EQ(r.out, "deleted audit sink a/b c\n");
  r = run({"-o", "json", "audit", "sink", "delete", "a/b c"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");

  // An answer without "items" counts as an empty list, not as an error.
  platform_.on("GET", "/api/v1/audit/sinks", Answer::json({{"count", 0}}));
  r = run({"audit", "sink", "list"});
  EXPECT_EQ(r.out, "ID  KIND  CONFIG  CURSOR  LAG  LAST ERROR\n");

  // A file that is not JSON: the joined path, nothing sent.
  platform_.clear_log();
  write("bad.json", "{kind: s3}");
  r = run({"audit", "sink", "create", "bad.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: " + (root() / "bad.json").string() + ": ", 0), 0u) << r.err;
  // A command group without a subcommand prints its help on standard error and exits with 2.
  r = run({"audit", "sink"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("  list    Audit sinks\n"), std::string::npos) << r.err;
  EXPECT_TRUE(platform_.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// zone

TEST_F(Admin2E2e, ZoneCreateAndDelete) {
  platform_.on("POST", "/api/v1/network-zones", Answer::json({{"cidr", "10.20.0.0/16"}}, 201));
  // A label is split at its first "=", so "note=a=b" has the key "note" and the value "a=b".
  RunResult r = run({"zone", "create", "10.20.0.1/16", "site=ber", "site=muc", "note=a=b", "empty="});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created zone 10.20.0.0/16 (-)\n");
  EXPECT_EQ(platform_.requests("POST", "/api/v1/network-zones")[0].body,
            R"({"cidr":"10.20.0.1/16","labels":{"empty":"","note":"a=b","site":"muc"}})");

  platform_.clear_log();
  // A value may be empty, as "empty=" was above, but a key may not.
  r = run({"zone", "create", "10.0.0.0/8", "=x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: expected KEY=VALUE, got \"=x\"\n");
  r = run({"zone", "create", "10.0.0.0/8"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(platform_.requests().empty());

  platform_.pages("/api/v1/network-zones", {{{{"id", "z-1"}, {"cidr", "10.20.0.0/16"}}}});
  platform_.on("DELETE", "/api/v1/network-zones/z-1", Answer::empty(204));
  r = run({"zone", "delete", "10.20.0.0/16"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted zone z-1\n");
  // The trailing space is kept in the comparison and in the message, so the name matches no zone.
  r = run({"zone", "delete", "10.20.0.0/16 "});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no \"10.20.0.0/16 \" in /api/v1/network-zones\n");

  // A UUID goes straight to the DELETE; the platform's 404 is the command's error.
  platform_.clear_log();
  r = run({"zone", "delete", kUuid});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(targets(), (std::vector<std::string>{std::string("DELETE /api/v1/network-zones/") + kUuid}));
}

// ---------------------------------------------------------------------------------------------
// tenant

TEST_F(Admin2E2e, TenantShow) {
  // The two counter groups overlap only in part: "agents" has a null usage and no limit,
  // "api_tokens" a limit but no usage. "plan" belongs to neither.
  const Json tenant{{"slug", "north"},
                    {"display_name", "North"},
                    {"state", "active"},
                    {"usage", {{"hosts", 12}, {"agents", nullptr}}},
                    {"limits", {{"hosts", 100}, {"api_tokens", 20}}},
                    {"plan", "gold"}};
  platform_.on("GET", "/api/v1/tenant", Answer::json(tenant));
  RunResult r = run({"tenant", "show"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Rows come from the keys of usage first, then those found only in limits, which puts api_tokens
  // after hosts. A null or absent number shows "-". "plan" is left out here but kept in JSON mode.
  EXPECT_EQ(r.out,
            "tenant:     north (North)\n"
            "state:      active\n"
            "agents:     - / -\n"
            "hosts:      12 / 100\n"
            "api_tokens: - / 20\n");
  r = run({"-o", "json", "tenant", "show"});
  EXPECT_EQ(Json::parse(r.out), tenant);

  platform_.on("GET", "/api/v1/tenant", Answer::problem(403, "Forbidden", "not a member"));
  r = run({"tenant", "show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------------------------
// platform

TEST_F(Admin2E2e, PlatformTenantsBySlugOrId) {
  const std::string search = "/api/v1/platform/tenants?q=ops-eu";
  // The search may return more than the exact slug: "OPS-EU" comes first and must be passed over
  // for t-1.
  platform_.pages(search, {{{{"id", "t-0"}, {"slug", "OPS-EU"}}, {{"id", "t-1"}, {"slug", "ops-eu"}}}});
  platform_.on("GET", "/api/v1/platform/tenants/t-1",
               Answer::json({{"slug", "ops-eu"}, {"id", "t-1"}, {"quota", {{"hosts", 5}}}}));
  RunResult r = run({"platform", "tenant", "show", "ops-eu"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The fields of the answer are listed by sorted key, with a nested object flattened to
  // key=value.
  EXPECT_EQ(r.out, "id:    t-1\nquota: hosts=5\nslug:  ops-eu\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + search + "&limit=1000", "GET /api/v1/platform/tenants/t-1"}));

  // The file's value goes as it is; the line names the tenant as typed.
  write("patch.json", R"(["a", 1])");
  platform_.on("PATCH", "/api/v1/platform/tenants/t-1", Answer::json({{"id", "t-1"}}));
  r = run({"platform", "tenant", "update", "ops-eu", "patch.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "updated tenant ops-eu\n");
  EXPECT_EQ(body("PATCH", "/api/v1/platform/tenants/t-1"), (Json{"a", 1}));

  // A braced UUID is taken as typed, without a search.
  platform_.clear_log();
  const std::string braced = std::string("{") + kUuid + "}";
  const std::string braced_path = std::string("/api/v1/platform/tenants/%7B") + kUuid + "%7D";
  // The platform answers with a running operation, but the only request expected below is the
  // DELETE: the command reports "deleting" and does not follow the operation, even without
  // --no-wait.
  platform_.on("DELETE", braced_path, Answer::json({{"id", "op-9"}, {"state", "running"}}, 202));
  r = run({"platform", "tenant", "delete", braced});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleting tenant " + braced + "\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE " + braced_path}));

  platform_.clear_log();
  // The platform finds the tenant despite the different case, but the client wants the slug
  // exactly as typed before it deletes anything.
  platform_.pages("/api/v1/platform/tenants?q=Ops-eu", {{{{"id", "t-1"}, {"slug", "ops-eu"}}}});
  r = run({"platform", "tenant", "delete", "Ops-eu"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no tenant \"Ops-eu\"\n");
  EXPECT_TRUE(platform_.requests("DELETE", "/api/v1/platform/tenants/t-1").empty());

  // Two tenants with the same slug: refused rather than acting on the first.
  platform_.pages("/api/v1/platform/tenants?q=twin", {{{{"id", "t-2"}, {"slug", "twin"}}, {{"id", "t-3"}, {"slug", "twin"}}}});
  r = run({"platform", "tenant", "delete", "twin"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: \"twin\" matches several tenants; give the id\n");
  EXPECT_TRUE(platform_.requests("DELETE", "/api/v1/platform/tenants/t-2").empty());

  // The two tenants come on separate pages and end up in one table. The creation time loses its
  // fraction, as the token expiry does.
  platform_.pages("/api/v1/platform/tenants",
                  {{{{"slug", "a"}, {"display_name", "A"}, {"state", "active"}, {"id", "t-a"},
                     {"created_at", "2026-01-02T03:04:05.678Z"}}},
                   {{{"slug", "b"}, {"id", "t-b"}}}});
  r = run({"platform", "tenant", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "SLUG  NAME  STATE   ID   CREATED\n"
            "a     A     active  t-a  2026-01-02T03:04:05Z\n"
            "b     -     -       t-b  -\n");
}

TEST_F(Admin2E2e, PlatformCatalogImportAndAudit) {
  // The length is given because the text holds a zero byte, at which a plain C string would end: 2
  // letters, 4 escaped bytes, a space and 6 letters make 13.
  const std::string bundle("PK\x03\x04\x00\xff signed", 13);
  write("bundle.zip", bundle);
  platform_.on("POST", "/api/v1/platform/catalog/bundles", Answer::json({{"plugins", 3}}, 201));
  RunResult r = run({"platform", "catalog", "import", "bundle.zip"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "imported " + (root() / "bundle.zip").string() + "\n");
  const auto sent = platform_.requests("POST", "/api/v1/platform/catalog/bundles");
  // Stops the test here if nothing was sent, since the next lines read the first element.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, bundle);
  EXPECT_EQ(sent[0].header("content-type"), "application/octet-stream");
  // Unlike a token request, the upload carries an idempotency key.
  EXPECT_NE(sent[0].header("idempotency-key"), std::nullopt);

  // With --no-wait a started operation is not followed.
  platform_.clear_log();
  platform_.on("POST", "/api/v1/platform/catalog/bundles", Answer::json({{"id", "op-1"}, {"state", "running"}}, 202));
  r = run({"--no-wait", "-o", "json", "platform", "catalog", "import", "bundle.zip"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"op-1\",\n  \"state\": \"running\"\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/platform/catalog/bundles"}));

  r = run({"platform", "catalog", "import", "missing.zip"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (root() / "missing.zip").string() + ": No such file or directory (os error 2)\n");

  // Audit: the tenant resolved first, then every page of the events.
  platform_.clear_log();
  platform_.pages("/api/v1/platform/tenants?q=ops-eu", {{{{"id", "t-1"}, {"slug", "ops-eu"}}}});
  platform_.pages("/api/v1/platform/audit/events?tenant_id=t-1&action=tenant+update",
                  {{{{"seq", 7}, {"ts", "2026-01-01T00:00:00.5Z"}, {"action", "tenant update"}}}});
  r = run({"platform", "audit", "--tenant", "ops-eu", "--action", "tenant update"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The platform-wide events use the same table as the tenant's own, with the fraction of the time
  // kept.
  EXPECT_EQ(r.out,
            "SEQ  TIME                    ACTOR  ACTION         OBJECT  ID  DETAILS\n"
            "7    2026-01-01T00:00:00.5Z  -      tenant update  -       -   -\n");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET /api/v1/platform/tenants?q=ops-eu&limit=1000",
                                      "GET /api/v1/platform/audit/events?tenant_id=t-1&action=tenant+update&limit=1000"}));

  platform_.clear_log();
  platform_.pages("/api/v1/platform/tenants?q=nobody", {Json::array()});
  // An unknown tenant ends the command after the search; it must not fall back to listing events
  // without the tenant filter.
  r = run({"platform", "audit", "--tenant", "nobody"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no tenant \"nobody\"\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/platform/tenants?q=nobody&limit=1000"}));
}

}  // namespace
