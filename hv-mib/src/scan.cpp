#include "scan.hpp"

#include <algorithm>
#include <cstring>

#include "chars.hpp"
#include "hv/core/text.hpp"

namespace hv::mib {

namespace {

constexpr std::string_view kQuotedLiteral = "''";

bool ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }

// The length in bytes of the scalar value at `p` (1 for ASCII and for an invalid byte run's
// first step).
std::size_t char_length(std::string_view s, std::size_t p) {
  if (static_cast<unsigned char>(s[p]) < 0x80) return 1;
  return hv::core::decode_utf8(s, p).length;
}

// The end of a word that starts at `p` and has its first character already accepted:
// letters, digits, underscores and hyphens, except that "--" starts a comment.
std::size_t word_end(std::string_view s, std::size_t q) {
  const std::size_t n = s.size();
  while (q < n) {
    const auto b = static_cast<unsigned char>(s[q]);
    if (b < 0x80) {
      if (is_mib_alnum(b) || b == '_') {
        ++q;
      } else if (b == '-' && !(q + 1 < n && s[q + 1] == '-')) {
        ++q;
      } else {
        break;
      }
    } else {
      const auto c = hv::core::decode_utf8(s, q);
      if (!c.valid || !is_mib_alnum(c.code)) break;
      q += c.length;
    }
  }
  return q;
}

// The end of a comment whose "--" ends just before `q`: after the next line feed or "--".
std::size_t comment_end(std::string_view s, std::size_t q) {
  const std::size_t n = s.size();
  while (q < n) {
    const char* hit = static_cast<const char*>(std::memchr(s.data() + q, '-', n - q));
    const std::size_t dash = hit == nullptr ? n : static_cast<std::size_t>(hit - s.data());
    const void* lf = std::memchr(s.data() + q, '\n', dash - q);
    if (lf != nullptr) return static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) + 1;
    if (dash == n) return n;
    if (dash + 1 < n && s[dash + 1] == '-') return dash + 2;
    q = dash + 1;
  }
  return n;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!ascii_digit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The value of a decimal text, or none above 4294967295.
std::optional<std::uint32_t> arc_value(std::string_view digits) {
  std::uint64_t v = 0;
  for (const char c : digits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A word that is meant as a number but is none in range: digits above 4294967295, or a
// negative number.
bool is_number_like(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return all_digits(text);
}

constexpr std::string_view kMacros[] = {
    "OBJECT-TYPE",        "MODULE-IDENTITY", "OBJECT-IDENTITY",   "NOTIFICATION-TYPE",
    "TRAP-TYPE",          "OBJECT-GROUP",    "NOTIFICATION-GROUP", "MODULE-COMPLIANCE",
    "AGENT-CAPABILITIES",
};

std::optional<std::string_view> macro_of(std::string_view word) {
  for (const auto m : kMacros) {
    if (m == word) return m;
  }
  return std::nullopt;
}

}  // namespace

constinit const MibRoot kMibOidRoots[21] = {
    {"ccitt", "0"},
    {"iso", "1"},
    {"joint-iso-ccitt", "2"},
    {"zeroDotZero", "0.0"},
    {"org", "1.3"},
    {"dod", "1.3.6"},
    {"internet", "1.3.6.1"},
    {"directory", "1.3.6.1.1"},
    {"mgmt", "1.3.6.1.2"},
    {"mib-2", "1.3.6.1.2.1"},
    {"system", "1.3.6.1.2.1.1"},
    {"interfaces", "1.3.6.1.2.1.2"},
    {"transmission", "1.3.6.1.2.1.10"},
    {"experimental", "1.3.6.1.3"},
    {"private", "1.3.6.1.4"},
    {"enterprises", "1.3.6.1.4.1"},
    {"security", "1.3.6.1.5"},
    {"snmpV2", "1.3.6.1.6"},
    {"snmpDomains", "1.3.6.1.6.1"},
    {"snmpProxys", "1.3.6.1.6.2"},
    {"snmpModules", "1.3.6.1.6.3"},
};

std::optional<std::string_view> mib_root_oid(std::string_view name) {
  for (const auto& root : kMibOidRoots) {
    if (root.name == name) return root.oid;
  }
  return std::nullopt;
}

std::vector<MibToken> tokenize_mib(std::string_view text) {
  std::vector<MibToken> out;
  tokenize_mib(text, out);
  return out;
}

namespace {

// Whether the comment s[begin, end) holds a carriage return without a line feed after it and
// something but white space after that: text its author meant to follow the comment's line.
bool comment_swallows_lines(std::string_view s, std::size_t begin, std::size_t end) {
  for (std::size_t q = begin; q < end; ++q) {
    const void* hit = std::memchr(s.data() + q, '\r', end - q);
    if (hit == nullptr) return false;
    q = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (q + 1 < s.size() && s[q + 1] == '\n') continue;
    for (std::size_t k = q + 1; k < end; ++k) {
      const auto b = static_cast<unsigned char>(s[k]);
      if (b == '-' && k + 1 < end && s[k + 1] == '-') return false;  // the comment's own end
      if (b >= 0x80 || detail::kAsciiClass[b] != 2) return true;
    }
    return false;
  }
  return false;
}

// Whether `text` is in `unit`-byte code units holding ASCII characters: in each whole unit
// every byte is NUL but the last (big-endian), or but the first (little-endian), the same in
// every unit, and that byte is not NUL.
bool ascii_in_units(std::string_view text, std::size_t unit) {
  std::optional<bool> big;
  for (std::size_t at = 0; at + unit <= text.size(); at += unit) {
    const std::string_view u = text.substr(at, unit);
    const bool be = u.back() != '\0' && u.find_first_not_of('\0') == unit - 1;
    const bool le = u.front() != '\0' && u.find_first_not_of('\0', 1) == std::string_view::npos;
    if (!(be || le) || (big && *big != be)) return false;
    big = be;
  }
  return big.has_value();
}

// The wide encoding a text is in, if any: from its byte order mark (as it is, or as read, each
// byte of it replaced by U+FFFD), else from the NUL bytes of its first characters up to the
// first byte beyond ASCII: UTF-16 gives an ASCII character one NUL, UTF-32 three. A NUL
// among characters of one byte each is no sign of either.
std::optional<MibTextFault::Kind> wide_encoding(std::string_view s) {
  using namespace std::string_view_literals;
  constexpr std::string_view kUtf32Marks[] = {"\xFF\xFE\0\0"sv, "\0\0\xFE\xFF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\0\0"sv,
                                              "\0\0\xEF\xBF\xBD\xEF\xBF\xBD"sv};
  for (const std::string_view mark : kUtf32Marks) {
    if (s.starts_with(mark)) return MibTextFault::Kind::Utf32;
  }
  bool utf16_mark = true;
  if (s.starts_with("\xEF\xBF\xBD\xEF\xBF\xBD")) {
    s.remove_prefix(6);
  } else if (s.starts_with("\xFF\xFE") || s.starts_with("\xFE\xFF")) {
    s.remove_prefix(2);
  } else {
    utf16_mark = false;
  }
  std::string_view ascii = s.substr(0, 16);
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (static_cast<unsigned char>(ascii[i]) >= 0x80) ascii = ascii.substr(0, i);
  }
  if (ascii.size() >= 4 && ascii_in_units(ascii, 4)) return MibTextFault::Kind::Utf32;
  if (ascii_in_units(ascii, 2)) return MibTextFault::Kind::Utf16;
  // A mark followed at once by a character beyond ASCII.
  if (utf16_mark && ascii.size() < 2 && s.size() >= 2) return MibTextFault::Kind::Utf16;
  return std::nullopt;
}

// The line ends in text[from, to): line feeds, and carriage returns not followed by one.
std::size_t line_ends(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++count;
  }
  return count;
}

}  // namespace

