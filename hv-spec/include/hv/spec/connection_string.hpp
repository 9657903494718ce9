// The reader of connection strings that finds a password or key carried inside one, in
// whatever form the agents' drivers take it.
#pragma once

#include <string_view>

namespace hv::spec {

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
// - a header named as a credential given on a command line ("curl -H 'Authorization: Bearer
//   t' …", "--header=X-Api-Key: k"), or an Authorization header as the whole text; a
//   "--password=p" is a pair as above;
// - a private key given inline (holds_private_key: PEM, a private JSON Web Key), a JSON body
//   with a password or secret member (json_text_holds_credential) or a configuration given as
//   YAML text with one (yaml_text_holds_credential), see credential_forms.hpp.
// A password or key that names a value kept elsewhere ("${PW}", "SECRET[…]", "@{…}", "$PW")
// or that the agent fills at run time ("[[…]]", "%{…}") is none, nor is an empty one, nor a
// mask written in its place ("password=***", "password=xxxx", "token=<redacted>",
// "https://u:[REDACTED]@h"), nor a comparison ("password==x", "password!=x").
bool connection_string_holds_credential(std::string_view text);

}  // namespace hv::spec
