// Preparing modules for the engine in one linear pass over their bytes: the sections the
// host cares about are read (imports, memories, tables, exports, the type of "_start"), every
// memory maximum is clamped to the memory limit, and the code is decoded instruction by
// instruction, never turned into a tree. Bulk instructions whose length is not a small
// constant (memory.fill, memory.copy, memory.init, table.fill, table.copy, table.init) become
// calls of functions added to the module that do the same work in slices within a loop: the
// engine looks for an interrupt at loop heads and function entries only, and one bulk
// instruction may take seconds, so the time limit would not be seen within it. Only when
// fuel is set is the code charged at function entries and loop heads, and the bulk work in
// proportion to its length, before it is done. Whether the module is valid is decided by the
// engine, which validates everything it compiles.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>

#include "internal.hpp"

namespace hv::wasm {

namespace {

// Reads the section headers and the import, table, memory and export sections of a module,
// bounds-checked; nothing more.
class SectionReader {
 public:
  explicit SectionReader(std::span<const uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  const uint8_t* pos() const { return p_; }
  const uint8_t* end() const { return end_; }
  // Marks the input as damaged; every later read gives zero.
  void fail_now() { fail<void>(); }
  uint8_t byte() {
    if (p_ >= end_) return fail<uint8_t>();
    return *p_++;
  }
  uint64_t leb() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      if (!ok_) return 0;
      value |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return value;
    }
    return fail<uint64_t>();
  }
  // A signed LEB128 number of at most 32 bits (the immediate of i32.const).
  int32_t sleb32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint8_t b = byte();
      if (!ok_) return 0;
      value |= static_cast<uint32_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) {
        if (shift + 7 < 32 && (b & 0x40) != 0) value |= ~uint32_t{0} << (shift + 7);
        return static_cast<int32_t>(value);
      }
    }
    return fail<int32_t>();
  }
  void skip(uint64_t n) {
    if (n > static_cast<uint64_t>(end_ - p_)) return fail<void>();
    p_ += n;
  }
  std::string_view name() {
    const uint64_t n = leb();
    if (!ok_ || n > static_cast<uint64_t>(end_ - p_)) return fail<std::string_view>();
    std::string_view text(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return text;
  }
  // A section's body as a reader of its own.
  SectionReader sub(uint64_t n) {
    if (n > static_cast<uint64_t>(end_ - p_)) {
      ok_ = false;
      return SectionReader({});
    }
    SectionReader r(std::span<const uint8_t>(p_, n));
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

  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

struct MemoryLimits {
  uint8_t flags;
  uint64_t min;
  uint64_t max;
};

MemoryLimits read_limits(SectionReader& r) {
  MemoryLimits l{r.byte(), 0, 0};
  l.min = r.leb();
  if (l.flags & 1) l.max = r.leb();
  return l;
}

}  // namespace

std::string check_prepared_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings,
                                  const ModuleInfo& info) {
  static constexpr uint8_t kHeader[8] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kHeader, 8) != 0) return "is no module";
  SectionReader module(bytes.subspan(8));
  uint32_t memories = 0, tables = 0;
  std::optional<uint64_t> first_min;
  bool fuel_flag = false;
  while (module.ok() && !module.at_end()) {
    const uint8_t id = module.byte();
    SectionReader r = module.sub(module.leb());
    if (!module.ok()) break;
    if (id == 2) {  // imports: only functions may be imported
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        r.name();
        r.name();
        const uint8_t kind = r.byte();
        if (kind != 0) return "imports something else than a function";
        r.leb();
      }
    } else if (id == 4) {  // tables
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        r.byte();  // element type
        read_limits(r);
        ++tables;
      }
    } else if (id == 5) {  // memories
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        const MemoryLimits l = read_limits(r);
        if (l.flags != 1) return "has a memory without a maximum, or a shared or 64-bit one";
        if (l.max > std::max(settings.max_memory_pages, l.min)) return "has a memory maximum above the limit";
        if (!first_min) first_min = l.min;
        ++memories;
      }
    } else if (id == 7) {  // exports
      for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
        const std::string_view name = r.name();
        const uint8_t kind = r.byte();
        r.leb();
        if (name == kFuelFlagExport && kind == 3) fuel_flag = true;
      }
    }
    if (!r.ok()) return "is damaged";
  }
  if (!module.ok()) return "is damaged";
  if (memories != info.memory_count || tables != info.table_count || first_min.value_or(0) != info.memory_min_pages) {
    return "does not match its record";
  }
  if (settings.fuel.has_value() != info.fuel || (info.fuel && !fuel_flag)) return "does not count fuel as set";
  return {};
}