std::size_t mib_line_at(std::string_view text, std::size_t offset) {
  return 1 + line_ends(text, 0, std::min(offset, text.size()));
}

void mib_unit_lines(std::string_view text, std::span<MibUnit> units) {
  std::size_t at = 0;
  std::size_t line = 1;
  for (MibUnit& unit : units) {
    if (!unit.declared) continue;
    const auto offset = static_cast<std::size_t>(unit.module.data() - text.data());
    line += line_ends(text, at, offset);
    at = offset;
    unit.line = static_cast<std::uint32_t>(std::min<std::size_t>(line, UINT32_MAX));
  }
}

namespace {

// One text's tokens, appended to `out`, and the first fault met.
class Tokenizer {
 public:
  Tokenizer(std::string_view s, std::vector<MibToken>& out)
      : s_(s), n_(s.size()), out_(out), has_cr_(s.find('\r') != std::string_view::npos) {
    if (const auto wide = wide_encoding(s)) fault_ = MibTextFault{*wide, 0};
  }

  std::optional<MibTextFault> run() {
    while (p_ < n_) {
      const auto b = static_cast<unsigned char>(s_[p_]);
      if (b >= 0x80) {
        non_ascii();
      } else {
        ascii(b);
      }
    }
    if (!fault_) {
      if (const std::size_t nul = s_.find('\0'); nul != std::string_view::npos) {
        fault_ = MibTextFault{MibTextFault::Kind::NulByte, nul};
      }
    }
    return fault_;
  }

