// Every configuration under data/configs (a .alloy file, or a directory read as one
// configuration) is imported into a Layer that loads through the spec loader as its own
// canonical text, and is written back by the Alloy writer as the same tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hv/alloy/import.hpp"
#include "hv/alloy/parser.hpp"
#include "hv/alloy/queries.hpp"
#include "hv/alloy/writer.hpp"
#include "hv/spec/load.hpp"
#include "hv/test/temp_dir.hpp"

namespace hv::alloy {
namespace {

namespace fs = std::filesystem;

const fs::path kConfigs = fs::path(HV_TEST_DATA_DIR) / "configs";
const fs::path kExpected = fs::path(HV_TEST_DATA_DIR) / "expected";

std::vector<fs::path> fixtures() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(kConfigs)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The configuration text the importer reads from a fixture.
std::string config_text(const fs::path& fixture) {
  if (!fs::is_directory(fixture)) return hv::test::get(fixture);
  std::string text;
  std::vector<std::string> warnings;
  for (const fs::path& file : list_alloy_files(fixture, warnings)) {
    text += hv::test::get(file) + "\n";
  }
  return text;
}

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

TEST(AlloyFixtures, ThereAreFixtures) { EXPECT_GE(fixtures().size(), 7u); }

TEST(AlloyFixtures, WriterRoundTrip) {
  for (const fs::path& fixture : fixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    const AlloyDocument tree = parse_alloy(config_text(fixture));
    const std::string written = format_alloy_document(tree);
    const AlloyDocument again = parse_alloy(written);
    EXPECT_EQ(again, tree);
    EXPECT_EQ(format_alloy_document(again), written);
    // With spaces for indentation as well.
    EXPECT_EQ(parse_alloy(format_alloy_document(tree, "  ")), tree);
  }
}

TEST(AlloyFixtures, ImportedLayersLoadAsTheirOwnCanonicalText) {
  for (const fs::path& fixture : fixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    // The source name import_alloy gives a directory; a file's name without its folder,
    // so that the expected texts do not depend on where the tests run.
    const std::string source =
        fixture.filename().string() + (fs::is_directory(fixture) ? ".alloy" : "");
    const spec::ImportedFile file =
        import_alloy_config(source, config_text(fixture), spec::ImportOptions{});
    const spec::LoadSpecResult loaded = spec::load_spec_file(file.path, file.text);
    for (const core::Diagnostic& d : loaded.diagnostics) ADD_FAILURE() << d.message;
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.loaded->canonical, file.text);
    // No warning of the loader's was added (those begin with the layer's path).
    for (const std::string& w : file.warnings) EXPECT_FALSE(w.starts_with(file.path)) << w;

    const std::string stem = fixture.stem().string();
    const fs::path expected_text = kExpected / (stem + ".toml");
    if (fs::exists(expected_text)) {
      EXPECT_EQ(file.text, hv::test::get(expected_text));
      EXPECT_EQ(lines(file.warnings), hv::test::get(kExpected / (stem + ".warnings")));
    }
  }
}

}  // namespace
}  // namespace hv::alloy
