// Label selectors in their short text form, and their JSON form read back.
#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/core/selector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const hv::core::Selector selector = hv::core::parse_selector_text(hv::fuzz::text_of(data, size));
    const hv::core::Json json = hv::core::selector_to_json(selector);
    hv::core::selector_matches(selector, {{"a", "1"}, {"b", "x"}});
    try {
      hv::core::parse_selector_toml(json);
    } catch (const hv::Error&) {
    }
  } catch (const hv::Error&) {
  }
  return 0;
}
