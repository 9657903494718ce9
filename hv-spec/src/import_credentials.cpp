/*
 * Warns about options that seem to hold a credential in clear text. The walk visits nested objects
 * and arrays, and a member is reported when both its name and its value pass the two tests below.
 * The options stay unchanged, and a warning gives the option's path but not its value.
 */
#include "hv/spec/import_credentials.hpp"

#include <array>

#include "hv/spec/path.hpp"

namespace hv::spec {

namespace {

constexpr std::array<std::string_view, 14> kCredentialWords = {
    "password",     "passwd",     "passphrase",   "token",          "secret",
    "api_key",      "apikey",     "access_key",   "secret_key",     "auth_token",
    "bearer_token", "client_secret", "cloud_auth", "authorization"};

// All levels share `path`: each appends its own step and cuts back to `mark` before the next, so
// {"outputs": [{"token": "x"}]} is reported as outputs[0].token.
void search(const core::Json& value, std::string& path, std::string_view file,
            std::string_view instance, std::vector<std::string>& warnings, std::uint32_t depth) {
  // Bounds the recursion; deeper values are passed over without a warning.
  if (depth > kMaxNesting) return;
  const std::size_t mark = path.size();
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (mark > 0) path += '.';
      path += key;
      if (is_credential_option_name(key) && is_clear_credential_value(member)) {
        warnings.push_back(std::string(file) + ": " + std::string(instance) + ": option " +
                           path + " looks like a credential copied in clear text; keep it in "
                           "a secret");
      }
      search(member, path, file, instance, warnings, depth + 1);
      path.resize(mark);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path += '[' + std::to_string(i) + ']';
      search(value[i], path, file, instance, warnings, depth + 1);
      path.resize(mark);
    }
  }
}

}  // namespace

bool is_credential_option_name(std::string_view name) {
  std::string lower;
  lower.reserve(name.size());
  for (const char c : name) {
    lower.push_back(c == '-' ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  const std::string_view n = lower;
  for (const std::string_view word : kCredentialWords) {
    if (n == word) return true;
    // A longer name must have "_" right before the word: "DB-Password" becomes "db_password" and
    // matches, "mypassword" does not. The size test comes first so that the index cannot wrap
    // below zero.
    if (n.size() > word.size() && n.ends_with(word) && n[n.size() - word.size() - 1] == '_') {
      return true;
    }
  }
  return false;
}

bool is_clear_credential_value(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // One reference marker anywhere is enough for the text not to count as clear, as in "user-${X}".
  return !text.empty() && text.find("${") == std::string::npos &&
         text.find("SECRET[") == std::string::npos && text.find("@{") == std::string::npos;
}

void warn_clear_credentials(const core::Json& options, std::string_view file,
                            std::string_view instance, std::vector<std::string>& warnings) {
  std::string path;
  search(options, path, file, instance, warnings, 0);
}

}  // namespace hv::spec
