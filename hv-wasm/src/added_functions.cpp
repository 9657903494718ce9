// Bodies of the functions the rewriting adds. The engine looks for an interrupt at loop heads
// and function entries only, and one bulk instruction (or the copy of one large data segment
// when a module is instantiated) may take seconds: these functions do the same work in
// slices within a loop, so the time limit is seen between them.
#include "added_functions.hpp"

#include <algorithm>

namespace hv::wasm {

using binary::Emitter;
namespace misc = binary::misc;
namespace op = binary::op;

namespace {

constexpr std::uint32_t kMemorySlice = 256 * 1024;
constexpr std::uint32_t kTableSlice = 4096;
// What copying one segment costs beyond its contents (its memory.init and data.drop), in
// bytes copied in the same time: 100,000 segments of no bytes took 10-30 ms here, 256 MiB
// in segments of 256 KiB 160-240 ms.
constexpr std::uint64_t kSegmentWork = 256;
// The most code of one part of the added start function: some 2,500 segments' copies at
// most (13 bytes each or more: two calls into the engine), far within what the optimising
// tier affords for a function.
constexpr std::size_t kStartPartBytes = 32 * 1024;
// What making an added function costs the host itself, beside what its compile costs the
// engine: its entry, its records, the memory they are copied through (some 400 bytes each
// here, in a module of 140,000 helpers; and 3 µs, a module refused after some 100,000 of them
// taking 0.34 s in all, its reading included).
constexpr CompileEstimate kMakingCost{512, 4'000};

bool is_table_op(std::uint32_t sub) {
  return sub == misc::kTableInit || sub == misc::kTableCopy || sub == misc::kTableFill;
}

// The instruction itself, on the operands on the stack.
void put_bulk_op(Emitter& e, const BulkOp& bulk) {
  switch (bulk.sub) {
    case misc::kMemoryInit: {
      const std::uint32_t immediates[] = {bulk.first, 0};
      e.misc(bulk.sub, immediates);
      break;
    }
    case misc::kMemoryCopy: {
      const std::uint32_t immediates[] = {0, 0};
      e.misc(bulk.sub, immediates);
      break;
    }
    case misc::kMemoryFill: {
      const std::uint32_t immediates[] = {0};
      e.misc(bulk.sub, immediates);
      break;
    }
    case misc::kTableInit:
    case misc::kTableCopy: {
      const std::uint32_t immediates[] = {bulk.first, bulk.second};
      e.misc(bulk.sub, immediates);
      break;
    }
    default: {  // table.fill
      const std::uint32_t immediates[] = {bulk.first};
      e.misc(bulk.sub, immediates);
      break;
    }
  }
}

// Writes the body of a bulk helper. Its operands are locals 0 (destination), 1 (value, or
// source offset) and 2 (length); it has no others.
class HelperWriter {
 public:
  HelperWriter(const BulkOp& bulk, std::optional<FuelGlobals> fuel, std::vector<std::uint8_t>& out)
      : e_(out), bulk_(bulk), slice_(slice_of(bulk)), fuel_(bulk.charged ? fuel : std::nullopt) {}

  // fill: one value written over a range of the destination.
  void fill() {
    prologue(false);
    forward(false);
  }
  // copy: a range to a range, which may overlap.
  void copy() {
    prologue(true);
    backward_when_higher();
    forward(true);
  }
  // init: a range of a segment to a range of the destination.
  void init() {
    prologue(true);
    forward(true);
  }

 private:
  static constexpr std::uint32_t kDest = 0, kSecond = 1, kLength = 2;

  // No locals; the fuel; the cases done at once; both ends checked before anything is written.
  void prologue(bool with_source) {
    e_.op(0x00);  // count of local declarations
    charge_fuel();
    e_.local_get(kLength).i32_const(slice_).op(op::kI32LeU).if_();
    whole_and_return();
    e_.end();
    // An end at 2^32 or beyond: the instruction itself traps (or, in a memory of 4 GiB
    // reaching exactly its end, does the work).
    end_beyond_32_bits(kDest);
    if (with_source) {
      end_beyond_32_bits(kSecond);
      e_.op(op::kI32Or);
    }
    e_.if_();
    whole_and_return();
    e_.end();
    // The instruction with a length of 0 at the far ends traps when the whole would not fit.
    e_.local_get(kDest).local_get(kLength).op(op::kI32Add).local_get(kSecond);
    if (with_source) e_.local_get(kLength).op(op::kI32Add);
    e_.i32_const(0);
    put_bulk_op(e_, bulk_);
  }

  // fuel -= length >> shift, checked.
  void charge_fuel() {
    if (!fuel_) return;
    e_.global_get(fuel_->fuel).local_get(kLength).op(op::kI64ExtendI32U);
    if (const std::uint32_t shift = fuel_shift_of(bulk_); shift != 0) e_.i64_const(shift).op(op::kI64ShrU);
    put_fuel_check(e_, *fuel_);
  }

  // i32 on the stack: whether local `offset` + length passes 2^32 - 1.
  void end_beyond_32_bits(std::uint32_t offset) {
    e_.local_get(offset).op(op::kI64ExtendI32U).local_get(kLength).op(op::kI64ExtendI32U).op(op::kI64Add);
    e_.i64_const(0xffffffff).op(op::kI64GtU);
  }

  void whole_and_return() {
    e_.local_get(kDest).local_get(kSecond).local_get(kLength);
    put_bulk_op(e_, bulk_);
    e_.op(op::kReturn);
  }

  // To a higher address a copy goes from the end down, so that no source is overwritten
  // before it is read; the first slice is done whole at the end.
  void backward_when_higher() {
    e_.local_get(kDest).local_get(kSecond).op(op::kI32GtU).if_();
    e_.loop();
    e_.local_get(kLength).i32_const(slice_).op(op::kI32Sub).local_set(kLength);
    e_.local_get(kDest).local_get(kLength).op(op::kI32Add);
    e_.local_get(kSecond).local_get(kLength).op(op::kI32Add);
    e_.i32_const(slice_);
    put_bulk_op(e_, bulk_);
    e_.local_get(kLength).i32_const(slice_).op(op::kI32GtU).br_if(0);
    e_.end();
    whole_and_return();
    e_.end();
  }

  // Slices from the start while more than one is left, then the rest.
  void forward(bool with_source) {
    e_.loop();
    e_.local_get(kDest).local_get(kSecond).i32_const(slice_);
    put_bulk_op(e_, bulk_);
    e_.local_get(kDest).i32_const(slice_).op(op::kI32Add).local_set(kDest);
    if (with_source) e_.local_get(kSecond).i32_const(slice_).op(op::kI32Add).local_set(kSecond);
    e_.local_get(kLength).i32_const(slice_).op(op::kI32Sub).local_tee(kLength);
    e_.i32_const(slice_).op(op::kI32GtU).br_if(0);
    e_.end();
    e_.local_get(kDest).local_get(kSecond).local_get(kLength);
    put_bulk_op(e_, bulk_);
    e_.end();
  }

  Emitter e_;
  BulkOp bulk_;
  std::uint32_t slice_;
  std::optional<FuelGlobals> fuel_;
};

}  // namespace

void put_fuel_check(Emitter& e, const FuelGlobals& g) {
  e.op(op::kI64Sub).global_set(g.fuel);
  e.global_get(g.fuel).i64_const(0).op(op::kI64LtS).if_();
  e.i32_const(1).global_set(g.flag).op(op::kUnreachable);
  e.end();
}

bool is_bulk(std::uint64_t sub) {
  return sub == misc::kMemoryInit || sub == misc::kMemoryCopy || sub == misc::kMemoryFill ||
         sub == misc::kTableInit || sub == misc::kTableCopy || sub == misc::kTableFill;
}

std::uint32_t slice_of(const BulkOp& bulk) { return is_table_op(bulk.sub) ? kTableSlice : kMemorySlice; }

std::uint32_t fuel_shift_of(const BulkOp& bulk) { return is_table_op(bulk.sub) ? 0 : 3; }

AddedFunctions::AddedFunctions(std::uint32_t first_function, std::vector<std::span<const std::uint8_t>> own_types,
                               std::vector<TableShape> tables, std::uint64_t table_elements,
                               std::optional<FuelGlobals> fuel)
    : first_function_(first_function),
      own_types_(std::move(own_types)),
      first_type_(static_cast<std::uint32_t>(own_types_.size())),
      tables_(std::move(tables)),
      table_elements_(table_elements),
      fuel_(fuel) {}

std::uint32_t AddedFunctions::bulk_helper(const BulkOp& bulk) {
  if (auto it = helpers_.find(bulk); it != helpers_.end()) return it->second;
  // (i32, i32, i32) -> () for all but table.fill, whose value is the table's reference type.
  const std::uint8_t value = bulk.sub == misc::kTableFill ? table_type(bulk.first) : binary::kI32;
  std::vector<std::uint8_t> body;
  body.reserve(256);  // a helper's whole body, grown at most once
  HelperWriter writer(bulk, fuel_, body);
  if (bulk.sub == misc::kMemoryFill || bulk.sub == misc::kTableFill) {
    writer.fill();
  } else if (bulk.sub == misc::kMemoryCopy || bulk.sub == misc::kTableCopy) {
    writer.copy();
  } else {
    writer.init();
  }
  const std::uint32_t index =
      add({binary::kFuncType, 0x03, binary::kI32, value, binary::kI32, 0x00}, std::move(body));
  helpers_.emplace(bulk, index);
  return index;
}

std::uint32_t AddedFunctions::grow_helper(std::uint32_t table) {
  if (auto it = grow_helpers_.find(table); it != grow_helpers_.end()) return it->second;
  std::vector<std::uint8_t> body = {0x01, 0x01, binary::kI32};  // one local: the size before
  Emitter e(body);
  constexpr std::uint32_t kValue = 0, kCount = 1, kBefore = 2;
  const std::uint32_t grown[] = {table};
  const std::uint32_t slice = kTableSlice;
  auto grow_or_trap = [&](auto count) {
    e.local_get(kValue);
    count();
    e.misc(misc::kTableGrow, grown).i32_const(0xffffffff).op(op::kI32Eq).if_().op(op::kUnreachable).end();
  };
  if (fuel_) {
    e.global_get(fuel_->fuel).local_get(kCount).op(op::kI64ExtendI32U);
    put_fuel_check(e, *fuel_);
  }
  // The tables' bound, over the tables a run may have (a module with more is not run).
  e.local_get(kCount).op(op::kI64ExtendI32U);
  for (std::uint32_t t = 0; t < std::min<std::size_t>(tables_.size(), 4); ++t) {
    const std::uint32_t sized[] = {t};
    e.misc(misc::kTableSize, sized).op(op::kI64ExtendI32U).op(op::kI64Add);
  }
  e.i64_const(static_cast<std::int64_t>(table_elements_)).op(op::kI64GtU).if_();
  e.i32_const(0xffffffff).op(op::kReturn).end();
  // Up to a slice at once, as the instruction itself.
  e.local_get(kCount).i32_const(slice).op(op::kI32LeU).if_();
  e.local_get(kValue).local_get(kCount).misc(misc::kTableGrow, grown).op(op::kReturn).end();
  // More only when all of it fits the table, in slices; a slice refused then (the system's
  // memory ran out) traps rather than leave the table grown by part.
  e.misc(misc::kTableSize, grown).local_tee(kBefore).op(op::kI64ExtendI32U);
  e.local_get(kCount).op(op::kI64ExtendI32U).op(op::kI64Add);
  e.i64_const(static_cast<std::int64_t>(table < tables_.size() ? tables_[table].max : 0)).op(op::kI64GtU).if_();
  e.i32_const(0xffffffff).op(op::kReturn).end();
  e.loop();
  grow_or_trap([&] { e.i32_const(slice); });
  e.local_get(kCount).i32_const(slice).op(op::kI32Sub).local_tee(kCount);
  e.i32_const(slice).op(op::kI32GtU).br_if(0);
  e.end();
  grow_or_trap([&] { e.local_get(kCount); });
  e.local_get(kBefore).end();
  const std::uint8_t value = table_type(table);
  const std::uint32_t index =
      add({binary::kFuncType, 0x02, value, binary::kI32, 0x01, binary::kI32}, std::move(body));
  grow_helpers_.emplace(table, index);
  return index;
}

std::uint32_t AddedFunctions::instantiation_start(std::span<const MovedSegment> elements,
                                                  std::span<const MovedSegment> data,
                                                  std::optional<std::uint32_t> then) {
  // The copies go into parts of at most kStartPartBytes each, which the start function calls
  // in order: one body for them all would pass what the engine takes for a function (a
  // million segments of one element each need some 13 MB of code), and cost its optimising
  // tier far more than it affords.
  std::vector<std::uint32_t> parts;
  std::vector<std::uint8_t> body;
  Emitter e(body);
  // What has been copied since the engine last looked at the time limit, in bytes (an
  // element counts as a slice of bytes over a slice of elements); each segment counts for
  // some more, its instructions' own cost. A segment longer than a slice is copied by the
  // helper, which looks between its slices; its last slice comes after. A part's entry is a
  // look too.
  std::uint64_t unchecked = 0;
  auto end_part = [&] {
    if (body.empty()) return;
    e.end();
    std::vector<std::uint8_t> part = {0x00};  // count of local declarations
    part.insert(part.end(), body.begin(), body.end());
    parts.push_back(add({binary::kFuncType, 0x00, 0x00}, std::move(part)));
    body.clear();
    unchecked = 0;
  };
  auto copy = [&](const MovedSegment& segment, const BulkOp& init, std::uint32_t drop_sub) {
    if (body.size() >= kStartPartBytes) end_part();
    const std::uint64_t slice = slice_of(init);
    const std::uint64_t unit = kMemorySlice / slice;
    const std::uint64_t work = std::min<std::uint64_t>(segment.length, slice) * unit + kSegmentWork;
    if (unchecked + work > kMemorySlice) {
      e.loop().end();  // a loop head, where the engine looks
      unchecked = 0;
    }
    binary::put_bytes(body, segment.offset);
    e.i32_const(0).i32_const(static_cast<std::uint32_t>(segment.length));
    if (segment.length <= slice) {
      put_bulk_op(e, init);
      unchecked += work;
    } else {
      e.call(bulk_helper(init));
      unchecked = ((segment.length - 1) % slice + 1) * unit + kSegmentWork;
    }
    const std::uint32_t drop[] = {segment.index};
    e.misc(drop_sub, drop);
  };
  for (const MovedSegment& segment : elements) {
    copy(segment, BulkOp{misc::kTableInit, segment.index, segment.table, false}, misc::kElemDrop);
  }
  for (const MovedSegment& segment : data) copy(segment, BulkOp{misc::kMemoryInit, segment.index, 0, false}, misc::kDataDrop);
  end_part();
  e.op(0x00);  // count of local declarations
  for (const std::uint32_t part : parts) e.call(part);
  if (then) e.call(*then);
  e.end();
  return add({binary::kFuncType, 0x00, 0x00}, std::move(body));
}

std::uint32_t AddedFunctions::add(std::vector<std::uint8_t> type, std::vector<std::uint8_t> body) {
  if (first_function_ + type_indices_.size() >= UINT32_MAX) binary::damaged("too many functions");
  const std::uint32_t index = first_function_ + static_cast<std::uint32_t>(type_indices_.size());
  type_indices_.push_back(type_index(std::move(type)));
  const CompileEstimate cost = added_body_estimate(body);
  estimate_ = CompileEstimate{estimate_.bytes + cost.bytes + kMakingCost.bytes,
                              estimate_.nanos + cost.nanos + kMakingCost.nanos};
  making_ = CompileEstimate{making_.bytes + kMakingCost.bytes, making_.nanos + kMakingCost.nanos};
  binary::put_leb(entries_, body.size());
  binary::put_bytes(entries_, body);
  return index;
}

std::uint8_t AddedFunctions::table_type(std::uint32_t table) const {
  return table < tables_.size() ? tables_[table].type : binary::kFuncRef;
}

std::uint32_t AddedFunctions::type_index(std::vector<std::uint8_t> type) {
  if (auto it = type_indices_by_type_.find(type); it != type_indices_by_type_.end()) return it->second;
  std::uint32_t index;
  const auto own = std::find_if(own_types_.begin(), own_types_.end(), [&](std::span<const std::uint8_t> entry) {
    return std::equal(entry.begin(), entry.end(), type.begin(), type.end());
  });
  if (own != own_types_.end()) {
    index = static_cast<std::uint32_t>(own - own_types_.begin());
  } else {
    if (first_type_ + types_.size() >= UINT32_MAX) binary::damaged("too many types");
    index = first_type_ + static_cast<std::uint32_t>(types_.size());
    types_.push_back(type);
  }
  type_indices_by_type_.emplace(std::move(type), index);
  return index;
}

}  // namespace hv::wasm
