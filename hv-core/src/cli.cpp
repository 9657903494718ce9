// The command-line parser over the declarative Command/Arg tables, and its help, usage,
// version and error texts.
//
// It runs at every start-up, so it stays plain: one pass over the words, no regular
// expressions, no streams, and nothing built before it is called.

#include "hv/core/cli.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "hv/core/join.hpp"
#include "hv/core/text.hpp"

namespace hv::core::cli {

// ---------------------------------------------------------------------------------------------
// Table builders and look-ups

Arg Arg::option(std::string id, std::string long_name, std::string value_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  // An empty name leaves the field unset rather than set to "". With no short name either,
  // is_positional() then treats the argument as a positional one.
  if (!long_name.empty()) a.long_name = std::move(long_name);
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

// Without a value to take, the flag is stored by the parser as the text "true" when it is typed,
// and fallback() stores "false" when neither the command line nor the environment sets it.
Arg Arg::flag(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  if (!long_name.empty()) a.long_name = std::move(long_name);
  a.help = std::move(help);
  a.takes_value = false;
  return a;
}

Arg Arg::pos(std::string id, std::string value_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  a.positional = true;
  return a;
}

// A value_name is used exactly as given. Only the id fallback is rewritten: letters a to z go to
// upper case and "-" becomes "_", so the id "out-dir" gives "<OUT_DIR>".
std::string Arg::placeholder() const {
  std::string name = value_name;
  if (name.empty()) {
    name = id;
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '-') c = '_';
    }
  }
  return "<" + name + ">";
}

// The long name wins over the short one: a value option "level" with the value name "N" reads
// "--level <N>". Error texts use this spelling, and add_needed() compares it to avoid naming an
// argument twice, so it must stay the same from call to call.
std::string Arg::display() const {
  if (positional || (!long_name && !short_name)) {
    return multiple ? placeholder() + "..." : placeholder();
  }
  std::string out = long_name ? "--" + *long_name : std::string("-") + *short_name;
  if (takes_value) out += " " + placeholder();
  return out;
}

// The match is exact and case-sensitive. The pointer goes into `subcommands`, so it is good only
// while that vector is left unchanged.
const Command* Command::find_subcommand(const std::string& n) const {
  for (const Command& c : subcommands) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

const Arg* Command::find_arg(const std::string& id) const {
  for (const Arg& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Works on a copy, so the caller's table keeps its deferred function and can be completed again
// later.
Command completed(const Command& cmd) {
  Command full = cmd;
  if (full.deferred) {
    // The function is moved out and the field cleared before the call. It may then overwrite any
    // part of `full`, the field included, without destroying itself while it runs, and the result
    // no longer counts as deferred.
    const std::function<void(Command&)> rest = std::move(full.deferred);
    full.deferred = nullptr;
    rest(full);
  }
  return full;
}

// The root is completed before its children are visited, so subcommands that the deferred function
// adds are completed too.
void complete_all(Command& root) {
  if (root.deferred) root = completed(root);
  for (Command& sub : root.subcommands) complete_all(sub);
}

// ---------------------------------------------------------------------------------------------
// ParseResult

const ParseResult::Values* ParseResult::find(const std::string& id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

// For an argument with several values this is the first one. An id that is absent and an entry
// with no values both give nothing.
std::optional<std::string> ParseResult::get_one(const std::string& id) const {
  const Values* v = find(id);
  if (v == nullptr || v->raw.empty()) return std::nullopt;
  return v->raw.front();
}

std::vector<std::string> ParseResult::get_many(const std::string& id) const {
  const Values* v = find(id);
  return v == nullptr ? std::vector<std::string>{} : v->raw;
}

// Nothing comes back for an id that holds an ordinary value, since is_flag is set only where a
// flag is stored. With repeated entries the last one decides.
std::optional<bool> ParseResult::get_flag(const std::string& id) const {
  const Values* v = find(id);
  if (v == nullptr || !v->is_flag || v->raw.empty()) return std::nullopt;
  return v->raw.back() == "true";
}

// Takes ownership of the nested result and replaces an earlier one. The copy constructor
// dereferences the pointer, so it must not be null.
void ParseResult::set_subcommand(std::string name, std::unique_ptr<ParseResult> r) {
  sub_ = std::make_unique<std::pair<std::string, std::unique_ptr<ParseResult>>>(std::move(name), std::move(r));
}

// The nested result is held by a unique_ptr, so it has to be cloned by hand. Each clone runs this
// constructor again and so copies the whole chain of subcommands.
ParseResult::ParseResult(const ParseResult& o) : values_(o.values_) {
  if (o.sub_) set_subcommand(o.sub_->first, std::make_unique<ParseResult>(*o.sub_->second));
}

ParseResult& ParseResult::operator=(const ParseResult& o) {
  if (this != &o) {
    // The full copy is made before anything of *this is released. `o` may thus be a result nested
    // inside *this, and a copy that throws leaves *this as it was.
    ParseResult copy(o);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers


// User text as messages show it: invalid UTF-8 becomes U+FFFD and control characters are
// escaped, so an argument cannot smuggle terminal control sequences into an error message.
std::string shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = decode_utf8(s, i);
    if (!ch.valid) {
      // These three bytes are U+FFFD in UTF-8. Only one input byte is skipped, so a valid
      // character right after a stray byte is still shown.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const char32_t cp = ch.code;
    // The test runs on the code point, not on bytes: the controls 0x80 to 0x9F take two bytes in
    // UTF-8, and those byte values also occur inside harmless characters.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      append_hex_escape(out, cp);
    } else {
      out.append(s.substr(i, ch.length));
    }
    i += ch.length;
  }
  return out;
}

std::string quote(std::string_view s) { return "'" + shown(s) + "'"; }

// Edit distance with adjacent transpositions, ASCII case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // Three rows are enough: `prev` is the row for i - 1, and `prev2` the one for i - 2, which a
  // swap of two neighbours has to look back to.
  std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
  // Turning an empty prefix into j characters costs j insertions.
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
      // Two swapped neighbours cost one step: "hlep" against "help" gives 1, where plain
      // substitutions would give 2.
      if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
          ascii_lower(a[i - 2]) == ascii_lower(b[j - 1])) {
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
      }
    }
    // The two swaps rotate the rows without copying: `prev` moves to `prev2`, `cur` to `prev`, and
    // the oldest row becomes `cur`, to be overwritten in the next round.
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  // The rotation has left the last finished row in `prev`. For an empty `a` the loop never runs
  // and this is row 0, giving m.
  return prev[m];
}

// Candidates close to `word` (a slip of about one key in three), the closest first, at most three.
std::vector<std::string> similar(std::string_view word, const std::vector<std::string>& candidates) {
  // The work grows with the product of the two lengths, so very long words get no suggestions.
  if (word.size() > 64) return {};
  // Words of up to 5 bytes allow one edit, 6 to 8 bytes allow two, and 9 or more allow three.
  const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, word.size() / 3));
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const std::string& c : candidates) {
    const std::size_t d = edit_distance(word, c);
    // An identical candidate is no help as a suggestion. One that differs only in case has
    // distance 0 and is offered.
    if (d <= limit && c != word) scored.emplace_back(d, c);
  }
  // A stable sort keeps candidates of equal distance in the order of the table, so the tip is the
  // same on every run.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && i < 3; ++i) out.push_back(scored[i].second);
  return out;
}

