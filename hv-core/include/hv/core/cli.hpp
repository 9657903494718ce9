// Declarative command-line tables and their parser.
//
// A command family describes its arguments and subcommands once, as data (Command and Arg);
// the same tables drive parsing, the help text and the command catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::core::cli {

// How the raw text of a value is checked and read back.
enum class ValueType {
  Text,   // any text
  Path,   // a file-system path (kept as text)
  U8,
  U16,
  U32,
  U64,
  I32,
  I64,
  F64,
};

struct Arg {
  std::string id;                         // identifier; the parse result is read by it
  std::optional<std::string> long_name;   // without the leading "--"
  std::optional<char> short_name;         // without the leading "-"
  std::string value_name;                 // e.g. "OUTPUT"; empty for a flag
  std::string help;
  std::optional<std::string> default_value;
  std::optional<std::string> env;         // environment variable giving the default
  std::vector<std::string> possible_values;  // exact, case-sensitive words in this order
  bool takes_value = true;                // false: a flag (true when present)
  bool required = false;
  bool multiple = false;                  // repeatable / more than one value
  bool global = false;                    // accepted at every level below the definer
  bool positional = false;                // no long or short name
  bool trailing = false;                  // positional that swallows every remaining word
  bool hidden = false;
  bool greedy = false;                    // an option occurrence also takes the words after its value,
                                          // up to the next word that starts with '-'
  bool hyphen_values = false;             // the next word is the value even when it starts with '-'
  std::optional<char> value_delimiter;    // e.g. ',' splits one occurrence into several values
  ValueType type = ValueType::Text;
  std::vector<std::string> conflicts_with;  // ids of arguments of the same command it cannot go with
  std::vector<std::string> requires_args;   // ids of arguments of the same command it needs
  // Required unless one of these arguments of the same command is given.
  std::vector<std::string> required_unless;
  // An integer value must lie in [min, max]; the type's own range is checked first.
  struct Range {
    std::int64_t min;
    std::int64_t max;
  };
  std::optional<Range> value_range;
  bool non_empty = false;                   // an empty value is refused as a missing one

  // Builders, so tables read as one expression per argument.
  static Arg option(std::string id, std::string long_name, std::string value_name, std::string help);
  static Arg flag(std::string id, std::string long_name, std::string help);
  static Arg pos(std::string id, std::string value_name, std::string help);
  Arg& short_(char c) { short_name = c; return *this; }
  Arg& def(std::string v) { default_value = std::move(v); return *this; }
  Arg& env_var(std::string v) { env = std::move(v); return *this; }
  Arg& values(std::vector<std::string> v) { possible_values = std::move(v); return *this; }
  Arg& req(bool v = true) { required = v; return *this; }
  Arg& many(bool v = true) { multiple = v; return *this; }
  // Accepted at every level below the command that defines it.
  Arg& global_(bool v = true) { global = v; return *this; }
  Arg& delim(char c) { value_delimiter = c; multiple = true; return *this; }
  Arg& typed(ValueType t) { type = t; return *this; }
  Arg& rest() { trailing = true; multiple = true; return *this; }
  Arg& hide(bool v = true) { hidden = v; return *this; }
  Arg& values_until_option() { greedy = true; multiple = true; return *this; }
  Arg& allow_hyphen_values(bool v = true) { hyphen_values = v; return *this; }
  Arg& conflicts(std::string id) { conflicts_with.push_back(std::move(id)); return *this; }
  Arg& needs(std::string id) { requires_args.push_back(std::move(id)); return *this; }
  Arg& req_unless(std::string id) { required_unless.push_back(std::move(id)); return *this; }
  Arg& range(std::int64_t min, std::int64_t max) { value_range = Range{min, max}; return *this; }
  Arg& not_empty() { non_empty = true; return *this; }

  // The value placeholder, e.g. "<OUTPUT>" (the upper-case id when no value name is set).
  std::string placeholder() const;
  // How messages name the argument: "--output <OUTPUT>", "-n <N>", "--no-wait", "<PATHS>...".
  std::string display() const;
};

struct ArgGroup {
  std::string name;
  std::vector<std::string> members;
  bool multiple = true;   // any number of members together
  bool required = false;
};

struct Command {
  std::string name;
  std::string about;
  std::string version;                  // root only
  std::vector<Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  bool arg_required_else_help = false;  // nothing given: show the help, as an error
  bool unavailable = false;             // registered by name only; accepts any words
  // The rest of the command's table (arguments, groups, subcommands), added only when the
  // parser or the help enters the command: a run then builds the table of the one command it
  // uses, not of all of them. Empty: the table is complete.
  std::function<void(Command&)> deferred;

  explicit Command(std::string n = {}) : name(std::move(n)) {}
  Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Command& group(ArgGroup g) { groups.push_back(std::move(g)); return *this; }
  Command& subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }
  Command& set_about(std::string a) { about = std::move(a); return *this; }
  // A group: a subcommand must be given, and nothing at all shows the help as an error.
  Command& group_settings() { subcommand_required = true; arg_required_else_help = true; return *this; }
  Command& set_version(std::string v) { version = std::move(v); return *this; }
  // Registered by name only: any further words are kept under kExtraWordsId.
  Command& set_unavailable(bool v = true) { unavailable = v; return *this; }
  Command& defer(std::function<void(Command&)> rest) { deferred = std::move(rest); return *this; }
  // Whether the parser offers its `help` subcommand here (commands with subcommands and groups).
  bool has_help_subcommand() const { return !subcommands.empty() || subcommand_required; }

  const Command* find_subcommand(const std::string& n) const;
  const Arg* find_arg(const std::string& id) const;
};

