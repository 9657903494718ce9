// Tables: the elements a run's tables hold are bounded, and a table grows in slices the time
// limit can stop between.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binary.hpp"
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

// How the functions of a prepared module grow tables: for each table.grow, whether it stands
// in a loop (whose head is where the engine looks at the time limit), and the constant it
// grows by, when its count is one.
struct Growth {
  bool in_loop;
  std::optional<std::uint32_t> by;
};

std::vector<Growth> growths_of(std::span<const std::uint8_t> prepared) {
  std::vector<Growth> growths;
  binary::Reader m(prepared.subspan(8));
  while (m.ok() && !m.at_end()) {
    const std::uint8_t id = m.byte();
    binary::Reader r = m.sub(m.leb());
    if (id != binary::kCode) continue;
    for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      binary::Reader body = r.sub(r.leb());
      for (std::uint64_t locals = body.leb(); body.ok() && locals > 0; --locals) {
        body.leb();
        body.byte();
      }
      std::vector<bool> loops;  // of the open blocks
      std::optional<std::uint32_t> constant;  // the last instruction's, when it was i32.const
      while (body.ok() && !body.at_end()) {
        const std::uint8_t op = body.byte();
        std::optional<std::uint32_t> next;
        if (op == 0x02 || op == 0x03 || op == 0x04) {
          body.byte();  // the blocks of these modules have no type index
          loops.push_back(op == 0x03);
        } else if (op == binary::op::kEnd) {
          if (!loops.empty()) loops.pop_back();
        } else if (op == binary::op::kI32Const) {
          next = static_cast<std::uint32_t>(body.sleb32());
        } else if (op == binary::op::kI64Const) {
          body.leb();
        } else if (op == 0xd0) {
          body.byte();
        } else if (op == binary::op::kMiscPrefix) {
          const std::uint64_t sub = body.leb();
          body.leb();  // the table
          if (sub == binary::misc::kTableGrow) {
            growths.push_back(Growth{std::find(loops.begin(), loops.end(), true) != loops.end(), constant});
          }
        } else if (op == 0x0c || op == 0x0d || op == 0x10 || (op >= 0x20 && op <= 0x26) || op == 0xd2) {
          body.leb();  // br, br_if, call, locals, globals, tables, ref.func: one index
        } else if (op == 0x11 || (op >= 0x28 && op <= 0x3e)) {
          body.leb();  // call_indirect: a type and a table; loads and stores: a memarg
          body.leb();
        } else if (op == 0x0e || op > 0xc4) {
          ADD_FAILURE() << "an instruction these modules do not have: " << int{op};
          break;
        }
        constant = next;
      }
      EXPECT_TRUE(body.ok());
    }
  }
  EXPECT_TRUE(m.ok());
  return growths;
}

// The rewriting makes every table.grow a call of a helper that grows by more than a slice
// (4,096 elements) in slices of a constant count, in a loop, whose head is where the engine
// looks at the time limit, never in one step; its only growths outside that loop are the
// growth up to a slice at once and the last part, after the loop. With fuel or without.
TEST(TablesTest, ALongGrowthIsDoneInSlicesBetweenLooksAtTheTimeLimit) {
  const auto module = module_bytes("table_grow");
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
    const PreparedModule prepared = prepare_module(module, RewriteSettings{128, fuel});
    const std::vector<Growth> growths = growths_of(prepared.bytes);
    ASSERT_EQ(growths.size(), 3u * 3) << "three helpers, of tables $a, $b and $c";
    for (std::size_t i = 0; i < growths.size(); i += 3) {
      EXPECT_FALSE(growths[i].in_loop);  // up to a slice at once
      EXPECT_TRUE(growths[i + 1].in_loop);
      EXPECT_EQ(growths[i + 1].by, 4096u);
      EXPECT_FALSE(growths[i + 2].in_loop);  // the last part
    }
  }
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
