#include "hv/spec/command_line.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_programs.hpp"
#include "credential_names.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_forms.hpp"

namespace hv::spec {

namespace {

// Commands within commands are read this deep ("sh -c 'su -c \"…\"'").
constexpr std::uint32_t kMaxDepth = 4;

using Words = std::vector<std::string>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool has_white_space(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return is_blank(c) || c == '\n'; });
}

// The commands of a line as a splitter gathers them, word by word.
struct Commands {
  std::vector<Words> commands = std::vector<Words>(1);
  std::string word;
  bool in_word = false;

  void end_word() {
    if (in_word) commands.back().push_back(std::move(word));
    word.clear();
    in_word = false;
  }
  void end_command() {
    end_word();
    if (!commands.back().empty()) commands.emplace_back();
  }
  std::vector<Words> finish() {
    end_word();
    return std::move(commands);
  }
};

// The commands of a line, each as its words, split as a POSIX shell splits them: quotes and
// backslashes kept out of the words, the commands apart at ";", "|", "&" and line breaks.
std::vector<Words> shell_commands(std::string_view line) {
  Commands out;
  std::string& word = out.word;
  bool& in_word = out.in_word;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\'') {
      const std::size_t close = std::min(line.find('\'', at + 1), line.size());
      word.append(line.substr(at + 1, close - at - 1));
      in_word = true;
      at = close;
    } else if (c == '"') {
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size() && std::string_view("\"\\$`").find(line[at + 1]) != std::string_view::npos) {
          ++at;
        }
        word += line[at];
      }
      in_word = true;
    } else if (c == '\\' && at + 1 < line.size()) {
      word += line[++at];
      in_word = true;
    } else if (is_blank(c)) {
      out.end_word();
    } else if (c == ';' || c == '|' || c == '&' || c == '\n') {
      out.end_command();
    } else {
      word += c;
      in_word = true;
    }
  }
  return out.finish();
}

// How a line is split into commands and words: as a POSIX shell splits it, or as a program of
// Windows splits its own command line (CommandLineToArgvW) after cmd or PowerShell read it.
enum class Dialect : std::uint8_t { posix, cmd, powershell };

// The commands of a line, each as its words, as Windows reads them: the commands apart at "&",
// "|" and line breaks (and ";" in PowerShell); a word's quotes as CommandLineToArgvW takes them
// (a backslash is itself but before a quote: 2n of them and a quote are n and a quote that
// opens or closes, 2n+1 are n and the quote itself; "" within quotes is one); cmd's "^" and
// PowerShell's backquote take the next character as it is, and PowerShell quotes with "'" too.
std::vector<Words> windows_commands(std::string_view line, Dialect dialect) {
  Commands out;
  std::string& word = out.word;
  bool& in_word = out.in_word;
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\\') {
      std::size_t run = at;
      while (run < line.size() && line[run] == '\\') ++run;
      const std::size_t count = run - at;
      if (run < line.size() && line[run] == '"') {
        word.append(count / 2, '\\');
        if (count % 2 == 1) {
          word += '"';
          at = run;
        } else {
          at = run - 1;  // the quote opens or closes
        }
      } else {
        word.append(count, '\\');
        at = run - 1;
      }
      in_word = true;
    } else if (c == '"') {
      if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
        word += '"';
        ++at;
      } else {
        quoted = !quoted;
      }
      in_word = true;
    } else if (quoted) {
      word += c;
    } else if (dialect == Dialect::powershell && c == '\'') {
      for (++at; at < line.size(); ++at) {
        if (line[at] == '\'' && at + 1 < line.size() && line[at + 1] == '\'') {
          ++at;
        } else if (line[at] == '\'') {
          break;
        }
        word += line[at];
      }
      in_word = true;
    } else if (((dialect == Dialect::cmd && c == '^') || (dialect == Dialect::powershell && c == '`')) &&
               at + 1 < line.size()) {
      word += line[++at];
      in_word = true;
    } else if (is_blank(c)) {
      out.end_word();
    } else if (c == '&' || c == '|' || c == '\n' || (dialect == Dialect::powershell && c == ';')) {
      out.end_command();
    } else {
      word += c;
      in_word = true;
    }
  }
  return out.finish();
}

