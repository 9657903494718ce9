// `telegraf-parse` and `vector-vrl`: a Telegraf parser or a VRL program run on local samples
// in the catalogue's WebAssembly modules.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hv/cmd/family.hpp"
#include "tool_modules/wasm_tools.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::tool_modules {

hv::core::cli::Command& define_telegraf_parse(hv::core::cli::Command& cmd);
FamilyHandler bind_telegraf_parse(const hv::core::cli::ParseResult& r);
hv::core::cli::Command& define_vector_vrl(hv::core::cli::Command& cmd);
FamilyHandler bind_vector_vrl(const hv::core::cli::ParseResult& r);

// {"metrics", "tag_keys", "field_keys", "type_conflicts", "errors"} over the results.
hv::core::Json telegraf_parse_summary(const std::vector<SampleResult>& results);

// The text form of a parse: per sample its name, line protocol, warnings and error, then the
// counts line and one line per type conflict.
std::string telegraf_parse_text(const TelegrafParseOutput& output, const hv::core::Json& summary);

// The events of one events file: a JSON array (its elements), one JSON value, or JSON lines.
// Throws "{path}:{line}: {message}" for the first line that does not read.
std::vector<hv::core::Json> read_events(const std::filesystem::path& path, const std::string& text);

// The text form of a VRL run: diagnostics, one line per result, the counts line.
std::string vrl_text(const VrlResponse& response);

}  // namespace hv::cmd::tool_modules
