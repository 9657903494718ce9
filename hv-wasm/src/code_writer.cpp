// Rewriting function bodies: long bulk instructions and table.grow become calls of added
// helpers, short ones are counted along every path with a look at the time limit once a
// slice's worth is met, and fuel counting is put in when fuel is set.
#include "code_writer.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace hv::wasm {

using binary::damaged;
using binary::Reader;
namespace misc = binary::misc;

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The rules by which the rewriting adds code to a body, and what the refusal of a body grown
// too far says each does.
enum Rule : size_t { kFuel, kGrowth, kBulk, kRules };
constexpr const char* kRuleText[kRules] = {"counts fuel", "does table.grow in slices",
                                           "does bulk memory and table instructions in slices"};

// Rewrites function bodies instruction by instruction: bulk instructions whose length is not
// a constant of at most a slice become calls of their added helper, and table.grow a call of
// its table's; the work of the bulk instructions kept is counted on the worst path since the
// engine last looked at the time limit (a function's entry, a loop head; after a call, a
// callee's last slice), and one that would take it past a slice is done by its helper too,
// whose entry is a look; and, when fuel is counted, every instruction is charged in advance
// at its function's entry or the head of the loop it stands in (a bulk instruction of
// constant length with its length's fuel). What the engine's optimising tier would spend on
// each body is estimated on the way. The decoding must agree with the engine's for every
// instruction the engine accepts, so that nothing is taken for an instruction that is not
// one and every loop the engine sees was charged; an instruction outside the table below
// ends the preparation with an error.
class CodeWriter {
 public:
  CodeWriter(std::optional<FuelGlobals> fuel, AddedFunctions& added) : fuel_(fuel), added_(added) {}

  // Whether a memory.init or data.drop stood in the bodies rewritten so far.
  bool names_data_segments() const { return names_data_segments_; }
  // What the engine's optimising tier is estimated to spend on the costliest body rewritten
  // so far (see kCallCost).
  uint64_t most_cost() const { return most_cost_; }

  // What the host's rules added to the body rewritten last, in bytes (Rule), less what they
  // took away.
  const std::array<int64_t, kRules>& grown() const { return grown_; }

  // What the engine's optimising tier is estimated to spend on all bodies rewritten so far.
  uint64_t total_cost() const { return total_cost_; }

  // Rewrites one function body (locals and code, without its size) of a function of `params`
  // parameters into `out`.
  void function(std::span<const uint8_t> body, uint64_t params, std::vector<uint8_t>& out) {
    Reader r(body);
    const uint8_t* const begin = r.pos();
    const uint64_t slots = saturating_add(params, read_local_declarations(r));
    if (!r.ok()) damaged("a function's locals are cut short");
    // The input is copied in runs, up to where something is put in or replaced.
    pending_ = begin;
    frames_.clear();
    charges_.clear();
    cost_ = 0;
    grown_ = {};
    loops_ = 0;
    joins_ = 0;
    work_ = 0;  // the engine looks at the time limit at a function's entry
    open_charge(r.pos(), out);
    frames_.push_back(Frame{Frame::kFunction, 0});
    std::optional<uint32_t> last_constant;  // of an i32.const just before
    while (!frames_.empty()) {
      if (!r.ok() || r.at_end()) damaged("a function's code is cut short");
      const uint8_t* const at = r.pos();
      const uint8_t op = r.byte();
      Decoded d = instruction(op, r);
      if (!r.ok()) damaged("a function's code cannot be decoded");
      names_data_segments_ = names_data_segments_ || d.names_data_segment;
      cost_ += 1 + d.targets + (d.engine_call ? kCallCost : 0) + (opens_block(op) ? kBlockCost : 0);
      if (op == 0x03) {
        ++loops_;
      } else if (opens_block(op) || op == 0x05 || op == 0x0d) {  // and else, br_if
        ++joins_;
      }
      joins_ += d.targets;
      if (d.grown_table) {
        replace(at, r.pos(), added_.grow_helper(*d.grown_table), Rule::kGrowth, out);
        work_ = kUnknownWork;
      } else if (d.bulk && !(last_constant && *last_constant <= slice_of(*d.bulk))) {
        replace(at, r.pos(), added_.bulk_helper(*d.bulk), Rule::kBulk, out);
        work_ = kUnknownWork;
      } else if (d.bulk) {
        kept_bulk(*d.bulk, *last_constant, at, r.pos(), out);
      }
      structure(op, r.pos(), out);
      last_constant = d.constant;
    }
    if (!r.at_end()) damaged("a function has code after its end");
    flush(r.pos(), out);
    cost_ = saturating_add(cost_, slots_cost(slots, loops_, joins_));
    most_cost_ = std::max(most_cost_, cost_);
    total_cost_ = saturating_add(total_cost_, cost_);
  }

