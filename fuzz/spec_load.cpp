// The spec loader (TOML reader behind its guards, reading rules, validation) and the
// canonical text, which must be its own canonical form.
#include "driver.hpp"
#include "hv/spec/load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the kind's folder (scripts/fuzz seeds the corpus the same way).
  static constexpr std::string_view kPaths[] = {
      "layers/a.toml",     "routes/a.toml",     "secrets/a.toml",           "tests/a.toml",
      "test-modules/a.toml", "monitors/a.toml", "suites/a.toml",            "usage/a.toml",
      "workloads/a.toml",  "policies/rollout/a.toml", "policies/approval/a.toml", "settings/a.toml",
      "placements/a.toml", "templates/a.toml",  "targets/a.toml",           "pipelines/a.toml",
      "attachments/a.toml", "environments/a.toml"};
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % std::size(kPaths)];
  const std::string_view text = hv::fuzz::text_of(data + 1, size - 1);
  const hv::spec::LoadSpecResult first = hv::spec::load_spec_file(path, text);
  if (!first.loaded) return 0;
  const std::string& canonical = first.loaded->canonical;
  const hv::spec::LoadSpecResult again = hv::spec::load_spec_file(path, canonical);
  hv::fuzz::require(again.loaded.has_value(), "the canonical text loads");
  hv::fuzz::require(again.loaded->canonical == canonical, "the canonical text is its own canonical form");
  return 0;
}
