// Rewriting function bodies: long bulk instructions and table.grow become calls of added
// helpers, short ones are counted along every path with a look at the time limit once a
// slice's worth is met, and fuel counting is put in when fuel is set.
#include "code_writer.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "hv/core/large_pages.hpp"
#include "instruction.hpp"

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
// constant length with its length's fuel). The decoding (instruction.hpp) must agree with the
// engine's for every instruction the engine accepts, so that nothing is taken for an
// instruction that is not one and every loop the engine sees was charged; an instruction it
// does not know ends the preparation with an error.
class CodeWriter final : BranchTargets {
 public:
  // Thrown once the code rewritten and added passes the bound it was given: its estimate.
  struct PastBound {
    CompileEstimate estimate;
  };

  // The compile of the code it writes and of the functions added to `added` may take `most`
  // (as estimated from the first at the least, from the second whole).
  // With `counter`, tells it the code as the engine will be given it, as it is written.
  CodeWriter(std::optional<FuelGlobals> fuel, AddedFunctions& added, CompileEstimate most, CodeCounter* counter)
      : fuel_(fuel), added_(added), most_(most), counter_(counter) {
    if (fuel_ && counter_) charge_ = decoded(charge_template(*fuel_));
  }

  // What the compile of `written` bytes of code and the functions added takes at the least.
  CompileEstimate estimate(uint64_t written) const {
    const CompileEstimate code = least_code_estimate(written);
    const CompileEstimate& added = added_.estimate();
    return CompileEstimate{code.bytes + added.bytes, code.nanos + added.nanos};
  }
  bool past_bound(const CompileEstimate& e) const { return e.bytes > most_.bytes || e.nanos > most_.nanos; }

  // Whether a memory.init or data.drop stood in the bodies rewritten so far.
  bool names_data_segments() const { return names_data_segments_; }

  // What the host's rules added to the body rewritten last, in bytes (Rule), less what they
  // took away.
  const std::array<int64_t, kRules>& grown() const { return grown_; }

