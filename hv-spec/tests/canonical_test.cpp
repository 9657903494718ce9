/*
 * Tests the canonical TOML writer and the collector that finds the comments in a source text.
 * canonicalize joins the pieces: the text is parsed into a JSON tree, its comments are collected
 * by key path, and both go to write_canonical_toml. Fixed cases compare the output byte for byte;
 * the last test works with random input, where DocumentGenerator builds a tree and LayoutWriter
 * spells it in several layouts that must lead to one canonical text. Two properties recur: writing
 * canonical text again changes nothing, and the values survive.
 */
#include "hv/spec/canonical.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hv/core/toml.hpp"
#include "hv/spec/toml_text.hpp"

namespace hv::spec {
namespace {

using core::Json;
using core::SpecKind;

// The JSON tree of a TOML node, as the spec loader builds it (no limits needed here).
Json to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = to_json(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& element : *array) out.push_back(to_json(element));
    return out;
  }
  if (const auto* v = node.as_string()) return v->get();
  if (const auto* v = node.as_integer()) {
    // Non-negative integers become unsigned and only negative ones stay signed, the same split
    // that the generator's scalars use for 1 and -7, so trees from both sources can be compared
    // exactly.
    return v->get() >= 0 ? Json(static_cast<std::uint64_t>(v->get())) : Json(v->get());
  }
  if (const auto* v = node.as_floating_point()) return v->get();
  if (const auto* v = node.as_boolean()) return v->get();
  // Dates and times are the TOML kinds that end up here; none of the sources in these tests should
  // contain one.
  ADD_FAILURE() << "unexpected TOML value";
  return nullptr;
}

Json parse_tree(const std::string& text) {
  try {
    return to_json(toml::parse(text));
  } catch (const toml::parse_error& e) {
    // ADD_FAILURE marks the test as failed without ending it, so an empty object is returned for
    // the caller to go on with.
    ADD_FAILURE() << e.description() << "\n" << text;
    return Json::object();
  }
}

// What the loader does with a text that reads: the tree and the comments, written canonically.
std::string canonicalize(const std::string& text, SpecKind kind) {
  // The text is read twice because the JSON tree has no place for comments; the key paths are what
  // joins the two results.
  return write_canonical_toml(parse_tree(text), kind, collect_source_comments(text));
}

// Shows comments travelling with their keys: precedence moves ahead of agentKind and takes "#
// applied first" along, and the comment behind name stays on its line. "# end" follows the last
// entry and remains at the end.
TEST(CanonicalToml, WorkedLayerExample) {
  const std::string source = R"(kind = 'Layer'
apiVersion    =   "v1"
[spec]
agentKind = "telegraf"

# applied first
precedence = 10
[spec.selector.matchLabels]
role = "web"
[spec.tags]
env = "prod"
[spec.instances."inputs.cpu"]
options.percpu = true
options.interval = { format = "duration", param = "interval" }
[metadata]
owner = "ops"
"name" = "web"   # the web layer
labels.team = "ops"
# end
)";
  const std::string expected = R"(apiVersion = "v1"
kind = "Layer"

[metadata]
name = "web"  # the web layer
owner = "ops"
labels = { team = "ops" }

[spec]
# applied first
precedence = 10
agentKind = "telegraf"
selector = { matchLabels = { role = "web" } }

[spec.tags]
env = "prod"

[spec.instances."inputs.cpu".options]
interval = { param = "interval", format = "duration" }
percpu = true

# end
)";
  const std::string canonical = canonicalize(source, SpecKind::Layer);
  EXPECT_EQ(canonical, expected);
  EXPECT_EQ(canonicalize(canonical, SpecKind::Layer), canonical);
}

// One source with the exact text expected for it; name is printed when a check fails.
struct LayoutCase {
  std::string name;
  SpecKind kind;
  std::string source;
  std::string expected;
};