// Expects at least one name; the callers test for that first. Names come in as they should be
// typed: "argument" with "--port" and "--host" gives "some similar arguments exist: '--port',
// '--host'".
std::string similar_tip(const char* what, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "'" : ", '") + n + "'";
  if (names.size() == 1) return std::string("a similar ") + what + " exists: " + list;
  return std::string("some similar ") + what + "s exist: " + list;
}

void pad_to(std::string& out, std::size_t used, std::size_t column) {
  // Both are unsigned, so without this test a text wider than the column would ask for a huge
  // number of blanks.
  if (used < column) out.append(column - used, ' ');
}

// ---------------------------------------------------------------------------------------------
// Numbers

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns the reason for a refusal, or nothing on success. from_chars does the conversion; the
// tests before it decide which of the messages a bad text gets.
template <class T>
std::optional<std::string> check_integer(std::string_view s, T* out) {
  if (s.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = s;
  // The sign is dropped only for signed types, so "-1" for an unsigned one is reported as an
  // invalid digit, not as out of range. A lone "-" leaves no digits and is refused below.
  if (std::is_signed_v<T> && digits.front() == '-') digits.remove_prefix(1);
  if (!all_digits(digits)) return std::string("invalid digit found in string");
  T value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits that do not fit land here: "300" for an 8-bit unsigned type gives "300 is not in
  // 0..=255".
  if (ec == std::errc::result_out_of_range) {
    return shown(s) + " is not in " + std::to_string(std::numeric_limits<T>::min()) +
           "..=" + std::to_string(std::numeric_limits<T>::max());
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::string("invalid digit found in string");
  // Written only on success, so a failed check leaves the caller's variable alone. Callers that
  // want just the check pass null.
  if (out != nullptr) *out = value;
  return std::nullopt;
}

// Plain decimal notation: an optional "-", digits with an optional fraction, an optional
// exponent. No "+", "inf", "nan", hexadecimal or blanks.
std::optional<std::string> check_float(std::string_view s, double* out) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  bool ok = int_digits + frac_digits > 0;
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    ok = exp_digits > 0;
  }
  if (!ok || i != s.size()) return std::string(s.empty() ? "cannot parse float from empty string" : "invalid float literal");
  // The conversion comes after the scan because from_chars on its own also accepts "inf" and
  // "nan".
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return shown(s) + " is out of range";
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::string("invalid float literal");
  if (out != nullptr) *out = value;
  return std::nullopt;
}

// Nothing when the argument has no range or the integer `s` (already checked against the
// argument's type) lies in it, else the reason, worded as for the type's own range.
std::optional<std::string> check_range(const Arg& a, std::string_view s) {
  if (!a.value_range) return std::nullopt;
  const Arg::Range r = *a.value_range;
  bool inside = false;
  // Negative text is read as signed and other text as unsigned. A 64-bit unsigned value above the
  // signed maximum can then still be compared instead of failing to parse.
  if (!s.empty() && s.front() == '-') {
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    inside = ec == std::errc() && ptr == s.data() + s.size() && v >= r.min && v <= r.max;
  } else {
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The bounds are cast to unsigned only once their sign is known, since a negative one would
    // turn into a huge number. For the range -5 to 10 and "7", r.min <= 0 settles the lower side
    // and 7 <= 10 the upper.
    inside = ec == std::errc() && ptr == s.data() + s.size() && r.max >= 0 &&
             v <= static_cast<std::uint64_t>(r.max) && (r.min <= 0 || v >= static_cast<std::uint64_t>(r.min));
  }
  if (inside) return std::nullopt;
  return shown(s) + " is not in " + std::to_string(r.min) + "..=" + std::to_string(r.max);
}

// ---------------------------------------------------------------------------------------------
// Help and usage

constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

using Chain = std::vector<const Command*>;

// Completes the deferred commands that a parse or a help text enters; they live as long as
// the holder, so a Chain may point into it.
class Completions {
 public:
  // A command that is already complete is returned as it is, so the pointer leads either into the
  // caller's tree or into this holder, and both must outlive its use.
  const Command* operator()(const Command* cmd) {
    if (!cmd->deferred) return cmd;
    return &held_.emplace_back(completed(*cmd));
  }

 private:
  // A deque keeps its elements in place when it grows at the end. A vector would move them and
  // break the pointers handed out earlier.
  std::deque<Command> held_;
};

// The arguments in scope for the last command of the chain: its own, then the global ones
// of its ancestors (innermost first).
std::vector<const Arg*> scope_args(const Chain& chain) {
  std::vector<const Arg*> out;
  for (const Arg& a : chain.back()->args) out.push_back(&a);
  // Starts at the parent of the last command. The decrement sits in the condition so that the
  // unsigned index can reach 0 and stop; the chain must not be empty.
  for (std::size_t d = chain.size() - 1; d-- > 0;) {
    for (const Arg& a : chain[d]->args) {
      // These come after the command's own arguments, and the look-ups take the first match. A
      // command can therefore redefine an ancestor's global option under the same name.
      if (a.global) out.push_back(&a);
    }
  }
  return out;
}

// An argument with neither a long nor a short name could never be matched as an option, so it
// counts as positional even when it is not marked so.
bool is_positional(const Arg& a) { return a.positional || (!a.long_name && !a.short_name); }

std::string path_text(const std::string& bin, const Chain& chain) {
  std::string out = bin;
  // Skips the root, which `bin` already stands for under the name the program was called by.
  for (std::size_t i = 1; i < chain.size(); ++i) out += " " + chain[i]->name;
  return out;
}

