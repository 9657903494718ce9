// What compiling a module costs the engine, estimated by the host's own passes over the module
// before the engine sees it, and the bounds that keep that cost within the run's limits: the
// segments and elements a module may declare, and the memory and processor time its compile
// may take, and which of the engine's tiers compiles it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "code_cost.hpp"
#include "internal.hpp"

namespace hv::wasm {

// What a module declares that the engine's compile costs memory in proportion to, read from
// its section headers and the counts that begin its sections, before anything else of it.
struct DeclaredCounts {
  std::uint64_t bytes = 0;       // the whole module
  std::uint64_t code_bytes = 0;  // its code section
  std::uint64_t types = 0;
  std::uint64_t type_values = 0;  // the parameters and results of all types
  std::uint64_t imports = 0;
  std::uint64_t functions = 0;  // defined
  std::uint64_t globals = 0;    // defined
  std::uint64_t tags = 0;       // defined
  std::uint64_t exports = 0;
  std::uint64_t segments = 0;  // data and element segments
  std::uint64_t data_bytes = 0;  // the data section
  std::uint64_t custom_sections = 0;
  std::uint64_t custom_bytes = 0;  // of all custom sections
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

// The most processor time a compile may take, as estimated (compile_estimate, from the least
// of several runs here: a machine loaded by other work takes up to half again as much),
// whatever the limits: the tools' time limit, 5 s.
inline constexpr std::uint64_t kMostCompileNanos = 5'000'000'000;

// What the engine's baseline compile of a module of these counts takes: the engine's own start
// (its time), the module's copies (the caller's, the host's rewritten one, the engine's) and what the
// engine keeps of each type, global, tag, import, export, segment and custom section (a type
// some 330 bytes), and its code: with `code` (the module's code counted, code_cost.hpp) as
// counted, else what its code section takes at the least.
CompileEstimate compile_estimate(const DeclaredCounts& counts, const std::optional<CodeCost>& code);

// Why a module of these counts is refused: more segments than max_segments, more locals
// than kMostSlots, or a compile (compile_estimate) estimated past the memory limit or
// kMostCompileNanos; empty when it keeps the bounds.
std::string compile_refusal(const DeclaredCounts& counts, const std::optional<CodeCost>& code,
                            const RewriteSettings& settings);

// The most a compile may take under `settings`: the memory limit and kMostCompileNanos.
CompileEstimate compile_bound(const RewriteSettings& settings);

// Why a module whose compile is estimated at `estimate` is refused: past compile_bound; empty
// when within it.
std::string estimate_refusal(const CompileEstimate& estimate, const RewriteSettings& settings);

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
// while it keeps the bounds of compile_refusal (its code counted; or, when the host cannot
// read the code, at the most any code of its size may cost).
bool engine_may_judge(std::span<const std::uint8_t> module, const RewriteSettings& settings);

// Sets `info`'s tiers from what the optimising tier is estimated to spend on the module's
// code: in the command's own process only where a bound that holds for any code of its
// functions' sizes is small (functions of at most kMostInRunFunction, together within
// kMostInRunNanos); in the background fill where what it is expected to spend is affordable;
// else never.
inline constexpr std::uint64_t kMostInRunFunction = 1'000;
inline constexpr std::uint64_t kMostInRunNanos = 500'000'000;
void choose_tiers(const CodeCost& code, ModuleInfo& info);

}  // namespace hv::wasm
