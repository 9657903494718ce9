// What a module's code costs is counted in the pass that rewrites it: the result must be the
// one a pass of its own over the rewritten module gives, whatever the host put in or replaced,
// and that pass must not be needed for any module the host can count.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "binary.hpp"
#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

// Everything prepare_module gives that the count decides, or the error it throws.
std::string outcome(std::span<const std::uint8_t> module, const RewriteSettings& settings, CodeCounting counting) {
  std::ostringstream out;
  try {
    const PreparedModule p = prepare_module(module, settings, counting);
    const CodeCost& c = p.code;
    out << "refusal: " << p.refusal << "\nimport: " << p.import_error << "\nestimate: " << p.estimate.bytes << " B "
        << p.estimate.nanos << " ns\ncode: " << c.baseline.bytes << " B " << c.baseline.nanos << " ns, largest "
        << c.largest_function << ", bound " << c.optimised_bound_nanos << " ns, most " << c.most_cost << ", total "
        << c.total_cost << "\ntiers: " << p.info.optimise << p.info.optimise_in_run << "\nbytes: " << p.bytes.size()
        << ", hash " << std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
  } catch (const WasmError& e) {
    out << "error: " << e.what();
  }
  return out.str();
}

using Bytes = std::vector<std::uint8_t>;

Bytes body(std::initializer_list<std::uint8_t> code) { return Bytes(code); }

// A module of type 0 () -> () and type 1 (i32) -> (i32), a tag of type 0, a table of 4
// function references, one memory, and `bodies` (their locals included) for `functions`
// functions of type 0 (as many as the bodies when 0).
Bytes module_of(const std::vector<Bytes>& bodies, std::uint32_t functions = 0) {
  Bytes m(std::begin(binary::kModuleHeader), std::end(binary::kModuleHeader));
  put_section(m, binary::kType, {0x02, 0x60, 0x00, 0x00, 0x60, 0x01, 0x7f, 0x01, 0x7f});
  Bytes function_section;
  binary::put_leb(function_section, functions == 0 ? bodies.size() : functions);
  function_section.resize(function_section.size() + (functions == 0 ? bodies.size() : functions), 0x00);
  put_section(m, binary::kFunction, function_section);
  put_section(m, binary::kTable, {0x01, 0x70, 0x00, 0x04});
  put_section(m, binary::kMemory, {0x01, 0x01, 0x01, 0x10});
  put_section(m, binary::kTag, {0x01, 0x00, 0x00});
  put_section(m, binary::kExport, {0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00});
  put_section(m, binary::kDataCount, {0x01});
  Bytes code;
  binary::put_leb(code, bodies.size());
  for (const Bytes& b : bodies) {
    binary::put_leb(code, b.size());
    code.insert(code.end(), b.begin(), b.end());
  }
  put_section(m, binary::kCode, code);
  put_section(m, binary::kData, {0x01, 0x01, 0x04, 'a', 'b', 'c', 'd'});
  return m;
}

// memory.fill of a length read from memory: the host replaces it by a call of a helper it
// adds, function `bodies` of a module_of.
const Bytes kFillOfUnknownLength = {0x41, 0x00, 0x41, 0x01, 0x41, 0x00, 0x28, 0x02, 0x00, 0xfc, 0x0b, 0x00};