 private:
  struct Frame {
    enum Kind : uint8_t { kFunction, kBlock, kLoop, kIf, kTry } kind;
    size_t charge;  // the charge its instructions count toward
    // The work since the engine last looked, on the worst path: at the frame's start (an if's
    // condition taken or not), and on the worst path that reaches its end by a branch or
    // from an arm already ended.
    uint64_t work_at_start = 0;
    uint64_t work_at_end = 0;
    bool has_else = false;
  };
  struct Charge {
    size_t at;  // of the padded constant in the output
    uint64_t count = 0;
  };
  // What decoding found beyond the immediates' extent.
  struct Decoded {
    std::optional<BulkOp> bulk;
    std::optional<uint32_t> constant;  // of i32.const
    bool names_data_segment = false;   // memory.init, data.drop
    std::optional<uint32_t> grown_table;  // of table.grow
    bool engine_call = false;          // a call, or an instruction the engine does by a call
    uint64_t targets = 0;              // of br_table
  };

  static constexpr size_t kPaddedLeb = 10;
  // The most work the engine may do between two looks at the time limit, in bytes of memory
  // written (a slice), and what a bulk instruction costs beyond its length.
  static constexpr uint64_t kMostWork = 256 * 1024;
  static constexpr uint64_t kInstructionWork = 256;
  // After a call: the callee's work since its own last look is not known here, only that it
  // is at most a slice.
  static constexpr uint64_t kUnknownWork = kMostWork;
  // What the engine's optimising tier spends on a call (or an instruction it does by calling
  // into the engine) in units of an ordinary instruction: about 7-10 KB of its memory and 70-
  // 180 µs here against some 200 bytes and 2 µs (a function of 20,000 such calls took 1.4-1.5
  // s and 110-150 MB to compile, one of 160,000 additions 0.3 s and 34 MB).
  static constexpr uint64_t kCallCost = 48;
  // And on a block, loop, if or try: 2.4-2.8 KB each in a function of 20,000 or 40,000 empty
  // loops, and more where calls stand between them (a function of 12,000 loops each holding a
  // fill took 3.3 s and 250 MB, one of 15,000 ifs each holding one 3.5 s and 330 MB).
  static constexpr uint64_t kBlockCost = 16;

  // What it spends beyond the instructions, in bytes of its memory (a unit is about 200; a
  // unit of time about 2 µs here): for the locals and parameters of a function (its slots),
  // it makes a constant of each at the entry, keeps a value of each in every block of the
  // function's graph and makes a phi of each at every loop head, which no count of
  // instructions shows (a function of 50,000 locals and 1,000 loops, 20 KB, took it 9-45 s
  // and 1.95 GB; 10,000 empty functions of 50,000 locals, 80 KB, 55 s and 8 GB, where the
  // baseline tier took 7.5 s and 32 MB); and the loops of one function cost it in
  // proportion to their count squared (one of 10,000 small loops took 1.4 s and 150 MB, of
  // 20,000 6.5 s and 500 MB, of 40,000 45 s and 1.8 GB).
  static constexpr uint64_t kUnitBytes = 200;
  static constexpr uint64_t kEntrySlotBytes = 160;  // a slot at the entry, a constant 0 (measured: 120-150)
  static constexpr uint64_t kLoopSlotBytes = 32;   // a slot at a loop head (measured: 28)
  static constexpr uint64_t kJoinSlotBytes = 12;   // in a block, if, else or branch (measured: 12)
  static constexpr uint64_t kLoopPairQuarters = 5;  // quarter bytes per pair of loops (measured: 4.4)
  // What a charge of fuel costs it: its dozen instructions.
  static constexpr uint64_t kChargeCost = 12;

  static bool opens_block(uint8_t op) { return op == 0x02 || op == 0x03 || op == 0x04 || op == 0x06; }

  static uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

