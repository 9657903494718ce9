// Active element segments: with many elements, the host puts them in their tables in the
// module's start function (not the engine while it instantiates the module), in slices the
// time limit stops between; they still land as instantiation puts them.
#include <cstdint>
#include <string>
#include <vector>

#include "binary.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

// Functions of the modules below: 0 "_start", 1 does nothing, 2 traps (unreachable).
constexpr std::uint32_t kNothing = 1;
constexpr std::uint32_t kTraps = 2;

struct Segment {
  std::uint32_t offset;
  std::uint32_t count;
  std::uint32_t function;  // every element is this function
  bool expressions = false;  // entries are ref.func expressions, not indices
  std::uint32_t table = 0;  // given explicitly when not 0
};

// A module with two tables, of `size` and 10,000 functions, `segments` as active element segments (with
// offsets read from an imported global, env::at, which no host links, when `global_offsets`),
// and a "_start" (exported when `export_start`) that calls the element at `call` of table 0
// (of type () -> ()).
std::vector<std::uint8_t> elements_module(std::uint32_t size, const std::vector<Segment>& segments,
                                          std::uint32_t call, bool global_offsets = false,
                                          bool export_start = true) {
  using binary::put_leb;
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x01, 0x60, 0x00, 0x00});
  if (global_offsets) put_section(m, binary::kImport, {0x01, 0x03, 'e', 'n', 'v', 0x02, 'a', 't', 0x03, 0x7f, 0x00});
  put_section(m, binary::kFunction, {0x03, 0x00, 0x00, 0x00});
  std::vector<std::uint8_t> tables = {0x02};
  for (const std::uint32_t n : {size, 10'000u}) {
    tables.insert(tables.end(), {binary::kFuncRef, 0x01});
    put_leb(tables, n);
    put_leb(tables, n);
  }
  put_section(m, binary::kTable, tables);
  if (export_start) put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  std::vector<std::uint8_t> elements;
  put_leb(elements, segments.size());
  for (const Segment& s : segments) {
    const std::uint8_t flags = static_cast<std::uint8_t>((s.expressions ? 4 : 0) | (s.table != 0 ? 2 : 0));
    elements.push_back(flags);
    if (s.table != 0) put_leb(elements, s.table);
    if (global_offsets) {
      elements.insert(elements.end(), {binary::op::kGlobalGet, 0x00});
    } else {
      elements.push_back(binary::op::kI32Const);
      binary::put_sleb(elements, static_cast<std::int32_t>(s.offset));
    }
    elements.push_back(binary::op::kEnd);
    if (s.table != 0) elements.push_back(s.expressions ? binary::kFuncRef : 0x00);
    put_leb(elements, s.count);
    for (std::uint32_t i = 0; i < s.count; ++i) {
      if (s.expressions) elements.push_back(0xd2);  // ref.func
      put_leb(elements, s.function);
      if (s.expressions) elements.push_back(binary::op::kEnd);
    }
  }
  put_section(m, binary::kElem, elements);
  std::vector<std::uint8_t> start = {0x00};
  binary::Emitter(start).i32_const(call).op(0x11).op(0x00).op(0x00).end();  // call_indirect type 0, table 0
  std::vector<std::uint8_t> code = {0x03};
  for (const std::vector<std::uint8_t>& body :
       {start, std::vector<std::uint8_t>{0x00, binary::op::kEnd}, std::vector<std::uint8_t>{0x00, 0x00, binary::op::kEnd}}) {
    put_leb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
  }
  put_section(m, binary::kCode, code);
  return m;
}

// Over 4,096 elements in all are put in place by the start function; they land as
// instantiation puts them: in their order (later over earlier), in their table, before the
// module's "_start" runs; one that does not fit traps as instantiation does; offsets from a
// global are refused for the import, as the engine refuses them.
TEST(ActiveElementsTest, ManyElementsLandAsInstantiationPutsThem) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::uint32_t call;
    const char* trap;  // what the run traps with, or null
    bool global_offsets = false;
  };
  const Case cases[] = {
      {"indices", {{0, 5000, kNothing}}, 4999, nullptr},
      {"past the segment", {{0, 5000, kNothing}}, 5000, "null"},
      {"expressions", {{0, 5000, kTraps, true}}, 17, "unreachable"},
      {"later over earlier", {{0, 5000, kNothing}, {100, 1, kTraps, true}}, 100, "unreachable"},
      {"another table", {{0, 5000, kTraps, false, 1}, {0, 10, kNothing}}, 11, "null"},
      {"a later one that does not fit", {{0, 5000, kNothing}, {9999, 2, kNothing}}, 0, "out of bounds"},
      {"one too long", {{5001, 5000, kNothing}}, 0, "out of bounds"},
  };
  WasmHost host(small_config());
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> module = elements_module(10'000, c.segments, c.call, c.global_offsets);
    if (c.trap == nullptr) {
      EXPECT_EQ(run_text(host, module, ""), "") << c.name;
      continue;
    }
    WasmError e = error_of([&] { run_text(host, module, ""); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << c.name << ": " << e.full();
    EXPECT_NE(e.text().find(c.trap), std::string::npos) << c.name << ": " << e.text();
  }
  for (const std::uint32_t count : {100u, 5000u}) {  // kept active, or moved
    WasmError e = error_of([&] { run_text(host, elements_module(10'000, {{0, count, kNothing}}, 0, true), ""); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Instantiate) << count << ": " << e.full();
  }
}

// 4,000,000 elements take far longer to put in a table than one tick of the time limit,
// in one segment or in many: the run ends with the time limit while they are put in place.
// The module exports no "_start", which the run would report once the module is
// instantiated, without running any more of its code. (A table that large needs the memory
// limit of the tools: the tables' bound follows it.)
TEST(ActiveElementsTest, TheTimeLimitCoversEveryElement) {
  std::vector<Segment> many;
  for (std::uint32_t i = 0; i < 1000; ++i) many.push_back(Segment{i * 4000, 4000, kNothing, true});
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 512 * 1024 * 1024;
  config.time_limit = Duration::from_millis(5);
  WasmHost host(config);
  for (const std::vector<Segment>& segments : {std::vector<Segment>{{0, 4'000'000, kNothing}}, many}) {
    const std::vector<std::uint8_t> module = elements_module(4'000'000, segments, 0, false, false);
    WasmError e = error_of([&] { host.run_raw(ModuleRef::from_bytes(module), {}, {}); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << segments.size() << ": " << e.full();
  }
}

// As many segments of one element each as the tools' memory limit allows (131,072): the code
// that puts them in place, in one function, would cost the engine's optimising tier far more
// than it affords, so it stands in several, and the last element lands (a function that
// traps, where the others do nothing).
TEST(ActiveElementsTest, AsManySegmentsAsTheMemoryLimitAllowsFitTheEngine) {
  constexpr std::uint32_t kSegments = 131'072;
  std::vector<Segment> one_each;
  for (std::uint32_t i = 0; i < kSegments; ++i) one_each.push_back(Segment{i, 1, i + 1 == kSegments ? kTraps : kNothing});
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 512 * 1024 * 1024;  // the tables' bound follows it
  WasmHost host(config);
  WasmError e = error_of([&] { run_text(host, elements_module(kSegments, one_each, kSegments - 1), ""); });
  EXPECT_NE(e.text().find("unreachable"), std::string::npos) << e.full();
}

}  // namespace
}  // namespace hv::wasm::test
