// What the tests share: the outcome of a parse, and checks of written Layers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/lscl/config.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/spec/load.hpp"

namespace hv::lscl::testing {

// "ok", or the message of the parse error.
inline std::string parse_outcome(const std::string& text, bool escapes = false) {
  try {
    parse_lscl_config(text, escapes);
  } catch (const LsclParseError& e) {
    return e.message();
  }
  return "ok";
}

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

// The file's text loads through the spec loader without a diagnostic, and is its own
// canonical form; the writer added no warning of its own.
inline void expect_loads_canonical(const spec::ImportedFile& file) {
  const spec::LoadSpecResult loaded = spec::load_spec_file(file.path, file.text);
  ASSERT_TRUE(loaded.ok()) << file.path << ": " << loaded.diagnostics.front().message << "\n"
                           << file.text;
  EXPECT_EQ(loaded.loaded->canonical, file.text) << file.path;
  for (const std::string& w : file.warnings) {
    EXPECT_EQ(w.find(file.path + ": "), std::string::npos) << w;
  }
}

inline void expect_all_load(const std::vector<spec::ImportedFile>& files) {
  for (const spec::ImportedFile& f : files) expect_loads_canonical(f);
}

}  // namespace hv::lscl::testing
