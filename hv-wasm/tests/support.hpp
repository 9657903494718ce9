// Helpers of the host's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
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

// Appends a section to the module `m`.
inline void put_section(std::vector<std::uint8_t>& m, std::uint8_t id, const std::vector<std::uint8_t>& content) {
  m.push_back(id);
  binary::put_leb(m, content.size());
  m.insert(m.end(), content.begin(), content.end());
}

// A function body (locals and code, with its end) of `locals` i32 locals and `loops` loops one
// after the other, each adding two of the locals and branching back while the sum is negative
// (never: they are 0).
inline std::vector<std::uint8_t> locals_body(std::uint32_t locals, std::uint32_t loops) {
  std::vector<std::uint8_t> body = {0x01};  // one declaration: `locals` i32
  binary::put_leb(body, locals);
  body.push_back(binary::kI32);
  binary::Emitter e(body);
  for (std::uint32_t i = 0; i < loops; ++i) {
    e.loop().local_get(i * 37 % locals).local_get((i * 101 + 7) % locals).op(binary::op::kI32Add);
    e.local_tee(i * 37 % locals).i32_const(0).op(0x48).br_if(0).end();  // i32.lt_s
  }
  e.end();
  return body;
}

// A module with one memory and active data segments, as DataModule describes it.
struct DataModule {
  std::uint32_t pages = 8;
  // An active segment of `length` bytes (the letters a to z over and over) at `offset` for
  // each pair, in order.
  std::vector<std::pair<std::uint32_t, std::size_t>> segments;
  // Not 0: the memory is exported and "_start" writes this many bytes of it from address 0
  // to standard output (its iovec stands right after them); else "_start" does nothing.
  std::uint32_t dump = 0;
  // Every offset is read from an imported immutable i32 global, env::at (which no host
  // links), not given as a constant.
  bool global_offsets = false;
  // A data count section saying this many segments.
  std::optional<std::uint64_t> data_count;
  // "_start" begins with data.drop of the first segment.
  bool drop_first = false;
  // "_start" is exported; else the run ends once the module is instantiated, with a trap that
  // tells of the missing export, having run no code but its start function.
  bool export_start = true;
  // A second function, never called, of this body (locals and code): none when empty.
  std::vector<std::uint8_t> other_body;
};

