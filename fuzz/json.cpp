// The strict JSON reader; what it reads is written and read back the same.
#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::core::Json value;
  try {
    value = hv::core::parse_json(hv::fuzz::text_of(data, size));
  } catch (const hv::Error&) {
    return 0;
  }
  // Within a budget of memory the reading gives the same value, or stops at the budget.
  try {
    hv::fuzz::require(hv::core::json_equal_exact(
                          hv::core::parse_json(hv::fuzz::text_of(data, size), hv::core::JsonBudget{SIZE_MAX, 4096}), value),
                      "a reading within its budget reads the same");
  } catch (const hv::core::JsonRefused& e) {
    hv::fuzz::require(e.fault() == hv::core::JsonFault::Memory, "only the budget stops a reading that succeeds whole");
  }
  const std::string compact = hv::core::to_compact_json(value);
  const hv::core::Json again = hv::core::parse_json(compact);
  hv::fuzz::require(hv::core::json_equal_exact(value, again), "written JSON reads back equal");
  hv::fuzz::require(hv::core::to_compact_json(again) == compact, "written JSON is stable");
  hv::fuzz::require(hv::core::json_equal_exact(hv::core::parse_json(hv::core::to_pretty_json(value)), value),
                    "pretty JSON reads back equal");
  return 0;
}