// A body of one i32 and one externref local holding `code` and its end.
Bytes with_locals(Bytes code) {
  Bytes b = {0x02, 0x01, 0x7f, 0x01, 0x6f};
  b.insert(b.end(), code.begin(), code.end());
  b.push_back(0x0b);
  return b;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Shape {
  std::string name;
  Bytes module;
  bool counted_while_rewriting;  // else the host's pass of its own counts it
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // Every module of the tests (clang's output among them) and a module of the load
  // benchmark's shapes.
  for (const auto& entry : std::filesystem::directory_iterator(HV_WASM_TEST_MODULES)) {
    if (entry.path().extension() != ".wasm") continue;
    out.push_back({entry.path().stem().string(), module_bytes(entry.path().stem().string()), true});
  }
  // The instructions whose count has a term of its own, in one body: blocks with values and
  // branches taking them along, br_table, a loop (charged when fuel is counted), calls direct
  // and indirect, try with catch, catch_all and delegate, throw, a reference in the frame, a
  // division, a truncation, a store, a bulk instruction of constant length kept, one of
  // unknown length replaced by a call of a helper, and table.grow replaced by one.
  const Bytes mixed = with_locals(joined({
      {0x02, 0x7f, 0x41, 0x01, 0x20, 0x00, 0x0d, 0x00, 0x1a, 0x41, 0x02, 0x0b, 0x1a},  // block (result i32) br_if
      {0x02, 0x40, 0x20, 0x00, 0x0e, 0x02, 0x00, 0x00, 0x00, 0x0b},                    // br_table
      {0x03, 0x40, 0x20, 0x00, 0x41, 0x01, 0x6b, 0x22, 0x00, 0x0d, 0x00, 0x0b},        // loop
      {0x10, 0x01, 0x41, 0x00, 0x11, 0x00, 0x00},                                      // call, call_indirect
      {0x06, 0x40, 0x10, 0x01, 0x07, 0x00, 0x19, 0x0b},                                // try catch catch_all
      {0x06, 0x40, 0x08, 0x00, 0x18, 0x00},                                            // try throw delegate
      {0xd0, 0x6f, 0x21, 0x01},                                                        // a reference kept
      {0x20, 0x00, 0x41, 0x03, 0x6d, 0x1a, 0x43, 0, 0, 0, 0, 0xa8, 0x1a},              // i32.div_s, i32.trunc_f32_s
      {0x41, 0x00, 0x41, 0x07, 0x36, 0x02, 0x00},                                      // i32.store
      {0x41, 0x00, 0x41, 0x01, 0x41, 0x10, 0xfc, 0x0b, 0x00},                          // memory.fill of 16
      kFillOfUnknownLength,
      {0xd0, 0x70, 0x20, 0x00, 0xfc, 0x0f, 0x00, 0x1a},                                // table.grow
  }));
  out.push_back({"every term in one body", module_of({mixed, with_locals({0x01})}), true});
  // A body that calls the helper the next one makes the host add: its index is not one of
  // the module's own functions while the first body is rewritten.
  out.push_back({"a call of a function the host adds later",
                 module_of({with_locals({0x10, 0x02}), with_locals(kFillOfUnknownLength)}), false});
  // More bodies than functions: the last one's type is that of a function the host adds.
  out.push_back({"more bodies than functions",
                 module_of({with_locals(kFillOfUnknownLength), with_locals({0x01})}, 1), false});
  return out;
}

TEST(CodeCountingTest, CountingWhileRewritingGivesWhatAPassOfItsOwnGives) {
  const RewriteSettings settings[] = {
      {1024, std::nullopt},   // 64 MiB
      {1024, 1'000'000},      // and fuel counted: a charge at every entry and loop head
      {16, std::nullopt},     // 1 MiB: the larger modules refused by their estimate
  };
  for (const Shape& shape : shapes()) {
    for (const RewriteSettings& s : settings) {
      SCOPED_TRACE(shape.name + " under " + std::to_string(s.max_memory_pages) + " pages" + (s.fuel ? ", fuel" : ""));
      const std::uint64_t separate = separate_code_counts().load();
      const std::string one_pass = outcome(shape.module, s, CodeCounting::kWhileRewriting);
      const std::uint64_t separate_while_rewriting = separate_code_counts().load() - separate;
      EXPECT_EQ(one_pass, outcome(shape.module, s, CodeCounting::kAfterRewriting));
      // Where the module is counted at all (not refused or failed before), its code is
      // decoded once, unless it refers to what the host adds.
      if (shape.counted_while_rewriting) {
        EXPECT_EQ(separate_while_rewriting, 0u);
      } else if (one_pass.starts_with("refusal: \nimport: \nestimate")) {
        EXPECT_EQ(separate_while_rewriting, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace hv::wasm::test
