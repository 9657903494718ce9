#include "yaml_scalars.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "hv/core/out_of_range_number.hpp"
#include "hv/core/text.hpp"

namespace hv::core::yaml_detail {

namespace {

// A number that neither 64-bit range holds; plain_scalar gives it as out_of_range_number.
struct OutOfRange {};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_binary(char c) { return c == '0' || c == '1'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool one_of(std::string_view t, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words) {
    if (t == w) return true;
  }
  return false;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string without(std::string_view text, std::string_view dropped) {
  std::string out;
  for (char c : text) {
    if (dropped.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

// A sign the text may begin with: whether it is "-", and the text after it.
std::pair<bool, std::string_view> split_sign(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) return {t[0] == '-', t.substr(1)};
  return {false, t};
}

// The integer of `negative` and `magnitude`: a JSON unsigned integer when not negative.
Json signed_integer(bool negative, std::uint64_t magnitude) {
  if (!negative) return Json(magnitude);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) throw OutOfRange();
  if (magnitude == kMinMagnitude) return Json(std::numeric_limits<std::int64_t>::min());
  return Json(-static_cast<std::int64_t>(magnitude));
}

// The digits (of `base`, nothing else) as a number; OutOfRange past 64 bits.
std::uint64_t magnitude_of(std::string_view digits, int base) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec == std::errc::result_out_of_range) throw OutOfRange();
  if (ec != std::errc() || end != digits.data() + digits.size()) throw OutOfRange();  // not reached: callers check the digits
  return value;
}

// The double nearest a decimal float text ([-+]? digits, a point, an exponent): beyond the
// largest double an infinity, below the smallest a zero, with the text's sign.
double decimal_double(std::string_view text) {
  const auto [negative, unsigned_part] = split_sign(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The direction: strtod says which way the text leaves the range (the program keeps the
    // "C" numeric locale, whose decimal point is ".").
    const std::string copy(unsigned_part);
    value = std::abs(std::strtod(copy.c_str(), nullptr)) >= 1 ? kInfinity : 0.0;
  }
  return negative ? -value : value;
}

// [-+]? ( "." [0-9]+ | [0-9]+ ( "." [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  bool dot = false;
  if (i < t.size() && t[i] == '.') {
    dot = true;
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !dot) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

// ---- The YAML 1.2 core schema.

std::optional<Json> core_scalar(std::string_view t) {
  if (one_of(t, {"", "~", "null", "Null", "NULL"})) return nullptr;
  if (one_of(t, {"true", "True", "TRUE"})) return true;
  if (one_of(t, {"false", "False", "FALSE"})) return false;
  if (t.size() > 2 && t[0] == '0' && t[1] == 'o' && all_of(t.substr(2), is_octal)) {
    return Json(magnitude_of(t.substr(2), 8));
  }
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x' && all_of(t.substr(2), is_hex_digit)) {
    return Json(magnitude_of(t.substr(2), 16));
  }
  const auto [negative, unsigned_part] = split_sign(t);
  if (all_of(unsigned_part, is_digit)) return signed_integer(negative, magnitude_of(unsigned_part, 10));
  if (one_of(unsigned_part, {".inf", ".Inf", ".INF"})) return negative ? -kInfinity : kInfinity;
  if (one_of(t, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  if (is_core_float(t)) return decimal_double(t);
  return std::nullopt;
}

// ---- Puppet's reader of Hiera data (YAML 1.1 as Ruby's Psych types it).

// Ruby's to_i or to_f of a number's part: the digits up to the first character that does not
// continue the number, an underscore counting only between two digits.
std::string ruby_number_prefix(std::string_view text, bool fraction) {
  std::string out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.push_back(text[i++]);
  const auto digits = [&] {
    while (i < text.size()) {
      if (is_digit(text[i])) {
        out.push_back(text[i++]);
      } else if (text[i] == '_' && i > 0 && is_digit(text[i - 1]) && i + 1 < text.size() && is_digit(text[i + 1])) {
        ++i;
      } else {
        break;
      }
    }
  };
  digits();
  if (fraction && i + 1 < text.size() && text[i] == '.' && is_digit(text[i + 1])) {
    out.push_back(text[i++]);
    digits();
  }
  return out;
}

// Base 60: [-+]? [0-9] [0-9_]* ( ":" [0-5]? [0-9] ){1,2}, then for a float "." [0-9_]*. The
// reader weighs the parts from the left as hours, minutes and seconds, so "1:30" is 5400 and a
// sign applies to the first part alone ("-1:30" is -3600 + 1800).
std::optional<Json> puppet_sexagesimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  if (i >= t.size() || !is_digit(t[i])) return std::nullopt;
  while (i < t.size() && (is_digit(t[i]) || t[i] == '_')) ++i;
  std::size_t groups = 0;
  while (i < t.size() && t[i] == ':') {
    ++i;
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i]) && digits < 2) ++i, ++digits;
    if (digits == 0 || (digits == 2 && t[i - 2] > '5')) return std::nullopt;
    ++groups;
  }
  if (groups < 1 || groups > 2) return std::nullopt;
  const bool is_float = i < t.size() && t[i] == '.';
  if (is_float) {
    ++i;
    while (i < t.size() && (is_digit(t[i]) || t[i] == '_')) ++i;
  }
  if (i != t.size()) return std::nullopt;

  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = t.find(':', start);
    parts.push_back(t.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  constexpr double kWeights[] = {3600, 60, 1};
  if (is_float) {
    double sum = 0;
    for (std::size_t e = 0; e < parts.size(); ++e) {
      sum += decimal_double(ruby_number_prefix(parts[e], true)) * kWeights[e];
    }
    return sum;
  }
  __int128 sum = 0;
  for (std::size_t e = 0; e < parts.size(); ++e) {
    const std::string digits = ruby_number_prefix(parts[e], false);
    const auto [negative, unsigned_part] = split_sign(digits);
    const __int128 part = static_cast<__int128>(magnitude_of(unsigned_part, 10)) * static_cast<int>(kWeights[e]);
    sum += negative ? -part : part;
  }
  if (sum < 0) return signed_integer(true, static_cast<std::uint64_t>(-sum));
  if (sum > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) throw OutOfRange();
  return Json(static_cast<std::uint64_t>(sum));
}

// [-+]? ( [0-9] [0-9_,]* )? "." [0-9]* ( [eE] [-+] [0-9]+ )?, not "." or a sign and "." alone;
// read without its commas and underscores, a point before the exponent or at the end
// dropped. Beyond the doubles' range it is an infinity.
std::optional<Json> puppet_float(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  const std::size_t first = i;
  if (i < t.size() && is_digit(t[i])) {
    while (i < t.size() && (is_digit(t[i]) || t[i] == '_' || t[i] == ',')) ++i;
  }
  if (i >= t.size() || t[i] != '.') return std::nullopt;
  ++i;
  const std::size_t fraction = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    if (i + 2 >= t.size() || (t[i + 1] != '-' && t[i + 1] != '+')) return std::nullopt;
    i += 2;
    if (!all_of(t.substr(i), is_digit)) return std::nullopt;
    i = t.size();
  }
  if (i != t.size()) return std::nullopt;
  // "." and ".e+5" have no digits at all and stay text; "1." and "1.e+5" read as "1" and
  // "1e+5".
  if (first == fraction - 1 && (fraction == t.size() || !is_digit(t[fraction]))) return std::nullopt;
  std::string text = without(t, ",_");
  const std::size_t point = text.find('.');
  if (point + 1 == text.size() || text[point + 1] == 'e' || text[point + 1] == 'E') text.erase(point, 1);
  return decimal_double(text);
}

