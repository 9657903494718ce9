// Telegraf configurations into Layers, and Hiera path patterns matched against paths
// ("pattern\x01path").
#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/telegraf/hiera.hpp"
#include "hv/telegraf/telegraf_import.hpp"

// Puts the same bytes to two uses: the whole input as a configuration, then, if it holds a \x01,
// the part before it as a pattern and the rest as a path. A refused configuration does not end the
// run, so the pattern is still tried.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = hv::fuzz::text_of(data, size);
  try {
    hv::telegraf::telegraf_config_to_layer("t.conf", "imported-t", "layers/imported/t.toml", input,
                                           {});
  } catch (const hv::Error&) {
  }
  std::string_view parts[2];
  if (hv::fuzz::split_parts(input, parts)) {
    const hv::telegraf::HieraPathPattern pattern = hv::telegraf::parse_path_pattern(parts[0]);
    std::vector<hv::telegraf::HieraCapture> captures;
    if (hv::telegraf::match_path_pattern(pattern.segments, parts[1], captures)) {
      for (const auto& [name, text] : captures) {
        hv::fuzz::require(!text.empty() && text.find('/') == std::string::npos,
                          "a variable covers one or more characters of one path component");
      }
    } else {
      // The list starts empty, so anything in it here was left by a match that failed partway.
      hv::fuzz::require(captures.empty(), "a failed match appends no capture");
    }
  }
  return 0;
}
