// The decoder of instructions: the opcodes of the features the engine takes (the core, bulk
// memory and tables, reference types, SIMD, exceptions), with their immediates.
#include "instruction.hpp"

namespace hv::wasm {

using binary::Reader;
namespace misc = binary::misc;

namespace {

void memarg(Reader& r) {
  if (r.leb() >= 64) r.fail_now();  // an explicit memory index: not known here
  r.leb();
}

void value_type(Reader& r) {
  const std::uint8_t t = r.byte();
  if (t != 0x7f && t != 0x7e && t != 0x7d && t != 0x7c && t != 0x7b && t != 0x70 && t != 0x6f) r.fail_now();
}

// An index immediate; more than 32 bits is no valid index.
std::uint32_t index(Reader& r) {
  const std::uint64_t v = r.leb();
  if (v > UINT32_MAX) r.fail_now();
  return static_cast<std::uint32_t>(v);
}

// A memory index, where the engine reads it as one byte that must be 0 (the one memory): a
// padded form of 0 is no index to it, and so none here, even where the instruction is
// replaced and the engine never sees its index.
std::uint32_t memory_index(Reader& r) {
  if (r.byte() != 0) r.fail_now();
  return 0;
}

// A block type: empty, one value type, or the index of a function type (a positive signed
// LEB128 number, which reads as the same unsigned one).
BlockType block_type(Reader& r) {
  if (r.at_end()) {
    r.fail_now();
    return {};
  }
  const std::uint8_t first = *r.pos();
  if (first == 0x40) {
    r.byte();
    return {};
  }
  if (first == 0x7f || first == 0x7e || first == 0x7d || first == 0x7c || first == 0x7b || first == 0x70 ||
      first == 0x6f) {
    r.byte();
    return BlockType{BlockType::kValue, 0};
  }
  return BlockType{BlockType::kIndex, r.leb()};
}

Instruction engine_call(std::uint8_t op) {
  Instruction d;
  d.op = op;
  d.engine_call = true;
  return d;
}

Instruction misc_instruction(Reader& r) {
  Instruction d;
  d.op = binary::op::kMiscPrefix;
  const std::uint64_t sub = r.leb();
  d.sub = static_cast<std::uint32_t>(sub > UINT32_MAX ? UINT32_MAX : sub);
  if (sub <= 7) return d;  // saturating truncations
  d.names_data_segment = sub == misc::kMemoryInit || sub == misc::kDataDrop;
  d.engine_call = true;  // every other instruction of the prefix is done by a call
  switch (sub) {
    case misc::kMemoryInit: {
      const std::uint32_t segment = index(r);
      d.bulk = BulkOp{d.sub, segment, memory_index(r)};
      break;
    }
    case misc::kMemoryCopy: {
      const std::uint32_t to = memory_index(r);
      d.bulk = BulkOp{d.sub, to, memory_index(r)};
      break;
    }
    case misc::kMemoryFill:
      d.bulk = BulkOp{d.sub, memory_index(r), 0};
      break;
    case misc::kTableInit:
    case misc::kTableCopy: {
      const std::uint32_t first = index(r);
      d.bulk = BulkOp{d.sub, first, index(r)};
      break;
    }
    case misc::kTableFill:
      d.bulk = BulkOp{d.sub, index(r), 0};
      break;
    case misc::kTableGrow:
      d.grown_table = index(r);
      break;
    case misc::kDataDrop:
    case misc::kElemDrop:
    case misc::kTableSize:
      index(r);
      break;
    default:
      r.fail_now();
      break;
  }
  return d;
}

Instruction simd_instruction(Reader& r) {
  Instruction d;
  d.op = 0xfd;
  const std::uint64_t sub = r.leb();
  d.sub = static_cast<std::uint32_t>(sub > UINT32_MAX ? UINT32_MAX : sub);
  if (sub <= 11 || sub == 92 || sub == 93) {
    memarg(r);
  } else if (sub == 12 || sub == 13) {
    r.skip(16);
  } else if (sub >= 21 && sub <= 34) {
    r.byte();  // lane
  } else if (sub >= 84 && sub <= 91) {
    memarg(r);
    r.byte();
  } else if (sub > 255) {
    r.fail_now();
  }
  return d;
}

}  // namespace

Instruction decode_instruction(std::uint8_t op, Reader& r, BranchTargets* branches) {
  const auto branch = [&](std::uint64_t depth) {
    if (branches != nullptr) branches->branch(depth);
  };
  Instruction d;
  d.op = op;
  switch (op) {
    case 0x00: case 0x01: case 0x05: case 0x0b: case 0x0f: case 0x19: case 0x1a: case 0x1b:
    case 0xd1:
      return d;
    case 0x02: case 0x03: case 0x04: case 0x06:
      d.block = block_type(r);
      return d;
    case 0x07: case 0x18:                        // tag or depth
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:  // locals, globals
    case 0xd2:                                   // ref.func
    case 0x42:                                   // i64.const
      d.index = r.leb();
      return d;
    case 0x08: case 0x09:  // throw, rethrow
    case 0x10:             // call
    case 0x25: case 0x26:  // table.get, table.set
      d = engine_call(op);
      d.index = r.leb();
      return d;
    case 0x3f:  // memory.size, done by a call too
    case 0x40:  // memory.grow
      memory_index(r);
      return engine_call(op);
    case 0x0c: case 0x0d:  // br, br_if
      branch(r.leb());
      return d;
    case 0x41:  // i32.const
      d.constant = static_cast<std::uint32_t>(r.sleb32());
      return d;
    case 0x0e:  // br_table
      for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n, ++d.targets) branch(r.leb());
      branch(r.leb());
      return d;
    case 0x11:  // call_indirect
      d = engine_call(op);
      d.index = r.leb();
      r.leb();
      return d;
    case 0x1c:  // select with types
      for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n) value_type(r);
      return d;
    case 0x43:
      r.skip(4);
      return d;
    case 0x44:
      r.skip(8);
      return d;
    case 0xd0:  // ref.null
      if (const std::uint8_t t = r.byte(); t != 0x70 && t != 0x6f) r.fail_now();
      return d;
    case 0xfc:
      return misc_instruction(r);
    case 0xfd:
      return simd_instruction(r);
    case 0xfe: {  // threads: the engine refuses them, stepped over so that it can say so
      const std::uint64_t sub = r.leb();
      d.sub = static_cast<std::uint32_t>(sub > 0x4e ? 0x4f : sub);
      if (sub == 0x03) {
        if (r.byte() != 0) r.fail_now();  // atomic.fence
      } else if (sub <= 0x4e) {
        memarg(r);
      } else {
        r.fail_now();
      }
      return d;
    }
    default:
      if (op >= 0x28 && op <= 0x3e) {
        memarg(r);
      } else if (op < 0x45 || op > 0xc4) {
        r.fail_now();
      }
      return d;
  }
}

}  // namespace hv::wasm
