/*
 * Carries a request to a WebAssembly module and its answer back: requests are written as JSON
 * text, run through a WasmHost, read into typed records, and turned into JSON again for printing.
 * Each run checks the request's abi, settles the clock, writes the JSON and hands run_module a
 * check that reads the answer. The `read_*` functions share one AnswerReader and each consumes its
 * own value at the current position, so they must be called in the order the answer dictates.
 * Failures surface as WasmError, sorted into bad requests, rejections by the module and unusable
 * answers.
 */
#include "tool_modules/wasm_tools.hpp"

#include <cstdlib>

#include "tool_modules/answer_reader.hpp"
#include "hv/core/env_switch.hpp"

namespace hv::cmd::tool_modules {

namespace {

using hv::wasm::AnswerCheck;
using hv::wasm::Instant;
using hv::wasm::ModuleRef;
using hv::wasm::WasmError;
using hv::wasm::WasmHost;

// Upper bounds handed to unsigned_value. The smaller one goes with members that are then narrowed
// to 32 bits, so the cast cannot cut anything off.
constexpr std::uint64_t kU32Max = 0xFFFF'FFFFull;
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// A JSON string: '"' and '\' escaped, \b \f \n \r \t, other control characters as \u00xx,
// everything else as its UTF-8 bytes (an invalid sequence as U+FFFD).
void append_string(std::string& out, const std::string& text) {
  out += hv::core::to_compact_json(Json(text));
}

// A view, not a copy: the string must outlive the span. The run functions keep their JSON in a
// local variable until run_module has returned.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Reported as an invalid request, since the number came from the caller; a wrong abi in the answer
// is a response error instead.
WasmError abi_not_supported(std::uint32_t abi) {
  return WasmError::invalid_request("abi " + std::to_string(abi) + " is not supported, this host speaks " +
                                    std::to_string(kToolAbi));
}

// The module's clock: the request's default time, or now (written into the request).
Instant settle_clock(std::optional<std::string>& default_time) {
  // One reading of the time serves both as the clock and as the request's `default_time`, so the
  // module sees the same moment in both places. This has to happen before the request is written
  // as JSON, or the member would be missing.
  if (!default_time) {
    Instant now = hv::wasm::now_instant();
    default_time = hv::wasm::format_rfc3339_utc(now);
    return now;
  }
  // A given time is parsed for the clock but stays in the request exactly as the caller wrote it.
  return hv::wasm::parse_default_time(*default_time);
}

// Runs `read` and turns a JSON error into a response error, so a malformed answer is blamed on the
// module. Other exceptions pass through unchanged.
template <class F>
auto read_answer(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const hv::core::JsonError& e) {
    throw WasmError::response(e.message());
  }
}

// ---------------------------------------------------------------------------------------
// Telegraf records

Metric read_metric(AnswerReader& r) {
  // The callback gets the position of a member in `kFields`, so table and switch must be changed
  // together: case 1 is `tags` because `tags` stands second. `default` takes the last member. The
  // other readers here follow the same pattern.
  static constexpr FieldSpec kFields[] = {
      {"name", Presence::Required}, {"tags", Presence::Defaulted},
      {"fields", Presence::Defaulted}, {"time", Presence::Required}};
  Metric m;
  r.record("Metric", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: m.name = r.string_value(); break;
      // Assigning through [] lets a later value for the same key replace an earlier one.
      case 1: r.map([&](std::string key) { m.tags[key] = r.string_value(); }); break;
      case 2: r.map([&](std::string key) { m.fields[key] = r.any_value(); }); break;
      default: m.time = r.string_value(); break;
    }
  });
  return m;
}

// The callback must read exactly one element per call, as the reader moves on from wherever it
// stops.
std::vector<std::string> read_strings(AnswerReader& r) {
  std::vector<std::string> out;
  r.sequence([&] { out.push_back(r.string_value()); });
  return out;
}

// `error` is separate from the other members, so a sample can carry metrics and warnings and still
// have failed. Defaulted members that are left out keep their empty initial values.
SampleResult read_sample_result(AnswerReader& r) {
  static constexpr FieldSpec kFields[] = {
      {"sample", Presence::Required},       {"metrics", Presence::Defaulted},
      {"line_protocol", Presence::Defaulted}, {"warnings", Presence::Defaulted},
      {"error", Presence::Optional}};
  SampleResult s;
  r.record("SampleResult", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: s.sample = r.string_value(); break;
      case 1: r.sequence([&] { s.metrics.push_back(read_metric(r)); }); break;
      case 2: s.line_protocol = r.string_value(); break;
      case 3: s.warnings = read_strings(r); break;
      default: s.error = r.string_value(); break;
    }
  });
  return s;
}

