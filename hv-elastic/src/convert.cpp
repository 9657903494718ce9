// One Beats configuration as Elastic Agent instances: its output, the processors every input
// receives, and one instance per enabled input.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/import_values.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::elastic {

using core::Json;

namespace {

// The input types Elastic Agent runs as they are.
constexpr std::array<std::string_view, 14> kAgentInputs = {
    "filestream", "journald", "tcp",        "udp",   "syslog",     "http_endpoint",
    "unix",       "httpjson", "cel",        "kafka", "aws-s3",     "gcp-pubsub",
    "azure-eventhub", "winlog"};

// One input still in Beats form. The label goes at the head of every warning about it, so an input
// from an external file is reported under that file's name and not under the main configuration's.
struct BeatsInput {
  std::string label;  // the file holding it
  Json value;
};

// Cuts at the last dot only: "app.prod.yml" gives "app.prod". A name without a dot, or whose only
// dot comes first (".yml"), is returned whole, so a non-empty name never gives an empty stem.
std::string file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool is_agent_input(std::string_view type) {
  for (const std::string_view known : kAgentInputs) {
    if (type == known) return true;
  }
  return false;
}

std::string text_or(const Json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

void add_inputs(const Json& list, const std::string& label, std::vector<BeatsInput>& inputs) {
  for (const Json& element : list) inputs.push_back({label, element});
}

// Builds the shared list in a fixed order: add_fields, add_tags, then the configuration's own
// processors in their order. Each setting is taken out of the table, so report_leftovers does not
// list it again. fields_under_root is taken only when fields is a table; otherwise it stays and is
// reported.
void collect_processors(Json& config, Json& processors) {
  if (std::optional<Json> fields = take_dotted(config, "fields"); fields && fields->is_object()) {
    const std::optional<Json> under_root = take_dotted(config, "fields_under_root");
    // Only the boolean true counts; a missing setting or a text selects the target "fields".
    const bool root = under_root && under_root->is_boolean() && under_root->get<bool>();
    Json add = Json::object();
    add["target"] = root ? "" : "fields";
    add["fields"] = std::move(*fields);
    processors.push_back(Json{{"add_fields", std::move(add)}});
  }
  if (std::optional<Json> tags = take_dotted(config, "tags"); tags && tags->is_array()) {
    processors.push_back(Json{{"add_tags", Json{{"tags", std::move(*tags)}}}});
  }
  if (std::optional<Json> list = take_dotted(config, "processors"); list && list->is_array()) {
    for (Json& p : *list) processors.push_back(std::move(p));
  }
}

// Inputs written in the configuration come first, then those of the external files in their given
// order. Positions run on through both: after two inputs of its own, the first one of an external
// file is input 3.
void collect_filebeat_inputs(Json& config, const BeatsConfig& beats,
                             std::vector<BeatsInput>& inputs,
                             std::vector<std::string>& warnings) {
  if (std::optional<Json> list = take_dotted(config, "filebeat.inputs"); list && list->is_array()) {
    add_inputs(*list, beats.name, inputs);
  }
  if (std::optional<Json> external = take_dotted(config, "filebeat.config.inputs");
      external && external->is_object()) {
    // The list is empty when discovery matched no file; the warning then shows the configured
    // path, or "?" when that is not a text.
    if (beats.input_files.empty()) {
      warnings.push_back(beats.name + ": filebeat.config.inputs (" +
                         text_or(core::json_member(*external, "path"), "?") +
                         ") are not imported; import the directory");
    }
    for (const auto& [name, text] : beats.input_files) {
      // A parse error is not caught here, so one unreadable input file ends the whole conversion.
      // The number check follows at once because this text is separate from the configuration
      // already checked by the caller.
      Json value = parse_beats_yaml(name, text);
      spec::drop_unholdable_numbers(value, name, "", warnings);
      if (value.is_array()) {
        add_inputs(value, name, inputs);
      } else {
        warnings.push_back(name + ": not a list of inputs; skipped");
      }
    }
  }
  // Filebeat 6 and older read their inputs from filebeat.prospectors.
  if (take_dotted(config, "filebeat.prospectors")) {
    warnings.push_back(prospectors_warning(beats.name));
  }
  for (const std::string_view key : {"filebeat.modules", "filebeat.config.modules"}) {
    const std::optional<Json> modules = take_dotted(config, key);
    if (!modules) continue;
    std::vector<std::string> names;
    if (modules->is_array()) {
      names = beats_module_names(*modules);
    } else {
      // A section that is not a list names no modules, so its path stands in for them in the
      // warning.
      names.push_back(text_or(core::json_member(*modules, "path"), "modules.d"));
    }
    for (const std::string& name : names) {
      warnings.push_back(beats.name + ": module " + name +
                         " needs its Elastic integration package; not imported");
    }
  }
}

// Must run after every step that takes settings, since whatever remains counts as not imported. It
// goes one level down: {"setup": {"kibana": {...}}} gives "setup.kibana is not imported", while a
// plain value or an empty table is named by its key alone.
void report_leftovers(const Json& config, const std::string& name,
                      std::vector<std::string>& warnings) {
  for (const auto& [key, value] : config.items()) {
    if (value.is_object() && !value.empty()) {
      for (const auto& [sub, inner] : value.items()) {
        warnings.push_back(name + ": " + key + "." + sub + " is not imported");
      }
    } else {
      warnings.push_back(name + ": " + key + " is not imported");
    }
  }
}

// The inputs of a configuration in order: Filebeat's own and those of its input files, or
// Winlogbeat's event logs as winlog inputs.
std::vector<BeatsInput> collect_inputs(Beat beat, Json& config, const BeatsConfig& beats,
                                       std::vector<std::string>& warnings) {
  std::vector<BeatsInput> inputs;
  if (beat == Beat::filebeat) {
    collect_filebeat_inputs(config, beats, inputs, warnings);
  } else if (std::optional<Json> logs = take_dotted(config, "winlogbeat.event_logs");
             logs && logs->is_array()) {
    for (Json& element : *logs) {
      // Overwrites any type already there. Without it, the input would fall back to "log" in
      // input() and be rewritten as filestream. An element that is not a table is still passed on,
      // so it keeps its position and gets its warning there.
      if (element.is_object()) element["type"] = "winlog";
      inputs.push_back({beats.name, std::move(element)});
    }
  }
  return inputs;
}

// The id of the n-th input: the slug of its id (or name), else "{type}-{n}"; prefixed with
// the file slug when the import holds several configurations.
std::string input_id(const Json& table, const std::string& type, std::size_t n, bool several,
                     const std::string& file_slug) {
  // An id wins over a name even when it is not a text: with id 7 and name "app" the name is
  // ignored, and the id is built from type and position.
  const Json& named = table.contains("id") ? table["id"] : core::json_member(table, "name");
  std::string id = named.is_string() ? spec::slugify(named.get_ref<const std::string&>(), "")
                                     : std::string();
  if (id.empty()) {
    // A type with no slug ("***") would give the key "inputs.-3".
    std::string type_slug = spec::slugify(type, "");
    if (type_slug.empty()) type_slug = "input";
    id = type_slug + "-" + std::to_string(n);
  }
  return several ? file_slug + "-" + id : id;
}

// What every input of one configuration shares, and where its instances go.
struct InputConversion {
  // These references point at locals and arguments of convert_beats_config, so the object must not
  // outlive that call. The const methods still change result, keys and warnings through them.
  const std::string& file_slug;
  const std::string& route;
  bool several;
  const Json& processors;
  ConvertedConfig& result;
  InputKeys& keys;
  std::vector<std::string>& warnings;

  // The options of an enabled input as its stream: a log input rewritten as filestream.
  Json stream(Json table, std::string& type, const std::string& label) const {
    // The type is changed for the caller as well: the stream id, the instance type and the plugin
    // name used for the credential search all become those of filestream.
    if (type == "log") {
      warnings.push_back(label +
                         ": log converted to filestream; files are read again from the start "
                         "unless their state is migrated");
      type = "filestream";
      return convert_log_input(std::move(table), label, warnings);
    }
    if (!is_agent_input(type)) {
      warnings.push_back(label + ": input type " + type +
                         " kept as is; Elastic Agent may not run it");
    }
    return table;
  }

  // The n-th input (from 1) as an instance, unless it is not a table or is disabled.
  void input(BeatsInput& input, std::size_t n) const {
    if (!input.value.is_object()) {
      warnings.push_back(input.label + ": input " + std::to_string(n) + " is not a table; skipped");
      return;
    }
    Json& table = input.value;
    // Type and enabled are taken out so that they do not end up among the stream's options.
    const std::optional<Json> type_value = take_dotted(table, "type");
    std::string type = type_value && type_value->is_string() ? type_value->get<std::string>() : "log";
    // Uses the type before any rewrite: an unnamed log input in second place gets the key
    // "inputs.log-2", but its stream id becomes "filestream-log-2".
    std::string id = input_id(table, type, n, several, file_slug);
    if (const std::optional<Json> enabled = take_dotted(table, "enabled");
        enabled && is_disabled(*enabled)) {
      warnings.push_back(input.label + ": input " + id + " is disabled; not imported");
      return;
    }
    // Comes after the disabled check, so a disabled input uses up no key, and before the label, so
    // later warnings and secret names carry the final id.
    id = own_id(input, n, std::move(id));
    const std::string label = input.label + ": input " + id;
    if (take_dotted(table, "index")) {
      warnings.push_back(label + ": index is not imported: Elastic Agent writes data streams");
    }

    Json options = stream(std::move(table), type, label);
    options["id"] = type + "-" + id;
    // The list already holds the output's secrets and those of earlier inputs. With two present
    // and one added, only the entry at index 2 is recorded as an input secret, which decides the
    // description of its Secret document.
    const std::size_t secrets_before = result.secrets.size();
    move_credentials(options, "input." + type, "", secret_name(route, id) + "_", label, result.secrets,
                     warnings);
    result.input_secrets.insert(result.secrets.begin() + static_cast<std::ptrdiff_t>(secrets_before),
                                result.secrets.end());

    Json instance = Json::object();
    instance["type"] = type;
    instance["streams"] = Json::array({std::move(options)});
    if (!processors.empty()) instance["processors"] = processors;
    // Without a converted output there is no Route to refer to, so the key is left out.
    if (result.output) instance["use_output"] = route;

    result.instances["inputs." + id] = Json{{"options", std::move(instance)}};
  }

  // The id the n-th input is kept under: `id`, or when another input holds its key, the next
  // free number after it, with a note naming both.
  std::string own_id(const BeatsInput& input, std::size_t n, std::string id) const {
    const std::string candidate = "inputs." + id;
    // With "inputs.security" taken, the next one becomes "inputs.security-2".
    const std::string key = keys.names.take_free(candidate, candidate + "-");
    keys.origins.try_emplace(key, InputKeys::Origin{input.label, n});
    if (key == candidate) return id;
    // The lookup throws if the key has no origin, so every name given out through keys.names must
    // also be recorded in origins, as the line above the test does, numbered keys included.
    const InputKeys::Origin& first = keys.origins.at(candidate);
    warnings.push_back(input.label + ": input " + std::to_string(n) + " would be " + candidate +
                       " like input " + std::to_string(first.position) + " of " + first.label +
                       "; both are kept, this one as " + key);
    return key.substr(std::string_view("inputs.").size());
  }
};

}  // namespace

// assemble_elastic_import searches the warnings for this exact text to explain an import without
// inputs, so the warning must be stored unchanged.
std::string prospectors_warning(std::string_view config_name) {
  return std::string(config_name) +
         ": filebeat.prospectors is the older name of filebeat.inputs and is not imported; "
         "rename it to import its inputs";
}

std::vector<std::string> beats_module_names(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& element : list) {
    const Json& module = core::json_member(element, "module");
    if (module.is_string()) out.push_back(module.get<std::string>());
  }
  return out;
}