// The program a word runs, by its file's name in small letters: "/usr/bin/mysqladmin" and
// "C:\redis\redis-cli.exe" run mysqladmin and redis-cli.
std::string program_name(std::string_view word) {
  const std::size_t slash = word.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? word : word.substr(slash + 1));
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

bool is_variable_name(std::string_view name) {
  return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// Whether the shell fills a part of a word as it runs the command: "$PW", "${PW}",
// "$(cat /run/pw)", a backquoted command, cmd's "%PW%".
bool shell_fills(std::string_view word) {
  if (word.find_first_of("$`") != std::string_view::npos) return true;
  for (std::size_t open = word.find('%'); open != std::string_view::npos;) {
    const std::size_t close = word.find('%', open + 1);
    if (close == std::string_view::npos) return false;
    if (is_variable_name(word.substr(open + 1, close - open - 1))) return true;
    open = close;
  }
  return false;
}

// A value given on a command line that is a credential in clear: not one that the shell or the
// agent fills as it runs, nor a path where the option may name a file (`may_name_file`; a
// password option never does: "-p/x" passes "/x").
bool value_in_clear(std::string_view value, std::optional<CredentialAgent> agent, bool may_name_file = true) {
  if (value.empty() || shell_fills(value)) return false;
  return may_name_file ? !is_file_path(value) && is_secret_in_clear(value, agent)
                       : is_password_in_clear(value, agent);
}

// Whether `name` is among the " "-separated `names`, where a name ending in "*" stands for every
// name it begins ("mysql*": mysql, mysqladmin, mysqldump).
bool among(std::string_view names, std::string_view name) {
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = std::min(names.find(' ', start), names.size());
    const std::string_view entry = names.substr(start, end - start);
    if (entry.ends_with('*') ? name.starts_with(entry.substr(0, entry.size() - 1)) : entry == name) return true;
    start = end + 1;
  }
  return false;
}

// The next word as an option's value: none when it is another option.
std::optional<std::string_view> next_value(std::string_view next) {
  if (next.empty() || next.starts_with('-')) return std::nullopt;
  return next;
}

// What a word (with the word after it) is to the option of `row`, read as getopt reads one: a
// short option's letter after none or more of the row's switches ("-sSu"), its value joined to
// it or the next word; a long one's after "=" or the next word. `matched` is set when the word
// is the option, with or without a value.
std::optional<std::string_view> option_value(const CredentialOption& row, std::string_view word,
                                             std::string_view next, bool& matched) {
  matched = false;
  if (row.option.size() == 2) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
    const char letter = row.option[1];
    std::size_t at = 1;
    while (at < word.size() && word[at] != letter && row.switches.find(word[at]) != std::string_view::npos) ++at;
    if (at >= word.size() || word[at] != letter) return std::nullopt;
    matched = true;
    const std::string_view joined = word.substr(at + 1);
    if (row.value == OptionValue::none) return std::nullopt;
    if (!joined.empty()) return row.value == OptionValue::next ? std::nullopt : std::optional(joined);
    return row.value == OptionValue::joined ? std::nullopt : next_value(next);
  }
  if (word == row.option) {
    matched = true;
    return row.value == OptionValue::joined || row.value == OptionValue::none ? std::nullopt : next_value(next);
  }
  // A switch given a value after "=" is left to the rule of every program: the value stands in
  // the command line all the same.
  if (row.value != OptionValue::none && word.size() > row.option.size() && word.starts_with(row.option) &&
      word[row.option.size()] == '=') {
    matched = true;
    return word.substr(row.option.size() + 1);
  }
  return std::nullopt;
}

// What a word passes to `program` by one of its options (credential_options): a credential,
// nothing by an option the table names (a switch, a value the shell fills), or unknown.
enum class Verdict : std::uint8_t { holds, none, unknown };

Verdict program_option(std::string_view program, std::string_view word, std::string_view next,
                       std::optional<CredentialAgent> agent) {
  Verdict verdict = Verdict::unknown;
  for (const CredentialOption& row : credential_options()) {
    if (!among(row.programs, program)) continue;
    bool matched = false;
    std::optional<std::string_view> value = option_value(row, word, next, matched);
    if (value && row.after) {
      const std::size_t mark = value->find(row.after);
      value = mark == std::string_view::npos ? std::nullopt : std::optional(value->substr(mark + 1));
    }
    if (value && value_in_clear(*value, agent, false)) return Verdict::holds;
    if (matched) verdict = Verdict::none;
  }
  return verdict;
}

