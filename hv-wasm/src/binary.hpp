// The WebAssembly binary format as the module rewriting reads and writes it: a bounds-checked
// reader, LEB128 writers, section ids and the opcodes the host puts into modules, by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hv/wasm/host.hpp"

namespace hv::wasm::binary {

inline constexpr std::uint8_t kModuleHeader[8] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};

enum SectionId : std::uint8_t {
  kCustom = 0,
  kType = 1,
  kImport = 2,
  kFunction = 3,
  kTable = 4,
  kMemory = 5,
  kGlobal = 6,
  kExport = 7,
  kStart = 8,
  kElem = 9,
  kCode = 10,
  kData = 11,
  kDataCount = 12,
  kTag = 13,
};

// Where a section stands in the order the binary format fixes (the tag section sits between
// the memories and the globals, the data count between the elements and the code); 0 for
// custom sections, which may stand anywhere, 100 for an unknown id.
inline int section_rank(std::uint8_t id) {
  static constexpr int kRank[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 11, 6};
  return id < std::size(kRank) ? kRank[id] : 100;
}

// Opcodes of the instructions the host writes.
namespace op {
inline constexpr std::uint8_t kUnreachable = 0x00;
inline constexpr std::uint8_t kLoop = 0x03;
inline constexpr std::uint8_t kIf = 0x04;
inline constexpr std::uint8_t kEnd = 0x0b;
inline constexpr std::uint8_t kBrIf = 0x0d;
inline constexpr std::uint8_t kReturn = 0x0f;
inline constexpr std::uint8_t kCall = 0x10;
inline constexpr std::uint8_t kLocalGet = 0x20;
inline constexpr std::uint8_t kLocalSet = 0x21;
inline constexpr std::uint8_t kLocalTee = 0x22;
inline constexpr std::uint8_t kGlobalGet = 0x23;
inline constexpr std::uint8_t kGlobalSet = 0x24;
inline constexpr std::uint8_t kI32Const = 0x41;
inline constexpr std::uint8_t kI64Const = 0x42;
inline constexpr std::uint8_t kI32Eq = 0x46;
inline constexpr std::uint8_t kI32GtU = 0x4b;
inline constexpr std::uint8_t kI32LeU = 0x4d;
inline constexpr std::uint8_t kI64LtS = 0x53;
inline constexpr std::uint8_t kI64GtU = 0x56;
inline constexpr std::uint8_t kI32Add = 0x6a;
inline constexpr std::uint8_t kI32Sub = 0x6b;
inline constexpr std::uint8_t kI32Or = 0x72;
inline constexpr std::uint8_t kI64Add = 0x7c;
inline constexpr std::uint8_t kI64Sub = 0x7d;
inline constexpr std::uint8_t kI64ShrU = 0x88;
inline constexpr std::uint8_t kI64ExtendI32U = 0xad;
inline constexpr std::uint8_t kMiscPrefix = 0xfc;
// The block type of a block without parameters or results.
inline constexpr std::uint8_t kEmptyBlock = 0x40;
}  // namespace op

// Sub-opcodes after kMiscPrefix of the bulk memory and table instructions.
namespace misc {
inline constexpr std::uint32_t kMemoryInit = 8;
inline constexpr std::uint32_t kDataDrop = 9;
inline constexpr std::uint32_t kMemoryCopy = 10;
inline constexpr std::uint32_t kMemoryFill = 11;
inline constexpr std::uint32_t kTableInit = 12;
inline constexpr std::uint32_t kElemDrop = 13;
inline constexpr std::uint32_t kTableCopy = 14;
inline constexpr std::uint32_t kTableGrow = 15;
inline constexpr std::uint32_t kTableSize = 16;
inline constexpr std::uint32_t kTableFill = 17;
}  // namespace misc

// Value types.
inline constexpr std::uint8_t kI32 = 0x7f;
inline constexpr std::uint8_t kI64 = 0x7e;
inline constexpr std::uint8_t kFuncRef = 0x70;
inline constexpr std::uint8_t kFuncType = 0x60;

[[noreturn]] inline void damaged(const std::string& what) {
  throw WasmError::compile("invalid module: " + what);
}

