// `test explore`: exploration sessions on exploration runners. A session is opened with
// `start`, driven with `do` and `snapshot`, ended with `stop`; `list` shows the open ones,
// `runners` the runners one may use and `pair` lends this computer as one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::explore {

struct Start {
  std::optional<std::string> url;
  std::optional<std::string> app;
  std::optional<std::string> test;
  std::optional<std::string> environment;
  std::vector<std::string> params;
  std::vector<std::string> allow;
  std::optional<std::string> viewport;
  std::optional<std::string> runner;
  std::optional<std::string> screenshot;
};
struct Do {
  std::optional<std::string> script;
  std::optional<std::string> file;
  std::optional<std::string> screenshot;
  std::optional<std::string> session;
};
struct Snapshot {
  std::optional<std::string> screenshot;
  std::optional<std::string> session;
};
struct Stop {
  std::optional<std::string> session;
};
struct List {};
struct Runners {};
struct Pair {};
using ExploreCommand = std::variant<Start, Do, Snapshot, Stop, List, Runners, Pair>;

// Adds the seven subcommands to the `explore` command that `test` created.
hv::core::cli::Command& define_explore(hv::core::cli::Command& explore);
// The record of a parse result of `explore`. Throws cli::ParseError.
ExploreCommand read_explore(const hv::core::cli::ParseResult& explore_match);

// The handler: 0, 3 when a session answer's result is not "passed" or a Test file's target
// has problems; throws the errors of the requests, files and arguments.
std::uint8_t test_explore_cmd(const CommandContext& ctx, const ExploreCommand& command);

// The session of `--session`, else the user's only open session. Throws
// "no open exploration session: test explore start URL" and
// "{n} open exploration sessions: pass --session (test explore list)".
std::string pick_explore_session(const CommandContext& ctx, const std::optional<std::string>& session);

// Refuses, before the session is asked, a --screenshot file that could not be written (hv-core's
// check_result_targets): the usage error "--screenshot {path} cannot be written: {why}".
void check_screenshot_target(const CommandContext& ctx, const std::optional<std::string>& screenshot);
// Saves the screenshot, prints the answer and gives its exit code (is it "passed"?). A screenshot
// that cannot be written leaves the answer printed all the same, then throws "the screenshot
// {path} was not written: {why}" with how to take another of the session (`session`, else the
// answer's session.id) as its hint.
std::uint8_t finish_explore_answer(const CommandContext& ctx, hv::core::Json answer,
                                   const std::optional<std::string>& screenshot, const std::string& session = {});
// Takes "screenshot" out of the answer and, when it was a string and a path is given, writes
// it decoded to the path (joined to the working directory, parents created). Returns the
// written path.
std::optional<std::filesystem::path> save_explore_screenshot(const CommandContext& ctx, hv::core::Json& answer,
                                                             const std::optional<std::string>& screenshot);
// The text form of a session answer: session line, result line, page or window line, the
// output block and the snapshot.
std::string render_explore_answer(const hv::core::Json& answer);

// "WIDTHxHEIGHT" (either "x", blanks around the numbers) as {"height", "width"}. Throws
// "--viewport {value}: expected WIDTHxHEIGHT".
hv::core::Json parse_viewport_option(const std::string& value);

// Printers: JSON mode prints the answer unchanged, text mode one table or text.
void print_explore_session_list(const CommandContext& ctx, const ListSource& list);
void print_explore_runner_list(const CommandContext& ctx, const ListSource& list);
void print_runner_pairing_code(const CommandContext& ctx, const hv::core::Json& answer);

}  // namespace hv::cmd::explore
