/*
 * Turns what the credential walk finds in an importer's options into warning texts.
 * warn_clear_credentials hands apply_credential_rule a findings object, whose callbacks append one
 * text per finding to the caller's list, after what it already holds. Each text names the file and
 * the attribute's path, not the value found.
 */
#include "hv/spec/credential_warnings.hpp"

namespace hv::spec {

namespace {

// The findings of an importer that keeps the options: each one is a warning at `place`.
class ClearCredentialWarnings final : public CredentialFindings {
 public:
  ClearCredentialWarnings(std::string_view file, std::string_view place, std::vector<std::string>& warnings)
      : file_(file), place_(place), warnings_(warnings) {}

  bool moves() const override { return false; }
  // The Json stays unnamed and untouched: warn_clear_credentials casts const away from the
  // caller's options, so a write here could change them.
  void credential(core::Json&, std::string_view, std::string_view at) override {
    warnings_.push_back(credential_in_clear_warning(file_, place(at)));
  }
  void connection_string(std::string_view at) override {
    warnings_.push_back(credential_in_clear_warning(file_, place(at)));
  }
  void encrypted(std::string_view at) override { warnings_.push_back(encrypted_value_warning(file_, place(at))); }

 private:
  // An empty `at` stands for the place itself and adds no dot: "output" with "password" gives
  // "output.password", with "" just "output".
  std::string place(std::string_view at) const {
    return at.empty() ? std::string(place_) : std::string(place_) + "." + std::string(at);
  }

  // Borrowed, like the list below: the arguments must outlive this object, which lives only for
  // one warn_clear_credentials call.
  std::string_view file_;
  std::string_view place_;
  std::vector<std::string>& warnings_;
};

}  // namespace

std::string credential_in_clear_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " holds a credential in clear; keep it in a secret instead";
}

std::string encrypted_value_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " is encrypted with hiera-eyaml (ENC[...]); the import does not decrypt it, and the agent would receive "
         "the ciphertext as the value: keep the value in a secret instead";
}

void warn_clear_credentials(const core::Json& options, const CredentialSource& source, std::string_view place,
                            std::vector<std::string>& warnings, OptionKind root) {
  ClearCredentialWarnings findings(source.file, place, warnings);
  // A keeper's findings never change the options, so the walk may be given the caller's own.
  apply_credential_rule(const_cast<core::Json&>(options), source, findings, root);
}

}  // namespace hv::spec
