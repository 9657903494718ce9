// The two WebAssembly tools behind `telegraf-parse` and `vector-vrl`: their requests, the
// answers their modules give, the runs through the WebAssembly host and the JSON forms of
// the results.
//
// Answers are read by one rule set: members of other names are skipped (at any depth), a
// member given twice or a required member missing is refused, null is accepted only for
// optional members, a record may be given as an array of its members in declaration order,
// only white space may follow the answer, and at most 127 levels of arrays and objects are
// read. Reader failures are hv::core::JsonError with the position appended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/wasm/host.hpp"

namespace hv::cmd::tool_modules {

using hv::core::Json;

// The protocol version both tools speak.
inline constexpr std::uint32_t kToolAbi = 1;

// The fixed limits of a tool run: no fuel, 5 s, 512 MiB memory, 32 MiB output and request,
// 8 loaded modules, compiled modules kept in `compiled_dir`.
hv::wasm::WasmHostConfig tool_host_config(std::filesystem::path compiled_dir);

// ---------------------------------------------------------------------------------------
// Telegraf parser tool

struct TelegrafSample {
  std::string name;
  std::string data_b64;  // standard Base64 with padding
};

struct TelegrafParseRequest {
  std::uint32_t abi = kToolAbi;
  std::string parser;
  std::string config_toml;
  std::optional<std::string> metric_name;
  std::optional<std::string> default_time;  // RFC 3339
  std::vector<TelegrafSample> samples;
};

struct Metric {
  std::string name;
  std::map<std::string, std::string> tags;
  std::map<std::string, Json> fields;  // values as they came
  std::string time;                    // not interpreted
};

struct SampleResult {
  std::string sample;
  std::vector<Metric> metrics;
  std::string line_protocol;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
};

struct RawResponse {
  std::uint32_t abi = 0;
  std::string telegraf_version;
  std::optional<std::vector<SampleResult>> results;
  std::optional<std::vector<std::string>> parsers;
  std::optional<std::string> error;
};

struct TelegrafParseOutput {
  std::string telegraf_version;
  std::vector<SampleResult> results;
  std::uint32_t abi = kToolAbi;
};

// The request as compact JSON, members in declaration order; absent optional members are
// left out.
std::string telegraf_parse_request_to_json(const TelegrafParseRequest& request);

// Reads the module's answer. Throws hv::core::JsonError.
RawResponse parse_raw_response(std::span<const std::uint8_t> output);

// Runs the module once on `request` (the caller's request is not changed). Throws
// hv::wasm::WasmError.
TelegrafParseOutput run_telegraf_parse_tool(hv::wasm::WasmHost& host, const hv::wasm::ModuleRef& module,
                                            const TelegrafParseRequest& request);

// The blocking task of `telegraf-parse`: builds a host with the tool limits, runs the tool
// once and drops the host. Throws hv::wasm::WasmError.
TelegrafParseOutput telegraf_parse_tool_task(std::filesystem::path compiled_dir,
                                             std::vector<std::uint8_t> module,
                                             TelegrafParseRequest request);

Json telegraf_parse_output_to_json(const TelegrafParseOutput& output);
Json sample_result_to_json(const SampleResult& result);
Json metric_to_json(const Metric& metric);

// ---------------------------------------------------------------------------------------
// VRL tool

using VrlRow = std::map<std::string, Json>;

struct VrlRequest {
  std::uint32_t abi = kToolAbi;
  std::string program;
  std::vector<Json> events;
  std::optional<std::string> default_time;  // RFC 3339
  std::optional<std::string> timezone;
  std::map<std::string, std::vector<VrlRow>> enrichment_tables;
};

struct VrlLabel {
  std::string message;
  bool primary = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct VrlDiagnostic {
  std::string severity;
  std::uint64_t code = 0;
  std::string message;
  std::vector<VrlLabel> labels;
  std::vector<std::string> notes;
};

struct VrlResult {
  Json event;
  std::optional<Json> output;
  bool dropped = false;
  std::optional<std::string> error;
};

struct VrlResponse {
  std::uint32_t abi = 0;
  std::string vector_version;
  std::string vrl_version;
  bool compiled = false;
  std::vector<VrlDiagnostic> diagnostics;
  std::string diagnostics_text;
  std::vector<VrlResult> results;
};

// The request as compact JSON; `timezone` only when set, `enrichment_tables` only when
// there is at least one table.
std::string vrl_request_to_json(const VrlRequest& request);

// The `error` text of an answer (first reading). Throws hv::core::JsonError.
std::optional<std::string> parse_vrl_error(std::span<const std::uint8_t> output);
// The whole answer (second reading). Throws hv::core::JsonError.
VrlResponse parse_vrl_response(std::span<const std::uint8_t> output);

// Runs the module once on `request`. Throws hv::wasm::WasmError.
VrlResponse run_vrl_tool(hv::wasm::WasmHost& host, const hv::wasm::ModuleRef& module, const VrlRequest& request);

// The blocking task of `vector-vrl`. Throws hv::wasm::WasmError.
VrlResponse vrl_tool_task(std::filesystem::path compiled_dir, std::vector<std::uint8_t> module,
                          VrlRequest request);

Json vrl_response_to_json(const VrlResponse& response);
Json vrl_diagnostic_to_json(const VrlDiagnostic& diagnostic);
Json vrl_label_to_json(const VrlLabel& label);
Json vrl_result_to_json(const VrlResult& result);

}  // namespace hv::cmd::tool_modules