  // Rewrites one function body (locals and code, without its size) into `out`, after `written`
  // bytes of code already rewritten. Throws PastBound when these, the body and the functions
  // added pass the bound.
  void function(std::span<const uint8_t> body, uint64_t written, std::vector<uint8_t>& out) {
    written_ = written;
    if (counter_) counter_->begin(body);
    Reader r(body);
    const uint8_t* const begin = r.pos();
    read_local_declarations(r);
    if (!r.ok()) damaged("a function's locals are cut short");
    // The input is copied in runs, up to where something is put in or replaced.
    pending_ = begin;
    frames_.clear();
    charges_.clear();
    grown_ = {};
    work_ = 0;  // the engine looks at the time limit at a function's entry
    open_charge(r.pos(), out);
    frames_.push_back(Frame{Frame::kFunction, 0});
    std::optional<uint32_t> last_constant;  // of an i32.const just before
    while (!frames_.empty()) {
      if (!r.ok() || r.at_end()) damaged("a function's code is cut short");
      const uint8_t* const at = r.pos();
      const uint8_t op = r.byte();
      const Instruction d = decode_instruction(op, r, this);
      if (!r.ok()) damaged("a function's code cannot be decoded");
      names_data_segments_ = names_data_segments_ || d.names_data_segment;
      replaced_ = false;
      if (d.grown_table) {
        replace(at, r.pos(), added_.grow_helper(*d.grown_table), Rule::kGrowth, out);
        work_ = kUnknownWork;
      } else if (d.bulk && !(last_constant && *last_constant <= slice_of(*d.bulk))) {
        replace(at, r.pos(), added_.bulk_helper(*d.bulk), Rule::kBulk, out);
        work_ = kUnknownWork;
      } else if (d.bulk) {
        kept_bulk(*d.bulk, *last_constant, at, r.pos(), out);
      }
      if (counter_ && !replaced_) counter_->instruction(d);
      structure(op, r.pos(), out);
      last_constant = d.constant;
    }
    if (!r.at_end()) damaged("a function has code after its end");
    flush(r.pos(), out);
    if (counter_) counter_->end();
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

  static constexpr size_t kPaddedLeb = 10;
  // The most work the engine may do between two looks at the time limit, in bytes of memory
  // written (a slice), and what a bulk instruction costs beyond its length.
  static constexpr uint64_t kMostWork = 256 * 1024;
  static constexpr uint64_t kInstructionWork = 256;
  // After a call: the callee's work since its own last look is not known here, only that it
  // is at most a slice.
  static constexpr uint64_t kUnknownWork = kMostWork;
  // The instruction from `at` to `next` of the input replaced by a call of `function`.
  void replace(const uint8_t* at, const uint8_t* next, uint32_t function, Rule rule, std::vector<uint8_t>& out) {
    flush(at, out);
    const size_t before = out.size();
    binary::Emitter(out).call(function);
    grown_[rule] += static_cast<int64_t>(out.size() - before) - (next - at);
    pending_ = next;
    replaced_ = true;
    if (counter_) {
      counter_->take_added(added_);
      for (const Instruction& d : decoded(std::span<const uint8_t>(out).subspan(before))) counter_->instruction(d);
    }
    // Each added function may be a new one: a body of many could add much more than itself.
    if (past_bound(estimate(written_ + out.size()))) throw PastBound{estimate(written_ + out.size())};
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
  void branch(uint64_t depth) override {
    if (counter_) counter_->branch(depth);
    if (depth >= frames_.size()) return;  // no such label: the engine refuses the code
    Frame& target = frames_[frames_.size() - 1 - static_cast<size_t>(depth)];
    if (target.kind != Frame::kLoop) target.work_at_end = std::max(target.work_at_end, work_);
  }

  // The instructions of `code`, which the host wrote: no branch among them.
  static std::vector<Instruction> decoded(std::span<const uint8_t> code) {
    std::vector<Instruction> instructions;
    Reader r(code);
    while (r.ok() && !r.at_end()) instructions.push_back(decode_instruction(r.byte(), r, nullptr));
    if (!r.ok()) damaged("the host's own code cannot be decoded");
    return instructions;
  }

  // A charge as open_charge writes it, its amount filled in.
  static std::vector<uint8_t> charge_template(const FuelGlobals& fuel) {
    std::vector<uint8_t> code;
    binary::Emitter e(code);
    e.global_get(fuel.fuel).op(binary::op::kI64Const);
    code.insert(code.end(), kPaddedLeb - 1, 0x80);
    code.push_back(0);
    put_fuel_check(e, fuel);
    return code;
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
    if (counter_) {
      for (const Instruction& d : charge_) counter_->instruction(d);
    }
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

  std::optional<FuelGlobals> fuel_;
  AddedFunctions& added_;
  CompileEstimate most_;
  CodeCounter* counter_;
  std::vector<Instruction> charge_;  // as decode_instruction reads a charge
  bool replaced_ = false;  // the instruction read last was replaced
  uint64_t written_ = 0;  // before the body being rewritten
  bool names_data_segments_ = false;
  std::vector<Frame> frames_;
  std::vector<Charge> charges_;
  const uint8_t* pending_ = nullptr;  // the input from here on is not yet copied
  uint64_t work_ = 0;  // of bulk instructions since the engine last looked, on the worst path here
  std::array<int64_t, kRules> grown_{};  // the body being rewritten, by each rule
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
                                               std::optional<FuelGlobals> fuel, AddedFunctions& added,
                                               CompileEstimate most, CodeFacts& facts, CodeCounter* counter) {
  Reader r(section);
  CodeWriter writer(fuel, added, most, counter);
  std::vector<uint8_t> code;
  code.reserve(section.size() + (fuel ? section.size() / 2 : 64));
  hv::core::advise_large_pages(code.data(), code.capacity());  // as the module's (prepare_module)
  facts.count = r.leb();
  std::vector<uint8_t> function;
  for (uint64_t i = 0; r.ok() && i < facts.count; ++i) {
    const uint64_t size = r.leb();
    const uint8_t* const at = r.pos();
    r.skip(size);
    if (!r.ok()) break;
    function.clear();
    try {
      writer.function(std::span<const uint8_t>(at, static_cast<size_t>(size)), code.size(), function);
    } catch (const CodeWriter::PastBound& past) {
      facts.past_bound = past.estimate;
      return {};
    }
    if (function.size() > kMaxFunctionBytes) refuse_grown_body(first_index + i, function.size(), writer.grown());
    binary::put_leb(code, function.size());
    binary::put_bytes(code, function);
    if (writer.past_bound(writer.estimate(code.size()))) {
      facts.past_bound = writer.estimate(code.size());
      return {};
    }
  }
  if (!r.ok() || !r.at_end()) damaged("the code section is damaged");
  facts.names_data_segments = writer.names_data_segments();
  return code;
}

}  // namespace hv::wasm
