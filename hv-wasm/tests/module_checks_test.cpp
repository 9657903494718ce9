// What the rewriting must not change: a module the engine refuses as given stays refused, and
// one it takes stays within the engine's limits (the rewriting reuses the module's types).
#include <cstdint>
#include <optional>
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

// A module of threads is refused for the engine's own reason, at its own offsets: a shared
// memory, and atomic instructions, also in code far too long for the engine to be asked about
// code the host could not read (the host steps over them, and the engine's verdict is its
// baseline tier's, which stops at the first of them).
TEST(ModuleChecksTest, ThreadsAreRefusedForTheEnginesReason) {
  // `loads` loads of memory's first word before the instruction `atomic` (with its operands).
  const auto atomics_after = [](std::uint32_t loads, std::vector<std::uint8_t> atomic) {
    std::vector<std::uint8_t> body;
    binary::Emitter e(body);
    for (std::uint32_t i = 0; i < loads; ++i) e.i32_const(0).op(0x28).op(0x02).op(0x00).op(0x1a);
    body.insert(body.end(), atomic.begin(), atomic.end());
    return start_module(body);
  };
  const std::vector<std::uint8_t> rmw_add = {0x41, 0x00, 0x41, 0x01, 0xfe, 0x1e, 0x02, 0x00, 0x1a, 0x0b};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> module;
    const char* reason;
  };
  const Case cases[] = {
      {"a shared memory",
       module_of({{binary::kType, {0x01, 0x60, 0x00, 0x00}},
                  {binary::kFunction, {0x01, 0x00}},
                  {binary::kMemory, {0x01, 0x03, 0x01, 0x01}},
                  {binary::kExport, kExportStart},
                  {binary::kCode, {0x01, 0x02, 0x00, binary::op::kEnd}}}),
       "shared memory is disabled"},
      {"an atomic add", atomics_after(0, rmw_add), "unrecognized opcode: fe 1e"},
      {"an atomic add after 200 KB of code", atomics_after(40'000, rmw_add), "unrecognized opcode: fe 1e"},
      {"a fence after 200 KB of code", atomics_after(40'000, {0xfe, 0x03, 0x00, 0x0b}), "unrecognized opcode: fe 3"},
  };
  WasmHost host(small_config());
  for (const Case& c : cases) {
    const std::string text = error_of([&] { host.load_module(c.module); }).full();
    EXPECT_TRUE(text.starts_with("compiling the module: CompileError: at offset ")) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with(c.reason)) << c.name << ": " << text;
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

// A module whose function 16,384 repeats `unit` (instructions with no effect on the stack)
// `count` times; the functions before it do nothing, so that a function the rewriting adds
// has an index of three bytes. It has a table of function references and a memory.
std::vector<std::uint8_t> long_body_module(const std::vector<std::uint8_t>& unit, std::uint32_t count) {
  constexpr std::uint32_t kShortBodies = 16'384;
  std::vector<std::uint8_t> functions;
  binary::put_leb(functions, kShortBodies + 1);
  functions.resize(functions.size() + kShortBodies + 1, 0x00);
  std::vector<std::uint8_t> code;
  binary::put_leb(code, kShortBodies + 1);
  for (std::uint32_t i = 0; i < kShortBodies; ++i) code.insert(code.end(), {0x02, 0x00, binary::op::kEnd});
  binary::put_leb(code, unit.size() * count + 2);
  code.push_back(0x00);  // no locals
  for (std::uint32_t i = 0; i < count; ++i) code.insert(code.end(), unit.begin(), unit.end());
  code.push_back(binary::op::kEnd);
  return module_of({{binary::kType, {0x01, 0x60, 0x00, 0x00}},
                    {binary::kFunction, functions},
                    {binary::kTable, {0x01, binary::kFuncRef, 0x00, 0x00}},
                    {binary::kMemory, {0x01, 0x01, 0x01, 0x01}},
                    {binary::kExport, kExportStart},
                    {binary::kCode, code}});
}

// A straight line of fills of a slice each, 6.6 MB of valid code, each fill needing its look at
// the time limit, still fits what the engine takes for a function, and the time limit stops
// it. Where the host's own rules would take a body past that, the refusal names the rules
// that grew it (counting fuel at every loop head; table.grow, memory.fill of a length that is
// no constant, done by a call of a helper three bytes longer), not the module, and no other.
TEST(ModuleChecksTest, BodiesStayWithinWhatTheEngineTakesOrTheRefusalSaysWhy) {
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 512 * 1024 * 1024;  // a compile of this size is within it
  WasmHostConfig limited = config;
  limited.time_limit = Duration::from_millis(5);
  WasmHost short_host(limited);
  const std::vector<std::uint8_t> line = fill_line_module(600'000, 256 * 1024);
  ASSERT_GT(line.size(), 6'600'000u);
  EXPECT_EQ(error_of([&] { short_host.run_raw(ModuleRef::from_bytes(line), {}, {}); }).kind(), WasmError::Kind::Timeout);

  struct Case {
    const char* rule;
    std::vector<std::uint8_t> unit;  // repeated
    std::uint32_t count;
    std::optional<std::uint64_t> fuel;
  };
  const std::uint32_t table[] = {0};
  std::vector<std::uint8_t> grow;  // table.grow of a null reference by 0, dropped
  binary::Emitter(grow).op(0xd0).op(binary::kFuncRef).i32_const(0).misc(binary::misc::kTableGrow, table).op(0x1a);
  std::vector<std::uint8_t> fill;  // memory.fill of memory.size bytes
  binary::Emitter(fill).i32_const(0).i32_const(0).op(0x3f).op(0x00).misc(binary::misc::kMemoryFill, table);
  const Case cases[] = {
      {"counts fuel", {binary::op::kLoop, binary::op::kEmptyBlock, binary::op::kEnd}, 300'000, 1'000'000'000},
      {"does table.grow in slices", grow, 900'000, std::nullopt},
      {"does bulk memory and table instructions in slices", fill, 800'000, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> module = long_body_module(c.unit, c.count);
    ASSERT_LT(module.size(), 7'654'321u) << c.rule;
    if (c.fuel) {  // it runs where the rule does not apply
      WasmHost host(config);
      EXPECT_EQ(run_text(host, module, ""), "") << c.rule;
    }
    WasmHostConfig grown = config;
    grown.fuel = c.fuel;
    WasmHost grown_host(grown);
    const std::string text = error_of([&] { grown_host.load_module(module); }).full();
    EXPECT_EQ(text.rfind("compiling the module: the body of function 16384 grows to ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(std::string(" bytes where the host ") + c.rule + ", past the 7654321 bytes the engine takes"))
        << text;
  }
}

// The sections of a module: each id, and the name of each custom one.
std::vector<std::pair<std::uint8_t, std::string>> sections_of(std::span<const std::uint8_t> module) {
  std::vector<std::pair<std::uint8_t, std::string>> sections;
  binary::Reader r(module.subspan(8));
  while (r.ok() && !r.at_end()) {
    const std::uint8_t id = r.byte();
    binary::Reader section = r.sub(r.leb());
    sections.emplace_back(id, id == binary::kCustom ? std::string(section.name()) : std::string());
  }
  EXPECT_TRUE(r.ok());
  return sections;
}

// Custom sections are kept where they stand among the others, however many (100,000 of them,
// one after the other, cost the preparation no more than their bytes), while the sections
// around them are rewritten and others added.
TEST(ModuleChecksTest, CustomSectionsStayWhereTheyStand) {
  auto custom = [](const std::string& name) {
    std::vector<std::uint8_t> body;
    binary::put_leb(body, name.size());
    body.insert(body.end(), name.begin(), name.end());
    return body;
  };
  std::vector<std::uint8_t> run;  // 100,000 custom sections named "" and one named "z"
  for (int i = 0; i < 100'000; ++i) run.insert(run.end(), {binary::kCustom, 0x01, 0x00});
  put_section(run, binary::kCustom, custom("z"));
  std::vector<std::uint8_t> module(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(module, binary::kCustom, custom("a"));
  put_section(module, binary::kType, {0x01, 0x60, 0x00, 0x00});
  put_section(module, binary::kFunction, {0x01, 0x00});
  put_section(module, binary::kCustom, custom("b"));
  put_section(module, binary::kCustom, custom("c"));
  put_section(module, binary::kMemory, {0x01, 0x01, 0x08, 0x08});
  put_section(module, binary::kExport, kExportStart);
  module.insert(module.end(), run.begin(), run.end());
  put_section(module, binary::kCode, std::vector<std::uint8_t>{0x01, 0x02, 0x00, binary::op::kEnd});
  put_section(module, binary::kData, large_data());  // gains a start function and a data count
  put_section(module, binary::kCustom, custom("d"));
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
    const PreparedModule prepared = prepare_module(module, RewriteSettings{1024, fuel});  // 64 MiB
    std::vector<std::pair<std::uint8_t, std::string>> customs;
    std::size_t empty = 0;
    for (const auto& [id, name] : sections_of(prepared.bytes)) {
      if (id != binary::kCustom) customs.emplace_back(id, "");
      else if (name.empty()) ++empty;
      else customs.emplace_back(id, name);
    }
    EXPECT_EQ(empty, 100'000u);
    // 0 custom, 1 type, 3 function, 5 memory, 6 global (fuel), 7 export, 8 start, 12 data
    // count, 10 code, 11 data.
    std::vector<std::pair<std::uint8_t, std::string>> expected = {
        {0, "a"}, {1, ""}, {3, ""}, {0, "b"}, {0, "c"}, {5, ""}, {7, ""}, {0, "z"}, {8, ""}, {12, ""},
        {10, ""}, {11, ""}, {0, "d"}};
    if (fuel) expected.insert(expected.begin() + 6, {6, ""});
    EXPECT_EQ(customs, expected) << (fuel ? "with fuel" : "without");
  }
  WasmHost host(small_config());
  EXPECT_EQ(run_text(host, module, ""), "");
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
// data), still runs: the rewriting finds them rather than adding them again. (The memory
// limit is the tools': the engine's record of that many types is some 330 MB.)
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
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 512 * 1024 * 1024;
  const PreparedModule prepared = prepare_module(at_limit, rewrite_settings(config));
  EXPECT_EQ(type_count(prepared.bytes), kEngineTypes);
  WasmHost host(config);
  EXPECT_EQ(run_text(host, at_limit, ""), "");
}

}  // namespace
}  // namespace hv::wasm::test