std::string config_file_slug(Beat beat, std::string_view config_name) {
  // A name whose slug is empty ("___.yml") would give the invalid route name "imported-".
  std::string slug = config_name.empty() ? std::string() : spec::slugify(file_stem(config_name), "");
  if (slug.empty()) slug = std::string(beat_name(beat));
  return slug;
}

// The steps share one table that shrinks as each takes its settings. The output goes first: its
// secrets lead the list, and the inputs need to know whether it exists.
ConvertedConfig convert_beats_config(Beat beat, const BeatsConfig& beats, bool several,
                                     std::vector<std::string>& warnings,
                                     std::string_view file_slug, InputKeys* keys) {
  Json config = parse_beats_yaml(beats.name, beats.text);
  if (!config.is_object()) throw Error(beats.name + ": the top level is not a table");
  spec::drop_unholdable_numbers(config, beats.name, "", warnings);

  const std::string slug =
      file_slug.empty() ? config_file_slug(beat, beats.name) : std::string(file_slug);
  const std::string route = "imported-" + slug;

  ConvertedConfig result;
  OutputConversion output = convert_beats_output(config, beats.name, route, warnings);
  result.secrets = std::move(output.secrets);
  result.output = std::move(output.output);

  Json processors = Json::array();
  collect_processors(config, processors);
  std::vector<BeatsInput> inputs = collect_inputs(beat, config, beats, warnings);
  report_leftovers(config, beats.name, warnings);

  InputKeys own_keys;
  const InputConversion conversion{slug,   route, several, processors, result,
                                   keys != nullptr ? *keys : own_keys, warnings};
  // Order matters here: the first input to claim a key keeps it unnumbered.
  for (std::size_t i = 0; i < inputs.size(); ++i) conversion.input(inputs[i], i + 1);
  return result;
}

}  // namespace hv::elastic
