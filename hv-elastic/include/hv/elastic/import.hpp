// The Filebeat and Winlogbeat importer: a Beats configuration file, or a directory holding
// the configurations of one host, becomes one Elastic Agent layer (one instance per input,
// log inputs rewritten as filestream inputs), one Route per imported output and one Secret
// per credential of those outputs. Credentials never reach a document: each is replaced by
// a { secretRef = "<name>" } table whose value the user sets afterwards.
//
// Configuration data is held as JSON values (tables keep their keys in byte order).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <map>

#include "hv/core/dir_listing.hpp"
#include "hv/core/json.hpp"
#include "hv/core/numbered_names.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::elastic {

enum class Beat { filebeat, winlogbeat };

// "filebeat" or "winlogbeat".
std::string_view beat_name(Beat beat);

// One configuration file as found by the discovery.
struct BeatsConfig {
  std::string name;  // the file's last path component, as valid UTF-8
  std::string text;  // the whole file
  // The external input files named by filebeat.config.inputs.path, in path order: (path
  // relative to the configuration directory with '/' separators, or the whole path when the
  // file lies elsewhere; text).
  std::vector<std::pair<std::string, std::string>> input_files;
};

// ---- Value routines ------------------------------------------------------------------

// The YAML text as a value with dotted keys expanded. Throws spec::ParseError
// "{name}: not valid YAML: {reader's message}" (without a line).
core::Json parse_beats_yaml(std::string_view name, std::string_view text);

// Every table rebuilt so that no key holds a '.': "a.b" becomes a table a holding b, in key
// order, so a plain key comes before the dotted keys that begin with it and a later entry
// wins. Throws hv::Error "nesting deeper than 128" when the keys would nest that deep.
core::Json expand_dotted_keys(core::Json value);

// Removes and returns the value at a '.'-separated key, or nothing; a table left empty on the
// way is removed too. A head that is not a table gives nothing and changes nothing.
std::optional<core::Json> take_dotted(core::Json& table, std::string_view key);

// Sets the value at a '.'-separated key, creating missing tables; a head that is not a table
// drops the value silently.
void set_dotted(core::Json& table, std::string_view key, core::Json value);

// A regular file (links followed) whose extension is exactly "yml" or "yaml".
bool is_yaml_file(const std::filesystem::path& path);

// Whether an `enabled` setting turns its section off: the boolean false, or the text false
// (false, False, FALSE), which the Beats read as the same boolean.
bool is_disabled(const core::Json& enabled);

// ---- Output conversion ---------------------------------------------------------------

struct ImportedOutput {
  std::string name;                   // the route name
  core::Json table = core::Json::object();  // type and the options left
};

struct OutputConversion {
  std::vector<std::string> secrets;  // in the order of the credential keys
  std::optional<ImportedOutput> output;
};

// The secret name of a credential of the route: "{route}_{key}" with '-' and '.' as '_'.
std::string secret_name(std::string_view route, std::string_view credential_key);

// Every text in `table`, the tables within it and those in its lists that holds a credential
// by the one rule of spec/credentials.hpp, applied by spec::apply_credential_rule for the
// plugin `plugin` ("input.httpjson", "output.elasticsearch"): an option that option_kind
// gives as a credential (password, secret.value, hmac.key, credentials_json,
// storage_account_key; a list of them text by text) or as a connection string
// that holds a password or key (azure-eventhub's connection_string), or the value (or
// default) of a request transform whose target is_credential_target. Such a value in clear (a
// text that is no path to a file, a number, a boolean), a keystore or environment reference or
// eyaml ciphertext becomes a { secretRef } to the new secret "{secret_prefix}{path}" (the
// dotted keys, or for a transform those of the table holding it and its target; lower-cased,
// '_' for every other character; "_2" appended while the name is taken), appended to
// `secrets`, with the warning "{label}: {place}{at} ({kind}) is now Secret {name}: set its
// value", where `at` is the place of the text ("a.b[0].c") and the kind "a keystore or
// environment reference" for a reference without a default in clear, else "a value in the
// file". A template the input works out as it runs ("[[...]]") stays, and so do the names and
// values of the user's own fields, labels and cursor entries. Any other text (a list's
// included) holding a connection string with a password stays, with the warning "{label}:
// {place}{at} holds a credential in clear; keep it in a secret instead"; eyaml ciphertext in
// an option that is no credential stays with spec::encrypted_value_warning. The credentials at
// the paths of `first` come first, in its order, in the warnings and the secrets; the others
// follow in the order found.
void move_credentials(core::Json& table, std::string_view plugin, std::string_view place,
                      std::string_view secret_prefix, std::string_view label,
                      std::vector<std::string>& secrets, std::vector<std::string>& warnings,
                      std::span<const std::string_view> first = {});