// A long option that takes a credential in any program: named as one, or "pass"; not a
// switch that says how to get one ("no-password", "ask-password").
bool is_credential_option(std::string_view name) {
  static constexpr std::string_view kSwitches[] = {"no-", "ask-", "prompt-", "skip-", "use-", "read-"};
  if (std::any_of(std::begin(kSwitches), std::end(kSwitches),
                  [&](std::string_view head) { return starts_with_folded(name, head); })) {
    return false;
  }
  return is_credential_name(name) || folded_name(name) == "pass";
}

bool is_option_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Whether an option named as a credential, "name" with its `joined` value (after "=", or ":"
// on Windows) or else the word after it, passes one.
bool named_option_holds(std::string_view name, std::optional<std::string_view> joined, std::string_view next,
                        std::optional<CredentialAgent> agent) {
  if (!is_option_name(name) || !is_credential_option(name)) return false;
  const std::string_view value = joined ? *joined : next_value(next).value_or(std::string_view());
  return value_in_clear(value, agent, !is_password_name(name));
}

// Whether an argument of `program`, with the word after it, passes a credential: by an option
// of the program's own, a long option named as a credential, or a header. On Windows (`dialect`)
// an option is also written with one "-" or a "/", its value after ":" or "=" or the next word
// ("-Password p", "/password:p").
bool argument_holds(std::string_view program, std::string_view word, std::string_view next,
                    std::optional<CredentialAgent> agent, Dialect dialect) {
  const Verdict verdict = program_option(program, word, next, agent);
  if (verdict != Verdict::unknown) return verdict == Verdict::holds;
  if (word.starts_with("--")) {
    const std::string_view option = word.substr(2);
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    if (name == "header") {
      return header_holds_credential(
          eq != std::string_view::npos ? option.substr(eq + 1) : next_value(next).value_or(std::string_view()), agent);
    }
    return named_option_holds(name, eq != std::string_view::npos ? std::optional(option.substr(eq + 1)) : std::nullopt,
                              next, agent);
  }
  if (word.starts_with("-H")) return header_holds_credential(word.size() > 2 ? word.substr(2) : next, agent);
  if (dialect != Dialect::posix && word.size() > 2 && (word[0] == '-' || word[0] == '/')) {
    const std::string_view option = word.substr(1);
    const std::size_t mark = option.find_first_of(":=");
    return named_option_holds(option.substr(0, mark),
                              mark != std::string_view::npos ? std::optional(option.substr(mark + 1)) : std::nullopt,
                              next, agent);
  }
  return false;
}

// Whether "NAME=value" sets a variable from which a program takes a credential, in clear.
bool assignment_holds(std::string_view word, std::optional<CredentialAgent> agent) {
  const std::size_t eq = word.find('=');
  const std::string_view name = word.substr(0, eq);
  const std::span<const std::string_view> known = credential_variables();
  return (is_credential_name(name) || std::find(known.begin(), known.end(), name) != known.end()) &&
         value_in_clear(word.substr(eq + 1), agent);
}

bool is_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  return eq != std::string_view::npos && is_variable_name(word.substr(0, eq));
}

// What an option word of a wrapper takes, read as getopt reads it: short options bundled in
// one word ("-itu root": the switches i and t, then u with "root"), the first that takes a
// value ending the bundle with the rest of the word or, when nothing is left, the next word
// (`uses_next` set); a long option's value after "=" or, when it takes one, the next word.
std::optional<std::string_view> wrapper_option_value(const CommandWrapper& wrapper, std::string_view word,
                                                     std::string_view next, bool& uses_next) {
  uses_next = false;
  if (word.starts_with("--")) {
    const std::size_t eq = word.find('=');
    if (eq != std::string_view::npos) return word.substr(eq + 1);
    if (!among(wrapper.valued, word)) return std::nullopt;
    uses_next = true;
    return next;
  }
  for (std::size_t at = 1; at < word.size(); ++at) {
    const char option[] = {'-', word[at]};
    const std::string_view name(option, 2);
    const std::string_view rest = word.substr(at + 1);
    if (among(wrapper.valued, name)) {
      if (!rest.empty()) return rest;
      uses_next = true;
      return next;
    }
    if (among(wrapper.optional, name)) return rest.empty() ? std::nullopt : std::optional(rest);
  }
  return std::nullopt;
}

