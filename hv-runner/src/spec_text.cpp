// Spec texts of an imported recording: the document as TOML, its canonical form through the
// spec-file loader, sorted JSON copies and the check's messages.
#include <charconv>
#include <cmath>

#include "hv/core/text.hpp"
#include "hv/runner/import.hpp"

namespace hv::runner {

namespace {

// An empty key is not bare and is therefore written as a quoted "".
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    // A key such as "a.b" must be quoted, as TOML would read the bare form as key b inside table
    // a.
    core::append_toml_basic_string(out, key);
  }
}

// Builds the location shown in error messages, such as "spec.browser.startUrl", from the raw keys;
// the table headers use the quoted forms instead.
std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

class TomlWriter {
 public:
  explicit TomlWriter(std::string& out) : out_(out) {}

  // Writes one table in two passes, plain values first and nested objects after them. In TOML
  // every pair after a [header] line belongs to that table, so a value written after a nested
  // table would land in the wrong one. For "spec" this gives [spec] with timeout and script, then
  // [spec.browser].
  void table(const core::Json& obj, const std::string& header, const std::string& path) {
    if (!header.empty()) {
      // The blank line separates tables and is left out when the header is the first thing
      // written.
      if (!out_.empty()) out_ += '\n';
      out_ += '[' + header + "]\n";
    }
    for (const auto& [key, value] : obj.items()) {
      // Arrays are not skipped here, so objects inside an array are written by inline_value as
      // inline tables.
      if (value.is_object()) continue;
      append_key(out_, key);
      out_ += " = ";
      inline_value(value, child_path(path, key));
      out_ += '\n';
    }
    for (const auto& [key, value] : obj.items()) {
      if (!value.is_object()) continue;
      std::string key_text;
      append_key(key_text, key);
      table(value, header.empty() ? key_text : header + "." + key_text, child_path(path, key));
    }
  }

 private:
  std::string& out_;

  void inline_value(const core::Json& v, const std::string& path) {
    switch (v.type()) {
      case core::Json::value_t::null:
        // TOML has no null, so the error names the place, for example "spec.list[2]", instead of
        // dropping the member silently.
        throw Error("unsupported null value at " + path);
      case core::Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case core::Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        break;
      case core::Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // TOML integers are expected to fit a signed 64-bit value: 9223372036854775807 is written,
        // one more throws.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) {
          throw Error("integer " + std::to_string(u) + " at " + path + " is out of range for TOML");
        }
        out_ += std::to_string(u);
        break;
      }
      case core::Json::value_t::number_float: {
        const double d = v.get<double>();
        // Not-a-number and the infinities are spelled out as TOML's own words; number_text is
        // called for finite values only.
        if (std::isnan(d)) {
          out_ += "nan";
        } else if (std::isinf(d)) {
          out_ += d < 0 ? "-inf" : "inf";
        } else {
          out_ += core::number_text(d);
        }
        break;
      }
      case core::Json::value_t::string:
        core::append_toml_basic_string(out_, v.get_ref<const std::string&>());
        break;
      case core::Json::value_t::array: {
        out_ += '[';
        std::size_t k = 0;
        for (const auto& e : v) {
          if (k > 0) out_ += ", ";
          inline_value(e, path + "[" + std::to_string(k) + "]");
          ++k;
        }
        out_ += ']';
        break;
      }
      case core::Json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (const auto& [key, value] : v.items()) {
          out_ += first ? " " : ", ";
          first = false;
          append_key(out_, key);
          out_ += " = ";
          inline_value(value, child_path(path, key));
        }
        // An empty object closes as "{}", while one with a single member a of 1 reads "{ a = 1 }".
        out_ += first ? "}" : " }";
        break;
      }
      case core::Json::value_t::binary:
      case core::Json::value_t::discarded:
        throw Error("unsupported value at " + path);
    }
  }
};

}  // namespace

std::string json_to_toml(const core::Json& document) {
  if (!document.is_object()) throw Error("a TOML document must be a table");
  std::string out;
  // The empty header marks the root table, whose pairs are written without a header line.
  TomlWriter(out).table(document, "", "");
  return out;
}

// Returns either the canonical text with an empty error, or no text with the reason. An Error from
// the TOML conversion is turned into that second form, so callers test text alone.
SpecTextResult spec_document_text(std::string_view path, const core::Json& document,
                                  const SpecCanonicalizer& canonicalize) {
  std::string toml;
  try {
    toml = json_to_toml(document);
  } catch (const Error& e) {
    return {std::nullopt, e.full()};
  }
  if (!canonicalize) return {std::nullopt, "no spec loader to give the canonical text"};
  SpecCanonicalResult result = canonicalize(path, toml);
  if (auto* text = std::get_if<std::string>(&result)) return {std::move(*text), ""};
  std::string joined;
  // Several loader messages are folded into one line, so "a" and "b" become "a; b".
  for (const auto& message : std::get<std::vector<std::string>>(result)) {
    if (!joined.empty()) joined += "; ";
    joined += message;
  }
  return {std::nullopt, joined};
}

core::Json sort_json_keys(const core::Json& value) {
  // Array elements keep their order, which carries meaning; only the members of objects inside
  // them are sorted.
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const auto& e : value) out.push_back(sort_json_keys(e));
    return out;
  }
  if (value.is_object()) {
    // Objects keep their members in byte order of the keys; the copy is rebuilt member by
    // member so nested values are sorted too.
    core::Json out = core::Json::object();
    for (const auto& [key, member] : value.items()) out[key] = sort_json_keys(member);
    return out;
  }
  return value;
}

std::vector<std::string> script_check_messages(std::string_view script,
                                               const ScriptCheckOptions& options) {
  std::vector<std::string> out;
  // Keeps just the message of each diagnostic, in the order the check returned them.
  for (auto& d : check_test_script(script, options)) out.push_back(std::move(d.message));
  return out;
}

}  // namespace hv::runner
