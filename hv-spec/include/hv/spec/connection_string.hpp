// The reader of connection strings that finds a password or key carried inside one, in
// whatever form the agents' drivers take it.
#pragma once

#include <optional>
#include <string_view>

#include "hv/spec/credentials.hpp"

namespace hv::spec {

// Whether a password or key, as a connection string or a command line writes it, is one in
// clear: credential_text_in_clear as `agent` reads it ("$PW" is one in Logstash, a reference in
// Telegraf; "${PW:-p}" is one in Telegraf by its default), and no mask written in its place
// ("***", "xxxx", "<redacted>", "[REDACTED]").
bool is_secret_in_clear(std::string_view value, std::optional<CredentialAgent> agent = std::nullopt);

// The same of a password, which never names a file: a value that reads as a path ("/x", a
// program's "-p/x") is the password itself (password_text_in_clear).
bool is_password_in_clear(std::string_view value, std::optional<CredentialAgent> agent = std::nullopt);

// Whether a header "Name: value" holds a credential in clear, by the header rule
// (header_name_kind): its name carries one and its value's last word (after a scheme: "Bearer
// abc", "Basic dXNlcjpw") is in clear, or its name says neither way and
// header_value_holds_credential. An identity's value (X-Scope-OrgID) never does.
bool header_holds_credential(std::string_view header, std::optional<CredentialAgent> agent = std::nullopt);

// Whether a header's value holds a credential in clear by its own shape, whatever the header:
// it is_credential_header_value, and its credential (the word after the scheme, or the key) is
// in clear.
bool header_value_holds_credential(std::string_view value, std::optional<CredentialAgent> agent = std::nullopt);

// Whether a text holds a password or key in clear as a connection string carries one:
// - a URL whose userinfo has a password ("https://user:pass@host", also within a longer text);
// - a data source name of Go's MySQL driver ("user:pass@tcp(host:3306)/db"), or ipmi's
//   "USER:PASS@lan(host)";
// - a key=value pair whose key is_credential_parameter, written without a space before "=":
//   in a libpq string ("host=h user=u password=p"), an ADO or Azure ";"-separated string
//   ("Server=h;User Id=u;Password=p;", "…;AccountKey=k", "…;SharedAccessKey=k"), a URL's or
//   JDBC URL's query ("?user=u&password=p", where key and sig count too) or a JAAS
//   configuration ("… required username='u' password='p';"); a value may be quoted with ' or
//   " (or braced, as ADO does);
// - an Oracle thin JDBC URL with a user and password ("jdbc:oracle:thin:scott/tiger@host");
// - a header that carries a credential (header_holds_credential) given on a command line
//   ("curl -H 'Authorization: Bearer t' …", "--header=X-Api-Key: k"), or an
//   Authorization header as the whole text; a "--password=p" is a pair as above;
// - a private key given inline (holds_private_key: PEM, a private JSON Web Key), or a JSON
//   body or a configuration given as YAML or JSON text with a credential in it
//   (document_credentials), see credential_documents.hpp.
// A password or key that names a value kept elsewhere as `agent` reads it ("${PW}",
// "SECRET[…]", "@{…}", Telegraf's and Vector's "$PW") or that the agent fills at run time
// ("[[…]]", "%{…}") is none, nor is an empty one, nor a mask written in its place
// ("password=***", "password=xxxx", "token=<redacted>", "https://u:[REDACTED]@h"), nor a
// comparison ("password==x", "password!=x").
bool connection_string_holds_credential(std::string_view text, std::optional<CredentialAgent> agent = std::nullopt);

// The same but for the documents given as text, for a caller that has read those already.
bool connection_forms_hold_credential(std::string_view text, std::optional<CredentialAgent> agent = std::nullopt);

}  // namespace hv::spec
