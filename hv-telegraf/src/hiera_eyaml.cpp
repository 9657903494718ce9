// Values a Hiera data file keeps encrypted with hiera-eyaml: the import does no lookup, so it
// cannot decrypt them, and Telegraf would be given the ciphertext.
#include <string>
#include <vector>

#include "hv/spec/credential_forms.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/telegraf/hiera.hpp"

namespace hv::telegraf {

namespace {

void warn(const core::Json& value, std::string_view file, const std::string& where, std::vector<std::string>& warnings,
          std::size_t level) {
  if (level > spec::kConfigMaxDepth) return;
  if (value.is_string()) {
    if (spec::is_eyaml_ciphertext(value.get_ref<const std::string&>())) {
      warnings.push_back(hiera_ciphertext_warning(file, where));
    }
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) warn(member, file, where + "." + name, warnings, level + 1);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      warn(value[i], file, where + "[" + std::to_string(i) + "]", warnings, level + 1);
    }
  }
}

}  // namespace

std::string hiera_ciphertext_warning(std::string_view file, std::string_view where) {
  return std::string(file) + ": " + std::string(where) +
         " is encrypted with hiera-eyaml (ENC[...]); the import does not decrypt it, and Telegraf would "
         "receive the ciphertext as the value: keep the value in a secret instead";
}

void warn_hiera_ciphertext(const core::Json& value, std::string_view file, const std::string& where,
                           std::vector<std::string>& warnings) {
  warn(value, file, where, warnings, 0);
}

}  // namespace hv::telegraf