namespace {

// The WASI preview 1 functions: name and signature, 'i' for i32 and 'I' for i64, params
// before the colon, results after it.
struct WasiSignature {
  std::string_view name;
  std::string_view sig;
};

constexpr WasiSignature kWasi[] = {
    {"args_get", "ii:i"},
    {"args_sizes_get", "ii:i"},
    {"environ_get", "ii:i"},
    {"environ_sizes_get", "ii:i"},
    {"clock_res_get", "ii:i"},
    {"clock_time_get", "iIi:i"},
    {"fd_advise", "iIIi:i"},
    {"fd_allocate", "iII:i"},
    {"fd_close", "i:i"},
    {"fd_datasync", "i:i"},
    {"fd_fdstat_get", "ii:i"},
    {"fd_fdstat_set_flags", "ii:i"},
    {"fd_fdstat_set_rights", "iII:i"},
    {"fd_filestat_get", "ii:i"},
    {"fd_filestat_set_size", "iI:i"},
    {"fd_filestat_set_times", "iIIi:i"},
    {"fd_pread", "iiiIi:i"},
    {"fd_prestat_get", "ii:i"},
    {"fd_prestat_dir_name", "iii:i"},
    {"fd_pwrite", "iiiIi:i"},
    {"fd_read", "iiii:i"},
    {"fd_readdir", "iiiIi:i"},
    {"fd_renumber", "ii:i"},
    {"fd_seek", "iIii:i"},
    {"fd_sync", "i:i"},
    {"fd_tell", "ii:i"},
    {"fd_write", "iiii:i"},
    {"path_create_directory", "iii:i"},
    {"path_filestat_get", "iiiii:i"},
    {"path_filestat_set_times", "iiiiIIi:i"},
    {"path_link", "iiiiiii:i"},
    {"path_open", "iiiiiIIii:i"},
    {"path_readlink", "iiiiii:i"},
    {"path_remove_directory", "iii:i"},
    {"path_rename", "iiiiii:i"},
    {"path_symlink", "iiiii:i"},
    {"path_unlink_file", "iii:i"},
    {"poll_oneoff", "iiii:i"},
    {"proc_exit", "i:"},
    {"proc_raise", "i:i"},
    {"sched_yield", ":i"},
    {"random_get", "ii:i"},
    {"sock_accept", "iii:i"},
    {"sock_recv", "iiiiii:i"},
    {"sock_send", "iiiii:i"},
    {"sock_shutdown", "ii:i"},
};

constexpr std::string_view kWasiModule = "wasi_snapshot_preview1";

enum SectionId : uint8_t {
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
// the memories and the globals); 0 for custom sections, which may stand anywhere.
int section_rank(uint8_t id) {
  static constexpr int kRank[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 11, 6};
  return id < std::size(kRank) ? kRank[id] : 100;
}

void put_leb(std::vector<uint8_t>& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(v != 0 ? (b | 0x80) : b);
  } while (v != 0);
}

void put_sleb(std::vector<uint8_t>& out, int64_t v) {
  for (;;) {
    const uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic
    if ((v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0)) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

void put_bytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

[[noreturn]] void damaged(const std::string& what) { throw WasmError::compile("invalid module: " + what); }

// One function type as the import check spells it: 'i' for i32, 'I' for i64, '?' for
// anything else, parameters before the colon, results after it.
std::string read_func_type(SectionReader& r) {
  if (r.byte() != 0x60) damaged("a type that is not a function type");
  std::string sig;
  for (int part = 0; part < 2 && r.ok(); ++part) {
    if (part == 1) sig += ':';
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const uint8_t t = r.byte();
      sig += t == 0x7f ? 'i' : t == 0x7e ? 'I' : '?';
    }
  }
  return sig;
}

// Skips the limits of a table or memory; true when they carry a maximum.
void skip_limits(SectionReader& r) {
  const uint8_t flags = r.byte();
  r.leb();
  if (flags & 1) r.leb();
}

// ---------------------------------------------------------------------------------------
// Code

// The fuel counter and the flag set when it runs out, as global indices.
struct FuelGlobals {
  uint32_t fuel;
  uint32_t flag;
};

// With the fuel and an amount (i64) on the stack: fuel = fuel - amount; if fuel < 0 { flag =
// 1; unreachable }
void put_fuel_check(std::vector<uint8_t>& out, const FuelGlobals& g) {
  out.push_back(0x7d);  // i64.sub
  out.push_back(0x24);  // global.set
  put_leb(out, g.fuel);
  out.push_back(0x23);  // global.get
  put_leb(out, g.fuel);
  out.push_back(0x42);  // i64.const 0
  out.push_back(0x00);
  out.push_back(0x53);  // i64.lt_s
  out.push_back(0x04);  // if
  out.push_back(0x40);
  out.push_back(0x41);  // i32.const 1
  out.push_back(0x01);
  out.push_back(0x24);  // global.set
  put_leb(out, g.flag);
  out.push_back(0x00);  // unreachable
  out.push_back(0x0b);  // end
}

// A bulk instruction: its sub-opcode after the 0xfc prefix and its two immediates (segment
// or table indices; 0 where it has fewer).
struct BulkOp {
  uint32_t sub;
  uint32_t first = 0;
  uint32_t second = 0;
  friend auto operator<=>(const BulkOp&, const BulkOp&) = default;
};

constexpr uint32_t kMemoryInit = 8, kMemoryCopy = 10, kMemoryFill = 11, kTableInit = 12, kTableCopy = 14,
                   kTableFill = 17;

bool is_bulk(uint64_t sub) {
  return sub == kMemoryInit || sub == kMemoryCopy || sub == kMemoryFill || sub == kTableInit || sub == kTableCopy ||
         sub == kTableFill;
}
bool is_table_op(uint32_t sub) { return sub == kTableInit || sub == kTableCopy || sub == kTableFill; }

// How much one slice of a bulk instruction does: 256 KiB of memory, 4096 table elements
// (each well under a millisecond even on a slow machine). A length up to a slice is done
// at once.
uint32_t slice_of(const BulkOp& op) { return is_table_op(op.sub) ? 4096 : 256 * 1024; }
// The fuel of a bulk instruction beyond its own unit: one per 8 bytes of memory, one per
// table element.
uint32_t fuel_shift_of(const BulkOp& op) { return is_table_op(op.sub) ? 0 : 3; }

void put_bulk_op(std::vector<uint8_t>& out, const BulkOp& op) {
  out.push_back(0xfc);
  put_leb(out, op.sub);
  switch (op.sub) {
    case kMemoryInit:
      put_leb(out, op.first);
      out.push_back(0x00);
      break;
    case kMemoryCopy:
      out.push_back(0x00);
      out.push_back(0x00);
      break;
    case kMemoryFill:
      out.push_back(0x00);
      break;
    case kTableInit:
    case kTableCopy:
      put_leb(out, op.first);
      put_leb(out, op.second);
      break;
    default:  // table.fill
      put_leb(out, op.first);
      break;
  }
}

// The functions added to a module in place of its long bulk instructions, one per
// instruction and immediates, numbered after the module's own functions. Each takes the
// instruction's three operands (destination, value or source, length), charges the fuel of
// the length when fuel is counted, and does the instruction: at once when the length is at
// most a slice; otherwise it first lets the instruction check both ends (a length of 0 at
// the far end: nothing is written when the whole would not fit) and then does it slice by
// slice in a loop, backwards for a copy to a higher address, so the result is the same.
class BulkHelpers {
 public:
  BulkHelpers(uint32_t first_function, uint32_t first_type, std::vector<uint8_t> table_types,
              std::optional<FuelGlobals> fuel)
      : first_function_(first_function), first_type_(first_type), table_types_(std::move(table_types)), fuel_(fuel) {}

  uint32_t function_for(const BulkOp& op) {
    if (auto it = index_.find(op); it != index_.end()) return it->second;
    if (first_function_ + ops_.size() >= UINT32_MAX) damaged("too many functions");
    const uint32_t index = first_function_ + static_cast<uint32_t>(ops_.size());
    index_.emplace(op, index);
    ops_.push_back(op);
    type_indices_.push_back(type_for(op));
    return index;
  }

  bool empty() const { return ops_.empty(); }
  size_t count() const { return ops_.size(); }
  // The function types to append to the type section.
  const std::vector<std::vector<uint8_t>>& types() const { return types_; }
  // The type section entry of each function, in order.
  const std::vector<uint32_t>& type_indices() const { return type_indices_; }

  // The code section entry (size and body) of each function, in order.
  void bodies(std::vector<uint8_t>& out) const {
    std::vector<uint8_t> body;
    for (const BulkOp& op : ops_) {
      body.clear();
      helper_body(op, body);
      put_leb(out, body.size());
      put_bytes(out, body.data(), body.size());
    }
  }

 private:
  // (i32, i32, i32) -> () for all but table.fill, whose value is the table's reference type.
  uint32_t type_for(const BulkOp& op) {
    uint8_t value = 0x7f;
    if (op.sub == kTableFill) value = op.first < table_types_.size() ? table_types_[op.first] : 0x70;
    std::vector<uint8_t> type = {0x60, 0x03, 0x7f, value, 0x7f, 0x00};
    for (size_t i = 0; i < types_.size(); ++i) {
      if (types_[i] == type) return first_type_ + static_cast<uint32_t>(i);
    }
    if (first_type_ + types_.size() >= UINT32_MAX) damaged("too many types");
    types_.push_back(std::move(type));
    return first_type_ + static_cast<uint32_t>(types_.size() - 1);
  }

  void helper_body(const BulkOp& op, std::vector<uint8_t>& b) const {
    const uint32_t slice = slice_of(op);
    const bool source = op.sub != kMemoryFill && op.sub != kTableFill;  // the second operand is an offset
    auto get = [&](uint8_t local) { b.insert(b.end(), {0x20, local}); };
    auto set = [&](uint8_t local) { b.insert(b.end(), {0x21, local}); };
    auto i32_const = [&](int64_t v) {
      b.push_back(0x41);
      put_sleb(b, v);
    };
    auto whole = [&] {  // the instruction on the operands as they stand, then return
      get(0);
      get(1);
      get(2);
      put_bulk_op(b, op);
      b.push_back(0x0f);
    };
    auto if_then = [&] { b.insert(b.end(), {0x04, 0x40}); };
    auto end = [&] { b.push_back(0x0b); };
    constexpr uint8_t kI32Add = 0x6a, kI32Sub = 0x6b, kI32LeU = 0x4d, kI32GtU = 0x4b, kI32Or = 0x72;

    b.push_back(0x00);  // no locals besides the operands
    if (fuel_) {
      b.push_back(0x23);  // global.get
      put_leb(b, fuel_->fuel);
      get(2);
      b.push_back(0xad);  // i64.extend_i32_u
      if (const uint32_t shift = fuel_shift_of(op); shift != 0) {
        b.push_back(0x42);  // i64.const
        put_sleb(b, shift);
        b.push_back(0x88);  // i64.shr_u
      }
      put_fuel_check(b, *fuel_);
    }
    // Up to a slice: at once.
    get(2);
    i32_const(slice);
    b.push_back(kI32LeU);
    if_then();
    whole();
    end();
    // An end at 2^32 or beyond: the instruction itself traps (or, in a memory of 4 GiB
    // reaching exactly its end, does the work).
    auto end_beyond_32_bits = [&](uint8_t offset) {
      get(offset);
      b.push_back(0xad);  // i64.extend_i32_u
      get(2);
      b.push_back(0xad);
      b.push_back(0x7c);  // i64.add
      b.push_back(0x42);  // i64.const 0xffffffff
      put_sleb(b, 0xffffffff);
      b.push_back(0x56);  // i64.gt_u
    };
    end_beyond_32_bits(0);
    if (source) {
      end_beyond_32_bits(1);
      b.push_back(kI32Or);
    }
    if_then();
    whole();
    end();
    // Both ends checked before anything is written.
    get(0);
    get(2);
    b.push_back(kI32Add);
    get(1);
    if (source) {
      get(2);
      b.push_back(kI32Add);
    }
    i32_const(0);
    put_bulk_op(b, op);
    if (op.sub == kMemoryCopy || op.sub == kTableCopy) {
      // To a higher address: from the end down, so no source is overwritten before it is read.
      get(0);
      get(1);
      b.push_back(kI32GtU);
      if_then();
      b.insert(b.end(), {0x03, 0x40});  // loop
      get(2);
      i32_const(slice);
      b.push_back(kI32Sub);
      set(2);
      get(0);
      get(2);
      b.push_back(kI32Add);
      get(1);
      get(2);
      b.push_back(kI32Add);
      i32_const(slice);
      put_bulk_op(b, op);
      get(2);
      i32_const(slice);
      b.push_back(kI32GtU);
      b.insert(b.end(), {0x0d, 0x00});  // br_if 0
      end();
      whole();
      end();
    }
    b.insert(b.end(), {0x03, 0x40});  // loop
    get(0);
    get(1);
    i32_const(slice);
    put_bulk_op(b, op);
    get(0);
    i32_const(slice);
    b.push_back(kI32Add);
    set(0);
    if (source) {
      get(1);
      i32_const(slice);
      b.push_back(kI32Add);
      set(1);
    }
    get(2);
    i32_const(slice);
    b.push_back(kI32Sub);
    b.insert(b.end(), {0x22, 0x02});  // local.tee 2
    i32_const(slice);
    b.push_back(kI32GtU);
    b.insert(b.end(), {0x0d, 0x00});  // br_if 0
    end();
    get(0);
    get(1);
    get(2);
    put_bulk_op(b, op);
    end();
  }

  uint32_t first_function_;
  uint32_t first_type_;
  std::vector<uint8_t> table_types_;
  std::optional<FuelGlobals> fuel_;
  std::map<BulkOp, uint32_t> index_;
  std::vector<BulkOp> ops_;
  std::vector<uint32_t> type_indices_;
  std::vector<std::vector<uint8_t>> types_;
};

// Rewrites function bodies instruction by instruction: bulk instructions whose length is not
// a constant of at most a slice become calls of their BulkHelpers function, and, when fuel is
// counted, every instruction is charged in advance at its function's entry or the head of
// the loop it stands in (a bulk instruction of constant length with its length's fuel).
// The decoding must agree with the engine's for every instruction the engine accepts, so
// that nothing is taken for an instruction that is not one and every loop the engine sees
// was charged; an instruction outside the table below ends the preparation with an error.
class CodeWriter {
 public:
  CodeWriter(std::optional<FuelGlobals> fuel, BulkHelpers& helpers) : fuel_(fuel), helpers_(helpers) {}

  // Rewrites one function body (locals and code, without its size) into `out`.
  void function(std::span<const uint8_t> body, std::vector<uint8_t>& out) {
    SectionReader r(body);
    const uint8_t* const begin = r.pos();
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {  // local declarations
      r.leb();
      r.byte();
    }
    if (!r.ok()) damaged("a function's locals are cut short");
    // The input is copied in runs, up to where something is put in or replaced.
    pending_ = begin;
    frames_.clear();
    charges_.clear();
    open_charge(r.pos(), out);
    frames_.push_back(Frame{Frame::kFunction, 0});
    std::optional<uint32_t> last_constant;  // of an i32.const just before
    while (!frames_.empty()) {
      if (!r.ok() || r.at_end()) damaged("a function's code is cut short");
      const uint8_t* const at = r.pos();
      const uint8_t op = r.byte();
      Decoded d = instruction(op, r);
      if (!r.ok()) damaged("a function's code cannot be decoded");
      if (d.bulk && !(last_constant && *last_constant <= slice_of(*d.bulk))) {
        flush(at, out);
        out.push_back(0x10);  // call
        put_leb(out, helpers_.function_for(*d.bulk));
        pending_ = r.pos();
      } else if (d.bulk && fuel_) {
        charges_[frames_.back().charge].count += *last_constant >> fuel_shift_of(*d.bulk);
      }
      structure(op, r.pos(), out);
      last_constant = d.constant;
    }
    if (!r.at_end()) damaged("a function has code after its end");
    flush(r.pos(), out);
  }

 private:
  struct Frame {
    enum Kind : uint8_t { kFunction, kBlock, kLoop, kIf, kTry } kind;
    size_t charge;  // the charge its instructions count toward
  };
  struct Charge {
    size_t at;  // of the padded constant in the output
    uint64_t count = 0;
  };
  // What decoding found beyond the immediates' extent.
  struct Decoded {
    std::optional<BulkOp> bulk;
    std::optional<uint32_t> constant;  // of i32.const
  };

  static constexpr size_t kPaddedLeb = 10;

  void flush(const uint8_t* to, std::vector<uint8_t>& out) {
    put_bytes(out, pending_, static_cast<size_t>(to - pending_));
    pending_ = to;
  }

  // fuel -= N, checked, put in at `at` of the input; N filled in when the charge closes.
  void open_charge(const uint8_t* at, std::vector<uint8_t>& out) {
    if (!fuel_) return;
    flush(at, out);
    out.push_back(0x23);  // global.get
    put_leb(out, fuel_->fuel);
    out.push_back(0x42);  // i64.const, padded
    charges_.push_back(Charge{out.size()});
    out.insert(out.end(), kPaddedLeb, 0);
    put_fuel_check(out, *fuel_);
  }

  void close_charge(size_t index, std::vector<uint8_t>& out) {
    if (!fuel_) return;
    uint64_t n = std::clamp<uint64_t>(charges_[index].count, 1, INT64_MAX);
    uint8_t* p = out.data() + charges_[index].at;
    for (size_t i = 0; i < kPaddedLeb; ++i) {
      p[i] = static_cast<uint8_t>(n & 0x7f) | (i + 1 < kPaddedLeb ? 0x80 : 0x00);
      n >>= 7;
    }
  }

  // Keeps the block structure after `op`, which ends at `next` of the input: counts the
  // instruction toward the charge of the frame it stands in, opens and closes frames, and
  // charges loop heads.
  void structure(uint8_t op, const uint8_t* next, std::vector<uint8_t>& out) {
    Frame& top = frames_.back();
    switch (op) {
      case 0x0b:  // end
        if (top.kind == Frame::kFunction || top.kind == Frame::kLoop) close_charge(top.charge, out);
        frames_.pop_back();
        return;
      case 0x18:  // delegate ends a try
        if (top.kind != Frame::kTry) damaged("delegate outside a try");
        frames_.pop_back();
        return;
      case 0x05:  // else
        if (top.kind != Frame::kIf) damaged("else outside an if");
        return;
      case 0x07:  // catch
      case 0x19:  // catch_all
        if (top.kind != Frame::kTry) damaged("catch outside a try");
        return;
      default:
        break;
    }
    if (fuel_) charges_[top.charge].count += 1;
    const size_t charge = top.charge;
    switch (op) {
      case 0x02:
        frames_.push_back(Frame{Frame::kBlock, charge});
        break;
      case 0x03:
        open_charge(next, out);
        frames_.push_back(Frame{Frame::kLoop, fuel_ ? charges_.size() - 1 : 0});
        break;
      case 0x04:
        frames_.push_back(Frame{Frame::kIf, charge});
        break;
      case 0x06:
        frames_.push_back(Frame{Frame::kTry, charge});
        break;
      default:
        break;
    }
  }

  static void memarg(SectionReader& r) {
    if (r.leb() >= 64) r.fail_now();  // an explicit memory index: not known here
    r.leb();
  }

  // Reads the immediates of `op`.
  static Decoded instruction(uint8_t op, SectionReader& r) {
    switch (op) {
      case 0x00: case 0x01: case 0x05: case 0x0b: case 0x0f: case 0x19: case 0x1a: case 0x1b:
      case 0xd1:
        return {};
      case 0x02: case 0x03: case 0x04: case 0x06:  // block type: empty, a value type or a type index
      case 0x07: case 0x08: case 0x09: case 0x18:  // tag or depth
      case 0x0c: case 0x0d:                        // br, br_if
      case 0x10:                                   // call
      case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:  // locals, globals
      case 0x25: case 0x26:                        // table.get, table.set
      case 0x3f: case 0x40:                        // memory.size, memory.grow
      case 0xd2:                                   // ref.func
      case 0x42:                                   // i64.const
        r.leb();
        return {};
      case 0x41:  // i32.const
        return Decoded{std::nullopt, static_cast<uint32_t>(r.sleb32())};
      case 0x0e:  // br_table
        for (uint64_t n = r.leb(); r.ok() && n > 0; --n) r.leb();
        r.leb();
        return {};
      case 0x11:  // call_indirect
        r.leb();
        r.leb();
        return {};
      case 0x1c:  // select with types
        for (uint64_t n = r.leb(); r.ok() && n > 0; --n) value_type(r);
        return {};
      case 0x43:
        r.skip(4);
        return {};
      case 0x44:
        r.skip(8);
        return {};
      case 0xd0:  // ref.null
        if (const uint8_t t = r.byte(); t != 0x70 && t != 0x6f) r.fail_now();
        return {};
      case 0xfc:
        return Decoded{misc(r), std::nullopt};
      case 0xfd:
        simd(r);
        return {};
      default:
        if (op >= 0x28 && op <= 0x3e) memarg(r);
        else if (op < 0x45 || op > 0xc4) r.fail_now();
        return {};
    }
  }

  static void value_type(SectionReader& r) {
    const uint8_t t = r.byte();
    if (t != 0x7f && t != 0x7e && t != 0x7d && t != 0x7c && t != 0x7b && t != 0x70 && t != 0x6f) r.fail_now();
  }

  // An index immediate; more than 32 bits is no valid index.
  static uint32_t index(SectionReader& r) {
    const uint64_t v = r.leb();
    if (v > UINT32_MAX) r.fail_now();
    return static_cast<uint32_t>(v);
  }

  static std::optional<BulkOp> misc(SectionReader& r) {
    const uint64_t sub = r.leb();
    if (sub <= 7) return std::nullopt;  // saturating truncations
    std::optional<BulkOp> bulk;
    switch (sub) {
      case 8: case 10: case 12: case 14: {  // memory.init, memory.copy, table.init, table.copy
        const uint32_t first = index(r);
        const uint32_t second = index(r);
        bulk = BulkOp{static_cast<uint32_t>(sub), first, second};
        // The memory index of memory.init and both of memory.copy: only the one memory.
        if ((sub == kMemoryInit && second != 0) || (sub == kMemoryCopy && (first != 0 || second != 0))) r.fail_now();
        break;
      }
      case 9: case 11: case 13: case 15: case 16: case 17: {
        const uint32_t first = index(r);
        if (is_bulk(sub)) bulk = BulkOp{static_cast<uint32_t>(sub), first, 0};
        if (sub == kMemoryFill && first != 0) r.fail_now();
        break;
      }
      default:
        r.fail_now();
        break;
    }
    return bulk;
  }

  static void simd(SectionReader& r) {
    const uint64_t sub = r.leb();
    if (sub <= 11 || sub == 92 || sub == 93) return memarg(r);
    if (sub == 12 || sub == 13) return r.skip(16);
    if (sub >= 21 && sub <= 34) {
      r.byte();  // lane
      return;
    }
    if (sub >= 84 && sub <= 91) {
      memarg(r);
      r.byte();
      return;
    }
    if (sub > 255) r.fail_now();
  }

  std::optional<FuelGlobals> fuel_;
  BulkHelpers& helpers_;
  std::vector<Frame> frames_;
  std::vector<Charge> charges_;
  const uint8_t* pending_ = nullptr;  // the input from here on is not yet copied
};

}  // namespace

PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings) {
  static constexpr uint8_t kHeader[8] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kHeader, 8) != 0) damaged("bad magic or version");

  struct Section {
    uint8_t id;
    std::span<const uint8_t> body;
  };
  std::vector<Section> sections;
  {
    SectionReader module(bytes.subspan(8));
    while (module.ok() && !module.at_end()) {
      const uint8_t id = module.byte();
      const uint64_t size = module.leb();
      const uint8_t* const at = module.pos();
      module.skip(size);
      if (!module.ok()) break;
      if (section_rank(id) == 100) damaged("unknown section " + std::to_string(id));
      sections.push_back(Section{id, std::span<const uint8_t>(at, static_cast<size_t>(size))});
    }
    if (!module.ok()) damaged("a section is cut short");
  }
  auto find = [&](uint8_t id) -> const Section* {
    for (const Section& s : sections) {
      if (s.id == id) return &s;
    }
    return nullptr;
  };

  PreparedModule out;
  std::vector<std::string> types;
  if (const Section* s = find(kType)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) types.push_back(read_func_type(r));
    if (!r.ok()) damaged("the type section is cut short");
  }
  auto type_of = [&](uint64_t index) -> const std::string* {
    return index < types.size() ? &types[static_cast<size_t>(index)] : nullptr;
  };

  std::vector<uint64_t> func_types;  // imported functions first
  std::vector<uint8_t> table_types;  // the element type of each table, imported ones first
  uint64_t global_imports = 0;
  if (const Section* s = find(kImport)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const std::string_view module_name = r.name();
      const std::string_view field = r.name();
      const uint8_t kind = r.byte();
      const std::string where = std::string(module_name) + "::" + std::string(field);
      const WasiSignature* wasi = nullptr;
      if (module_name == kWasiModule) {
        for (const auto& w : kWasi) {
          if (w.name == field) wasi = &w;
        }
      }
      const bool known = wasi != nullptr && kind == 0;
      if (!known && out.import_error.empty()) out.import_error = "unknown import: " + where + " is not provided by the host";
      switch (kind) {
        case 0: {
          const uint64_t type = r.leb();
          func_types.push_back(type);
          const std::string* sig = type_of(type);
          if (known && out.import_error.empty() && (sig == nullptr || *sig != wasi->sig)) {
            out.import_error = "incompatible import type for " + where;
          }
          break;
        }
        case 1:
          table_types.push_back(r.byte());
          skip_limits(r);
          ++out.info.table_count;
          break;
        case 2: {
          const uint8_t flags = r.byte();
          const uint64_t min = r.leb();
          if (flags & 1) r.leb();
          if (out.info.memory_count++ == 0) out.info.memory_min_pages = min;
          break;
        }
        case 3:
          r.byte();
          r.byte();
          ++global_imports;
          break;
        case 4:
          r.byte();
          r.leb();
          break;
        default:
          damaged("an import of unknown kind");
      }
    }
    if (!r.ok()) damaged("the import section is cut short");
  }
  if (const Section* s = find(kFunction)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) func_types.push_back(r.leb());
    if (!r.ok()) damaged("the function section is cut short");
  }
  if (const Section* s = find(kTable)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      table_types.push_back(r.byte());
      skip_limits(r);
      ++out.info.table_count;
    }
    if (!r.ok()) damaged("the table section is cut short");
  }
  uint64_t defined_globals = 0;
  if (const Section* s = find(kGlobal)) {
    SectionReader r(s->body);
    defined_globals = r.leb();
    if (!r.ok()) damaged("the global section is cut short");
    if (defined_globals > UINT32_MAX) damaged("too many globals");
  }
  bool has_start = false;
  out.info.start_error = "failed to find function export \"_start\"";
  if (const Section* s = find(kExport)) {
    SectionReader r(s->body);
    for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      const std::string_view name = r.name();
      const uint8_t kind = r.byte();
      const uint64_t index = r.leb();
      if (settings.fuel && name == kFuelFlagExport) {
        throw WasmError::compile(std::string("the module exports \"") + kFuelFlagExport +
                                 "\", a name the host reserves");
      }
      if (name == "_start" && kind == 0 && !has_start) {
        has_start = true;
        const std::string* sig = index < func_types.size() ? type_of(func_types[static_cast<size_t>(index)]) : nullptr;
        if (sig == nullptr || *sig != ":") {
          out.info.start_error = "the function export \"_start\" takes parameters or returns results";
        } else {
          out.info.start_error.clear();
        }
      }
    }
    if (!r.ok()) damaged("the export section is cut short");
  }

  // The fuel globals come after every other global.
  const uint64_t fuel_global = global_imports + defined_globals;
  const uint64_t flag_global = fuel_global + 1;
  if (settings.fuel && flag_global > UINT32_MAX) damaged("too many globals");
  std::optional<FuelGlobals> fuel;
  if (settings.fuel) fuel = FuelGlobals{static_cast<uint32_t>(fuel_global), static_cast<uint32_t>(flag_global)};

  // The code first: it decides which functions are added for bulk instructions, and so what
  // the type and function sections gain.
  if (types.size() >= UINT32_MAX || func_types.size() >= UINT32_MAX) damaged("too many types or functions");
  BulkHelpers helpers(static_cast<uint32_t>(func_types.size()), static_cast<uint32_t>(types.size()),
                      std::move(table_types), fuel);
  std::vector<uint8_t> code;  // the code section's body but its count and the added functions
  uint64_t code_count = 0;
  if (const Section* s = find(kCode)) {
    SectionReader r(s->body);
    CodeWriter writer(fuel, helpers);
    code.reserve(s->body.size() + (fuel ? s->body.size() / 2 : 64));
    code_count = r.leb();
    std::vector<uint8_t> function;
    for (uint64_t i = 0; r.ok() && i < code_count; ++i) {
      const uint64_t size = r.leb();
      const uint8_t* const at = r.pos();
      r.skip(size);
      if (!r.ok()) break;
      function.clear();
      writer.function(std::span<const uint8_t>(at, static_cast<size_t>(size)), function);
      put_leb(code, function.size());
      put_bytes(code, function.data(), function.size());
    }
    if (!r.ok() || !r.at_end()) damaged("the code section is damaged");
  }

  std::vector<uint8_t>& m = out.bytes;
  const size_t code_size = find(kCode) != nullptr ? find(kCode)->body.size() : 0;
  m.reserve(bytes.size() - code_size + code.size() + 4096);
  put_bytes(m, kHeader, 8);
  auto put_section = [&](uint8_t id, std::span<const uint8_t> body) {
    m.push_back(id);
    put_leb(m, body.size());
    put_bytes(m, body.data(), body.size());
  };
  std::vector<uint8_t> body;
  // Fuel: a counter starting at the run's fuel (capped to the signed range) and the flag.
  auto fuel_globals = [&](std::vector<uint8_t>& b) {
    const int64_t start = *settings.fuel > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                            : static_cast<int64_t>(*settings.fuel);
    b.insert(b.end(), {0x7e, 0x01, 0x42});
    put_sleb(b, start);
    b.push_back(0x0b);
    b.insert(b.end(), {0x7f, 0x01, 0x41, 0x00, 0x0b});
  };
  auto fuel_export = [&](std::vector<uint8_t>& b) {
    const std::string_view name = kFuelFlagExport;
    put_leb(b, name.size());
    put_bytes(b, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    b.push_back(0x03);
    put_leb(b, flag_global);
  };
  // A section with `added` entries more, which `append` writes after the section's own; as it
  // stands when nothing is added.
  auto put_extended = [&](const Section& section, uint64_t added, const auto& append) {
    if (added == 0) {
      put_section(section.id, section.body);
      return;
    }
    SectionReader r(section.body);
    body.clear();
    put_leb(body, r.leb() + added);
    if (!r.ok()) damaged("a section is cut short");
    put_bytes(body, r.pos(), static_cast<size_t>(r.end() - r.pos()));
    append(body);
    put_section(section.id, body);
  };
  bool globals_written = !settings.fuel, exports_written = !settings.fuel;
  auto write_pending = [&](int rank) {
    if (!globals_written && rank > section_rank(kGlobal)) {
      body.clear();
      put_leb(body, 2);
      fuel_globals(body);
      put_section(kGlobal, body);
      globals_written = true;
    }
    if (!exports_written && rank > section_rank(kExport)) {
      body.clear();
      put_leb(body, 1);
      fuel_export(body);
      put_section(kExport, body);
      exports_written = true;
    }
  };

  for (const Section& s : sections) {
    if (s.id != kCustom) write_pending(section_rank(s.id));
    SectionReader r(s.body);
    switch (s.id) {
      case kMemory: {
        // Every defined memory's maximum is clamped to the limit, so that growing beyond it
        // fails inside the module. A minimum above the limit is kept, and refused when the
        // module is instantiated. Shared and 64-bit memories are kept as they are and refused
        // by the check of the prepared module.
        body.clear();
        const uint64_t n = r.leb();
        put_leb(body, n);
        for (uint64_t i = 0; r.ok() && i < n; ++i) {
          const uint8_t flags = r.byte();
          const uint64_t min = r.leb();
          uint64_t max = (flags & 1) ? r.leb() : 0;
          if (out.info.memory_count++ == 0) out.info.memory_min_pages = min;
          if (flags > 1) {
            body.push_back(flags);
            put_leb(body, min);
            if (flags & 1) put_leb(body, max);
            continue;
          }
          if (flags == 0 || max > settings.max_memory_pages) max = std::max(settings.max_memory_pages, min);
          body.push_back(0x01);
          put_leb(body, min);
          put_leb(body, max);
        }
        if (!r.ok() || !r.at_end()) damaged("the memory section is damaged");
        put_section(kMemory, body);
        break;
      }
      case kType:
        put_extended(s, helpers.types().size(), [&](std::vector<uint8_t>& b) {
          for (const auto& type : helpers.types()) put_bytes(b, type.data(), type.size());
        });
        break;
      case kFunction:
        put_extended(s, helpers.count(), [&](std::vector<uint8_t>& b) {
          for (const uint32_t type : helpers.type_indices()) put_leb(b, type);
        });
        break;
      case kGlobal:
        put_extended(s, settings.fuel ? 2 : 0, fuel_globals);
        globals_written = true;
        break;
      case kExport:
        put_extended(s, settings.fuel ? 1 : 0, fuel_export);
        exports_written = true;
        break;
      case kCode: {
        // Straight into the module: the code is most of it.
        body.clear();
        put_leb(body, code_count + helpers.count());
        const size_t count_size = body.size();
        helpers.bodies(body);
        m.push_back(kCode);
        put_leb(m, body.size() + code.size());
        put_bytes(m, body.data(), count_size);
        put_bytes(m, code.data(), code.size());
        std::vector<uint8_t>().swap(code);
        put_bytes(m, body.data() + count_size, body.size() - count_size);
        break;
      }
      default:
        put_section(s.id, s.body);
        break;
    }
  }
  write_pending(100);
  if (settings.fuel) out.info.fuel = true;
  return out;
}

}  // namespace hv::wasm