TEST(CanonicalToml, Layouts) {
  // The 100-byte strings are there to pass the 120-byte limit. Written inline, region would take
  // 26 bytes before its text and so 126 before the closing quote, and it becomes a sub-table. The
  // long entry would come to 18 + 100 + 17 = 135 bytes, yet stays on its line because it has the
  // param form.
  const std::vector<LayoutCase> cases = {
      {"an empty spec table ends with its header", SpecKind::Layer,
       "apiVersion = \"v1\"\nkind = \"Layer\"\nspec = {}\n[metadata]\nname = \"a\"\n",
       "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"a\"\n\n[spec]\n"},
      {"a spec of table entries only has no header; its comments go above the first header in it",
       SpecKind::Layer,
       "[metadata]\nname = \"a\"\n\n# about the spec\n[spec]\n# about the tags\n[spec.tags]\nenv = \"x\"\n",
       "[metadata]\nname = \"a\"\n\n# about the spec\n# about the tags\n[spec.tags]\nenv = \"x\"\n"},
      {"blank lines never move a comment: above a header that opens tables on its way",
       SpecKind::Layer,
       "[metadata]\nname = \"a\"\n\n# about the options\n\n[spec.instances.\"inputs.x\".options]\nk = 1\n",
       "[metadata]\nname = \"a\"\n\n# about the options\n[spec.instances.\"inputs.x\".options]\nk = 1\n"},
      {"a table with a line gets a header, even an inline array of tables", SpecKind::Suite,
       "[spec]\nmatrixExclude = [{ os = \"mac\" }]\nmatrix.os = [\"mac\", \"win\"]\n",
       "[spec]\nmatrixExclude = [{ os = \"mac\" }]\n\n[spec.matrix]\nos = [\"mac\", \"win\"]\n"},
      {"parameter definitions: fixed order, '{  }' when empty, a sub-table past 120 bytes",
       SpecKind::Template,
       "[spec.params]\nempty = {}\nport = { required = true, type = \"integer\", alert = false }\n"
       "[spec.params.region]\ntype = \"string\"\ndescription = \"" +
           std::string(100, 'r') + "\"\n",
       "[spec.params]\nempty = {  }\nport = { type = \"integer\", required = true, alert = false }\n\n"
       "[spec.params.region]\ndescription = \"" +
           std::string(100, 'r') + "\"\ntype = \"string\"\n"},
      {"compact tables: five entries or a plain sub-table make a header; param forms stay inline",
       SpecKind::Layer,
       "[spec.instances.\"inputs.x\".options]\nfive = { a = 1, b = 2, c = 3, d = 4, e = 5 }\n"
       "four = { a = 1, b = 2, c = 3, d = 4 }\nnested = { a = { b = 1 } }\n"
       "long = { param = \"" + std::string(100, 'p') + "\", format = \"f\" }\n",
       "[spec.instances.\"inputs.x\".options]\nfour = { a = 1, b = 2, c = 3, d = 4 }\n"
       "long = { param = \"" + std::string(100, 'p') + "\", format = \"f\" }\n\n"
       "[spec.instances.\"inputs.x\".options.five]\na = 1\nb = 2\nc = 3\nd = 4\ne = 5\n\n"
       "[spec.instances.\"inputs.x\".options.nested]\na = { b = 1 }\n"},
      {"browser with other keys becomes a table with its key orders, cookies as elements",
       SpecKind::Test,
       "[spec.browser]\nlocale = \"de\"\nstartUrl = \"u\"\ncookies = [{ value = \"v\", name = \"n\" }, {}]\n",
       "[spec.browser]\nstartUrl = \"u\"\nlocale = \"de\"\n\n[[spec.browser.cookies]]\nname = \"n\"\n"
       "value = \"v\"\n\n[[spec.browser.cookies]]\n"},
      {"a small browser table is a line", SpecKind::Test,
       "[spec.browser]\nstartUrl = \"u\"\nviewport = { width = 1 }\n",
       "[spec]\nbrowser = { startUrl = \"u\", viewport = { width = 1 } }\n"},
      {"comments above array elements are found by index", SpecKind::RolloutPolicy,
       "[spec]\n# first\n[[spec.stages]]\nbakeTime = \"1h\"\nname = \"a\"\n# second\n[[spec.stages]]\n"
       "# the name\nname = \"b\"  # b!\n",
       "# first\n[[spec.stages]]\nname = \"a\"\nbakeTime = \"1h\"\n\n# second\n[[spec.stages]]\n"
       "# the name\nname = \"b\"  # b!\n"},
      {"keys outside the bare set are quoted in lines and headers", SpecKind::Layer,
       "[spec.uses.\"my use\"]\ntemplate = \"t\"\n\"caf\xC3\xA9\" = 1\nwith.x = 1\n",
       "[spec.uses.\"my use\"]\ntemplate = \"t\"\nwith = { x = 1 }\n\"caf\xC3\xA9\" = 1\n"},
      {"strings, floats and multi-line values", SpecKind::TestModule,
       "[spec]\nscript = \"\"\"\na\n# not a comment\n[not.a.header]\"\"\"\nf = [1e16, 0.5, -0.0] # c\n"
       "x = [\n  1, # inside\n  2,\n]\n",
       "[spec]\nscript = '''\na\n# not a comment\n[not.a.header]'''\nf = [1e16, 0.5, -0.0]  # c\n"
       "x = [1, 2]\n"},
  };
  for (const auto& c : cases) {
    const std::string canonical = canonicalize(c.source, c.kind);
    EXPECT_EQ(canonical, c.expected) << c.name;
    EXPECT_EQ(canonicalize(canonical, c.kind), canonical) << c.name;
    // Compares with the source tree as well, which guards against an expected text that itself
    // lost or changed a value.
    EXPECT_TRUE(core::json_equal_exact(parse_tree(canonical), parse_tree(c.source))) << c.name;
  }
}

