/*
 * Parses label selectors from a short text form or from a table, writes them back as JSON and
 * tests them against labels. Both parsers fill the same Selector, made of exact labels and a list
 * of requirements, and requirements with an operand go through build_requirement, which holds the
 * rules for operators and values. Bad input throws SelectorError. Matching joins all parts with
 * AND, so an empty selector matches any labels. Integer comparisons work on the digits as text and
 * so have no size limit.
 */
#include "hv/core/selector.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"

namespace hv::core {
namespace {

// Indexed by the numeric value of SelectorOperator, so the order here must follow the enum.
constexpr std::array<std::string_view, 8> kOperatorNames = {
    "In", "NotIn", "Exists", "DoesNotExist", "Glob", "NotGlob", "Gt", "Lt",
};

// The label key whose values compare without regard to ASCII letter case.
constexpr std::string_view kHostNameKey = "host.name";

[[noreturn]] void fail(std::string message) { throw SelectorError(std::move(message)); }

void require_label_key(std::string_view key) {
  if (auto problem = check_label_key(key)) fail(std::move(*problem));
}

std::string_view trim(std::string_view text) { return trim_white_space(text); }

// A requirement without operand; the caller has checked the key.
Requirement bare_requirement(std::string_view key, SelectorOperator op) {
  Requirement r;
  r.key = std::string(key);
  r.op = op;
  return r;
}

// Only host.name ignores letter case, and only for ASCII, which lets a difference in length settle
// the answer early.
bool values_equal(std::string_view key, std::string_view a, std::string_view b) {
  if (key != kHostNameKey) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The terms of the short form: split at commas outside parentheses.
std::vector<std::string_view> split_terms(std::string_view text) {
  // The views point into `text`, which must outlive them. "a in (x, y), b" gives "a in (x, y)" and
  // " b", because the comma inside the parentheses is at depth 1.
  std::vector<std::string_view> terms;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) fail("unbalanced )");
      --depth;
    } else if (c == ',' && depth == 0) {
      terms.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth > 0) fail("unbalanced (");
  // Blank text gives no terms at all. After a trailing comma the empty rest is still added, so
  // "a," fails in parse_term as an empty term.
  if (!trim(text).empty()) terms.push_back(text.substr(start));
  return terms;
}

// "(a, b, c)" to its values.
std::vector<std::string> parse_value_set(std::string_view set) {
  if (set.size() < 2 || set.front() != '(' || set.back() != ')') {
    fail("expected (values) in " + hv::core::quoted(set));
  }
  const std::string_view inner = set.substr(1, set.size() - 2);
  std::vector<std::string> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = inner.find(',', start);
    const std::string_view piece =
        trim(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Rejects "()" as well as "(a,,b)", so a set that parses has at least one value.
    if (piece.empty()) fail("empty value in set");
    values.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

struct TextOperator {
  std::string_view text;
  std::string_view name;
};

// Tried in this order; the first one found anywhere in the term is used.
constexpr std::array<TextOperator, 7> kTextOperators = {{
    {"!~=", "NotGlob"},
    {"~=", "Glob"},
    {"!=", "NotIn"},
    {"==", "In"},
    {"=", "In"},
    {">", "Gt"},
    {"<", "Lt"},
}};

// The set forms `key in (...)` and `key notin (...)`; false when the term has neither.
bool parse_set_form(std::string_view s, Selector& out) {
  // The spaces are part of the keywords, so a key that merely contains "in" is not split.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kKeywords = {{
      {" notin ", "NotIn"},
      {" in ", "In"},
  }};
  for (const auto& [keyword, name] : kKeywords) {
    const std::size_t pos = s.find(keyword);
    if (pos == std::string_view::npos) continue;
    const std::string_view key = trim(s.substr(0, pos));
    // An operator character before the keyword means the keyword lies inside a value. "a=x in y"
    // has "a=x" in front of " in ", so it is left for the operator search in parse_term.
    if (key.find_first_of("!<=>~(") != std::string_view::npos) continue;
    const std::vector<std::string> values = parse_value_set(trim(s.substr(pos + keyword.size())));
    out.match_expressions.push_back(build_requirement(key, name, values));
    return true;
  }
  return false;
}

// Tries the forms in a fixed order: leading "!", set form, text operators, then a bare key that
// must exist. Each term adds one entry to `out` or throws.
void parse_term(std::string_view term, Selector& out) {
  const std::string_view s = trim(term);
  if (s.empty()) fail("empty term");

  if (s.front() == '!') {
    const std::string_view key = trim(s.substr(1));
    require_label_key(key);
    out.match_expressions.push_back(bare_requirement(key, SelectorOperator::DoesNotExist));
    return;
  }

  if (parse_set_form(s, out)) return;

  // Order matters because the operators contain each other. For "a!~=b*", trying "~=" before "!~="
  // would leave "a!" as the key, and "=" would leave "a!~".
  for (const auto& op : kTextOperators) {
    const std::size_t pos = s.find(op.text);
    if (pos == std::string_view::npos) continue;
    const std::string_view key = trim(s.substr(0, pos));
    const std::string_view value = trim(s.substr(pos + op.text.size()));
    // Only equality may have an empty right side; it then asks for a label whose value is empty.
    if (value.empty() && op.name != "In") fail("term " + hv::core::quoted(s) + " needs a value");
    if (op.name == "In") {
      // The label map holds one value per key, so "a=x,a=y" keeps x as a label and adds In [y].
      // Both must hold, so that selector matches nothing, where dropping y would have matched x.
      if (out.match_labels.contains(std::string(key))) {
        // A second value for a key already in the labels: keep both, as a requirement.
        out.match_expressions.push_back(build_requirement(key, "In", {std::string(value)}));
      } else if (!value.empty()) {
        // This path bypasses build_requirement, so the key is checked here.
        require_label_key(key);
        out.match_labels.emplace(std::string(key), std::string(value));
      } else {
        // `key=`: the label must exist with the empty value.
        out.match_expressions.push_back(build_requirement(key, "In", {std::string()}));
      }
    } else {
      out.match_expressions.push_back(build_requirement(key, op.name, {std::string(value)}));
    }
    return;
  }

  require_label_key(s);
  out.match_expressions.push_back(bare_requirement(s, SelectorOperator::Exists));
}

void parse_match_labels(const Json& labels, Selector& out) {
  if (!labels.is_object()) fail("matchLabels must be a table");
  for (const auto& [name, value] : labels.items()) {
    require_label_key(name);
    if (!value.is_string()) fail("matchLabels." + name + " must be a string");
    out.match_labels.emplace(name, value.get<std::string>());
  }
}

Requirement parse_expression(const Json& expr) {
  if (!expr.is_object()) fail("expression must be a table");
  // Unknown fields are refused before the known ones are read, so a misspelled "values" is
  // reported by its name.
  for (const auto& [name, _] : expr.items()) {
    if (name != "key" && name != "operator" && name != "values") {
      fail("unknown expression field " + hv::core::quoted(name));
    }
  }
  const auto key = expr.find("key");
  if (key == expr.end() || !key->is_string()) fail("expression needs key");
  const auto op = expr.find("operator");
  if (op == expr.end() || !op->is_string()) fail("expression needs operator");
  std::vector<std::string> values;
  if (const auto v = expr.find("values"); v != expr.end()) {
    if (!v->is_array()) fail("values must be an array");
    for (const Json& element : *v) {
      if (element.is_string()) {
        values.push_back(element.get<std::string>());
      } else if (element.is_number_unsigned()) {
        // Unsigned numbers are taken first because they also count as integers.
        // 18446744073709551615 fits uint64 but not int64. Fractions and booleans reach the failure
        // below.
        values.push_back(std::to_string(element.get<std::uint64_t>()));
      } else if (element.is_number_integer()) {
        values.push_back(std::to_string(element.get<std::int64_t>()));
      } else {
        fail("values must be strings");
      }
    }
  }
  return build_requirement(key->get_ref<const std::string&>(), op->get_ref<const std::string&>(), values);
}

void parse_match_expressions(const Json& exprs, Selector& out) {
  if (!exprs.is_array()) fail("matchExpressions must be an array");
  for (const Json& expr : exprs) out.match_expressions.push_back(parse_expression(expr));
}

bool any_glob_matches(const Requirement& r, std::string_view value) {
  // Patterns for host.name get the same case folding that values_equal gives plain values.
  const bool fold = r.key == kHostNameKey;
  for (const auto& p : r.patterns) {
    if (glob_match(p, value, fold)) return true;
  }
  return false;
}

bool any_value_equal(const Requirement& r, std::string_view value) {
  for (const auto& v : r.values) {
    if (values_equal(r.key, v, value)) return true;
  }
  return false;
}

}  // namespace