// Required options are spelled out and optional ones stay behind "[OPTIONS]". Positionals follow
// in table order, and the subcommand slot or the free words come last.
std::string usage_of(const std::string& bin, const Chain& chain) {
  const Command& cmd = *chain.back();
  std::string out = path_text(bin, chain);
  const std::vector<const Arg*> args = scope_args(chain);
  out += " [OPTIONS]";  // -h/--help at least
  for (const Arg* a : args) {
    if (!a->hidden && !is_positional(*a) && a->required) out += " " + a->display();
  }
  for (const Arg* a : args) {
    if (a->hidden || !is_positional(*a)) continue;
    // Takes the angle brackets off the placeholder so that the right pair can be put back:
    // "<FILE>" becomes "[FILE]" for an optional argument.
    const std::string name = a->placeholder().substr(1, a->placeholder().size() - 2);
    out += a->required ? " <" + name + ">" : " [" + name + "]";
    if (a->multiple) out += "...";
  }
  // word() accepts any word for such a command, so the usage promises no subcommand.
  if (cmd.unavailable) {
    out += " [ARGS]...";
  } else if (cmd.has_help_subcommand()) {
    out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  return out;
}

std::string extras_of(const Arg& a) {
  std::vector<std::string> parts;
  if (a.env) parts.push_back("[env: " + *a.env + "]");
  // A default on a flag is left out, since fallback() never reads it for an argument without a
  // value.
  if (a.default_value && a.takes_value) parts.push_back("[default: " + *a.default_value + "]");
  if (!a.possible_values.empty()) parts.push_back("[possible values: " + join(a.possible_values, ", ") + "]");
  return join(parts, " ");
}

struct Row {
  std::string left;
  std::string right;
};

void write_section(std::string& out, const char* title, const std::vector<Row>& rows) {
  // An empty section leaves no title behind, so callers need not test first.
  if (rows.empty()) return;
  std::size_t longest = 0;
  // Widths are counted in characters; byte counts would misalign rows with non-ASCII text.
  for (const Row& r : rows) longest = std::max(longest, char_count(r.left));
  out += "\n";
  out += title;
  out += ":\n";
  for (const Row& r : rows) {
    out += "  ";
    out += r.left;
    if (!r.right.empty()) {
      // The right column begins two blanks after the longest left text. With a longest of 10, a
      // 6-character entry gets 6 blanks. Rows without a right text are not padded, which avoids
      // trailing blanks.
      pad_to(out, char_count(r.left), longest + 2);
      out += r.right;
    }
    out += "\n";
  }
}

std::string help_of(const std::string& bin, const Chain& chain) {
  const Command& cmd = *chain.back();
  std::string out;
  if (!cmd.about.empty()) out += cmd.about + "\n\n";
  out += "Usage: " + usage_of(bin, chain) + "\n";

  std::vector<Row> commands;
  if (!cmd.unavailable && cmd.has_help_subcommand()) {
    for (const Command& sub : cmd.subcommands) commands.push_back({sub.name, sub.about});
    // The built-in "help" command is not in the table, so its row is added by hand.
    commands.push_back({"help", kHelpAbout});
  }
  write_section(out, "Commands", commands);

  const std::vector<const Arg*> args = scope_args(chain);
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const Arg* a : args) {
    if (a->hidden) continue;
    std::string help = a->help;
    const std::string extras = extras_of(*a);
    // The extras follow the help text after one blank, or stand alone when the argument has no
    // help of its own.
    if (!extras.empty()) help += help.empty() ? extras : " " + extras;
    if (is_positional(*a)) {
      const std::string name = a->placeholder().substr(1, a->placeholder().size() - 2);
      std::string left = a->required ? "<" + name + ">" : "[" + name + "]";
      if (a->multiple) left += "...";
      positionals.push_back({left, help});
      continue;
    }
    // Two blanks stand in for a missing short name, and two more for the ", " after it, so "
    // --port" lines up with "-p, --port".
    std::string left = a->short_name ? std::string("-") + *a->short_name : "  ";
    if (a->long_name) {
      left += a->short_name ? ", --" : "  --";
      left += *a->long_name;
    }
    if (a->takes_value) left += " " + a->placeholder();
    options.push_back({left, help});
  }
  // -h and --help are handled by the parser itself and are not in the table either.
  options.push_back({"-h, --help", "Print help"});
  // Only the root answers to the version options, and only when it has a version; long_option()
  // and short_options() apply the same test.
  if (chain.size() == 1 && !cmd.version.empty()) options.push_back({"-V, --version", "Print version"});
  write_section(out, "Arguments", positionals);
  write_section(out, "Options", options);
  return out;
}

// Shown for "help help" and "help --help", where the help command itself is asked about. The chain
// names the command that "help" was typed under.
std::string help_of_help(const std::string& bin, const Chain& chain) {
  return std::string(kHelpAbout) + "\n\nUsage: " + path_text(bin, chain) +
         " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
}

// The chain may point into `complete`, so the caller has to keep that object alive for as long as
// it uses the chain.
Chain resolve(const Command& root, const std::vector<std::string>& path, Completions& complete) {
  Chain chain{complete(&root)};
  for (const std::string& name : path) {
    const Command* sub = chain.back()->find_subcommand(name);
    // An unknown name ends the walk, and the result describes the deepest command that was found.
    if (sub == nullptr) break;
    chain.push_back(complete(sub));
  }
  return chain;
}

// ---------------------------------------------------------------------------------------------
// Errors

struct ErrorText {
  std::vector<std::string> context;  // indented lines under the message
  std::vector<std::string> tips;
  std::string usage;                 // empty: no usage block
};

// `message` is the one-line text of the exception, `headline` the first line of the block to
// print. They differ when the details go into the context lines, as for missing arguments.
[[noreturn]] void raise(ParseError::Kind kind, const std::string& message, const std::string& headline,
                        const ErrorText& t) {
  std::string out = "error: " + headline + "\n";
  for (const std::string& c : t.context) out += "  " + c + "\n";
  if (!t.tips.empty()) {
    out += "\n";
    for (const std::string& tip : t.tips) out += "  tip: " + tip + "\n";
  }
  if (!t.usage.empty()) out += "\nUsage: " + t.usage + "\n";
  out += "\nFor more information, try '--help'.\n";
  throw ParseError(kind, message, out);
}

[[noreturn]] void raise(ParseError::Kind kind, const std::string& message, const ErrorText& t) {
  raise(kind, message, message, t);
}

// ---------------------------------------------------------------------------------------------
// The parser

struct Level {
  // The completed command, which lies in the caller's tree or in the parser's Completions.
  const Command* cmd = nullptr;
  ParseResult result;
  std::vector<const Arg*> positionals;
  // Index of the positional that takes the next word. It stays put on an argument that accepts
  // many values.
  std::size_t pos_index = 0;
  bool given = false;             // a word was taken at this level
  bool given_positional = false;  // a positional value was taken at this level
};

