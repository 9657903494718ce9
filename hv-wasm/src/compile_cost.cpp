// The cost of compiling a module and the bounds on it. The estimates come from the module's
// own counts (bytes, types, segments) and its code (code_cost.cpp), measured against the
// engine here; they are meant to err high.
#include "compile_cost.hpp"

#include <algorithm>

#include "binary.hpp"
#include "code_writer.hpp"

namespace hv::wasm {

namespace {

constexpr std::uint64_t kPageBytes = 65536;

// What the baseline compile takes beside the code, each about 1.8 times what was measured
// here (bench/wasm_compile_bench.sh: a module of many of one thing, its peak over an empty
// module's, its least processor time of four runs pinned to one processor less the empty
// one's, over the count; quiet, load average 2-3 / beside other builds, load average 10, which
// are set beside the quiet figures as the safety bound): for each byte of the module, its
// copies (the caller's bytes, the host's rewritten module) and the host's own passes over it
// (its digest, its reading and rewriting); and for each byte of data or of a custom section (a
// build's debugging information) the engine's own copies of it (a passive segment of 64 MiB
// took 255 MB and 0.9 / 1.22 s in all, 4 B and 13.4 / 18.2 ns a byte; a custom section of 64
// MiB the same memory and 0.76 / 1.12 s, 11.3 / 16.7 ns a byte; a libc of 1.1 MB, nearly all
// of it debugging information, 4.1 MB). For each thing the module declares: a segment (the
// engine's record of it: 90,000 passive ones of one byte 245 B and 0.22 µs each), a type (an
// empty one 400 B and 0.1 µs, with its 3 bytes) and each of its parameters and results (10,000
// types of 1,000 parameters: 20.2 KB and 55 / 78 µs a type), a global or tag (104 B and 0.34 /
// 0.4 µs with its 5 bytes), a custom section (105 B and 0.25 / 0.28 µs with its 3 bytes), an
// import (the engine's stubs that call it: 100,000 imports of the host's proc_exit, 35 bytes
// each, 2 KB and 5.5 / 7.7 µs each), an export (its entry from outside: 280 B and 0.9 / 1 µs
// with a name of 6 bytes).
constexpr CompileEstimate kModuleByte{2, 19};
constexpr CompileEstimate kDataByte{3, 0};  // its time is within the module byte's
constexpr CompileEstimate kCustomByte{3, 0};
constexpr CompileEstimate kSegment{290, 310};
constexpr CompileEstimate kType{440, 110};
constexpr CompileEstimate kTypeValue{23, 75};
constexpr CompileEstimate kGlobal{128, 480};  // or a tag
constexpr CompileEstimate kCustomSection{128, 370};
constexpr CompileEstimate kImport{2'600, 9'200};
constexpr CompileEstimate kExport{300, 1'340};
// What the engine takes to start, whatever it compiles (its runtime and context, the process's
// own libraries): 0.05 / 0.068 s of processor time, counted with the compile; and 17-18 MB,
// which are not (the memory limit may be smaller than that, and the estimate errs high by
// more).
constexpr CompileEstimate kEngineStart{0, 80'000'000};

// The most all functions may cost the optimising tier (CodeCost::most_cost, total_cost) for
// the background fill to make the module's optimised code: a function of about 100-150 MB of
// its memory and a second or two here (9,000 calls, 500,000 arithmetic instructions, 7,000
// loops, or 50,000 locals among 40 loops); and in all, over three times what a module of 11.5
// MB of ordinary code costs (9,700,000, which took that tier 4.6 s and 150 MB here). A module
// with a costlier function is compiled by the baseline tier alone, and its optimised code is
// never made (one function of 100,000 memory.fill took that tier over 600 s and 16 GB, one of
// 50,000 locals and 1,000 loops 9-45 s and 1.95 GB, where the baseline tier takes 0.04 s and 2
// MB); the fill's own bounds (fill.cpp) stop what the estimate missed.
constexpr std::uint64_t kMostOptimisedCost = std::uint64_t{1} << 19;
constexpr std::uint64_t kMostOptimisedCostInAll = std::uint64_t{1} << 25;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::string memory_limit_text(const RewriteSettings& settings) {
  return "the memory limit of " + std::to_string(memory_limit_bytes(settings)) + " bytes";
}

// Nanoseconds in the short form of durations, to the next tenth of a second.
std::string seconds_text(std::uint64_t nanos) {
  const std::uint64_t tenths = saturating_add(nanos, 99'999'999) / 100'000'000;
  return duration_short_text(Duration{tenths / 10, static_cast<std::uint32_t>(tenths % 10 * 100'000'000)});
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
      counts.custom_bytes = saturating_add(counts.custom_bytes, section.end() - section.pos());
      continue;
    }
    if (id == binary::kType) {
      // Each type: its form, its parameters and its results, a byte each.
      binary::Reader types = section;
      for (std::uint64_t n = types.leb(); types.ok() && n > 0; --n) {
        types.byte();
        for (int list = 0; list < 2; ++list) {
          const std::uint64_t values = types.leb();
          types.skip(values);
          counts.type_values = saturating_add(counts.type_values, values);
        }
      }
      if (!types.ok()) return std::nullopt;
    }
    if (id == binary::kData) counts.data_bytes = section.end() - section.pos();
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

CompileEstimate compile_estimate(const DeclaredCounts& counts, const std::optional<CodeCost>& code) {
  CompileEstimate total = code ? code->baseline : least_code_estimate(counts.code_bytes);
  for (const auto& [count, each] :
       {std::pair{std::uint64_t{1}, kEngineStart}, std::pair{counts.bytes, kModuleByte},
        std::pair{counts.data_bytes, kDataByte}, std::pair{counts.segments, kSegment},
        std::pair{counts.types, kType}, std::pair{counts.type_values, kTypeValue},
        std::pair{saturating_add(counts.globals, counts.tags), kGlobal},
        std::pair{counts.custom_sections, kCustomSection}, std::pair{counts.custom_bytes, kCustomByte},
        std::pair{counts.imports, kImport},
        std::pair{counts.exports, kExport}}) {
    total.bytes = saturating_add(total.bytes, saturating_mul(count, each.bytes));
    total.nanos = saturating_add(total.nanos, saturating_mul(count, each.nanos));
  }
  return total;
}

CompileEstimate compile_bound(const RewriteSettings& settings) {
  return CompileEstimate{memory_limit_bytes(settings), kMostCompileNanos};
}

std::string estimate_refusal(const CompileEstimate& estimate, const RewriteSettings& settings) {
  if (estimate.bytes > memory_limit_bytes(settings)) {
    return "its code would take about " + std::to_string(estimate.bytes >> 20) + " MiB to compile, more than " +
           memory_limit_text(settings);
  }
  if (estimate.nanos > kMostCompileNanos) {
    return "its code would take about " + seconds_text(estimate.nanos) + " of processor time to compile, more than the " +
           seconds_text(kMostCompileNanos) + " the host lets a compile take";
  }
  return {};
}

std::string compile_refusal(const DeclaredCounts& counts, const std::optional<CodeCost>& code,
                            const RewriteSettings& settings) {
  if (counts.segments > max_segments(settings)) {
    return "the module declares " + std::to_string(counts.segments) + " data and element segments, more than the " +
           std::to_string(max_segments(settings)) + " that " + memory_limit_text(settings) +
           " allows (one for every " + std::to_string(kBytesPerSegment) + " bytes)";
  }
  if (std::string refusal = slots_refusal(counts.locals); !refusal.empty()) return refusal;
  return estimate_refusal(compile_estimate(counts, code), settings);
}

std::string slots_refusal(std::uint64_t slots) {
  if (slots <= kMostSlots) return {};
  return "the module's functions declare " + std::to_string(slots) + " locals and parameters in all, more than the " +
         std::to_string(kMostSlots) + " the host lets the engine compile";
}

bool engine_may_judge(std::span<const std::uint8_t> module, const RewriteSettings& settings) {
  std::optional<DeclaredCounts> counts = declared_counts(module);
  if (!counts) {
    // Nothing of it can be read: every byte of it may be code.
    counts = DeclaredCounts{};
    counts->bytes = counts->code_bytes = module.size();
  }
  std::optional<CodeCost> code;
  try {
    code = code_cost(module);
  } catch (const WasmError&) {
    code = CodeCost{};
    code->baseline = most_code_estimate(counts->code_bytes);
  }
  return compile_refusal(*counts, code, settings).empty();
}

std::string elements_refusal(std::uint64_t elements, const RewriteSettings& settings) {
  if (elements <= max_table_elements(settings)) return {};
  return "the module's element segments hold " + std::to_string(elements) + " elements, more than the " +
         std::to_string(max_table_elements(settings)) + " that " + memory_limit_text(settings) +
         " allows (one for every 64 bytes)";
}

void choose_tiers(const CodeCost& code, ModuleInfo& info) {
  info.optimise = code.most_cost <= kMostOptimisedCost && code.total_cost <= kMostOptimisedCostInAll;
  info.optimise_in_run = info.optimise && code.largest_function <= kMostInRunFunction &&
                         code.optimised_bound_nanos <= kMostInRunNanos;
}

}  // namespace hv::wasm