// Where the command that a wrapper at `at` runs begins (command_wrappers: "docker exec -e X=1
// db mysql …" runs mysql): its subcommands, options and operands passed over, "--" ending its
// options. None when the word is no wrapper. `passes` is set when an option of the wrapper
// passes a credential: an environment variable ("-e MYSQL_PWD=p", "--setenv=PGPASSWORD=p"),
// kubectl's "--token t".
std::optional<std::size_t> wrapped_command(const Words& words, std::size_t at, std::optional<CredentialAgent> agent,
                                           Dialect dialect, bool& passes) {
  const std::string program = program_name(words[at]);
  for (const CommandWrapper& wrapper : command_wrappers()) {
    const std::size_t space = std::min(wrapper.program.find(' '), wrapper.program.size());
    if (wrapper.program.substr(0, space) != program) continue;
    std::size_t i = at + 1;
    std::size_t operands = wrapper.operands;
    bool options = true;
    // Its subcommands ("exec", "compose exec", "netns exec"), then its options and operands.
    std::string_view subcommands = space < wrapper.program.size() ? wrapper.program.substr(space + 1) : "";
    for (; i < words.size(); ++i) {
      const std::string_view word = words[i];
      const std::string_view next = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
      if (options && word == "--") {
        options = false;
      } else if (options && word.size() > 1 && word[0] == '-') {
        bool uses_next = false;
        const std::optional<std::string_view> value = wrapper_option_value(wrapper, word, next, uses_next);
        passes = passes || argument_holds(program, word, next, agent, dialect) ||
                 (value && is_assignment(*value) && assignment_holds(*value, agent));
        if (uses_next) ++i;
      } else if (!subcommands.empty()) {
        const std::size_t end = std::min(subcommands.find(' '), subcommands.size());
        if (word != subcommands.substr(0, end)) break;
        subcommands.remove_prefix(std::min(end + 1, subcommands.size()));
      } else if (operands > 0) {
        --operands;
      } else {
        return i;
      }
    }
    if (subcommands.empty()) return i;
  }
  return std::nullopt;
}

bool line_holds(std::string_view line, std::optional<CredentialAgent> agent, std::uint32_t depth, Dialect dialect);

// Whether a word passes a credential by itself: a connection string with one (unless the shell
// fills a part of it: "https://u:$(cat /run/pw)@h"), or a command of its own ("sh -c
// 'PGPASSWORD=p psql'").
bool word_holds(std::string_view word, std::optional<CredentialAgent> agent, std::uint32_t depth, Dialect dialect) {
  if (!shell_fills(word) && connection_string_holds_credential(word, agent)) return true;
  return depth < kMaxDepth && has_white_space(word) && line_holds(word, agent, depth + 1, dialect);
}

bool equals_folded(std::string_view word, std::string_view name) {
  return word.size() == name.size() && starts_with_folded(word, name);
}