TEST(CanonicalToml, CommentCollection) {
  // Starts with a byte order mark, which must not hide the first comment. The multi-line string
  // holds a line that looks like a comment and must not be collected.
  const std::string source =
      "\xEF\xBB\xBF# top\n\n  # second\napiVersion = \"v1\" # same\n"
      "[[a.b]]  # header comments are not kept\n# first element\nx = 1\n\n"
      "# before an empty line\n\n# above the next element\n[[a.b]]\n[a.b.c]\ny = { z = 1 } # after\n"
      "[d]\nm = '''\n# in a string\n'''\n# tail 1\n\n# tail 2\n";
  const SourceComments comments = collect_source_comments(source);
  EXPECT_EQ(comments.leading.at({"apiVersion"}), (std::vector<std::string>{"# top", "# second"}));
  EXPECT_EQ(comments.same_line.at({"apiVersion"}), "# same");
  // Array elements appear in a path by their index as text. This comment stands below the [[a.b]]
  // header, so it belongs to x in element "0" and not to the element itself.
  EXPECT_EQ(comments.leading.at({"a", "b", "0", "x"}), (std::vector<std::string>{"# first element"}));
  EXPECT_EQ(comments.leading.at({"a", "b", "1"}),
            (std::vector<std::string>{"# before an empty line", "# above the next element"}));
  EXPECT_EQ(comments.same_line.at({"a", "b", "1", "c", "y"}), "# after");
  EXPECT_EQ(comments.tail, (std::vector<std::string>{"# tail 1", "# tail 2"}));
  // The sizes prove that nothing else was collected: neither the comment behind the [[a.b]] header
  // nor the line inside the string.
  EXPECT_EQ(comments.leading.size(), 3u);
  EXPECT_EQ(comments.same_line.size(), 2u);

  // Comments above a header belong to its table, blank lines or not, also when the header
  // opens tables on its way.
  const SourceComments implied = collect_source_comments("x = 1\n# outer\n\n# inner\n\n[p.q.r]\n");
  EXPECT_EQ(implied.leading.at({"p", "q", "r"}), (std::vector<std::string>{"# outer", "# inner"}));
  // p is opened only on the way to [p.q.r], so the comments go to the full path of the header
  // alone.
  EXPECT_EQ(implied.leading.count({"p"}), 0u);

  // With CRLF line ends the carriage return must not become part of a comment's text.
  const SourceComments crlf = collect_source_comments("x = 1 # c\r\n# d\r\ny = 2\r\n");
  EXPECT_EQ(crlf.same_line.at({"x"}), "# c");
  EXPECT_EQ(crlf.leading.at({"y"}), (std::vector<std::string>{"# d"}));

  // A comment ahead of the syntax error is dropped too: a text that does not parse yields nothing
  // at all.
  EXPECT_TRUE(collect_source_comments("# c\nx = = 1\n").empty());
}

TEST(CanonicalToml, UnparsableSourceGivesNoComments) {
  const Json tree = parse_tree("apiVersion = \"v1\"\n[spec]\nx = 1\n");
  const std::string plain = write_canonical_toml(tree, SpecKind::Layer, {});
  // The tree comes from a good text and the comments from a broken one, so the output must equal
  // the one written without comments.
  EXPECT_EQ(write_canonical_toml(tree, SpecKind::Layer, collect_source_comments("# c\napiVersion = [\n")), plain);
}

// Builds a chain in which each k table holds its level as v and, except for the last, the next k.
// The loop steps a pointer down instead of recursing, which lets the test below ask for 100000
// levels.
Json nested_tables(int depth) {
  Json spec = Json::object();
  Json* at = &spec;
  for (int i = 0; i < depth; ++i) at = &((*at)["k"] = Json{{"v", i}});
  return spec;
}

TEST(CanonicalToml, DeepTablesTurnInlineBelowAFixedDepth) {
  std::string deepest = "[spec";
  // Gives a header path of 64 keys, spec and 63 times k. The checks below want this header to
  // exist, the next level to be inline under it, and no header with one more k.
  for (int i = 0; i < 63; ++i) deepest += ".k";
  const Json spec = nested_tables(200);
  const std::string text = write_canonical_toml(Json{{"spec", spec}}, SpecKind::Layer, {});
  EXPECT_NE(text.find(deepest + "]\nk = { k = {"), std::string::npos);
  EXPECT_EQ(text.find(deepest + ".k]"), std::string::npos);
  EXPECT_TRUE(core::json_equal_exact(parse_tree(text).at("spec"), spec));

  // Far deeper input costs no deep recursion.
  Json deep = Json::object();
  // Recursion per level would risk exhausting the stack here. Only the length is checked, since
  // reading the text back through to_json would itself recurse once per level.
  deep["spec"] = nested_tables(100000);
  EXPECT_GT(write_canonical_toml(deep, SpecKind::Layer, {}).size(), 100000u);
}

// ---- Generated documents in several layouts

class DocumentGenerator {
 public:
  // One seed gives one document within a given standard library. The results of
  // uniform_int_distribution may differ between libraries, so a failing seed need not fail
  // elsewhere.
  explicit DocumentGenerator(std::uint32_t seed) : rng_(seed) {}

  Json document() {
    Json spec = table(0);
    return Json{{"apiVersion", "v1"},
                {"kind", "Suite"},
                {"metadata", Json{{"name", "n"}, {"owner", "o"}, {"labels", Json{{"a", "b"}}}}},
                {"spec", std::move(spec)}};
  }

 private:
  // Returns 0 to n - 1. n must not be 0, because n - 1 would wrap around to the largest value.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string key() {
    // Mixes names that the cases above lay out in special ways, such as params and browser, with
    // keys that need quotes, the empty key among them.
    static const std::vector<std::string> keys = {
        "tags", "options", "with", "selector", "params", "stages", "cases", "name", "matrix",
        "matchLabels", "browser", "x", "y-1", "a b", "a.b", "caf\xC3\xA9", "", "format", "each", "label"};
    return keys[pick(keys.size())];
  }

  Json scalar() {
    // The strings are chosen to be hard to write: both kinds of quote, a backslash, a control
    // character, lines that look like a comment or a header, and the ''' that would end a literal
    // multi-line string.
    static const std::vector<Json> values = {
        Json(std::uint64_t{1}), Json(-7), Json(0.5), Json(1e16), Json(-0.0), Json(true), Json(false),
        Json("plain"), Json("it's"), Json("a\nb"), Json("q\"\\"), Json("tab\tand\x01"),
        Json("\n# no comment\n[no.header]"), Json("a\n'''"), Json(""), Json("ends'\nx'")};
    return values[pick(values.size())];
  }

  Json value(int depth) {
    // From depth 3 on only cases 0 to 2 can be drawn, which hold no tables, and this ends the
    // recursion.
    switch (pick(depth >= 3 ? 3 : 6)) {
      case 0:
      case 1:
        return scalar();
      case 2:
        return Json::array({scalar(), scalar()});
      case 3:
      case 4:
        return table(depth + 1);
      default: {
        Json array = Json::array();
        for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) array.push_back(table(depth + 1));
        return array;
      }
    }
  }

  Json table(int depth) {
    Json out = Json::object();
    // Draws 4 to 9 entries for the top table and 0 to 4 below it. A key drawn twice overwrites the
    // earlier value, so a table can end up smaller.
    for (std::size_t i = 0, n = depth == 0 ? 4 + pick(6) : pick(5); i < n; ++i) out[key()] = value(depth);
    return out;
  }

  std::mt19937 rng_;
};

// Writes a tree as TOML in a random layout, with the same comments at the same key paths
// whatever the layout. Tables that hold comments below them are always written with
// headers; arrays of tables with commented elements always as [[...]].
class LayoutWriter {
 public:
  // Keeps a reference to the document, which must outlive the writer.
  LayoutWriter(std::uint32_t seed, const Json& document) : rng_(seed), doc_(document) {}

  std::string write() {
    out_.clear();
    // decide must run first, as lines and tables both read header_. lines must come before tables
    // because a key line belongs to the header last written, and the root's keys have none.
    decide({}, doc_);
    lines({}, doc_);
    tables({}, {}, doc_);
    out_ += "# the end\n";
    return out_;
  }

 private:
  using Path = std::vector<std::string>;

  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }

  // A comment for some key paths, decided by the path alone.
  static std::optional<std::string> comment_for(const Path& path) {
    // Hashing the path, and not drawing from rng_, gives a key the same comment in each layout of
    // a document. About one path in three gets one.
    std::size_t h = 0;
    for (const auto& s : path) h = h * 31 + std::hash<std::string>()(s) + 7;
    if (h % 3 != 0) return std::nullopt;
    return "# c" + std::to_string(h % 1000);
  }
  // Searches with its own stack and tests only paths below the given one. as_header relies on the
  // answer: a table written inline could not show those comments, and the layouts would then
  // differ in content.
  static bool has_comments_below(const Path& path, const Json& value) {
    if (!value.is_object() && !value.is_array()) return false;
    std::vector<std::pair<Path, const Json*>> stack = {{path, &value}};
    while (!stack.empty()) {
      auto [p, v] = std::move(stack.back());
      stack.pop_back();
      if (v->is_object()) {
        for (const auto& [k, child] : v->items()) {
          Path q = p;
          q.push_back(k);
          if (comment_for(q)) return true;
          stack.emplace_back(std::move(q), &child);
        }
      } else if (v->is_array()) {
        for (std::size_t i = 0; i < v->size(); ++i) {
          if (!(*v)[i].is_object()) continue;
          Path q = p;
          q.push_back(std::to_string(i));
          if (comment_for(q)) return true;
          stack.emplace_back(std::move(q), &(*v)[i]);
        }
      }
    }
    return false;
  }
  static bool is_table_array(const Json& v) {
    // all_of is true for an empty array, so emptiness is tested first. Written as [[...]]
    // elements, an empty array would leave no trace in the text.
    return v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); });
  }

  std::string key_text(const std::string& key) {
    const std::string canonical = write_toml_key(key);
    // A key that the canonical form puts in quotes may need escapes and is left as it is. Only
    // bare keys are put in either kind of quote at random.
    if (canonical.front() == '"' || !coin()) return canonical;
    return coin() ? "\"" + key + "\"" : "'" + key + "'";
  }

  std::string value_text(const Json& v) {
    if (v.is_string() && coin()) {
      const std::string& s = v.get_ref<const std::string&>();
      // A literal string has no escapes, so control characters and "'" rule it out. Where char is
      // signed, bytes above 0x7F are negative and fail the first test as well.
      const bool plain = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c != '\'' && c != 0x7F; });
      if (plain) return "'" + s + "'";
    }
    if (v.is_object() && !v.empty() && coin()) {
      // An inline table over several lines (TOML 1.1), entries in reverse order.
      std::string text = "{\n";
      // The iterator starts at end and is moved back before use, so it is never dereferenced at
      // end. The "# inside" comments lie within a value and must not show up in the canonical
      // text.
      for (auto it = v.end(); it != v.begin();) {
        --it;
        text += "  " + key_text(it.key()) + " = " + value_text(it.value()) + ", # inside\n";
      }
      return text + "}";
    }
    if (v.is_array() && coin()) {
      std::string text = "[ # open\n";
      for (const auto& e : v) text += value_text(e) + " ,\n";
      return text + "]";
    }
    return write_inline_toml_value(v);
  }

  // Whether the entry is written as a line here (inline) or under headers later.
  bool as_header(const Path& path, const Json& v) {
    if (v.is_object()) return has_comments_below(path, v) || coin();
    if (is_table_array(v)) return has_comments_below(path, v) || coin();
    return false;
  }

  // A comment line, with or without an empty line before and after it: blank lines never
  // change where a comment belongs.
  void comment_line(const Path& path) {
    if (auto c = comment_for(path)) out_ += (coin() ? "\n" : "") + *c + "\n" + (coin() ? "\n" : "");
  }

  // Whether each entry of the table is written under a header of its own.
  void decide(const Path& path, const Json& table) {
    // Decides for one level and stores the result, so that lines and tables agree later. Drawing
    // the coin in each of them could write an entry twice or not at all.
    for (const auto& [k, v] : table.items()) {
      Path p = path;
      p.push_back(k);
      header_[p] = as_header(p, v);
    }
  }
  bool only_headers(const Path& path, const Json& table) {
    // An empty table has nothing below it that would open it, so it needs a header of its own.
    if (table.empty()) return false;
    for (const auto& [k, v] : table.items()) {
      Path p = path;
      p.push_back(k);
      if (!header_[p]) return false;
    }
    return true;
  }

  void lines(const Path& path, const Json& table) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : table.items()) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng_);
    for (const auto& k : keys) {
      Path p = path;
      p.push_back(k);
      const Json& v = table.at(k);
      // Entries marked for a header are written by tables, after the plain lines of this table.
      if (header_[p]) continue;
      // An array of tables has no comment of its own in the [[...]] form, so none here either.
      if (!is_table_array(v)) comment_line(p);
      out_ += std::string(coin() ? "  " : "") + key_text(k) + (coin() ? " = " : "=") + value_text(v);
      // In another layout a table may stand under a header, where a comment on the same line is
      // not kept, so a table gets none here either.
      if (auto c = comment_for(p); c && !v.is_object() && !v.is_array()) out_ += " " + *c;
      out_ += "\n";
    }
  }

  std::string header_text(const Path& table_path) {
    std::string text;
    for (std::size_t i = 0; i < table_path.size(); ++i) text += (i ? (coin() ? " . " : ".") : "") + key_text(table_path[i]);
    return text;
  }

  // Two paths run side by side. table_path names the headers and has no indices, while path has
  // them and is the key for header_ and comment_for: the second element of spec.stages has the
  // header [[spec.stages]] and the path spec, stages, "1".
  void tables(const Path& table_path, const Path& path, const Json& table) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : table.items()) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng_);
    for (const auto& k : keys) {
      Path p = path;
      p.push_back(k);
      if (!header_[p]) continue;
      Path tp = table_path;
      tp.push_back(k);
      const Json& v = table.at(k);
      if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
          Path ep = p;
          ep.push_back(std::to_string(i));
          out_ += "\n";
          comment_line(ep);
          out_ += "[[" + header_text(tp) + "]]\n";
          // An element is finished, sub-tables included, before the next [[...]] header, since
          // headers below it attach to the latest element.
          decide(ep, v[i]);
          lines(ep, v[i]);
          tables(tp, ep, v[i]);
        }
      } else {
        // Has to come before only_headers, which reads the decisions for the entries of v.
        decide(p, v);
        // A table of tables only, without a comment of its own, may be left to the headers
        // below it, which open it on their way.
        if (!only_headers(p, v) || comment_for(p) || coin()) {
          out_ += "\n";
          comment_line(p);
          out_ += "[" + header_text(tp) + "]" + (coin() ? " # header" : "") + "\n";
        }
        // When the header was left out, this writes nothing, because only_headers found a header
        // for each entry. Otherwise the lines would land in the table written before.
        lines(p, v);
        tables(tp, p, v);
      }
    }
  }

  std::mt19937 rng_;
  const Json& doc_;
  std::string out_;
  std::map<Path, bool> header_;
};

TEST(CanonicalToml, LayoutIndependentFixedPoint) {
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    const Json document = DocumentGenerator(seed).document();
    std::string first;
    for (std::uint32_t layout = 0; layout < 3; ++layout) {
      // layout stays below 7, so no two sources share a writer seed: seed 1 uses 7 to 9, seed 2
      // uses 14 to 16.
      const std::string source = LayoutWriter(seed * 7 + layout, document).write();
      // Tests the writer itself first. A source that does not read back as the document would make
      // the checks after it meaningless.
      ASSERT_TRUE(core::json_equal_exact(parse_tree(source), document)) << source;
      const std::string canonical = canonicalize(source, SpecKind::Suite);
      // The fixed point and the values are checked for the first layout only; the other two must
      // equal its text, so the results hold for them too.
      if (layout == 0) {
        first = canonical;
        ASSERT_EQ(canonicalize(canonical, SpecKind::Suite), canonical) << "seed " << seed << "\n" << source;
        ASSERT_TRUE(core::json_equal_exact(parse_tree(canonical), document)) << canonical;
      } else {
        ASSERT_EQ(canonical, first) << "seed " << seed << "\n" << source;
      }
    }
  }
}

}  // namespace
}  // namespace hv::spec