 private:
  void note(MibTextFault::Kind kind, std::size_t offset) {
    if (!fault_) fault_ = MibTextFault{kind, offset};
  }
  void push(MibTokenKind kind, std::size_t begin, std::size_t end) {
    out_.push_back({kind, s_.substr(begin, end - begin)});
    p_ = end;
  }

  // A word that begins with a letter or digit beyond ASCII; any other such character is
  // skipped.
  void non_ascii() {
    const auto c = hv::core::decode_utf8(s_, p_);
    if (c.valid && is_mib_alnum(c.code)) {
      push(MibTokenKind::Word, p_, word_end(s_, p_ + c.length));
    } else {
      p_ += c.length;
    }
  }

  void ascii(unsigned char b) {
    switch (b) {
      case '"': return string();
      case '\'': return literal();
      case '-': return dash();
      case ':':
        if (s_.substr(p_, 3) == "::=") return push(MibTokenKind::Sym, p_, p_ + 3);
        ++p_;
        return;
      case '.':
        if (p_ + 1 < n_ && s_[p_ + 1] == '.') return push(MibTokenKind::Sym, p_, p_ + 2);
        ++p_;
        return;
      case '(': case ')': case ',': case ';': case '[': case ']': case '{': case '|': case '}':
        return push(MibTokenKind::Sym, p_, p_ + 1);
      default:
        if (is_mib_alnum(b) || b == '_') return push(MibTokenKind::Word, p_, word_end(s_, p_ + 1));
        ++p_;  // white space and characters that make no token
    }
  }

  // A string up to the next double quote; an unclosed one takes the rest of the text.
  void string() {
    const std::size_t close = s_.find('"', p_ + 1);
    if (close == std::string_view::npos) {
      note(MibTextFault::Kind::OpenString, p_);
      out_.push_back({MibTokenKind::Str, s_.substr(p_ + 1)});
      p_ = n_;
      return;
    }
    out_.push_back({MibTokenKind::Str, s_.substr(p_ + 1, close - p_ - 1)});
    p_ = close + 1;
  }

  // A hex or bit string: skipped up to its closing apostrophe and the radix letter.
  void literal() {
    out_.push_back({MibTokenKind::Word, kQuotedLiteral});
    const std::size_t close = s_.find('\'', p_ + 1);
    if (close == std::string_view::npos) {
      note(MibTextFault::Kind::OpenLiteral, p_);
      p_ = n_;
      return;
    }
    p_ = close + 1;
    if (p_ < n_) p_ += char_length(s_, p_);
  }

