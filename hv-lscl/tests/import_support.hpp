// What the importer tests share: checking that every written Layer loads and is canonical.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/import_writer.hpp"
#include "hv/spec/load.hpp"

namespace hv::lscl::testing {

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
