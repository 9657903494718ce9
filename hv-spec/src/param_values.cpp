/*
 * Checks parameter values against their declared type and allowed values, and converts label text
 * into such values. Conversion first picks a parser by type and then runs the result through the
 * same check that typed values get, so both sources obey one set of rules. Checks return a
 * message, or nothing when the value is fine; conversions throw that message as an Error.
 */
#include "hv/spec/param_values.hpp"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "hv/core/diagnostic_builders.hpp"
#include "hv/core/duration.hpp"
#include "hv/core/text.hpp"

namespace hv::spec {

namespace {

std::string joined_values(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) {
    if (!out.empty()) out += ", ";
    out += value;
  }
  return out;
}

bool is_allowed(const Param& param, const std::string& text) {
  return std::find(param.values.begin(), param.values.end(), text) != param.values.end();
}

std::string not_one_of(const Param& param, const std::string& text) {
  return core::quoted(text) + " is not one of " + joined_values(param.values);
}

bool is_duration(const std::string& text) {
  try {
    // The parsed duration is dropped; only whether parsing throws matters.
    core::parse_duration(text);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// Looks at the JSON type alone, not at the allowed values. An integer such as 3 fits both Integer
// and Number, while 3.0 fits only Number.
bool fits_type(ParamType type, const Json& value) {
  switch (type) {
    case ParamType::String: return value.is_string();
    case ParamType::Integer: return value.is_number_integer();
    case ParamType::Number: return value.is_number();
    case ParamType::Boolean: return value.is_boolean();
    case ParamType::Duration:
      return value.is_string() && is_duration(value.get_ref<const std::string&>());
    case ParamType::List: return value.is_array();
    // An object with a secretRef key is never a Table, which keeps Table and Secret apart. If its
    // secretRef is not a string, it fits neither.
    case ParamType::Table: return value.is_object() && !value.contains("secretRef");
    case ParamType::Secret: {
      if (!value.is_object()) return false;
      const auto found = value.find("secretRef");
      return found != value.end() && found->is_string();
    }
  }
  return false;
}

using core::trim_white_space;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and one or more ASCII digits within the signed 64-bit range.
std::optional<Json> integer_from_text(std::string_view text) {
  const bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
  // Refuses an empty text, a lone sign and a second sign. The digit must be checked before the
  // plus is removed: otherwise "+-5" would become "-5" and parse.
  if (text.size() == (signed_text ? 1u : 0u) || !is_digit(text[signed_text ? 1 : 0])) {
    return std::nullopt;
  }
  // from_chars accepts a leading minus but not a plus, so only the plus is taken off.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches both overflow, as with 9223372036854775808, and trailing characters, as in "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Uses the same signed and unsigned split as toml_to_json_value, so 5 from a label and 5 from a
  // file have the same JSON type.
  if (value < 0) return Json(value);
  return Json(static_cast<std::uint64_t>(value));
}

// Decimal float text: sign, digits with an optional fraction (or a fraction alone), optional
// exponent. Only finite results.
std::optional<double> number_from_text(std::string_view text) {
  // The form is checked by hand before from_chars runs, because from_chars would also accept words
  // such as "inf" and "nan". The sign is remembered and put back at the end.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t pos = 0;
  std::size_t int_digits = 0;
  while (pos < text.size() && is_digit(text[pos])) ++pos, ++int_digits;
  std::size_t frac_digits = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++frac_digits;
  }
  // "5." and ".5" each have a digit and pass; "." and an empty text do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent_at = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    // An exponent needs at least one digit, so "1e" and "1e+" are refused.
    if (pos == exponent_at) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars gives this one error for both too large and too small, and leaves value unset, so
  // the text has to tell which it was.
  if (ec == std::errc::result_out_of_range) {
    // Too large is refused; too small to hold rounds to zero. The text's magnitude decides:
    // its first significant digit's power of ten, from the digits and the exponent.
    const std::size_t e_at = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e_at);
    long long exponent = 0;
    if (e_at != std::string_view::npos) {
      std::string_view digits = text.substr(e_at + 1);
      const bool minus = !digits.empty() && digits.front() == '-';
      if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
      }
      for (char c : digits) {
        // The cap keeps a very long exponent from overflowing the integer. It is far beyond what a
        // double can hold.
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (minus) exponent = -exponent;
    }
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::size_t lead = whole.find_first_not_of('0');
    long long magnitude = 0;
    if (lead != std::string_view::npos) {
      // Counts whole digits from the first non-zero one: "0012.5" has size 4 and lead 2, so
      // magnitude is 2.
      magnitude = static_cast<long long>(whole.size() - lead);
    } else if (dot != std::string_view::npos) {
      const std::string_view fraction = mantissa.substr(dot + 1);
      const std::size_t first = fraction.find_first_not_of('0');
      if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
      // With no significant whole digit, the zeros after the point count downwards: "0.001" gives
      // -2.
      magnitude = -static_cast<long long>(first);
    } else {
      return negative ? -0.0 : 0.0;
    }
    // A number of magnitude m lies from 10^(m-1) up to 10^m, so a positive sum means at least 1,
    // and a range error there can only be overflow. "1e400" gives 1 + 400 = 401 and is refused;
    // "1e-400" gives -399 and becomes zero.
    if (magnitude + exponent > 0) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  // Negating last also keeps the sign of zero, so "-0" gives -0.0.
  return negative ? -value : value;
}

Json list_from_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Only text that starts with a bracket is taken as JSON; anything else, empty text included,
  // follows the label list rules and is passed on untrimmed.
  if (trimmed.empty() || trimmed.front() != '[') return core::label_list_values(text);
  try {
    Json value = core::parse_json(trimmed);
    // The empty handler lets a parse failure fall through to the throw below, which quotes the
    // text as given.
    if (value.is_array()) return value;
  } catch (const core::JsonError&) {
  }
  throw Error(core::quoted(text) + " is not a valid JSON array");
}

Json value_from_text(const Param& param, std::string_view text) {
  switch (param.type) {
    case ParamType::String:
    case ParamType::Duration:
      // Text is kept exactly, spaces included. A malformed duration is not noticed here but by the
      // check in param_value_from_label.
      return Json(std::string(text));
    case ParamType::Integer:
      if (auto value = integer_from_text(trim_white_space(text))) return std::move(*value);
      throw Error(core::quoted(text) + " is not an integer");
    case ParamType::Number:
      if (auto value = number_from_text(trim_white_space(text))) return Json(*value);
      throw Error(core::quoted(text) + " is not a number");
    case ParamType::Boolean: {
      const std::string_view trimmed = trim_white_space(text);
      if (trimmed == "true") return Json(true);
      if (trimmed == "false") return Json(false);
      throw Error(core::quoted(text) + " is not true or false");
    }
    case ParamType::List:
      return list_from_text(text);
    case ParamType::Table:
    case ParamType::Secret:
      break;
  }
  throw Error("a " + std::string(param_type_name(param.type)) +
              " parameter cannot come from a label");
}

}  // namespace

