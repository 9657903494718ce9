// Helpers of the host's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "binary.hpp"
#include "hv/test/temp_dir.hpp"
#include "hv/wasm/host.hpp"

namespace hv::wasm::test {

inline std::vector<std::uint8_t> module_bytes(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(HV_WASM_TEST_MODULES) / (name + ".wasm");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing test module " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

inline std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A minimal valid module with a "_start" that does nothing, made distinct by a custom
// section named `tag`.
inline std::vector<std::uint8_t> tiny_module(std::uint8_t tag) {
  return {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,             // magic, version
          0x01, 0x04, 0x01, 0x60, 0x00, 0x00,                         // type: () -> ()
          0x03, 0x02, 0x01, 0x00,                                     // function 0: type 0
          0x07, 0x0a, 0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00,  // export
          0x0a, 0x04, 0x01, 0x02, 0x00, 0x0b,                         // code: empty body
          0x00, 0x02, 0x01, tag};                                     // custom section
}

// A module with one memory of `pages` pages, a "_start" that does nothing, and an active
// data segment of `length` bytes (a repeated text) at `offset` for each pair, in order.
inline std::vector<std::uint8_t> data_module(std::uint32_t pages,
                                             const std::vector<std::pair<std::uint32_t, std::size_t>>& segments) {
  using binary::put_leb;
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  auto section = [&](std::uint8_t id, const std::vector<std::uint8_t>& body) {
    m.push_back(id);
    put_leb(m, body.size());
    m.insert(m.end(), body.begin(), body.end());
  };
  section(binary::kType, {0x01, 0x60, 0x00, 0x00});  // () -> ()
  section(binary::kFunction, {0x01, 0x00});          // function 0: type 0
  std::vector<std::uint8_t> memory = {0x01, 0x00};
  put_leb(memory, pages);
  section(binary::kMemory, memory);
  section(binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  section(binary::kCode, {0x01, 0x02, 0x00, 0x0b});
  std::vector<std::uint8_t> data;
  put_leb(data, segments.size());
  for (const auto& [offset, length] : segments) {
    data.insert(data.end(), {0x00, binary::op::kI32Const});  // active
    binary::put_sleb(data, static_cast<std::int32_t>(offset));
    data.push_back(binary::op::kEnd);
    put_leb(data, length);
    for (std::size_t i = 0; i < length; ++i) data.push_back(static_cast<std::uint8_t>('a' + i % 26));
  }
  section(binary::kData, data);
  return m;
}

using hv::test::TempDir;

// Limits for the tests. The time limit is far above what any run of the tests needs, so that
// none depends on the machine's speed; the tests of the time limit set their own.
inline WasmHostConfig small_config() {
  WasmHostConfig c;
  c.time_limit = Duration::from_seconds(600);
  c.max_memory_bytes = 64 * 1024 * 1024;
  c.max_output_bytes = 1024 * 1024;
  c.max_request_bytes = 1024 * 1024;
  c.max_loaded_modules = 8;
  return c;
}

// Runs `name` on `request` and returns its standard output as text.
inline std::string run_text(WasmHost& host, const std::vector<std::uint8_t>& module,
                            const std::string& request, Instant at = {1'700'000'000, 0}) {
  return as_text(host.run_raw(ModuleRef::from_bytes(module), as_bytes(request), at));
}

// The WasmError that `f` throws (fails the test when it throws none).
template <class F>
WasmError error_of(F&& f) {
  try {
    f();
  } catch (const WasmError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a WasmError";
  return WasmError::rejected("<none>");
}

}  // namespace hv::wasm::test
