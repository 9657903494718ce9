/*
 * Checks the input helpers by exact result and exact error text, from KEY=VALUE parsing and file
 * reading to change set links and exit codes. Most failures pass through error_of, which turns a
 * thrown error into its full message for a string comparison. The file tests write into a TempDir
 * of their own, and the link test puts an ApiClient over a ServerOnly transport into the captured
 * context, so no request is sent.
 */
#include "hv/cmd/input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/errors.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd {
namespace {

using hv::core::Diagnostic;
using hv::core::Json;
using hv::core::Level;
using hv::core::Severity;

// Catches only an E, so the template argument checks the type as well as the text: an error of
// another type escapes and fails the test. When nothing is thrown, the fixed text at the end is
// returned and matches no expected message.
template <class E = hv::Error>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.full();
  }
  return "(no error of that type)";
}

TEST(ParseKeyValues, SplitsAtTheFirstEquals) {
  EXPECT_EQ(parse_key_values({"env=prod", "tier=1", "env=dev"}),
            (std::map<std::string, std::string>{{"env", "dev"}, {"tier", "1"}}));
  // Only the first "=" splits, so "a==b" gives the key "a" and the value "=b". An empty value is
  // allowed, and the space in " d" stays part of the key.
  EXPECT_EQ(parse_key_values({"a==b", "c=", " d=x"}),
            (std::map<std::string, std::string>{{"a", "=b"}, {"c", ""}, {" d", "x"}}));
  EXPECT_TRUE(parse_key_values({}).empty());
  EXPECT_EQ(error_of<hv::UsageError>([] { parse_key_values({"a=1", "=b"}); }), R"(expected KEY=VALUE, got "=b")");
  // The raw string holds a backslash and a t: the message shows the tab in escaped form.
  EXPECT_EQ(error_of<hv::UsageError>([] { parse_key_values({"a\tb"}); }), R"(expected KEY=VALUE, got "a\tb")");
}

TEST(ParseSelectorOption, WrapsTheParserMessage) {
  EXPECT_EQ(parse_selector_option("env=prod").match_labels.size(), 1u);
  EXPECT_EQ(error_of<hv::UsageError>([] { parse_selector_option("a=b,("); }), "invalid selector: unbalanced (");
}

TEST(FormatDiagnosticLine, LocationForms) {
  Diagnostic d;
  d.level = Level::Schema;
  d.severity = Severity::Error;
  d.code = "C";
  d.message = "M";
  EXPECT_EQ(format_diagnostic_line(d), "error [schema] M (C)");
  Diagnostic host = d;
  host.host = "web-01";
  // With a host but no file or path, the expected text has two spaces before the bracket.
  EXPECT_EQ(format_diagnostic_line(host), "error [schema]  [web-01]: M (C)");
  Diagnostic full = d;
  full.file = "spec/layers/web.toml";
  full.line = 12;
  full.path = "spec.instances";
  EXPECT_EQ(format_diagnostic_line(full), "error [schema] spec/layers/web.toml:12 spec.instances: M (C)");
  Diagnostic partial = d;
  partial.line = 3;
  partial.agent_kind = "vector";
  partial.severity = Severity::Warning;
  partial.level = Level::Sandbox;
  partial.code = "";
  EXPECT_EQ(format_diagnostic_line(partial), "warning [sandbox] M ()");
  partial.agent_version = "0.40";
  EXPECT_EQ(format_diagnostic_line(partial), "warning [sandbox]  [vector 0.40]: M ()");
}

TEST(DiagnosticsFromJson, SkipsElementsThatDoNotRead) {
  const Json good = {{"level", "spec"}, {"severity", "info"}, {"code", "A"}, {"message", "m"}};
  Json second = good;
  second.erase("message");
  Json third = good;
  third["code"] = "B";
  // The element without a message is dropped and the rest keep their order, so "B" moves from
  // index 2 to index 1.
  EXPECT_EQ(diagnostics_from_json(Json{good, second, third}).size(), 2u);
  EXPECT_EQ(diagnostics_from_json(Json{good, second, third})[1].code, "B");
  for (const Json& v : {Json::object(), Json(nullptr), Json::array()}) EXPECT_TRUE(diagnostics_from_json(v).empty());
}

