#include "hv/spec/import_input.hpp"

#include <array>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::spec {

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

std::string credential_in_clear_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " holds a credential in clear; keep it in a secret instead";
}

}  // namespace hv::spec