// One record covers several kinds of answer: results, a list of parsers or an error. Which kind it
// was shows in the optionals that are set; the caller has to check them.
RawResponse read_raw_response(AnswerReader& r) {
  static constexpr FieldSpec kFields[] = {
      {"abi", Presence::Required},      {"telegraf_version", Presence::Defaulted},
      {"results", Presence::Optional},  {"parsers", Presence::Optional},
      {"error", Presence::Optional}};
  RawResponse raw;
  r.record("RawResponse", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: raw.abi = static_cast<std::uint32_t>(r.unsigned_value(kU32Max, "u32")); break;
      case 1: raw.telegraf_version = r.string_value(); break;
      // Collected in a local list and then assigned, so `"results":[]` sets the optional to an
      // empty list. Filling it only per element would make an empty list look like a missing one,
      // which run_telegraf_parse_tool refuses.
      case 2: {
        std::vector<SampleResult> results;
        r.sequence([&] { results.push_back(read_sample_result(r)); });
        raw.results = std::move(results);
        break;
      }
      case 3: raw.parsers = read_strings(r); break;
      default: raw.error = r.string_value(); break;
    }
  });
  return raw;
}

// ---------------------------------------------------------------------------------------
// VRL records. Optional members may not be left out at the end of the array form.

VrlLabel read_vrl_label(AnswerReader& r) {
  static constexpr FieldSpec kFields[] = {
      {"message", Presence::Required}, {"primary", Presence::Required},
      {"start", Presence::Required},   {"end", Presence::Required}};
  VrlLabel l;
  r.record("VrlLabel", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: l.message = r.string_value(); break;
      case 1: l.primary = r.bool_value(); break;
      case 2: l.start = r.unsigned_value(kU64Max, "u64"); break;
      default: l.end = r.unsigned_value(kU64Max, "u64"); break;
    }
  });
  return l;
}

// Labels and notes may be missing and then stay empty; severity, code and message must be there.
VrlDiagnostic read_vrl_diagnostic(AnswerReader& r) {
  static constexpr FieldSpec kFields[] = {
      {"severity", Presence::Required}, {"code", Presence::Required}, {"message", Presence::Required},
      {"labels", Presence::Defaulted},  {"notes", Presence::Defaulted}};
  VrlDiagnostic d;
  r.record("VrlDiagnostic", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: d.severity = r.string_value(); break;
      case 1: d.code = r.unsigned_value(kU64Max, "u64"); break;
      case 2: d.message = r.string_value(); break;
      case 3: r.sequence([&] { d.labels.push_back(read_vrl_label(r)); }); break;
      default: d.notes = read_strings(r); break;
    }
  });
  return d;
}

// `output` and `error` are optionals, so a result can say that the event was dropped without
// inventing a value for either.
VrlResult read_vrl_result(AnswerReader& r) {
  static constexpr FieldSpec kFields[] = {
      {"event", Presence::Required},
      {"output", Presence::Optional, false},
      {"dropped", Presence::Required},
      {"error", Presence::Optional, false}};
  VrlResult v;
  r.record("VrlResult", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: v.event = r.any_value(); break;  // null included
      case 1: v.output = r.any_value(); break;
      case 2: v.dropped = r.bool_value(); break;
      default: v.error = r.string_value(); break;
    }
  });
  return v;
}