std::string_view selector_operator_name(SelectorOperator op) {
  return kOperatorNames.at(static_cast<std::size_t>(op));
}

// Names must match exactly, including case: "notin" is not "NotIn".
std::optional<SelectorOperator> selector_operator_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kOperatorNames.size(); ++i) {
    if (kOperatorNames[i] == name) return static_cast<SelectorOperator>(i);
  }
  return std::nullopt;
}

Selector parse_selector_text(std::string_view text) {
  // The whole text is split before a term is parsed, so unbalanced parentheses are reported ahead
  // of a fault in an earlier term.
  const std::vector<std::string_view> terms = split_terms(text);
  Selector out;
  for (std::string_view term : terms) parse_term(term, out);
  return out;
}

Selector parse_selector_toml(const Json& value) {
  if (!value.is_object()) fail("selector must be a table");
  Selector out;
  // Members in byte order of their names, so the first failing one decides the message.
  for (const auto& [name, member] : value.items()) {
    if (name == "matchExpressions") {
      parse_match_expressions(member, out);
    } else if (name == "matchLabels") {
      parse_match_labels(member, out);
    } else {
      fail("unknown selector field " + hv::core::quoted(name));
    }
  }
  return out;
}

// Checks the operator, then its values, then the key, so the key's error shows only when the rest
// is right. Values that the operator cannot use are refused, not ignored.
Requirement build_requirement(std::string_view key, std::string_view operator_name,
                              const std::vector<std::string>& values) {
  const std::optional<SelectorOperator> op = selector_operator_from_name(operator_name);
  if (!op) fail("unknown operator " + hv::core::quoted(operator_name));
  const std::string name(operator_name);
  Requirement r = bare_requirement(key, *op);
  switch (*op) {
    case SelectorOperator::In:
    case SelectorOperator::NotIn:
      if (values.empty()) fail("operator " + name + " needs at least one value");
      // Empty strings are allowed as values; the short form `key=` relies on this.
      r.values = values;
      break;
    case SelectorOperator::Glob:
    case SelectorOperator::NotGlob:
      if (values.empty()) fail("operator " + name + " needs at least one value");
      for (const auto& v : values) {
        try {
          // Compiled here, so a malformed glob fails while parsing and matching can use the
          // patterns directly.
          r.patterns.push_back(compile_glob(v));
        } catch (const GlobError& e) {
          fail("glob " + hv::core::quoted(v) + ": " + e.message());
        }
      }
      break;
    case SelectorOperator::Gt:
    case SelectorOperator::Lt:
      // Exactly one integer is required, which lets requirement_matches compare against values[0].
      if (values.size() != 1 || !is_integer_text(values[0])) {
        fail("operator " + name + " needs exactly one integer value");
      }
      r.values = values;
      break;
    case SelectorOperator::Exists:
    case SelectorOperator::DoesNotExist:
      if (!values.empty()) fail("operator " + name + " takes no values");
      break;
  }
  require_label_key(key);
  return r;
}

