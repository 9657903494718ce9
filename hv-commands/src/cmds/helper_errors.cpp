/*
 * Composes error values for the command helpers and returns them, leaving the throw to the caller.
 * File errors start with the path and a colon, while usage errors carry the rejected input itself.
 */
#include "cmds/helper_errors.hpp"

#include "hv/core/join.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

namespace {

// A native path can hold bytes that are not UTF-8, so it is converted before it becomes part of a
// message.
std::string path_text(const std::filesystem::path& path) { return hv::core::to_valid_utf8(path.native()); }

using hv::core::join;

}  // namespace

hv::UsageError viewport_value_error(std::string_view text) {
  return hv::UsageError("--viewport " + hv::core::quoted(text) + ": expected WIDTHxHEIGHT");
}

hv::Error diagnostics_error_with_path(const std::filesystem::path& path,
                                      const std::vector<hv::core::Diagnostic>& diagnostics) {
  // Only the message of a diagnostic is kept. Messages "a" and "b" for x.json give "x.json: a; b".
  std::vector<std::string> messages;
  messages.reserve(diagnostics.size());
  for (const auto& d : diagnostics) messages.push_back(d.message);
  return hv::Error(path_text(path) + ": " + join(messages, "; "));
}

hv::Error json_error_with_path(const std::filesystem::path& path, const hv::Error& json_error) {
  return hv::Error(path_text(path) + ": " + json_error.full());
}

hv::Error io_error_with_path(const std::filesystem::path& path, const hv::Error& io_error) {
  return hv::Error(path_text(path) + ": " + io_error.full());
}

hv::UsageError unknown_objects_error(const std::vector<std::string>& names) {
  return hv::UsageError("unknown object(s): " + join(names, ", "));
}

}  // namespace hv::cmd
