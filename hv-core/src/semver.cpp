/*
 * Parses semver versions and version requirements, orders versions and writes them back as text.
 * The readers share one string_view that each shortens by what it consumed, so the next one starts
 * where the last stopped and their order follows the grammar. Malformed input is thrown as
 * SemverError by way of fail. parse_version demands that nothing is left over, while
 * parse_version_req calls read_comparator once per comma-separated piece. Ordering goes through
 * compare_identifiers for both the pre-release and the build text.
 */
#include "hv/core/semver.hpp"

#include "hv/core/text.hpp"

namespace hv::core {

namespace {

// Names the piece being read for the messages; Pre also switches on the leading-zero check in
// identifier.
enum class Part : std::uint8_t { Major, Minor, Patch, Pre, Build };

std::string_view part_name(Part part) {
  switch (part) {
    case Part::Major: return "major version number";
    case Part::Minor: return "minor version number";
    case Part::Patch: return "patch version number";
    case Part::Pre: return "pre-release identifier";
    case Part::Build: return "build metadata";
  }
  return "";
}

// The character at the front of `text` (non-empty), in quoted form.
std::string first_char(std::string_view text) { return quoted_char(decode_utf8(text, 0).code); }

[[noreturn]] void fail(std::string message) { throw SemverError(std::move(message)); }

[[noreturn]] void fail_end(Part part) {
  fail("unexpected end of input while parsing " + std::string(part_name(part)));
}

[[noreturn]] void fail_empty_segment(Part part) {
  fail("empty identifier segment in " + std::string(part_name(part)));
}

[[noreturn]] void fail_leading_zero(Part part) {
  fail("invalid leading zero in " + std::string(part_name(part)));
}

[[noreturn]] void fail_after(Part part, std::string_view rest) {
  fail("unexpected character " + first_char(rest) + " after " + std::string(part_name(part)));
}

[[noreturn]] void fail_wildcard_not_only(char wildcard) {
  fail(std::string("wildcard req (") + wildcard +
       ") must be the only comparator in the version req");
}

[[noreturn]] void fail_after_wildcard() {
  fail("unexpected character after wildcard in version req");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Drops leading spaces only: a tab stays and makes the parse fail. Text made up of spaces becomes
// empty.
std::string_view trim_blanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// Decimal digits without a leading zero; advances `text` past them.
std::uint64_t numeric_identifier(std::string_view& text, Part part) {
  std::size_t length = 0;
  std::uint64_t value = 0;
  while (length < text.size() && is_digit(text[length])) {
    // A value still 0 after one digit means the number began with 0, so "0" passes while "01" and
    // "00" fail at the second digit.
    if (value == 0 && length > 0) fail_leading_zero(part);
    const std::uint64_t digit = static_cast<std::uint64_t>(text[length] - '0');
    // Tested before multiplying, so the result can't wrap. With value 1844674407370955161 a digit
    // 5 gives exactly UINT64_MAX and passes; with 6 the limit drops to 1844674407370955160 and the
    // number is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      fail("value of " + std::string(part_name(part)) + " exceeds u64::MAX");
    }
    value = value * 10 + digit;
    ++length;
  }
  if (length == 0) {
    if (text.empty()) fail_end(part);
    fail("unexpected character " + first_char(text) + " while parsing " +
         std::string(part_name(part)));
  }
  text.remove_prefix(length);
  return value;
}

void expect_dot(std::string_view& text, Part part) {
  if (text.empty()) fail_end(part);
  if (text.front() != '.') fail_after(part, text);
  text.remove_prefix(1);
}

// Dot-separated identifiers of ASCII letters, digits and "-"; advances `text` past them.
// Gives the empty text when `text` does not begin with such a character or a dot.
std::string identifier(std::string_view& text, Part part) {
  // `accumulated` counts the finished segments with their dots, `segment` the characters of the
  // current one; `text` itself is not shortened until the whole identifier has been read.
  std::size_t accumulated = 0;
  std::size_t segment = 0;
  bool has_nondigit = false;
  while (true) {
    const std::size_t at = accumulated + segment;
    const char c = at < text.size() ? text[at] : '\0';
    const bool more = at < text.size();
    if (more && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      ++segment;
      has_nondigit = true;
      continue;
    }
    if (more && is_digit(c)) {
      ++segment;
      continue;
    }
    const bool dot = more && c == '.';
    // With nothing read and no dot, the empty result leaves the decision to the caller. ".a",
    // "a..b" and "a." throw instead.
    if (segment == 0) {
      if (accumulated == 0 && !dot) return {};
      fail_empty_segment(part);
    }
    // Applies to all-digit pre-release segments: "01" is refused, while "0", "0a" and a build
    // segment "01" pass.
    if (part == Part::Pre && segment > 1 && !has_nondigit && text[accumulated] == '0') {
      fail_leading_zero(part);
    }
    accumulated += segment;
    if (!dot) {
      std::string out(text.substr(0, accumulated));
      text.remove_prefix(accumulated);
      return out;
    }
    accumulated += 1;
    segment = 0;
    has_nondigit = false;
  }
}

// A non-empty identifier after "-" or "+".
std::string required_identifier(std::string_view& text, Part part) {
  std::string out = identifier(text, part);
  if (out.empty()) fail_empty_segment(part);
  return out;
}

// The wildcard at the front of `text`, if any.
std::optional<char> wildcard_at(std::string_view text) {
  if (!text.empty() && (text.front() == '*' || text.front() == 'x' || text.front() == 'X')) {
    return text.front();
  }
  return std::nullopt;
}

// Without an operator the text stays untouched and the result is Caret, the same as for an
// explicit "^"; read_comparator tells the two apart by the length.
VersionOp read_op(std::string_view& text) {
  if (text.empty()) return VersionOp::Caret;
  switch (text.front()) {
    case '=':
      text.remove_prefix(1);
      return VersionOp::Exact;
    case '>':
      if (text.size() > 1 && text[1] == '=') {
        text.remove_prefix(2);
        return VersionOp::GreaterEq;
      }
      text.remove_prefix(1);
      return VersionOp::Greater;
    case '<':
      if (text.size() > 1 && text[1] == '=') {
        text.remove_prefix(2);
        return VersionOp::LessEq;
      }
      text.remove_prefix(1);
      return VersionOp::Less;
    case '~':
      text.remove_prefix(1);
      return VersionOp::Tilde;
    case '^':
      text.remove_prefix(1);
      return VersionOp::Caret;
    default:
      return VersionOp::Caret;
  }
}

// One comparator at the front of `text`; advances `text` past it and the blanks after it.
// `last` is the part read last, which an "expected comma" message names.
Comparator read_comparator(std::string_view& text, Part& last) {
  Comparator out;
  const std::size_t before = text.size();
  out.op = read_op(text);
  const bool default_op = text.size() == before;
  text = trim_blanks(text);

  last = Part::Major;
  out.major = numeric_identifier(text, last);
  bool minor_wildcard = false;

  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    last = Part::Minor;
    if (wildcard_at(text)) {
      text.remove_prefix(1);
      minor_wildcard = true;
      // Only an implied operator turns into Wildcard: "1.*" does, whereas ">1.*" stays Greater
      // with no minor set.
      if (default_op) out.op = VersionOp::Wildcard;
    } else {
      out.minor = numeric_identifier(text, last);
    }
  }

  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    last = Part::Patch;
    if (wildcard_at(text)) {
      text.remove_prefix(1);
      if (default_op) out.op = VersionOp::Wildcard;
    } else if (minor_wildcard) {
      // After a wildcard minor, only another wildcard may stand as the patch: "1.*.*" passes,
      // "1.*.3" does not.
      fail_after_wildcard();
    } else {
      out.patch = numeric_identifier(text, last);
    }
  }

