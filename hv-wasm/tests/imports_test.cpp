// What a module may import: the WASI preview 1 functions, of their own types, under
// "wasi_snapshot_preview1", and nothing else. A module that imports anything else is refused in
// one line naming the import before the engine compiles any of it, whatever its code would
// cost to compile and whatever else is wrong with it.
#include <cstdint>
#include <string>
#include <vector>

#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

using binary::put_leb;

void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  put_leb(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
}

// One import: its names and what follows them (its kind and description). A function import
// names type 1.
struct Import {
  std::string module;
  std::string field;
  std::vector<std::uint8_t> description;
};

const std::vector<std::uint8_t> kFunction = {0x00, 0x01};

// Type 1 of the modules: fd_write's (i32 i32 i32 i32) -> i32.
const std::vector<std::uint8_t> kFdWriteType = {0x60, 0x04, 0x7f, 0x7f, 0x7f, 0x7f, 0x01, 0x7f};

// A function of `locals` i32 locals whose body is a try around `calls` calls of "_start": the
// shape the optimising tier spends most on for its size (quadratic in calls and locals).
std::vector<std::uint8_t> calls_in_a_try(std::uint32_t locals, std::uint32_t calls, std::uint32_t start) {
  std::vector<std::uint8_t> body = {0x01};
  put_leb(body, locals);
  body.push_back(binary::kI32);
  binary::Emitter e(body);
  e.op(0x06).op(binary::op::kEmptyBlock);  // try
  for (std::uint32_t i = 0; i < calls; ++i) e.call(start);
  e.end().end();
  return body;
}

// A module of types 0 () -> () and 1 (`type1`), the import, one memory of its own (unless it
// imports one), "_start" of type 0 that does nothing, and after it the functions of `bodies`
// (each with its locals), of type 0.
std::vector<std::uint8_t> importing_module(const Import& import, const std::vector<std::vector<std::uint8_t>>& bodies = {},
                                           const std::vector<std::uint8_t>& type1 = kFdWriteType) {
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  std::vector<std::uint8_t> types = {0x02, 0x60, 0x00, 0x00};
  types.insert(types.end(), type1.begin(), type1.end());
  put_section(m, binary::kType, types);
  std::vector<std::uint8_t> imports = {0x01};
  put_name(imports, import.module);
  put_name(imports, import.field);
  imports.insert(imports.end(), import.description.begin(), import.description.end());
  put_section(m, binary::kImport, imports);
  std::vector<std::uint8_t> functions;
  put_leb(functions, 1 + bodies.size());
  functions.resize(functions.size() + 1 + bodies.size(), 0x00);
  put_section(m, binary::kFunction, functions);
  const std::uint8_t kind = import.description.at(0);
  if (kind != 2) put_section(m, binary::kMemory, {0x01, 0x00, 0x01});
  const std::uint8_t start = kind == 0 ? 1 : 0;
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, start});
  std::vector<std::uint8_t> code;
  put_leb(code, 1 + bodies.size());
  code.insert(code.end(), {0x02, 0x00, 0x0b});
  for (const std::vector<std::uint8_t>& body : bodies) {
    put_leb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
  }
  put_section(m, binary::kCode, code);
  return m;
}

std::uint64_t compiles() { return engine_compiles().optimising.load() + engine_compiles().baseline.load(); }

