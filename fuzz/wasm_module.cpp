// The WebAssembly host's module reader and rewriting: any bytes are refused with an error or
// rewritten into a module whose sections read back whole and keep the limits it was
// rewritten for. The first byte picks the settings (fuel or none).
#include <string>

#include "driver.hpp"
#include "internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  hv::wasm::RewriteSettings settings{128, std::nullopt};
  if ((data[0] & 1) != 0) settings.fuel = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  hv::wasm::PreparedModule prepared;
  try {
    prepared = hv::wasm::prepare_module(bytes, settings);
  } catch (const hv::wasm::WasmError&) {
    return 0;
  }
  if (!prepared.refusal.empty()) {
    hv::fuzz::require(prepared.bytes.empty(), "a module past a bound is refused whole");
    return 0;
  }
  if (!prepared.import_error.empty()) {
    hv::fuzz::require(prepared.bytes.empty(), "a module importing what the host lacks is refused before its rewrite");
    return 0;
  }
  const std::string problem = hv::wasm::check_prepared_module(prepared.bytes, settings, prepared.info);
  hv::fuzz::require(problem != "is no module" && problem != "is damaged", "the rewritten module reads back whole");
  hv::fuzz::require(problem != "does not match its record", "the record matches the rewritten module");
  hv::fuzz::require(problem != "does not count fuel as set", "fuel is counted when set");
  hv::fuzz::require(problem != "has a memory maximum above the limit", "memory maxima are clamped");
  hv::fuzz::require(problem != "has tables above the limit", "tables start within their bound");
  return 0;
}
