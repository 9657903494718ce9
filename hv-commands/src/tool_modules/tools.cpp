/*
 * Runs a Telegraf parser or a VRL program over local files inside a WebAssembly module and prints
 * the answer as JSON or text. The `define_*` functions declare the options, the `bind_*` functions
 * copy the parsed values into an argument struct held by the returned handler, and that handler
 * does the work once it gets a context. Both handlers settle the version, read their input files,
 * fetch the module, move everything into a task and wait for it. The exit status comes from the
 * answer: 3 when a sample, an event or the program failed, otherwise 0.
 */
#include "tool_modules/tools.hpp"

#include <optional>
#include <set>
#include <utility>

#include "hv/cmd/errors.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/base64.hpp"
#include "hv/core/error.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/text.hpp"
#include "hv/wasm/cache_note.hpp"
#include "tool_modules/modules.hpp"

namespace hv::cmd::tool_modules {

namespace cli = hv::core::cli;
namespace fs = std::filesystem;
using hv::core::Json;

namespace {

// Values as typed on the command line. `config` and `samples` are still unresolved paths, joined
// to `ctx.cwd` when the handler runs. The member order matters: bind_telegraf_parse fills the
// struct by position.
struct TelegrafParseArgs {
  std::optional<std::string> version;
  std::string parser;
  std::string config;
  std::optional<std::string> metric_name;
  std::optional<std::string> time;
  std::vector<std::string> samples;
};

// Filled by position in bind_vector_vrl, so the member order is part of the contract. `tables`
// keeps the raw NAME=FILE texts, which read_tables splits later.
struct VectorVrlArgs {
  std::optional<std::string> version;
  std::string program;
  std::optional<std::string> time;
  std::optional<std::string> timezone;
  std::vector<std::string> tables;
  std::vector<std::string> events;
};

// Names the type for the conflict report. Null, arrays and objects all become "other", so a field
// that is null in one metric and an object in the next shows no conflict, while 1 and 1.5 do
// ("integer" and "float").
const char* type_name(const Json& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "float";
  if (value.is_string()) return "string";
  return "other";
}

// The set hands its texts over sorted and without duplicates, which keeps the printed lists stable
// from run to run.
Json string_array(const std::set<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

std::uint8_t telegraf_parse(const CommandContext& ctx, const TelegrafParseArgs& a) {
  // The default is looked up just when --version is absent; a given version is used as it stands.
  const std::string version = a.version ? *a.version : default_agent_version(ctx, "telegraf");

  TelegrafParseRequest request;
  request.parser = a.parser;
  // Joining with `/` resolves a relative path against the context's folder, while an absolute path
  // replaces that folder altogether.
  request.config_toml = read_text_file(ctx.cwd / a.config);
  request.metric_name = a.metric_name;
  request.default_time = a.time;
  for (const std::string& sample : a.samples) {
    const fs::path path = ctx.cwd / sample;
    std::string bytes;
    try {
      bytes = read_file_bytes(path);
    } catch (const hv::Error& e) {
      throw error_with_path(path, e);
    }
    // Just the file name goes to the module, so `a/x.json` and `b/x.json` both show up as
    // `x.json`. The bytes travel as base64 because a sample may be binary, and a JSON string would
    // turn invalid UTF-8 into U+FFFD.
    request.samples.push_back({fs::path(sample).filename().string(), hv::core::base64_encode(bytes)});
  }

  // Parquet has a module of its own; every other parser name is served by `parsers`, and whether
  // that module knows the name is settled by the run itself.
  const std::string name = a.parser == "parquet" ? "parsers-parquet" : "parsers";
  std::vector<std::uint8_t> module = fetch_wasm_module(ctx, "telegraf", version, name);
  fs::path compiled = compiled_module_dir(ctx);

  // The captures are moved in and moved out again, so neither the module's bytes nor the samples
  // are copied on the way. That is why the lambda is `mutable` and good for a single call.
  TelegrafParseOutput output =
      hv::core::run_blocking([compiled = std::move(compiled), module = std::move(module),
                              request = std::move(request)]() mutable {
        return telegraf_parse_tool_task(std::move(compiled), std::move(module), std::move(request));
      }).get();

  // The note goes through eprint_line, apart from the document printed below, in both output
  // forms.
  if (const std::optional<std::string> note = hv::wasm::take_cache_note()) eprint_line(ctx, *note);
  // Computed once for three uses: the JSON document, the closing lines of the text form and the
  // exit status.
  const Json summary = telegraf_parse_summary(output.results);
  if (ctx.json) {
    Json doc = telegraf_parse_output_to_json(output);
    doc["summary"] = summary;
    ctx.print_json(doc);
  } else {
    ctx.print(telegraf_parse_text(output, summary));
  }
  // `errors` counts samples, not messages. One failing sample among ten gives 3, though the other
  // nine were printed as usual.
  return summary["errors"].get<std::uint64_t>() > 0 ? 3 : 0;
}

// Builds the tables by name from the NAME=FILE values. No values give an empty map, which
// vrl_request_to_json then leaves out of the request.
std::map<std::string, std::vector<VrlRow>> read_tables(const CommandContext& ctx,
                                                       const std::vector<std::string>& values) {
  std::map<std::string, std::vector<VrlRow>> tables;
  for (const std::string& value : values) {
    // The first '=' splits the value, so `t=a=b.csv` is table `t` read from `a=b.csv`: a file name
    // may hold '=', a table name may not.
    const std::size_t eq = value.find('=');
    // A value not of the form, or a file that is no table, is a mistake on the command line
    // (exit 2); a file that cannot be read is not (exit 1).
    if (eq == std::string::npos) throw hv::usage_error("--table " + value + ": expected NAME=FILE");
    // Stays outside the `try` below, which turns any hv::Error into a usage error and with it
    // changes the exit status.
    const std::string text = read_text_file(ctx.cwd / value.substr(eq + 1));
    std::vector<Json> rows;
    try {
      rows = read_table_file(text);
    } catch (const hv::Error& e) {
      throw hv::usage_error("--table " + value + ": " + e.message());
    }
    std::vector<VrlRow> out;
    out.reserve(rows.size());
    for (const Json& row : rows) {
      VrlRow r;
      for (const auto& [k, v] : row.items()) r.emplace(k, v);
      out.push_back(std::move(r));
    }
    // Assignment, not appending: when a name is given twice, the rows of the last file replace the
    // earlier ones.
    tables[value.substr(0, eq)] = std::move(out);
  }
  return tables;
}

// Returns 3 when the program did not compile or a result carries an error. An event dropped by the
// program is a normal outcome and leaves the status at 0.
std::uint8_t vector_vrl(const CommandContext& ctx, const VectorVrlArgs& a) {
  const std::string version = a.version ? *a.version : default_agent_version(ctx, "vector");

  VrlRequest request;
  request.program = read_text_file(ctx.cwd / a.program);
  for (const std::string& events : a.events) {
    const fs::path path = ctx.cwd / events;
    // Events of all files are joined into one list in command-line order, so results can no longer
    // be told apart by file.
    for (Json& event : read_events(path, read_text_file(path))) request.events.push_back(std::move(event));
  }
  request.default_time = a.time;
  request.timezone = a.timezone;
  // Tables are read before the module is fetched, so a malformed --table ends the command without
  // that fetch.
  request.enrichment_tables = read_tables(ctx, a.tables);

  std::vector<std::uint8_t> module = fetch_wasm_module(ctx, "vector", version, "vrl");
  fs::path compiled = compiled_module_dir(ctx);

  VrlResponse response =
      hv::core::run_blocking([compiled = std::move(compiled), module = std::move(module),
                              request = std::move(request)]() mutable {
        return vrl_tool_task(std::move(compiled), std::move(module), std::move(request));
      }).get();

  if (const std::optional<std::string> note = hv::wasm::take_cache_note()) eprint_line(ctx, *note);
  if (ctx.json) {
    ctx.print_json(vrl_response_to_json(response));
  } else {
    ctx.print(vrl_text(response));
  }
  bool failed = !response.compiled;
  for (const auto& r : response.results) failed = failed || r.error.has_value();
  return failed ? 3 : 0;
}

}  // namespace

// Pools all samples and all metric names: a field `v` that is an integer in one metric and a float
// in another conflicts even if the metrics have different names. Metrics that a failing sample
// still delivered are counted too.
Json telegraf_parse_summary(const std::vector<SampleResult>& results) {
  std::uint64_t metrics = 0;
  std::uint64_t errors = 0;
  std::set<std::string> tag_keys;
  std::set<std::string> field_keys;
  std::map<std::string, std::set<std::string>> types;
  for (const auto& result : results) {
    if (result.error) ++errors;
    for (const auto& metric : result.metrics) {
      ++metrics;
      for (const auto& [key, value] : metric.tags) tag_keys.insert(key);
      for (const auto& [key, value] : metric.fields) {
        field_keys.insert(key);
        types[key].insert(type_name(value));
      }
    }
  }
  Json conflicts = Json::object();
  for (const auto& [key, names] : types) {
    // A set holds each type name once, so more than one entry means the field really changed type;
    // {"float","integer"} is reported, a hundred integers are not.
    if (names.size() > 1) conflicts[key] = string_array(names);
  }
  return Json{{"metrics", metrics},
              {"tag_keys", string_array(tag_keys)},
              {"field_keys", string_array(field_keys)},
              {"type_conflicts", std::move(conflicts)},
              {"errors", errors}};
}

// Everything that is not line protocol starts with '#', the comment mark of that format, so the
// whole output can still be read as line protocol. `summary` must come from
// telegraf_parse_summary, as its members are read by name.
std::string telegraf_parse_text(const TelegrafParseOutput& output, const Json& summary) {
  std::string out;
  for (const auto& result : output.results) {
    out += "# " + result.sample + "\n";
    out += result.line_protocol;
    // Adds the line break just where it is missing. Without the empty check, back() would be
    // called on an empty string, which is undefined.
    if (!result.line_protocol.empty() && result.line_protocol.back() != '\n') out += "\n";
    for (const auto& warning : result.warnings) out += "# warning: " + warning + "\n";
    if (result.error) out += "# error: " + *result.error + "\n";
  }
  out += "# telegraf " + output.telegraf_version + ": " + std::to_string(summary["metrics"].get<std::uint64_t>()) +
         " metric(s); tags: " + cell_text(summary["tag_keys"]) + "; fields: " + cell_text(summary["field_keys"]) +
         "\n";
  for (const auto& [key, names] : summary["type_conflicts"].items()) {
    out += "# type conflict: " + key + " is " + cell_text(names) + "\n";
  }
  return out;
}

std::vector<Json> read_events(const fs::path& path, const std::string& text) {
  std::vector<Json> events;
  try {
    Json whole = hv::core::parse_json(text);
    if (whole.is_array()) {
      for (Json& e : whole) events.push_back(std::move(e));
    } else {
      events.push_back(std::move(whole));
    }
    return events;
  } catch (const hv::Error&) {
    // Not one value: JSON lines.
  }
  // `events` is still empty here, as parse_json throws before anything is added.
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line break. `start` then moves past the end and the loop stops; a
    // closing line break adds no extra line.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counted before blank lines are skipped, so the number in an error matches the one an editor
    // shows.
    ++number;
    start = end + 1;
    if (hv::core::trim_white_space(line).empty()) continue;
    try {
      events.push_back(hv::core::parse_json(line));
    } catch (const hv::Error& e) {
      throw hv::Error(path.string() + ":" + std::to_string(number) + ": " + e.message());
    }
  }
  return events;
}

// A dropped event is shown as such even if it has an output, and an error line may follow either.
// A result with none of the three prints nothing but still counts as an event in the last line.
std::string vrl_text(const VrlResponse& response) {
  std::string out = response.diagnostics_text;
  std::size_t errors = 0;
  for (const auto& result : response.results) {
    if (result.dropped) {
      out += "# dropped (abort)\n";
    } else if (result.output) {
      out += hv::core::to_compact_json(*result.output) + "\n";
    }
    if (result.error) {
      ++errors;
      out += "# error: " + *result.error + "\n";
    }
  }
  out += "# vector " + response.vector_version + " (vrl " + response.vrl_version + "): " +
         std::to_string(response.results.size()) + " event(s), " + std::to_string(errors) + " error(s)\n";
  return out;
}

// The first text of each argument is the key that bind_telegraf_parse looks up and the second is
// the flag, as in `metric_name` and `--metric-name`. Renaming a key means changing both functions.
cli::Command& define_telegraf_parse(cli::Command& cmd) {
  cmd.arg(cli::Arg::option("version", "version", "VERSION",
                           "Telegraf version (default: the most common among the tenant's Telegraf agents)"));
  cmd.arg(cli::Arg::option("parser", "parser", "PARSER", "Parser (data_format), e.g. json_v2").req());
  cmd.arg(cli::Arg::option("config", "config", "CONFIG", "Parser config (TOML)").req());
  cmd.arg(cli::Arg::option("metric_name", "metric-name", "METRIC_NAME", ""));
  cmd.arg(cli::Arg::option("time", "time", "TIME", "Time for metrics without a timestamp (RFC 3339)"));
  cmd.arg(cli::Arg::pos("samples", "SAMPLES", "").many().req());
  return cmd;
}

// The handler owns its copy of the arguments, so it does not depend on `r` after this returns.
FamilyHandler bind_telegraf_parse(const cli::ParseResult& r) {
  TelegrafParseArgs a{cli::optional_text(r, "version"),    cli::required_text(r, "parser"),
                      cli::required_text(r, "config"),     cli::optional_text(r, "metric_name"),
                      cli::optional_text(r, "time"),       r.get_many("samples")};
  return [a = std::move(a)](const CommandContext& ctx) { return telegraf_parse(ctx, a); };
}

cli::Command& define_vector_vrl(cli::Command& cmd) {
  cmd.arg(cli::Arg::option("version", "version", "VERSION",
                           "Vector version (default: the most common among the tenant's Vector agents)"));
  cmd.arg(cli::Arg::option("program", "program", "PROGRAM", "The VRL program (the `source` of a remap transform)").req());
  cmd.arg(cli::Arg::option("time", "time", "TIME", "What now() returns (RFC 3339; default: the current time)"));
  cmd.arg(cli::Arg::option("timezone", "timezone", "TIMEZONE", "Timezone for functions taking one (IANA name; default UTC)"));
  // Key and flag differ here: users repeat `--table`, while bind_vector_vrl asks for `tables`.
  cmd.arg(cli::Arg::option("tables", "table", "NAME=FILE",
                           "An enrichment table NAME=FILE: a JSON array of row objects, or CSV with a header line "
                           "(repeatable)")
              .many());
  cmd.arg(cli::Arg::pos("events", "EVENTS", "Event files: a JSON array, one JSON value, or JSON lines").many().req());
  return cmd;
}

// Initialised by position, so two optional texts swapped here, such as time and timezone, would
// still compile.
FamilyHandler bind_vector_vrl(const cli::ParseResult& r) {
  VectorVrlArgs a{cli::optional_text(r, "version"), cli::required_text(r, "program"), cli::optional_text(r, "time"),
                  cli::optional_text(r, "timezone"), r.get_many("tables"),             r.get_many("events")};
  return [a = std::move(a)](const CommandContext& ctx) { return vector_vrl(ctx, a); };
}

}  // namespace hv::cmd::tool_modules
