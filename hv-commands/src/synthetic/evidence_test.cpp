/*
 * Checks how evidence parts become file names and how the evidence inside a trial answer reaches
 * the disk. The name cases call evidence_file_name alone; the others run write_evidence_files in a
 * temporary folder and compare the files, the list of written paths and result.json. Together they
 * fix that data and text are taken out of result.json, and that result.json is written last but
 * listed first.
 */
#include <gtest/gtest.h>

#include "hv/test/error_text.hpp"
#include "hv/core/base64.hpp"
#include "hv/core/json.hpp"
#include "hv/test/temp_tree.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {
namespace {

namespace fs = std::filesystem;
using hv::cmd::testing::get;
using hv::cmd::testing::TempDir;
using hv::core::Json;

// Paths are made relative with forward slashes and keep their order, so the order of `written` is
// tested as well.
std::vector<std::string> names_below(const fs::path& dir, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(dir).generic_string());
  return out;
}

TEST(EvidenceFileName, ByKindAndMediaType) {
  struct Case {
    const char* part;
    const char* name;
  };
  // In a frame's number the minus sign counts towards the four characters, so -5 gives "-005",
  // while 12345 is not cut. Media types are compared exactly, so "TEXT/HTML" falls back to bin. An
  // idx of 1.5 is no integer and counts as 0, and a kind that is no string becomes "evidence".
  const std::vector<Case> cases = {
      {R"({"idx": 0, "kind": "trace", "media_type": "application/zip"})", "trace.bin"},
      {R"({"idx": 1, "kind": "console", "media_type": "text/plain"})", "console.txt"},
      {R"({"idx": 2, "kind": "network", "media_type": "application/json"})", "network.json"},
      {R"({"idx": 7, "kind": "frame", "media_type": "image/png"})", "frames/0007.png"},
      {R"({"idx": -5, "kind": "frame", "media_type": "image/jpeg"})", "frames/-005.jpg"},
      {R"({"idx": 12345, "kind": "frame"})", "frames/12345.bin"},
      {R"({"idx": 8, "kind": "screenshot", "media_type": "image/png"})", "8-screenshot.png"},
      {R"({"idx": 9, "kind": "page", "media_type": "TEXT/HTML"})", "9-page.bin"},
      {R"({"idx": 3, "media_type": "text/html"})", "3-evidence.html"},
      {R"({"idx": 1.5, "kind": 4})", "0-evidence.bin"},
      {R"({"kind": "dom"})", "0-dom.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(evidence_file_name(hv::core::parse_json(c.part)), c.name) << c.part;
}

TEST(EvidenceFileName, RefusesKindsThatLeaveTheFolder) {
  // The explicit length 3 keeps the NUL inside the string; without it the string would end after
  // "a", which is a plain name.
  for (const std::string& kind : std::vector<std::string>{"../x", "a/b", "a\\b", ".", "..", std::string("a\0b", 3)}) {
    const Json part{{"idx", 4}, {"kind", kind}};
    EXPECT_THROW(evidence_file_name(part), hv::Error) << kind;
  }
}

TEST(TrialEvidence, EntriesThenResultFirst) {
  TempDir dir;
  const fs::path out = dir.path() / "out" / "deep";
  // The second part is cut to "x.png". The part ".." leaves no name, so no file is written, yet
  // its data is still removed. The entry without a part has neither string data nor string text
  // and yields no file, and the last element is kept as it is.
  const Json answer = hv::core::parse_json(R"({"result": "failed", "evidence": [
    {"part": "step-01.json", "data": "eyJhIjoxfQ==", "text": "step one"},
    {"part": "../../x.png", "data": "iVBO", "text": "shot", "kind": "screenshot"},
    {"part": "..", "data": "AAAA"},
    {"data": 5, "text": null},
    "not an object"
  ]})");
  std::vector<fs::path> written;
  write_evidence_files(out, answer, written);
  // Only a trailing ".json" is dropped before ".txt" is added, hence "step-01.txt" but
  // "x.png.txt".
  EXPECT_EQ(names_below(out, written),
            (std::vector<std::string>{"result.json", "step-01.json", "step-01.txt", "x.png", "x.png.txt"}));
  EXPECT_EQ(get(out / "step-01.json"), "{\"a\":1}");
  EXPECT_EQ(get(out / "step-01.txt"), "step one");
  EXPECT_EQ(get(out / "x.png.txt"), "shot");
  // From out/deep, "../../x.png" would land exactly here if the part were used as a path.
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));
  EXPECT_EQ(get(out / "result.json"),
            "{\n"
            "  \"evidence\": [\n"
            "    {\n      \"part\": \"step-01.json\"\n    },\n"
            "    {\n      \"kind\": \"screenshot\",\n      \"part\": \"../../x.png\"\n    },\n"
            "    {\n      \"part\": \"..\"\n    },\n"
            "    {},\n"
            "    \"not an object\"\n"
            "  ],\n"
            "  \"result\": \"failed\"\n"
            "}\n");

  // Without evidence: result.json alone, with evidence null.
  const fs::path bare = dir.path() / "bare";
  std::vector<fs::path> bare_written;
  write_evidence_files(bare, Json{{"result", "passed"}}, bare_written);
  EXPECT_EQ(names_below(bare, bare_written), (std::vector<std::string>{"result.json"}));
  EXPECT_EQ(get(bare / "result.json"), "{\n  \"evidence\": null,\n  \"result\": \"passed\"\n}\n");
}

TEST(TrialEvidence, BadBase64StopsBeforeResultJson) {
  TempDir dir;
  const Json answer = hv::core::parse_json(R"({"evidence": [
    {"part": "a.bin", "data": "AAAA"}, {"part": "b.bin", "data": "A"}]})");
  std::vector<fs::path> written;
  // "AAAA" decodes but a single "A" is not valid base64, so the failure comes after a.bin is on
  // disk. `written` is filled by reference, which lets the caller still learn of that file.
  EXPECT_THROW(write_evidence_files(dir.path(), answer, written), hv::core::Base64Error);
  EXPECT_TRUE(fs::exists(dir.path() / "a.bin"));
  EXPECT_EQ(written, std::vector<fs::path>{dir.path() / "a.bin"});
  EXPECT_FALSE(fs::exists(dir.path() / "result.json"));
}

TEST(TrialEvidence, NeverWritesThroughALink) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // The link's target does not exist, so a write that followed the link would create it; its
  // absence is checked at the end.
  fs::create_symlink(dir.path() / "elsewhere.txt", out / "s.png");
  const Json answer = hv::core::parse_json(R"({"evidence": [{"part": "s.png", "data": "AAAA"}]})");
  std::vector<fs::path> written;
  EXPECT_THROW(write_evidence_files(out, answer, written), hv::Error);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.txt"));
}

}  // namespace
}  // namespace hv::cmd::test
