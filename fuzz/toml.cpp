// The TOML reader behind the pre-scan that the spec loader, the configuration reader and the
// importers put before it: whatever passes the pre-scan must be read (or refused) without
// undefined behaviour in the reader.
#include "driver.hpp"
#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  try {
    hv::core::check_toml_characters(text);
  } catch (const hv::core::TomlCharacterError&) {
    return 0;
  }
  if (hv::core::scan_toml_limits(text, 64, 20000) != hv::core::TomlScan::Fine) return 0;
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error&) {
  }
  return 0;
}