// The command with its deferred table added (a copy of it when it has none).
Command completed(const Command& cmd);
// Adds every deferred table of the tree, for walks over the whole of it (the catalogue).
void complete_all(Command& root);

// The identifier under which an unavailable command keeps the words given after its name.
inline constexpr const char* kExtraWordsId = "@words";

// Where a value came from.
enum class ValueSource { Default, Env, CommandLine };

// What the parser found for one command level.
class ParseResult {
 public:
  struct Values {
    std::vector<std::string> raw;
    ValueSource source = ValueSource::Default;
    bool is_flag = false;
  };

  // Values of an identifier, or null when it has none (no occurrence, default or env).
  const Values* find(const std::string& id) const;
  std::optional<std::string> get_one(const std::string& id) const;
  std::vector<std::string> get_many(const std::string& id) const;
  // A flag's value; absent when the identifier is not a flag of this level.
  std::optional<bool> get_flag(const std::string& id) const;
  bool contains(const std::string& id) const { return find(id) != nullptr; }

  // The chosen subcommand, if any.
  const std::string* subcommand_name() const { return sub_ ? &sub_->first : nullptr; }
  const ParseResult* subcommand_result() const { return sub_ ? sub_->second.get() : nullptr; }

  // Parser side.
  std::map<std::string, Values>& values() { return values_; }
  const std::map<std::string, Values>& values() const { return values_; }
  void set_subcommand(std::string name, std::unique_ptr<ParseResult> r);

  ParseResult() = default;
  ParseResult(const ParseResult& o);
  ParseResult& operator=(const ParseResult& o);
  ParseResult(ParseResult&&) = default;
  ParseResult& operator=(ParseResult&&) = default;

 private:
  std::map<std::string, Values> values_;
  std::unique_ptr<std::pair<std::string, std::unique_ptr<ParseResult>>> sub_;
};

// A command-line error: the parser's own, or one raised while reading typed records.
class ParseError : public Error {
 public:
  enum class Kind {
    DisplayHelp,                               // --help, -h, help subcommand: stdout, exit 0
    DisplayVersion,                            // --version, -V: stdout, exit 0
    DisplayHelpOnMissingArgumentOrSubcommand,  // nothing given to a group: stderr, exit 2
    MissingRequiredArgument,
    MissingSubcommand,
    InvalidSubcommand,
    UnknownArgument,
    InvalidValue,
    NoEquals,
    TooManyValues,
    WrongNumberOfValues,
    ArgumentConflict,
    InvalidUtf8,
    ValueValidation,
  };
  ParseError(Kind kind, std::string message, std::string rendered = {})
      : Error(message), kind_(kind), rendered_(rendered.empty() ? "error: " + message + "\n" : std::move(rendered)) {}
  Kind kind() const { return kind_; }
  // The complete text to print (help, version or "error: ..." with usage and hints).
  const std::string& rendered() const { return rendered_; }
  // Exit code: 0 for help and version, 2 otherwise.
  int exit_code() const { return kind_ == Kind::DisplayHelp || kind_ == Kind::DisplayVersion ? 0 : 2; }
  HV_ERROR_TYPE(ParseError)

 private:
  Kind kind_;
  std::string rendered_;
};

// Reads an environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The process environment (getenv).
std::optional<std::string> process_env(const std::string& name);

// Parses argv (argv[0] is the program name used in usage lines and the version line; the
// root's name when argv[0] is empty) against the root. Environment defaults are read
// through `env` (the process environment by default). Throws ParseError.
ParseResult parse(const Command& root, const std::vector<std::string>& argv);
ParseResult parse(const Command& root, const std::vector<std::string>& argv, const EnvLookup& env);
// The same, but help or version text asked for (--help, -h, `help`, --version, -V) comes back
// in `shown`, with an empty result, instead of being thrown; errors are still thrown.
ParseResult parse(const Command& root, const std::vector<std::string>& argv, const EnvLookup& env,
                  std::optional<ParseError>& shown);

// The help text of the command at `path` (names below the root), as --help prints it.
// Names that do not resolve end the path.
std::string render_help(const Command& root, const std::vector<std::string>& path = {});
// The usage text of the command at `path`, starting with "Usage: ".
std::string render_usage(const Command& root, const std::vector<std::string>& path = {});
// "<name> <version>\n", as --version prints it.
std::string render_version(const Command& root);

// Strict decimal reading of a value of `type` (no sign "+", no blanks, no hex, range-checked):
// nothing when the text is fine, else the reason (e.g. "300 is not in 0..=255").
std::optional<std::string> check_value_type(ValueType type, std::string_view text);

// Errors that the typed readers raise, worded like the parser's own.
ParseError missing_argument(const std::string& id);    // "the following required argument was not provided: {id}"
ParseError missing_subcommand();                       // "a subcommand is required but one was not provided"
ParseError invalid_subcommand(const std::string& name);  // "the subcommand '{name}' wasn't recognized"
// "invalid value '{raw}' for '{id}'" with the possible values, or ": {reason}".
ParseError invalid_value(const std::string& id, std::string_view raw,
                         const std::vector<std::string>& possible_values, const std::string& reason = {});

// Typed readers over a parse result; each fails with missing_argument when required and absent
// and with a ValueValidation error when the stored text does not read as the type.
std::string required_text(const ParseResult& r, const std::string& id);
std::optional<std::string> optional_text(const ParseResult& r, const std::string& id);
bool flag(const ParseResult& r, const std::string& id);  // absent: missing_argument
template <class T>
std::optional<T> optional_number(const ParseResult& r, const std::string& id);
template <class T>
T required_number(const ParseResult& r, const std::string& id);

}  // namespace hv::core::cli
