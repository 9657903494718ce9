// `test explore start`: the start request of a session, at a URL, for an app, or at the target
// of a Test file resolved with its defaults, an Environment, --param values and its secrets.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "explore/explore.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/json_forms.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/test_file.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/core/join.hpp"
#include "hv/core/kinds.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/param_values.hpp"
#include "hv/spec/spec_body.hpp"
#include "hv/spec/test_values.hpp"
#include "hv/spec/types/test_types.hpp"
#include "output/values.hpp"

namespace hv::cmd::explore {

using hv::core::Json;
using namespace output_detail;
namespace fs = std::filesystem;

// Builds the JSON body that opens an explore session and posts it. With a Test file,
// resolve_test_target lays Environment values and then --param texts over the test's own values,
// collects the problems it meets, and writes to the body only when there are none. start_session
// then applies the URL, app, viewport and runner options to that same body, so the order of the
// steps decides which source wins. Problems of the Test are printed together and end with code 3,
// while malformed options and failed lookups leave as exceptions.
std::uint8_t start_session(const CommandContext& ctx, const Start& start);

namespace {

// An Environment's values and the label that names where they came from.
struct FoundEnvironment {
  std::map<std::string, Json> values;
  std::string label;
};

// A local file wins over the platform, and one that does not load is an error, not a reason to ask
// the platform. A local file that loads as something other than an Environment falls through to
// the request.
FoundEnvironment find_environment(const CommandContext& ctx, const std::string& name) {
  if (auto local = find_local_environment(ctx.cwd, name)) {
    hv::spec::LoadSpecResult loaded = hv::spec::load_spec_file(local->first, local->second);
    if (!loaded) throw hv::Error(local->first + ": " + test::diagnostic_messages(loaded.diagnostics));
    if (const auto* env = loaded.loaded->document.spec.get_if<hv::spec::Environment>()) {
      FoundEnvironment out{{}, local->first};
      for (const auto& [k, v] : env->values) out.values.emplace(k, v);
      return out;
    }
  }
  const std::optional<Json> answer =
      api_get_optional(client_of(ctx), "/api/v1/environments/" + encode_path_segment(name));
  if (!answer) {
    throw hv::Error("--env " + name + ": no Environment of that name in the working copy or the head revision");
  }
  // The label ends up in problem messages, for example "environment staging of r12".
  FoundEnvironment out{{}, "environment " + name + " of r" + cell_from_item(*answer, "revision")};
  const Json& values = member(*answer, "values");
  // A "values" member that is no object leaves the map empty; the Environment still counts as
  // found.
  if (values.is_object()) {
    for (const auto& [k, v] : values.items()) out.values.emplace(k, v);
  }
  return out;
}


// The value a --param text gives a parameter of the test, or the reason it gives none.
std::variant<Json, std::string> param_from_text(const hv::spec::Param& param, const std::string& text) {
  // Refused by type before any conversion, so the reason names the type and not the text.
  if (param.type == hv::spec::ParamType::Table || param.type == hv::spec::ParamType::Secret) {
    return "a " + std::string(hv::spec::param_type_name(param.type)) + " parameter cannot be given as text";
  }
  try {
    // A text value travels inside the Json alternative, so a plain string result always means a
    // reason. Catching the error here lets the caller go on to check the remaining --param
    // entries.
    return hv::spec::param_value_from_label(param, text);
  } catch (const hv::Error& e) {
    return e.message();
  }
}

// Resolves the Test file's target into the body; the problems found are returned, in order.
std::vector<std::string> resolve_test_target(const CommandContext& ctx, const Start& start, Json& body) {
  const test::LoadedTestFile loaded = test::load_test_file(ctx, *start.test);
  // This reference points into `loaded`, which has to stay alive until the function returns. The
  // dereference needs a loaded document whose spec is a Test.
  const hv::spec::Test& test = *loaded.document.document.spec.get_if<hv::spec::Test>();
  hv::spec::ParamValues values = hv::spec::clone_test_map(test);
  std::map<std::string, std::string> secrets;
  std::vector<std::string> problems;

  std::optional<FoundEnvironment> environment;
  if (start.environment) {
    const std::string& name = *start.environment;
    environment = find_environment(ctx, name);
    // Recorded without stopping: the values are still checked below, so one run reports these
    // problems too.
    if (!hv::spec::runs_in_environment(test, name)) {
      problems.push_back("the test does not run with environment " + name + " (its environments: " +
                         hv::core::join(test.environments, ", ") + ")");
    }
    for (const auto& [key, value] : environment->values) {
      const auto param = test.params.find(key);
      // A key that is no parameter of the test is passed over without a problem. It may name a
      // secret, which the secrets loop reads from the same map.
      if (param == test.params.end()) continue;
      if (auto message = hv::spec::check_param_value(param->second, value)) {
        problems.push_back("parameter " + key + " from " + environment->label + ": " + *message);
      } else {
        values[key] = value;
      }
    }
  }

  // Runs after the Environment so that the command line wins: with 10 in the test, 20 in the
  // Environment and 30 in --param, the value is 30. Unlike an Environment key, an unknown name
  // here is a problem.
  for (const auto& [key, text] : parse_key_values(start.params)) {
    // Tested before the parameter lookup, so a secret gets its own message instead of "no
    // parameter".
    if (test.secrets.contains(key)) {
      problems.push_back("--param " + key + ": " + key + " is a secret; configure it in the Test or Environment instead");
      continue;
    }
    const auto param = test.params.find(key);
    if (param == test.params.end()) {
      problems.push_back("--param " + key + ": the test has no parameter " + key);
      continue;
    }
    auto value = param_from_text(param->second, text);
    if (auto* reason = std::get_if<std::string>(&value)) {
      problems.push_back("--param " + key + ": " + *reason);
    } else {
      values[key] = std::move(std::get<Json>(value));
    }
  }

  const bool environment_has_values = environment && !environment->values.empty();
  // An Environment entry for a secret replaces the test's own reference. A malformed entry is a
  // problem and does not fall back to that reference; a secret with no reference in either place
  // is left out.
  for (const auto& [name, secret] : test.secrets) {
    if (environment_has_values) {
      const auto found = environment->values.find(name);
      if (found != environment->values.end()) {
        if (auto ref = hv::spec::secret_ref_name(found->second)) {
          secrets[name] = std::string(*ref);
        } else {
          problems.push_back("secret " + name + " from the environment: expected { secretRef = \"<Secret>\" }");
        }
        continue;
      }
    }
    if (secret.secret_ref) secrets[name] = *secret.secret_ref;
  }

  std::optional<hv::spec::ResolvedBrowser> browser;
  std::optional<hv::spec::ResolvedDesktopOptions> desktop;
  // Resolution needs the final values, so it follows both override steps. It stops at the first
  // ParamResolutionError, which adds one problem; other exceptions pass through.
  try {
    if (test.browser) browser = hv::spec::resolve_browser_options(*test.browser, values);
    if (test.desktop) desktop = hv::spec::resolve_desktop_options(*test.desktop, values);
  } catch (const hv::spec::ParamResolutionError& e) {
    problems.push_back(e.message() + ": give it with --param or --env");
  }
  // Nothing has been written to the body yet, so a caller that gets problems still has it
  // unchanged.
  if (!problems.empty()) return problems;

  if (browser) {
    body["start_url"] = browser->start_url;
    // This list replaces the one start_session put in the body, so the command-line hosts are
    // appended again after the test's hosts. Duplicates stay.
    Json allow = Json::array();
    for (const std::string& host : browser->allow_hosts) allow.push_back(host);
    for (const std::string& host : start.allow) allow.push_back(host);
    body["allow_hosts"] = std::move(allow);
    if (browser->viewport) body["viewport"] = serialize_viewport(*browser->viewport);
    Json rest = serialize_resolved_browser(*browser);
    // These three already went into the body as start_url, allow_hosts and viewport; "browser"
    // carries just what is left and is omitted when nothing is.
    for (const char* key : {"startUrl", "allowHosts", "viewport"}) rest.erase(key);
    if (!rest.empty()) body["browser"] = std::move(rest);
  } else if (desktop) {
    body["app"] = desktop->app;
    if (!desktop->args.empty()) body["args"] = desktop->args;
  }
  if (!secrets.empty()) body["secrets"] = secrets;
  return problems;
}

// The server address as it is shown, without trailing "/".
std::optional<std::string> server_address(const CommandContext& ctx) {
  std::optional<std::string> server = client_of(ctx).shown_server();
  if (server) {
    while (!server->empty() && server->back() == '/') server->pop_back();
  }
  return server;
}

// Trims blanks at both ends, accepts one leading "+", then digits up to 4294967295. " +800 " gives
// 800; "", "-1" and "8 0" give nothing.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\f' || text.front() == '\v')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\f' || text.back() == '\v')) {
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is below 2^32 before the next multiplication and the 64-bit
    // sum cannot overflow, however long the text is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

Json parse_viewport_option(const std::string& value) {
  // Splits at the first "x" of either case: "1280x720" gives width 1280 and height 720, while
  // "1x2x3" fails because "2x3" is no number.
  const std::size_t x = value.find_first_of("xX");
  const auto fail = [&] { return hv::Error("--viewport " + value + ": expected WIDTHxHEIGHT"); };
  if (x == std::string::npos) throw fail();
  const auto width = read_u32(std::string_view(value).substr(0, x));
  const auto height = read_u32(std::string_view(value).substr(x + 1));
  if (!width || !height) throw fail();
  return Json{{"height", *height}, {"width", *width}};
}

std::uint8_t start_session(const CommandContext& ctx, const Start& start) {
  // A malformed --param is a command-line mistake, refused before any request (the
  // Environment may be looked up on the platform first).
  parse_key_values(start.params);
  Json body = Json::object();
  body["allow_hosts"] = start.allow;
  body["screenshot"] = start.screenshot.has_value();
  if (start.test) {
    const std::vector<std::string> problems = resolve_test_target(ctx, start, body);
    if (!problems.empty()) {
      for (const std::string& p : problems) eprint_line(ctx, "error: " + *start.test + ": " + p);
      return 3;
    }
  }
  // Takes the place of the Test's target but keeps its other settings, such as allow_hosts and
  // viewport.
  if (start.url) {
    body["start_url"] = *start.url;
    body.erase("app");
    body.erase("args");
  }
  // Comes after the URL step, so if both are set the app stays and start_url is removed.
  if (start.app) {
    body["app"] = *start.app;
    body.erase("start_url");
    body.erase("browser");
  }
  // Checked on the finished body, since a Test with neither browser nor desktop options also
  // leaves no target.
  if (!body.contains("start_url") && !body.contains("app")) {
    throw usage_error("test explore start needs URL, --app NAME or --test FILE");
  }
  if (start.viewport) body["viewport"] = parse_viewport_option(*start.viewport);
  if (start.runner) body["runner"] = *start.runner;
  // Done before the POST, so a target refused here does not leave a new session behind.
  check_screenshot_target(ctx, start.screenshot);

  Json answer = api_post_json(client_of(ctx), "/api/v1/explore-sessions", std::move(body));
  if (ctx.stdout_is_terminal && !ctx.json) {
    // `id` refers into `answer`, so the hint has to be printed before the answer is moved below.
    // Without a string id or a server address just the hint is dropped.
    const Json& id = member(member(answer, "session"), "id");
    if (auto server = server_address(ctx); server && id.is_string()) {
      eprint_line(ctx, "watch it at " + *server + "/live?session=" + id.get_ref<const std::string&>());
    }
  }
  return finish_explore_answer(ctx, std::move(answer), start.screenshot);
}

}  // namespace hv::cmd::explore