// Binary 0b, octal with a leading 0, decimal and hexadecimal 0x, each with a sign; commas and
// underscores between the digits are dropped (in a decimal only one before each digit).
std::optional<Json> puppet_integer(std::string_view t) {
  // Not a structured binding: clang 14 lets no lambda capture one.
  const std::pair<bool, std::string_view> sign = split_sign(t);
  const bool negative = sign.first;
  const std::string_view u = sign.second;
  const auto prefixed = [&](std::string_view prefix, bool (*digit)(char)) {
    if (!u.starts_with(prefix)) return false;
    std::string_view rest = u.substr(prefix.size());
    while (!rest.empty() && (rest[0] == '_' || rest[0] == ',')) rest.remove_prefix(1);
    if (rest.empty() || !digit(rest[0])) return false;
    for (char c : rest) {
      if (!digit(c) && c != '_' && c != ',') return false;
    }
    return true;
  };
  if (prefixed("0b", is_binary)) return signed_integer(negative, magnitude_of(without(u.substr(2), ",_"), 2));
  if (prefixed("0x", is_hex_digit)) return signed_integer(negative, magnitude_of(without(u.substr(2), ",_"), 16));
  if (prefixed("0", is_octal)) return signed_integer(negative, magnitude_of(without(u.substr(1), ",_"), 8));
  if (u == "0") return Json(std::uint64_t{0});
  if (u.empty() || u[0] < '1' || u[0] > '9') return std::nullopt;
  for (std::size_t i = 1; i < u.size(); ++i) {
    if (is_digit(u[i])) continue;
    if ((u[i] == '_' || u[i] == ',') && i + 1 < u.size() && is_digit(u[i + 1])) {
      ++i;
      continue;
    }
    return std::nullopt;
  }
  return signed_integer(negative, magnitude_of(without(u, ",_"), 10));
}

