#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::Json;
using hv::core::to_compact_json;
using hv::spec::ImportedFile;
using hv::test::put;
using hv::test::TempDir;
using namespace hv::elastic;
using hv::elastic::testing::expect_all_load;
using hv::elastic::testing::tree;
using Strings = std::vector<std::string>;

const fs::path kData = fs::path(HV_TEST_DATA_DIR);

Strings paths_of(const ImportedFile& f) {
  Strings out = {f.path};
  for (const auto& [path, text] : f.files) out.push_back(path);
  return out;
}

std::string error_of(Beat beat, const fs::path& path) {
  try {
    import_elastic(beat, path, {});
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(imported)";
}

TEST(ImportElastic, FilebeatDirectoryFixture) {
  const ImportedFile f = import_elastic(Beat::filebeat, kData / "host1", {});
  std::cout << f.text << "\n";
  for (auto& [p, t] : f.files) std::cout << "== " << p << "\n" << t;
  for (auto& w : f.warnings) std::cout << "W " << w << "\n";
  const ImportedFile g = import_elastic(Beat::winlogbeat, kData / "winlog/winlogbeat.yml", {});
  std::cout << g.text << "\n";
  for (auto& [p, t] : g.files) std::cout << "== " << p << "\n" << t;
  for (auto& w : g.warnings) std::cout << "W " << w << "\n";
}

}  // namespace