// A directory that lives as long as the object. The process id keeps test processes running side
// by side apart, and the counter does the same for several objects within one process.
struct TempDir {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("hv-input-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  TempDir() { std::filesystem::create_directories(dir); }
  ~TempDir() { std::filesystem::remove_all(dir); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
};

TEST(ReadFiles, ErrorsNameThePath) {
  TempDir t;
  const auto ok = t.write("ok.json", "{\"a\":1}\n \t\n");
  EXPECT_EQ(read_json_file(ok), Json({{"a", 1}}));
  const auto two = t.write("two.json", "{}\n{}");
  EXPECT_TRUE(error_of([&] { read_json_file(two); }).starts_with(two.string() + ": ")) << error_of([&] { read_json_file(two); });
  EXPECT_TRUE(error_of([&] { read_json_file(two); }).ends_with(" at line 2 column 1"));
  // The byte 0xff cannot occur in UTF-8.
  const auto bad = t.write("bad.txt", "a\xff");
  EXPECT_EQ(error_of([&] { read_text_file(bad); }), bad.string() + ": stream did not contain valid UTF-8");
  const auto missing = t.dir / "missing";
  EXPECT_EQ(error_of([&] { read_text_file(missing); }),
            missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_with_path(missing, hv::IoError(2)).full(), missing.string() + ": No such file or directory (os error 2)");
  // Inputs are capped: an endless device stops at the limit instead of filling the memory.
  EXPECT_EQ(read_file_bytes(ok, 11), "{\"a\":1}\n \t\n");
  // The message of read_file_bytes has no path in front, unlike those of read_text_file and
  // read_json_file.
  EXPECT_EQ(error_of([&] { read_file_bytes("/dev/zero", 100000); }), "file is larger than 100000 bytes");
  // ok.json holds 11 bytes: the limit of 11 above still fits, 6 does not.
  EXPECT_EQ(error_of([&] { read_file_bytes(ok, 6); }), "file is larger than 6 bytes");
}

TEST(ReadFiles, WithALimitOnlyRegularFilesUpToIt) {
  TempDir t;
  const auto four = t.write("four.json", "[1]\n");
  EXPECT_EQ(read_text_file(four, 4), "[1]\n");
  EXPECT_EQ(read_json_file(four, 4), Json::array({1}));
  // The file is 4 bytes long, so a limit of 4 passes and 3 is the first to fail.
  EXPECT_EQ(error_of([&] { read_json_file(four, 3); }), four.string() + ": file is larger than 3 bytes");
  const auto bad = t.write("bad.txt", "a\xff");
  EXPECT_EQ(error_of([&] { read_text_file(bad, 10); }), bad.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(error_of([&] { read_text_file(t.dir, 10); }), t.dir.string() + ": Is a directory (os error 21)");
  // With a limit, the kind of file is reported rather than the size: the same device gave "file is
  // larger than" through read_file_bytes.
  EXPECT_EQ(error_of([&] { read_text_file("/dev/zero", 10); }), "/dev/zero: not a regular file");
}

// Supplies a server address and nothing else. A test that made a request through it would fail
// with the error from send.
class ServerOnly : public ApiTransport {
 public:
  explicit ServerOnly(std::optional<std::string> s) : server_(std::move(s)) {}
  std::optional<std::string> server() const override { return server_; }
  ApiResponse send(const ApiRequest&) override { throw hv::Error("unused"); }

 private:
  std::optional<std::string> server_;
};

TEST(ChangeSets, LinksPathsAndNumbers) {
  cmd::testing::Capture c;
  c.ctx.client = std::make_shared<ApiClient>(std::make_shared<ServerOnly>("https://p.example///"));
  // All trailing slashes of the server go before the path is joined, so no double slash appears.
  EXPECT_EQ(change_set_web_link(c.ctx, Json(42)), "https://p.example/delivery/changes/42");
  c.ctx.client = std::make_shared<ApiClient>(std::make_shared<ServerOnly>(std::nullopt));
  // Without a server the link is a bare path. The JSON string keeps its quotes, whereas the number
  // 42 above prints plain.
  EXPECT_EQ(change_set_web_link(c.ctx, Json("7")), "/delivery/changes/\"7\"");
  EXPECT_EQ(change_set_path("42"), "/api/v1/change-sets/42");
  EXPECT_EQ(change_set_path("a b+"), "/api/v1/change-sets/a%20b%2B");

  // These play the lookup in the working copy: one finds no number, the other finds 7. A text that
  // is given comes back unchanged, even "abc".
  auto none = [](const std::filesystem::path&) { return std::optional<std::int64_t>(); };
  auto seven = [](const std::filesystem::path&) { return std::optional<std::int64_t>(7); };
  EXPECT_EQ(resolve_change_set_number(".", std::string("abc"), none), "abc");
  EXPECT_EQ(resolve_change_set_number(".", std::nullopt, seven), "7");
  EXPECT_EQ(error_of<hv::UsageError>([&] { resolve_change_set_number(".", std::nullopt, none); }),
            "no change set given and the working copy has none");
}

TEST(CommandErrors, KindsAndMessages) {
  struct Case {
    std::shared_ptr<const hv::Error> error;  // kept whole: a usage error keeps its type
    std::string text;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {http_status_error(502).clone(), "HTTP 502", 1},
      {cloud_discovery_stdin_error().clone(), "expected Cloud discovery JSON on stdin", 1},
      {label_expected_key_value("ab").clone(), "--label ab: expected KEY=VALUE", 2},
      {plugin_expected_section().clone(), "expected SECTION.PLUGIN, e.g. inputs.cpu", 2},
      {no_connector("prod/mon").clone(), "no connector prod/mon", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error->full(), c.text);
    EXPECT_EQ(hv::cmd::exit_code_for_error(*c.error), c.exit_code) << c.text;
  }
  // The I/O error stays the cause, with its number.
  const hv::Error read = error_with_path("/w/a.txt", hv::IoError(13));
  // message() is the outer text alone, while full() in the file tests also appends the cause after
  // ": ". find reaches the cause by its type.
  EXPECT_EQ(read.message(), "/w/a.txt");
  ASSERT_NE(read.find<hv::IoError>(), nullptr);
  EXPECT_EQ(read.find<hv::IoError>()->errnum(), 13);
  EXPECT_EQ(hv::cmd::exit_code_for_error(read), 1);
}

}  // namespace
}  // namespace hv::cmd
