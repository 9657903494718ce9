// Decoding one instruction of a function body, as the engine decodes it: the rewriting of the
// code (code_writer.cpp) and the estimate of what compiling it costs (code_cost.cpp) read the
// code through this one decoder, so that both see the same instructions.
#pragma once

#include <cstdint>
#include <optional>

#include "added_functions.hpp"
#include "binary.hpp"

namespace hv::wasm {

// The type of a block, loop, if or try.
struct BlockType {
  enum Kind : std::uint8_t { kEmpty, kValue, kIndex } kind = kEmpty;
  std::uint64_t index = 0;  // of kIndex: the function type
};

// What the rewriting and the estimate need of an instruction beyond the extent of its
// immediates.
struct Instruction {
  std::uint8_t op = 0;
  std::uint32_t sub = 0;  // after the 0xfc or 0xfd prefix
  // call: the function; call_indirect: the type; throw, catch: the tag; local.get, local.set,
  // local.tee, global.get, global.set: the local or global.
  std::uint64_t index = 0;
  BlockType block;                      // block, loop, if, try
  std::optional<std::uint32_t> constant;  // of i32.const
  std::optional<BulkOp> bulk;
  std::optional<std::uint32_t> grown_table;  // of table.grow
  bool names_data_segment = false;           // memory.init, data.drop
  bool engine_call = false;                  // a call, or an instruction the engine does by a call
  std::uint64_t targets = 0;                 // of br_table, besides its default
};

// Told where the branches of an instruction go (their depths), as they are read.
class BranchTargets {
 public:
  virtual void branch(std::uint64_t depth) = 0;

 protected:
  ~BranchTargets() = default;
};

// Reads the immediates of the instruction of opcode `op` (read already) from `r` and tells each
// of its branch targets to `branches` (when given). An instruction the host does not know marks
// `r` damaged: every instruction the engine accepts must be known here, so that nothing is
// taken for an instruction that is not one.
Instruction decode_instruction(std::uint8_t op, binary::Reader& r, BranchTargets* branches);

// Whether `op` opens a block (block, loop, if, try).
inline bool opens_block(std::uint8_t op) { return op == 0x02 || op == 0x03 || op == 0x04 || op == 0x06; }

}  // namespace hv::wasm