  // A comment, a negative number (which keeps its sign), or a hyphen that makes no token.
  void dash() {
    if (p_ + 1 < n_ && s_[p_ + 1] == '-') {
      const std::size_t end = comment_end(s_, p_ + 2);
      if (has_cr_ && !fault_ && comment_swallows_lines(s_, p_ + 2, end)) {
        note(MibTextFault::Kind::CommentPastCarriageReturn, p_);
      }
      p_ = end;
    } else if (p_ + 1 < n_ && ascii_digit(static_cast<unsigned char>(s_[p_ + 1]))) {
      push(MibTokenKind::Word, p_, word_end(s_, p_ + 1));
    } else {
      ++p_;
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::vector<MibToken>& out_;
  // Comments are searched for a carriage return alone only in a text that holds one.
  bool has_cr_;
  std::size_t p_ = 0;
  std::optional<MibTextFault> fault_;
};

}  // namespace

std::optional<MibTextFault> tokenize_mib(std::string_view s, std::vector<MibToken>& out) {
  return Tokenizer(s, out).run();
}

MibOidValue parse_oid_value(std::span<const MibToken> v) {
  MibOidValue out;
  const std::size_t k = v.size();
  std::size_t i = 0;
  auto note_bad = [&](std::string_view text) {
    if (!out.bad_arc) out.bad_arc = text;
  };
  while (i < k) {
    const MibToken& t = v[i];
    if (!t.is_word()) {
      ++i;
      continue;
    }
    if (all_digits(t.text)) {
      if (const auto arc = arc_value(t.text)) {
        out.arcs.push_back(*arc);
      } else {
        note_bad(t.text);
      }
      ++i;
      continue;
    }
    if (is_number_like(t.text)) {  // a negative arc
      note_bad(t.text);
      ++i;
      continue;
    }
    if (i + 1 < k && v[i + 1].is_sym("(")) {
      // name(number)
      if (i + 2 < k && v[i + 2].is_word()) {
        const std::string_view number = v[i + 2].text;
        if (all_digits(number)) {
          if (const auto arc = arc_value(number)) {
            if (i == 0 && mib_root_oid(t.text)) {
              out.parent = t.text;
            } else {
              out.arcs.push_back(*arc);
            }
          } else {
            note_bad(number);
          }
        } else if (is_number_like(number)) {
          note_bad(number);
        }
      }
      i += 4;
      continue;
    }
    if (i == 0) {
      out.parent = t.text;
      i = 1;
      continue;
    }
    ++i;
  }
  return out;
}

std::uint8_t mib_octet_sizes(std::span<const MibToken> t) {
  namespace size = MibOctetSize;
  std::size_t i = 0;
  if (i < t.size() && t[i].is_word("OCTET")) {
    ++i;
    if (i < t.size() && t[i].is_word("STRING")) ++i;
  } else if (i < t.size() && t[i].is_word()) {
    ++i;
  }
  if (i + 2 >= t.size() || !t[i].is_sym("(") || !t[i + 1].is_word("SIZE")) return 0;
  i += 2;
  if (!t[i].is_sym("(")) return size::kStated | size::kOtherLength;
  std::uint8_t out = size::kStated;
  // Items "N" or "N..M" joined by "|", up to the ")".
  for (++i; i < t.size() && !t[i].is_sym(")"); ++i) {
    if (t[i].is_sym("|")) continue;
    const std::string_view low = t[i].text;
    std::string_view high = low;
    if (i + 2 < t.size() && t[i + 1].is_sym("..")) {
      high = t[i + 2].text;
      i += 2;
    }
    if (!all_digits(low) || low != high) {
      out |= size::kOtherLength;
    } else if (low == "4") {
      out |= size::kFour;
    } else if (low == "16") {
      out |= size::kSixteen;
    } else {
      out |= size::kOtherLength;
    }
  }
  return out;
}

namespace {

// The import list from just after IMPORTS up to `end` (its ";" or the end of the tokens):
// `a, b FROM MOD-A c FROM MOD-B`.
void read_imports(std::span<const MibToken> t, std::uint32_t unit, MibScan& out) {
  std::size_t pending = out.imports.size();  // the names still waiting for their FROM
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i].is_word()) continue;
    if (t[i].text != "FROM") {
      out.imports.push_back({unit, t[i].text, {}});
      continue;
    }
    if (i + 1 < t.size() && t[i + 1].is_word()) {
      for (std::size_t j = pending; j < out.imports.size(); ++j) out.imports[j].from = t[i + 1].text;
      ++i;
      pending = out.imports.size();
    } else {
      out.imports.resize(pending);
    }
  }
  out.imports.resize(pending);  // names after the last FROM have no source
}

