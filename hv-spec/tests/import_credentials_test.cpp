/*
 * Tests the two steps that spot credentials in imported options: judging an option by its name,
 * then walking the options and warning where such a name holds a literal text value.
 */
#include "hv/spec/import_credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::spec {
namespace {

TEST(ImportCredentials, Names) {
  // Case is ignored and words count whole, so "tokenizer" and "bypass" below do not match.
  // Position matters as well: "token" matches but "token_file" does not, and "key" needs a
  // companion, as in "api_key".
  for (const char* name : {"password", "ssl_keystore_password", "Password", "token",
                           "bearer_token", "auth-token", "api_key", "apikey", "secret",
                           "client_secret", "secret_access_key", "cloud_auth",
                           "Authorization", "passphrase"}) {
    EXPECT_TRUE(is_credential_option_name(name)) << name;
  }
  for (const char* name : {"token_file", "key", "ssl_key", "user", "tokenizer", "passwords_file",
                           "secretive", "bypass", "access_key_id"}) {
    EXPECT_FALSE(is_credential_option_name(name)) << name;
  }
}

TEST(ImportCredentials, WarningsNameOptionAndFile) {
  const core::Json options = core::parse_json(R"({
    "password": "hunter2",
    "token": "${TOKEN}",
    "api_key": "SECRET[vault.key]",
    "secret": "@{halvorn.secret.x}",
    "bearer_token": "",
    "passphrase": 5,
    "auth": {"user": "u", "password": "p"},
    "servers": [{"token": "t"}],
    "headers": {"Authorization": "Bearer abc"}
  })");
  std::vector<std::string> warnings;
  warn_clear_credentials(options, "vector.toml", "sinks.http.out", warnings);
  const std::string tail = " looks like a credential copied in clear text; keep it in a secret";
  // Placeholders, the empty string and the number 5 give no warning. The rest come in key order,
  // auth before password, not in the order written, and the messages leave out the values.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "vector.toml: sinks.http.out: option auth.password" + tail,
                          "vector.toml: sinks.http.out: option headers.Authorization" + tail,
                          "vector.toml: sinks.http.out: option password" + tail,
                          "vector.toml: sinks.http.out: option servers[0].token" + tail}));
}

}  // namespace
}  // namespace hv::spec