// Takes `output` out of the configuration table and converts at most one enabled output
// (elasticsearch, logstash or kafka) into the Route's output table, its credentials replaced
// by secret references by move_credentials (password, api_key, ssl.key_passphrase,
// sasl.password and token first, in this order, then any other credential option).
// Never fails; appends warnings naming `config_name`.
OutputConversion convert_beats_output(core::Json& config, std::string_view config_name,
                                      std::string_view route_name,
                                      std::vector<std::string>& warnings);

// ---- Log input to filestream ---------------------------------------------------------

// The options of a log input as the options of a filestream input: json and multiline become
// parsers, renamed options move, known ones stay, unknown ones are kept with a warning.
core::Json convert_log_input(core::Json options, std::string_view input_label,
                             std::vector<std::string>& warnings);

// ---- Input conversion ----------------------------------------------------------------

struct ConvertedConfig {
  std::vector<std::string> secrets;        // the output's, then the inputs', in order
  std::set<std::string> input_secrets;     // those of `secrets` made for an input's credential
  std::optional<ImportedOutput> output;
  core::Json instances = core::Json::object();  // "inputs.{id}" to { options = {...} }
};

// "{config}: filebeat.prospectors is the older name of filebeat.inputs and is not imported;
// rename it to import its inputs": the warning for a Filebeat 6 configuration.
std::string prospectors_warning(std::string_view config_name);

// The texts of "module" of the list's table elements, in order.
std::vector<std::string> beats_module_names(const core::Json& list);

// The slug of a configuration's file stem, or the beat's name when it has no stem.
std::string config_file_slug(Beat beat, std::string_view config_name);

// The instance keys given out so far in one import, with where each came from: the agent runs
// every entry, so an input whose key is taken is kept under the next free number, as repeated
// Telegraf plugins are ("inputs.security", then "inputs.security-2", "inputs.security-3").
struct InputKeys {
  struct Origin {
    std::string label;  // the file holding the input
    std::size_t position = 0;  // its place among the configuration's inputs, from 1
  };
  core::NumberedNames names;
  std::map<std::string, Origin> origins;  // by key
};

// One configuration as instances, its output and secret names. `several` prefixes input ids
// with the file slug; `file_slug`, when not empty, replaces the one derived from the name
// (the assembly gives each configuration a distinct one). A number a layer cannot hold (.inf,
// .nan, an integer past 2^63 - 1) is dropped with the warning of
// spec::drop_unholdable_numbers, in the configuration
// and in its input files alike. An enabled input whose key `keys` already holds (two event
// logs named Security, two inputs of one id) is numbered, its stream id and secret names with
// it, with the warning "{file}: input {n} would be {key} like input {m} of {file}; both are
// kept, this one as {numbered key}"; `keys` (when given) is shared by the configurations of
// one import. Throws spec::ParseError for a text that is not YAML, hv::Error "{name}: the top
// level is not a table".
ConvertedConfig convert_beats_config(Beat beat, const BeatsConfig& config, bool several,
                                     std::vector<std::string>& warnings,
                                     std::string_view file_slug = {}, InputKeys* keys = nullptr);

// ---- Assembly and discovery ----------------------------------------------------------

// The one layer "imported-{slug of import_name}" with its Route and Secret documents as extra
// files. Throws the conversion's error, hv::Error "{import_name}: no inputs to import", or
// spec::NotToml.
spec::ImportedFile assemble_elastic_import(Beat beat, std::string_view import_name,
                                           const std::vector<BeatsConfig>& configs,
                                           const spec::ImportOptions& options);

// A configuration file, or a directory of them (only its *.yml and *.yaml files that mention
// the beat, hidden ones left out), with the external input files each names. Throws
// "reading {path}" with the reading error, "no {beat} config in {path}", "{path}: the
// configuration and input files together are larger than 16777216 bytes" (each file has the
// same cap), or assembly errors. Messages name paths as path.shown does.
spec::ImportedFile import_elastic(Beat beat, const core::InputPath& path,
                                  const spec::ImportOptions& options);

}  // namespace hv::elastic
