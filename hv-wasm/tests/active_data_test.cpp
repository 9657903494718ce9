// Active data segments: with much data, the host copies them in the module's start function
// (not the engine while it instantiates the module), in slices the time limit stops between;
// they still land as instantiation puts them, and no module the engine takes is refused.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binary.hpp"
#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

constexpr std::uint32_t kSlice = 256 * 1024;

// The rewriting settings of the tools' memory limit (512 MiB), whose bound on segments (one
// for every 4,096 bytes) is far above the engine's.
RewriteSettings tool_settings(std::optional<std::uint64_t> fuel) { return RewriteSettings{8192, fuel}; }

// Active data segments with more bytes in all than a slice are copied by the module's start
// function, not by the engine (see below); they still land exactly as instantiation puts
// them: in their order, before the module's own start function runs, and dropped after it,
// while a passive segment stays; with fuel or without (the copy costs none). The memory the
// module must show is built here on a plain array.
TEST(ActiveDataTest, LargeActiveDataLandsAsInstantiationPutsIt) {
  std::vector<std::uint8_t> memory(512 * 1024, 0);
  std::string data;
  for (int i = 0; i < HV_WASM_SLICES_SEED_REPEATS; ++i) data += HV_WASM_SLICES_SEED;
  std::memcpy(&memory[16], data.data(), data.size());
  std::memcpy(&memory[100], "over the big one", 16);
  std::memcpy(&memory[400000], "tail", 4);
  std::memcpy(&memory[500000], &memory[16], 16);

  const auto module = module_bytes("active_data");
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1000)}) {
    WasmHost host(dump_config(memory.size(), fuel));
    const std::string out = run_text(host, module, "d");
    expect_memory(memory, out, fuel ? "with fuel" : "without fuel");
    EXPECT_EQ(run_text(host, module, "p"), "passive");
    EXPECT_EQ(run_text(host, module, "z"), "");
    WasmError e = error_of([&] { run_text(host, module, "a"); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << e.full();
    EXPECT_NE(e.text().find("out of bounds"), std::string::npos) << e.text();
  }
}

// A segment that does not fit makes the instantiation trap as it does when the engine copies
// the segments itself: the large one or a later small one, an end past 2^32 included; one of
// no bytes fits at the memory's very end, not past it.
TEST(ActiveDataTest, LargeActiveDataTrapsWhenASegmentDoesNotFit) {
  constexpr std::uint32_t kEnd = 8 * 65536;
  struct Case {
    std::vector<std::pair<std::uint32_t, std::size_t>> segments;
    bool fits;
  };
  const Case cases[] = {
      {{{16, 300000}}, true},
      {{{kEnd - 300000, 300000}}, true},
      {{{kEnd - 299999, 300000}}, false},
      {{{0xfffffff0u, 300000}}, false},
      {{{16, 300000}, {kEnd - 3, 4}}, false},
      {{{16, 300000}, {kEnd, 0}}, true},
      {{{16, 300000}, {kEnd + 1, 0}}, false},
  };
  WasmHost host(small_config());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto module = data_module(8, cases[i].segments);
    if (cases[i].fits) {
      EXPECT_EQ(run_text(host, module, ""), "") << "case " << i;
      continue;
    }
    WasmError e = error_of([&] { run_text(host, module, ""); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << "case " << i;
    EXPECT_NE(e.text().find("out of bounds"), std::string::npos) << "case " << i << ": " << e.text();
  }
}

// The engine copies active data segments while it instantiates a module and does not look at
// the time limit meanwhile, so much data (or a deadline that passes during the copy) would
// outrun the limit. More than a slice in all is left to the module's start function, which
// copies in slices the limit stops between: instantiation itself copies no bytes.
TEST(PreparedModuleTest, LargeActiveDataLeavesNoBytesToInstantiation) {
  // The bytes of the active segments of `module`.
  auto active_bytes = [](std::span<const std::uint8_t> module) {
    std::uint64_t total = 0;
    binary::Reader m(module.subspan(8));
    while (!m.at_end() && m.ok()) {
      const std::uint8_t id = m.byte();
      binary::Reader r = m.sub(m.leb());
      if (id != binary::kData) continue;
      for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        const std::uint64_t flags = r.leb();
        if (flags == 2) r.leb();
        for (std::uint8_t op = flags == 1 ? 0x0b : r.byte(); r.ok() && op != 0x0b; op = r.byte()) {
          if (op == binary::op::kI32Const) r.sleb32();
        }
        const std::uint64_t length = r.leb();
        r.skip(length);
        if (flags != 1) total += length;
      }
    }
    EXPECT_TRUE(m.ok());
    return total;
  };
  struct Case {
    std::vector<std::pair<std::uint32_t, std::size_t>> segments;
    std::uint64_t left;
  };
  // More segments than half what the engine takes: no room for a copy of each.
  std::vector<std::pair<std::uint32_t, std::size_t>> many(60'000, {16, 8});
  const Case cases[] = {
      {{{16, 300000}}, 0},
      {{{16, 200000}, {300000, 100000}}, 0},
      {many, 0},
      {{{16, 262144}}, 262144},  // a slice: as quick to copy at once
  };
  for (const Case& c : cases) {
    for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
      const PreparedModule prepared = prepare_module(data_module(8, c.segments), tool_settings(fuel));
      EXPECT_EQ(active_bytes(prepared.bytes), c.left);
    }
  }
}


// What the start function a prepared module gained does, as far as the time limit goes.
struct StartWalk {
  std::uint64_t most_bytes = 0;     // copied between two places where the engine looks
  std::uint64_t most_segments = 0;  // copied between two such places
  std::uint64_t segments = 0;       // copied in all
};

// Walks one part of the start function, which copies segments: a loop head is where the
// engine looks at the time limit; so is a call, of the helper that copies a segment longer
// than a slice in slices, which looks before each and leaves its last to be copied after the
// last look.
template <typename Copied>
void walk_part(binary::Reader& r, std::uint64_t& bytes, std::uint64_t& segments, std::int32_t& last_constant,
               Copied& copied) {
  while (r.ok() && !r.at_end()) {
    const std::uint8_t op = r.byte();
    if (op == binary::op::kI32Const) {
      last_constant = r.sleb32();
    } else if (op == binary::op::kLoop) {
      EXPECT_EQ(r.byte(), binary::op::kEmptyBlock);
      bytes = segments = 0;
    } else if (op == binary::op::kCall) {
      r.leb();
      const auto length = static_cast<std::uint32_t>(last_constant);
      bytes = segments = 0;
      copied((length - 1) % kSlice + 1);
    } else if (op == binary::op::kMiscPrefix) {
      const std::uint64_t sub = r.leb();
      r.leb();  // the segment
      if (sub == binary::misc::kMemoryInit) {
        EXPECT_EQ(r.byte(), 0x00);  // memory 0
        copied(static_cast<std::uint32_t>(last_constant));
      } else {
        EXPECT_EQ(sub, binary::misc::kDataDrop);
      }
    } else if (op != binary::op::kEnd) {
      ADD_FAILURE() << "unexpected opcode " << int{op};
      break;
    }
  }
  EXPECT_TRUE(r.ok());
}

// Walks the start function of `prepared`, made from a data_module without imports (its own
// functions: "_start", then what the rewriting added, the start function among them), and
// the parts it calls.
StartWalk walk_start_function(std::span<const std::uint8_t> prepared) {
  StartWalk walk;
  std::optional<std::uint64_t> start;
  std::vector<std::span<const std::uint8_t>> bodies;
  binary::Reader m(prepared.subspan(8));
  while (m.ok() && !m.at_end()) {
    const std::uint8_t id = m.byte();
    binary::Reader r = m.sub(m.leb());
    if (id == binary::kStart) start = r.leb();
    if (id != binary::kCode) continue;
    for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const std::uint64_t size = r.leb();
      bodies.emplace_back(r.pos(), static_cast<std::size_t>(size));
      r.skip(size);
    }
  }
  EXPECT_TRUE(m.ok());
  if (!start || *start >= bodies.size()) {
    ADD_FAILURE() << "no start function";
    return walk;
  }
  std::uint64_t bytes = 0, segments = 0;
  std::int32_t last_constant = 0;
  auto copied = [&](std::uint64_t n) {
    bytes += n;
    ++segments;
    ++walk.segments;
    walk.most_bytes = std::max(walk.most_bytes, bytes);
    walk.most_segments = std::max(walk.most_segments, segments);
  };
  // The start function calls the parts that copy, in order; a part's entry is a look.
  binary::Reader start_body(bodies[static_cast<std::size_t>(*start)]);
  EXPECT_EQ(start_body.byte(), 0x00);  // no locals
  while (start_body.ok() && !start_body.at_end()) {
    const std::uint8_t op = start_body.byte();
    if (op == binary::op::kEnd) continue;
    const std::uint64_t part = op == binary::op::kCall ? start_body.leb() : bodies.size();
    if (part >= bodies.size()) {
      ADD_FAILURE() << "the start function does more than call its parts";
      break;
    }
    binary::Reader r(bodies[static_cast<std::size_t>(part)]);
    EXPECT_EQ(r.byte(), 0x00);  // no locals
    bytes = segments = 0;
    walk_part(r, bytes, segments, last_constant, copied);
  }
  EXPECT_TRUE(start_body.ok());
  return walk;
}