  // Pre-release and build need a patch number. In "1.2-a" the "-a" stays in `text`, and
  // parse_version_req then reports an expected comma after the minor version number.
  if (out.patch && !text.empty() && text.front() == '-') {
    text.remove_prefix(1);
    last = Part::Pre;
    out.pre = required_identifier(text, last);
  }
  if (out.patch && !text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    last = Part::Build;
    required_identifier(text, last);  // build metadata does not take part in requirements
  }
  text = trim_blanks(text);
  return out;
}

// Identifier-by-identifier order of dot-separated pre-release or build texts.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool build) {
  // Also true for an empty text, which lets an absent build count as a number of no digits and
  // sort first.
  auto all_digits = [](std::string_view s) {
    for (char c : s) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  while (true) {
    const std::size_t a_dot = a.find('.');
    const std::size_t b_dot = b.find('.');
    const std::string_view x = a.substr(0, a_dot);
    const std::string_view y = b.substr(0, b_dot);
    const bool x_num = all_digits(x);
    const bool y_num = all_digits(y);
    std::strong_ordering order = std::strong_ordering::equal;
    if (x_num && y_num) {
      std::string_view xv = x;
      std::string_view yv = y;
      if (build) {  // build identifiers may have leading zeros: 0 < 00 < 1 < 01 < 2
        xv.remove_prefix(std::min(xv.find_first_not_of('0'), xv.size()));
        yv.remove_prefix(std::min(yv.find_first_not_of('0'), yv.size()));
      }
      // Digits are compared as text, so a long number can't overflow an integer: the shorter is
      // smaller ("9" before "10"), equal lengths go by characters, and the raw length breaks the
      // tie between 1 and 01.
      order = xv.size() <=> yv.size();
      if (order == 0) order = xv.compare(yv) <=> 0;
      if (order == 0) order = x.size() <=> y.size();
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = x.compare(y) <=> 0;
    }
    if (order != 0) return order;
    const bool a_more = a_dot != std::string_view::npos;
    const bool b_more = b_dot != std::string_view::npos;
    // The identifiers so far are equal, so the text that runs out first is the lesser: "alpha"
    // before "alpha.1".
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto order = major <=> other.major; order != 0) return order;
  if (auto order = minor <=> other.minor; order != 0) return order;
  if (auto order = patch <=> other.patch; order != 0) return order;
  // A pre-release comes before its release: 1.0.0-rc.1 < 1.0.0.
  if (pre.empty() != other.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!pre.empty()) {
    if (auto order = compare_identifiers(pre, other.pre, false); order != 0) return order;
  }
  // Build metadata does take part here, so 1.0.0 < 1.0.0+1 < 1.0.0+01, and versions that differ
  // only in build do not compare equal.
  return compare_identifiers(build, other.build, true);
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

// Strict form: blanks are not skipped, all three numbers are required, and text left at the end is
// an error.
Version parse_version(std::string_view text) {
  if (text.empty()) fail("empty string, expected a semver version");
  Version out;
  out.major = numeric_identifier(text, Part::Major);
  expect_dot(text, Part::Major);
  out.minor = numeric_identifier(text, Part::Minor);
  expect_dot(text, Part::Minor);
  out.patch = numeric_identifier(text, Part::Patch);
  Part last = Part::Patch;
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
    last = Part::Pre;
    out.pre = required_identifier(text, last);
  }
  // Read after the pre-release because "-" is an identifier character: in "1.0.0+a-b" the build is
  // "a-b" and no pre-release is set.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    last = Part::Build;
    out.build = required_identifier(text, last);
  }
  if (!text.empty()) fail_after(last, text);
  return out;
}

