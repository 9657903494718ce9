// The functions the module rewriting adds: helpers that do a long bulk instruction in slices
// the time limit can stop between, and the start function that copies large active data
// segments the same way; with the fuel counting they charge.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "binary.hpp"
#include "code_cost.hpp"

namespace hv::wasm {

// The fuel counter and the flag set when it runs out, as global indices.
struct FuelGlobals {
  std::uint32_t fuel;
  std::uint32_t flag;
};

// With the fuel and an amount (i64) on the stack: fuel = fuel - amount; if fuel < 0 { flag =
// 1; unreachable }
void put_fuel_check(binary::Emitter& e, const FuelGlobals& g);

// A bulk instruction: its sub-opcode after the misc prefix and its two immediates (segment or
// table indices; 0 where it has fewer); `charged` when its length costs fuel.
struct BulkOp {
  std::uint32_t sub;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool charged = true;
  friend auto operator<=>(const BulkOp&, const BulkOp&) = default;
};

bool is_bulk(std::uint64_t sub);
// How much one slice of a bulk instruction does: 256 KiB of memory, 4096 table elements
// (each well under a millisecond even on a slow machine). A length up to a slice is done at
// once.
std::uint32_t slice_of(const BulkOp& op);
// The fuel of a bulk instruction beyond its own unit: length >> shift (one per 8 bytes of
// memory, one per table element).
std::uint32_t fuel_shift_of(const BulkOp& op);

// A table as the added functions see it: its element type, and the most elements it may
// hold (its declared maximum, or the engine's limit for one table).
struct TableShape {
  std::uint8_t type;
  std::uint64_t max;
};

// The most elements one table may hold for the engine.
inline constexpr std::uint64_t kEngineTableElements = 10'000'000;

// The contents of an active data or element segment, moved to a passive one (itself made
// passive, or one added): the passive segment's index, the active one's offset expression
// (without its end), the length (bytes or elements) and, of an element segment, its table.
struct MovedSegment {
  std::uint32_t index;
  std::span<const std::uint8_t> offset;
  std::uint64_t length;
  std::uint32_t table = 0;
};

// The functions added to a module, numbered after its own functions, and the function types
// they need beyond the module's, numbered after its own types: a type the module has (the
// same bytes) is used as it is, never added again, so that a module with as many types as
// the engine takes still has no more.
class AddedFunctions {
 public:
  // `own_types`: the module's type section entries, in order; they must outlive this.
  // `tables`: imported ones first; the tables of a run hold at most `table_elements` in all.
  AddedFunctions(std::uint32_t first_function, std::vector<std::span<const std::uint8_t>> own_types,
                 std::vector<TableShape> tables, std::uint64_t table_elements, std::optional<FuelGlobals> fuel);

  // The function that does `op` on its three operands (destination, value or source,
  // length) as the instruction would, in slices when the length is over one: it traps when
  // and only when the instruction would, before writing anything.
  std::uint32_t bulk_helper(const BulkOp& op);
  // The function that does table.grow of `table` on its two operands (value, count) as the
  // instruction would, but gives -1 when the tables would hold more than their bound in all,
  // and grows by more than a slice in slices (the engine looks at the time limit between
  // them) once it knows the whole growth fits the table. It charges fuel for every element.
  std::uint32_t grow_helper(std::uint32_t table);
  // A start function that copies `elements`, then `data`, each in their order, as
  // instantiation would have (the offset, then table.init or memory.init, in slices, then
  // elem.drop or data.drop; fuel is not charged) and then calls `then`, the module's own
  // start function, when it has one. The engine looks at the time limit at least once a
  // slice copied, within a segment or across segments. The copies stand in functions of a
  // few thousand segments each, which the start function calls in order, so that any number
  // of segments fits what the engine takes for a body and what its optimising tier affords.
  std::uint32_t instantiation_start(std::span<const MovedSegment> elements, std::span<const MovedSegment> data,
                                    std::optional<std::uint32_t> then);

  std::size_t count() const { return type_indices_.size(); }
  // What making them costs the host, and that with what the engine's baseline compile of
  // their bodies takes (code_cost.hpp), in all.
  const CompileEstimate& making() const { return making_; }
  const CompileEstimate& estimate() const { return estimate_; }
  // The function types to append to the type section.
  const std::vector<std::vector<std::uint8_t>>& types() const { return types_; }
  // The type section entry of each function, in order.
  const std::vector<std::uint32_t>& type_indices() const { return type_indices_; }
  // The code section entries (size and body) of the functions, in order.
  std::span<const std::uint8_t> entries() const { return entries_; }

 private:
  std::uint32_t add(std::vector<std::uint8_t> type, std::vector<std::uint8_t> body);
  // The element type of `table` (funcref for one the module lacks: the engine refuses it).
  std::uint8_t table_type(std::uint32_t table) const;
  std::uint32_t type_index(std::vector<std::uint8_t> type);

  std::uint32_t first_function_;
  std::vector<std::span<const std::uint8_t>> own_types_;
  std::uint32_t first_type_;
  std::map<std::vector<std::uint8_t>, std::uint32_t> type_indices_by_type_;
  std::vector<TableShape> tables_;
  std::uint64_t table_elements_;
  std::optional<FuelGlobals> fuel_;
  std::map<BulkOp, std::uint32_t> helpers_;
  std::map<std::uint32_t, std::uint32_t> grow_helpers_;
  std::vector<std::vector<std::uint8_t>> types_;
  std::vector<std::uint32_t> type_indices_;
  // The code section entries of the functions, one after the other: many small ones, kept in
  // one buffer, cost the host no allocation of their own.
  std::vector<std::uint8_t> entries_;
  CompileEstimate making_;
  CompileEstimate estimate_;
};

}  // namespace hv::wasm