// Each import the host provides loads; each other is refused with one line naming it, and the
// engine compiled nothing of its module.
TEST(ImportsTest, OnlyTheWasiFunctionsOfTheirOwnTypesAreLinked) {
  const std::string rest = " (only the WASI preview 1 functions of \"wasi_snapshot_preview1\")";
  struct Case {
    const char* name;
    Import import;
    std::vector<std::uint8_t> type1;
    std::string error;  // empty: it loads
  };
  const Case cases[] = {
      {"a WASI function the host provides", {"wasi_snapshot_preview1", "fd_write", kFunction}, kFdWriteType, ""},
      {"a WASI function of no result", {"wasi_snapshot_preview1", "proc_exit", kFunction}, {0x60, 0x01, 0x7f, 0x00}, ""},
      {"a WASI function the host lacks",
       {"wasi_snapshot_preview1", "sock_open", kFunction},
       kFdWriteType,
       "unknown import: the host provides no function \"wasi_snapshot_preview1\" \"sock_open\"" + rest},
      {"another module's function",
       {"wasi_unstable", "fd_write", kFunction},
       kFdWriteType,
       "unknown import: the host provides no function \"wasi_unstable\" \"fd_write\"" + rest},
      {"a WASI function of another type",
       {"wasi_snapshot_preview1", "fd_write", kFunction},
       {0x60, 0x02, 0x7f, 0x7d, 0x01, 0x7e},
       "incompatible import type for function \"wasi_snapshot_preview1\" \"fd_write\": the host's is (i32, i32, i32, "
       "i32) -> (i32), the module's (i32, f32) -> (i64)"},
      {"a WASI function of no results where it has one",
       {"wasi_snapshot_preview1", "fd_close", kFunction},
       {0x60, 0x01, 0x7f, 0x00},
       "incompatible import type for function \"wasi_snapshot_preview1\" \"fd_close\": the host's is (i32) -> (i32), "
       "the module's (i32) -> ()"},
      {"a memory", {"env", "memory", {0x02, 0x00, 0x01}}, kFdWriteType,
       "unknown import: the host provides no memory \"env\" \"memory\"" + rest},
      {"a memory under the WASI name", {"wasi_snapshot_preview1", "memory", {0x02, 0x00, 0x01}}, kFdWriteType,
       "unknown import: the host provides no memory \"wasi_snapshot_preview1\" \"memory\"" + rest},
      {"a table", {"env", "__indirect_function_table", {0x01, 0x70, 0x00, 0x01}}, kFdWriteType,
       "unknown import: the host provides no table \"env\" \"__indirect_function_table\"" + rest},
      {"a global", {"env", "__stack_pointer", {0x03, 0x7f, 0x01}}, kFdWriteType,
       "unknown import: the host provides no global \"env\" \"__stack_pointer\"" + rest},
      {"a tag", {"env", "error", {0x04, 0x00, 0x00}}, kFdWriteType,
       "unknown import: the host provides no tag \"env\" \"error\"" + rest},
      {"names that need escaping or are long",
       {"en\x1bv\"", std::string(70, 'x'), kFunction},
       kFdWriteType,
       "unknown import: the host provides no function \"en\\u{1b}v\\\"\" \"" + std::string(64, 'x') + "\u2026\"" +
           rest},
  };
  WasmHost host(small_config());
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> module = importing_module(c.import, {}, c.type1);
    const std::uint64_t before = compiles();
    if (c.error.empty()) {
      host.load_module(module);
      EXPECT_EQ(compiles(), before + 1) << c.name;
      continue;
    }
    const WasmError e = error_of([&] { host.load_module(module); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Instantiate) << c.name;
    EXPECT_EQ(e.full(), "instantiating the module: " + c.error) << c.name;
    EXPECT_EQ(compiles(), before) << c.name;
    EXPECT_FALSE(host.is_loaded(module_id_of(module))) << c.name;
  }
}

// A module importing what the host lacks is refused for that alone, before the engine sees
// it: whatever its code would cost the optimising tier (a try of calls among many locals),
// whatever else is wrong with it (code no tier takes), with a compiled-module cache or
// without, and with nothing left in the cache.
TEST(ImportsTest, AnUnknownImportIsRefusedBeforeAnyCompile) {
  std::vector<std::uint8_t> undecodable = {0x00, 0xff, 0x0b};
  for (const bool cached : {false, true}) {
    TempDir dir;
    WasmHostConfig config = small_config();
    if (cached) config.cache_dir = dir.path();
    WasmHost host(config);
    const std::vector<std::uint8_t> module =
        importing_module({"env", "now", kFunction}, {calls_in_a_try(20'000, 2'000, 1), undecodable}, {0x60, 0x00, 0x01, 0x7e});
    const EngineCompiles& counts = engine_compiles();
    const std::uint64_t optimising = counts.optimising.load(), baseline = counts.baseline.load();
    const WasmError e = error_of([&] { host.load_module(module); });
    EXPECT_EQ(e.full(),
              "instantiating the module: unknown import: the host provides no function \"env\" \"now\" (only the WASI "
              "preview 1 functions of \"wasi_snapshot_preview1\")");
    EXPECT_EQ(counts.optimising.load(), optimising) << cached;
    EXPECT_EQ(counts.baseline.load(), baseline) << cached;
    if (cached) EXPECT_FALSE(std::filesystem::exists(host.cache_path(module_id_of(module))));
  }
}

}  // namespace
}  // namespace hv::wasm::test