// The engine looks at the time limit at loop heads and function entries only. However the
// active data is cut into segments, the start function that copies it gives the engine a
// look at least once a slice of bytes and once every 1,024 segments, so that one run of
// segments no longer than a slice cannot outrun the limit; with fuel or without.
TEST(ActiveDataTest, StartFunctionLooksAtTheTimeLimitEverySlice) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::size_t>> segments;
  };
  auto many = [](std::size_t count, std::size_t length, std::uint32_t step) {
    std::vector<std::pair<std::uint32_t, std::size_t>> segments;
    for (std::uint32_t i = 0; i < count; ++i) segments.emplace_back(i * step, length);
    return segments;
  };
  std::vector<std::pair<std::uint32_t, std::size_t>> empty_then_large = many(5000, 0, 0);
  empty_then_large.emplace_back(0, 300000);
  const Case cases[] = {
      {"slices", many(8, kSlice, kSlice)},
      {"small", many(100, 10000, 10000)},
      {"mixed", {{0, 300000}, {300000, 100000}, {0, 200000}, {400000, kSlice}, {5, 1}, {0, 2 * kSlice + 1}}},
      {"empty", empty_then_large},
  };
  for (const Case& c : cases) {
    std::uint64_t total = 0;
    for (const auto& segment : c.segments) total += segment.second;
    for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
      const PreparedModule prepared = prepare_module(data_module(16, c.segments), tool_settings(fuel));
      const StartWalk walk = walk_start_function(prepared.bytes);
      EXPECT_EQ(walk.segments, c.segments.size()) << c.name;
      EXPECT_LE(walk.most_bytes, kSlice) << c.name;
      EXPECT_LE(walk.most_segments, 1024u) << c.name;
      EXPECT_GT(total, kSlice) << c.name;
    }
  }
}

