// Counting what compiling a module's code costs the engine. The figures were measured against
// the engine here (bench/wasm_compile_bench.sh), each by a module of one shape over an empty
// one, as the least processor time of four runs pinned to one processor (taskset): on a quiet
// machine (load average 1.5-3), beside other builds (load average 10, every processor busy
// compiling), which took 1.1-1.75 times as long, and beside 16 busy loops (load 18), which
// took 1.1-1.6 times as long, and twice as long where the engine walks long records (below).
// Each price is about 1.8 times the quiet figure, so that a compile takes at most the estimate
// on the loaded machine and, but for those walks, at least half of it on the quiet one.
#include "code_cost.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "added_functions.hpp"
#include "binary.hpp"
#include "instruction.hpp"

namespace hv::wasm {

namespace {

using binary::damaged;
using binary::Reader;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// What one thing costs the baseline tier.
using Price = CompileEstimate;

// Each price is what the baseline tier spends on one thing beyond the module's bytes
// (compile_cost.cpp: 2 bytes and 19 ns a byte): by a module of millions of it, the peak of
// memory over that of an empty module's load, the processor time less the empty load's, over
// the count; the times below are quiet / loaded by builds, with the thing's own bytes.
//
// An instruction: the ordinary ones (local.get, local.get, i32.add, local.set: 68 B and 285 /
// 405 ns the four, with their 7 bytes; i32.const, i32.load, drop: 68 B and 212 / 294 ns;
// i32x4.add with two local.get and a drop: 94 B and 260 / 400 ns), of which a local.get or a
// constant is only noted, its code made where its value is used (4,000,000 local.get left on
// the stack and dropped by a branch: 32 ns each with their 2 bytes, of which the bytes take
// 23), and those of the control flow (block, end: 14 B and 75 / 90 ns the pair, with their 3
// bytes).
constexpr Price kInstruction{28, 135};
constexpr Price kDeferred{12, 18};
constexpr Price kControl{7, 37};
// Instructions the tier compiles into long code or an out-of-line path, beyond an ordinary
// one: a truncation that traps (i32.trunc_f32_s with a local.get and a drop: 266 B, 0.88 /
// 1.46 µs), a saturating one (i32.trunc_sat_f32_s: 254 B, 0.85 / 1.16 µs), SIMD done out of
// line (i8x16.popcnt 236 B, 0.75 / 1.13 µs; i32x4.trunc_sat_f32x4_u 240 B, 0.79 / 1.1 µs;
// f32x4.min with two local.get 258 B, 0.92 / 1.12 µs), a division or remainder (i32.div_s with
// two local.get: 184 B, 0.67 / 0.96 µs), a catch's landing pad (a try, a call and two catches:
// 1,020 B, 3.5 / 5.9 µs), a store (two i32.const, i32.store: 81 B, 229 / 329 ns; a load is an
// ordinary one), memory.size and memory.grow beyond what any other instruction done by a call
// into the engine costs (memory.size with a drop: 264 B, 0.6 / 0.78 µs; memory.grow with an
// i32.const and a drop 264 B, 0.86 / 1.49 µs; table.get with an i32.const and a drop 340 B,
// 0.45 / 0.55 µs).
constexpr Price kTruncation{290, 1'300};
constexpr Price kSaturatingTruncation{240, 1'180};
constexpr Price kOutOfLineSimd{205, 1'050};
constexpr Price kDivision{140, 800};
constexpr Price kCatch{540, 2'960};
constexpr Price kStore{24, 90};
constexpr Price kMemorySize{0, 300};
constexpr Price kMemoryGrow{0, 800};
// Each level of a function's deepest nesting of blocks, loops, ifs and trys past the first
// kRoomyLevels, which the tier's records of open blocks start with room for (1,000,000 empty
// blocks nested: 202 B and 0.8 / 1.22 µs each, where one after another they take 14 B and 75 /
// 90 ns).
constexpr Price kNestingLevel{200, 1'300};
constexpr std::uint64_t kRoomyLevels = 8;
// Beyond that: a call (its call site, its spilled stack: 78 B and 273 / 413 ns with its two
// bytes, in a function of a million of them; one of 90,000 in a try among 40,000 locals 107 B;
// in a try the same as out of one: 1,000,000 calls took 75 MB and 0.32 s either way);
// call_indirect (its signature, bounds and null checks and their traps: 587 B and 1.77 / 2.7
// µs with `i32.const 0` and their five bytes); an instruction the engine does by calling into
// itself (table.get with an i32.const and a drop: 340 B, 0.45 / 0.55 µs; table.set of a
// ref.null 367 B, 0.5 / 0.55 µs); a br_table target (a stub and an entry of the jump table: 85
// B and 279 / 422 ns with its byte); a loop (its look at the time limit: 78 B and 285 / 375 ns
// with its end); an if (with a local.get and its end: 64 B, 285 / 340 ns); a function (528 B
// and 0.6 / 0.6 µs for an empty one of four bytes, and 320 bytes more for its entry from
// outside, which a function in a table or referred to has); a value moved to or from a call,
// into or out of a block, or along a branch (calls of 100 parameters and results: 51 B and 170
// / 310 ns a value); a local or parameter (zeroed at the entry: 10,000 functions of 5,000
// locals, 12.8 / 13.6 ns a local, 0.25 B).
constexpr Price kCall{105, 420};
constexpr Price kIndirectCall{610, 2'850};
constexpr Price kEngineCall{320, 450};
constexpr Price kTarget{96, 480};
constexpr Price kLoop{88, 360};
constexpr Price kIf{46, 300};
constexpr Price kFunction{650, 960};
constexpr Price kMovedValue{64, 320};
constexpr Price kSlot{0, 20};
constexpr std::uint64_t kSlotsPerByte = 4;
// The tier saves the value stack before every block, branch and call, and looks at each value
// that is no local's spilled copy (a constant) each time, and no memory: 40,000 constants on
// the stack under 40,000 empty blocks took it 1.19 s quiet (0.37 ns a value at each block or
// end), 20,000 under 20,000 memory.size 0.3 s (0.75 ns a value at each). And where a frame
// holds a reference, each call, loop head and function entry records the whole frame for the
// collector: a bit for each local and each value on the stack (100,000 calls or loops among
// 10,000 locals: 74 MB and 0.4-0.46 s; 400,000 calls 297 MB and 2.03 s: 0.07 B and 0.4-0.48
// ns a word; with no reference, 0.1 s and no memory). These walks over long records take twice
// as long on a loaded machine, the records evicted from the caches by other work (16 busy
// loops beside, load 18: 2.29 s, 0.65 s, 0.82-0.91 s and 3.8 s), so they are priced at that
// and take the quiet machine 2-2.5 times less than the estimate.
constexpr std::uint64_t kSavedValuePicos = 750;
constexpr std::uint64_t kEngineSavedValuePicos = 1'500;
constexpr std::uint64_t kRecordedWordPicos = 930;
constexpr std::uint64_t kRecordedWordsPerByte = 10;
// Of what a function's instructions cost the tier's memory (beyond kFunction, its locals and
// the frames it records), the share it holds only while it compiles the function (CodeCost::compiling): 1,000,000 ordinary instructions in one function
// took 65 B each, in 20,000 functions of 50 of them 48 B each and 312 B a function (in 100,000
// functions of 10, 79 B each in all), where 2,000,000 in four functions took 75 B each.
constexpr std::uint64_t kCompilingPercent = 30;

// The optimising tier's expected cost, in units of an ordinary instruction (about 200 bytes of
// its memory and 2 µs here): a call, or an instruction it does by calling into the engine
// (7-10 KB and 70-180 µs: a function of 20,000 such calls took 1.4-1.5 s and 110-150 MB, one of
// 160,000 additions 0.3 s and 34 MB); a block, loop, if or try (2.4-2.8 KB each in a function of
// 20,000 or 40,000 empty loops; a function of 12,000 loops each holding a fill took 3.3 s and
// 250 MB, one of 15,000 ifs each holding one 3.5 s and 330 MB).
constexpr std::uint64_t kCallCost = 48;
constexpr std::uint64_t kBlockCost = 16;
// And beyond the instructions, in bytes of its memory: for the locals and parameters of a
// function (its slots), a constant of each at the entry, a value of each in every block of the
// function's graph (and every call in a try, whose landing the catch joins) and a phi of each
// at every loop head (a function of 50,000 locals and 1,000 loops, 20 KB, took it 9-45 s and
// 1.95 GB; one of 40,000 locals and a try of 3,000 calls, 6 KB, 11 s and 1.9 GB); and the
// loops of one function in proportion to their count squared (10,000 small loops took 1.4 s
// and 150 MB, 40,000 45 s and 1.8 GB).
constexpr std::uint64_t kUnitBytes = 200;
constexpr std::uint64_t kEntrySlotBytes = 160;
constexpr std::uint64_t kLoopSlotBytes = 32;
constexpr std::uint64_t kJoinSlotBytes = 12;
constexpr std::uint64_t kLoopPairQuarters = 5;
// Loops nested in loops cost it in proportion to the loops around each loop, squared, summed
// (1,000 loops nested around 10,000 loads, 77 KB, took it 12 s; 2,000 around 5,000, 75 s: one
// unit for each 50 of the sum), and in proportion to the loops around each instruction (a
// unit for each 60); calls in a try, to their count squared (a try of 10,000 calls among 100
// locals took 1.5 s: a unit for each 150).
constexpr std::uint64_t kNestingSquaresPerUnit = 32;
constexpr std::uint64_t kNestedInstructionsPerUnit = 32;
constexpr std::uint64_t kTryCallPairsPerUnit = 100;

// A bound of what the optimising tier spends on a function of n instructions, locals,
// parameters, br_table targets and values moved, in ns, over every shape measured: 100 µs, 2
// µs for each, 30 ns for each pair (a try of calls among locals: 28 ns a pair of them) and 10
// ps for each triple (loops nested around loops: 6 ps).
std::uint64_t optimised_bound_nanos(std::uint64_t n) {
  return add(add(100'000, mul(n, 2'000)), add(mul(mul(n, n), 30), mul(mul(n, n), n) / 100));
}

struct Signature {
  std::uint32_t params = 0;
  std::uint32_t results = 0;
  bool reference = false;  // among the parameters
};

bool is_reference(std::uint8_t type) { return type == 0x70 || type == 0x6f; }

// The types of a module's functions and tags, and its code section.
struct ModuleTypes {
  std::vector<Signature> types;
  std::vector<std::uint64_t> functions;  // type of each function, imported first
  std::vector<std::uint64_t> tags;       // type of each tag, imported first
  std::uint64_t imported_functions = 0;
  std::span<const std::uint8_t> code;

  // Set once a type, function or tag the module lacks was looked up: where the host adds types
  // and functions as it counts, one added later may be the one meant.
  mutable bool missed = false;

  // What a type, function or tag the module lacks takes and gives: nothing (the engine refuses
  // the module).
  Signature type(std::uint64_t index) const {
    if (index < types.size()) return types[index];
    missed = true;
    return Signature{};
  }
  Signature function(std::uint64_t index) const {
    if (index < functions.size()) return type(functions[index]);
    missed = true;
    return Signature{};
  }
  Signature tag(std::uint64_t index) const {
    if (index < tags.size()) return type(tags[index]);
    missed = true;
    return Signature{};
  }
};

std::uint32_t count32(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)); }

Signature read_type(Reader& r) {
  if (r.byte() != binary::kFuncType) r.fail_now();
  Signature s;
  const std::uint64_t params = r.leb();
  for (std::uint64_t i = 0; i < params && r.ok(); ++i) s.reference = is_reference(r.byte()) || s.reference;
  s.params = count32(params);
  const std::uint64_t results = r.leb();
  r.skip(results);
  s.results = count32(results);
  return s;
}

void skip_limits(Reader& r) {
  const std::uint8_t flags = r.byte();
  r.leb();
  if ((flags & 1) != 0) r.leb();
}

void read_import(Reader& r, ModuleTypes& m) {
  r.name();
  r.name();
  switch (r.byte()) {
    case 0:
      m.functions.push_back(r.leb());
      ++m.imported_functions;
      break;
    case 1:
      r.byte();
      skip_limits(r);
      break;
    case 2:
      skip_limits(r);
      break;
    case 3:
      r.skip(2);
      break;
    case 4:
      r.byte();
      m.tags.push_back(r.leb());
      break;
    default:
      r.fail_now();
  }
}

ModuleTypes read_module_types(std::span<const std::uint8_t> module) {
  if (module.size() < 8 || std::memcmp(module.data(), binary::kModuleHeader, 8) != 0) damaged("bad magic or version");
  ModuleTypes m;
  Reader sections(module.subspan(8));
  while (sections.ok() && !sections.at_end()) {
    const std::uint8_t id = sections.byte();
    Reader r = sections.sub(sections.leb());
    if (id == binary::kCode) {
      m.code = std::span<const std::uint8_t>(r.pos(), r.end());
      continue;
    }
    if (id != binary::kType && id != binary::kImport && id != binary::kFunction && id != binary::kTag) continue;
    for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n) {
      if (id == binary::kType) m.types.push_back(read_type(r));
      if (id == binary::kImport) read_import(r, m);
      if (id == binary::kFunction) m.functions.push_back(r.leb());
      if (id == binary::kTag) {
        r.byte();
        m.tags.push_back(r.leb());
      }
    }
    if (!r.ok()) damaged("a section is cut short");
  }
  if (!sections.ok()) damaged("a section is cut short");
  return m;
}

// What a SIMD instruction does to the height of the value stack.
int simd_change(std::uint32_t sub) {
  switch (sub) {
    case 12:  // v128.const
      return 1;
    case 11: case 82: case 88: case 89: case 90: case 91:  // stores, bitselect
      return -2;
    case 21: case 22: case 24: case 25: case 27: case 29: case 31: case 33:  // extract lane
    case 77: case 83: case 116: case 117: case 122: case 148:
    case 128: case 129: case 131: case 132: case 160: case 161: case 163: case 164:
    case 192: case 193: case 195: case 196: case 224: case 225: case 227: case 236: case 237: case 239:
      return 0;
    default:
      break;
  }
  // Loads, splats, and the unary operations and conversions that stand in runs.
  if (sub <= 10 || (sub >= 15 && sub <= 20) || (sub >= 92 && sub <= 100) || (sub >= 103 && sub <= 106) ||
      (sub >= 124 && sub <= 127) || (sub >= 135 && sub <= 138) || (sub >= 167 && sub <= 170) ||
      (sub >= 199 && sub <= 202) || sub >= 248) {
    return 0;
  }
  return -1;  // the binary operations, replace lane, shuffle, load lane
}

// What an instruction without a say in the control flow does to the height of the value stack
// (what it puts on it less what it takes).
int stack_change(const Instruction& d) {
  const std::uint8_t op = d.op;
  if (op == 0xfd) return simd_change(d.sub);
  if (op == 0xfc) {
    switch (d.sub) {
      case 8: case 10: case 11: case 12: case 14: case 17:  // bulk memory and table instructions
        return -3;
      case 15:  // table.grow
        return -1;
      case 16:  // table.size
        return 1;
      default:  // truncations, data.drop, elem.drop
        return 0;
    }
  }
  if (op == 0x20 || op == 0x23 || op == 0x3f || (op >= 0x41 && op <= 0x44) || op == 0xd0 || op == 0xd2) return 1;
  if (op == 0x1b || op == 0x1c || op == 0x26 || (op >= 0x36 && op <= 0x3e)) return -2;
  if (op == 0x1a || op == 0x21 || op == 0x24) return -1;
  // Comparisons and binary arithmetic take two values and give one; tests, unary arithmetic
  // and conversions take one and give one.
  if ((op >= 0x46 && op <= 0x4f) || (op >= 0x51 && op <= 0x66) || (op >= 0x6a && op <= 0x78) ||
      (op >= 0x7c && op <= 0x8a) || (op >= 0x92 && op <= 0x98) || (op >= 0xa0 && op <= 0xa6)) {
    return -1;
  }
  return 0;
}

// The instruction classes with a price of their own, beyond an ordinary instruction's.
enum InstructionClass : std::size_t {
  kTruncationClass,
  kSaturatingClass,
  kSimdClass,
  kDivisionClass,
  kCatchClass,
  kStoreClass,
  kMemorySizeClass,
  kMemoryGrowClass,
  kClasses,
};
constexpr std::array<Price, kClasses> kClassPrices = {kTruncation, kSaturatingTruncation, kOutOfLineSimd,
                                                      kDivision, kCatch, kStore, kMemorySize,
                                                      kMemoryGrow};

// The class of an instruction outside the control flow; kClasses for an ordinary one.
std::size_t class_of(const Instruction& d) {
  const std::uint8_t op = d.op;
  if (op >= 0xa8 && op <= 0xb1) return kTruncationClass;  // i32/i64.trunc_f32/f64_s/u
  if (op == 0xfc) return d.sub <= 7 ? kSaturatingClass : kClasses;
  if (op == 0xfd) {
    // i8x16.popcnt; f32x4 and f64x2 min, max, pmin, pmax; the conversions and saturating
    // truncations between lanes of integers and floats.
    const std::uint32_t sub = d.sub;
    const bool slow = sub == 98 || (sub >= 232 && sub <= 235) || (sub >= 244 && sub <= 255);
    return slow ? kSimdClass : kClasses;
  }
  if ((op >= 0x6d && op <= 0x70) || (op >= 0x7f && op <= 0x82)) return kDivisionClass;
  if (op >= 0x36 && op <= 0x3e) return kStoreClass;
  if (op == 0x3f) return kMemorySizeClass;
  if (op == 0x40) return kMemoryGrowClass;
  return kClasses;
}

// Counts one function body: what it costs the two tiers goes into a CodeCost.
class FunctionScan final : BranchTargets {
 public:
  explicit FunctionScan(const ModuleTypes& types) : types_(types) {}

  void body(std::span<const std::uint8_t> body, Signature signature, CodeCost& cost);

  // One body told instruction by instruction: its locals from `r`, then each instruction (and
  // first its branches) until the function's end, then what it costs goes into `cost`.
  void begin(Reader& r, Signature signature);
  void instruction(const Instruction& d);
  // The values a branch to the label `depth` frames out takes along.
  void branch(std::uint64_t depth) override {
    if (depth >= frames_.size()) return;  // no such label: the engine refuses the code
    const Frame& target = frames_[frames_.size() - 1 - static_cast<std::size_t>(depth)];
    moved_ = add(moved_, target.loop ? target.params : target.results);
  }
  bool ended() const { return frames_.empty(); }
  void end(CodeCost& cost) const { add_costs(cost); }

 private:
  struct Frame {
    std::uint64_t start;  // the height of the stack below the block's own values
    std::uint32_t params;
    std::uint32_t results;
    bool loop;
    bool try_block;
  };

  void locals(Reader& r, Signature signature);
  void control(const Instruction& d);
  void open(const Instruction& d);
  void close();
  void pop(std::uint64_t n) { height_ = std::max(frames_.back().start, height_ >= n ? height_ - n : 0); }
  void call(Signature s, std::uint64_t more) {
    pop(add(s.params, more));
    height_ = add(height_, s.results);
    moved_ = add(moved_, add(s.params, s.results));
    if (tries_ > 0) ++try_calls_;
  }
  void add_costs(CodeCost& cost) const;
  std::uint64_t optimised_cost() const;

  const ModuleTypes& types_;
  // Of the body being counted.
  std::vector<Frame> frames_;
  std::uint64_t height_ = 0;
  std::uint64_t slots_ = 0, words_ = 0;  // locals and parameters; their words in the frame
  std::uint64_t instructions_ = 0, calls_ = 0, indirect_calls_ = 0, engine_calls_ = 0, targets_ = 0;
  std::uint64_t loops_ = 0, ifs_ = 0, blocks_ = 0, joins_ = 0, moved_ = 0;
  std::uint64_t controls_ = 0, deferred_ = 0, deepest_ = 0;  // instructions of the control flow; the most frames open
  // The instructions of each class with a price of its own (class_of).
  std::array<std::uint64_t, kClasses> classes_{};
  std::uint64_t tries_ = 0, try_calls_ = 0;  // the trys open; the calls in one
  std::uint64_t depth_ = 0, nesting_squares_ = 0, nested_instructions_ = 0;  // of loops
  // The values looked at where the stack is saved; the words recorded for the collector.
  std::uint64_t saved_values_ = 0, engine_saved_values_ = 0, recorded_words_ = 0;
  bool reference_ = false;  // the frame may hold a reference: a local, parameter or value of one
};

void FunctionScan::locals(Reader& r, Signature signature) {
  slots_ = words_ = signature.params;
  reference_ = signature.reference;
  for (std::uint64_t n = r.leb(); r.ok() && n > 0; --n) {
    const std::uint64_t count = r.leb();
    const std::uint8_t type = r.byte();
    slots_ = add(slots_, count);
    words_ = add(words_, type == 0x7b ? mul(count, 2) : count);  // a v128 takes two
    reference_ = reference_ || (count > 0 && is_reference(type));
  }
  if (!r.ok()) damaged("a function's locals are cut short");
}

void FunctionScan::begin(Reader& r, Signature signature) {
  frames_.clear();
  height_ = 0;
  instructions_ = calls_ = indirect_calls_ = engine_calls_ = targets_ = 0;
  controls_ = deferred_ = deepest_ = 0;
  classes_ = {};
  loops_ = ifs_ = blocks_ = joins_ = moved_ = tries_ = try_calls_ = 0;
  depth_ = nesting_squares_ = nested_instructions_ = saved_values_ = engine_saved_values_ = 0;
  locals(r, signature);
  frames_.push_back(Frame{0, 0, signature.results, false, false});
  recorded_words_ = reference_ ? words_ : 0;  // the entry's look at the stack's end
}

void FunctionScan::body(std::span<const std::uint8_t> body, Signature signature, CodeCost& cost) {
  Reader r(body);
  begin(r, signature);
  while (!frames_.empty()) {
    if (!r.ok() || r.at_end()) damaged("a function's code is cut short");
    const std::uint8_t op = r.byte();
    const Instruction d = decode_instruction(op, r, this);
    if (!r.ok()) damaged("a function's code cannot be decoded");
    instruction(d);
  }
  if (!r.at_end()) damaged("a function has code after its end");
  add_costs(cost);
}

void FunctionScan::instruction(const Instruction& d) {
  ++instructions_;
  nested_instructions_ = add(nested_instructions_, depth_);
  const bool control_op = d.op <= 0x11 || d.op == 0x18 || d.op == 0x19;
  // A reference made here (ref.null, ref.func, table.get) may stay in the frame from here on.
  reference_ = reference_ || d.op == 0xd0 || d.op == 0xd2 || d.op == 0x25;
  if (d.engine_call) {
    engine_saved_values_ = add(engine_saved_values_, height_);
  } else if (control_op && d.op != 0x0d && d.op != 0x01) {
    saved_values_ = add(saved_values_, height_);
  }
  if (reference_ && (d.op == 0x03 || d.engine_call)) recorded_words_ = add(recorded_words_, add(words_, height_));
  if (control_op) {
    ++controls_;
    return control(d);
  }
  if (d.op == 0x20 || (d.op >= 0x41 && d.op <= 0x44)) ++deferred_;
  if (const std::size_t c = class_of(d); c < kClasses) ++classes_[c];
  if (d.engine_call) {
    ++engine_calls_;
    if (tries_ > 0) ++try_calls_;
  }
  const int change = stack_change(d);
  if (change < 0) pop(static_cast<std::uint64_t>(-change));
  if (change > 0) height_ = add(height_, static_cast<std::uint64_t>(change));
}

void FunctionScan::control(const Instruction& d) {
  Frame& top = frames_.back();
  switch (d.op) {
    case 0x01:  // nop
      return;
    case 0x02: case 0x03: case 0x04: case 0x06:
      return open(d);
    case 0x05:  // else
      ++joins_;
      height_ = top.start + top.params;
      return;
    case 0x07:  // catch: the tag's values
      ++classes_[kCatchClass];
      height_ = add(top.start, types_.tag(d.index).params);
      moved_ = add(moved_, types_.tag(d.index).params);
      return;
    case 0x19:  // catch_all
      ++classes_[kCatchClass];
      height_ = top.start;
      return;
    case 0x0b: case 0x18:  // end, delegate
      return close();
    case 0x0d:  // br_if
      ++joins_;
      return pop(1);
    case 0x0e:  // br_table
      targets_ = add(targets_, d.targets);
      joins_ = add(joins_, d.targets);
      break;
    case 0x08:  // throw
      ++engine_calls_;
      moved_ = add(moved_, types_.tag(d.index).params);
      if (tries_ > 0) ++try_calls_;
      break;
    case 0x0f:  // return
      moved_ = add(moved_, frames_.front().results);
      break;
    case 0x10:
      ++calls_;
      return call(types_.function(d.index), 0);
    case 0x11:
      ++indirect_calls_;
      return call(types_.type(d.index), 1);
    default:  // unreachable, br, return, rethrow: nothing follows until the block's end
      break;
  }
  height_ = top.start;
}

void FunctionScan::open(const Instruction& d) {
  const Signature s = d.block.kind == BlockType::kEmpty   ? Signature{}
                      : d.block.kind == BlockType::kValue ? Signature{0, 1}
                                                          : types_.type(d.block.index);
  if (d.op == 0x04) pop(1);  // the condition
  pop(s.params);
  const bool loop = d.op == 0x03;
  const bool try_block = d.op == 0x06;
  frames_.push_back(Frame{height_, s.params, s.results, loop, try_block});
  deepest_ = std::max<std::uint64_t>(deepest_, frames_.size() - 1);
  height_ = add(height_, s.params);
  moved_ = add(moved_, s.params);
  if (loop) {
    ++loops_;
    ++depth_;
    nesting_squares_ = add(nesting_squares_, mul(depth_, depth_));
  } else {
    ++joins_;
    ++(d.op == 0x04 ? ifs_ : blocks_);
  }
  if (try_block) ++tries_;
}

void FunctionScan::close() {
  const Frame top = frames_.back();
  frames_.pop_back();
  if (top.loop) --depth_;
  if (top.try_block) --tries_;
  height_ = add(top.start, top.results);
  moved_ = add(moved_, top.results);
}

void FunctionScan::add_costs(CodeCost& cost) const {
  std::uint64_t bytes = kFunction.bytes;
  std::uint64_t nanos = kFunction.nanos;
  const std::uint64_t plain = instructions_ - controls_ - deferred_;
  for (const auto& [count, price] : {std::pair{plain, kInstruction}, std::pair{deferred_, kDeferred},
                                     std::pair{controls_, kControl},
                                     std::pair{deepest_ - std::min(deepest_, kRoomyLevels), kNestingLevel}, std::pair{calls_, kCall},
                                     std::pair{indirect_calls_, kIndirectCall},
                                     std::pair{engine_calls_, kEngineCall},
                                     std::pair{targets_, kTarget}, std::pair{loops_, kLoop}, std::pair{ifs_, kIf},
                                     std::pair{moved_, kMovedValue}, std::pair{slots_, kSlot}}) {
    bytes = add(bytes, mul(count, price.bytes));
    nanos = add(nanos, mul(count, price.nanos));
  }
  for (std::size_t c = 0; c < kClasses; ++c) {
    bytes = add(bytes, mul(classes_[c], kClassPrices[c].bytes));
    nanos = add(nanos, mul(classes_[c], kClassPrices[c].nanos));
  }
  const std::uint64_t compiling = mul(bytes - kFunction.bytes, kCompilingPercent) / 100;
  bytes -= compiling;
  if (auto least = std::min_element(cost.compiling.begin(), cost.compiling.end()); compiling > *least) {
    *least = compiling;
  }
  bytes = add(bytes, recorded_words_ / kRecordedWordsPerByte);
  bytes = add(bytes, slots_ / kSlotsPerByte);
  const std::uint64_t picos = add(add(mul(saved_values_, kSavedValuePicos), mul(engine_saved_values_, kEngineSavedValuePicos)),
                                  mul(recorded_words_, kRecordedWordPicos));
  nanos = add(nanos, picos / 1'000);
  cost.baseline.bytes = add(cost.baseline.bytes, bytes);
  cost.baseline.nanos = add(cost.baseline.nanos, nanos);

  const std::uint64_t size = add(add(add(instructions_, slots_), targets_), moved_);
  cost.largest_function = std::max(cost.largest_function, size);
  cost.optimised_bound_nanos = add(cost.optimised_bound_nanos, optimised_bound_nanos(size));
  const std::uint64_t optimised = optimised_cost();
  cost.most_cost = std::max(cost.most_cost, optimised);
  cost.total_cost = add(cost.total_cost, optimised);
}

std::uint64_t FunctionScan::optimised_cost() const {
  const std::uint64_t calls = add(add(calls_, indirect_calls_), engine_calls_);
  std::uint64_t units = add(add(instructions_, targets_), mul(calls, kCallCost));
  units = add(units, mul(add(add(blocks_, loops_), ifs_), kBlockCost));
  const std::uint64_t per_slot = add(kEntrySlotBytes, add(mul(loops_, kLoopSlotBytes),
                                                          mul(add(joins_, try_calls_), kJoinSlotBytes)));
  const std::uint64_t loop_pairs = mul(mul(loops_, loops_), kLoopPairQuarters) / 4;
  units = add(units, add(mul(slots_, per_slot), loop_pairs) / kUnitBytes);
  units = add(units, nesting_squares_ / kNestingSquaresPerUnit);
  units = add(units, nested_instructions_ / kNestedInstructionsPerUnit);
  return add(units, mul(try_calls_, try_calls_) / kTryCallPairsPerUnit);
}

}  // namespace

CompileEstimate added_body_estimate(std::span<const std::uint8_t> body) {
  const ModuleTypes none;
  CodeCost cost;
  FunctionScan(none).body(body, Signature{}, cost);
  return cost.baseline;
}

namespace {

// `cost` with the working code of the functions the engine may be compiling at once, counted
// once all of them are known.
CodeCost with_compiling(CodeCost cost) {
  for (const std::uint64_t compiling : cost.compiling) cost.baseline.bytes = add(cost.baseline.bytes, compiling);
  return cost;
}

}  // namespace

struct CodeCounter::State {
  explicit State(std::span<const std::uint8_t> module) {
    try {
      types = read_module_types(module);
    } catch (const WasmError&) {
      unreadable = true;
    }
  }

  ModuleTypes types;
  FunctionScan scan{types};
  CodeCost cost;
  std::uint64_t bodies = 0;        // begun
  std::size_t added_types = 0;     // taken from the added functions
  std::size_t added_functions = 0;
  std::size_t added_counted = 0;   // of their bodies
  bool unreadable = false;
};

CodeCounter::CodeCounter(std::span<const std::uint8_t> module) : s_(std::make_unique<State>(module)) {}

CodeCounter::~CodeCounter() = default;

void CodeCounter::take_added(const AddedFunctions& added) {
  for (; s_->added_types < added.types().size(); ++s_->added_types) {
    Reader r(added.types()[s_->added_types]);
    s_->types.types.push_back(read_type(r));
  }
  for (; s_->added_functions < added.type_indices().size(); ++s_->added_functions) {
    s_->types.functions.push_back(added.type_indices()[s_->added_functions]);
  }
}

void CodeCounter::begin(std::span<const std::uint8_t> body) {
  Reader r(body);
  s_->scan.begin(r, s_->types.function(add(s_->types.imported_functions, s_->bodies)));
  ++s_->bodies;
}

void CodeCounter::instruction(const Instruction& d) { s_->scan.instruction(d); }

void CodeCounter::branch(std::uint64_t depth) { s_->scan.branch(depth); }

void CodeCounter::end() { s_->scan.end(s_->cost); }

void CodeCounter::count_added(const AddedFunctions& added) {
  take_added(added);
  Reader r(added.entries());
  for (std::size_t i = 0; i < s_->added_counted && r.ok(); ++i) r.skip(r.leb());
  for (; r.ok() && !r.at_end(); ++s_->added_counted) {
    Reader body = r.sub(r.leb());
    if (!r.ok()) break;
    s_->scan.body(std::span<const std::uint8_t>(body.pos(), body.end()),
                  s_->types.function(add(s_->types.imported_functions, s_->bodies)), s_->cost);
    ++s_->bodies;
  }
  if (!r.ok()) damaged("an added function cannot be read");
}

std::optional<CodeCost> CodeCounter::cost() const {
  if (s_->unreadable || s_->types.missed) return std::nullopt;
  return with_compiling(s_->cost);
}

CompileEstimate least_code_estimate(std::uint64_t code_bytes) {
  // The cheapest byte is one of a value written at its longest (toolchains pad the values they
  // relocate): an i64.const of eleven bytes, only noted where its value is used, or a local
  // declared in a group of its own with a padded count (six bytes, no memory of its own).
  constexpr std::uint64_t kLongestConstant = 11;
  constexpr std::uint64_t kLongestLocalGroup = 6;
  return CompileEstimate{
      mul(code_bytes, std::min(kDeferred.bytes / kLongestConstant, kSlot.bytes / kLongestLocalGroup)),
      mul(code_bytes, std::min(kDeferred.nanos / kLongestConstant, kSlot.nanos / kLongestLocalGroup))};
}

CompileEstimate most_code_estimate(std::uint64_t code_bytes) {
  // The costliest byte is a catch's (two bytes with its tag) or a call_indirect's (three with
  // its immediates, one more for its index); two bytes make an instruction.
  const Price catch_pair{kCatch.bytes + kControl.bytes, kCatch.nanos + kControl.nanos};
  const Price indirect_four{kIndirectCall.bytes + kControl.bytes + kInstruction.bytes,
                            kIndirectCall.nanos + kControl.nanos + kInstruction.nanos};
  const std::uint64_t byte_bytes = std::max(catch_pair.bytes / 2, indirect_four.bytes / 4) + 1;
  const std::uint64_t byte_nanos = std::max(catch_pair.nanos / 2, indirect_four.nanos / 4) + 1;
  const std::uint64_t instructions = code_bytes / 2;
  const std::uint64_t pairs = mul(instructions, instructions);
  return CompileEstimate{add(mul(code_bytes, byte_bytes), pairs / kRecordedWordsPerByte),
                         add(mul(code_bytes, byte_nanos), mul(pairs, kEngineSavedValuePicos + kRecordedWordPicos) / 1'000)};
}

CodeCost code_cost(std::span<const std::uint8_t> module) {
  const ModuleTypes types = read_module_types(module);
  CodeCost cost;
  if (types.code.empty()) return cost;
  Reader r(types.code);
  FunctionScan scan(types);
  const std::uint64_t count = r.leb();
  for (std::uint64_t i = 0; r.ok() && i < count; ++i) {
    Reader body = r.sub(r.leb());
    if (!r.ok()) break;
    scan.body(std::span<const std::uint8_t>(body.pos(), body.end()),
              types.function(add(types.imported_functions, i)), cost);
  }
  if (!r.ok() || !r.at_end()) damaged("the code section is damaged");
  return with_compiling(cost);
}

}  // namespace hv::wasm
