// `suite list` and `suite show`: the Suite and Test files of the head revision, and which tests
// each suite resolves to on the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/types/suite_types.hpp"

namespace hv::cmd {
class ApiClient;
}

namespace hv::cmd::suite {

using hv::core::Json;

// GET /api/v1/spec/revisions/latest/files?kind={kind}&include_content=true (and its further
// pages, should it have any).
Json fetch_head_spec_files(const ApiClient& client, std::string_view kind);

// The Suite of a spec-files item, when its `path` and `content` load as one.
std::optional<hv::spec::Suite> parse_suite_file(const Json& item);

struct SuiteTestResolution {
  std::vector<std::pair<Json, std::string>> matched;  // (test file item, entry text) by name
  std::vector<std::string> unmatched;                 // patterns that matched no test name
};

// The tests of the Test files answer that the suite's patterns (matched against each item's
// name) or its testSelector (against each file's labels) bring in, one per name, in byte
// order of the names.
SuiteTestResolution resolve_suite_tests(const hv::spec::Suite& suite, const Json& tests_answer);

// The patterns, then "selector({})" for a testSelector, joined with ","; "-" when none.
std::string suite_tests_cell(const hv::spec::Suite& suite);
// "each test's own" without a selector, else the selector's cell text.
std::string suite_selector_cell(const hv::spec::Suite& suite);

// The suites table of `suite list`.
std::string suites_table(const Json& suites_answer, const Json& tests_answer);
// The text of `suite show`.
std::string suite_show_text(const Json& item, const hv::spec::Suite& suite, const Json& suites_answer,
                            const SuiteTestResolution& resolution, const Json& runs_answer);

void suite_list_cmd(const CommandContext& ctx);
// Throws "suite {} does not exist in r{}", "suite {} is named by several files in r{}: {paths}"
// and "{path}: not a Suite".
void suite_show_cmd(const CommandContext& ctx, const std::string& name);

}  // namespace hv::cmd::suite
