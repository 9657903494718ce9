// What compiling a module may cost: the engine's optimising tier only where a bound of its cost
// that holds for any code of the module's sizes is small, the baseline tier's compile bounded
// by the memory limit and 5 s of processor time, and segments and elements bounded by the
// memory limit; past a bound the module is refused before the engine sees it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <fstream>

#include "added_functions.hpp"
#include "binary.hpp"
#include "compile_cost.hpp"
#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

// A module of `functions` functions (the first is "_start"), each a locals_body of `locals`
// locals and `loops` loops.
std::vector<std::uint8_t> locals_module(std::uint32_t functions, std::uint32_t locals, std::uint32_t loops) {
  return code_module(std::vector<std::vector<std::uint8_t>>(functions, locals_body(locals, loops)), 8, true);
}

// The processor time (all threads) and the memory a load took: its peak resident size over
// the resident size before it.
struct Usage {
  double seconds = 0;
  std::uint64_t peak_bytes = 0;
};

std::uint64_t status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class F>
Usage usage_of(F&& f) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const std::uint64_t before = status_kb("VmRSS");
  const double start = cpu_seconds();
  f();
  const std::uint64_t peak = status_kb("VmHWM");
  return Usage{cpu_seconds() - start, peak > before ? (peak - before) * 1024 : 0};
}

