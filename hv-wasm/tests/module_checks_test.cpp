// What the rewriting must not change: a module the engine refuses as given stays refused, and
// one it takes stays within the engine's limits (the rewriting reuses the module's types).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "binary.hpp"
#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

using Sections = std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> module_of(const Sections& sections) {
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  for (const auto& [id, body] : sections) put_section(m, id, body);
  return m;
}

// An active data segment of 300,000 bytes at 0: more than the host leaves to instantiation.
std::vector<std::uint8_t> large_data() {
  std::vector<std::uint8_t> body = {0x01, 0x00, binary::op::kI32Const, 0x00, binary::op::kEnd};
  binary::put_leb(body, 300'000);
  body.resize(body.size() + 300'000, 'x');
  return body;
}

const std::vector<std::uint8_t> kExportStart = {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00};

// A module with a "_start" that does nothing (and a start function, the same), 8 pages of
// memory, its maximum `max_pages`, and 300,000 bytes of active data; `start` and
// `data_count` are the bodies of those sections, none when empty.
std::vector<std::uint8_t> checked_module(std::uint32_t max_pages, std::vector<std::uint8_t> start,
                                         std::vector<std::uint8_t> data_count) {
  std::vector<std::uint8_t> memory = {0x01, 0x01, 0x08};
  binary::put_leb(memory, max_pages);
  Sections sections = {{binary::kType, {0x01, 0x60, 0x00, 0x00}},
                       {binary::kFunction, {0x01, 0x00}},
                       {binary::kMemory, memory},
                       {binary::kExport, kExportStart}};
  if (!start.empty()) sections.emplace_back(binary::kStart, start);
  if (!data_count.empty()) sections.emplace_back(binary::kDataCount, data_count);
  sections.emplace_back(binary::kCode, std::vector<std::uint8_t>{0x01, 0x02, 0x00, binary::op::kEnd});
  sections.emplace_back(binary::kData, large_data());
  return module_of(sections);
}

// A start or data count section with bytes after its content, and a memory maximum past
// what 32-bit addresses reach, are refused as the engine refuses them, even where the
// rewriting replaces those sections or clamps the maximum; their sound neighbours run.
TEST(ModuleChecksTest, ModulesTheEngineRefusesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> module;
    bool valid;
  };
  const Case cases[] = {
      {"start", checked_module(16, {0x00}, {}), true},
      {"start with a byte after it", checked_module(16, {0x00, 0x00}, {}), false},
      {"data count", checked_module(16, {}, {0x01}), true},
      {"data count with a byte after it", checked_module(16, {}, {0x01, 0x00}), false},
      {"the largest maximum", checked_module(65'536, {}, {}), true},
      {"a maximum past it", checked_module(65'537, {}, {}), false},
  };
  WasmHost host(small_config());
  for (const Case& c : cases) {
    if (c.valid) {
      EXPECT_EQ(run_text(host, c.module, ""), "") << c.name;
      continue;
    }
    WasmError e = error_of([&] { run_text(host, c.module, ""); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Compile) << c.name << ": " << e.full();
  }
}

// A memory index written in a padded form (0x80 0x00) is none to the engine, which reads one
// byte: memory.fill, memory.copy and memory.init with it are refused as the engine refuses
// them, and nothing is kept in the cache, even where the length is no constant and the
// rewriting would have replaced the instruction, index and all.
TEST(ModuleChecksTest, PaddedMemoryIndicesAreRefusedAsTheEngineRefusesThem) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> immediates;  // after the sub-opcode
    const char* engine_text;
  };
  const Case cases[] = {
      {"memory.fill", {0x0b, 0x80, 0x00}, "memory index must be zero"},
      {"memory.copy", {0x0a, 0x00, 0x80, 0x00}, "memory index out of range for memory.copy"},
      {"memory.init", {0x08, 0x00, 0x80, 0x00}, "memory index must be zero"},
  };
  TempDir dir;
  WasmHostConfig config = small_config();
  config.cache_dir = dir.path() / "compiled";
  for (const bool constant : {true, false}) {
    for (const Case& c : cases) {
      std::vector<std::uint8_t> body;
      binary::Emitter e(body);
      e.i32_const(0).i32_const(0);
      if (constant) {
        e.i32_const(4);
      } else {
        e.op(0x3f).op(0x00);  // memory.size
      }
      e.op(binary::op::kMiscPrefix);
      body.insert(body.end(), c.immediates.begin(), c.immediates.end());
      e.end();
      WasmHost host(config);
      WasmError refused = error_of([&] { host.load_module(start_module(body)); });
      EXPECT_EQ(refused.kind(), WasmError::Kind::Compile) << c.name;
      EXPECT_NE(refused.full().find(c.engine_text), std::string::npos) << c.name << ": " << refused.full();
      for (const auto& entry : std::filesystem::directory_iterator(*config.cache_dir)) {
        EXPECT_EQ(entry.path().filename(), "key") << c.name;
      }
    }
  }
}

// A straight line of fills of a slice each, 6.6 MB of valid code, each fill needing its look at
// the time limit, still fits what the engine takes for a function, and the time limit stops
// it. Where the host's own additions (here fuel counting at every loop head) would take a
// body past that, the refusal names them, not the module.
TEST(ModuleChecksTest, BodiesStayWithinWhatTheEngineTakesOrTheRefusalSaysWhy) {
  WasmHostConfig config = small_config();
  WasmHostConfig limited = config;
  limited.time_limit = Duration::from_millis(5);
  WasmHost short_host(limited);
  const std::vector<std::uint8_t> line = fill_line_module(600'000, 256 * 1024);
  ASSERT_GT(line.size(), 6'600'000u);
  EXPECT_EQ(error_of([&] { short_host.run_raw(ModuleRef::from_bytes(line), {}, {}); }).kind(), WasmError::Kind::Timeout);

  std::vector<std::uint8_t> loops;
  for (int i = 0; i < 300'000; ++i) binary::Emitter(loops).loop().end();
  loops.push_back(binary::op::kEnd);
  const std::vector<std::uint8_t> module = start_module(loops);
  WasmHost host(config);
  EXPECT_EQ(run_text(host, module, ""), "");
  config.fuel = 1'000'000'000;
  WasmHost fueled(config);
  const std::string text = error_of([&] { fueled.load_module(module); }).full();
  EXPECT_EQ(text.rfind("compiling the module: the body of function 0 grows to ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(" bytes with the host's checks of the time limit and fuel, past the 7654321 bytes the "
                             "engine takes")) << text;
}

// The number of entries of a module's type section.
std::uint64_t type_count(std::span<const std::uint8_t> module) {
  binary::Reader r(module.subspan(8));
  while (r.ok() && !r.at_end()) {
    const std::uint8_t id = r.byte();
    binary::Reader section = r.sub(r.leb());
    if (id == binary::kType) return section.leb();
  }
  return 0;
}

// The engine takes 1,000,000 types. A module with that many, among them the types of the
// functions the rewriting adds (a bulk helper, the start function that copies large active
// data), still runs: the rewriting finds them rather than adding them again.
TEST(ModuleChecksTest, TheRewritingReusesTheModulesTypes) {
  constexpr std::uint32_t kEngineTypes = 1'000'000;
  const std::vector<std::uint8_t> helper_type = {0x60, 0x03, 0x7f, 0x7f, 0x7f, 0x00};  // (i32 i32 i32) -> ()
  auto module = [&](std::uint32_t types) {
    std::vector<std::uint8_t> type_section;
    binary::put_leb(type_section, types);
    for (std::uint32_t i = 0; i < types; ++i) {
      if (i == types / 2) {
        type_section.insert(type_section.end(), helper_type.begin(), helper_type.end());
      } else {
        type_section.insert(type_section.end(), {0x60, 0x00, 0x00});
      }
    }
    // "_start": memory.fill(0, 0, memory.size): a length that is no constant.
    std::vector<std::uint8_t> body = {0x00};
    const std::uint32_t fill[] = {0};
    binary::Emitter(body).i32_const(0).i32_const(0).op(0x3f).op(0x00).misc(binary::misc::kMemoryFill, fill).end();
    std::vector<std::uint8_t> code = {0x01};
    binary::put_leb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
    return module_of({{binary::kType, type_section},
                      {binary::kFunction, {0x01, 0x00}},
                      {binary::kMemory, {0x01, 0x01, 0x08, 0x08}},
                      {binary::kExport, kExportStart},
                      {binary::kCode, code},
                      {binary::kData, large_data()}});
  };
  const std::vector<std::uint8_t> at_limit = module(kEngineTypes);
  const PreparedModule prepared = prepare_module(at_limit, RewriteSettings{128, std::nullopt});
  EXPECT_EQ(type_count(prepared.bytes), kEngineTypes);
  WasmHost host(small_config());
  EXPECT_EQ(run_text(host, at_limit, ""), "");
}

}  // namespace
}  // namespace hv::wasm::test
