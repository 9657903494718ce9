// Rewriting function bodies: long bulk instructions become calls of added helpers, and fuel
// counting is put in when fuel is set.
#include "code_writer.hpp"

#include <algorithm>

namespace hv::wasm {

using binary::damaged;
using binary::Reader;
namespace misc = binary::misc;

namespace {

// Rewrites function bodies instruction by instruction: bulk instructions whose length is not
// a constant of at most a slice become calls of their added helper, and, when fuel is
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
    bool names_data_segment = false;   // memory.init, data.drop
  };

  static constexpr size_t kPaddedLeb = 10;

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

  static void memarg(Reader& r) {
    if (r.leb() >= 64) r.fail_now();  // an explicit memory index: not known here
    r.leb();
  }

  // Reads the immediates of `op`.
  static Decoded instruction(uint8_t op, Reader& r) {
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
