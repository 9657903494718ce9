#include <gtest/gtest.h>

#include <filesystem>

#include "hv/test/error_text.hpp"
#include "import/import.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd::imports {
namespace {

namespace fs = std::filesystem;
using hv::spec::ImportedFile;
using testing::Capture;
using testing::get;
using testing::put;
using testing::TempDir;

ImportedFile file(std::string path, std::vector<std::pair<std::string, std::string>> extra = {},
                  std::vector<std::string> warnings = {}) {
  ImportedFile f;
  f.source = "src/" + path;
  f.path = std::move(path);
  f.text = "t\n";
  f.instances = {"inputs.a", "inputs.b"};
  f.files = std::move(extra);
  f.secrets = {"pw"};
  f.warnings = std::move(warnings);
  return f;
}

TEST(ImportResult, SummaryWithExtraFilesAndWarningsButNoSecrets) {
  TempDir dir;
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
  const std::vector<ImportedFile> files{file("layers/a.toml", {{"routes/r.toml", "r\n"}, {"secrets/s.toml", "s\n"}},
                                            {"careful"})};
  Capture c;
  write_import_result(c.ctx, wc, files);
  EXPECT_EQ(c.text(),
            "src/layers/a.toml \u2192 layers/a.toml (2 instance(s))\n"
            "  + routes/r.toml\n"
            "  + secrets/s.toml\n"
            "  warning: careful\n");
  EXPECT_EQ(get(dir.path() / "routes" / "r.toml"), "r\n");

  Capture j(true);
  write_import_result(j.ctx, wc, {});
  EXPECT_EQ(j.text(), "{\n  \"items\": []\n}\n");
  EXPECT_EQ(imported_files_json(files)[0]["secrets"], hv::core::Json::array({"pw"}));
}

TEST(ImportResult, AFailedWriteNamesWhatWasWrittenAndPrintsNothing) {
  TempDir dir;
  const WorkingCopy wc = write_checkout(dir.path(), {}, 1);
  // "blocked" is a file, so nothing can be written below it.
  put(dir.path() / "blocked", "x");
  const std::vector<ImportedFile> files{file("a.toml", {{"b.toml", "b\n"}}), file("blocked/c.toml"), file("d.toml")};
  Capture c;
  const std::string message = testing::error_text([&] { write_import_result(c.ctx, wc, files); });
  EXPECT_TRUE(message.starts_with("import stopped after writing a.toml, b.toml: ")) << message;
  EXPECT_EQ(c.text(), "");
  EXPECT_TRUE(fs::exists(dir.path() / "b.toml"));
  EXPECT_FALSE(fs::exists(dir.path() / "d.toml"));
}

TEST(ImportOptions, SelectorAndFacts) {
  const auto o = import_options("ops", "role=web", -3, "p");
  EXPECT_EQ(o.selector, hv::core::Json::parse(R"({"matchLabels": {"role": "web"}})"));
  EXPECT_EQ(o.precedence, -3);
  EXPECT_EQ(import_options("", std::nullopt, 0, "").selector, std::nullopt);
  EXPECT_TRUE(testing::error_text([] { import_options("o", "a in (", 1, "p"); }).starts_with("invalid selector: "));

  EXPECT_EQ(hiera_facts({" ::dc = a ", "x=y=z", "::dc=b"}),
            (std::map<std::string, std::string>{{"::dc", "b"}, {"x", "y=z"}}));
  EXPECT_EQ(testing::error_text([] { hiera_facts({"a=b", "bad", "worse"}); }), "--fact bad: expected VAR=LABEL");
}

}  // namespace
}  // namespace hv::cmd::imports
