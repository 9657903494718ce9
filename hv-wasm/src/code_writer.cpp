// Rewriting function bodies: long bulk instructions become calls of added helpers, short ones
// are counted along every path with a look at the time limit once a slice's worth is met, and
// fuel counting is put in when fuel is set.
#include "code_writer.hpp"

#include <algorithm>

namespace hv::wasm {

using binary::damaged;
using binary::Reader;
namespace misc = binary::misc;

namespace {

// Rewrites function bodies instruction by instruction: bulk instructions whose length is not
// a constant of at most a slice become calls of their added helper; the work of the ones kept
// is counted on the worst path since the engine last looked at the time limit (a function's
// entry, a loop head; after a call, a callee's last slice), and an empty loop, a head where
// the engine looks, is put before one that would take it past a slice; and, when fuel is
// counted, every instruction is charged in advance at its function's entry or the head of
// the loop it stands in (a bulk instruction of constant length with its length's fuel).
// The decoding must agree with the engine's for every instruction the engine accepts, so
// that nothing is taken for an instruction that is not one and every loop the engine sees
// was charged; an instruction outside the table below ends the preparation with an error.
class CodeWriter {
 public:
  CodeWriter(std::optional<FuelGlobals> fuel, AddedFunctions& added) : fuel_(fuel), added_(added) {}

  // Whether a memory.init or data.drop stood in the bodies rewritten so far.
  bool names_data_segments() const { return names_data_segments_; }

  // Rewrites one function body (locals and code, without its size) into `out`.
  void function(std::span<const uint8_t> body, std::vector<uint8_t>& out) {
    Reader r(body);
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
      if (d.bulk && !(last_constant && *last_constant <= slice_of(*d.bulk))) {
        flush(at, out);
        binary::Emitter(out).call(added_.bulk_helper(*d.bulk));
        pending_ = r.pos();
        work_ = kUnknownWork;
      } else if (d.bulk) {
        kept_bulk(*d.bulk, *last_constant, at, out);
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
  };

  static constexpr size_t kPaddedLeb = 10;
  // The most work the engine may do between two looks at the time limit, in bytes of memory
  // written (a slice), and what a bulk instruction costs beyond its length.
  static constexpr uint64_t kMostWork = 256 * 1024;
  static constexpr uint64_t kInstructionWork = 256;
  // After a call: the callee's work since its own last look is not known here, only that it
  // is at most a slice.
  static constexpr uint64_t kUnknownWork = kMostWork;

  // A bulk instruction kept as it is, at `at` of the input: an empty loop goes before it when
  // its work would take the work since the engine last looked past a slice.
  void kept_bulk(const BulkOp& bulk, uint32_t length, const uint8_t* at, std::vector<uint8_t>& out) {
    const uint64_t work = uint64_t{length} * (kMostWork / slice_of(bulk)) + kInstructionWork;
    if (work_ + work > kMostWork) {
      flush(at, out);
      binary::Emitter(out).loop().end();
      work_ = 0;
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
    binary::Emitter e(out);
    e.global_get(fuel_->fuel).op(binary::op::kI64Const);  // its constant padded
    charges_.push_back(Charge{out.size()});
    out.insert(out.end(), kPaddedLeb, 0);
    put_fuel_check(e, *fuel_);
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
      case 0x07: case 0x08: case 0x09: case 0x18:  // tag or depth
      case 0x10:                                   // call
      case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:  // locals, globals
      case 0x25: case 0x26:                        // table.get, table.set
      case 0x3f: case 0x40:                        // memory.size, memory.grow
      case 0xd2:                                   // ref.func
      case 0x42:                                   // i64.const
        r.leb();
        return {};
      case 0x0c: case 0x0d:  // br, br_if
        branch(r.leb());
        return {};
      case 0x41:  // i32.const
        return Decoded{std::nullopt, static_cast<uint32_t>(r.sleb32())};
      case 0x0e:  // br_table
        for (uint64_t n = r.leb(); r.ok() && n > 0; --n) branch(r.leb());
        branch(r.leb());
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
      case 0xfc: {
        Decoded d;
        d.bulk = misc(r, d.names_data_segment);
        return d;
      }
      case 0xfd:
        simd(r);
        return {};
      default:
        if (op >= 0x28 && op <= 0x3e) memarg(r);
        else if (op < 0x45 || op > 0xc4) r.fail_now();
        return {};
    }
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

  static std::optional<BulkOp> misc(Reader& r, bool& names_data_segment) {
    const uint64_t sub = r.leb();
    if (sub <= 7) return std::nullopt;  // saturating truncations
    names_data_segment = sub == misc::kMemoryInit || sub == misc::kDataDrop;
    std::optional<BulkOp> bulk;
    switch (sub) {
      case 8: case 10: case 12: case 14: {  // memory.init, memory.copy, table.init, table.copy
        const uint32_t first = index(r);
        const uint32_t second = index(r);
        bulk = BulkOp{static_cast<uint32_t>(sub), first, second};
        // The memory index of memory.init and both of memory.copy: only the one memory.
        if ((sub == misc::kMemoryInit && second != 0) || (sub == misc::kMemoryCopy && (first != 0 || second != 0))) r.fail_now();
        break;
      }
      case 9: case 11: case 13: case 15: case 16: case 17: {
        const uint32_t first = index(r);
        if (is_bulk(sub)) bulk = BulkOp{static_cast<uint32_t>(sub), first, 0};
        if (sub == misc::kMemoryFill && first != 0) r.fail_now();
        break;
      }
      default:
        r.fail_now();
        break;
    }
    return bulk;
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
};


}  // namespace

std::vector<std::uint8_t> rewrite_code_section(std::span<const std::uint8_t> section, std::optional<FuelGlobals> fuel,
                                               AddedFunctions& added, CodeFacts& facts) {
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
    writer.function(std::span<const uint8_t>(at, static_cast<size_t>(size)), function);
    binary::put_leb(code, function.size());
    binary::put_bytes(code, function);
  }
  if (!r.ok() || !r.at_end()) damaged("the code section is damaged");
  facts.names_data_segments = writer.names_data_segments();
  return code;
}

}  // namespace hv::wasm
