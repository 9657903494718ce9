// The one walk that applies the rule of credentials.hpp to a plugin's options: every importer
// calls it, and says through CredentialFindings what it does with what is found (keep the
// option and warn, or move the credential into a Secret).
#pragma once

#include <string_view>

#include "hv/core/json.hpp"
#include "hv/spec/credentials.hpp"

namespace hv::spec {

// The options of one plugin and where they come from.
struct CredentialSource {
  CredentialAgent agent;
  std::string_view plugin;  // as option_kind takes it
  std::string_view file;    // what the warnings name
};

// What an importer does with what the walk finds. `path` is the member's dotted place within
// the options (the keys, as option_kind takes them; a request transform's credential is at
// its target, "header.Authorization" or "…default"); `at` the same as a warning names it,
// with list positions ("hosts[1]") when moves() and without them otherwise.
class CredentialFindings {
 public:
  virtual ~CredentialFindings() = default;

  // Whether credentials are moved out of the options. A mover is given every credential that
  // is a literal (a text that is no path to a file, a number, a boolean), names a value kept
  // elsewhere (a keystore or environment reference) or is eyaml ciphertext, one value at a
  // time: a table under a credential's name is searched member by member, a list value by
  // value; a documented connection string holding a password or key is moved whole. A keeper
  // is given a credential member once, when it holds one in clear anywhere within
  // (credential_value_in_clear, a reference's default read as the source's agent reads it); a
  // value kept elsewhere is no finding.
  virtual bool moves() const = 0;

  // A credential: move it (`value` is the text to replace) or warn about it.
  virtual void credential(core::Json& value, std::string_view path, std::string_view at) = 0;

  // A text that is not a credential by its option but holds a connection string with a
  // password or key (connection_string_holds_credential); it keeps its place. A keeper is
  // told once for a list of such texts.
  virtual void connection_string(std::string_view at) = 0;

  // A text that hiera-eyaml encrypted ("ENC[PKCS7,…]"), which the agent would be given as it
  // stands, where it is not given to credential(): in any option of a keeper, in an option
  // that is no credential of a mover. It keeps its place. A keeper is told once for a list.
  virtual void encrypted(std::string_view at) = 0;
};

// Applies the rule to every member of `options` and of the tables and lists within:
// option_kind says what each member is. A member option_kind gives as names, and a search query
// in a request body (is_search_query: its fields and terms are the user's), is searched for
// connection strings only; so is every member when `root` is OptionKind::names (a table of
// tag names). A table whose `target` is_credential_target (a request transform setting a
// credential header, parameter or body member) holds a credential in its `value` and
// `default`. A table that is a Secret reference ({"secretRef": …}) is left alone when
// moving. A transform that pages (within "pagination") sets no credential but a header.
// Values nested deeper than the readers' limit are not searched. `options` is only changed by
// `findings`.
void apply_credential_rule(core::Json& options, const CredentialSource& source, CredentialFindings& findings,
                           OptionKind root = OptionKind::option);

}  // namespace hv::spec
