// Every command of the catalogue run in process against a platform double whose every answer
// is made of hostile text (line feeds, carriage returns, ESC, DEL, C1): whatever the command
// prints, on standard output and standard error, in text and JSON mode, its error included,
// no text of the answer starts a line of its own or reaches the terminal as a control.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cli/dispatch.hpp"
#include "hv/cli/run.hpp"
#include "hv/cmd/cli_def.hpp"
#include "hv/cmd/registry.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/runtime.hpp"
#include "hv/test/platform_double.hpp"
#include "hv/test/temp_dir.hpp"
#include "shared_writer.hpp"

// Named, so that no name here meets another test file's in a batch.
namespace hostile_walk {
namespace {

using hv::test::Answer;
using Json = nlohmann::json;

// What an answer's text must never do once printed: start the line "FORGED", clear the
// screen, or carry a bare carriage return, DEL or a C1 control (U+009B is a CSI of its own).
const std::string kHostile = "h\nFORGED\r\nFORGED\rx\x1b[2J\x7f\xc2\x9b\xc2\x85";

// Members whose text is a payload printed as the block of lines it is (a rendered
// configuration byte for byte, a test's or a page's output under its "--- output" or
// "--- snapshot" heading): given plain lines here.
const std::set<std::string> kPayloads = {"content", "output", "snapshot"};

// Member names the printers read, each holding the hostile text (or, for lists and records,
// more of the same). Identifiers that commands look their arguments up by are `name_value`.
const char* const kTexts[] = {
    "diff", "text", "data", "id", "name", "display_name", "state", "result", "message", "error", "detail",
    "title", "code", "suite", "environment", "ref", "test", "variant", "kind", "agent_kind", "host", "hostname",
    "owner", "path", "target", "timeout", "status", "reason", "comment", "reviewer", "decision", "author",
    "created_by", "url", "app", "command", "description", "version", "type", "value", "key", "label", "team",
    "user", "email", "role", "scope", "subject", "action", "actor", "severity", "level", "file", "line_text",
    "source", "trigger", "start_url", "plugin", "section", "halt_reason", "policy", "bake_time", "interval",
    "schedule", "phase", "runner_note", "test_run", "monitor", "suite_run", "instance_id", "change", "before",
    "after", "rule", "pattern", "set", "expires_at", "created_at", "started_at", "last_seen_at", "updated_at",
    "finished_at", "platform", "os", "arch", "zone", "tenant", "provider", "model", "sink", "format",
    "connector", "connection", "workload", "secret", "template", "layer", "route", "settings", "pipeline",
    "component", "unit", "summary", "hint", "note", "event", "query", "selector", "rollout_id", "agent_id",
    "digest", "fingerprint", "subject_dn", "issuer", "header", "category", "product", "vendor", "address",
    "region", "account", "cluster",
};
const char* const kLists[] = {"items", "cases", "tries", "steps", "events", "stages", "guardrails",
                              "diagnostics", "excluded", "changes", "problems", "member_changes", "runners",
                              "requirements", "agents", "hosts", "labels_list", "warnings", "errors",
                              "components", "logs", "results", "members", "versions", "options", "dropped",
                              "satisfied_by", "new_failures", "fixed", "still_failing", "tags", "files"};
const char* const kRecords[] = {"runner", "session", "validation", "effect", "targets", "counts", "waiting",
                                "requested_by", "compared_with", "labels", "impact", "agent", "host_record",
                                "spec", "metadata", "summary_record", "last_run", "held_run", "usage",
                                "runners_record", "evidence", "params", "operation", "record"};

// The members of a record at each depth: its texts, then (above depth 0) its lists and records
// of records one depth down. The top record nests every list and record; the records in it
// nest only those that hold the rows of a row (a case's tries, a stage's guardrails), so that
// an answer stays small enough to send thousands of times.
const std::set<std::string> kNested = {"items", "cases", "stages", "events", "session", "effect", "targets",
                                       "validation", "compared_with", "waiting", "last_run", "held_run"};
const std::set<std::string> kRowsOfARow = {"tries", "guardrails", "runners", "runner", "requested_by",
                                           "diagnostics", "changes", "problems", "steps", "source"};

Json hostile_record(int depth, const std::string& state, const std::string& name_value) {
  Json o = Json::object();
  for (const char* key : kTexts) o[key] = kHostile;
  for (const std::string& key : kPayloads) o[key] = "payload line\n";
  if (!name_value.empty()) {
    for (const char* key : {"name", "id", "hostname"}) o[key] = name_value;
  }
  o["state"] = state;
  o["level"] = "spec";
  o["severity"] = "error";
  for (const char* key : {"number", "revision", "from_revision", "to_revision", "base_revision", "try", "idx",
                          "line", "duration_ms", "count", "total", "agents_total", "agents_applied"}) {
    o[key] = 3;
  }
  o["next_cursor"] = nullptr;
  o["labels"] = Json{{kHostile, kHostile}};
  if (depth == 0) return o;
  const Json plain = hostile_record(0, state, name_value);
  const Json nesting = depth >= 2 ? hostile_record(1, state, name_value) : plain;
  auto child = [&](const std::string& key) -> const Json* {
    if (depth >= 2) return kNested.count(key) != 0 ? &nesting : &plain;
    return kRowsOfARow.count(key) != 0 ? &plain : nullptr;
  };
  for (const char* key : kLists) {
    if (const Json* c = child(key)) o[key] = Json::array({*c});
  }
  for (const char* key : kRecords) {
    if (const Json* c = child(key)) o[key] = *c;
  }
  for (const char* key : {"runner", "source", "session"}) {
    if (const Json* c = child(key)) o[key] = *c;
  }
  return o;
}

// What a command printed that an answer forged: a line the hostile text began, or a control.
// The text is searched a byte value at a time (memchr): a command prints megabytes in JSON mode,
// which a loop over every byte of this unoptimised test code takes seconds for.
std::vector<std::string> forgeries(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with("FORGED")) found.push_back("a line of its own: " + std::string(line));
    start = end + 1;
  }
  // The first control: ESC, DEL, a carriage return that ends no line, a C1 control (U+0080 to
  // U+009F, C2 80 to C2 9F in UTF-8).
  std::size_t first = text.size();
  for (const char c : {'\x1b', '\x7f'}) first = std::min(first, text.find(c));
  for (std::size_t at = text.find('\r'); at < first; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') first = at;
  }
  for (std::size_t at = text.find('\xc2'); at < first; at = text.find('\xc2', at + 1)) {
    const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    if (next >= 0x80 && next <= 0x9f) first = at;
  }
  if (first < text.size()) found.push_back("a control at byte " + std::to_string(first));
  return found;
}

