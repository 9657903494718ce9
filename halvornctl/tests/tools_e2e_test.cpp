// `telegraf-parse` and `vector-vrl` run as the built program against the platform double,
// which serves a small WASI module that answers with the text of the request's
// "config_toml" (or "program"); "ECHO-REQUEST" there makes it fail with the whole request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <regex>

#include "hv/test/platform_double.hpp"
#include "hv/core/error.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ToolsE2e : public hv::test::PlatformE2e {
 protected:
  void SetUp() override {
    module_ = read_file(fs::path(HV_WASM_TEST_MODULES) / "tool_echo.wasm");
    ASSERT_FALSE(module_.empty());
  }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_.path() / name).parent_path());
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
  }
  fs::path store() const { return dir_.path() / ".cache" / "halvornctl" / "wasm"; }
  Answer module_answer() const { return Answer::text(module_, 200, "application/wasm"); }

  // The program without a server in its configuration: every request fails before sending.
  RunResult run_offline(const std::vector<std::string>& args) {
    hv::test::RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_NO_BACKGROUND_COMPILE", "1"}};
    opt.cwd = dir_.path();
    return hv::test::run_program(args, opt);
  }

  std::string module_;
};

constexpr const char* kParsers = "/api/v1/catalog/telegraf/1.9.0/wasm/parsers";

// Two samples: the second fails in the parser; field v is an integer in one metric and a
// float in the other.
const char* kTelegrafAnswer = R"({"abi":1,"telegraf_version":"1.30.0","results":[
  {"sample":"a.json","line_protocol":"m,host=h v=1i 1\n","warnings":["w1"],
   "metrics":[{"name":"m","time":"1","tags":{"host":"h"},"fields":{"v":1}}]},
  {"sample":"b.json","line_protocol":"m v=1.5 2","error":"bad \u001b input",
   "metrics":[{"name":"m","time":"2","tags":{},"fields":{"v":1.5,"s":"x"}}]}]})";

constexpr const char* kTelegrafText =
    "# a.json\n"
    "m,host=h v=1i 1\n"
    "# warning: w1\n"
    "# b.json\n"
    "m v=1.5 2\n"
    "# error: bad \\u{1b} input\n"
    "# telegraf 1.30.0: 2 metric(s); tags: host; fields: s,v\n"
    "# type conflict: v is float,integer\n";

// A tool run leaves its module's optimised code to a process of this same program, started
// with a fixed handshake (run here in the foreground): only the whole handshake is one, and
// what it leaves in the compiled-module cache serves the next run.
TEST_F(ToolsE2e, BackgroundCompileHandshakeFillsTheCompiledCache) {
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  write("sub/b.json", "[]");
  platform_.on("GET", kParsers, module_answer());
  const std::vector<std::string> command = {"telegraf-parse", "--version", "1.9.0", "--parser", "json",
                                            "--config", "cfg.toml", "a.json", "sub/b.json"};
  ASSERT_EQ(run(command).code, 3);
  const std::string id = read_file(store() / "telegraf-1.9.0-parsers.sha256").substr(0, 64);
  std::vector<fs::path> compiled;
  for (const auto& e : fs::directory_iterator(store() / "compiled")) {
    if (e.path().extension() == ".cwasm") compiled.push_back(e.path());
  }
  ASSERT_EQ(compiled.size(), 1u);
  const std::string module_only = read_file(compiled[0]);

  const std::vector<std::string> handshake = {"--hv-wasm-fill-compiled-cache", (store() / "compiled").string(), id,
                                              "536870912", "none"};
  hv::test::RunOptions opt;
  opt.cwd = dir_.path();
  opt.env = {{"HOME", dir_.path().string()}};
  RunResult r = hv::test::run_program(handshake, opt);  // the argument alone is no option
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(read_file(compiled[0]), module_only);
  // The fill replaces the file with the optimised code (exit 0); a second one finds it filled
  // (exit 0, the file as it was; a fill that fails exits 1).
  opt.env.emplace("HALVORNCTL_WASM_FILL", id);
  r = hv::test::run_program(handshake, opt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const std::string filled = read_file(compiled[0]);
  EXPECT_NE(filled, module_only);
  r = hv::test::run_program(handshake, opt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(compiled[0]), filled);

  // The next run takes it as it stands.
  r = run(command);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kTelegrafText);
  EXPECT_EQ(read_file(compiled[0]), filled);
}