// Writes the field names that parse_selector_toml reads. Empty parts are left out, so an empty
// selector becomes an empty object.
Json selector_to_json(const Selector& selector) {
  Json out = Json::object();
  if (!selector.match_expressions.empty()) {
    Json exprs = Json::array();
    for (const auto& r : selector.match_expressions) exprs.push_back(selector_expr_to_json(r));
    out["matchExpressions"] = std::move(exprs);
  }
  if (!selector.match_labels.empty()) {
    Json labels = Json::object();
    for (const auto& [k, v] : selector.match_labels) labels[k] = v;
    out["matchLabels"] = std::move(labels);
  }
  return out;
}

Json selector_expr_to_json(const Requirement& requirement) {
  Json out = Json::object();
  out["key"] = requirement.key;
  out["operator"] = std::string(selector_operator_name(requirement.op));
  std::vector<std::string> values = requirement_values(requirement);
  // Left out for Exists and DoesNotExist, which build_requirement accepts without values or with
  // an empty list.
  if (!values.empty()) out["values"] = std::move(values);
  return out;
}

// Globs live in `patterns` and not in `values`, so their text is collected from there.
std::vector<std::string> requirement_values(const Requirement& requirement) {
  switch (requirement.op) {
    case SelectorOperator::Glob:
    case SelectorOperator::NotGlob: {
      std::vector<std::string> out;
      out.reserve(requirement.patterns.size());
      for (const auto& p : requirement.patterns) out.push_back(p.text);
      return out;
    }
    case SelectorOperator::Exists:
    case SelectorOperator::DoesNotExist:
      return {};
    default:
      return requirement.values;
  }
}

