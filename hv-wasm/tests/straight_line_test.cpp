// Bulk instructions of a constant length of at most a slice are kept as they are; along every
// path through the code, the engine is made to look at the time limit once a slice's worth
// of them has run since it last looked, so that no straight line of them outruns the limit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binary.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

constexpr std::uint32_t kSlice = 256 * 1024;
constexpr std::uint32_t kPages = 1024;  // 64 MiB, which the steps go through

// How "_start" repeats its bulk instructions.
enum class Shape {
  Line,         // memory.fill of a slice, one after another
  Tables,       // table.fill of a slice of elements, one after another
  SkippedTail,  // in a block: a fill of half a slice, a br_if out of it taken, a fill of 0.3 slice
  Arms,         // an if whose taken arm fills a slice and whose other arm fills nothing
  AfterCalls,   // a call of a function that fills 0.9 slice, then a fill of 0.9 slice
};

// A fill of `length` bytes at `at` (of the memory's first 63 MiB).
void fill(binary::Emitter& e, std::uint32_t length, std::uint32_t at = 0) {
  const std::uint32_t fill_memory[] = {0};
  e.i32_const(at % (63u << 20)).i32_const(1).i32_const(length).misc(binary::misc::kMemoryFill, fill_memory);
}

// Repetition `i` of `shape` in "_start".
void put_step(binary::Emitter& e, Shape shape, std::uint32_t i) {
  const std::uint32_t at = i * kSlice;
  switch (shape) {
    case Shape::Line:
      fill(e, kSlice, at);
      break;
    case Shape::Tables: {
      const std::uint32_t table[] = {0};
      e.i32_const(0).op(0xd0).op(binary::kFuncRef).i32_const(4096).misc(binary::misc::kTableFill, table);
      break;
    }
    case Shape::SkippedTail:
      e.op(0x02).op(binary::op::kEmptyBlock);
      fill(e, kSlice / 2, at);
      e.i32_const(1).br_if(0);
      fill(e, kSlice / 10 * 3, at);
      e.end();
      break;
    case Shape::Arms:
      e.i32_const(1).if_();
      fill(e, kSlice, at);
      e.op(0x05).end();  // an empty else
      break;
    case Shape::AfterCalls:
      e.call(1);
      fill(e, kSlice / 10 * 9, at);
      break;
  }
}

// A module whose "_start" is `steps` repetitions of `shape` with no loop among them.
std::vector<std::uint8_t> straight_module(Shape shape, std::uint32_t steps) {
  using binary::put_leb;
  std::vector<std::uint8_t> m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x01, 0x60, 0x00, 0x00});
  put_section(m, binary::kFunction, {0x02, 0x00, 0x00});  // "_start" and the callee of AfterCalls
  put_section(m, binary::kTable, {0x01, binary::kFuncRef, 0x00, 0x80, 0x20});  // 4096 elements
  std::vector<std::uint8_t> memory = {0x01, 0x01};
  put_leb(memory, kPages);
  put_leb(memory, kPages);
  put_section(m, binary::kMemory, memory);
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  std::vector<std::uint8_t> start = {0x00};
  binary::Emitter e(start);
  for (std::uint32_t i = 0; i < steps; ++i) put_step(e, shape, i);
  e.end();
  std::vector<std::uint8_t> callee = {0x00};
  binary::Emitter c(callee);
  fill(c, kSlice / 10 * 9);
  c.end();
  std::vector<std::uint8_t> code = {0x02};
  for (const auto* body : {&start, &callee}) {
    put_leb(code, body->size());
    code.insert(code.end(), body->begin(), body->end());
  }
  put_section(m, binary::kCode, code);
  return m;
}

// Each shape repeated 20,000 times does 2.5 GB or more of memory writes through 64 MiB (or
// table elements at least as slow), far more than a time limit of one tick allows on any
// machine, loaded or not; a short line of them runs to its end as before. With fuel too,
// whose counting the looks keep.
TEST(StraightLineTest, TheTimeLimitStopsALineOfShortBulkInstructions) {
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {
      {"line", Shape::Line},          {"tables", Shape::Tables}, {"skipped tail", Shape::SkippedTail},
      {"arms", Shape::Arms},          {"after calls", Shape::AfterCalls},
  };
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1ull << 62)}) {
    WasmHostConfig limited = small_config();
    limited.time_limit = Duration::from_millis(5);
    limited.fuel = fuel;
    WasmHost short_host(limited);
    WasmHostConfig open = small_config();
    open.fuel = fuel;
    WasmHost long_host(open);
    for (const Case& c : cases) {
      const std::vector<std::uint8_t> module = straight_module(c.shape, 20'000);
      WasmError e = error_of([&] { short_host.run_raw(ModuleRef::from_bytes(module), {}, {}); });
      EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << c.name << ": " << e.full();
      EXPECT_NO_THROW(long_host.run_raw(ModuleRef::from_bytes(straight_module(c.shape, 8)), {}, {})) << c.name;
    }
  }
}

}  // namespace
}  // namespace hv::wasm::test