  // What the slots and the loops of a function of `loops` loops and `joins` other blocks cost
  // the optimising tier beyond its instructions, in units.
  static uint64_t slots_cost(uint64_t slots, uint64_t loops, uint64_t joins) {
    const uint64_t per_slot = saturating_add(
        kEntrySlotBytes, saturating_add(saturating_mul(loops, kLoopSlotBytes), saturating_mul(joins, kJoinSlotBytes)));
    const uint64_t loop_pairs = saturating_mul(saturating_mul(loops, loops), kLoopPairQuarters) / 4;
    return saturating_add(saturating_mul(slots, per_slot), loop_pairs) / kUnitBytes;
  }

  // The instruction from `at` to `next` of the input replaced by a call of `function`.
  void replace(const uint8_t* at, const uint8_t* next, uint32_t function, Rule rule, std::vector<uint8_t>& out) {
    flush(at, out);
    const size_t before = out.size();
    binary::Emitter(out).call(function);
    grown_[rule] += static_cast<int64_t>(out.size() - before) - (next - at);
    pending_ = next;
  }

  // A bulk instruction of constant length, at `at` of the input: kept as it is, unless its work
  // would take the work since the engine last looked past a slice; then its helper, whose
  // entry is a look, does it (at once: it is no longer than a slice). A call keeps the body
  // as small as the instruction and costs the engine's optimising tier no more (a loop put
  // before each of a long line of them made its cost grow faster than the line).
  void kept_bulk(const BulkOp& bulk, uint32_t length, const uint8_t* at, const uint8_t* next,
                 std::vector<uint8_t>& out) {
    const uint64_t work = uint64_t{length} * (kMostWork / slice_of(bulk)) + kInstructionWork;
    if (work_ + work > kMostWork) {
      replace(at, next, added_.bulk_helper(bulk), Rule::kBulk, out);
      work_ = work;
      return;
    }
    work_ += work;
    if (fuel_) charges_[frames_.back().charge].count += length >> fuel_shift_of(bulk);
  }

  // A branch to the label `depth` frames out: the work so far reaches its target.
  void branch(uint64_t depth) {
    if (depth >= frames_.size()) return;  // no such label: the engine refuses the code
    Frame& target = frames_[frames_.size() - 1 - static_cast<size_t>(depth)];
    if (target.kind != Frame::kLoop) target.work_at_end = std::max(target.work_at_end, work_);
  }

  void flush(const uint8_t* to, std::vector<uint8_t>& out) {
    binary::put_bytes(out, std::span<const uint8_t>(pending_, static_cast<size_t>(to - pending_)));
    pending_ = to;
  }

