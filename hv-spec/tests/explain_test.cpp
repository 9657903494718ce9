/*
 * Compares the rendered explanation of a setting with complete expected text. An entry gives one
 * line with its path and value, then an indented line for each source that contributed. Layer
 * sources come from the helper and carry a precedence; route sources are built by hand without one
 * and print "route" in its place. The second test sends control characters through the same
 * rendering.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/explain.hpp"

namespace hv::spec {
namespace {

using core::Json;

ExplainSource layer_source(std::string file, std::int64_t precedence) {
  ExplainSource s;
  s.file = std::move(file);
  s.precedence = precedence;
  return s;
}

TEST(ExplainText, EntriesAndSources) {
  EXPECT_EQ(render_explain_text({}), "");

  // An empty optional means the setting was removed, which differs from holding a JSON null.
  ExplainEntry removed{"inputs.cpu.percpu", std::nullopt, {}};
  EXPECT_EQ(render_explain_text({removed}), "inputs.cpu.percpu = (removed)\n");

  ExplainSource base = layer_source("layers/base.toml", 100);
  base.value = Json(10);
  ExplainSource templated = layer_source("layers/web.toml", 50);
  templated.template_file = "templates/cpu.toml";
  templated.use = "x";
  templated.target_sets = {"a", "b"};
  templated.directive = "append";
  templated.value = Json::array({"eu", 2});
  // A use without target sets drops the "reading" part, and a negative precedence prints with its
  // sign.
  ExplainSource no_sets = layer_source("layers/web.toml", -5);
  no_sets.template_file = "templates/cpu.toml";
  no_sets.use = "y";
  // A template file without a use shows the file alone.
  ExplainSource half = layer_source("layers/half.toml", 0);
  half.template_file = "templates/cpu.toml";
  ExplainSource route;
  route.file = "routes/out.toml";
  route.value = Json("https://x");
  ExplainSource route_directive;
  route_directive.file = "routes/out.toml";
  route_directive.directive = "append";

  // Sources print in the order given, not sorted: the precedences run 100, 50, -5, 0.
  const ExplainEntry entry{"inputs.cpu.interval", Json(10),
                           {base, templated, no_sets, half, route, route_directive}};
  // With no sources the entry is a single line; the key holding a space is quoted, the plain one
  // is not.
  const ExplainEntry table{"outputs.x", Json::object({{"a b", true}, {"c", 1.5}}), {}};
  EXPECT_EQ(render_explain_text({entry, table}),
            "inputs.cpu.interval = 10\n"
            "  \u2190 layers/base.toml  (100) 10\n"
            "  \u2190 templates/cpu.toml via layers/web.toml (use x, reading a, b)  (50, append) [\"eu\", 2]\n"
            "  \u2190 templates/cpu.toml via layers/web.toml (use y)  (-5)\n"
            "  \u2190 layers/half.toml  (0)\n"
            "  \u2190 routes/out.toml  (route) \"https://x\"\n"
            "  \u2190 routes/out.toml  (route, append)\n"
            "outputs.x = { \"a b\" = true, c = 1.5 }\n");
}

TEST(ExplainText, NamesFromFilesCannotDriveTheTerminal) {
  // Every name a spec file or the answer supplies goes out with its control characters
  // escaped; values keep their TOML quoting, which escapes them as well.
  ExplainSource s = layer_source("layers/\x1b]0;owned\x07.toml", 1);
  s.template_file = "templates/\x1b[2Jcpu.toml";
  s.use = "u\r\n";
  // The last literal is split because a hex escape takes in all hex digits that follow: unsplit,
  // the 1 of "1m" would join \x9b. The bytes c2 9b are U+009B, a control character beyond ASCII.
  s.target_sets = {"ok", "s\x1b[31m", "c1\xc2\x9b" "1m"};
  s.directive = "set\x1b[0m";
  s.value = Json("v\x1b[1m");
  const ExplainEntry entry{"inputs.\x1b[8mcpu\n", Json("\x1b[K"), {s}};

  const std::string text = render_explain_text({entry});
  EXPECT_EQ(text,
            "inputs.\\u{1b}[8mcpu\\n = \"\\u001B[K\"\n"
            "  \u2190 templates/\\u{1b}[2Jcpu.toml via layers/\\u{1b}]0;owned\\u{7}.toml "
            "(use u\\r\\n, reading ok, s\\u{1b}[31m, c1\\u{9b}1m)  (1, set\\u{1b}[0m) \"v\\u001B[1m\"\n");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  // Looks for the byte pair, since 9b alone may be part of an ordinary UTF-8 character.
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
}  // namespace hv::spec