// There is no `error` member in this table; parse_vrl_error looks for that one in a pass of its
// own. Diagnostics and results are defaulted, so an answer for a program that did not compile may
// leave the results out.
VrlResponse read_vrl_response(AnswerReader& r) {
  static constexpr FieldSpec kFields[] = {
      {"abi", Presence::Required},         {"vector_version", Presence::Required},
      {"vrl_version", Presence::Required}, {"compiled", Presence::Required},
      {"diagnostics", Presence::Defaulted}, {"diagnostics_text", Presence::Defaulted},
      {"results", Presence::Defaulted}};
  VrlResponse v;
  r.record("VrlResponse", kFields, [&](std::size_t i) {
    switch (i) {
      case 0: v.abi = static_cast<std::uint32_t>(r.unsigned_value(kU32Max, "u32")); break;
      case 1: v.vector_version = r.string_value(); break;
      case 2: v.vrl_version = r.string_value(); break;
      case 3: v.compiled = r.bool_value(); break;
      case 4: r.sequence([&] { v.diagnostics.push_back(read_vrl_diagnostic(r)); }); break;
      case 5: v.diagnostics_text = r.string_value(); break;
      default: r.sequence([&] { v.results.push_back(read_vrl_result(r)); }); break;
    }
  });
  return v;
}

