// Rewriting the function bodies of a module's code section.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "added_functions.hpp"

namespace hv::wasm {

// What the rewriting of the code section found.
struct CodeFacts {
  std::uint64_t count = 0;           // function bodies
  bool names_data_segments = false;  // a memory.init or data.drop stands in them
};

// The code section's function bodies rewritten: bulk instructions whose length is not a
// constant of at most a slice become calls of helpers added to `added`, the others are
// counted along every path with an empty loop (where the engine looks at the time limit) put
// before one that would take a slice's worth of work past the last look, and, with `fuel`,
// every instruction is charged in advance at its function's entry or the head of the loop it
// stands in. Returns the entries (each size and body), without their count, which goes to
// `facts`. Throws WasmError Compile when the code cannot be decoded.
std::vector<std::uint8_t> rewrite_code_section(std::span<const std::uint8_t> section, std::optional<FuelGlobals> fuel,
                                               AddedFunctions& added, CodeFacts& facts);

}  // namespace hv::wasm