VersionReq parse_version_req(std::string_view text) {
  text = trim_blanks(text);
  if (const auto w = wildcard_at(text)) {
    const std::string_view rest = trim_blanks(text.substr(1));
    if (rest.empty()) return VersionReq{};
    if (rest.front() == ',') fail_wildcard_not_only(*w);
    fail_after_wildcard();
  }

  VersionReq out;
  while (true) {
    // Kept because read_comparator may have shortened `text` before it throws, and the handler
    // needs the beginning of the piece.
    const std::string_view input = text;
    Part last = Part::Major;
    try {
      out.comparators.push_back(read_comparator(text, last));
    } catch (const SemverError&) {
      // A wildcard standing alone among other comparators gets the message that says so.
      if (const auto w = wildcard_at(input)) {
        const std::string_view rest = trim_blanks(input.substr(1));
        if (rest.empty() || rest.front() == ',') fail_wildcard_not_only(*w);
      }
      throw;
    }
    // After a trailing comma the loop runs again on empty text, so "1," fails with an unexpected
    // end, as does an empty requirement.
    if (text.empty()) return out;
    if (text.front() != ',') {
      fail("expected comma after " + std::string(part_name(last)) + ", found " + first_char(text));
    }
    text = trim_blanks(text.substr(1));
    // Checked after a comma, before the next comparator is read: exactly kMaxVersionComparators
    // are accepted, one more is not.
    if (out.comparators.size() == kMaxVersionComparators) {
      fail("excessive number of version comparators");
    }
  }
}

}  // namespace hv::core
