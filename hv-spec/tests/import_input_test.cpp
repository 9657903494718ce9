#include "hv/spec/import_input.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/test/temp_dir.hpp"

namespace hv::spec {
namespace {

TEST(ImportInput, CredentialNamesAndHeaderTargets) {
  const std::vector<std::string> credentials = {
      "password", "Password", "basic_auth_password", "passwd", "ssl_key_passphrase", "secret",
      "client_secret", "token", "bearer_token", "BearerToken", "auth-token", "api_key", "apiKey",
      "X-API-Key", "access_key", "secret_access_key", "private_key", "key_pem", "Authorization",
      "credentials", "sasl.credential", "credentials_json"};
  const std::vector<std::string> others = {
      "password_file", "bearer_token_file", "token_url", "username", "max_tokens", "secret_name",
      "key", "cert_pem", "insecure_skip_verify", "tokens", "credentials_file", "value", ""};
  for (const std::string& name : credentials) EXPECT_TRUE(is_credential_name(name)) << name;
  for (const std::string& name : others) EXPECT_FALSE(is_credential_name(name)) << name;

  // A member is also one by the table that holds it: the value of a secret, the key of an HMAC.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"secret", "value"}, {"client_secret", "value"}, {"hmac", "key"}, {"webhook_hmac", "key"}, {"", "token"}};
  const std::vector<std::pair<std::string, std::string>> not_members = {
      {"secret", "header"}, {"hmac", "header"}, {"hmac", "type"}, {"tls", "key"}, {"fields", "value"},
      {"", "value"},        {"", "key"}};
  for (const auto& [table, name] : members) EXPECT_TRUE(is_credential_member(table, name)) << table << "." << name;
  for (const auto& [table, name] : not_members) EXPECT_FALSE(is_credential_member(table, name)) << table << "." << name;

  // The header a request transform sets; a page token in the URL or body is no credential.
  for (const char* target : {"header.Authorization", "header.Proxy-Authorization", "header.X-Api-Key",
                             "header.X-Auth-Token", "header.PRIVATE-TOKEN"}) {
    EXPECT_TRUE(is_credential_target(target)) << target;
  }
  for (const char* target : {"header.Accept", "header.", "url.params.page_token", "body.next_token",
                             "cursor.token", "Authorization", "headers.Authorization", ""}) {
    EXPECT_FALSE(is_credential_target(target)) << target;
  }
  EXPECT_EQ(credential_in_clear_warning("a.conf", "outputs.http.password"),
            "a.conf: outputs.http.password holds a credential in clear; keep it in a secret instead");
}

TEST(ImportInput, UrlsWithAPassword) {
  const std::vector<std::string> with = {
      "https://user:pass@host", "http://u:p@h:8080/status?x=1", "redis://:secret@localhost:6379",
      "postgres://admin:p%40ss@db/app", "https://u:p@ss@host/",  // the last "@" ends the userinfo
      "curl -s https://u:p@h/x", "a,https://u:p@h", "user:pass@tcp(127.0.0.1:3306)/", "u:p@/db",
      "u:p@unix(/run/mysqld.sock)/db"};
  const std::vector<std::string> without = {
      "https://host/", "https://user@host", "https://user:@host", "https://u:${PW}@host",
      "https://u:SECRET[vault.pw]@host", "https://u:@{store:pw}@host", "https://host/path?u=a:b@c",
      "https://host/#a:b@c", "://u:p@h", "1x://u:p@h", "http://[::1]:80/", "user@tcp(h:3306)/",
      "git@github.com:org/repo.git", "u:p@h", "a:b@c d/e", "u:p@tcp(h/db", "mailto:a@b", ""};
  for (const std::string& text : with) EXPECT_TRUE(url_holds_password(text)) << text;
  for (const std::string& text : without) EXPECT_FALSE(url_holds_password(text)) << text;
}

TEST(ImportInput, ReadFile) {
  hv::test::TempDir dir;
  const auto path = [&](const char* name) { return dir.path() / name; };
  hv::test::put(path("ok.conf"), "é\n");
  hv::test::put(path("bad.conf"), "\xff");
  hv::test::put(path("big.conf"), std::string(11, 'x'));
  std::filesystem::create_directory(path("dir.conf"));
  ASSERT_EQ(::mkfifo(path("pipe.conf").c_str(), 0600), 0);

  EXPECT_EQ(read_import_file(path("ok.conf")), "é\n");
  EXPECT_EQ(read_import_file(path("big.conf"), 11), std::string(11, 'x'));
  struct Case {
    const char* name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing.conf", "No such file or directory (os error 2)"},
      {"dir.conf", "Is a directory (os error 21)"},
      {"pipe.conf", "not a regular file"},  // refused, not waited on
      {"bad.conf", "stream did not contain valid UTF-8"},
      {"big.conf", "file is larger than 10 bytes"},
  };
  for (const Case& c : cases) {
    try {
      read_import_file(path(c.name), 10);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.name;
    }
  }
}

TEST(ImportInput, CredentialsInClearOptions) {
  const core::Json options = core::parse_json(R"({
    "password": "hunter2",
    "token": "${TOKEN}",
    "api_key": "SECRET[vault.key]",
    "secret": "@{halvorn.secret.x}",
    "bearer_token": "",
    "passphrase": 5,
    "auth": {"user": "u", "password": "p"},
    "servers": [{"token": "t"}],
    "headers": {"Authorization": ["Bearer abc"]},
    "hmac": {"key": "k", "type": "sha256"},
    "urls": ["https://h", "https://u:p1@h", "https://u:p2@h"],
    "endpoint": "https://u:p@h"
  })");
  std::vector<std::string> warnings;
  warn_clear_credentials(options, "vector.toml", "sinks.http.out", warnings);
  std::vector<std::string> expected;
  for (const char* place : {"auth.password", "endpoint", "headers.Authorization", "hmac.key", "password",
                            "servers.token", "urls"}) {
    expected.push_back(credential_in_clear_warning("vector.toml", std::string("sinks.http.out.") + place));
  }
  EXPECT_EQ(warnings, expected);

  // In a map of field names only the values count.
  const core::Json fields = core::parse_json(R"({"password": "pw", "token": {"url": "http://u:p@h"}})");
  warnings.clear();
  warn_clear_credential("add_field", fields, "p.conf", "filter.mutate.m", warnings, MemberNames::Fields);
  EXPECT_EQ(warnings, std::vector<std::string>{credential_in_clear_warning("p.conf", "filter.mutate.m.add_field.token.url")});
  warnings.clear();
  warn_clear_credential("add_field", fields, "p.conf", "filter.mutate.m", warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{credential_in_clear_warning("p.conf", "filter.mutate.m.add_field.password"),
                                                credential_in_clear_warning("p.conf", "filter.mutate.m.add_field.token")}));
}

}  // namespace
}  // namespace hv::spec
