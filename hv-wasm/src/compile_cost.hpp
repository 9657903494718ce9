// What compiling a module costs the engine, estimated by the host's own pass over the module
// before the engine sees it, and the bounds that keep that cost within the run's limits: the
// segments and elements a module may declare and the memory its compile may take, all
// bounded by the memory limit, and which of the engine's tiers compiles it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "code_writer.hpp"
#include "internal.hpp"

namespace hv::wasm {

// What a module declares that the engine's compile costs memory in proportion to, read from
// its section headers and the counts that begin its sections, before anything else of it.
struct DeclaredCounts {
  std::uint64_t bytes = 0;       // the whole module
  std::uint64_t code_bytes = 0;  // its code section
  std::uint64_t types = 0;
  std::uint64_t imports = 0;
  std::uint64_t functions = 0;  // defined
  std::uint64_t globals = 0;    // defined
  std::uint64_t tags = 0;       // defined
  std::uint64_t exports = 0;
  std::uint64_t segments = 0;  // data and element segments
  std::uint64_t custom_sections = 0;
  std::uint64_t locals = 0;  // of all function bodies
};

// The counts of `module`; nothing when its sections or their counts cannot be read.
std::optional<DeclaredCounts> declared_counts(std::span<const std::uint8_t> module);

// The most data and element segments a module may declare in all: one for every
// kBytesPerSegment bytes of the memory limit (131,072 under 512 MiB). Each costs the engine
// some hundreds of bytes to compile, and a copy in the added start function when it is active.
inline constexpr std::uint64_t kBytesPerSegment = 4096;
std::uint64_t max_segments(const RewriteSettings& settings);

// The memory limit of `settings` in bytes.
std::uint64_t memory_limit_bytes(const RewriteSettings& settings);

// What the engine's baseline compile of a module is estimated to take in memory: its copy of
// the module, the code it makes of the code section, and what it keeps of each type,
// function, global, tag, import, export, segment and custom section (a type some 330 bytes). The
// time it takes follows: 0.4 s of processor time here for a module of 11.5 MB of ordinary
// code, estimated at 91 MB, and 2.1 s for one of 51 MB, estimated at 435 MB.
std::uint64_t baseline_compile_bytes(const DeclaredCounts& counts, bool fuel);

// Why a module of these counts is refused: more segments than max_segments, more locals
// than kMostSlots, or a compile estimated past the memory limit; empty when it keeps the
// bounds.
std::string compile_refusal(const DeclaredCounts& counts, const RewriteSettings& settings);

// Why a module whose element segments hold `elements` elements in all is refused (more than
// the tables of a run may hold, max_table_elements); empty when it keeps the bound.
std::string elements_refusal(std::uint64_t elements, const RewriteSettings& settings);

// The most locals and parameters the functions of a module may declare in all: the engine's
// baseline tier spends some 16 ns on each (the module's size does not show them: 10,000
// functions of 50,000 locals are 80 KB and took it 7.5 s), so these take it about a second.
inline constexpr std::uint64_t kMostSlots = std::uint64_t{1} << 26;

// Why a module whose functions declare `slots` locals and parameters in all is refused (more
// than kMostSlots); empty when it keeps the bound.
std::string slots_refusal(std::uint64_t slots);

// Whether the engine may be asked for its own error on a module the host cannot prepare: only
// while it keeps the bounds of compile_refusal (or, when even its counts cannot be read,
// while its compile keeps within the memory limit at the most any byte may cost).
bool engine_may_judge(std::span<const std::uint8_t> module, const RewriteSettings& settings);

// Sets `info`'s tiers from what the optimising tier is estimated to spend on the module's
// code (`facts`) and on the added start function that copies `copied_segments` segments.
void choose_tiers(const CodeFacts& facts, std::uint64_t copied_segments, ModuleInfo& info);

}  // namespace hv::wasm