std::string_view param_type_name(ParamType type) { return enum_name(type); }

std::optional<std::string> check_param_value(const Param& param, const Json& value) {
  // Has to come first: the string access below relies on the type already being right.
  if (!fits_type(param.type, value)) {
    return "expected a " + std::string(param_type_name(param.type));
  }
  // An empty list of allowed values means no restriction.
  if (param.values.empty()) return std::nullopt;
  switch (param.type) {
    case ParamType::String:
    case ParamType::Duration: {
      const auto& text = value.get_ref<const std::string&>();
      if (!is_allowed(param, text)) return not_one_of(param, text);
      break;
    }
    case ParamType::List:
      for (const Json& element : value) {
        // Allowed values are strings, so once they are set a list of numbers fails even though it
        // fits the List type. An empty list passes.
        if (!element.is_string()) {
          return "expected a string element from " + joined_values(param.values);
        }
        const auto& text = element.get_ref<const std::string&>();
        if (!is_allowed(param, text)) return not_one_of(param, text);
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> check_param_default(const Param& param, const Json& value) {
  // A default must pass the ordinary check and, for a list, one more rule: without allowed values
  // the ordinary check lets nested lists, tables and nulls through, and these are refused here.
  if (auto message = check_param_value(param, value)) return message;
  if (param.type == ParamType::List) {
    for (const Json& element : value) {
      if (!element.is_string() && !element.is_number() && !element.is_boolean()) {
        return "list elements must be strings, numbers or booleans";
      }
    }
  }
  return std::nullopt;
}

Json param_value_from_label(const Param& param, std::string_view text) {
  Json value = value_from_text(param, text);
  if (auto message = check_param_value(param, value)) throw Error(std::move(*message));
  return value;
}

}  // namespace hv::spec