// Good for one parse: run() uses up the words and moves the results out, and take_shown() is to be
// called after it. The parser keeps references and views, so the command tree, argv and the
// environment function must outlive it.
class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& argv, const EnvLookup& env)
      : root_(root), env_(env) {
    // An absent or empty program name falls back to the root command's name.
    bin_ = !argv.empty() && !argv.front().empty() ? argv.front() : root.name;
    for (std::size_t i = 1; i < argv.size(); ++i) words_.emplace_back(argv[i]);
  }

  // A word that is not UTF-8 is taken only as the value of a path argument (a file name is
  // bytes, and a file named so is read like any other); as anything else, it is refused
  // before any other fault of the command line is reported, as when no word may be so.
  ParseResult run() {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      // Only the position is noted here. Whether the word is acceptable depends on which argument
      // takes it, and that is known only after parsing.
      if (!is_valid_utf8(words_[i])) bytes_.push_back({i, false});
    }
    if (bytes_.empty()) return parse_words();
    try {
      ParseResult r = parse_words();
      // When a help or version option stopped the parse early, a bad word that was not reached is
      // still untaken and is refused below.
      if (all_bytes_taken_as_paths()) return r;
    } catch (const ParseError&) {
      // The parse error goes out only when the bad words had all been taken as paths. Otherwise it
      // is dropped in favour of the UTF-8 error.
      if (all_bytes_taken_as_paths()) throw;
    }
    raise(ParseError::Kind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments", {{}, {}, ""});
  }
  std::optional<ParseError> take_shown() { return std::move(shown_); }

 private:
  ParseResult parse_words() {
    // The root level is entered first because top() needs at least one level.
    enter(root_);
    while (next_ < words_.size() && !shown_) step(words_[next_++]);
    // With help or version text pending, finish() is skipped, so asking for help never fails over
    // a missing required argument.
    if (shown_) return ParseResult();
    finish();
    // Assemble the nested results, innermost first.
    for (std::size_t d = levels_.size() - 1; d > 0; --d) {
      // Going from the deepest level outward, each result already holds its own nested one when it
      // is moved into its parent.
      auto inner = std::make_unique<ParseResult>(std::move(levels_[d].result));
      levels_[d - 1].result.set_subcommand(levels_[d].cmd->name, std::move(inner));
    }
    return std::move(levels_.front().result);
  }

  // A word that is not UTF-8, and whether a path argument took it as its value.
  struct BytesWord {
    std::size_t word = 0;
    bool taken = false;
  };
  bool all_bytes_taken_as_paths() const {
    return std::all_of(bytes_.begin(), bytes_.end(), [](const BytesWord& b) { return b.taken; });
  }
  // Notes the word that `value` (a view into it) is part of as taken by a path argument.
  void taken_as_path(std::string_view value) {
    for (BytesWord& b : bytes_) {
      const std::string_view w = words_[b.word];
      // Compares addresses, not contents, so another word with the same bytes is not marked.
      // Looking at the start is enough because a value is always a piece of one word, as in
      // "--file=name".
      if (!value.empty() && value.data() >= w.data() && value.data() < w.data() + w.size()) b.taken = true;
    }
  }

  const Command& root_;
  const EnvLookup& env_;
  std::string bin_;
  std::vector<std::string_view> words_;
  std::vector<BytesWord> bytes_;  // the words that are not UTF-8, in order
  std::size_t next_ = 0;
  // Set by "--" or by a trailing positional and never cleared: the remaining words are then
  // values, even with a leading dash.
  bool only_positional_ = false;
  std::vector<Level> levels_;
  // A variable is looked up once per parse, so the test for "was anything given" and the later
  // fallback see the same value. Unset variables are remembered too.
  std::map<std::string, std::optional<std::string>, std::less<>> env_cache_;
  Completions complete_;
  std::optional<ParseError> shown_;  // help or version text asked for

  Chain chain() const {
    Chain c;
    for (const Level& l : levels_) c.push_back(l.cmd);
    return c;
  }
  Level& top() { return levels_.back(); }
  std::string usage() const { return usage_of(bin_, chain()); }

  void enter(const Command& entered) {
    Level l;
    l.cmd = complete_(&entered);
    for (const Arg& a : l.cmd->args) {
      // The pointers go into the completed command, not into the Level, so they survive the move
      // into `levels_` and its later growth.
      if (is_positional(a)) l.positionals.push_back(&a);
    }
    levels_.push_back(std::move(l));
  }

  std::optional<std::string> env(const std::string& name) {
    auto it = env_cache_.find(name);
    if (it != env_cache_.end()) return it->second;
    // An empty function is allowed and means that no variable is set.
    std::optional<std::string> v = env_ ? env_(name) : std::nullopt;
    if (v && v->empty()) v.reset();  // an empty variable counts as unset
    env_cache_.emplace(name, v);
    return v;
  }

  // --- look-ups over the arguments in scope

  const Arg* find_long(std::string_view name) const {
    // The scope lists the current command first, then its ancestors' global arguments, and the
    // first match wins.
    for (const Arg* a : scope_args(chain())) {
      if (a->long_name && *a->long_name == name) return a;
    }
    return nullptr;
  }
  const Arg* find_short(char c) const {
    for (const Arg* a : scope_args(chain())) {
      if (a->short_name && *a->short_name == c) return a;
    }
    return nullptr;
  }
  bool accepts_positionals() {
    return top().cmd->unavailable || top().pos_index < top().positionals.size();
  }
  bool numeric_signed(const Arg& a) const {
    return a.type == ValueType::I32 || a.type == ValueType::I64 || a.type == ValueType::F64;
  }
  // True for "-5" and "-.5", false for "-x" and a lone "-". It looks only at the first two
  // characters; check() judges the number later.
  static bool looks_negative_number(std::string_view w) {
    return w.size() > 1 && w[0] == '-' && ((w[1] >= '0' && w[1] <= '9') || w[1] == '.');
  }

  // --- help and version, shown at once

  // Kept, not thrown: the parse stops after the word that asked, and run() hands it back.
  void show_help(const Chain& c) { shown_.emplace(ParseError::Kind::DisplayHelp, "help requested", help_of(bin_, c)); }
  // Uses the name the program was called by, whereas render_version() uses the root command's
  // name.
  void show_version() {
    shown_.emplace(ParseError::Kind::DisplayVersion, "version requested", bin_ + " " + root_.version + "\n");
  }

  // --- one word

  void step(std::string_view w) {
    if (!only_positional_) {
      // The first "--" is dropped. A second one no longer gets here and is passed on as a value.
      if (w == "--") {
        only_positional_ = true;
        return;
      }
      if (w.size() > 2 && w.substr(0, 2) == "--") return long_option(w);
      if (w.size() > 1 && w[0] == '-') {
        // "-5" counts as a value only if no option is spelled "-5" and the next free positional
        // has a signed number type. In other cases it is read as a group of short options.
        const bool as_number = looks_negative_number(w) && !find_short(w[1]) && top().pos_index < top().positionals.size() &&
                               numeric_signed(*top().positionals[top().pos_index]);
        if (!as_number) return short_options(w);
      }
    }
    word(w);
  }

  void long_option(std::string_view w) {
    std::string_view body = w.substr(2);
    std::optional<std::string_view> attached;
    // Splits at the first "=" only, so "--set=a=b" gives the name "set" and the value "a=b".
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const Arg* a = body.empty() ? nullptr : find_long(body);
    if (a == nullptr) {
      // The table is searched first, so a command may declare its own "help" or "version"
      // argument, and that one then takes precedence.
      if (body == "help") return show_help(chain());
      if (body == "version" && levels_.size() == 1 && !root_.version.empty()) return show_version();
      unknown_option(w, std::string(body));
    }
    top().given = true;
    if (!a->takes_value) {
      if (attached) {
        raise(ParseError::Kind::TooManyValues,
              "unexpected value " + quote(*attached) + " for '" + a->display() + "' found; no more were expected",
              {{}, {}, usage()});
      }
      return set_flag(*a);
    }
    if (attached) {
      add_value(*a, *attached);
    } else {
      add_value(*a, take_value(*a, "--" + std::string(body)));
    }
    if (a->greedy) {
      // Takes words until one starts with a dash; a lone "-" is still a value. Each goes through
      // add_value(), which refuses the second one unless the argument is also `multiple`.
      while (next_ < words_.size() && !(words_[next_].size() > 1 && words_[next_][0] == '-')) {
        add_value(*a, words_[next_++]);
      }
    }
  }

  // Walks a group letter by letter. Flags let the walk go on, and the first option with a value
  // takes the rest of the word: in "-vp8", v is a flag and p gets "8".
  void short_options(std::string_view w) {
    for (std::size_t j = 1; j < w.size(); ++j) {
      const char c = w[j];
      // A byte from 0x80 up is only a part of a character, so the whole word is reported instead
      // of one broken byte.
      if (static_cast<unsigned char>(c) >= 0x80) unknown_option(w, "");
      const Arg* a = find_short(c);
      if (a == nullptr) {
        if (c == 'h') return show_help(chain());
        if (c == 'V' && levels_.size() == 1 && !root_.version.empty()) return show_version();
        unknown_option(std::string("-") + c, "");
      }
      top().given = true;
      if (!a->takes_value) {
        set_flag(*a);
        continue;
      }
      std::string_view rest = w.substr(j + 1);
      // "-p=8" and "-p8" mean the same: one "=" right after the letter is dropped.
      if (!rest.empty() && rest.front() == '=') return add_value(*a, rest.substr(1));
      if (!rest.empty()) return add_value(*a, rest);
      return add_value(*a, take_value(*a, std::string("-") + c));
    }
  }

  // The value of an option given as the next word; a word that looks like an option is not
  // taken (use "--name=value" for such values).
  std::string_view take_value(const Arg& a, const std::string& spelled) {
    if (next_ < words_.size()) {
      std::string_view v = words_[next_];
      // A lone "-" passes, as does a negative number for a signed type. An argument with
      // hyphen_values takes a dashed word as it is.
      const bool dashed = v.size() > 1 && v[0] == '-' && !a.hyphen_values &&
                          !(numeric_signed(a) && looks_negative_number(v));
      if (!dashed) {
        // The word is consumed only when it is accepted as the value.
        ++next_;
        return v;
      }
      ErrorText t{{}, {}, usage()};
      if (!a.possible_values.empty()) t.context.push_back("[possible values: " + join(a.possible_values, ", ") + "]");
      // The tip is for long options only: a short spelling such as "-p" is two characters long and
      // fails the test.
      if (spelled.size() > 2) t.tips.push_back("to pass " + quote(v) + " as the value, use '" + spelled + "=" + shown(v) + "'");
      raise(ParseError::Kind::InvalidValue, "a value is required for '" + a.display() + "' but none was supplied", t);
    }
    ErrorText t{{}, {}, usage()};
    if (!a.possible_values.empty()) t.context.push_back("[possible values: " + join(a.possible_values, ", ") + "]");
    raise(ParseError::Kind::InvalidValue, "a value is required for '" + a.display() + "' but none was supplied", t);
  }

  // Never returns, which lets the callers go on using the looked-up argument without another null
  // test. An empty `long_body`, as passed for short options, turns the name suggestions off.
  [[noreturn]] void unknown_option(std::string_view spelled, const std::string& long_body) {
    ErrorText t{{}, {}, usage()};
    if (!long_body.empty()) {
      std::vector<std::string> longs;
      for (const Arg* a : scope_args(chain())) {
        // Hidden options are not suggested, so an error message does not reveal them.
        if (a->long_name && !a->hidden) longs.push_back(*a->long_name);
      }
      longs.push_back("help");
      if (levels_.size() == 1 && !root_.version.empty()) longs.push_back("version");
      std::vector<std::string> close = similar(long_body, longs);
      for (std::string& c : close) c = "--" + c;
      if (!close.empty()) t.tips.push_back(similar_tip("argument", close));
    }
    // The "--" advice is given only when the current command still has room for a positional
    // value.
    if (accepts_positionals()) {
      t.tips.push_back("to pass " + quote(spelled) + " as a value, use '-- " + shown(spelled) + "'");
    }
    raise(ParseError::Kind::UnknownArgument, "unexpected argument " + quote(spelled) + " found", t);
  }

  void set_flag(const Arg& a) {
    ParseResult::Values& v = top().result.values()[a.id];
    // A flag that may repeat stores one "true" each time: "-vv" leaves two entries, and get_many()
    // gives the count.
    if (!v.raw.empty() && !a.multiple) cannot_repeat(a);
    v.is_flag = true;
    v.source = ValueSource::CommandLine;
    v.raw.push_back("true");
  }

  [[noreturn]] void cannot_repeat(const Arg& a) {
    raise(ParseError::Kind::ArgumentConflict, "the argument '" + a.display() + "' cannot be used multiple times",
          {{}, {}, usage()});
  }

  // Checks one value against the argument's rules: not empty, possible values, type, range.
  void check(const Arg& a, std::string_view v) {
    if (a.non_empty && v.empty()) {
      raise(ParseError::Kind::InvalidValue, "a value is required for '" + a.display() + "' but none was supplied",
            {{}, {}, usage()});
    }
    // A list of possible values settles the matter alone: a listed value is accepted without
    // looking at type or range. The comparison is case-sensitive.
    if (!a.possible_values.empty()) {
      if (std::find(a.possible_values.begin(), a.possible_values.end(), v) != a.possible_values.end()) return;
      ErrorText t{{"[possible values: " + join(a.possible_values, ", ") + "]"}, {}, ""};
      std::vector<std::string> close = similar(v, a.possible_values);
      if (!close.empty()) t.tips.push_back(similar_tip("value", close));
      raise(ParseError::Kind::InvalidValue, "invalid value " + quote(v) + " for '" + a.display() + "'", t);
    }
    std::optional<std::string> reason = check_value_type(a.type, v);
    // The range is tested only after the type passed, because check_range() relies on text that is
    // already a valid integer.
    if (!reason) reason = check_range(a, v);
    if (reason) {
      raise(ParseError::Kind::ValueValidation,
            "invalid value " + quote(v) + " for '" + a.display() + "': " + *reason, {{}, {}, ""});
    }
  }

  void add_value(const Arg& a, std::string_view raw) {
    // Noted before the value is checked, so that a path refused for another reason is reported for
    // that reason and not as invalid UTF-8.
    if (a.type == ValueType::Path && !bytes_.empty()) taken_as_path(raw);
    ParseResult::Values& v = top().result.values()[a.id];
    // Positionals are exempt because word() moves on after a single-value one, and the values of a
    // `multiple` one are meant to add up.
    if (!v.raw.empty() && !a.multiple && !is_positional(a)) cannot_repeat(a);
    v.source = ValueSource::CommandLine;
    if (a.value_delimiter) {
      std::size_t start = 0;
      // Each piece is checked and stored by itself. "a,,b" split at "," gives "a", "" and "b"; the
      // empty piece is refused only when the argument is non_empty.
      while (true) {
        const std::size_t cut = raw.find(*a.value_delimiter, start);
        const std::string_view piece = raw.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        check(a, piece);
        v.raw.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        start = cut + 1;
      }
    } else {
      check(a, raw);
      v.raw.emplace_back(raw);
    }
  }

  void word(std::string_view w) {
    Level& l = top();
    const Command& cmd = *l.cmd;
    // Subcommand names count only before the first positional value. The index alone would not
    // show that, since it stays at 0 while a `multiple` argument in first place collects words.
    if (!only_positional_ && l.pos_index == 0 && !l.given_positional && cmd.has_help_subcommand()) {
      if (w == "help") return help_subcommand();
      if (const Command* sub = cmd.find_subcommand(std::string(w))) {
        // Set before enter(), which can reallocate `levels_` and leave `l` dangling; nothing may
        // touch `l` after it.
        l.given = true;
        enter(*sub);
        return;
      }
      // A command that has positionals lets an unknown word through as a value. Without any, the
      // word can only be a mistyped subcommand.
      if (!cmd.unavailable && l.positionals.empty()) {
        std::vector<std::string> names;
        for (const Command& s : cmd.subcommands) names.push_back(s.name);
        names.push_back("help");
        ErrorText t{{}, {}, usage()};
        std::vector<std::string> close = similar(w, names);
        if (!close.empty()) t.tips.push_back(similar_tip("subcommand", close));
        raise(ParseError::Kind::InvalidSubcommand, "unrecognized subcommand " + quote(w), t);
      }
    }
    l.given = true;
    if (cmd.unavailable) {
      // An unavailable command keeps its words unchecked under one fixed id, so they are neither
      // matched to arguments nor refused.
      l.result.values()[kExtraWordsId].raw.emplace_back(w);
      l.result.values()[kExtraWordsId].source = ValueSource::CommandLine;
      return;
    }
    if (l.pos_index >= l.positionals.size()) {
      raise(ParseError::Kind::UnknownArgument, "unexpected argument " + quote(w) + " found", {{}, {}, usage()});
    }
    const Arg& a = *l.positionals[l.pos_index];
    l.given_positional = true;
    add_value(a, w);
    // From here on, words that look like options also belong to this argument or the ones after
    // it.
    if (a.trailing) only_positional_ = true;
    if (!a.multiple) ++l.pos_index;
  }

  // `help [COMMAND]...`: the help of the named command below the current one.
  void help_subcommand() {
    // A local chain is extended instead of `levels_`, so naming commands after "help" does not
    // enter them.
    Chain c = chain();
    while (next_ < words_.size()) {
      std::string_view w = words_[next_++];
      // Asks about the help command itself, as in "help help".
      if (w == "-h" || w == "--help" || (w == "help" && c.back()->has_help_subcommand())) {
        shown_.emplace(ParseError::Kind::DisplayHelp, "help requested", help_of_help(bin_, c));
        return;
      }
      const Command* sub = c.back()->find_subcommand(std::string(w));
      if (sub == nullptr) {
        std::vector<std::string> names;
        for (const Command& s : c.back()->subcommands) names.push_back(s.name);
        ErrorText t{{}, {}, path_text(bin_, c) + " help [COMMAND]..."};
        if (w.size() > 1 && w[0] == '-') {
          raise(ParseError::Kind::UnknownArgument, "unexpected argument " + quote(w) + " found", t);
        }
        std::vector<std::string> close = similar(w, names);
        if (!close.empty()) t.tips.push_back(similar_tip("subcommand", close));
        raise(ParseError::Kind::InvalidSubcommand, "unrecognized subcommand " + quote(w), t);
      }
      // Completed through the parser's own holder, because the help text may show arguments and
      // subcommands that only the deferred function adds.
      c.push_back(complete_(sub));
    }
    show_help(c);
  }

  // --- after the last word

  // The value an argument gets when the command line has none: environment, default, or a
  // flag's false. Values from the environment are checked like typed ones.
  std::optional<ParseResult::Values> fallback(const Arg& a) {
    ParseResult::Values v;
    if (a.env) {
      if (auto e = env(*a.env)) {
        if (!is_valid_utf8(*e)) {
          raise(ParseError::Kind::InvalidUtf8, "invalid UTF-8 in the environment variable " + *a.env, {{}, {}, ""});
        }
        v.source = ValueSource::Env;
        v.is_flag = !a.takes_value;
        if (!a.takes_value) {
          // Only these four spellings, in lower case, switch a flag off; another non-empty text,
          // such as "1", switches it on.
          v.raw.push_back(*e == "false" || *e == "0" || *e == "no" || *e == "off" ? "false" : "true");
        } else if (a.value_delimiter) {
          std::string_view rest = *e;
          while (true) {
            // Without a delimiter `cut` is npos, and substr then returns all that is left as the
            // last piece.
            const std::size_t cut = rest.find(*a.value_delimiter);
            check(a, rest.substr(0, cut));
            v.raw.emplace_back(rest.substr(0, cut));
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
          }
        } else {
          check(a, *e);
          v.raw.push_back(*e);
        }
        return v;
      }
    }
    // A flag thus always ends up with a value, so reading it with flag() does not throw after a
    // completed parse.
    if (!a.takes_value) {
      v.is_flag = true;
      v.raw.push_back("false");
      return v;
    }
    if (a.default_value) {
      // A default goes in as a single value, neither checked nor split at the delimiter. A numeric
      // default is first converted when optional_number() reads it.
      v.raw.push_back(*a.default_value);
      return v;
    }
    return std::nullopt;
  }

  // Looks at the command's own arguments and at the global ones of its ancestors, the same set
  // that scope_args() puts in scope.
  bool env_given(std::size_t depth) {
    for (const Arg& a : levels_[depth].cmd->args) {
      if (a.env && env(*a.env)) return true;
    }
    for (std::size_t d = 0; d < depth; ++d) {
      for (const Arg& a : levels_[d].cmd->args) {
        if (a.global && a.env && env(*a.env)) return true;
      }
    }
    return false;
  }

  // After the last word: global values settled, then each level checked, innermost first.
  void finish() {
    // Has to come first: fill_and_find_missing() does not apply the fallback to global arguments
    // and expects them to be settled.
    settle_globals();
    for (std::size_t d = levels_.size(); d-- > 0;) finish_level(d);
  }

  // Global arguments: the innermost value from the command line wins, else the environment
  // or the default; every level from the definer down sees it.
  void settle_globals() {
    const std::size_t deepest = levels_.size() - 1;
    for (std::size_t k = 0; k <= deepest; ++k) {
      for (const Arg& a : levels_[k].cmd->args) {
        if (!a.global) continue;
        std::optional<ParseResult::Values> chosen;
        // A global option may be typed after a subcommand and is then stored at that deeper level.
        // With one value given before the subcommand and another after it, the later one is found
        // first and wins for both levels.
        for (std::size_t d = deepest + 1; d-- > k;) {
          const ParseResult::Values* v = levels_[d].result.find(a.id);
          if (v != nullptr && v->source == ValueSource::CommandLine) {
            chosen = *v;
            break;
          }
        }
        if (!chosen) chosen = fallback(a);
        for (std::size_t d = k; d <= deepest; ++d) {
          if (chosen) {
            levels_[d].result.values()[a.id] = *chosen;
          } else {
            levels_[d].result.values().erase(a.id);
          }
        }
      }
    }
  }

  void finish_level(std::size_t d) {
    Level& l = levels_[d];
    Chain c = chain();
    // Cut to this level, so that paths and usage in its errors do not name deeper subcommands.
    c.resize(d + 1);
    if (d + 1 == levels_.size()) require_subcommand(l, c);
    // The order of these steps matters: needed arguments and groups are judged by the values
    // filled in here, and both add to the same list, so that missing arguments are reported in one
    // error.
    std::vector<std::string> missing = fill_and_find_missing(l);
    refuse_conflicts(l, c);
    add_needed(l, missing);
    check_groups(l, c, missing);
    if (!missing.empty()) {
      const char* head = missing.size() == 1 ? "the following required argument was not provided:"
                                             : "the following required arguments were not provided:";
      // The exception's message holds the list on one line, while the printed block puts each
      // argument on a line of its own under the headline.
      std::string message = std::string(head) + " " + join(missing, ", ");
      raise(ParseError::Kind::MissingRequiredArgument, message, head, {missing, {}, usage_of(bin_, c)});
    }
  }

  // The deepest command: a group given nothing shows its help as an error; one given only
  // options still needs a subcommand.
  void require_subcommand(const Level& l, const Chain& c) {
    const Command& cmd = *l.cmd;
    // A value from the environment counts as input, so such a command runs on instead of showing
    // its help.
    if (cmd.arg_required_else_help && !l.given && !env_given(c.size() - 1)) {
      throw ParseError(ParseError::Kind::DisplayHelpOnMissingArgumentOrSubcommand,
                       "'" + path_text(bin_, c) + "' requires a subcommand but one was not provided", help_of(bin_, c));
    }
    // This runs for the deepest level only, so reaching it already means that no subcommand
    // followed.
    if (cmd.subcommand_required && !cmd.unavailable) {
      std::vector<std::string> names;
      for (const Command& s : cmd.subcommands) names.push_back(s.name);
      names.push_back("help");
      raise(ParseError::Kind::MissingSubcommand,
            "'" + path_text(bin_, c) + "' requires a subcommand but one was not provided",
            {{"[subcommands: " + join(names, ", ") + "]"}, {}, usage_of(bin_, c)});
    }
  }

  // Whether the argument was given on the command line (not by the environment or a default).
  static bool given(const Level& l, const std::string& id) {
    const ParseResult::Values* v = l.result.find(id);
    return v != nullptr && v->source == ValueSource::CommandLine;
  }

  // Fills in the environment values and defaults, and names the required arguments that have
  // no value, in the order of the table.
  std::vector<std::string> fill_and_find_missing(Level& l) {
    std::vector<std::string> missing;
    for (const Arg& a : l.cmd->args) {
      // Values from the command line are already present and stay untouched.
      if (!a.global && !l.result.contains(a.id)) {
        if (auto v = fallback(a)) l.result.values()[a.id] = std::move(*v);
      }
      // A default satisfies a requirement, so a required argument that has one is never reported.
      if (l.result.contains(a.id)) continue;
      const bool excused = std::any_of(a.required_unless.begin(), a.required_unless.end(), [&](const std::string& id) {
        const ParseResult::Values* v = l.result.find(id);
        // Here a default does not count: only a value from the command line or the environment
        // excuses the argument.
        return v != nullptr && v->source != ValueSource::Default;
      });
      if (a.required || (!a.required_unless.empty() && !excused)) missing.push_back(a.display());
    }
    return missing;
  }

  // Two given arguments that cannot go together.
  void refuse_conflicts(const Level& l, const Chain& c) {
    for (const Arg& a : l.cmd->args) {
      // Both sides must have been typed, so a variable left in the environment cannot cause this
      // conflict. It is enough that one of the two arguments lists the other.
      if (!given(l, a.id)) continue;
      for (const std::string& other : a.conflicts_with) {
        const Arg* b = l.cmd->find_arg(other);
        if (b == nullptr || !given(l, other)) continue;
        raise(ParseError::Kind::ArgumentConflict,
              "the argument '" + a.display() + "' cannot be used with '" + b->display() + "'",
              {{}, {}, usage_of(bin_, c)});
      }
    }
  }

  // The arguments that a given one needs, when they have no value.
  void add_needed(const Level& l, std::vector<std::string>& missing) {
    for (const Arg& a : l.cmd->args) {
      if (!given(l, a.id)) continue;
      for (const std::string& other : a.requires_args) {
        const Arg* b = l.cmd->find_arg(other);
        // A value of any origin meets the need, a default included. Ids that are not in this
        // command's own table are passed over.
        if (b == nullptr || l.result.contains(other)) continue;
        const std::string shown = b->display();
        // The argument may already be listed as required, or be needed by two others; it is named
        // once.
        if (std::find(missing.begin(), missing.end(), shown) == missing.end()) missing.push_back(shown);
      }
    }
  }

  // A required group with no member given is missing; a group of one at most refuses two.
  void check_groups(const Level& l, const Chain& c, std::vector<std::string>& missing) {
    for (const ArgGroup& g : l.cmd->groups) {
      std::vector<std::string> present;
      std::vector<std::string> members;
      for (const std::string& id : g.members) {
        const Arg* a = l.cmd->find_arg(id);
        if (a == nullptr) continue;
        members.push_back(a->display());
        const ParseResult::Values* v = l.result.find(id);
        // Defaults are left out, or a flag's automatic "false" would count as given. Environment
        // values do count here, unlike in refuse_conflicts().
        if (v != nullptr && v->source != ValueSource::Default) present.push_back(a->display());
      }
      // The members become one entry: "--json" and "--out <FILE>" read "<--json|--out <FILE>>".
      if (g.required && present.empty() && !members.empty()) missing.push_back("<" + join(members, "|") + ">");
      if (!g.multiple && present.size() > 1) {
        raise(ParseError::Kind::ArgumentConflict,
              "the argument '" + present[0] + "' cannot be used with '" + present[1] + "'",
              {{}, {}, usage_of(bin_, c)});
      }
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public entry points

std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  // Copied at once, because the pointer from getenv may become invalid when the environment
  // changes.
  return std::string(v);
}

ParseResult parse(const Command& root, const std::vector<std::string>& argv) {
  return parse(root, argv, EnvLookup(&process_env));
}

// Help and version requests leave as exceptions here, just as errors do. Use the overload with
// `shown` to receive them as a value.
ParseResult parse(const Command& root, const std::vector<std::string>& argv, const EnvLookup& env) {
  std::optional<ParseError> shown;
  ParseResult result = parse(root, argv, env, shown);
  if (shown) throw std::move(*shown);
  return result;
}

// When `shown` is filled, the result is empty and must not be read as a real parse. Otherwise
// `shown` is cleared, whatever it held before.
ParseResult parse(const Command& root, const std::vector<std::string>& argv, const EnvLookup& env,
                  std::optional<ParseError>& shown) {
  Parser parser(root, argv, env);
  ParseResult result = parser.run();
  shown = parser.take_shown();
  return result;
}

std::string render_help(const Command& root, const std::vector<std::string>& path) {
  // Holds the completed commands until the text is built; the chain from resolve() may point into
  // it.
  Completions complete;
  return help_of(root.name, resolve(root, path, complete));
}

// Ends without a newline, unlike render_help() and render_version().
std::string render_usage(const Command& root, const std::vector<std::string>& path) {
  Completions complete;
  return "Usage: " + usage_of(root.name, resolve(root, path, complete));
}

std::string render_version(const Command& root) { return root.name + " " + root.version + "\n"; }

// Gives the reason why the text does not fit the type, or nothing when it does. Text and paths
// accept anything, the empty string included.
std::optional<std::string> check_value_type(ValueType type, std::string_view text) {
  switch (type) {
    case ValueType::Text:
    case ValueType::Path:
      return std::nullopt;
    case ValueType::U8:
      return check_integer<std::uint8_t>(text, nullptr);
    case ValueType::U16:
      return check_integer<std::uint16_t>(text, nullptr);
    case ValueType::U32:
      return check_integer<std::uint32_t>(text, nullptr);
    case ValueType::U64:
      return check_integer<std::uint64_t>(text, nullptr);
    case ValueType::I32:
      return check_integer<std::int32_t>(text, nullptr);
    case ValueType::I64:
      return check_integer<std::int64_t>(text, nullptr);
    case ValueType::F64:
      return check_float(text, nullptr);
  }
  return std::nullopt;
}

ParseError missing_argument(const std::string& id) {
  return ParseError(ParseError::Kind::MissingRequiredArgument,
                    "the following required argument was not provided: " + id);
}

ParseError missing_subcommand() {
  return ParseError(ParseError::Kind::MissingSubcommand, "a subcommand is required but one was not provided");
}

ParseError invalid_subcommand(const std::string& name) {
  return ParseError(ParseError::Kind::InvalidSubcommand, "the subcommand '" + shown(name) + "' wasn't recognized");
}

// Builds two texts: the message keeps the possible values on the same line, and the printed form
// moves them to an indented line below.
ParseError invalid_value(const std::string& id, std::string_view raw, const std::vector<std::string>& possible_values,
                         const std::string& reason) {
  std::string message = "invalid value " + quote(raw) + " for '" + id + "'";
  if (!reason.empty()) message += ": " + reason;
  std::string rendered = "error: " + message + "\n";
  if (!possible_values.empty()) {
    message += " [possible values: " + join(possible_values, ", ") + "]";
    rendered += "  [possible values: " + join(possible_values, ", ") + "]\n";
  }
  return ParseError(ParseError::Kind::ValueValidation, message, rendered);
}

std::string required_text(const ParseResult& r, const std::string& id) {
  auto v = r.get_one(id);
  if (!v) throw missing_argument(id);
  return *v;
}

std::optional<std::string> optional_text(const ParseResult& r, const std::string& id) { return r.get_one(id); }

// Throws both when the id is absent and when it belongs to an argument that takes a value, since
// get_flag() gives nothing in either case.
bool flag(const ParseResult& r, const std::string& id) {
  auto v = r.get_flag(id);
  if (!v) throw missing_argument(id);
  return *v;
}

template <class T>
std::optional<T> optional_number(const ParseResult& r, const std::string& id) {
  // Results hold text, so the number is parsed again on each read. The type asked for here may be
  // narrower than the declared one, and a value that does not fit is then refused at this point.
  auto raw = r.get_one(id);
  if (!raw) return std::nullopt;
  T value{};
  std::optional<std::string> reason;
  if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    reason = check_float(*raw, &d);
    value = static_cast<T>(d);
  } else {
    reason = check_integer<T>(*raw, &value);
  }
  if (reason) throw invalid_value(id, *raw, {}, *reason);
  return value;
}

template <class T>
T required_number(const ParseResult& r, const std::string& id) {
  auto v = optional_number<T>(r, id);
  if (!v) throw missing_argument(id);
  return *v;
}

// The number templates are defined in this source file, so other files can link only to the types
// instantiated here. The list names built-in types because 64-bit integers are `long` on some
// platforms and `long long` on others.
#define HV_CLI_NUMBER(T)                                                          \
  template std::optional<T> optional_number<T>(const ParseResult&, const std::string&); \
  template T required_number<T>(const ParseResult&, const std::string&);

HV_CLI_NUMBER(unsigned char)
HV_CLI_NUMBER(unsigned short)
HV_CLI_NUMBER(unsigned int)
HV_CLI_NUMBER(unsigned long)
HV_CLI_NUMBER(unsigned long long)
HV_CLI_NUMBER(short)
HV_CLI_NUMBER(int)
HV_CLI_NUMBER(long)
HV_CLI_NUMBER(long long)
HV_CLI_NUMBER(double)
#undef HV_CLI_NUMBER

}  // namespace hv::core::cli