// A body of `locals` i32 locals (and, when `ref`, one externref after them) whose code stands
// behind an if on memory's first word, 0: every tier compiles it, no run does any of it.
std::vector<std::uint8_t> skipped_body(std::uint32_t locals, const std::vector<std::uint8_t>& code, bool ref = false) {
  std::vector<std::uint8_t> body;
  binary::put_leb(body, ref ? 2 : 1);
  binary::put_leb(body, locals);
  body.push_back(binary::kI32);
  if (ref) body.insert(body.end(), {0x01, 0x6f});
  body.insert(body.end(), {binary::op::kI32Const, 0x00, 0x28, 0x02, 0x00, binary::op::kIf, binary::op::kEmptyBlock});
  body.insert(body.end(), code.begin(), code.end());
  body.insert(body.end(), {binary::op::kEnd, binary::op::kEnd});
  return body;
}

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& unit, std::uint32_t times) {
  std::vector<std::uint8_t> out;
  out.reserve(unit.size() * times);
  for (std::uint32_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Module shapes whose compile costs the engine far more than their size shows; each made of
// `n` of its unit. Function 1, where there is one, is an empty function of type 0 (() -> ()).
std::vector<std::uint8_t> try_of_calls(std::uint32_t calls, std::uint32_t locals) {
  std::vector<std::uint8_t> code = {0x06, binary::op::kEmptyBlock};
  const std::vector<std::uint8_t> call = repeated({binary::op::kCall, 0x01}, calls);
  code.insert(code.end(), call.begin(), call.end());
  code.push_back(binary::op::kEnd);
  return code_module({skipped_body(locals, code), {0x00, binary::op::kEnd}}, 1, true);
}

std::vector<std::uint8_t> calls_in_a_try(std::uint32_t n) { return try_of_calls(n, 10'000); }

// `loops` loops nested, each branching back, around `loads` loads.
std::vector<std::uint8_t> loops_around(std::uint32_t loops, std::uint32_t loads) {
  std::vector<std::uint8_t> code = repeated({binary::op::kLoop, binary::op::kEmptyBlock}, loops);
  const std::vector<std::uint8_t> load =
      repeated({binary::op::kI32Const, 0x00, 0x28, 0x02, 0x00, binary::op::kLocalSet, 0x00}, loads);
  code.insert(code.end(), load.begin(), load.end());
  const std::vector<std::uint8_t> back =
      repeated({binary::op::kLocalGet, 0x00, binary::op::kBrIf, 0x00, binary::op::kEnd}, loops);
  code.insert(code.end(), back.begin(), back.end());
  return code_module({skipped_body(1, code)}, 1, true);
}

std::vector<std::uint8_t> nested_loops(std::uint32_t n) { return loops_around(n, 10'000); }

std::vector<std::uint8_t> br_tables(std::uint32_t n) {  // of 60 targets each
  std::vector<std::uint8_t> one = {0x02, binary::op::kEmptyBlock, binary::op::kLocalGet, 0x00, 0x0e, 60};
  one.resize(one.size() + 61, 0x00);  // the targets and the default, all the block's end
  one.push_back(binary::op::kEnd);
  return code_module({skipped_body(1, repeated(one, n))}, 1, true);
}

std::vector<std::uint8_t> memory_grows(std::uint32_t n) {
  return code_module({skipped_body(1, repeated({binary::op::kI32Const, 0x00, 0x40, 0x00, 0x1a}, n))}, 1, true);
}

// table.init of every pair of `n` passive element segments and 32 tables, of a length that is
// no constant: a helper the host adds for each pair (some 150 bytes each, where the instruction
// takes 12).
std::vector<std::uint8_t> segment_table_pairs(std::uint32_t n) {
  constexpr std::uint32_t kTables = 32;
  std::vector<std::uint8_t> code;
  binary::Emitter e(code);
  for (std::uint32_t segment = 0; segment < n; ++segment) {
    for (std::uint32_t table = 0; table < kTables; ++table) {
      const std::uint32_t immediates[] = {segment, table};
      e.i32_const(0).i32_const(0).local_get(0).misc(binary::misc::kTableInit, immediates);
    }
  }
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x01, 0x60, 0x00, 0x00});
  put_section(m, binary::kFunction, {0x01, 0x00});
  std::vector<std::uint8_t> tables = {kTables};
  for (std::uint32_t i = 0; i < kTables; ++i) tables.insert(tables.end(), {0x70, 0x00, 0x00});
  put_section(m, binary::kTable, tables);
  put_section(m, binary::kMemory, {0x01, 0x00, 0x01});
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  std::vector<std::uint8_t> elements;
  binary::put_leb(elements, n);
  for (std::uint32_t i = 0; i < n; ++i) elements.insert(elements.end(), {0x01, 0x00, 0x01, 0x00});
  put_section(m, binary::kElem, elements);
  const std::vector<std::uint8_t> body = skipped_body(1, code);
  std::vector<std::uint8_t> section = {0x01};
  binary::put_leb(section, body.size());
  section.insert(section.end(), body.begin(), body.end());
  put_section(m, binary::kCode, section);
  return m;
}

// Calls among 10,000 locals, one of them a reference: each call records the whole frame for
// the collector.
std::vector<std::uint8_t> calls_in_a_frame_with_a_reference(std::uint32_t n) {
  return code_module({skipped_body(9'999, repeated({binary::op::kCall, 0x01}, n), true), {0x00, binary::op::kEnd}}, 1,
                     true);
}

// `n` constants left on the value stack under `n` blocks: each block saves the stack and looks
// at every constant on it.
std::vector<std::uint8_t> values_under_blocks(std::uint32_t n) {
  std::vector<std::uint8_t> code = {0x02, binary::op::kEmptyBlock};
  for (const auto& [unit, times] : {std::pair{std::vector<std::uint8_t>{binary::op::kI32Const, 0x00}, n},
                                    std::pair{std::vector<std::uint8_t>{0x02, binary::op::kEmptyBlock, binary::op::kEnd}, n},
                                    std::pair{std::vector<std::uint8_t>{0x1a}, n}}) {
    const std::vector<std::uint8_t> part = repeated(unit, times);
    code.insert(code.end(), part.begin(), part.end());
  }
  code.push_back(binary::op::kEnd);
  return code_module({skipped_body(1, code)}, 1, true);
}

// Calls of a function that takes 100 values and gives them back, one after another.
std::vector<std::uint8_t> hundred_value_calls(std::uint32_t n) {
  std::vector<std::uint8_t> type = {0x02, 0x60, 0x00, 0x00, 0x60, 100};
  type.resize(type.size() + 100, binary::kI32);
  type.push_back(100);
  type.resize(type.size() + 100, binary::kI32);
  std::vector<std::uint8_t> code = repeated({binary::op::kI32Const, 0x00}, 100);
  const std::vector<std::uint8_t> calls = repeated({binary::op::kCall, 0x01}, n);
  code.insert(code.end(), calls.begin(), calls.end());
  code.resize(code.size() + 100, 0x1a);
  std::vector<std::uint8_t> callee = {0x00};
  for (std::uint8_t i = 0; i < 100; ++i) callee.insert(callee.end(), {binary::op::kLocalGet, i});
  callee.push_back(binary::op::kEnd);
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, type);
  put_section(m, binary::kFunction, {0x02, 0x00, 0x01});
  put_section(m, binary::kMemory, {0x01, 0x00, 0x01});
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  std::vector<std::uint8_t> section = {0x02};
  for (const std::vector<std::uint8_t>& body : {skipped_body(1, code), callee}) {
    binary::put_leb(section, body.size());
    section.insert(section.end(), body.begin(), body.end());
  }
  put_section(m, binary::kCode, section);
  return m;
}

// `n` imported functions (env::f0 ...), which the engine makes stubs for before the linker
// refuses them.
std::vector<std::uint8_t> imports(std::uint32_t n) {
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x01, 0x60, 0x00, 0x00});
  std::vector<std::uint8_t> section;
  binary::put_leb(section, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string field = "f" + std::to_string(i);
    section.insert(section.end(), {0x03, 'e', 'n', 'v'});
    binary::put_leb(section, field.size());
    section.insert(section.end(), field.begin(), field.end());
    section.insert(section.end(), {0x00, 0x00});
  }
  put_section(m, binary::kImport, section);
  return m;
}

// Every shape the engine's compile costs far more than its size shows is bounded by what the
// compile costs: the optimising tier never compiles the shapes that cost it most, in the
// command's process or in the background fill; up to the bound the baseline tier compiles it within the memory limit and
// 5 s of processor time (measured, generously: the loaded machine's seconds are counted, not
// waited for); past it the module is refused in one line naming the bound, before the engine
// sees it, and the refusal costs little. Each shape is sized for the tests' 64 MiB, within and
// past: past by several times what the bound lets through, so that a cost the estimate
// missed shows as a compile.
TEST(CompileCostTest, EveryShapeIsBoundedByWhatItsCompileCosts) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> (*make)(std::uint32_t);
    std::uint32_t within, past;  // past: 0 where the shape costs the baseline tier little
    bool optimise;               // by the background fill, within
  };
  const Case cases[] = {
      // 6 KB: 2.35 GB and 4-7 s in the optimising tier before the run
      {"calls in a try among many locals", calls_in_a_try, 3'000, 0, false},
      // 77 KB: 12 s in that tier, 2,000 loops around 5,000 loads 75 s
      {"loops nested around a long body", nested_loops, 1'000, 0, false},
      {"br_table targets", br_tables, 2'000, 40'000, true},
      {"instructions done by calls into the engine", memory_grows, 20'000, 400'000, false},
      {"helpers added for each segment and table", segment_table_pairs, 100, 14'000, true},
      {"calls recording a frame with a reference", calls_in_a_frame_with_a_reference, 4'000, 200'000, true},
      {"values on the stack under blocks", values_under_blocks, 5'000, 80'000, true},
      {"values moved by calls", hundred_value_calls, 500, 40'000, true},
      {"imported functions", imports, 2'000, 60'000, true},
  };
  const WasmHostConfig config = small_config();
  WasmHost host(config);
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> within = c.make(c.within);
    const PreparedModule prepared = prepare_module(within, rewrite_settings(config));
    ASSERT_EQ(prepared.refusal, "") << c.name;
    EXPECT_EQ(prepared.info.optimise, c.optimise) << c.name;
    const Usage compiled = usage_of([&] {
      try {
        host.load_module(within);
      } catch (const WasmError& e) {
        EXPECT_EQ(e.kind(), WasmError::Kind::Instantiate) << c.name << ": " << e.full();  // the imports alone
      }
    });
    EXPECT_LT(compiled.seconds, 5.0) << c.name;
    EXPECT_LT(compiled.peak_bytes, config.max_memory_bytes) << c.name;
    if (c.past == 0) continue;
    const std::vector<std::uint8_t> past = c.make(c.past);
    std::optional<WasmError> refused;
    const Usage refusing = usage_of([&] { refused = error_of([&] { host.load_module(past); }); });
    EXPECT_EQ(refused->kind(), WasmError::Kind::Compile) << c.name;
    EXPECT_EQ(refused->full().rfind("compiling the module: its code would take about ", 0), 0u)
        << c.name << ": " << refused->full();
    EXPECT_LT(refusing.seconds, 5.0) << c.name;
    EXPECT_LT(refusing.peak_bytes, config.max_memory_bytes) << c.name;
  }
}

// The optimising tier compiles a module in the command's process only while a bound of its
// cost that holds for any code of the module's sizes is small: every function of at most
// 1,000 instructions, locals, targets and values moved, all of them together within half a
// second; else the baseline tier does, and the background fill optimises it only where what
// that tier is expected to spend is affordable (a function of 50,000 locals and 1,000 loops,
// 20 KB, took it 9-45 s and 1.95 GB; a try of 10,000 calls among 100 locals 1.5 s; 2,000 loops
// nested around 5,000 loads 75 s, 100 around 100,000 loads 2.4 s).
TEST(CompileCostTest, TheOptimisingTierCompilesOnlyWhatItAffords) {
  std::vector<std::uint8_t> long_line;
  binary::Emitter e(long_line);
  for (int i = 0; i < 400; ++i) e.local_get(0).i32_const(1).op(binary::op::kI32Add).local_set(0);
  e.end();
  std::vector<std::uint8_t> with_locals = {0x01, 0x01, binary::kI32};
  with_locals.insert(with_locals.end(), long_line.begin(), long_line.end());
  // A function of 1,000 instructions and locals: 42 ms by the bound (10 of them its cube).
  const std::vector<std::uint8_t> thousand = skipped_body(1, std::vector<std::uint8_t>(994, 0x01));
  // A try of memory.size: each a call into the engine that the catch joins.
  std::vector<std::uint8_t> engine_try = {0x06, binary::op::kEmptyBlock};
  const std::vector<std::uint8_t> sizes = repeated({0x3f, 0x00, 0x1a}, 6'000);
  engine_try.insert(engine_try.end(), sizes.begin(), sizes.end());
  engine_try.push_back(binary::op::kEnd);
  // 10,000 calls: as much as that tier affords for one function, nearly.
  const std::vector<std::uint8_t> calls = skipped_body(1, repeated({binary::op::kCall, 0x01}, 10'000));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> module;
    bool optimise, in_run;
  };
  const Case cases[] = {
      {"a few small functions", locals_module(8, 10, 10), true, true},
      {"a function of 1,000 locals", locals_module(1, 1'000, 0), true, false},
      {"a function of 1,600 instructions", code_module({with_locals}, 8, true), true, false},
      {"2,000 small functions", locals_module(2'000, 10, 10), true, false},
      {"calls in a try among many locals", calls_in_a_try(3'000), false, false},
      {"a try of many calls", try_of_calls(10'000, 1), false, false},
      {"loops nested around a long body", nested_loops(1'000), false, false},
      {"loops nested deep", loops_around(2'000, 1), false, false},
      {"a few loops around a very long body", loops_around(100, 100'000), false, false},
      {"50,000 locals, 1,000 loops", locals_module(1, 50'000, 1'000), false, false},
      {"5,000 locals, 1,000 loops", locals_module(1, 5'000, 1'000), false, false},
      {"20,000 loops", locals_module(1, 1, 20'000), false, false},
      {"50,000 locals, 10 loops", locals_module(1, 50'000, 10), true, false},
      // Each alone past a bound of its own.
      {"12 functions of 1,000", code_module(std::vector<std::vector<std::uint8_t>>(12, thousand), 8, true), true, false},
      {"5,000 empty functions", code_module(std::vector<std::vector<std::uint8_t>>(5'000, {0x00, 0x0b}), 8, true), true,
       false},
      {"10,000 locals, 1,200 blocks", code_module({skipped_body(10'000, repeated({0x02, 0x40, 0x0b}, 1'200))}, 1, true),
       false, false},
      {"a try of 6,000 calls into the engine", code_module({skipped_body(1, engine_try)}, 1, true), false, false},
      {"70 functions of 10,000 calls", code_module(std::vector<std::vector<std::uint8_t>>(70, calls), 8, true), false,
       false},
      {"60 functions of 10,000 calls", code_module(std::vector<std::vector<std::uint8_t>>(60, calls), 8, true), true,
       false},
      {"840 functions of 50,000 locals", locals_module(840, 50'000, 0), false, false},
      {"32,000 locals, 100 loops", code_module({skipped_body(32'000, repeated({0x03, 0x40, 0x0b}, 100))}, 1, true),
       false, false},
      {"30,000 blocks", code_module({skipped_body(1, repeated({0x02, 0x40, 0x0b}, 30'000))}, 1, true), false, false},
      {"9,000 loops", code_module({skipped_body(1, repeated({0x03, 0x40, 0x0b}, 9'000))}, 1, true), false, false},
      {"406 loops nested", loops_around(406, 1), false, false},
      {"100 loops around 50,000 loads", loops_around(100, 50'000), false, false},
  };
  for (const Case& c : cases) {
    for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
      const PreparedModule prepared = prepare_module(c.module, RewriteSettings{8192, fuel});
      ASSERT_EQ(prepared.refusal, "") << c.name;
      EXPECT_EQ(prepared.info.optimise, c.optimise) << c.name;
      EXPECT_EQ(prepared.info.optimise_in_run, c.in_run) << c.name;
    }
  }
  TempDir dir;
  WasmHostConfig config = small_config();
  config.cache_dir = dir.path() / "compiled";
  WasmHost host(config);
  const std::vector<std::uint8_t> module = locals_module(1, 50'000, 1'000);
  EXPECT_EQ(run_text(host, module, ""), "");
  EXPECT_FALSE(host.resolve_module(ModuleRef::from_bytes(module))->info.optimise);
  // Nor does the background fill optimise it.
  EXPECT_EQ(fill_cache_with_optimized_code(config, module_id_of(module)), FillOutcome::Failed);
  // A later load that takes the module from its cache file compiles it as the first did.
  const std::vector<std::uint8_t> many = locals_module(2'000, 10, 10);
  for (const LoadedFrom from : {LoadedFrom::Compiled, LoadedFrom::CachedModule}) {
    WasmHost later(config);
    EXPECT_EQ(run_text(later, many, ""), "");
    const std::shared_ptr<const LoadedModule> loaded = later.resolve_module(ModuleRef::from_bytes(many));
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
  config.max_memory_bytes = 16 * 1024 * 1024;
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
      {"60,000 types", 60'000, 0, 1, true},
      {"2,000 custom sections", 1, 2'000, 1, false},
      {"150,000 custom sections", 1, 150'000, 1, true},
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
    EXPECT_TRUE(e.full().ends_with(" MiB to compile, more than the memory limit of 16777216 bytes")) << e.full();
  }
  // The locals and parameters of all functions are bounded (the module's size does not show
  // them): past the bound the module is refused naming it, before the engine sees it.
  const std::vector<std::uint8_t> locals = locals_module(1'343, 50'000, 0);
  ASSERT_LT(locals.size(), 11'000u);
  EXPECT_EQ(error_of([&] { host.load_module(locals); }).full(),
            "compiling the module: the module's functions declare 67150000 locals and parameters in all, more than "
            "the 67108864 the host lets the engine compile");
  // A module cut short in its last section, after 1 KB or 40 KB of custom sections: the host
  // reads none of it, so every byte may be the costliest code (the second is past 16 MiB).
  for (const std::uint32_t customs : {300u, 14'000u}) {
    std::vector<std::uint8_t> module = declaring_module(1, customs, 1);
    module.pop_back();
    const std::string text = error_of([&] { host.load_module(module); }).full();
    const bool the_hosts = text == "compiling the module: invalid module: a section is cut short";
    EXPECT_EQ(the_hosts, customs > 1'000) << customs << ": " << text;
  }
}

// A module of one shape for the table of prices: "_start" (function 0, of type 0, () -> ())
// holds `code` behind an if on memory's first word (no run does any of it) among `locals`;
// function 1, and `functions` more, are empty. The rest is what the shape declares.
struct Shape {
  std::vector<std::vector<std::uint8_t>> types;  // after type 0
  std::vector<std::pair<std::uint32_t, std::uint8_t>> locals = {{1, binary::kI32}};
  std::vector<std::uint8_t> code;
  std::vector<std::vector<std::uint8_t>> bodies;  // whole, after function 1
  std::uint8_t bodies_type = 0;
  std::uint32_t functions = 0, tables = 0, tags = 0, globals = 0, exports = 0, customs = 0;
  std::uint32_t custom_bytes = 0;  // one custom section of that many bytes, when not 0
  std::vector<std::uint32_t> segments;  // passive data segments, their lengths
  // Imports of the host's own proc_exit, the one name again and again, which number before
  // "_start" (so its code may call none of the functions).
  std::uint32_t imports = 0;
};

std::vector<std::uint8_t> vector_of(std::uint32_t count, const std::vector<std::uint8_t>& each) {
  std::vector<std::uint8_t> out;
  binary::put_leb(out, count);
  const std::vector<std::uint8_t> all = repeated(each, count);
  out.insert(out.end(), all.begin(), all.end());
  return out;
}

std::vector<std::uint8_t> shape_module(const Shape& s) {
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  std::vector<std::uint8_t> types;
  binary::put_leb(types, 2 + s.types.size());
  types.insert(types.end(), {0x60, 0x00, 0x00});
  for (const std::vector<std::uint8_t>& t : s.types) types.insert(types.end(), t.begin(), t.end());
  types.insert(types.end(), {0x60, 0x01, binary::kI32, 0x00});  // proc_exit's
  put_section(m, binary::kType, types);
  if (s.imports > 0) {
    const std::string module = "wasi_snapshot_preview1", name = "proc_exit";
    std::vector<std::uint8_t> entry = {static_cast<std::uint8_t>(module.size())};
    entry.insert(entry.end(), module.begin(), module.end());
    entry.push_back(static_cast<std::uint8_t>(name.size()));
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0x00);
    binary::put_leb(entry, 1 + s.types.size());
    put_section(m, binary::kImport, vector_of(s.imports, entry));
  }
  const std::uint32_t functions = 2 + s.functions + static_cast<std::uint32_t>(s.bodies.size());
  std::vector<std::uint8_t> function_types;
  binary::put_leb(function_types, functions);
  function_types.resize(function_types.size() + 2 + s.functions, 0x00);
  function_types.resize(function_types.size() + s.bodies.size(), s.bodies_type);
  put_section(m, binary::kFunction, function_types);
  if (s.tables > 0) put_section(m, binary::kTable, vector_of(s.tables, {binary::kFuncRef, 0x00, 0x00}));
  put_section(m, binary::kMemory, {0x01, 0x00, 0x01});
  if (s.tags > 0) put_section(m, binary::kTag, vector_of(s.tags, {0x00, 0x00}));
  if (s.globals > 0) put_section(m, binary::kGlobal, vector_of(s.globals, {binary::kI32, 0x00, 0x41, 0x00, 0x0b}));
  std::vector<std::uint8_t> exports;
  binary::put_leb(exports, 1 + s.exports);
  exports.insert(exports.end(), {0x06, '_', 's', 't', 'a', 'r', 't', 0x00});
  binary::put_leb(exports, s.imports);
  for (std::uint32_t i = 0; i < s.exports; ++i) {
    const std::string name = "e" + std::to_string(i);
    binary::put_leb(exports, name.size());
    exports.insert(exports.end(), name.begin(), name.end());
    exports.push_back(0x00);
    binary::put_leb(exports, s.imports);
  }
  put_section(m, binary::kExport, exports);
  std::vector<std::uint8_t> start;
  binary::put_leb(start, s.locals.size());
  for (const auto& [count, type] : s.locals) {
    binary::put_leb(start, count);
    start.push_back(type);
  }
  start.insert(start.end(), {binary::op::kI32Const, 0x00, 0x28, 0x02, 0x00, binary::op::kIf, binary::op::kEmptyBlock});
  start.insert(start.end(), s.code.begin(), s.code.end());
  start.insert(start.end(), {binary::op::kEnd, binary::op::kEnd});
  std::vector<std::vector<std::uint8_t>> bodies = {start};
  bodies.resize(2 + s.functions, {0x00, binary::op::kEnd});
  bodies.insert(bodies.end(), s.bodies.begin(), s.bodies.end());
  std::vector<std::uint8_t> code;
  binary::put_leb(code, bodies.size());
  for (const std::vector<std::uint8_t>& body : bodies) {
    binary::put_leb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
  }
  put_section(m, binary::kCode, code);
  if (!s.segments.empty()) {
    std::vector<std::uint8_t> data;
    binary::put_leb(data, s.segments.size());
    for (const std::uint32_t length : s.segments) {
      data.push_back(0x01);  // passive
      binary::put_leb(data, length);
      data.resize(data.size() + length, 0x00);
    }
    put_section(m, binary::kData, data);
  }
  for (std::uint32_t i = 0; i < s.customs; ++i) m.insert(m.end(), {binary::kCustom, 0x01, 0x00});
  if (s.custom_bytes > 0) {
    std::vector<std::uint8_t> custom = {0x00};  // a name of no bytes
    custom.resize(1 + s.custom_bytes, 0x00);
    put_section(m, binary::kCustom, custom);
  }
  return m;
}

// `n` times `unit` in "_start", among one local of `type`.
Shape code_of(std::uint32_t n, const std::vector<std::uint8_t>& unit, std::uint8_t type = binary::kI32) {
  Shape s;
  s.locals = {{1, type}};
  s.code = repeated(unit, n);
  return s;
}

// `values` constants on the stack over `n` of `unit`.
Shape under_values(std::uint32_t n, std::uint32_t values, const std::vector<std::uint8_t>& unit) {
  Shape s;
  s.code = repeated({binary::op::kI32Const, 0x00}, values);
  const std::vector<std::uint8_t> units = repeated(unit, n);
  s.code.insert(s.code.end(), units.begin(), units.end());
  s.code.resize(s.code.size() + values, 0x1a);
  return s;
}

constexpr std::uint8_t kF32 = 0x7d, kV128 = 0x7b, kExternRef = 0x6f;

// A whole body of one i32 local and `n` times local.get, local.get, i32.add, local.set.
std::vector<std::uint8_t> adds_body(std::uint32_t n) {
  std::vector<std::uint8_t> body = {0x01, 0x01, binary::kI32};
  const std::vector<std::uint8_t> adds = repeated({0x20, 0x00, 0x20, 0x00, 0x6a, 0x21, 0x00}, n);
  body.insert(body.end(), adds.begin(), adds.end());
  body.push_back(binary::op::kEnd);
  return body;
}

// What each price of the estimate stands for, set beside what the engine's baseline tier was
// measured to spend on it (bench/wasm_compile_bench.sh, on modules of millions of the one
// thing: its peak of memory over an empty module's, its least processor time of four runs
// pinned to one processor less the empty one's, over the count), on a quiet machine (load
// average 2-3) and on one loaded by other builds (load average 9-10, which took 1.1-1.75 times
// as long; where two loaded runs differ, the longer): for each, a shape that costs the engine
// that thing and little else, and the estimate of its last `n` units (beyond `base`'s, where a
// shape is told apart from another), which must be at least what they took on the loaded
// machine and at most twice what they took on the quiet one (and its memory within 1x and 2x
// of theirs). So no price can be dropped or much lowered (the shape's estimate falls below
// what it costs under load), nor raised far past what it stands for.
TEST(CompileCostTest, EachPriceStandsForWhatTheEngineSpends) {
  using Make = Shape (*)(std::uint32_t);
  struct Case {
    const char* name;
    Make make;
    std::uint32_t n;
    double bytes, quiet, loaded;  // measured per unit; 0 bytes: a cost of time alone
    Make base = nullptr;          // the shape the units are told apart from; else make(0)
    // The most the estimate may be, in times the quiet figure: 2.5 for the engine's walks over
    // long records (the value stack, the frame's map), which take twice as long on a loaded
    // machine (16 busy loops beside, load average 18), the records evicted from the caches.
    double most = 2;
  };
  auto blocks = [](std::uint32_t n) { return code_of(n, {0x02, 0x40, 0x0b}); };
  auto ifs = [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0x04, 0x40, 0x0b}); };
  const Case cases[] = {
      {"ordinary instructions", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0x20, 0x00, 0x6a, 0x21, 0x00}); },
       10'000, 71, 283, 406},
      {"blocks one after another", blocks, 10'000, 14.4, 75, 115},
      // A local.get beyond its bytes (a custom section of as many): the tier only notes it, and
      // a branch out of its block drops it (4,000,000 took 32.5 ns each with their 2 bytes,
      // where a byte of a custom section takes 11.4 ns; beside eight compilers, load average 9,
      // 49.6 and 18.2 ns).
      {"local.get left on the stack",
       [](std::uint32_t n) {
         std::vector<std::uint8_t> group = {0x02, 0x40};
         const std::vector<std::uint8_t> gets = repeated({0x20, 0x00}, 1'000);
         group.insert(group.end(), gets.begin(), gets.end());
         group.insert(group.end(), {0x0c, 0x00, 0x0b});
         return code_of(n / 1'000, group);
       },
       100'000, 0, 9.7, 13.2,
       [](std::uint32_t n) {
         Shape s;
         s.custom_bytes = 2 * n;
         return s;
       }},
      {"truncations", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0xa8, 0x1a}, kF32); }, 10'000, 279, 876,
       1'464},
      {"saturating truncations", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0xfc, 0x00, 0x1a}, kF32); },
       10'000, 267, 848, 1'163},
      {"i8x16.popcnt", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0xfd, 0x62, 0x1a}, kV128); }, 10'000, 248,
       749, 1'134},
      {"i32x4.trunc_sat_f32x4_u",
       [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0xfd, 0xf9, 0x01, 0x1a}, kV128); }, 10'000, 252, 792,
       1'098},
      {"f32x4.min", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0x20, 0x00, 0xfd, 0xe8, 0x01, 0x1a}, kV128); },
       10'000, 270, 923, 1'115},
      {"i32x4.add", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0x20, 0x00, 0xfd, 0xae, 0x01, 0x1a}, kV128); },
       10'000, 94, 260, 402},
      {"divisions", [](std::uint32_t n) { return code_of(n, {0x20, 0x00, 0x20, 0x00, 0x6d, 0x1a}); }, 10'000, 193, 668,
       963},
      {"loads", [](std::uint32_t n) { return code_of(n, {0x41, 0x00, 0x28, 0x02, 0x00, 0x1a}); }, 10'000, 68, 211, 292},
      {"stores", [](std::uint32_t n) { return code_of(n, {0x41, 0x00, 0x41, 0x00, 0x36, 0x02, 0x00}); }, 10'000, 81,
       229, 326},
      {"a try, a call and two catches",
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x06, 0x40, 0x10, 0x01, 0x07, 0x00, 0x07, 0x01, 0x0b});
         s.tags = 2;
         return s;
       },
       10'000, 1'022, 3'549, 5'893},
      {"blocks nested", [](std::uint32_t n) {
         Shape s = code_of(n, {0x02, 0x40});
         s.code.resize(s.code.size() + n, 0x0b);
         return s;
       }, 10'000, 198, 795, 1'216},
      {"calls", [](std::uint32_t n) { return code_of(n, {0x10, 0x01}); }, 10'000, 78, 275, 415},
      {"calls in a try",  // the same as outside one: 1,000,000 took 0.32 s either way
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x10, 0x01});
         s.code.insert(s.code.begin(), {0x06, 0x40});
         s.code.push_back(0x0b);
         return s;
       },
       10'000, 78, 275, 415},
      {"call_indirect",
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x41, 0x00, 0x11, 0x00, 0x00});
         s.tables = 1;
         return s;
       },
       10'000, 588, 1'753, 2'695},
      {"memory.size", [](std::uint32_t n) { return code_of(n, {0x3f, 0x00, 0x1a}); }, 10'000, 264, 607, 783},
      {"memory.grow", [](std::uint32_t n) { return code_of(n, {0x41, 0x00, 0x40, 0x00, 0x1a}); }, 10'000, 264, 863,
       1'490},
      {"table.get",
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x41, 0x00, 0x25, 0x00, 0x1a});
         s.tables = 1;
         return s;
       },
       10'000, 340, 474, 568},
      {"br_table targets",  // blocks of a br_table of 60 targets
       [](std::uint32_t n) {
         std::vector<std::uint8_t> one = {0x02, 0x40, 0x20, 0x00, 0x0e, 60};
         one.resize(one.size() + 61, 0x00);
         one.push_back(0x0b);
         return code_of(n / 60, one);
       },
       60'000, 87, 285, 429},
      {"ifs", ifs, 10'000, 64, 283, 434},
      // An if beyond a block: its condition, the jump past it and its two more bytes (beside
      // eight compilers, load average 9, 319 ns; 254 ns beside other builds).
      {"ifs beyond blocks", ifs, 10'000, 49, 208, 319, blocks},
      {"loops", [](std::uint32_t n) { return code_of(n, {0x03, 0x40, 0x0b}); }, 10'000, 78, 287, 374},
      {"values moved by calls",  // calls of a function of 100 parameters and results
       [](std::uint32_t n) {
         std::vector<std::uint8_t> type = {0x60, 100};
         type.resize(type.size() + 100, binary::kI32);
         type.push_back(100);
         type.resize(type.size() + 100, binary::kI32);
         Shape s = under_values(n, 100, {0x10, 0x02});
         std::vector<std::uint8_t> callee = {0x00};
         for (std::uint8_t i = 0; i < 100; ++i) callee.insert(callee.end(), {0x20, i});
         callee.push_back(0x0b);
         s.types = {type};
         s.bodies = {callee};
         s.bodies_type = 1;
         return s;
       },
       1'000, 10'257, 35'345, 62'116},
      {"values under blocks", [](std::uint32_t n) { return under_values(n, 20'000, {0x02, 0x40, 0x0b}); }, 1'000, 0,
       14'606, 28'457, nullptr, 2.5},
      {"values under calls into the engine",
       [](std::uint32_t n) { return under_values(n, 20'000, {0x3f, 0x00, 0x1a}); }, 1'000, 364, 14'918, 28'948, nullptr,
       2.5},
      {"calls recording a frame with a reference",
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x10, 0x01});
         s.locals = {{9'999, binary::kI32}, {1, kExternRef}};
         return s;
       },
       1'000, 778, 5'072, 9'322, nullptr, 2.5},
      {"calls recording a frame with a reference on the stack",  // from table.get, as measured with a local
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x10, 0x01});
         s.locals = {{10'000, binary::kI32}};
         s.code.insert(s.code.begin(), {0x41, 0x00, 0x25, 0x00});
         s.code.push_back(0x1a);
         s.tables = 1;
         return s;
       },
       1'000, 778, 5'072, 9'322, nullptr, 2.5},
      {"loops recording a frame with a reference",
       [](std::uint32_t n) {
         Shape s = code_of(n, {0x03, 0x40, 0x0b});
         s.locals = {{9'999, binary::kI32}, {1, kExternRef}};
         return s;
       },
       1'000, 780, 3'990, 7'523, nullptr, 2.5},
      // The tier's working copy of a function's code is held only while it compiles the
      // function: code spread over functions costs less than in one (four functions of it as
      // much), though each function costs more.
      {"ordinary instructions over eight functions", [](std::uint32_t n) {
         Shape s;
         s.bodies.assign(8, adds_body(n / 8));
         return s;
       }, 80'000, 75, 283, 406},
      {"ordinary instructions in functions of 50", [](std::uint32_t n) {
         Shape s;
         s.bodies.assign(n / 50, adds_body(50));
         return s;
       }, 100'000, 54.3, 291, 418},
      {"functions", [](std::uint32_t n) {
         Shape s;
         s.functions = n;
         return s;
       }, 10'000, 529, 649, 628},
      {"functions of 5,000 locals", [](std::uint32_t n) {
         Shape s;
         s.bodies.assign(n, {0x01, 0x88, 0x27, binary::kI32, 0x0b});
         return s;
       }, 1'000, 1'305, 64'124, 67'888},
      {"types", [](std::uint32_t n) {
         Shape s;
         s.types.assign(n, {0x60, 0x00, 0x00});
         return s;
       }, 10'000, 402, 131, 120},
      {"types of 1,000 parameters", [](std::uint32_t n) {
         std::vector<std::uint8_t> type = {0x60, 0xe8, 0x07};
         type.resize(type.size() + 1'000, binary::kI32);
         type.push_back(0x00);
         Shape s;
         s.types.assign(n, type);
         return s;
       }, 100, 20'225, 55'131, 78'356},
      {"data (a MiB)", [](std::uint32_t n) {
         Shape s;
         s.segments = {n << 20};
         return s;
       }, 4, 4.0 * 1048576, 13.5 * 1048576, 18.1 * 1048576},
      {"custom sections' bytes (a MiB)", [](std::uint32_t n) {
         Shape s;
         s.custom_bytes = n << 20;
         return s;
       }, 4, 4.0 * 1048576, 11.4 * 1048576, 18.2 * 1048576},
      {"data segments", [](std::uint32_t n) {
         Shape s;
         s.segments.assign(n, 1);
         return s;
       }, 10'000, 246, 235, 198},
      {"globals", [](std::uint32_t n) {
         Shape s;
         s.globals = n;
         return s;
       }, 10'000, 105, 339, 398},
      {"custom sections", [](std::uint32_t n) {
         Shape s;
         s.customs = n;
         return s;
       }, 10'000, 105, 247, 284},
      {"exports", [](std::uint32_t n) {
         Shape s;
         s.exports = n;
         return s;
       }, 10'000, 281, 896, 980},
      {"imports of the host's own function", [](std::uint32_t n) {
         Shape s;
         s.imports = n;
         return s;
       }, 10'000, 2'007, 5'456, 7'723},
  };
  RewriteSettings settings = rewrite_settings(WasmHostConfig{});
  auto estimate = [&](const Shape& shape) {
    const PreparedModule prepared = prepare_module(shape_module(shape), settings);
    EXPECT_EQ(prepared.refusal, "");
    return prepared.estimate;
  };
  for (const Case& c : cases) {
    const CompileEstimate none = estimate(c.base != nullptr ? c.base(c.n) : c.make(0));
    const CompileEstimate all = estimate(c.make(c.n));
    const double bytes = (static_cast<double>(all.bytes) - static_cast<double>(none.bytes)) / c.n;
    const double nanos = (static_cast<double>(all.nanos) - static_cast<double>(none.nanos)) / c.n;
    if (c.bytes > 0) {
      EXPECT_GE(bytes, c.bytes) << c.name;
      EXPECT_LE(bytes, 2 * c.bytes) << c.name;
    }
    EXPECT_GE(nanos, std::max(c.loaded, c.quiet)) << c.name;  // where the quiet run took longer
    EXPECT_LE(nanos, c.most * c.quiet) << c.name;
  }
  // A helper the host adds for a table.init of a length that is no constant, with its call:
  // 2,553 B and 12.2 / 14.6 µs each (40,000 of them, for 10,000 segments and 4 tables), less a
  // quarter of a segment's.
  {
    auto helpers = [&](std::uint32_t segments) {
      const PreparedModule prepared = prepare_module(segment_table_pairs(segments), settings);
      EXPECT_EQ(prepared.refusal, "");
      return prepared.estimate;
    };
    const CompileEstimate fewer = helpers(10);
    const CompileEstimate more = helpers(110);
    const double bytes = static_cast<double>(more.bytes - fewer.bytes) / (100 * 32);
    const double nanos = static_cast<double>(more.nanos - fewer.nanos) / (100 * 32);
    EXPECT_GE(bytes, 2'491);
    EXPECT_LE(bytes, 2 * 2'491);
    EXPECT_GE(nanos, 14'570);
    EXPECT_LE(nanos, 2 * 12'140);
  }
  // The engine's start: 0.051 / 0.068 s of processor time for a module of one empty function.
  const CompileEstimate empty = estimate(Shape{});
  EXPECT_GE(empty.nanos, 68'000'000u);
  EXPECT_LE(empty.nanos, 102'000'000u);
  // A compile estimated at about 9 s is refused for the 5 s the host lets it take, one of some
  // 4.4 s is not (both well within the memory limit).
  const std::string slow =
      prepare_module(shape_module(under_values(280'000, 20'000, {0x3f, 0x00, 0x1a})), settings).refusal;
  EXPECT_TRUE(slow.ends_with(" of processor time to compile, more than the 5s the host lets a compile take")) << slow;
  EXPECT_EQ(prepare_module(shape_module(under_values(140'000, 20'000, {0x3f, 0x00, 0x1a})), settings).refusal, "");
}

// The least a code section may cost, which refuses a module before its code is counted and
// while it is rewritten, is no more than what its code is counted at, even where every byte is
// of the cheapest kind: values written at their longest (padded, as toolchains leave the values
// they relocate), and locals declared one to a group with a padded count.
TEST(CompileCostTest, TheLeastACodeSectionCostsIsNoMoreThanItsCount) {
  const std::vector<std::uint8_t> padded_local_group = {0x81, 0x80, 0x80, 0x80, 0x00, binary::kI32};
  std::vector<std::uint8_t> many_locals;
  binary::put_leb(many_locals, 20'000);
  for (int i = 0; i < 20'000; ++i) many_locals.insert(many_locals.end(), padded_local_group.begin(), padded_local_group.end());
  many_locals.push_back(binary::op::kEnd);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
  };
  const Case cases[] = {
      {"padded 64-bit constants", skipped_body(1, repeated({0x42, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                             0x00, 0x1a},
                                                            100'000))},
      {"padded local.get", skipped_body(1, repeated({0x20, 0x80, 0x80, 0x80, 0x80, 0x00, 0x1a}, 100'000))},
      {"locals declared one to a group", many_locals},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> module = code_module({c.body});
    const std::optional<DeclaredCounts> counts = declared_counts(module);
    ASSERT_TRUE(counts.has_value()) << c.name;
    const CompileEstimate least = least_code_estimate(counts->code_bytes);
    const CompileEstimate counted = code_cost(module).baseline;
    EXPECT_LE(least.bytes, counted.bytes) << c.name;
    EXPECT_LE(least.nanos, counted.nanos) << c.name;
  }
}

// Making a helper costs the host itself, beside the engine's compile of it, what was measured:
// some 400 bytes each (a module of 140,000 helpers) and 3 µs (a module refused after some
// 100,000 of them took 0.34 s in all, its reading included).
TEST(CompileCostTest, MakingAHelperCostsTheHostWhatWasMeasured) {
  AddedFunctions added(1, {}, {TableShape{binary::kFuncRef, 100}}, 100, std::nullopt);
  for (std::uint32_t segment = 0; segment < 1'000; ++segment) {
    added.bulk_helper(BulkOp{binary::misc::kTableInit, segment, 0});
  }
  ASSERT_EQ(added.count(), 1'000u);
  const double bytes = static_cast<double>(added.making().bytes) / 1'000;
  const double nanos = static_cast<double>(added.making().nanos) / 1'000;
  EXPECT_GE(bytes, 400);
  EXPECT_LE(bytes, 2 * 400);
  EXPECT_GE(nanos, 3'000);
  EXPECT_LE(nanos, 2 * 3'000);
}

}  // namespace
}  // namespace hv::wasm::test
