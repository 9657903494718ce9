// What the files of the `test` family share and nobody else uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/io.hpp"
#include "hv/core/join.hpp"
#include "hv/core/json.hpp"
#include "synthetic/test.hpp"

namespace hv::cmd::test {

// The `try` and `import-chrome` branches of test_cmd.
std::uint8_t try_cmd(const CommandContext& ctx, const Try& trial);
void import_chrome_cmd(const CommandContext& ctx, const ImportChrome& import);

// One text per member of a run's params, in name order: "{name}=secret:{ref}" for a secret
// reference, else "{name}={cell}".
std::vector<std::string> param_value_texts(const hv::core::Json& params);
// DAY, PASSED, FAILED, ERROR, then P50 and P95 in seconds with one decimal ("-" when the
// member is not an integer).
std::vector<std::string> history_day_row(const hv::core::Json& day);

// `value` with `decimals` digits after the point, ties to even.
std::string fixed_decimals(double value, int decimals);
using hv::core::join;
// Every line of `text` preceded by two spaces.
std::string indent_lines(std::string_view text);
// Whether `value` is an array with at least one element.
inline bool is_non_empty_array(const hv::core::Json& value) { return value.is_array() && !value.empty(); }

}  // namespace hv::cmd::test
