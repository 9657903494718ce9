// Tables: the elements a run's tables hold are bounded, and a table grows in slices the time
// limit can stop between.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

// The tables' bound under a host's limits.
std::uint32_t bound_of(const WasmHostConfig& config) {
  return static_cast<std::uint32_t>(max_table_elements(rewrite_settings(config)));
}

// A table_grow request: the letter and the count.
std::string grow_request(char letter, std::uint32_t count) {
  std::string request(1, letter);
  request.append(reinterpret_cast<const char*>(&count), 4);
  return request;
}

std::vector<std::int32_t> numbers_of(const std::string& out) {
  std::vector<std::int32_t> numbers(out.size() / 4);
  std::memcpy(numbers.data(), out.data(), numbers.size() * 4);
  return numbers;
}

// A module with one table of `elements` elements at its start and a "_start" that does
// nothing.
std::vector<std::uint8_t> table_module(std::uint32_t elements) {
  std::vector<std::uint8_t> m = tiny_module(0);
  std::vector<std::uint8_t> table = {0x04, 0x00, 0x01, binary::kFuncRef, 0x00};
  binary::put_leb(table, elements);
  table[1] = static_cast<std::uint8_t>(table.size() - 2);
  m.insert(m.begin() + 18, table.begin(), table.end());  // after the function section
  return m;
}

// Growing by more than a slice gives what one growth gives: the size before, every new
// element the value given; -1 and the table as it was when the table's own maximum, or the
// bound of all tables together, would be passed, to the last element. With fuel or without.
TEST(TablesTest, GrowthKeepsItsMeaningWithinTheBound) {
  const auto module = module_bytes("table_grow");
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(INT64_MAX)}) {
    WasmHostConfig config = small_config();
    config.fuel = fuel;
    WasmHost host(config);
    const std::uint32_t room = bound_of(config) - 300'010;  // what $a and $b leave
    const std::vector<std::int32_t> expected = {
        10, 200'010, 7, 7,                         // $a
        -1, 0, 0,                                  // $b: past its maximum, then up to it
        -1, 0, -1, -1, static_cast<std::int32_t>(room)};  // the bound: one past it, up to it, past it
    EXPECT_EQ(numbers_of(run_text(host, module, grow_request('g', room))), expected) << (fuel ? "with fuel" : "");
  }
}

// Tables that hold more than the bound from the start are refused when the module is loaded;
// up to the bound they run.
TEST(TablesTest, TablesStartingAboveTheBoundAreRefused) {
  WasmHost host(small_config());
  const std::uint32_t bound = bound_of(host.config());
  EXPECT_EQ(run_text(host, table_module(bound), ""), "");
  WasmError e = error_of([&] { host.load_module(table_module(bound + 1)); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Instantiate) << e.full();
  EXPECT_EQ(e.full(), "instantiating the module: the module's tables hold " + std::to_string(bound + 1) +
                          " elements from the start, more than the " + std::to_string(bound) + " a run may hold");
}

// One growth by 8,000,000 function references, within the bound of the tools' limits, takes
// the engine a second or more when done at once: done in slices, it ends with the time limit
// of one tick.
TEST(TablesTest, TheTimeLimitStopsALongGrowth) {
  WasmError e = error_within_one_tick(module_bytes("table_grow"), grow_request('t', 8'000'000), 512 * 1024 * 1024);
  EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << e.full();
}

}  // namespace
}  // namespace hv::wasm::test
