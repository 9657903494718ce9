// The spec loader's plain TOML reader against the TOML library: on any text the two give the
// same tree, or the same error.
#include "driver.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/load_toml.hpp"

namespace {

std::string outcome(hv::core::Json (*read)(std::string_view), std::string_view text) {
  try {
    return hv::core::to_compact_json(read(text));
  } catch (const hv::spec::SpecSyntaxError& e) {
    return "error: " + e.message() + " at " + std::to_string(e.line().value_or(0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  hv::fuzz::require(outcome(&hv::spec::parse_spec_toml, text) == outcome(&hv::spec::parse_spec_toml_by_library, text),
                    "the plain reader reads as the library");
  return 0;
}