// The type assignment whose "::=" is followed by `v` (up to the end of the file's tokens).
// Neither part of a textual convention holds a "::=", so none is looked for past the next
// one: every token is looked at by one assignment at most.
void read_type_assignment(std::span<const MibToken> v, std::uint32_t unit, std::string_view name, MibScan& out) {
  MibTypeAssignment type{unit, name, {}, {}};
  std::size_t i = 0;
  if (!v.empty() && v[0].is_word("TEXTUAL-CONVENTION")) {
    for (i = 1; i < v.size() && !is_assign_symbol(v[i]) && !v[i].is_word("SYNTAX"); ++i) {
      if (v[i].is_word("DISPLAY-HINT") && i + 1 < v.size() && v[i + 1].kind == MibTokenKind::Str) {
        type.display_hint = v[i + 1].text;
      }
    }
    if (i == v.size() || !v[i].is_word("SYNTAX")) return;
    ++i;
  } else {
    // A tag before the type, as the SMI modules write their own: [APPLICATION 0] IMPLICIT.
    if (!v.empty() && v[0].is_sym("[")) {
      while (i < v.size() && !v[i].is_sym("]") && !is_assign_symbol(v[i])) ++i;
      if (i < v.size() && v[i].is_sym("]")) ++i;
    }
    while (i < v.size() && (v[i].is_word("IMPLICIT") || v[i].is_word("EXPLICIT"))) ++i;
  }
  if (i >= v.size() || !v[i].is_word() || v[i].text == "SEQUENCE" || v[i].text == "CHOICE") return;
  type.syntax = v[i].text;
  type.sizes = mib_octet_sizes(v.subspan(i));
  out.types.push_back(type);
}

}  // namespace

void scan_mib_definitions(std::string_view file_name, std::span<const MibToken> t, MibScan& out) {
  const auto file = static_cast<std::uint32_t>(out.files.size());
  out.files.push_back(file_name);
  std::string_view module = file_name;
  auto unit = static_cast<std::uint32_t>(out.units.size());
  out.units.push_back({file, module, false, 0});
  const std::size_t n = t.size();
  std::size_t y = 0;
  while (y < n) {
    if (y + 1 < n && t[y].is_word() && t[y + 1].is_word("DEFINITIONS")) {
      module = t[y].text;
      out.modules.push_back(module);
      unit = static_cast<std::uint32_t>(out.units.size());
      out.units.push_back({file, module, true, 0});
    }
    if (!t[y].is_word()) {
      ++y;
      continue;
    }
    if (t[y].text == "IMPORTS") {
      std::size_t end = y + 1;
      while (end < n && !t[end].is_sym(";")) ++end;
      read_imports(t.subspan(y + 1, end - y - 1), unit, out);
      y = end;
      continue;
    }
    const std::string_view name = t[y].text;
    if (name[0] >= 'A' && name[0] <= 'Z' && y + 1 < n && is_assign_symbol(t[y + 1])) {
      // The tokens after it are scanned as before: a type holds no definition.
      read_type_assignment(t.subspan(y + 2), unit, name, out);
    }
    if (y + 1 >= n || !(name[0] >= 'a' && name[0] <= 'z') || !t[y + 1].is_word()) {
      ++y;
      continue;
    }
    std::string_view macro;
    std::size_t start = 0;
    if (const auto m = macro_of(t[y + 1].text)) {
      macro = *m;
      start = y + 2;
    } else if (t[y + 1].text == "OBJECT" && y + 3 < n && t[y + 2].is_word("IDENTIFIER") &&
               is_assign_symbol(t[y + 3])) {
      macro = "OBJECT IDENTIFIER";
      start = y + 3;
    } else {
      ++y;
      continue;
    }
    std::size_t assign = start;
    while (assign < n && !is_assign_symbol(t[assign])) ++assign;
    if (assign >= n) return;  // no "::=" to the end: nothing more in this file
    const auto clauses = t.subspan(start, assign - start);
    if (assign + 1 < n && t[assign + 1].is_sym("{")) {
      std::size_t close = assign + 2;
      while (close < n && !t[close].is_sym("}")) ++close;
      const std::size_t value_begin = std::min(assign + 2, n);
      out.definitions.push_back({module, unit, name, macro, clauses,
                                 parse_oid_value(t.subspan(value_begin, close - value_begin))});
      y = close + 1;
    } else {
      y = assign + 1;  // e.g. an SMIv1 trap numbered without braces
    }
  }
}

}  // namespace hv::mib
