// The cost of compiling a module and the bounds on it. The estimates come from the module's
// own counts (bytes, types, functions, segments, and what CodeWriter counts in each body),
// measured against the engine here; they are meant to err high.
#include "compile_cost.hpp"

#include <algorithm>

#include "binary.hpp"

namespace hv::wasm {

namespace {

constexpr std::uint64_t kPageBytes = 65536;

// What the baseline compile takes for each byte of the module (its copy of it, and of the
// data segments' bytes), for each byte of code besides (the machine code, its notes of calls
// and traps), and for each thing the module declares: a segment (the engine's record of it,
// and its copy in the added start function when it is active), a type, a function, a global
// or tag, an import or export, a custom section. With fuel counting the code grows by up to
// half. Measured: 76 MB for a module of 11.5 MB of ordinary code and 22,000 functions (estimated
// 91 MB), 90 MB for 131,072 active element segments (estimated 136 MB); 325 bytes a type,
// 220 a function, 90 a global, 100 an export or a custom section.
constexpr std::uint64_t kCompileBytesPerModuleByte = 2;
constexpr std::uint64_t kCompileBytesPerCodeByte = 6;
constexpr std::uint64_t kCompileBytesPerSegment = 1024;
constexpr std::uint64_t kCompileBytesPerType = 384;
constexpr std::uint64_t kCompileBytesPerFunction = 256;
constexpr std::uint64_t kCompileBytesPerGlobal = 128;
constexpr std::uint64_t kCompileBytesPerName = 128;  // an import, export or custom section
// The most a byte of a module may cost: a type of three bytes.
constexpr std::uint64_t kMostCompileBytesPerByte = kCompileBytesPerType / 3;

// The most one function may cost the engine's optimising tier (CodeFacts::most_cost) for the
// module to be compiled with that tier at all: about 100-150 MB of its memory and a second or
// two here (a function of 9,000 calls, of 500,000 arithmetic instructions, of 7,000 loops, or
// of 50,000 locals among 40 loops). A module with a costlier function is compiled by the
// baseline tier alone, and its optimised code is never made (for one function of 100,000
// memory.fill the optimising tier took over 600 s and 16 GB, functions of 12,000 to 20,000
// calls among as many blocks 3.3-9 s and 250-530 MB, and one of 50,000 locals and 1,000 loops
// 9-45 s and 1.95 GB, where the baseline tier takes 0.04 s and 2 MB).
constexpr std::uint64_t kMostOptimisedCost = std::uint64_t{1} << 19;

// The most all functions may cost that tier for it to compile the module in the command's
// own process (the engine compiles small modules with it alone before the run, larger ones
// with the baseline tier first and with it in the background while the run goes on): half a
// second to two seconds of its time here, 200 MB at most. A costlier module is compiled by
// the baseline tier for the run, and with the optimising tier only by the background fill, a
// process of its own under its own bounds (fill.cpp), when it keeps the bound below.
constexpr std::uint64_t kMostOptimisedInRun = std::uint64_t{1} << 20;

// The most all functions may cost that tier for the fill to make the optimised code: over
// three times what a module of 11.5 MB of ordinary code costs (9,700,000, which took that
// tier 4.6 s and 150 MB here), and some 15 to 70 s of its time, well within the fill's limit.
constexpr std::uint64_t kMostOptimisedCostInAll = std::uint64_t{1} << 25;

// What copying one segment costs that tier in the added start function: two calls into the
// engine (CodeWriter's kCallCost) and the instructions around them.
constexpr std::uint64_t kCopiedSegmentCost = 2 * 48 + 8;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::string memory_limit_text(const RewriteSettings& settings) {
  return "the memory limit of " + std::to_string(memory_limit_bytes(settings)) + " bytes";
}

}  // namespace

std::uint64_t memory_limit_bytes(const RewriteSettings& settings) { return settings.max_memory_pages * kPageBytes; }

std::uint64_t max_segments(const RewriteSettings& settings) { return memory_limit_bytes(settings) / kBytesPerSegment; }

std::optional<DeclaredCounts> declared_counts(std::span<const std::uint8_t> module) {
  if (module.size() < 8) return std::nullopt;
  DeclaredCounts counts;
  counts.bytes = module.size();
  binary::Reader r(module.subspan(8));
  while (r.ok() && !r.at_end()) {
    const std::uint8_t id = r.byte();
    binary::Reader section = r.sub(r.leb());
    if (id == binary::kCustom) {
      ++counts.custom_sections;
      continue;
    }
    if (id == binary::kCode) {
      counts.code_bytes = section.end() - section.pos();
      try {
        counts.locals = declared_slots(std::span<const std::uint8_t>(section.pos(), section.end()), {});
      } catch (const WasmError&) {
        return std::nullopt;
      }
    }
    std::uint64_t* count = id == binary::kType       ? &counts.types
                           : id == binary::kImport   ? &counts.imports
                           : id == binary::kFunction ? &counts.functions
                           : id == binary::kGlobal   ? &counts.globals
                           : id == binary::kTag      ? &counts.tags
                           : id == binary::kExport   ? &counts.exports
                           : id == binary::kElem || id == binary::kData ? &counts.segments
                                                                        : nullptr;
    if (count != nullptr) *count = saturating_add(*count, section.leb());
    if (!section.ok()) return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  return counts;
}

std::uint64_t baseline_compile_bytes(const DeclaredCounts& counts, bool fuel) {
  const std::uint64_t code = fuel ? saturating_add(counts.code_bytes, counts.code_bytes / 2) : counts.code_bytes;
  const std::uint64_t names = saturating_add(saturating_add(counts.imports, counts.exports), counts.custom_sections);
  std::uint64_t total = saturating_mul(counts.bytes, kCompileBytesPerModuleByte);
  for (const auto& [count, each] : {std::pair{code, kCompileBytesPerCodeByte}, std::pair{counts.segments, kCompileBytesPerSegment},
                                    std::pair{counts.types, kCompileBytesPerType},
                                    std::pair{counts.functions, kCompileBytesPerFunction},
                                    std::pair{saturating_add(counts.globals, counts.tags), kCompileBytesPerGlobal},
                                    std::pair{names, kCompileBytesPerName}}) {
    total = saturating_add(total, saturating_mul(count, each));
  }
  return total;
}

std::string compile_refusal(const DeclaredCounts& counts, const RewriteSettings& settings) {
  if (counts.segments > max_segments(settings)) {
    return "the module declares " + std::to_string(counts.segments) + " data and element segments, more than the " +
           std::to_string(max_segments(settings)) + " that " + memory_limit_text(settings) +
           " allows (one for every " + std::to_string(kBytesPerSegment) + " bytes)";
  }
  if (std::string refusal = slots_refusal(counts.locals); !refusal.empty()) return refusal;
  const std::uint64_t compile_bytes = baseline_compile_bytes(counts, settings.fuel.has_value());
  if (compile_bytes <= memory_limit_bytes(settings)) return {};
  return "its code would take about " + std::to_string(compile_bytes >> 20) + " MiB to compile, more than " +
         memory_limit_text(settings);
}

std::string slots_refusal(std::uint64_t slots) {
  if (slots <= kMostSlots) return {};
  return "the module's functions declare " + std::to_string(slots) + " locals and parameters in all, more than the " +
         std::to_string(kMostSlots) + " the host lets the engine compile";
}

bool engine_may_judge(std::span<const std::uint8_t> module, const RewriteSettings& settings) {
  if (const std::optional<DeclaredCounts> counts = declared_counts(module)) return compile_refusal(*counts, settings).empty();
  return saturating_mul(module.size(), kMostCompileBytesPerByte) <= memory_limit_bytes(settings);
}

std::string elements_refusal(std::uint64_t elements, const RewriteSettings& settings) {
  if (elements <= max_table_elements(settings)) return {};
  return "the module's element segments hold " + std::to_string(elements) + " elements, more than the " +
         std::to_string(max_table_elements(settings)) + " that " + memory_limit_text(settings) +
         " allows (one for every 64 bytes)";
}

void choose_tiers(const CodeFacts& facts, std::uint64_t copied_segments, ModuleInfo& info) {
  const std::uint64_t total = saturating_add(facts.total_cost, saturating_mul(copied_segments, kCopiedSegmentCost));
  info.optimise = facts.most_cost <= kMostOptimisedCost && total <= kMostOptimisedCostInAll;
  info.optimise_in_run = info.optimise && total <= kMostOptimisedInRun;
}

}  // namespace hv::wasm
