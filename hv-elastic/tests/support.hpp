// What the tests share: reading YAML into values, and checks of written documents.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/yaml.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/spec/load.hpp"

namespace hv::elastic::testing {

// A table written in YAML, for building inputs compactly.
inline core::Json yaml(std::string_view text) { return core::parse_yaml(text); }

// The text loads through the spec loader without a diagnostic and is its own canonical form.
inline void expect_loads_canonical(const std::string& path, const std::string& text) {
  const spec::LoadSpecResult loaded = spec::load_spec_file(path, text);
  ASSERT_TRUE(loaded.ok()) << path << ": " << loaded.diagnostics.front().message << "\n" << text;
  EXPECT_EQ(loaded.loaded->canonical, text) << path;
}

// The layer and every extra file load cleanly; no render warning was added.
inline void expect_all_load(const spec::ImportedFile& file) {
  expect_loads_canonical(file.path, file.text);
  for (const auto& [path, text] : file.files) expect_loads_canonical(path, text);
  for (const std::string& w : file.warnings) {
    EXPECT_EQ(w.rfind(file.path + ": ", 0), std::string::npos) << w;
    EXPECT_EQ(w.rfind("metadata", 0), std::string::npos) << w;
    EXPECT_EQ(w.rfind("spec", 0), std::string::npos) << w;
    EXPECT_EQ(w.rfind(": ", 0), std::string::npos) << w;
  }
}

// The spec tree of a written document.
inline core::Json tree(const std::string& text) { return spec::parse_spec_toml(text); }

}  // namespace hv::elastic::testing