// Reads a module or one of its sections, bounds-checked: a read past the end marks the input
// as damaged and gives zero from then on.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  const std::uint8_t* pos() const { return p_; }
  const std::uint8_t* end() const { return end_; }
  void fail_now() { fail<void>(); }
  std::uint8_t byte() {
    if (p_ >= end_) return fail<std::uint8_t>();
    return *p_++;
  }
  std::uint64_t leb() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      if (!ok_) return 0;
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return value;
    }
    return fail<std::uint64_t>();
  }
  // A signed LEB128 number of at most 32 bits (the immediate of i32.const).
  std::int32_t sleb32() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const std::uint8_t b = byte();
      if (!ok_) return 0;
      value |= static_cast<std::uint32_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) {
        if (shift + 7 < 32 && (b & 0x40) != 0) value |= ~std::uint32_t{0} << (shift + 7);
        return static_cast<std::int32_t>(value);
      }
    }
    return fail<std::int32_t>();
  }
  void skip(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) return fail<void>();
    p_ += n;
  }
  std::string_view name() {
    const std::uint64_t n = leb();
    if (!ok_ || n > static_cast<std::uint64_t>(end_ - p_)) return fail<std::string_view>();
    std::string_view text(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return text;
  }
  // The next `n` bytes as a reader of their own.
  Reader sub(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) {
      ok_ = false;
      return Reader({});
    }
    Reader r(std::span<const std::uint8_t>(p_, n));
    p_ += n;
    return r;
  }

 private:
  template <class T>
  T fail() {
    ok_ = false;
    p_ = end_;
    if constexpr (!std::is_void_v<T>) return T{};
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

inline void put_leb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    const std::uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(v != 0 ? (b | 0x80) : b);
  } while (v != 0);
}

inline void put_sleb(std::vector<std::uint8_t>& out, std::int64_t v) {
  for (;;) {
    const std::uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic
    if ((v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0)) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

inline void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends instructions to a function body.
class Emitter {
 public:
  explicit Emitter(std::vector<std::uint8_t>& out) : out_(out) {}

  std::vector<std::uint8_t>& bytes() { return out_; }
  Emitter& op(std::uint8_t code) {
    out_.push_back(code);
    return *this;
  }
  Emitter& local_get(std::uint32_t index) { return op_index(op::kLocalGet, index); }
  Emitter& local_set(std::uint32_t index) { return op_index(op::kLocalSet, index); }
  Emitter& local_tee(std::uint32_t index) { return op_index(op::kLocalTee, index); }
  Emitter& global_get(std::uint32_t index) { return op_index(op::kGlobalGet, index); }
  Emitter& global_set(std::uint32_t index) { return op_index(op::kGlobalSet, index); }
  Emitter& call(std::uint32_t function) { return op_index(op::kCall, function); }
  Emitter& br_if(std::uint32_t depth) { return op_index(op::kBrIf, depth); }
  // An i32 constant, taken as the 32 bits it stands for.
  Emitter& i32_const(std::uint32_t value) {
    out_.push_back(op::kI32Const);
    put_sleb(out_, static_cast<std::int32_t>(value));
    return *this;
  }
  Emitter& i64_const(std::int64_t value) {
    out_.push_back(op::kI64Const);
    put_sleb(out_, value);
    return *this;
  }
  Emitter& if_() { return op(op::kIf).op(op::kEmptyBlock); }
  Emitter& loop() { return op(op::kLoop).op(op::kEmptyBlock); }
  Emitter& end() { return op(op::kEnd); }
  // A bulk instruction with its immediates (only memory 0 exists).
  Emitter& misc(std::uint32_t sub, std::span<const std::uint32_t> immediates) {
    out_.push_back(op::kMiscPrefix);
    put_leb(out_, sub);
    for (const std::uint32_t i : immediates) put_leb(out_, i);
    return *this;
  }

 private:
  Emitter& op_index(std::uint8_t code, std::uint32_t index) {
    out_.push_back(code);
    put_leb(out_, index);
    return *this;
  }

  std::vector<std::uint8_t>& out_;
};

}  // namespace hv::wasm::binary