  // fuel -= N, checked, put in at `at` of the input; N filled in when the charge closes.
  void open_charge(const uint8_t* at, std::vector<uint8_t>& out) {
    if (!fuel_) return;
    flush(at, out);
    const size_t before = out.size();
    binary::Emitter e(out);
    e.global_get(fuel_->fuel).op(binary::op::kI64Const);  // its constant padded
    charges_.push_back(Charge{out.size()});
    out.insert(out.end(), kPaddedLeb, 0);
    put_fuel_check(e, *fuel_);
    grown_[Rule::kFuel] += static_cast<int64_t>(out.size() - before);
    cost_ += kChargeCost;  // the optimising tier compiles the charge too, an if among them
    ++joins_;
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
        work_ = std::max(work_, top.work_at_end);
        if (top.kind == Frame::kIf && !top.has_else) work_ = std::max(work_, top.work_at_start);
        frames_.pop_back();
        return;
      case 0x18:  // delegate ends a try
        if (top.kind != Frame::kTry) damaged("delegate outside a try");
        work_ = std::max(work_, top.work_at_end);
        frames_.pop_back();
        return;
      case 0x05:  // else
        if (top.kind != Frame::kIf) damaged("else outside an if");
        top.work_at_end = std::max(top.work_at_end, work_);
        work_ = top.work_at_start;
        top.has_else = true;
        return;
      case 0x07:  // catch
      case 0x19:  // catch_all: reached from anywhere in the try, or from a callee
        if (top.kind != Frame::kTry) damaged("catch outside a try");
        top.work_at_end = std::max(top.work_at_end, work_);
        work_ = kUnknownWork;
        return;
      default:
        break;
    }
    if (fuel_) charges_[top.charge].count += 1;
    const size_t charge = top.charge;
    switch (op) {
      case 0x02:
        frames_.push_back(Frame{Frame::kBlock, charge, work_});
        break;
      case 0x03:  // the engine looks at a loop's head
        open_charge(next, out);
        frames_.push_back(Frame{Frame::kLoop, fuel_ ? charges_.size() - 1 : 0});
        work_ = 0;
        break;
      case 0x04:
        frames_.push_back(Frame{Frame::kIf, charge, work_});
        break;
      case 0x06:
        frames_.push_back(Frame{Frame::kTry, charge, work_});
        break;
      case 0x10:  // call
      case 0x11:  // call_indirect
        work_ = kUnknownWork;
        break;
      case 0x00:  // unreachable
      case 0x08:  // throw
      case 0x09:  // rethrow
      case 0x0c:  // br
      case 0x0e:  // br_table
      case 0x0f:  // return: nothing follows on any path until the frame's end or else
        work_ = 0;
        break;
      default:
        break;
    }
  }

  static void memarg(Reader& r) {
    if (r.leb() >= 64) r.fail_now();  // an explicit memory index: not known here
    r.leb();
  }

  // Reads the immediates of `op`; notes where a branch goes.
  Decoded instruction(uint8_t op, Reader& r) {
    switch (op) {
      case 0x00: case 0x01: case 0x05: case 0x0b: case 0x0f: case 0x19: case 0x1a: case 0x1b:
      case 0xd1:
        return {};
      case 0x02: case 0x03: case 0x04: case 0x06:  // block type: empty, a value type or a type index
      case 0x07: case 0x18:                        // tag or depth
      case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:  // locals, globals
      case 0xd2:                                   // ref.func
      case 0x42:                                   // i64.const
        r.leb();
        return {};
      case 0x08: case 0x09:  // throw, rethrow
      case 0x10:             // call
      case 0x25: case 0x26:  // table.get, table.set
        r.leb();
        return engine_call();
      case 0x3f:  // memory.size
        memory_index(r);
        return {};
      case 0x40:  // memory.grow
        memory_index(r);
        return engine_call();
      case 0x0c: case 0x0d:  // br, br_if
        branch(r.leb());
        return {};
      case 0x41: {  // i32.const
        Decoded d;
        d.constant = static_cast<uint32_t>(r.sleb32());
        return d;
      }
      case 0x0e: {  // br_table
        Decoded d;
        for (uint64_t n = r.leb(); r.ok() && n > 0; --n, ++d.targets) branch(r.leb());
        branch(r.leb());
        return d;
      }
      case 0x11:  // call_indirect
        r.leb();
        r.leb();
        return engine_call();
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
        return misc(r);
      case 0xfd:
        simd(r);
        return {};
      default:
        if (op >= 0x28 && op <= 0x3e) memarg(r);
        else if (op < 0x45 || op > 0xc4) r.fail_now();
        return {};
    }
  }

  static Decoded engine_call() {
    Decoded d;
    d.engine_call = true;
    return d;
  }

  static void value_type(Reader& r) {
    const uint8_t t = r.byte();
    if (t != 0x7f && t != 0x7e && t != 0x7d && t != 0x7c && t != 0x7b && t != 0x70 && t != 0x6f) r.fail_now();
  }

  // An index immediate; more than 32 bits is no valid index.
  static uint32_t index(Reader& r) {
    const uint64_t v = r.leb();
    if (v > UINT32_MAX) r.fail_now();
    return static_cast<uint32_t>(v);
  }

  // A memory index, where the engine reads it as one byte that must be 0 (the one memory): a
  // padded form of 0 is no index to it, and so none here, even where the instruction is
  // replaced and the engine never sees its index.
  static uint32_t memory_index(Reader& r) {
    if (r.byte() != 0) r.fail_now();
    return 0;
  }

  static Decoded misc(Reader& r) {
    const uint64_t sub = r.leb();
    if (sub <= 7) return {};  // saturating truncations
    Decoded d;
    d.names_data_segment = sub == misc::kMemoryInit || sub == misc::kDataDrop;
    d.engine_call = true;  // every other instruction of the prefix is done by a call
    switch (sub) {
      case misc::kMemoryInit: {
        const uint32_t segment = index(r);
        d.bulk = BulkOp{static_cast<uint32_t>(sub), segment, memory_index(r)};
        break;
      }
      case misc::kMemoryCopy: {
        const uint32_t to = memory_index(r);
        d.bulk = BulkOp{static_cast<uint32_t>(sub), to, memory_index(r)};
        break;
      }
      case misc::kMemoryFill:
        d.bulk = BulkOp{static_cast<uint32_t>(sub), memory_index(r), 0};
        break;
      case misc::kTableInit:
      case misc::kTableCopy: {
        const uint32_t first = index(r);
        d.bulk = BulkOp{static_cast<uint32_t>(sub), first, index(r)};
        break;
      }
      case misc::kTableFill:
        d.bulk = BulkOp{static_cast<uint32_t>(sub), index(r), 0};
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

  static void simd(Reader& r) {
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
  AddedFunctions& added_;
  bool names_data_segments_ = false;
  std::vector<Frame> frames_;
  std::vector<Charge> charges_;
  const uint8_t* pending_ = nullptr;  // the input from here on is not yet copied
  uint64_t work_ = 0;  // of bulk instructions since the engine last looked, on the worst path here
  uint64_t cost_ = 0;  // of the body being rewritten, for the optimising tier
  std::array<int64_t, kRules> grown_{};  // the body being rewritten, by each rule
  uint64_t loops_ = 0;  // in the body being rewritten
  uint64_t joins_ = 0;  // its other blocks, ifs, elses and branches that join another block
  uint64_t most_cost_ = 0;
  uint64_t total_cost_ = 0;
};


// Refuses a body the rewriting grew past what the engine takes, naming the rules that grew it.
[[noreturn]] void refuse_grown_body(uint64_t function, size_t size, const std::array<int64_t, kRules>& grown) {
  std::vector<const char*> rules;
  for (size_t rule = 0; rule < kRules; ++rule) {
    if (grown[rule] > 0) rules.push_back(kRuleText[rule]);
  }
  std::string why;
  for (size_t i = 0; i < rules.size(); ++i) {
    why += i == 0 ? " where the host " : i + 1 == rules.size() ? " and " : ", ";
    why += rules[i];
  }
  throw WasmError::compile("the body of function " + std::to_string(function) + " grows to " + std::to_string(size) +
                           " bytes" + why + ", past the " + std::to_string(kMaxFunctionBytes) +
                           " bytes the engine takes");
}

}  // namespace

std::uint64_t read_local_declarations(binary::Reader& r) {
  uint64_t locals = 0;
  for (uint64_t n = r.leb(); r.ok() && n > 0; --n) {
    locals = saturating_add(locals, r.leb());
    r.byte();  // their type
  }
  return locals;
}

std::uint64_t declared_slots(std::span<const std::uint8_t> section, std::span<const std::uint64_t> params) {
  Reader r(section);
  uint64_t slots = 0;
  const uint64_t count = r.leb();
  for (uint64_t i = 0; r.ok() && i < count; ++i) {
    Reader body = r.sub(r.leb());
    slots = saturating_add(slots, saturating_add(i < params.size() ? params[i] : 0, read_local_declarations(body)));
    if (!body.ok()) damaged("a function's locals are cut short");
  }
  if (!r.ok()) damaged("the code section is damaged");
  return slots;
}

std::vector<std::uint8_t> rewrite_code_section(std::span<const std::uint8_t> section, std::uint64_t first_index,
                                               std::span<const std::uint64_t> params,
                                               std::optional<FuelGlobals> fuel, AddedFunctions& added,
                                               CodeFacts& facts) {
  Reader r(section);
  CodeWriter writer(fuel, added);
  std::vector<uint8_t> code;
  code.reserve(section.size() + (fuel ? section.size() / 2 : 64));
  facts.count = r.leb();
  std::vector<uint8_t> function;
  for (uint64_t i = 0; r.ok() && i < facts.count; ++i) {
    const uint64_t size = r.leb();
    const uint8_t* const at = r.pos();
    r.skip(size);
    if (!r.ok()) break;
    function.clear();
    writer.function(std::span<const uint8_t>(at, static_cast<size_t>(size)), i < params.size() ? params[i] : 0,
                    function);
    if (function.size() > kMaxFunctionBytes) refuse_grown_body(first_index + i, function.size(), writer.grown());
    binary::put_leb(code, function.size());
    binary::put_bytes(code, function);
  }
  if (!r.ok() || !r.at_end()) damaged("the code section is damaged");
  facts.names_data_segments = writer.names_data_segments();
  facts.most_cost = writer.most_cost();
  facts.total_cost = writer.total_cost();
  return code;
}

}  // namespace hv::wasm