// Whether `word` abbreviates the parameter `name` (in small letters), as PowerShell takes one:
// "-c", "-com" and "-Command" are -Command.
bool abbreviates(std::string_view word, std::string_view name) {
  return !word.empty() && word.size() <= name.size() && std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
           return ((a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Where the command line that a shell of Windows at `at` runs begins, and how it is read: cmd's
// after "/c" or "/k" (cmd's own reading), PowerShell's after "-Command" ("-c", "-com", …) or
// as its first word that is no option. None when it runs a script ("-File x.ps1 …": its
// arguments are read as any program's) or nothing.
std::optional<std::size_t> windows_shell_command(const Words& words, std::size_t at, WindowsShell shell) {
  for (std::size_t i = at + 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (shell == WindowsShell::cmd) {
      if (equals_folded(word, "/c") || equals_folded(word, "/k")) return i + 1;
      if (!word.starts_with('/')) return std::nullopt;
      continue;
    }
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return i;
    const std::string_view name = word.substr(1);
    if (abbreviates(name, "command")) return i + 1;
    if (abbreviates(name, "file") || abbreviates(name, "encodedcommand")) return std::nullopt;
    // The parameters that take a value: the next word is not the command.
    for (const std::string_view valued : {"executionpolicy", "ep", "windowstyle", "configurationname", "inputformat",
                                          "outputformat", "workingdirectory", "wd", "version", "psconsolefile",
                                          "settingsfile"}) {
      if (abbreviates(name, valued)) {
        ++i;
        break;
      }
    }
  }
  return std::nullopt;
}

// The words from `from` on as the command line a shell of Windows runs: one word is that line
// ("cmd /c "…""), several are joined, those with blanks quoted again.
std::string joined_words(const Words& words, std::size_t from) {
  if (from + 1 == words.size()) return words[from];
  std::string line;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) line += ' ';
    const bool quote = has_white_space(words[i]);
    if (quote) line += '"';
    line += words[i];
    if (quote) line += '"';
  }
  return line;
}

// Whether one command, given as its words, passes a credential: the variables set for it
// ("PGPASSWORD=p psql", "export X=p"), the program behind its wrappers ("sudo -u db timeout
// 10 mysql -pp") with its arguments, the command line a shell of Windows runs ("cmd /c …",
// "powershell -Command …", read by Windows' rules), and any word by itself.
bool command_holds(const Words& words, std::optional<CredentialAgent> agent, std::uint32_t depth, Dialect dialect) {
  std::size_t at = 0;
  while (true) {
    for (; at < words.size(); ++at) {
      const std::string_view word = words[at];
      if (word == "export" || equals_folded(word, "set")) continue;
      if (!is_assignment(word)) break;
      if (assignment_holds(word, agent)) return true;
    }
    if (at >= words.size()) break;
    bool passes = false;
    const std::optional<std::size_t> inner = wrapped_command(words, at, agent, dialect, passes);
    if (passes) return true;
    if (!inner) break;
    at = *inner;
  }
  const std::string program = at < words.size() ? program_name(words[at]) : std::string();
  if (const WindowsShell shell = windows_shell(program); shell != WindowsShell::none) {
    const std::optional<std::size_t> from = windows_shell_command(words, at, shell);
    if (from && depth < kMaxDepth &&
        line_holds(joined_words(words, *from), agent, depth + 1,
                   shell == WindowsShell::cmd ? Dialect::cmd : Dialect::powershell)) {
      return true;
    }
    if (dialect == Dialect::posix) dialect = Dialect::cmd;  // a script's arguments as Windows gives them
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view next = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
    if ((i > at && argument_holds(program, words[i], next, agent, dialect)) ||
        word_holds(words[i], agent, depth, dialect)) {
      return true;
    }
  }
  return false;
}

// The dialect a line is read in: Windows' when its first word runs cmd or PowerShell, else
// `dialect` (the one it was found in).
Dialect line_dialect(std::string_view line, Dialect dialect) {
  const std::vector<Words> commands = windows_commands(line, Dialect::cmd);
  if (commands.empty() || commands.front().empty()) return dialect;
  switch (windows_shell(program_name(commands.front().front()))) {
    case WindowsShell::cmd:
      return Dialect::cmd;
    case WindowsShell::powershell:
      return Dialect::powershell;
    case WindowsShell::none:
      break;
  }
  return dialect;
}

bool line_holds(std::string_view line, std::optional<CredentialAgent> agent, std::uint32_t depth, Dialect dialect) {
  dialect = line_dialect(line, dialect);
  const std::vector<Words> commands =
      dialect == Dialect::posix ? shell_commands(line) : windows_commands(line, dialect);
  return std::any_of(commands.begin(), commands.end(),
                     [&](const Words& command) { return command_holds(command, agent, depth, dialect); });
}

}  // namespace

bool command_line_holds_credential(std::string_view line, std::optional<CredentialAgent> agent) {
  return line_holds(line, agent, 0, Dialect::posix);
}

bool command_words_hold_credential(std::span<const std::string_view> words, std::optional<CredentialAgent> agent) {
  return command_holds(Words(words.begin(), words.end()), agent, 0, Dialect::posix);
}

}  // namespace hv::spec
