#include "hv/spec/command_line.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// The commands of a line, each as its words, split as a POSIX shell splits them: quotes and
// backslashes kept out of the words, the commands apart at ";", "|", "&" and line breaks.
std::vector<Words> shell_commands(std::string_view line) {
  std::vector<Words> commands(1);
  std::string word;
  bool in_word = false;
  const auto end_word = [&] {
    if (in_word) commands.back().push_back(std::move(word));
    word.clear();
    in_word = false;
  };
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
      end_word();
    } else if (c == ';' || c == '|' || c == '&' || c == '\n') {
      end_word();
      if (!commands.back().empty()) commands.emplace_back();
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  return commands;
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

bool is_mysql_client(std::string_view program) { return program.starts_with("mysql") || program.starts_with("mariadb"); }

bool is_redis_client(std::string_view program) {
  return program == "redis-cli" || program == "keydb-cli" || program == "valkey-cli";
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
// agent fills as it runs, nor a path.
bool value_in_clear(std::string_view value, std::optional<CredentialAgent> agent) {
  return !value.empty() && !shell_fills(value) && !is_file_path(value) && is_secret_in_clear(value, agent);
}

// "user:password" with the password in clear.
bool userinfo_in_clear(std::string_view value, std::optional<CredentialAgent> agent) {
  const std::size_t colon = value.find(':');
  return colon != std::string_view::npos && value_in_clear(value.substr(colon + 1), agent);
}

// A long option that takes a credential: named as one, or redis-cli's and curl's "pass", curl's
// "oauth2-bearer"; not a switch that says how to get one ("no-password", "ask-password").
bool is_credential_option(std::string_view name) {
  static constexpr std::string_view kSwitches[] = {"no-", "ask-", "prompt-", "skip-", "use-", "read-"};
  if (std::any_of(std::begin(kSwitches), std::end(kSwitches),
                  [&](std::string_view head) { return starts_with_folded(name, head); })) {
    return false;
  }
  const std::string folded = folded_name(name);
  return is_credential_name(name) || folded == "pass" || folded == "oauth2bearer";
}

// Whether an argument of `program`, with the word after it, passes a credential.
bool argument_holds(std::string_view program, std::string_view word, std::string_view next,
                    std::optional<CredentialAgent> agent) {
  if (word.starts_with("--")) {
    const std::string_view option = word.substr(2);
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value =
        eq != std::string_view::npos ? option.substr(eq + 1) : next.starts_with('-') ? std::string_view() : next;
    if (name == "header") return header_holds_credential(value, agent);
    if (name == "user" || name == "proxy-user") return program == "curl" && userinfo_in_clear(value, agent);
    return is_credential_option(name) && value_in_clear(value, agent);
  }
  if (word.size() < 2 || word[0] != '-') return false;
  const std::string_view attached = word.substr(2);
  const std::string_view value = attached.empty() ? next : attached;
  switch (word[1]) {
    case 'H':
      return header_holds_credential(value, agent);
    case 'u':
    case 'U':
      return program == "curl" && userinfo_in_clear(value, agent);
    case 'p':
      return is_mysql_client(program) && value_in_clear(attached, agent);  // "-p" alone asks for it
    case 'a':
      return is_redis_client(program) && attached.empty() && value_in_clear(next, agent);
    default:
      return false;
  }
}

bool line_holds(std::string_view line, std::optional<CredentialAgent> agent, std::uint32_t depth);

// Whether a word passes a credential by itself: a connection string with one (unless the shell
// fills a part of it: "https://u:$(cat /run/pw)@h"), or a command of its own ("sh -c
// 'PGPASSWORD=p psql'").
bool word_holds(std::string_view word, std::optional<CredentialAgent> agent, std::uint32_t depth) {
  if (!shell_fills(word) && connection_string_holds_credential(word, agent)) return true;
  return depth < kMaxDepth && has_white_space(word) && line_holds(word, agent, depth + 1);
}

// Whether one command, given as its words, passes a credential.
bool command_holds(const Words& words, std::optional<CredentialAgent> agent, std::uint32_t depth) {
  std::size_t at = 0;
  for (; at < words.size(); ++at) {  // the variables set for it: "PGPASSWORD=p psql", "export X=p"
    const std::string_view word = words[at];
    if (word == "export" || word == "env" || word == "set") continue;
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || !is_variable_name(word.substr(0, eq))) break;
    const std::string_view name = word.substr(0, eq);
    if ((is_credential_name(name) || name == "REDISCLI_AUTH") && value_in_clear(word.substr(eq + 1), agent)) {
      return true;
    }
  }
  const std::string program = at < words.size() ? program_name(words[at]) : std::string();
  for (std::size_t i = at; i < words.size(); ++i) {
    const std::string_view next = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
    if ((i > at && argument_holds(program, words[i], next, agent)) || word_holds(words[i], agent, depth)) return true;
  }
  return false;
}

bool line_holds(std::string_view line, std::optional<CredentialAgent> agent, std::uint32_t depth) {
  const std::vector<Words> commands = shell_commands(line);
  return std::any_of(commands.begin(), commands.end(),
                     [&](const Words& command) { return command_holds(command, agent, depth); });
}

}  // namespace

bool command_line_holds_credential(std::string_view line, std::optional<CredentialAgent> agent) {
  return line_holds(line, agent, 0);
}

bool command_words_hold_credential(std::span<const std::string_view> words, std::optional<CredentialAgent> agent) {
  return command_holds(Words(words.begin(), words.end()), agent, 0);
}

}  // namespace hv::spec
