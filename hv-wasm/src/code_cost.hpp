// What compiling a module's code costs the engine's two tiers, counted over the code itself,
// instruction by instruction: what the module's size does not show (calls, instructions the
// engine does by calling into itself, br_table targets, loops and their nesting, locals, the
// value stack at every point the engine saves it or records it for the collector, calls in a
// try). Counted over the module the engine is given: the host's own additions are in it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace hv::wasm {

struct Instruction;
class AddedFunctions;

// What a compile takes: memory (bytes) and processor time (nanoseconds, as the least of runs
// here: a machine loaded by other work takes up to half again as much).
struct CompileEstimate {
  std::uint64_t bytes = 0;
  std::uint64_t nanos = 0;
};

// The most functions the baseline tier compiles at once: one on each of its threads, which are
// one for each processor (8 here), twice over to err high.
inline constexpr std::size_t kFunctionsCompiledAtOnce = 16;

struct CodeCost {
  // The engine's baseline tier, whose cost grows with what is counted here and nothing else:
  // what its compile of the code section takes, beyond what the module's size and
  // declarations cost (compile_cost.hpp).
  CompileEstimate baseline;
  // Of that, what the tier holds only while it compiles a function (its working copies of the
  // function's code), for the costliest functions it may be compiling at once, one on each of
  // its threads; the rest of each function's cost is kept in `baseline` (code_cost adds these
  // to it; a body counted alone by added_body_estimate leaves them out).
  std::array<std::uint64_t, kFunctionsCompiledAtOnce> compiling{};
  // The optimising tier, whose cost grows faster than the code in ways no count of
  // instructions shows (a function's locals times its blocks, the loops around each loop, the
  // calls in a try times the locals): the size of the largest function (its instructions,
  // locals, parameters, br_table targets and values moved), and a bound of the processor time
  // of its compile of all that holds for any code of those sizes (a polynomial of each
  // function's size, of degree three), in nanoseconds.
  std::uint64_t largest_function = 0;
  std::uint64_t optimised_bound_nanos = 0;
  // What that tier is expected to spend on the costliest function and on all of them, from the
  // shapes that cost it most, in units of an ordinary instruction (some 200 bytes of its
  // memory and 2 µs).
  std::uint64_t most_cost = 0;
  std::uint64_t total_cost = 0;
};

// The cost of the code of the whole module `module` (its types, imports and functions tell
// what each call takes and gives). Throws WasmError Compile when its sections or its code
// cannot be read.
CodeCost code_cost(std::span<const std::uint8_t> module);

// Counts the code of a module as code_cost does, told it instruction by instruction by the
// pass that rewrites it, so that the code is decoded once: what is told is what the engine
// will be given (the rewritten bodies, with what the host puts in and in place of what it
// replaces), in the order it will stand, then the functions the host added are counted here.
class CodeCounter {
 public:
  // `module`: the module before it is rewritten (its types, imports, functions and tags).
  explicit CodeCounter(std::span<const std::uint8_t> module);
  ~CodeCounter();
  CodeCounter(const CodeCounter&) = delete;
  CodeCounter& operator=(const CodeCounter&) = delete;

  // The types and functions `added` holds beyond those taken already, numbered after the
  // module's own: told before a body refers to one of them.
  void take_added(const AddedFunctions& added);

  // The next body of the code section: `body` begins with its locals (read here).
  void begin(std::span<const std::uint8_t> body);
  // Its next instruction, after the branches decode_instruction told of it.
  void instruction(const Instruction& d);
  void branch(std::uint64_t depth);
  // After the instruction that ends the body.
  void end();

  // Counts the bodies of the functions in `added` (after taking them), which follow the
  // module's own in the code section.
  void count_added(const AddedFunctions& added);

  // What was counted: nothing when the module's types could not be read, or when the code
  // referred to a function or type it may only have as the host adds more (the module is then
  // counted after its rewriting, by code_cost).
  std::optional<CodeCost> cost() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What the baseline tier's compile of one function body the host adds to a module takes (it
// calls none of the module's functions).
CompileEstimate added_body_estimate(std::span<const std::uint8_t> body);

// What the baseline tier's compile of a code section of `code_bytes` bytes takes at the least
// (ordinary code), and at the most (whatever the code: every byte of it the costliest there is,
// every pair of its instructions a value on the stack looked at and recorded at a call).
CompileEstimate least_code_estimate(std::uint64_t code_bytes);
CompileEstimate most_code_estimate(std::uint64_t code_bytes);

}  // namespace hv::wasm