// Appends the data section of `spec` to the module `m`, straight into it: it may be hundreds
// of MiB.
inline void put_data_section(std::vector<std::uint8_t>& m, const DataModule& spec) {
  using binary::put_leb;
  static const std::string letters = [] {
    std::string s;
    for (int i = 0; i < 26 * 2521; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
  }();
  std::uint64_t size = 0;
  std::vector<std::uint8_t> count;
  put_leb(count, spec.segments.size());
  std::vector<std::vector<std::uint8_t>> head_of;
  for (const auto& [offset, length] : spec.segments) {
    std::vector<std::uint8_t> head = {0x00};  // active, memory 0
    if (spec.global_offsets) {
      head.insert(head.end(), {binary::op::kGlobalGet, 0x00});
    } else {
      head.push_back(binary::op::kI32Const);
      binary::put_sleb(head, static_cast<std::int32_t>(offset));
    }
    head.push_back(binary::op::kEnd);
    put_leb(head, length);
    size += head.size() + length;
    head_of.push_back(std::move(head));
  }
  m.push_back(binary::kData);
  put_leb(m, count.size() + size);
  m.insert(m.end(), count.begin(), count.end());
  m.reserve(m.size() + size);
  for (std::size_t i = 0; i < spec.segments.size(); ++i) {
    m.insert(m.end(), head_of[i].begin(), head_of[i].end());
    for (std::size_t left = spec.segments[i].second; left > 0;) {
      const std::size_t n = std::min<std::size_t>(left, 26 * 2520);
      m.insert(m.end(), letters.begin(), letters.begin() + static_cast<std::ptrdiff_t>(n));
      left -= n;
    }
  }
}

inline std::vector<std::uint8_t> data_module(const DataModule& spec) {
  using binary::put_leb;
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  // Types: 0 () -> (), 1 fd_write's (i32 i32 i32 i32) -> i32.
  put_section(m, binary::kType, {0x02, 0x60, 0x00, 0x00, 0x60, 0x04, 0x7f, 0x7f, 0x7f, 0x7f, 0x01, 0x7f});
  std::vector<std::uint8_t> imports = {static_cast<std::uint8_t>((spec.dump != 0) + spec.global_offsets)};
  if (spec.dump != 0) {
    for (const std::string_view name : {"wasi_snapshot_preview1", "fd_write"}) {
      imports.push_back(static_cast<std::uint8_t>(name.size()));
      imports.insert(imports.end(), name.begin(), name.end());
    }
    imports.insert(imports.end(), {0x00, 0x01});  // a function of type 1
  }
  if (spec.global_offsets) imports.insert(imports.end(), {0x03, 'e', 'n', 'v', 0x02, 'a', 't', 0x03, 0x7f, 0x00});
  if (imports[0] != 0) put_section(m, binary::kImport, imports);
  const std::uint8_t functions = spec.other_body.empty() ? 1 : 2;
  std::vector<std::uint8_t> types = {functions};
  types.resize(1 + functions, 0x00);  // "_start" (and the other): type 0
  put_section(m, binary::kFunction, types);
  std::vector<std::uint8_t> memory = {0x01, 0x00};
  put_leb(memory, spec.pages);
  put_section(m, binary::kMemory, memory);
  const std::uint8_t start = spec.dump != 0 ? 1 : 0;
  std::vector<std::uint8_t> exports = {0x00};
  if (spec.export_start) {
    exports[0] += 1;
    exports.insert(exports.end(), {0x06, '_', 's', 't', 'a', 'r', 't', 0x00, start});
  }
  if (spec.dump != 0) {
    exports[0] += 1;
    exports.insert(exports.end(), {0x06, 'm', 'e', 'm', 'o', 'r', 'y', 0x02, 0x00});
  }
  put_section(m, binary::kExport, exports);
  if (spec.data_count) {
    std::vector<std::uint8_t> count;
    put_leb(count, *spec.data_count);
    put_section(m, binary::kDataCount, count);
  }
  std::vector<std::uint8_t> code = {0x00};  // no locals
  if (spec.drop_first) code.insert(code.end(), {binary::op::kMiscPrefix, binary::misc::kDataDrop, 0x00});
  if (spec.dump != 0) {
    binary::Emitter e(code);
    e.i32_const(spec.dump).i32_const(0).op(0x36).op(0x02).op(0x00);  // iovec: the buffer at 0
    e.i32_const(spec.dump + 4).i32_const(spec.dump).op(0x36).op(0x02).op(0x00);  // and its length
    e.i32_const(1).i32_const(spec.dump).i32_const(1).i32_const(spec.dump + 8).call(0).op(0x1a);  // drop
  }
  code.push_back(binary::op::kEnd);
  std::vector<std::uint8_t> bodies = {functions};
  put_leb(bodies, code.size());
  bodies.insert(bodies.end(), code.begin(), code.end());
  if (!spec.other_body.empty()) {
    put_leb(bodies, spec.other_body.size());
    bodies.insert(bodies.end(), spec.other_body.begin(), spec.other_body.end());
  }
  put_section(m, binary::kCode, bodies);

  put_data_section(m, spec);
  return m;
}

// A module with one memory of `pages` pages, a "_start" that does nothing, and an active
// data segment of `length` bytes at `offset` for each pair, in order.
inline std::vector<std::uint8_t> data_module(std::uint32_t pages,
                                             const std::vector<std::pair<std::uint32_t, std::size_t>>& segments) {
  DataModule spec;
  spec.pages = pages;
  spec.segments = segments;
  return data_module(spec);
}

// A module of one memory of `pages` pages, one passive data segment of 4 bytes (with the data
// count section) and functions without parameters or results whose code is `bodies` (each
// with its end; no locals, or their declarations first `with_locals`); "_start" is the first.
inline std::vector<std::uint8_t> code_module(const std::vector<std::vector<std::uint8_t>>& bodies,
                                             std::uint32_t pages = 8, bool with_locals = false) {
  using binary::put_leb;
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x01, 0x60, 0x00, 0x00});
  std::vector<std::uint8_t> functions;
  put_leb(functions, bodies.size());
  functions.resize(functions.size() + bodies.size(), 0x00);
  put_section(m, binary::kFunction, functions);
  std::vector<std::uint8_t> memory = {0x01, 0x01};
  put_leb(memory, pages);
  put_leb(memory, pages);
  put_section(m, binary::kMemory, memory);
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  put_section(m, binary::kDataCount, {0x01});
  std::vector<std::uint8_t> code;
  put_leb(code, bodies.size());
  for (const std::vector<std::uint8_t>& body : bodies) {
    put_leb(code, body.size() + (with_locals ? 0 : 1));
    if (!with_locals) code.push_back(0x00);  // no locals
    code.insert(code.end(), body.begin(), body.end());
  }
  put_section(m, binary::kCode, code);
  put_section(m, binary::kData, {0x01, 0x01, 0x04, 'a', 'b', 'c', 'd'});
  return m;
}

