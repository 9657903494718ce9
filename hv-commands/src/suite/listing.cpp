/*
 * Lists the suites of the latest spec revision and shows a single suite with the tests it takes in
 * and its runs. Both commands fetch the spec files with their contents, turn an item into a Suite
 * with parse_suite_file and let resolve_suite_tests work out which test files belong to it. The
 * text functions only format what they are given and send no requests; the commands do the
 * fetching and choose between JSON and text. Answers are read leniently, so a missing or oddly
 * typed field gives an empty result or a plain cell, while a suite that is absent, ambiguous or
 * unreadable ends suite_show_cmd with an error.
 */
#include "suite/listing.hpp"

#include <map>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/handler_helpers.hpp"
#include "hv/cmd/items.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/error.hpp"
#include "hv/core/join.hpp"
#include "hv/core/selector.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/validation_helpers.hpp"
#include "output/values.hpp"
#include "suite/render.hpp"

namespace hv::cmd::suite {

using namespace output_detail;
using hv::core::join;

namespace {

std::string selector_text(const hv::core::Selector& selector) {
  return cell_text(hv::core::selector_to_json(selector));
}

// The labels of a test file item, as its spec file gives them; none when it does not load.
hv::core::LabelMap item_labels(const Json& item) {
  // The labels are read out of the file's text, which is there because fetch_head_spec_files asks
  // for include_content. An item without it counts as having no labels.
  const Json& content = member(item, "content");
  if (!content.is_string()) return {};
  const Json& path = member(item, "path");
  // An item without a path still has its content loaded, under a fixed path.
  const hv::spec::LoadSpecResult loaded = hv::spec::load_spec_file(
      path.is_string() ? path.get_ref<const std::string&>() : std::string("tests/x.toml"),
      content.get_ref<const std::string&>());
  if (!loaded) return {};
  return loaded.loaded->document.metadata.labels;
}

// A matrix value: a string as it is, anything else as compact JSON.
std::string matrix_value_text(const Json& value) {
  // Strings lose their quotes, so the string "3" and the number 3 both show as 3.
  return value.is_string() ? value.get<std::string>() : hv::core::to_compact_json(value);
}

}  // namespace

Json fetch_head_spec_files(const ApiClient& client, std::string_view kind) {
  // One answer as a rule; should the platform page it, every page is read. The files are
  // read together (a suite names its tests), so the list is held whole.
  return gathered(following_cursors(
      client, with_query("/api/v1/spec/revisions/latest/files",
                         {{"kind", std::string(kind)}, {"include_content", std::string("true")}})));
}

// Gives nothing when the path or content is not a string, when the file does not load, or when it
// holds another kind of document. The Suite is returned as a copy, because the pointer from get_if
// reaches into the local load result.
std::optional<hv::spec::Suite> parse_suite_file(const Json& item) {
  const Json& path = member(item, "path");
  const Json& content = member(item, "content");
  if (!path.is_string() || !content.is_string()) return std::nullopt;
  hv::spec::LoadSpecResult loaded =
      hv::spec::load_spec_file(path.get_ref<const std::string&>(), content.get_ref<const std::string&>());
  if (!loaded) return std::nullopt;
  const hv::spec::Suite* suite = loaded.loaded->document.spec.get_if<hv::spec::Suite>();
  if (suite == nullptr) return std::nullopt;
  return *suite;
}

SuiteTestResolution resolve_suite_tests(const hv::spec::Suite& suite, const Json& tests_answer) {
  // Static so that the reference below stays valid. With no item list, every pattern ends up in
  // unmatched.
  static const Json kNoItems = Json::array();
  const Json& listed = member(tests_answer, "items");
  const Json& items = listed.is_array() ? listed : kNoItems;
  // A suite names its tests by their names (the Suite's own check allows nothing else), so
  // the patterns are matched against each file's name; a test enters once, under the first
  // pattern that names it.
  const auto name_of = [](const Json& item) {
    // Files without a string name all count as "", so they share a single entry in recorded.
    const Json& n = member(item, "name");
    return n.is_string() ? n.get<std::string>() : std::string();
  };
  std::map<std::string, std::pair<Json, std::string>> recorded;  // by name, in byte order
  SuiteTestResolution out;
  // With the patterns "a*" and "ab" and the tests "ab" and "ac", the first pattern records both.
  // The second finds "ab" already there, and try_emplace keeps the entry "a*".
  for (const std::string& pattern : suite.tests) {
    bool matched = false;
    for (const Json& item : items) {
      const std::string name = name_of(item);
      if (!hv::spec::wildcard_match(pattern, name)) continue;
      // Set even when the test is already recorded, so a pattern that only repeats earlier ones is
      // not reported as unmatched.
      matched = true;
      recorded.try_emplace(name, item, pattern);
    }
    if (!matched) out.unmatched.push_back(pattern);
  }
  // Runs after the patterns, so a test that both would pick keeps its pattern as the entry. The
  // test files are loaded only here, for their labels. A selector that picks nothing adds nothing
  // to unmatched.
  if (suite.test_selector) {
    const std::string entry = "testSelector(" + selector_text(*suite.test_selector) + ")";
    for (const Json& item : items) {
      if (hv::core::selector_matches(*suite.test_selector, item_labels(item))) {
        recorded.try_emplace(name_of(item), item, entry);
      }
    }
  }
  // The map hands the tests over sorted by name, whatever the order of the patterns or of the
  // answer.
  for (auto& [name, pair] : recorded) out.matched.push_back(std::move(pair));
  return out;
}

std::string suite_tests_cell(const hv::spec::Suite& suite) {
  std::vector<std::string> parts = suite.tests;
  if (suite.test_selector) parts.push_back("selector(" + selector_text(*suite.test_selector) + ")");
  return parts.empty() ? std::string("-") : join(parts, ",");
}

std::string suite_selector_cell(const hv::spec::Suite& suite) {
  return suite.selector ? selector_text(*suite.selector) : std::string("each test's own");
}

std::string suites_table(const Json& suites_answer, const Json& tests_answer) {
  // Hands suite_list_row the functions for its cells. The last one counts resolved tests, so a
  // test named by two patterns counts once; patterns without a match do not show in the list.
  const SuiteListCells cells{
      &parse_suite_file,
      &suite_tests_cell,
      &suite_selector_cell,
      [](const hv::spec::Suite& suite, const Json& tests) { return resolve_suite_tests(suite, tests).matched.size(); },
  };
  std::vector<std::vector<std::string>> rows;
  const Json& items = member(suites_answer, "items");
  if (items.is_array()) {
    for (const Json& item : items) rows.push_back(suite_list_row(item, tests_answer, cells));
  }
  return render_table({"NAME", "OWNER", "TESTS", "MATCHED", "SELECTOR"}, rows);
}

std::string suite_show_text(const Json& item, const hv::spec::Suite& suite, const Json& suites_answer,
                            const SuiteTestResolution& resolution, const Json& runs_answer) {
  std::vector<KeyValue> pairs{
      {"name", cell_from_item(item, "name")},
      {"owner", cell_from_item(item, "owner")},
      {"path", cell_from_item(item, "path")},
      {"revision", cell_from_item(suites_answer, "revision")},
      {"tests", suite.tests.empty() ? std::string("-") : join(suite.tests, ", ")},
      {"selector", suite_selector_cell(suite)},
  };
  if (suite.test_selector) pairs.emplace_back("test selector", selector_text(*suite.test_selector));
  if (suite.setup) pairs.emplace_back("setup", *suite.setup);
  if (suite.teardown) pairs.emplace_back("teardown", *suite.teardown);
  if (suite.schedule) {
    // The zone is always printed, as UTC when the suite names none, so the schedule cannot be read
    // as local time.
    pairs.emplace_back("schedule", *suite.schedule + " (" + suite.timezone.value_or("UTC") + ")");
  }
  if (!suite.matrix.empty()) {
    std::vector<std::string> params;
    for (const auto& [name, values] : suite.matrix) {
      std::vector<std::string> shown;
      for (const Json& v : values) shown.push_back(matrix_value_text(v));
      // A parameter region with the values "eu" and "us" becomes region=[eu,us].
      params.push_back(name + "=[" + join(shown, ",") + "]");
    }
    pairs.emplace_back("matrix", join(params, ", "));
  }
  if (!suite.cases.empty()) {
    std::vector<std::string> names;
    for (std::string_view n : collect_name_refs(suite.cases)) names.emplace_back(n);
    pairs.emplace_back("cases", join(names, ", "));
  }
  if (!suite.quarantine.empty()) pairs.emplace_back("quarantine", join(suite.quarantine, ", "));
  if (!suite.notify.empty()) pairs.emplace_back("notify", join(notify_target_texts(suite.notify), ", "));

  std::string out = render_key_value_lines(pairs);
  out += "\n";
  out += render_table({"TEST", "ENTRY", "OWNER", "PATH"}, collect_suite_test_rows(resolution.matched));
  // A pattern without a match is a warning within the text, not an error, so the rest of the suite
  // is still shown.
  for (const std::string& pattern : resolution.unmatched) out += "warning: " + pattern + " matches no test\n";
  const Json& runs = member(runs_answer, "items");
  if (runs.is_array() && !runs.empty()) out += "\n" + suite_runs_table(runs_answer);
  return out;
}

void suite_list_cmd(const CommandContext& ctx) {
  const ApiClient& client = client_of(ctx);
  const Json suites = fetch_head_spec_files(client, "Suite");
  const Json tests = fetch_head_spec_files(client, "Test");
  // JSON mode prints the gathered suites answer as it is, file contents included; the matched
  // tests are worked out only for the table.
  if (ctx.json) {
    ctx.print_json(suites);
    return;
  }
  ctx.print(suites_table(suites, tests));
}

void suite_show_cmd(const CommandContext& ctx, const std::string& name) {
  const ApiClient& client = client_of(ctx);
  const Json suites = fetch_head_spec_files(client, "Suite");
  // These point into suites, which therefore has to stay alive and unchanged until the output is
  // printed.
  std::vector<const Json*> named;
  if (const Json& items = member(suites, "items"); items.is_array()) {
    for (const Json& item : items) {
      if (const Json& n = member(item, "name"); n.is_string() && n.get_ref<const std::string&>() == name) {
        named.push_back(&item);
      }
    }
  }
  if (named.empty()) {
    throw hv::Error("suite " + name + " does not exist in r" + cell_from_item(suites, "revision"));
  }
  // A name that several files claim is not guessed at.
  if (named.size() > 1) {
    std::string paths;
    // Two files give "a.toml, b.toml": the separator is put before each path but the first.
    for (const Json* item : named) paths += (paths.empty() ? "" : ", ") + cell_from_item(*item, "path");
    throw hv::Error("suite " + name + " is named by several files in r" + cell_from_item(suites, "revision") + ": " +
                    paths);
  }
  const Json* found = named.front();
  const std::optional<hv::spec::Suite> suite = parse_suite_file(*found);
  if (!suite) throw hv::Error(cell_from_item(*found, "path") + ": not a Suite");
  const Json tests = fetch_head_spec_files(client, "Test");
  const SuiteTestResolution resolution = resolve_suite_tests(*suite, tests);
  // Asked for only once the suite is known to exist and to load, and limited to five runs.
  const Json runs = api_get(client, with_query("/api/v1/suite-runs", {{"suite", name}, {"limit", std::string("5")}}));
  if (ctx.json) {
    Json items = Json::array();
    for (const auto& [test, entry] : resolution.matched) {
      Json copy = test;
      // The copy is stripped, not the resolution, which is const. The suite itself keeps its
      // content in the JSON, while the tests go without theirs. The entry that picked each test
      // and the unmatched patterns appear only in the text form.
      if (copy.is_object()) copy.erase("content");
      items.push_back(std::move(copy));
    }
    // Taken from the tests answer, since the tests were fetched by a request of their own, apart
    // from the suites.
    const Json& revision = member(tests, "revision");
    ctx.print_json(Json{{"runs", runs}, {"suite", *found}, {"tests", {{"items", items}, {"revision", revision}}}});
    return;
  }
  ctx.print(suite_show_text(*found, *suite, suites, resolution, runs));
}

}  // namespace hv::cmd::suite