TEST_F(ToolsE2e, TelegrafParseFetchesOnceThenRevalidatesAndWorksOffline) {
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  write("sub/b.json", "[]");
  platform_.on("GET", "/api/v1/agents/summary",
               Answer::json({{"groups",
                              {{{"version", "1.10.0"}, {"count", 2}},
                               {{"version", "1.9.0"}, {"count", 2}},
                               {{"version", ""}, {"count", 9}},
                               {{"version", 7}, {"count", 9}}}}}));
  platform_.on("GET", kParsers, module_answer());
  fs::create_directories(store());
  fs::permissions(store(), fs::perms(0755));

  RunResult r = run({"telegraf-parse", "--parser", "json", "--config", "cfg.toml", "a.json", "sub/b.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kTelegrafText);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/agents/summary?kind=telegraf&group_by=version",
                                                 std::string("GET ") + kParsers}));
  EXPECT_EQ(platform_.requests("GET", kParsers)[0].header("if-none-match"), std::nullopt);

  // The module is stored under its digest, and the digest file names it, all of it this
  // user's alone (the store was there, open to others: it is closed).
  const std::string digest_text = read_file(store() / "telegraf-1.9.0-parsers.sha256");
  ASSERT_TRUE(std::regex_match(digest_text, std::regex("[0-9a-f]{64}\n"))) << digest_text;
  const std::string digest = digest_text.substr(0, 64);
  EXPECT_EQ(read_file(store() / (digest + ".wasm")), module_);
  EXPECT_TRUE(fs::is_directory(store() / "compiled"));
  EXPECT_EQ(mode_of(store()), 0700u);
  EXPECT_EQ(mode_of(store() / "compiled"), 0700u);
  EXPECT_EQ(mode_of(store() / (digest + ".wasm")), 0600u);
  EXPECT_EQ(mode_of(store() / "telegraf-1.9.0-parsers.sha256"), 0600u);

  // Current module: one conditional request, answered 304, nothing else.
  platform_.clear_log();
  platform_.on("GET", kParsers, Answer::empty(304));
  r = run({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json", "sub/b.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kTelegrafText);
  EXPECT_EQ(targets(), (std::vector<std::string>{std::string("GET ") + kParsers}));
  EXPECT_EQ(platform_.requests("GET", kParsers)[0].header("if-none-match"), "\"" + digest + "\"");

  // Offline, the intact cached copy is used with a warning.
  r = run_offline({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json",
                   "sub/b.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kTelegrafText);
  EXPECT_TRUE(r.err.starts_with("offline (") && r.err.ends_with("); using the cached module\n")) << r.err;

  // A cached module changed on disk is no copy offline...
  std::ofstream(store() / (digest + ".wasm"), std::ios::binary | std::ios::app) << "x";
  r = run_offline({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ") && r.err.find("cached") == std::string::npos) << r.err;

  // ...and online, after a 304, it is downloaded again and rewritten.
  platform_.clear_log();
  platform_.on("GET", kParsers, std::vector<Answer>{Answer::empty(304), module_answer()});
  r = run({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  const auto gets = platform_.requests("GET", kParsers);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].header("if-none-match"), "\"" + digest + "\"");
  EXPECT_EQ(gets[1].header("if-none-match"), std::nullopt);
  EXPECT_EQ(read_file(store() / (digest + ".wasm")), module_);
}

TEST_F(ToolsE2e, TelegrafCacheRefusesADigestFileThatIsNoDigest) {
  write("cfg.toml", R"({"abi":1,"telegraf_version":"1.30.0","results":[]})");
  write("a.json", "{}");
  // A digest file pointing out of the store, with a file where it points.
  fs::create_directories(store());
  write(".cache/halvornctl/evil.wasm", module_);
  write(".cache/halvornctl/wasm/telegraf-1.9.0-parsers.sha256", "../evil\n");
  RunResult r = run_offline({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.find("using the cached module"), std::string::npos) << r.err;

  platform_.on("GET", kParsers, module_answer());
  r = run({"-o", "json", "telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(platform_.requests("GET", kParsers).at(0).header("if-none-match"), std::nullopt);
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"abi":1,"telegraf_version":"1.30.0","results":[],
      "summary":{"errors":0,"field_keys":[],"metrics":0,"tag_keys":[],"type_conflicts":{}}})"));
}

TEST_F(ToolsE2e, TelegrafFailuresBeforeAndAtTheFetch) {
  write("cfg.toml", "{}");
  write("a.json", "{}");
  // A sample that cannot be read stops the command before any module is fetched.
  RunResult r = run({"telegraf-parse", "--version", "1.9.0", "--parser", "parquet", "--config", "cfg.toml", "missing.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "missing.json").string() + ": No such file or directory (os error 2)\n");
  EXPECT_TRUE(platform_.requests().empty());

  // A module the catalogue does not have: the platform's error, from the second of two tries.
  platform_.on("GET", "/api/v1/catalog/telegraf/1.9.0/wasm/parsers-parquet",
               Answer::problem(404, "Not Found", "no module parsers-parquet"));
  r = run({"telegraf-parse", "--version", "1.9.0", "--parser", "parquet", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: 404 no module parsers-parquet\n");
  EXPECT_EQ(platform_.requests("GET", "/api/v1/catalog/telegraf/1.9.0/wasm/parsers-parquet").size(), 2u);
  EXPECT_FALSE(fs::exists(store() / "telegraf-1.9.0-parsers-parquet.sha256"));

  // No agents to take the version from.
  platform_.on("GET", "/api/v1/agents/summary", Answer::json({{"groups", Json::array()}}));
  r = run({"telegraf-parse", "--parser", "json", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: no telegraf agents to take the version from; give --version\n");
}

// A download answered with an error is tried once more, plainly (without the cached digest),
// before the fetch gives up: the user sees what the platform says to that second try, and a
// module served only to it is not taken. Nothing in the store changes either way.
TEST_F(ToolsE2e, FailedModuleDownloadIsTriedOnceMore) {
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  platform_.on("GET", kParsers, module_answer());
  const std::vector<std::string> command = {"telegraf-parse", "--version", "1.9.0", "--parser", "json",
                                            "--config",       "cfg.toml",  "a.json"};
  ASSERT_EQ(run(command).code, 3);
  const std::string digest_file = read_file(store() / "telegraf-1.9.0-parsers.sha256");
  const std::string digest = digest_file.substr(0, 64);
  auto store_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto files = store_files();

  struct Case {
    std::vector<Answer> answers;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{Answer::problem(500, "Internal Server Error", "catalogue unavailable"),
        Answer::problem(404, "Not Found", "no version 1.9.0 of parsers")},
       "error: 404 no version 1.9.0 of parsers\n"},
      {{Answer::problem(500, "Internal Server Error", "catalogue unavailable"), module_answer()}, "error: HTTP 500\n"},
  };
  for (const auto& c : cases) {
    platform_.clear_log();
    platform_.on("GET", kParsers, c.answers);
    const RunResult r = run(command);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    const auto gets = platform_.requests("GET", kParsers);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].header("if-none-match"), "\"" + digest + "\"");
    EXPECT_EQ(gets[1].header("if-none-match"), std::nullopt);
    EXPECT_EQ(store_files(), files);
    EXPECT_EQ(read_file(store() / "telegraf-1.9.0-parsers.sha256"), digest_file);
  }
}

// A module that imports what the host does not provide (a module built for another host) is
// refused by both tools in one line naming the import, and nothing compiled of it is kept.
TEST_F(ToolsE2e, AModuleImportingWhatTheHostLacksIsRefusedInOneLine) {
  const std::string foreign = read_file(fs::path(HV_WASM_TEST_MODULES) / "env_import.wasm");
  ASSERT_FALSE(foreign.empty());
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  write("ok.vrl", "{}");
  platform_.on("GET", kParsers, Answer::text(foreign, 200, "application/wasm"));
  platform_.on("GET", "/api/v1/catalog/vector/0.40.0/wasm/vrl", Answer::text(foreign, 200, "application/wasm"));
  const std::vector<std::string> commands[] = {
      {"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json"},
      {"vector-vrl", "--version", "0.40.0", "--program", "ok.vrl", "a.json"}};
  for (const auto& command : commands) {
    const RunResult r = run(command);
    EXPECT_EQ(r.code, 1) << command[0];
    EXPECT_EQ(r.out, "") << command[0];
    EXPECT_EQ(r.err,
              "error: instantiating the module: unknown import: the host provides no function \"env\" \"now\" (only "
              "the WASI preview 1 functions of \"wasi_snapshot_preview1\")\n")
        << command[0];
  }
  for (const auto& e : fs::directory_iterator(store() / "compiled")) {
    EXPECT_NE(e.path().extension(), ".cwasm") << e.path();
  }
}

// A module cache that cannot be written (here a file in the way of its folder; a full disk or a
// read-only home alike) never fails the command: it runs without the cache, and says so once.
TEST_F(ToolsE2e, AModuleCacheThatCannotBeWrittenLeavesTheRunUncached) {
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  write("sub/b.json", "[]");
  write(".cache/halvornctl", "in the way");
  platform_.on("GET", kParsers, module_answer());
  const RunResult r =
      run({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json", "sub/b.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kTelegrafText);
  EXPECT_EQ(r.err, "note: the module cache " + store().string() + " cannot be written (" +
                       (dir_.path() / ".cache" / "halvornctl").string() + ": " + hv::os_error_text(ENOTDIR) +
                       "); running without it\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{std::string("GET ") + kParsers}));
}

// The store is this user's alone: one that belongs to someone else is not used.
TEST_F(ToolsE2e, ModuleStoreOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  fs::create_directories(store());
  ASSERT_EQ(::chown(store().c_str(), 65534, 65534), 0);
  const RunResult r = run({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + store().string() + ": the folder belongs to another user\n");
  EXPECT_TRUE(platform_.requests().empty());
}

// Run by root with a user's HOME (sudo keeping it), no cache of code is made there: the user
// would own it, and root runs no code from a folder another user may change. The run goes on
// without it, and the user's folders are left as they were.
TEST_F(ToolsE2e, RootMakesNoModuleCacheInAUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run with another user's home";
  write("cfg.toml", kTelegrafAnswer);
  write("a.json", "{}");
  write("sub/b.json", "[]");
  ASSERT_EQ(::chown(dir_.path().c_str(), 1234, 4321), 0);
  platform_.on("GET", kParsers, module_answer());
  const RunResult r =
      run({"telegraf-parse", "--version", "1.9.0", "--parser", "json", "--config", "cfg.toml", "a.json", "sub/b.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kTelegrafText);
  EXPECT_EQ(r.err, "note: the module cache " + store().string() + " cannot be written (" + store().string() +
                       ": not made in a folder of another user, as code is run from it); running without it\n");
  EXPECT_FALSE(fs::exists(dir_.path() / ".cache"));
}

TEST_F(ToolsE2e, VectorVrlRunsTheProgramOnTheEvents) {
  constexpr const char* kVrl = "/api/v1/catalog/vector/0.40.0/wasm/vrl";
  platform_.on("GET", "/api/v1/agents/summary", Answer::json({{"groups", {{{"version", "0.40.0"}, {"count", 1}}}}}));
  platform_.on("GET", kVrl, module_answer());
  write("ok.vrl", R"({"abi":1,"vector_version":"0.40.0","vrl_version":"0.19.0","compiled":true,
    "diagnostics":[],"diagnostics_text":"",
    "results":[{"event":{},"output":{"b":1,"a":"x"},"dropped":false},{"event":{},"dropped":true}]})");
  write("events.json", "[{\"a\":1},{\"a\":2}]");
  RunResult r = run({"vector-vrl", "--program", "ok.vrl", "events.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"a\":\"x\",\"b\":1}\n# dropped (abort)\n# vector 0.40.0 (vrl 0.19.0): 2 event(s), 0 error(s)\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/agents/summary?kind=vector&group_by=version",
                                                 std::string("GET ") + kVrl}));

  // A program that does not compile: exit code 3 in JSON mode too.
  write("bad.vrl", R"({"abi":1,"vector_version":"0.40.0","vrl_version":"0.19.0","compiled":false,
    "diagnostics_text":"error[E100]: x\n","results":[]})");
  r = run({"-o", "json", "vector-vrl", "--version", "0.40.0", "--program", "bad.vrl", "events.json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(Json::parse(r.out)["compiled"], false);

  // What reaches the module: events of every file in order, the last table of a name, the
  // time and timezone as given.
  write("prog.vrl", "ECHO-REQUEST");
  write("lines.json", "{\"n\":1}\r\n\r\n[2]\n");
  write("t1.csv", "k,v\na,1\n");
  write("t2.json", "[{\"k\":\"b\"}]");
  r = run({"vector-vrl", "--version", "0.40.0", "--program", "prog.vrl", "--time", "2024-05-01T08:09:10Z",
           "--timezone", "Europe/Oslo", "--table", "t=t1.csv", "--table", "t=t2.json", "--table", "u=t1.csv",
           "events.json", "lines.json"});
  EXPECT_EQ(r.code, 1);
  ASSERT_TRUE(r.err.starts_with("error: ")) << r.err;
  const Json request = Json::parse(r.err.substr(7));
  EXPECT_EQ(request.at("events"), Json::parse(R"([{"a":1},{"a":2},{"n":1},[2]])"));
  EXPECT_EQ(request.at("enrichment_tables"), Json::parse(R"({"t":[{"k":"b"}],"u":[{"k":"a","v":"1"}]})"));
  EXPECT_EQ(request.at("timezone"), "Europe/Oslo");
  EXPECT_EQ(request.at("default_time"), "2024-05-01T08:09:10Z");

  // Local faults stop the command before the module is fetched.
  platform_.clear_log();
  // A --table value not of the form, or naming a file that is no table, is a usage error; a
  // file that cannot be read is not.
  struct Case {
    std::vector<std::string> extra;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--table", "nofile", "events.json"}, 2, "error: --table nofile: expected NAME=FILE\n"},
      {{"--table", "t=events.json=x", "events.json"}, 1,
       "error: " + (dir_.path() / "events.json=x").string() + ": No such file or directory (os error 2)\n"},
      {{"--table", "t=ok.vrl", "events.json"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"vector-vrl", "--version", "0.40.0", "--program", "prog.vrl"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (!c.err.empty()) EXPECT_EQ(r.err, c.err);
    else EXPECT_TRUE(r.err.starts_with("error: --table t=ok.vrl: ")) << r.err;
  }
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace
