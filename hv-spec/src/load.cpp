/*
 * Turns the text of a TOML spec file into a typed, validated document with its canonical text, or
 * into diagnostics. The path is checked first, then size and nesting, then the text becomes a JSON
 * tree, the tree a typed document, and the document goes through validation before its canonical
 * text is made. The first stage that fails ends the load. The reading stages report failure by
 * throwing, and load_spec_file turns those exceptions into diagnostics with a code for the stage.
 * Both TOML readers sit behind the same pre-checks, so no text reaches either of them unscanned.
 */
#include "hv/spec/load.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>


#include "hv/core/diagnostic_builders.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"
#include "hv/spec/canonical.hpp"
#include "hv/spec/load_toml.hpp"
#include "hv/spec/metadata.hpp"
#include "hv/spec/spec_body.hpp"
#include "hv/spec/validate/validator.hpp"
#include "toml_fast.hpp"

namespace hv::spec {

using core::Diagnostic;
using core::Json;

namespace {

// ---- Limits before the reader
//
// The TOML reader builds its whole tree before the conversion can count keys or measure
// depth, and it frees deep trees recursively. A text that nests far deeper, or holds far
// more keys, than any document may is therefore refused by a scan of the text before the
// reader sees it. The scan refuses only what lies well beyond the limits (twice the depth,
// twice the keys): everything nearer the limits is read and then refused by the conversion,
// which reports the first offending value in key order. Strings need no scan: the raw size
// limit already bounds what the reader stores.

// Throws SpecSyntaxError when the text nests or holds keys far beyond the limits.
void refuse_floods(std::string_view text) {
  // The scan runs with doubled thresholds, but the messages name the plain limits, in the same
  // wording as toml_to_json_value, so a user sees one kind of message whichever check refuses the
  // text.
  switch (core::scan_toml_limits(text, 2 * kSpecMaxDepth, 2 * kSpecMaxKeys)) {
    case core::TomlScan::TooDeep:
      throw SpecSyntaxError("nesting deeper than " + std::to_string(kSpecMaxDepth));
    case core::TomlScan::TooManyKeys:
      throw SpecSyntaxError("more than " + std::to_string(kSpecMaxKeys) + " keys");
    case core::TomlScan::Fine:
      break;
  }
}
// ---- Diagnostics

Diagnostic load_diagnostic(std::string_view path, std::string_view code, std::string message,
                           std::optional<std::uint32_t> line = std::nullopt) {
  // Path, syntax, schema and canonical-size failures all get the Syntax level, so only the code
  // tells them apart. The line stays empty unless the reader knew one.
  Diagnostic d = core::new_diagnostic_owned(core::Level::Syntax, code, std::move(message));
  d.file = std::string(path);
  d.line = line;
  return d;
}

// At most one of the three casts succeeds, so the stream receives one value in the library's own
// notation. A node of another type gives an empty string.
std::string datetime_text(const toml::node& node) {
  std::ostringstream out;
  if (const auto* date = node.as_date()) out << date->get();
  if (const auto* time = node.as_time()) out << time->get();
  if (const auto* date_time = node.as_date_time()) out << date_time->get();
  return out.str();
}

// A failure of the document reader: its one message text.
class SpecDocumentError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(SpecDocumentError)
};

}  // namespace

// ---- Path rule

std::optional<std::string> spec_path_problem(std::string_view path) {
  // Returns the first problem found, or nullopt for a valid path. The order matters: once the
  // suffix test has passed the path cannot be empty, which is what makes front() valid on the line
  // after it.
  if (path.size() < kSpecPathMinBytes) return "shorter than " + std::to_string(kSpecPathMinBytes) + " bytes";
  if (path.size() > kSpecPathMaxBytes) {
    return std::to_string(path.size()) + " bytes, more than " + std::to_string(kSpecPathMaxBytes);
  }
  if (!path.ends_with(".toml")) return std::string("it does not end in .toml");
  if (path.front() == '/') return std::string("it begins with \"/\"");
  // Walks the segments between slashes. For "a//b.toml" the first segment is "a" and start becomes
  // 2, where the next slash already stands, so the second segment is empty and the path is
  // refused.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty()) return std::string("it has an empty segment");
    // Needs the empty test above it, since front() on an empty segment is undefined. This one rule
    // covers ".", ".." and hidden names, and also a file called just ".toml".
    if (segment.front() == '.') return "the segment " + core::quoted(segment) + " begins with \".\"";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A second pass looks at characters instead of segments. ASCII bytes are judged directly;
  // anything higher is decoded so that pos moves by whole characters.
  std::size_t pos = 0;
  while (pos < path.size()) {
    const unsigned char byte = static_cast<unsigned char>(path[pos]);
    if (byte < 0x80) {
      if (byte == '\\') return std::string("it holds a backslash");
      if (byte < 0x20 || byte == 0x7f) return std::string("it holds a control character");
      ++pos;
      continue;
    }
    const core::Utf8Char c = core::decode_utf8(path, pos);
    // U+0080 to U+009F are control characters too, but UTF-8 stores them in two bytes, so the byte
    // test above cannot see them.
    if (c.code >= 0x80 && c.code <= 0x9f) return std::string("it holds a control character");
    pos += c.length;
  }
  return std::nullopt;
}

bool is_valid_spec_path(std::string_view path) { return !spec_path_problem(path); }

// ---- TOML stage

Json toml_to_json_value(const toml::node& node, std::size_t depth, std::size_t& keys,
                        const TomlReadLimits& limits) {
  // The root counts as depth 0 and each table or array puts its children one deeper, scalars
  // included: in "a = [1]" the array is at depth 1 and the integer at depth 2. Testing on entry
  // stops the recursion before the too-deep value is converted.
  if (depth > limits.max_depth) {
    throw SpecSyntaxError("nesting deeper than " + std::to_string(limits.max_depth));
  }
  switch (node.type()) {
    case toml::node_type::table: {
      Json out = Json::object();
      auto& object = out.get_ref<Json::object_t&>();
      for (const auto& [key, value] : *node.as_table()) {
        // The counter is shared by reference through the whole recursion, so it limits keys in the
        // document, not per table. Counting comes before converting: with a limit of 3, three keys
        // pass and the fourth throws before its value is looked at.
        if (++keys > limits.max_keys) {
          throw SpecSyntaxError("more than " + std::to_string(limits.max_keys) + " keys");
        }
        // The library's table iterates in key order, so each new key belongs at the end and the
        // hint avoids a search per insert. A wrong hint would cost time, not correctness.
        object.emplace_hint(object.end(), key.str(),
                            toml_to_json_value(value, depth + 1, keys, limits));
      }
      return out;
    }
    case toml::node_type::array: {
      const toml::array& array = *node.as_array();
      Json out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.reserve(array.size());
      for (const toml::node& element : array) {
        elements.push_back(toml_to_json_value(element, depth + 1, keys, limits));
      }
      return out;
    }
    case toml::node_type::string: {
      const std::string& text = node.as_string()->get();
      // The size is that of the decoded string in bytes, after escapes are resolved, not of its
      // spelling in the file.
      if (text.size() > limits.max_string_bytes) {
        throw SpecSyntaxError("string of " + std::to_string(text.size()) +
                              " bytes, the limit is " + std::to_string(limits.max_string_bytes));
      }
      return Json(text);
    }
    case toml::node_type::integer: {
      const std::int64_t value = node.as_integer()->get();
      // Non-negative integers are stored as unsigned, as the JSON parser itself does, so 5 has the
      // same JSON type from either source. Only negative values such as -5 are kept as signed.
      if (value >= 0) return Json(static_cast<std::uint64_t>(value));
      return Json(value);
    }
    case toml::node_type::floating_point: {
      const double value = node.as_floating_point()->get();
      // JSON text has no notation for nan or inf, so a spec may not hold them. Configuration
      // reading keeps the value as it is.
      if (!std::isfinite(value)) {
        if (limits.configuration) return Json(value);
        throw SpecSyntaxError("nan and inf are not allowed");
      }
      return Json(value);
    }
    case toml::node_type::boolean:
      return Json(node.as_boolean()->get());
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      // JSON has no date type. Configuration reading turns the value into its text; a spec must
      // quote it, so that the string is the author's own spelling.
      if (limits.configuration) return Json(datetime_text(node));
      throw SpecSyntaxError("datetime " + datetime_text(node) +
                            " is not supported; quote it as a string");
    case toml::node_type::none:
      break;
  }
  throw SpecSyntaxError("unsupported TOML value");
}

namespace {

// The raw size and the floods, before either reader sees the text.
void check_before_reading(std::string_view text) {
  // The size test comes first, so the scan after it runs over a text of bounded length.
  if (text.size() > kSpecFileMaxBytes) {
    throw SpecSyntaxError("file is " + std::to_string(text.size()) + " bytes, the limit is " +
                          std::to_string(kSpecFileMaxBytes));
  }
  refuse_floods(text);
}

Json read_with_library(std::string_view text) {
  toml::table table;
  try {
    table = core::parse_toml(text);
  } catch (const core::TomlCharacterError& e) {
    // Both reader exceptions become SpecSyntaxError, the one type load_spec_file catches for this
    // stage.
    throw SpecSyntaxError(e.message(), e.line());
  } catch (const toml::parse_error& e) {
    std::optional<std::uint32_t> line;
    // Line numbers start at 1, so 0 means the position is unknown and the diagnostic gets no line.
    if (e.source().begin.line > 0) line = static_cast<std::uint32_t>(e.source().begin.line);
    throw SpecSyntaxError(std::string(e.description()), line);
  }
  std::size_t keys = 0;
  // The conversion runs outside the try block: its limit errors are already SpecSyntaxError and
  // pass through, without a line number.
  return toml_to_json_value(table, 0, keys);
}

}  // namespace

Json parse_spec_toml(std::string_view text) {
  check_before_reading(text);
  // The plain forms without the library's own tree; everything else, and every message, from it.
  // Processor time with it over without: load_spec_file 0.55x, validate 0.80x, status 0.74x (hv-spec-load-bench; validate_bench.sh BEFORE=).
  if (std::optional<Json> tree = detail::read_plain_toml(text)) return std::move(*tree);
  return read_with_library(text);
}

Json parse_spec_toml_by_library(std::string_view text) {
  // Applies the same pre-checks as parse_spec_toml, so the two entry points differ only in which
  // reader builds the tree.
  check_before_reading(text);
  return read_with_library(text);
}

// ---- Document stage

SpecDocument read_spec_document(const Json& tree) {
  // Unknown keys are looked for before required ones, so a document with a misspelt "apiversion"
  // is told about that key and not that apiVersion is missing. Only the first problem is thrown.
  if (!tree.is_object()) throw SpecDocumentError("document must be a table");
  for (const auto& [key, value] : tree.items()) {
    if (key != "apiVersion" && key != "kind" && key != "metadata" && key != "spec") {
      throw SpecDocumentError("unknown top-level key " + core::quoted(key));
    }
  }
  const auto api_version = tree.find("apiVersion");
  // A value of the wrong type counts as missing: "apiVersion = 1" gives the same message as no
  // apiVersion at all. The kind below is treated likewise.
  if (api_version == tree.end() || !api_version->is_string()) {
    throw SpecDocumentError("missing apiVersion");
  }
  if (const auto& version = api_version->get_ref<const std::string&>(); version != "v1") {
    throw SpecDocumentError("unsupported apiVersion " + core::quoted(version) + ", expected " +
                            core::quoted("v1"));
  }
  const auto kind_value = tree.find("kind");
  if (kind_value == tree.end() || !kind_value->is_string()) {
    throw SpecDocumentError("missing kind");
  }
  SpecDocument document;
  try {
    document.kind = core::parse_spec_kind(kind_value->get_ref<const std::string&>());
  } catch (const Error& e) {
    // Errors from the part readers are rethrown as SpecDocumentError, here unchanged and below
    // with a prefix naming the part.
    throw SpecDocumentError(e.message());
  }
  const auto metadata = tree.find("metadata");
  if (metadata == tree.end()) throw SpecDocumentError("missing [metadata]");
  try {
    // Must come before the body is read, because the body reader is given the metadata's name. The
    // reader takes its own copy of the value, so the const tree stays intact.
    document.metadata = deserialize_metadata_from_value(*metadata);
  } catch (const Error& e) {
    throw SpecDocumentError(format_metadata_error(e.message()));
  }
  // A document without [spec] is read as if it had an empty table, which leaves it to the body
  // reader to accept or refuse that for the kind. Being const, the shared object can serve all
  // calls, and the conditional below binds to it without a copy.
  static const Json kEmptyBody = Json::object();
  const auto spec = tree.find("spec");
  try {
    document.spec = read_spec_body(document.kind, document.metadata.name,
                                   spec == tree.end() ? kEmptyBody : *spec);
  } catch (const Error& e) {
    throw SpecDocumentError("spec: " + e.message());
  }
  return document;
}

// ---- The whole load

LoadSpecResult load_spec_file(std::string_view path, std::string_view text) {
  // On return either loaded is set or diagnostics holds at least one entry, never both.
  LoadSpecResult result;
  // Moves the result out, so a call to it must be the last use of result: each caller returns its
  // value at once.
  auto fail = [&](std::string_view code, std::string message,
                  std::optional<std::uint32_t> line = std::nullopt) {
    result.diagnostics.push_back(load_diagnostic(path, code, std::move(message), line));
    return std::move(result);
  };

  if (!is_valid_spec_path(path)) return fail("spec.invalid_path", "invalid spec path " + core::quoted(path));

  Json tree;
  try {
    // Only syntax errors are caught here; another exception type from the readers would leave the
    // function.
    tree = parse_spec_toml(text);
  } catch (const SpecSyntaxError& e) {
    return fail("spec.syntax", e.message(), e.line());
  }

  SpecDocument document;
  try {
    document = read_spec_document(tree);
  } catch (const Error& e) {
    return fail("spec.schema", e.message());
  }
  tree = Json();  // the typed document is all that is needed from here on

  std::vector<Diagnostic> findings = validate_spec_object(path, document.metadata, document.spec);
  if (!findings.empty()) {
    // Any finding stops the load, whatever its level. Sorting by message gives a steady order, and
    // the stable sort keeps findings with equal messages in the order the validator produced them.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.message < b.message; });
    result.diagnostics = std::move(findings);
    return result;
  }

  // The canonical form can be longer than the input, so the raw size check does not cover it.
  // Testing it again keeps a canonical text small enough to be loaded as a file itself.
  std::string canonical = canonical_spec_text(document, text);
  if (canonical.size() > kSpecFileMaxBytes) {
    return fail("spec.syntax", "file is " + std::to_string(canonical.size()) +
                                   " bytes in canonical form, the limit is " +
                                   std::to_string(kSpecFileMaxBytes));
  }
  // The document is moved away here, so the canonical text has to be built from it beforehand.
  result.loaded = LoadedSpec{std::move(document), std::string(path), std::move(canonical)};
  return result;
}

CanonicalizeResult canonicalize_spec_text(std::string_view path, std::string_view text) {
  // Runs the complete load, validation included, so a canonical text comes back only for a
  // document that would load. The typed document is dropped.
  LoadSpecResult loaded = load_spec_file(path, text);
  CanonicalizeResult result;
  if (loaded.loaded) {
    result.canonical = std::move(loaded.loaded->canonical);
  } else {
    result.diagnostics = std::move(loaded.diagnostics);
  }
  return result;
}

}  // namespace hv::spec
