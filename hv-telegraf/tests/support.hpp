// What the tests share: running an import for its error, and checks of written Layers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/spec/load.hpp"

namespace hv::telegraf::testing {

// The compact JSON of an instance's options in a written Layer ("" when it has none).
// Members of the const tree are read through json_member: a const operator[] on a missing
// member is undefined.
inline std::string options_of(const spec::ImportedFile& file, const std::string& key) {
  const core::Json tree = spec::parse_spec_toml(file.text);
  const core::Json& instances = core::json_member(core::json_member(tree, "spec"), "instances");
  if (!instances.contains(key)) return "(no instance " + key + ")";
  const core::Json& instance = instances.at(key);
  return instance.contains("options") ? core::to_compact_json(instance.at("options")) : "";
}

// The compact JSON of one spec entry of a written Layer (null when absent).
inline std::string spec_entry(const spec::ImportedFile& file, const std::string& key) {
  const core::Json tree = spec::parse_spec_toml(file.text);
  const core::Json& spec = core::json_member(tree, "spec");
  return spec.contains(key) ? core::to_compact_json(spec.at(key)) : "null";
}

// The file's text loads through the spec loader without an error diagnostic and is its own
// canonical form.
inline void expect_loads_canonical(const spec::ImportedFile& file) {
  const spec::LoadSpecResult loaded = spec::load_spec_file(file.path, file.text);
  ASSERT_TRUE(loaded.ok()) << file.path << ": " << loaded.diagnostics.front().message << "\n"
                           << file.text;
  EXPECT_EQ(loaded.loaded->canonical, file.text) << file.path;
}

inline void expect_all_load(const std::vector<spec::ImportedFile>& files) {
  for (const spec::ImportedFile& f : files) expect_loads_canonical(f);
}

// The full text of the error that `run` throws, or "(imported)".
template <typename F>
std::string error_of(F run) {
  try {
    run();
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(imported)";
}

}  // namespace hv::telegraf::testing
