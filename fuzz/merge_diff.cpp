// The three-way merge and the unified diff of three texts ("base\x01ours\x01theirs").
#include "driver.hpp"
#include "hv/cmd/merge3.hpp"
#include "hv/cmd/unified_diff.hpp"

// Cuts the input at its first two \x01 bytes, so "a\x01b\x01c\x01d" gives "a", "b" and "c\x01d";
// fewer than two end the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view parts[3];
  if (!hv::fuzz::split_parts(hv::fuzz::text_of(data, size), parts)) return 0;
  const auto& [base, ours, theirs] = parts;
  const hv::cmd::Merge3Result merged = hv::cmd::merge3(base, ours, theirs, "ours", "theirs");
  if (ours == theirs) hv::fuzz::require(merged.conflicts == 0, "equal sides do not conflict");
  // Holds both ways: equal texts that give a diff fail, and so do differing texts that give none.
  hv::fuzz::require(hv::cmd::unified_diff_text("f", base, ours).empty() == (base == ours),
                    "a diff is empty exactly for equal texts");
  (void)hv::cmd::unified_diff_text("f", ours, theirs);
  return 0;
}
