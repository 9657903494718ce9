/*
 * Turns option text, files and JSON values into what the commands work with, and renders
 * diagnostics and change-set links as text. The file readers are stacked: a JSON reader calls the
 * text reader with the same size argument, and that one checks the bytes as UTF-8 before parsing
 * starts. Malformed options become a UsageError, while file failures are rethrown with the path
 * attached. Nothing is kept between calls.
 */
#include "hv/cmd/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/errors.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

hv::core::Selector parse_selector_option(std::string_view text) {
  try {
    return hv::core::parse_selector_text(text);
  } catch (const hv::Error& e) {
    throw hv::UsageError("invalid selector: " + e.message());
  }
}

namespace {

// The reading step comes in as a function so that the bounded and the unbounded reader share one
// error wrapper and one UTF-8 check. Only hv::Error gets the path added; other exceptions pass
// through unchanged.
std::string checked_text(const std::filesystem::path& path, const std::function<std::string()>& read) {
  std::string bytes;
  try {
    bytes = read();
  } catch (const hv::Error& e) {
    throw error_with_path(path, e);
  }
  if (!hv::core::is_valid_utf8(bytes)) {
    throw hv::Error(path.string() + ": stream did not contain valid UTF-8");
  }
  return bytes;
}

hv::core::Json json_of_file(const std::filesystem::path& path, const std::string& text) {
  try {
    return hv::core::parse_json(text);
  } catch (const hv::Error& e) {
    throw error_with_path(path, e);
  }
}

}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
  return checked_text(path, [&] { return read_file_bytes(path); });
}

std::string read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return checked_text(path, [&] { return hv::core::read_regular_file(path, max_bytes); });
}

hv::core::Json read_json_file(const std::filesystem::path& path) {
  return json_of_file(path, read_text_file(path));
}

hv::core::Json read_json_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return json_of_file(path, read_text_file(path, max_bytes));
}

std::map<std::string, std::string> parse_key_values(const std::vector<std::string>& texts) {
  std::map<std::string, std::string> out;
  for (const std::string& text : texts) {
    const auto eq = text.find('=');
    // The split is at the first '=', so "a=b=c" gives key "a" with value "b=c", and "a=" gives an
    // empty value. An empty key, as in "=x", is refused.
    if (eq == std::string::npos || eq == 0) {
      throw hv::UsageError("expected KEY=VALUE, got " + hv::core::quoted(text));
    }
    // A repeated key keeps its last value: "a=1" then "a=2" leaves "2".
    out.insert_or_assign(text.substr(0, eq), text.substr(eq + 1));
  }
  return out;
}

std::vector<hv::core::Diagnostic> diagnostics_from_json(const hv::core::Json& value) {
  std::vector<hv::core::Diagnostic> out;
  // A value that is not an array counts as having no diagnostics, not as an error.
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    try {
      out.push_back(hv::core::deserialize_diagnostic(element));
    } catch (const hv::Error&) {
      // Elements that do not read are left out.
    }
  }
  return out;
}

// With every part set the line reads "severity [level] file:line path [host] [kind version]:
// message (code)". A line number is shown only together with a file, and the agent part needs both
// its kind and its version.
std::string format_diagnostic_line(const hv::core::Diagnostic& d) {
  std::string location;
  if (d.file) {
    location += *d.file;
    if (d.line) location += ":" + std::to_string(*d.line);
  }
  if (d.path) {
    if (!location.empty()) location += ' ';
    location += *d.path;
  }
  if (d.host) location += " [" + *d.host + "]";
  if (d.agent_kind && d.agent_version) location += " [" + *d.agent_kind + " " + *d.agent_version + "]";
  std::string out(hv::core::severity_name(d.severity));
  out += " [";
  out += hv::core::level_name(d.level);
  out += "] ";
  if (!location.empty()) {
    out += location;
    out += ": ";
  }
  out += d.message;
  out += " (";
  out += d.code;
  out += ')';
  return out;
}

std::string display_diagnostic_line(const hv::core::Diagnostic& d) {
  return display_text(format_diagnostic_line(d));
}

std::string change_set_web_link(const CommandContext& ctx, const hv::core::Json& number) {
  std::string server;
  if (ctx.client) {
    // Without a client, or when it has no server to show, the result is a relative link that
    // starts at "/delivery".
    if (auto s = ctx.client->shown_server()) server = std::move(*s);
  }
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server + "/delivery/changes/" + display_text(hv::core::to_compact_json(number));
}

std::string resolve_change_set_number(const std::filesystem::path& start,
                                      const std::optional<std::string>& given,
                                      const WorkingCopyChangeSet& working_copy_change_set) {
  // A given number wins and the working copy is not consulted. The lookup function may be unset,
  // which counts the same as finding no number.
  if (given) return *given;
  std::optional<std::int64_t> number;
  if (working_copy_change_set) number = working_copy_change_set(start);
  if (!number) throw hv::UsageError("no change set given and the working copy has none");
  return std::to_string(*number);
}

std::string change_set_path(std::string_view number) {
  // The number can be raw user text that resolve_change_set_number passed through, so it is
  // encoded before it joins the path.
  return "/api/v1/change-sets/" + encode_path_segment(number);
}

}  // namespace hv::cmd