// Starts from an explicit array, so an empty list becomes [] and not null.
Json strings_to_json(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

hv::wasm::WasmHostConfig tool_host_config(std::filesystem::path compiled_dir) {
  hv::wasm::WasmHostConfig c;
  // With no fuel set, the time limit and the memory cap below are what bound a run.
  c.fuel = std::nullopt;
  // No folder: compiled in memory alone (a cache that cannot be written).
  if (!compiled_dir.empty()) c.cache_dir = std::move(compiled_dir);
  c.time_limit = hv::wasm::Duration::from_seconds(5);
  // 512 MiB for the module's memory; the answer and the request may take 32 MiB each.
  c.max_memory_bytes = 536'870'912;
  c.max_output_bytes = 33'554'432;
  // Base64 turns 3 bytes into 4 characters, so 32 MiB of request leave room for a little under 24
  // MiB of raw Telegraf samples, all files taken together.
  c.max_request_bytes = 33'554'432;
  c.max_loaded_modules = 8;
  // Scripts and tests that want no process left behind turn the background compile off.
  c.background_fill = !hv::core::env_switch_on(std::getenv("HALVORNCTL_NO_BACKGROUND_COMPILE"), false);
  return c;
}

// ---------------------------------------------------------------------------------------
// Telegraf parser tool

std::string telegraf_parse_request_to_json(const TelegrafParseRequest& request) {
  // Absent options are left out of the object, not written as null. A present but empty text is
  // still written, as "".
  std::string out = "{\"abi\":" + std::to_string(request.abi);
  out += ",\"parser\":";
  append_string(out, request.parser);
  out += ",\"config_toml\":";
  append_string(out, request.config_toml);
  if (request.metric_name) {
    out += ",\"metric_name\":";
    append_string(out, *request.metric_name);
  }
  if (request.default_time) {
    out += ",\"default_time\":";
    append_string(out, *request.default_time);
  }
  out += ",\"samples\":[";
  for (std::size_t i = 0; i < request.samples.size(); ++i) {
    // The comma goes before every element but the first, so an empty list becomes [] and no comma
    // is left at the end.
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_string(out, request.samples[i].name);
    out += ",\"data_b64\":";
    append_string(out, request.samples[i].data_b64);
    out += '}';
  }
  out += "]}";
  return out;
}

RawResponse parse_raw_response(std::span<const std::uint8_t> output) {
  AnswerReader r(output);
  // finish() comes last, once the whole record has been consumed.
  RawResponse raw = read_raw_response(r);
  r.finish();
  return raw;
}

TelegrafParseOutput run_telegraf_parse_tool(WasmHost& host, const ModuleRef& module,
                                            const TelegrafParseRequest& request) {
  // The caller's request is const, but the settled time has to be written into it, hence the copy.
  TelegrafParseRequest copy = request;
  // Checked before anything else, so a request in another protocol version never reaches the
  // module.
  if (copy.abi != kToolAbi) throw abi_not_supported(copy.abi);
  Instant clock = settle_clock(copy.default_time);
  const std::string json = telegraf_parse_request_to_json(copy);

  // The module's own error is looked at before its abi: a module that refuses the request gets its
  // message through even if it answers with a different abi number.
  AnswerCheck<RawResponse> check = [](std::span<const std::uint8_t> out) {
    RawResponse raw = read_answer([&] { return parse_raw_response(out); });
    if (raw.error) throw WasmError::rejected(*raw.error);
    if (raw.abi != kToolAbi) throw WasmError::response("module answered with abi " + std::to_string(raw.abi));
    return raw;
  };
  RawResponse raw = host.run_module(module, bytes_of(json), clock, check);
  // An answer with neither an error nor results passes the check above, for instance one that just
  // lists parsers. It is refused here, before the optional is dereferenced.
  if (!raw.results) throw WasmError::response("no results");
  return TelegrafParseOutput{std::move(raw.telegraf_version), std::move(*raw.results), raw.abi};
}

// Builds a host for this one run and drops it on return. The arguments come by value, so the task
// owns all it needs while the caller waits. An empty `compiled_dir` means no cache folder.
TelegrafParseOutput telegraf_parse_tool_task(std::filesystem::path compiled_dir,
                                             std::vector<std::uint8_t> module,
                                             TelegrafParseRequest request) {
  WasmHost host(tool_host_config(std::move(compiled_dir)));
  // The module's bytes are freed once it is loaded: the run may want the memory.
  return run_telegraf_parse_tool(host, ModuleRef::taking(module), request);
}

Json metric_to_json(const Metric& metric) {
  // Starting from an explicit object makes a metric without tags show {} instead of null.
  Json tags = Json::object();
  for (const auto& [k, v] : metric.tags) tags[k] = v;
  Json fields = Json::object();
  for (const auto& [k, v] : metric.fields) fields[k] = v;
  Json out = Json::object();
  out["name"] = metric.name;
  out["tags"] = std::move(tags);
  out["fields"] = std::move(fields);
  out["time"] = metric.time;
  return out;
}

Json sample_result_to_json(const SampleResult& result) {
  Json metrics = Json::array();
  for (const Metric& m : result.metrics) metrics.push_back(metric_to_json(m));
  Json out = Json::object();
  out["sample"] = result.sample;
  out["metrics"] = std::move(metrics);
  out["line_protocol"] = result.line_protocol;
  out["warnings"] = strings_to_json(result.warnings);
  // Written in every case, as null when the sample went well, so readers of the output can rely on
  // the member. The request writer does the opposite and leaves absent values out.
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

// Holds just what the module answered; telegraf_parse adds the `summary` member before printing.
Json telegraf_parse_output_to_json(const TelegrafParseOutput& output) {
  Json results = Json::array();
  for (const SampleResult& r : output.results) results.push_back(sample_result_to_json(r));
  Json out = Json::object();
  out["abi"] = output.abi;
  out["telegraf_version"] = output.telegraf_version;
  out["results"] = std::move(results);
  return out;
}

// ---------------------------------------------------------------------------------------
// VRL tool

std::string vrl_request_to_json(const VrlRequest& request) {
  // Members are written in a fixed order, with the optional ones after the events. The abi and the
  // program always go first.
  std::string out;
  out.reserve(128);
  out += "{\"abi\":" + std::to_string(request.abi);
  out += ",\"program\":";
  append_string(out, request.program);
  out += ",\"events\":[";
  for (std::size_t i = 0; i < request.events.size(); ++i) {
    if (i > 0) out += ',';
    // Events are already JSON values and go in as they are; append_string would wrap them in
    // quotes and make each one a string.
    out += hv::core::to_compact_json(request.events[i]);
  }
  out += ']';
  if (request.default_time) {
    out += ",\"default_time\":";
    append_string(out, *request.default_time);
  }
  if (request.timezone) {
    out += ",\"timezone\":";
    append_string(out, *request.timezone);
  }
  // Left out altogether when there are no tables. Otherwise each table becomes a list of row
  // objects under its name: a table `codes` with one row gives {"codes":[{"id":"1","name":"ok"}]}.
  if (!request.enrichment_tables.empty()) {
    Json tables = Json::object();
    for (const auto& [name, rows] : request.enrichment_tables) {
      Json list = Json::array();
      for (const VrlRow& row : rows) {
        Json object = Json::object();
        for (const auto& [column, value] : row) object[column] = value;
        list.push_back(std::move(object));
      }
      tables[name] = std::move(list);
    }
    out += ",\"enrichment_tables\":" + hv::core::to_compact_json(tables);
  }
  out += '}';
  return out;
}

// Reads the answer for its `error` member alone and returns nothing when there is none. An answer
// holding just an error can therefore be read, although it lacks the members parse_vrl_response
// requires.
std::optional<std::string> parse_vrl_error(std::span<const std::uint8_t> output) {
  static constexpr FieldSpec kFields[] = {{"error", Presence::Optional, false}};
  AnswerReader r(output);
  std::optional<std::string> error;
  // The index is ignored because the table has a single entry.
  r.record("Raw", kFields, [&](std::size_t) { error = r.string_value(); });
  r.finish();
  return error;
}

// Call this after parse_vrl_error has found no error: abi, both versions and `compiled` are
// required here, so a bare error answer would fail with a complaint about missing members.
VrlResponse parse_vrl_response(std::span<const std::uint8_t> output) {
  AnswerReader r(output);
  VrlResponse response = read_vrl_response(r);
  r.finish();
  return response;
}

VrlResponse run_vrl_tool(WasmHost& host, const ModuleRef& module, const VrlRequest& request) {
  // As with Telegraf, a wrong abi is refused before the clock is read and before anything is run.
  if (request.abi != kToolAbi) throw abi_not_supported(request.abi);
  VrlRequest copy = request;
  Instant clock = settle_clock(copy.default_time);
  const std::string json = vrl_request_to_json(copy);

  AnswerCheck<VrlResponse> check = [](std::span<const std::uint8_t> out) {
    // The same bytes are read twice. Looking for the error first keeps the module's own message;
    // the second pass then reads the full record.
    std::optional<std::string> error = read_answer([&] { return parse_vrl_error(out); });
    if (error) throw WasmError::rejected(*error);
    VrlResponse response = read_answer([&] { return parse_vrl_response(out); });
    // An answer in another protocol version may mean something else by the same members.
    if (response.abi != kToolAbi) {
      throw WasmError::response("module answered with abi " + std::to_string(response.abi));
    }
    return response;
  };
  // A program that fails to compile is still a valid answer: it returns normally with `compiled`
  // false, and vector_vrl turns that into the exit status.
  return host.run_module(module, bytes_of(json), clock, check);
}

// The VRL counterpart of telegraf_parse_tool_task, with a host of its own for the one run.
// `module` is handed over through ModuleRef::taking and must not be used afterwards.
VrlResponse vrl_tool_task(std::filesystem::path compiled_dir, std::vector<std::uint8_t> module,
                          VrlRequest request) {
  WasmHost host(tool_host_config(std::move(compiled_dir)));
  return run_vrl_tool(host, ModuleRef::taking(module), request);
}

Json vrl_label_to_json(const VrlLabel& label) {
  Json out = Json::object();
  out["message"] = label.message;
  out["primary"] = label.primary;
  out["start"] = label.start;
  out["end"] = label.end;
  return out;
}

// Label positions and the code are passed on as the numbers the module gave; nothing is
// recalculated against the program text.
Json vrl_diagnostic_to_json(const VrlDiagnostic& diagnostic) {
  Json labels = Json::array();
  for (const VrlLabel& l : diagnostic.labels) labels.push_back(vrl_label_to_json(l));
  Json out = Json::object();
  out["severity"] = diagnostic.severity;
  out["code"] = diagnostic.code;
  out["message"] = diagnostic.message;
  out["labels"] = std::move(labels);
  out["notes"] = strings_to_json(diagnostic.notes);
  return out;
}

Json vrl_result_to_json(const VrlResult& result) {
  Json out = Json::object();
  out["event"] = result.event;
  // A missing output and an output that is JSON null look the same here. vrl_text keeps them
  // apart: it prints `null` for the second and no output line for the first.
  out["output"] = result.output ? *result.output : Json(nullptr);
  out["dropped"] = result.dropped;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

// Carries the diagnostics twice, as records and as the module's ready-made text, whereas vrl_text
// prints just the latter. Empty lists appear as [].
Json vrl_response_to_json(const VrlResponse& response) {
  Json diagnostics = Json::array();
  for (const VrlDiagnostic& d : response.diagnostics) diagnostics.push_back(vrl_diagnostic_to_json(d));
  Json results = Json::array();
  for (const VrlResult& r : response.results) results.push_back(vrl_result_to_json(r));
  Json out = Json::object();
  out["abi"] = response.abi;
  out["vector_version"] = response.vector_version;
  out["vrl_version"] = response.vrl_version;
  out["compiled"] = response.compiled;
  out["diagnostics"] = std::move(diagnostics);
  out["diagnostics_text"] = response.diagnostics_text;
  out["results"] = std::move(results);
  return out;
}

}  // namespace hv::cmd::tool_modules
