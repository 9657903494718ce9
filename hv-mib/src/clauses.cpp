/*
 * Cuts single clauses out of a definition's tokens and turns their values into words or one line
 * of text. clause_value finds where a clause ends from a fixed keyword list and the bracket depth,
 * and its result can be passed to index_words or syntax_text. The spans and words returned view
 * the caller's tokens and text, so they must not outlive them; syntax_text builds its own string.
 */
#include "clauses.hpp"

namespace hv::mib {

namespace {

constexpr std::string_view kClauseKeywords[] = {
    "SYNTAX",       "ACCESS",       "STATUS",        "DEFVAL",    "MODULE",      "DESCRIPTION",
    "MAX-ACCESS",   "MIN-ACCESS",   "ENTERPRISE",    "UNITS",     "INDEX",       "REFERENCE",
    "VARIABLES",    "DISPLAY-HINT", "LAST-UPDATED",  "ORGANIZATION", "CONTACT-INFO", "AUGMENTS",
    "REVISION",     "OBJECTS",      "NOTIFICATIONS",
};

bool is_clause_keyword(std::string_view word) {
  for (const auto k : kClauseKeywords) {
    if (k == word) return true;
  }
  return false;
}

int depth_change(const MibToken& t) {
  if (t.kind != MibTokenKind::Sym) return 0;
  if (t.text == "(" || t.text == "{") return 1;
  if (t.text == ")" || t.text == "}") return -1;
  return 0;
}

}  // namespace

std::optional<std::span<const MibToken>> clause_value(std::span<const MibToken> clauses,
                                                      std::string_view keyword) {
  std::size_t k = 0;
  while (k < clauses.size() && !clauses[k].is_word(keyword)) ++k;
  if (k == clauses.size()) return std::nullopt;
  const std::size_t begin = k + 1;
  // A keyword with nothing after it gives an empty span, which callers can tell from a missing
  // clause.
  if (begin == clauses.size()) return clauses.subspan(begin);
  // The first token belongs to the value even if it spells a clause keyword, so only later tokens
  // are tested.
  long depth = depth_change(clauses[begin]);
  std::size_t end = begin + 1;
  for (; end < clauses.size(); ++end) {
    const MibToken& t = clauses[end];
    // Depth keeps a keyword used as a label inside braces, as in { STATUS(1) }, from ending the
    // value.
    if (depth == 0 && t.is_word() && is_clause_keyword(t.text)) break;
    depth += depth_change(t);
  }
  return clauses.subspan(begin, end - begin);
}

std::vector<std::string_view> index_words(std::span<const MibToken> tokens) {
  std::vector<std::string_view> out;
  for (const MibToken& t : tokens) {
    if (t.is_word() && t.text != "IMPLIED") out.push_back(t.text);
  }
  return out;
}

std::string syntax_text(std::span<const MibToken> tokens) {
  std::string out;
  // Where the text after its last space begins: kept as pieces are added, so that a named
  // number such as up(1) is told without searching back over the text.
  std::size_t after_space = 0;
  for (const MibToken& t : tokens) {
    const bool quoted = t.kind == MibTokenKind::Str;
    const std::string_view piece = t.text;
    bool space = !out.empty();
    // An opening parenthesis joins a word that starts in lower case, so up(1) stays closed while
    // STRING (SIZE keeps its space.
    if (space && t.kind == MibTokenKind::Sym &&
        (piece == ")" || piece == "," || piece == ".." ||
         (piece == "(" && after_space < out.size() && out[after_space] >= 'a' && out[after_space] <= 'z'))) {
      space = false;
    }
    if (space && (out.back() == '(' || out.ends_with(".."))) space = false;
    if (space) {
      out.push_back(' ');
      after_space = out.size();
    }
    if (quoted) out.push_back('"');
    // A piece may hold spaces itself, so the last word's start moves past the last of them.
    if (const std::size_t last = piece.rfind(' '); last != std::string_view::npos) {
      after_space = out.size() + last + 1;
    }
    out.append(piece);
    if (quoted) out.push_back('"');
  }
  return out;
}

}  // namespace hv::mib