// A single failing label or requirement decides the result. A label that is absent fails, even
// when the selector asks for an empty value.
bool selector_matches(const Selector& selector, const LabelMap& labels) {
  for (const auto& [key, value] : selector.match_labels) {
    const auto it = labels.find(key);
    if (it == labels.end() || !values_equal(key, it->second, value)) return false;
  }
  for (const auto& r : selector.match_expressions) {
    if (!requirement_matches(r, labels)) return false;
  }
  return true;
}

// A null value stands for an absent label, which differs from an empty one. The negative operators
// accept absence: NotIn and NotGlob match labels that lack the key.
bool requirement_matches(const Requirement& requirement, const LabelMap& labels) {
  const auto it = labels.find(requirement.key);
  const std::string* value = it == labels.end() ? nullptr : &it->second;
  switch (requirement.op) {
    case SelectorOperator::In:
      return value != nullptr && any_value_equal(requirement, *value);
    case SelectorOperator::NotIn:
      return value == nullptr || !any_value_equal(requirement, *value);
    case SelectorOperator::Exists:
      return value != nullptr;
    case SelectorOperator::DoesNotExist:
      return value == nullptr;
    case SelectorOperator::Glob:
      return value != nullptr && any_glob_matches(requirement, *value);
    case SelectorOperator::NotGlob:
      return value == nullptr || !any_glob_matches(requirement, *value);
    case SelectorOperator::Gt:
    case SelectorOperator::Lt: {
      // An absent or non-numeric label fails both Gt and Lt, so Lt is not the negation of Gt. The
      // size check guards values[0] for requirements not made by build_requirement.
      if (value == nullptr || !is_integer_text(*value) || requirement.values.size() != 1) return false;
      const auto order = compare_decimal_strings(*value, requirement.values[0]);
      return requirement.op == SelectorOperator::Gt ? order > 0 : order < 0;
    }
  }
  return false;
}

// Accepts "-5", "007" and "-0", but not "", "-" or "+5".
bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects text that passes is_integer_text and does not check it again. Comparing digits instead
// of converted numbers avoids overflow for values of any length.
std::strong_ordering compare_decimal_strings(std::string_view a, std::string_view b) {
  struct Parsed {
    bool negative;
    std::string_view magnitude;
  };
  auto parse = [](std::string_view t) {
    bool minus = false;
    if (!t.empty() && t.front() == '-') {
      minus = true;
      t.remove_prefix(1);
    }
    const std::size_t first = t.find_first_not_of('0');
    // Leading zeros go, so "007" becomes "7", and a zero becomes empty. An empty magnitude is
    // never negative, which makes "-0" equal to "0".
    t = first == std::string_view::npos ? std::string_view{} : t.substr(first);
    return Parsed{minus && !t.empty(), t};
  };
  const Parsed pa = parse(a);
  const Parsed pb = parse(b);
  if (pa.negative != pb.negative) {
    return pa.negative ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Without leading zeros the longer number is the larger: "100" beats "99" by 3 digits to 2. At
  // equal length, character order is numeric order.
  std::strong_ordering mag = pa.magnitude.size() <=> pb.magnitude.size();
  if (mag == 0) mag = pa.magnitude.compare(pb.magnitude) <=> 0;
  // Reversed for two negatives: 12 is greater than 5, so -12 is less than -5.
  if (pa.negative) return 0 <=> mag;
  return mag;
}

}  // namespace hv::core
