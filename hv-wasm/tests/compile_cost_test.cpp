// What compiling a module may cost: the engine's optimising tier only where it can afford the
// module's code (its locals and loops counted), and segments, elements and the compile itself
// bounded by the memory limit, refused before the engine sees the module.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binary.hpp"
#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

// A module of `functions` functions (the first is "_start"), each a locals_body of `locals`
// locals and `loops` loops.
std::vector<std::uint8_t> locals_module(std::uint32_t functions, std::uint32_t locals, std::uint32_t loops) {
  return code_module(std::vector<std::vector<std::uint8_t>>(functions, locals_body(locals, loops)), 8, true);
}

// The optimising tier compiles a module in the command's process only while the whole
// module costs it little, in the background fill only while no function costs it more than
// it affords, and never past that: a function of 50,000 locals and 1,000 loops (20 KB, 9-45 s
// and 1.95 GB in that tier) is compiled by the baseline tier alone, where it runs at once.
TEST(CompileCostTest, TheOptimisingTierCompilesOnlyWhatItAffords) {
  struct Case {
    const char* name;
    std::uint32_t functions, locals, loops;
    bool optimise, in_run;
  };
  const Case cases[] = {
      {"50,000 locals, 1,000 loops", 1, 50'000, 1'000, false, false},
      {"50,000 locals, 10 loops", 1, 50'000, 10, true, true},
      {"1,000 locals, 1,000 loops", 1, 1'000, 1'000, true, true},
      {"16 functions of 5,000 locals, 100 loops", 16, 5'000, 100, true, false},
      {"5,000 locals, 1,000 loops", 1, 5'000, 1'000, false, false},
      {"5,000 loops", 1, 1, 5'000, true, true},
      {"100 functions of 50,000 locals", 100, 50'000, 0, true, false},
      {"20,000 loops", 1, 1, 20'000, false, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> module = locals_module(c.functions, c.locals, c.loops);
    for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
      const PreparedModule prepared = prepare_module(module, RewriteSettings{8192, fuel});
      EXPECT_EQ(prepared.info.optimise, c.optimise) << c.name;
      EXPECT_EQ(prepared.info.optimise_in_run, c.in_run) << c.name;
    }
  }
  TempDir dir;
  WasmHostConfig config = small_config();
  config.cache_dir = dir.path() / "compiled";
  WasmHost host(config);
  const std::vector<std::uint8_t> module = locals_module(1, 50'000, 1'000);  // costly_to_optimise_body
  EXPECT_EQ(run_text(host, module, ""), "");
  EXPECT_FALSE(host.resolve_module(ModuleRef::from_bytes(module))->info.optimise);
  // Nor does the background fill optimise it.
  EXPECT_EQ(fill_cache_with_optimized_code(config, module_id_of(module)), FillOutcome::Failed);
  // A later load that takes the module from its cache file compiles it as the first did.
  const std::vector<std::uint8_t> costly_in_all = locals_module(16, 5'000, 100);
  for (const LoadedFrom from : {LoadedFrom::Compiled, LoadedFrom::CachedModule}) {
    WasmHost later(config);
    EXPECT_EQ(run_text(later, costly_in_all, ""), "");
    const std::shared_ptr<const LoadedModule> loaded = later.resolve_module(ModuleRef::from_bytes(costly_in_all));
    EXPECT_EQ(loaded->from, from);
    EXPECT_TRUE(loaded->info.optimise);
    EXPECT_FALSE(loaded->info.optimise_in_run);
  }
}

// A module of one memory, one table, `data` passive data segments of no bytes, `elements`
// passive element segments of `each` elements (function 0), and a "_start" of `body` (with its
// end, no locals).
std::vector<std::uint8_t> segments_module(std::uint32_t data, std::uint32_t elements, std::uint32_t each,
                                          const std::vector<std::uint8_t>& body = {binary::op::kEnd}) {
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x01, 0x60, 0x00, 0x00});
  put_section(m, binary::kFunction, {0x01, 0x00});
  put_section(m, binary::kTable, {0x01, binary::kFuncRef, 0x00, 0x00});
  put_section(m, binary::kMemory, {0x01, 0x00, 0x01});
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  if (elements > 0) {
    std::vector<std::uint8_t> section;
    binary::put_leb(section, elements);
    for (std::uint32_t i = 0; i < elements; ++i) {
      section.insert(section.end(), {0x01, 0x00});  // passive, function indices
      binary::put_leb(section, each);
      section.resize(section.size() + each, 0x00);
    }
    put_section(m, binary::kElem, section);
  }
  std::vector<std::uint8_t> code = {0x01};
  binary::put_leb(code, body.size() + 1);
  code.push_back(0x00);
  code.insert(code.end(), body.begin(), body.end());
  put_section(m, binary::kCode, code);
  if (data > 0) {
    std::vector<std::uint8_t> section;
    binary::put_leb(section, data);
    for (std::uint32_t i = 0; i < data; ++i) section.insert(section.end(), {0x01, 0x00});  // passive, no bytes
    put_section(m, binary::kData, section);
  }
  return m;
}

// The data and element segments of a module are bounded by the memory limit (one for every
// 4,096 bytes), and so are the elements they hold (one for every 64 bytes, as tables are):
// past either the module is refused in one line naming the bound, before the engine sees it
// (a body it would refuse is not what the error tells), and up to it the module runs.
TEST(CompileCostTest, SegmentsAndElementsAreBoundedByTheMemoryLimit) {
  WasmHostConfig config = small_config();  // 64 MiB: 16,384 segments, 1,048,576 elements
  const std::string limit = "the memory limit of 67108864 bytes allows";
  const std::string segments = " data and element segments, more than the 16384 that " + limit +
                               " (one for every 4096 bytes)";
  const std::string elements = " elements, more than the 1048576 that " + limit + " (one for every 64 bytes)";
  const std::vector<std::uint8_t> invalid = {binary::op::kI32Add, binary::op::kEnd};  // pops what is not there
  struct Case {
    std::uint32_t data, elements, each;
    std::string refusal;  // after "compiling the module: ", or none
  };
  const Case cases[] = {
      {16'384, 0, 0, ""},
      {16'385, 0, 0, "the module declares 16385" + segments},
      {0, 16'385, 1, "the module declares 16385" + segments},
      {8'192, 8'192, 1, ""},
      {8'192, 8'193, 1, "the module declares 16385" + segments},
      {0, 1, 1'048'576, ""},
      {0, 2, 524'289, "the module's element segments hold 1048578" + elements},
  };
  WasmHost host(config);
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.data) + " data, " + std::to_string(c.elements) + " x " +
                             std::to_string(c.each) + " elements";
    if (c.refusal.empty()) {
      EXPECT_EQ(run_text(host, segments_module(c.data, c.elements, c.each), ""), "") << name;
      const std::string text = error_of([&] { host.load_module(segments_module(c.data, c.elements, c.each, invalid)); }).full();
      EXPECT_EQ(text.find("compiling the module: "), 0u) << name << ": " << text;
      EXPECT_EQ(text.find("segments"), std::string::npos) << name << ": " << text;
      continue;
    }
    for (const std::vector<std::uint8_t>& body : {std::vector<std::uint8_t>{binary::op::kEnd}, invalid}) {
      WasmError e = error_of([&] { host.load_module(segments_module(c.data, c.elements, c.each, body)); });
      EXPECT_EQ(e.kind(), WasmError::Kind::Compile) << name;
      EXPECT_EQ(e.full(), "compiling the module: " + c.refusal) << name;
    }
  }
}

// A module of `types` types, `customs` custom sections after them and the sections of a
// locals_module of `functions` functions of 20 loops.
std::vector<std::uint8_t> declaring_module(std::uint32_t types, std::uint32_t customs, std::uint32_t functions) {
  std::vector<std::uint8_t> own = locals_module(functions, 1, 20);
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  std::vector<std::uint8_t> type_section;
  binary::put_leb(type_section, types);
  for (std::uint32_t i = 0; i < types; ++i) type_section.insert(type_section.end(), {0x60, 0x00, 0x00});
  put_section(m, binary::kType, type_section);
  for (std::uint32_t i = 0; i < customs; ++i) m.insert(m.end(), {binary::kCustom, 0x01, 0x00});
  binary::Reader r(std::span<const std::uint8_t>(own).subspan(8));
  r.byte();
  r.sub(r.leb());  // its own type section, the same as the first of these
  m.insert(m.end(), r.pos(), r.end());
  return m;
}

// A module whose compile is estimated to take more memory than the memory limit (from its
// code, its types, its custom sections) is refused in one line naming the limit, before the
// engine sees it; one well within the limit runs. A module the host cannot read is refused with
// the engine's reason only while the engine's compile of it keeps within the limit too, else
// with the host's.
TEST(CompileCostTest, ACompileBeyondTheMemoryLimitIsRefused) {
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 4 * 1024 * 1024;
  WasmHost host(config);
  struct Case {
    const char* name;
    std::uint32_t types, customs, functions;
    bool refused;
  };
  const Case cases[] = {
      {"300 KB of code", 1, 0, 1'000, false},
      {"1.5 MB of code", 1, 0, 5'000, true},
      {"2,000 types", 2'000, 0, 1, false},
      {"20,000 types", 20'000, 0, 1, true},
      {"2,000 custom sections", 1, 2'000, 1, false},
      {"40,000 custom sections", 1, 40'000, 1, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> module = declaring_module(c.types, c.customs, c.functions);
    if (!c.refused) {
      EXPECT_EQ(run_text(host, module, ""), "") << c.name;
      continue;
    }
    WasmError e = error_of([&] { host.load_module(module); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Compile) << c.name;
    EXPECT_EQ(e.full().rfind("compiling the module: its code would take about ", 0), 0u) << c.name << ": " << e.full();
    EXPECT_TRUE(e.full().ends_with(" MiB to compile, more than the memory limit of 4194304 bytes")) << e.full();
  }
  // The locals and parameters of all functions are bounded (the module's size does not show
  // them): past the bound the module is refused naming it, before the engine sees it.
  const std::vector<std::uint8_t> locals = locals_module(1'343, 50'000, 0);
  ASSERT_LT(locals.size(), 11'000u);
  EXPECT_EQ(error_of([&] { host.load_module(locals); }).full(),
            "compiling the module: the module's functions declare 67150000 locals and parameters in all, more than "
            "the 67108864 the host lets the engine compile");
  // A module cut short in its last section, after 1 KB or 40 KB of custom sections (at 128
  // bytes of the engine's memory a byte, the most a byte may cost, the second is past 4 MiB).
  for (const std::uint32_t customs : {300u, 14'000u}) {
    std::vector<std::uint8_t> module = declaring_module(1, customs, 1);
    module.pop_back();
    const std::string text = error_of([&] { host.load_module(module); }).full();
    const bool the_hosts = text == "compiling the module: invalid module: a section is cut short";
    EXPECT_EQ(the_hosts, customs > 1'000) << customs << ": " << text;
  }
}

}  // namespace
}  // namespace hv::wasm::test
