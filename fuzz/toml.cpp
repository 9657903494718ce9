// The TOML reader as every reader of a text from outside uses it (parse_toml: the checks before
// it, and the characters it would misread given as escapes): any text is read or refused
// without undefined behaviour in the reader.
#include "driver.hpp"
#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  if (hv::core::scan_toml_limits(text, 64, 20000) != hv::core::TomlScan::Fine) return 0;
  try {
    (void)hv::core::parse_toml(text);
  } catch (const hv::core::TomlCharacterError&) {
  } catch (const toml::parse_error&) {
  }
  return 0;
}