std::optional<Json> puppet_scalar(std::string_view t) {
  if (t.empty() || t == "~" || equals_ignoring_case(t, "null")) return nullptr;
  for (const std::string_view word : {"yes", "true", "on"}) {
    if (equals_ignoring_case(t, word)) return true;
  }
  for (const std::string_view word : {"no", "false", "off"}) {
    if (equals_ignoring_case(t, word)) return false;
  }
  if (equals_ignoring_case(t, ".inf") || equals_ignoring_case(t, "+.inf")) return kInfinity;
  if (equals_ignoring_case(t, "-.inf")) return -kInfinity;
  if (equals_ignoring_case(t, ".nan")) return std::numeric_limits<double>::quiet_NaN();
  if (auto value = puppet_sexagesimal(t)) return value;
  if (auto value = puppet_float(t)) return value;
  return puppet_integer(t);
}

// ---- The Beats' reader (YAML 1.1 as Go's yaml.v2 types it, numbers by Go's strconv).

// Whether every underscore of a number stands between two digits, as Go's number syntax
// wants it.
bool go_underscores_ok(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_' && (i == 0 || !is_digit(t[i - 1]) || i + 1 >= t.size() || !is_digit(t[i + 1]))) return false;
  }
  return true;
}

// strconv.ParseInt(t, 0, 64), then strconv.ParseUint(t, 0, 64): a sign (ParseInt only), then
// 0b, 0o or 0x (either case) or a leading 0 for octal, or decimal.
std::optional<Json> go_integer(std::string_view t) {
  const bool signed_text = !t.empty() && (t[0] == '-' || t[0] == '+');
  const auto [negative, u] = split_sign(t);
  if (u.empty()) return std::nullopt;
  int base = 10;
  std::string_view digits = u;
  if (u[0] == '0' && u.size() >= 3 && (lower(u[1]) == 'b' || lower(u[1]) == 'o' || lower(u[1]) == 'x')) {
    base = lower(u[1]) == 'b' ? 2 : lower(u[1]) == 'o' ? 8 : 16;
    digits = u.substr(2);
  } else if (u[0] == '0') {
    base = 8;
    digits = u.substr(1);
    if (digits.empty()) return Json(std::uint64_t{0});
  }
  bool (*digit)(char) = base == 2 ? is_binary : base == 8 ? is_octal : base == 16 ? is_hex_digit : is_digit;
  if (!all_of(digits, digit)) return std::nullopt;
  std::uint64_t magnitude = 0;
  try {
    magnitude = magnitude_of(digits, base);
  } catch (const OutOfRange&) {
    return std::nullopt;
  }
  // ParseInt takes the signed range; past it ParseUint takes the text when it has no sign.
  constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative && magnitude > kMaxSigned + 1) return std::nullopt;
  if (signed_text && !negative && magnitude > kMaxSigned) return std::nullopt;
  return signed_integer(negative, magnitude);
}

// strconv.ParseFloat of a decimal text: beyond the doubles' range it fails, below it is zero.
std::optional<Json> go_float(std::string_view t) {
  const double value = decimal_double(t);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<Json> go_scalar(std::string_view t) {
  if (one_of(t, {"", "~", "null", "Null", "NULL"})) return nullptr;
  if (one_of(t, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return true;
  if (one_of(t, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return false;
  if (one_of(t, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return kInfinity;
  if (one_of(t, {"-.inf", "-.Inf", "-.INF"})) return -kInfinity;
  if (one_of(t, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  if (t[0] == '.') {
    // ParseFloat of the text as written, its underscores between digits.
    if (go_underscores_ok(t) && is_core_float(without(t, "_"))) return go_float(without(t, "_"));
    return std::nullopt;
  }
  if (!is_digit(t[0]) && t[0] != '-' && t[0] != '+') return std::nullopt;
  // A number's underscores are all dropped first, wherever they stand.
  const std::string plain = without(t, "_");
  if (auto value = go_integer(plain)) return value;
  if (is_core_float(plain)) return go_float(plain);
  return std::nullopt;
}

}  // namespace

Json plain_scalar(std::string_view text, YamlSchema schema) {
  try {
    std::optional<Json> value;
    switch (schema) {
      case YamlSchema::core: value = core_scalar(text); break;
      case YamlSchema::puppet: value = puppet_scalar(text); break;
      case YamlSchema::go: value = go_scalar(text); break;
    }
    if (!value) return Json(std::string(text));
    return *value;
  } catch (const OutOfRange&) {
    return out_of_range_number(text);
  }
}

}  // namespace hv::core::yaml_detail
