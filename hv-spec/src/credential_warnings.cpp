#include "hv/spec/credential_warnings.hpp"

#include <cstdint>

#include "hv/spec/connection_string.hpp"
#include "hv/spec/path.hpp"

namespace hv::spec {

namespace {

bool holds_clear_text(const core::Json& value, std::uint32_t level) {
  if (level > kMaxNesting) return false;
  if (value.is_string()) return credential_value_form(value.get_ref<const std::string&>()) == ValueForm::literal;
  if (value.is_array() || value.is_object()) {
    for (const core::Json& element : value) {
      if (holds_clear_text(element, level + 1)) return true;
    }
  }
  return false;
}

// The search of a plugin's options (and the tables and lists within) for credentials in
// clear. `path` is a member's dotted place within the options, `place` the same behind the
// caller's place, as the warning names it. With `names` on, the members' names are the
// user's own, so only the values are looked at.
struct CredentialScan {
  const CredentialSource& source;
  std::vector<std::string>& warnings;

  void warn(const std::string& place) const { warnings.push_back(credential_in_clear_warning(source.file, place)); }

  void member(std::string_view name, const core::Json& value, const std::string& path, const std::string& place,
              std::uint32_t level, bool names) const {
    const std::string member_path = path.empty() ? std::string(name) : path + "." + std::string(name);
    const std::string member_place = place + "." + std::string(name);
    if (!names) {
      const OptionKind kind = option_kind(source.agent, source.plugin, member_path);
      if (kind == OptionKind::credential && holds_clear_text(value, level + 1)) {
        warn(member_place);
        return;
      }
      names = kind == OptionKind::names;
    }
    this->value(value, member_path, member_place, level + 1, names);
  }

  // A value at `path`: a text holding a connection string with a password or key is warned,
  // once for a list of texts.
  void value(const core::Json& value, const std::string& path, const std::string& place, std::uint32_t level,
             bool names) const {
    if (level > kMaxNesting) return;
    if (value.is_string()) {
      if (connection_string_holds_credential(value.get_ref<const std::string&>())) warn(place);
    } else if (value.is_object()) {
      for (const auto& [key, member] : value.items()) this->member(key, member, path, place, level, names);
    } else if (value.is_array()) {
      bool warned = false;
      for (const core::Json& element : value) {
        if (!element.is_string()) {
          this->value(element, path, place, level + 1, names);
        } else if (!warned && connection_string_holds_credential(element.get_ref<const std::string&>())) {
          warn(place);
          warned = true;
        }
      }
    }
  }
};

}  // namespace

std::string credential_in_clear_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " holds a credential in clear; keep it in a secret instead";
}

void warn_clear_credentials(const core::Json& options, const CredentialSource& source, std::string_view place,
                            std::vector<std::string>& warnings, OptionKind root) {
  CredentialScan{source, warnings}.value(options, {}, std::string(place), 0, root == OptionKind::names);
}

}  // namespace hv::spec
