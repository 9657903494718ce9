// The scan of a test script's module imports.
#include "driver.hpp"
#include "hv/spec/js_scan.hpp"

// Reads any bytes as a script and stops the run unless each import's start and end are in order
// and within it; an empty span passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script = hv::fuzz::text_of(data, size);
  const hv::spec::JsScanResult result = hv::spec::scan_js_module(script);
  for (const auto& import : result.scan.imports) {
    hv::fuzz::require(import.start <= import.end && import.end <= script.size(), "import spans lie in the script");
  }
  return 0;
}
