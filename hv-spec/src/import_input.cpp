#include "hv/spec/import_input.hpp"

#include <algorithm>
#include <array>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/path.hpp"

namespace hv::spec {

namespace {

bool holds_clear_text(const core::Json& value, std::uint32_t level) {
  if (level > kMaxNesting) return false;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return !text.empty() && text.find("${") == std::string::npos &&
           text.find("SECRET[") == std::string::npos && text.find("@{") == std::string::npos;
  }
  if (value.is_array() || value.is_object()) {
    for (const core::Json& element : value) {
      if (holds_clear_text(element, level + 1)) return true;
    }
  }
  return false;
}

void scan_credentials(const core::Json& value, const std::string& where, std::string_view file,
                      std::vector<std::string>& warnings, std::uint32_t level);

// One member of a table: warned when its name is a credential's and it holds clear text,
// else searched.
void scan_member(std::string_view name, const core::Json& member, const std::string& where,
                 std::string_view file, std::vector<std::string>& warnings, std::uint32_t level) {
  const std::string place = where + "." + std::string(name);
  if (is_credential_name(name) && holds_clear_text(member, level + 1)) {
    warnings.push_back(credential_in_clear_warning(file, place));
  } else {
    scan_credentials(member, place, file, warnings, level + 1);
  }
}

// Values nested deeper than the readers' limit are not searched.
void scan_credentials(const core::Json& value, const std::string& where, std::string_view file,
                      std::vector<std::string>& warnings, std::uint32_t level) {
  if (level > kMaxNesting) return;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      scan_member(name, member, where, file, warnings, level);
    }
  } else if (value.is_array()) {
    for (const core::Json& element : value) {
      scan_credentials(element, where, file, warnings, level + 1);
    }
  }
}

}  // namespace

std::string read_import_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out = core::read_regular_file(path, max_bytes);
  if (!core::is_valid_utf8(out)) throw Error("stream did not contain valid UTF-8");
  return out;
}

bool is_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kEndings = {
      "password", "passwd",    "passphrase", "secret", "token",         "apikey",
      "accesskey", "privatekey", "keypem",   "authorization", "credential", "credentials"};
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const std::string_view ending : kEndings) {
    if (std::string_view(folded).ends_with(ending)) return true;
  }
  return false;
}

bool is_credential_target(std::string_view target) {
  constexpr std::string_view kHeader = "header.";
  return target.starts_with(kHeader) && target.size() > kHeader.size() &&
         is_credential_name(target.substr(kHeader.size()));
}

std::string credential_in_clear_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " holds a credential in clear; keep it in a secret instead";
}

void warn_clear_credentials(const core::Json& options, std::string_view file,
                            std::string_view place, std::vector<std::string>& warnings) {
  scan_credentials(options, std::string(place), file, warnings, 0);
}

void warn_clear_credential(std::string_view name, const core::Json& value, std::string_view file,
                           std::string_view place, std::vector<std::string>& warnings) {
  scan_member(name, value, std::string(place), file, warnings, 0);
}

}  // namespace hv::spec
