// Rewriting the function bodies of a module's code section.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "added_functions.hpp"

namespace hv::wasm {

// Reads the local declarations at the start of a function body: how many locals they declare
// (at most UINT64_MAX). Marks `r` damaged when they are cut short.
std::uint64_t read_local_declarations(binary::Reader& r);

// The locals and parameters of the functions the code section `section` defines, in all, when
// the function of each body has `params` parameters. Throws WasmError Compile when the section
// cannot be read.
std::uint64_t declared_slots(std::span<const std::uint8_t> section, std::span<const std::uint64_t> params);

// What the rewriting of the code section found.
struct CodeFacts {
  std::uint64_t count = 0;           // function bodies
  bool names_data_segments = false;  // a memory.init or data.drop stands in them
  // The compile of the rewritten code and of the functions added for it was estimated past the
  // bound they were given, at this: the rewriting stopped there, and what it returned is not
  // the whole code.
  std::optional<CompileEstimate> past_bound;
};

// The most bytes a function body may have for the engine.
inline constexpr std::uint64_t kMaxFunctionBytes = 7'654'321;

// The code section's function bodies rewritten: bulk instructions whose length is not a
// constant of at most a slice become calls of helpers added to `added`, and so do those
// that would take a slice's worth of work past the engine's last look at the time limit
// (the helper's entry is a look), counted along every path; table.grow becomes a call of
// a helper that grows in slices within the tables' bound; and, with `fuel`, every
// instruction is charged in advance at its function's entry or the head of the loop it
// stands in. Returns the entries (each size and body), without their count, which goes to
// `facts`. Once the compile of the entries (at the least) and of the functions added to
// `added` is estimated past `most`, stops with that estimate in `facts.past_bound` (the host
// makes no more than the engine would be let compile).
// With `counter`, tells it every rewritten body as written, so that the code is decoded once
// for both (code_cost.hpp).
// Throws WasmError Compile when the code cannot be decoded, or when a body grows past
// kMaxFunctionBytes (the first body is function `first_index`; the error names the rules
// that grew it).
std::vector<std::uint8_t> rewrite_code_section(std::span<const std::uint8_t> section, std::uint64_t first_index,
                                               std::optional<FuelGlobals> fuel, AddedFunctions& added,
                                               CompileEstimate most, CodeFacts& facts, CodeCounter* counter);

}  // namespace hv::wasm