inline std::vector<std::uint8_t> start_module(const std::vector<std::uint8_t>& body) { return code_module({body}); }

// A straight line of `fills` memory.fill of `length` bytes, with no loop or call among them,
// at addresses that go round the first `span` bytes; and its end.
inline std::vector<std::uint8_t> fill_line(std::uint32_t fills, std::uint32_t length, std::uint32_t span = 1) {
  std::vector<std::uint8_t> body;
  binary::Emitter e(body);
  const std::uint32_t memory[] = {0};
  for (std::uint32_t i = 0; i < fills; ++i) {
    e.i32_const(i % span).i32_const(i & 0xff).i32_const(length).misc(binary::misc::kMemoryFill, memory);
  }
  e.end();
  return body;
}

// A module whose "_start" is a line of `fills` memory.fill of `length` bytes (fill_line).
inline std::vector<std::uint8_t> fill_line_module(std::uint32_t fills, std::uint32_t length) {
  return start_module(fill_line(fills, length));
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

// Limits for a module that writes `size` bytes of its memory to standard output.
inline WasmHostConfig dump_config(std::size_t size, std::optional<std::uint64_t> fuel) {
  WasmHostConfig config = small_config();
  config.fuel = fuel;
  config.max_output_bytes = size;
  return config;
}

// The memory a module wrote out is the one built here, or the first difference is told.
inline void expect_memory(const std::vector<std::uint8_t>& memory, const std::string& out, const char* what) {
  ASSERT_EQ(out.size(), memory.size()) << what;
  const auto differs = std::mismatch(memory.begin(), memory.end(), out.begin(),
                                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  EXPECT_EQ(differs.first, memory.end()) << "first difference at byte " << (differs.first - memory.begin()) << ", "
                                         << what;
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

// The error of a run of `module` on `request` with a time limit of one tick and a memory
// limit of `memory_bytes`; the module is loaded first, which the time limit does not cover.
inline WasmError error_within_one_tick(const std::vector<std::uint8_t>& module, const std::string& request,
                                       std::size_t memory_bytes) {
  WasmHostConfig config = small_config();
  config.max_memory_bytes = memory_bytes;
  config.time_limit = Duration::from_millis(5);
  WasmHost host(config);
  host.load_module(module);
  return error_of([&] { run_text(host, module, request); });
}

}  // namespace hv::wasm::test