// 128 MiB of active data is far more work than the time limit's one tick: the run ends with
// the time limit while the start function copies it, in the code of either of the engine's
// tiers (the optimising tier compiles this small module for the run when its start function
// copies few segments, 64 of 2 MiB; 512 of a slice leave it to the baseline tier). The module
// exports no "_start": a copy the limit did not
// stop would end with the trap that tells of the missing export. Loading, which the limit
// does not cover, comes before the run.
TEST(ActiveDataTest, TheTimeLimitCoversEverySegment) {
  WasmHostConfig config = small_config();
  // 128 MiB of data: some four copies of it while the module is compiled.
  config.max_memory_bytes = 1024u * 1024 * 1024;
  config.time_limit = Duration::from_millis(5);
  struct Case {
    std::uint32_t segments, slices;  // each segment that many slices long
    bool optimised;
  };
  for (const Case& c : {Case{64, 8, true}, Case{512, 1, false}}) {
    DataModule spec;
    spec.pages = c.segments * c.slices * kSlice / 65536;
    spec.export_start = false;
    for (std::uint32_t i = 0; i < c.segments; ++i) spec.segments.emplace_back(i * c.slices * kSlice, c.slices * kSlice);
    std::vector<std::uint8_t> module = data_module(spec);
    WasmHost host(config);
    const ModuleId id = host.load_module(module);
    std::vector<std::uint8_t>().swap(module);
    ASSERT_EQ(host.resolve_module(ModuleRef::from_id(id))->info.optimise_in_run, c.optimised) << c.segments;
    WasmError e = error_of([&] { host.run_raw(ModuleRef::from_id(id), {}, {}); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << c.segments << (c.optimised ? " optimised: " : " baseline: ") << e.full();
  }
}

// Moving the bytes of much active data out of the engine's hands changes nothing of what the
// engine takes. A module may hold as many data segments as the engine takes (100,000), and
// the move makes no more of them: a segment at a constant offset becomes passive where it
// stands. One whose offset reads a global keeps its place with no bytes and adds a passive
// segment, while the engine takes that many; such a module is refused only for its import
// (no host links globals), as the engine would refuse it. The data count section the move
// needs is no licence for code that names a segment with no such section. What the engine
// refuses as given is refused as the engine says. The memory that runs show is built here on
// a plain array: later segments over earlier ones. (The memory limit is the tools': under it
// the host's own bound on segments is above the engine's.)
TEST(ActiveDataTest, MovingTheDataChangesNothingOfWhatTheEngineTakes) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t length;
    std::uint32_t step;
    bool global_offsets;
    std::optional<std::uint64_t> data_count;
    bool drop_first;
    std::optional<WasmError::Kind> error;
  };
  const Case cases[] = {
      {"over half the limit", 50'001, 8, 5, false, std::nullopt, false, std::nullopt},
      {"the limit", 100'000, 3, 2, false, 100'000, false, std::nullopt},
      {"over the limit", 100'001, 3, 2, false, std::nullopt, false, WasmError::Kind::Compile},
      {"a data count that does not match", 50'001, 8, 5, false, 50'000, false, WasmError::Kind::Compile},
      {"offsets from a global", 1'000, 300, 0, true, std::nullopt, false, WasmError::Kind::Instantiate},
      {"over half the limit from a global", 60'000, 8, 0, true, std::nullopt, false, WasmError::Kind::Instantiate},
      {"a segment named with a data count", 2, 200'000, 0, false, 2, true, std::nullopt},
      {"a segment named without a data count", 2, 200'000, 0, false, std::nullopt, true, WasmError::Kind::Compile},
  };
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 512 * 1024 * 1024;
  WasmHost host(config);
  for (const Case& c : cases) {
    DataModule spec;
    spec.global_offsets = c.global_offsets;
    spec.data_count = c.data_count;
    spec.drop_first = c.drop_first;
    for (std::uint32_t i = 0; i < c.count; ++i) spec.segments.emplace_back(i * c.step, c.length);
    std::vector<std::uint8_t> memory((spec.segments.back().first + c.length + 3) & ~std::size_t{3}, 0);
    for (const auto& [offset, length] : spec.segments) {
      for (std::size_t i = 0; i < length; ++i) memory[offset + i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    spec.dump = static_cast<std::uint32_t>(memory.size());
    const std::vector<std::uint8_t> module = data_module(spec);
    if (c.error) {
      WasmError e = error_of([&] { run_text(host, module, ""); });
      EXPECT_EQ(e.kind(), *c.error) << c.name << ": " << e.full();
      if (c.count > 100'000) EXPECT_NE(e.text().find("too many data segments"), std::string::npos) << e.text();
      continue;
    }
    expect_memory(memory, run_text(host, module, ""), c.name);
  }
}

}  // namespace
}  // namespace hv::wasm::test