using hv::test::SharedWriter;

struct Mode {
  const char* name;
  std::vector<std::string> global;  // global options before the command
  bool terminal = false;            // standard output is a terminal
  std::string state;                // the state every answer reports
  std::string name_value;           // the name and id every answer has ("" for hostile ones)
  int post_status = 200;            // the status of the answers to POST (202: an operation started)
};

// Words a command needs beyond its required arguments to get to its printers: one of a group
// the parser requires, or what the command needs to send anything.
const std::map<std::string, std::vector<std::string>> kMoreWords = {
    {"agents pipelines", {"--measure", "received"}},
    {"host owner", {"--none"}},
    {"role-binding create", {"--user", "x"}},
    {"suite run", {"x"}},
    {"test explore start", {"https://shop.example.com"}},
    {"changeset validate", {"CS-1"}},
};
// The value of the required arguments where a name does not do.
const std::map<std::string, std::string> kValues = {{"test try", "try.toml"}};

// The command lines a catalogue entry is tried with: its required arguments filled with a
// name, then with a number, for the first that the parser takes.
std::vector<std::vector<std::string>> command_lines(const hv::cmd::RegistryEntry& entry) {
  std::vector<std::vector<std::string>> out;
  for (const char* filler : {"x", "1"}) {
    std::vector<std::string> words;
    std::size_t at = 0;
    const std::string& path = entry.name;
    while (at <= path.size()) {
      const std::size_t space = path.find(' ', at);
      words.push_back(path.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    for (const hv::cmd::RegistryArg& arg : entry.args) {
      if (!arg.required) continue;
      const auto given = kValues.find(entry.name);
      std::string value = given != kValues.end() ? given->second : filler;
      if (!arg.values.empty()) value = arg.values.front();
      if (!arg.positional && arg.long_) {
        words.push_back("--" + *arg.long_);
        if (!arg.takes_value) continue;
      }
      words.push_back(value);
    }
    if (const auto more = kMoreWords.find(entry.name); more != kMoreWords.end()) {
      words.insert(words.end(), more->second.begin(), more->second.end());
    }
    out.push_back(std::move(words));
  }
  return out;
}

class HostileAnswers : public ::testing::Test {
 protected:
  struct Result {
    std::uint8_t code = 0;
    std::string out, err;
  };

  // Runs the parsed command line in the mode, as the dispatch runs a command.
  Result run(const Mode& mode, const hv::cmd::Cli& cli) {
    auto out = std::make_shared<std::string>();
    auto err = std::make_shared<std::string>();
    hv::cli::ProcessStreams streams;
    streams.cwd = dir_.path();
    streams.stdout_ = std::make_unique<SharedWriter>(out);
    streams.stderr_ = std::make_unique<SharedWriter>(err);
    streams.stdin_ = std::make_unique<hv::core::StringReader>("");
    streams.interrupt = hv::core::InterruptFactory::immediate();
    streams.stdout_is_terminal = mode.terminal;
    hv::cli::EnvDefaults env;
    env.config_path = dir_.path() / "config.toml";
    env.cache_dir = dir_.path() / "cache";
    env.server = platform_.http_url();
    env.token = "hvt_hostile";
    env.poll_interval = std::chrono::milliseconds(1);
    Result r;
    r.code = hv::cli::run_command_with(std::move(streams), cli, env, cli.command.run);
    r.out = *out;
    r.err = *err;
    return r;
  }

  void walk(const Mode& mode);

  hv::test::TempDir dir_;
  hv::test::PlatformDouble platform_;
};

// Commands left out: those handled before the dispatch (login, context), and enrollment, which
// writes the agent's files beneath / (its answers are tried by its own tests).
bool left_out(const std::string& command) {
  return command == "login" || command.rfind("context", 0) == 0 || command == "agent enroll";
}

// Runs every command of the catalogue in `mode` and fails for each that prints a forgery.
void HostileAnswers::walk(const Mode& mode) {
  // The test `test try` sends.
  std::ofstream(dir_.path() / "try.toml")
      << "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"try\"\nowner = \"web\"\n[spec]\n"
         "timeout = \"30s\"\nscript = 'app.step(\"Sign in\");'\n"
         "[spec.browser]\nstartUrl = \"https://shop.example.com\"\n";
  const hv::core::cli::Command definition = hv::cmd::Cli::definition();
  // Every request is answered with the hostile record; a command that keeps asking (a wait
  // for a state that never comes) is ended by a hostile problem answer after eight. No command
  // needs more than three answers to reach its printers, and each answer (1.4 MB) costs the
  // command tens of milliseconds to read.
  std::atomic<int> answered{0};
  const Json record = hostile_record(2, mode.state, mode.name_value);
  const Answer answer = Answer::json(record);
  const Answer posted = Answer::json(record, mode.post_status);
  const Answer enough = Answer::problem(500, kHostile, kHostile, kHostile);
  platform_.otherwise([&](const hv::test::LoggedRequest& request) {
    if (++answered > 8) return enough;
    return request.method == "POST" ? posted : answer;
  });
  std::size_t ran = 0;
  for (const hv::cmd::RegistryEntry& entry : hv::cmd::collect_registry_entries()) {
    if (left_out(entry.name)) continue;
    for (const std::vector<std::string>& words : command_lines(entry)) {
      std::vector<std::string> argv{"halvornctl"};
      argv.insert(argv.end(), mode.global.begin(), mode.global.end());
      argv.insert(argv.end(), words.begin(), words.end());
      std::optional<hv::cmd::Cli> cli;
      try {
        cli = hv::cmd::Cli::from_parse_result(hv::core::cli::parse(definition, argv));
      } catch (const std::exception&) {
        continue;  // try the next filler
      }
      answered = 0;
      const Result r = run(mode, *cli);
      ++ran;
      for (const auto& [stream, text] : {std::pair{"stdout", &r.out}, std::pair{"stderr", &r.err}}) {
        const std::vector<std::string> found = forgeries(*text);
        if (!found.empty()) {
          ADD_FAILURE() << mode.name << ": " << entry.name << " (exit " << int(r.code) << "), " << stream << ": "
                        << found.front();
        }
      }
      break;
    }
  }
  platform_.otherwise(nullptr);
  // Nearly all of the catalogue ran (a change of the definition that stopped the parse would
  // show here).
  EXPECT_GT(ran, 170u);
}

TEST_F(HostileAnswers, TextMode) { walk({"text", {"--no-wait"}, false, kHostile, ""}); }
TEST_F(HostileAnswers, JsonMode) { walk({"json", {"-o", "json", "--no-wait"}, false, kHostile, ""}); }
// The answers name what the commands look for, and every run and operation has finished.
TEST_F(HostileAnswers, TextModeFoundByName) { walk({"text, found by name", {}, false, "finished", "x"}); }
TEST_F(HostileAnswers, TerminalFoundByName) { walk({"terminal, found by name", {}, true, "finished", "x"}); }
TEST_F(HostileAnswers, JsonModeFoundByName) {
  walk({"json, found by name", {"-o", "json"}, false, "finished", "x"});
}
// Operations that failed, with the reasons the platform gives.
TEST_F(HostileAnswers, FailedOperations) { walk({"text, failed", {}, false, "failed", "x", 202}); }

}  // namespace
}  // namespace hostile_walk
