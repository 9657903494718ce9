#include "hv/spec/credential_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {
namespace {

using Texts = std::vector<std::string>;

// Findings as a mover or a keeper would get them: the places of each kind, a credential
// replaced by a reference when moving.
class Recorded final : public CredentialFindings {
 public:
  explicit Recorded(bool moves) : moves_(moves) {}
  bool moves() const override { return moves_; }
  void credential(core::Json& value, std::string_view path, std::string_view at) override {
    credentials.push_back(std::string(path) + " @ " + std::string(at));
    if (moves_) value = core::Json{{"secretRef", "s"}};
  }
  void connection_string(std::string_view at) override { connections.emplace_back(at); }
  void encrypted(std::string_view at) override { ciphertexts.emplace_back(at); }

  Texts credentials;
  Texts connections;
  Texts ciphertexts;

 private:
  bool moves_;
};

// A mover is given a credential option's every value: a number, a boolean, a reference (with
// or without a default), ciphertext, a text in clear; not an empty text, a path, a template
// nor a switch. A transform that pages sets no credential but a header.
TEST(CredentialWalk, MoverTakesEveryValueOfACredential) {
  core::Json options = core::parse_json(R"({
    "password": 48151623420,
    "token": true,
    "api_key": "${API_KEY}",
    "secret": "${S:d3fault}",
    "auth": {"basic": {"user": "u", "password": ""}},
    "ssl": {"key": "/etc/pki/client.key", "key_passphrase": "ENC[PKCS7,MIIB]"},
    "store_api_key": true,
    "hosts": ["https://u:p@h", "https://h"],
    "notes": "ENC[GPG,hQEMA]",
    "request": {"transforms": [{"set": {"target": "header.Authorization", "value": "Bearer r1"}},
                               {"set": {"target": "body.password", "value": "[[.cursor.pw]]"}}]},
    "response": {"pagination": [{"set": {"target": "url.params.pagination_token",
                                         "value": "[[.last_response.body.next]]", "default": "0"}},
                                {"set": {"target": "url.params.starting_token", "value": "0"}},
                                {"set": {"target": "url.params.api_key", "value": "p1"}},
                                {"set": {"target": "header.Authorization", "value": "Bearer p2"}}]},
    "client_secret": {"secretRef": "already"}
  })");
  Recorded mover(true);
  apply_credential_rule(options, {CredentialAgent::beats, "input.httpjson", "f.yml"}, mover);
  EXPECT_EQ(mover.credentials,
            (Texts{"api_key @ api_key", "password @ password",
                   "request.transforms.set.header.Authorization @ request.transforms[0].set.value",
                   "response.pagination.set.header.Authorization @ response.pagination[3].set.value",
                   "secret @ secret", "ssl.key_passphrase @ ssl.key_passphrase", "token @ token"}));
  EXPECT_EQ(mover.connections, Texts{"hosts[0]"});
  EXPECT_EQ(mover.ciphertexts, Texts{"notes"});
  EXPECT_EQ(options["password"], (core::Json{{"secretRef", "s"}}));
  EXPECT_EQ(options["auth"]["basic"]["password"], "");
  EXPECT_EQ(options["ssl"]["key"], "/etc/pki/client.key");
  EXPECT_EQ(options["response"]["pagination"][1]["set"]["value"], "0");
  EXPECT_EQ(options["client_secret"], (core::Json{{"secretRef", "already"}}));

  // A keeper is told of a list's ciphertext once, and reads a reference and its default as its
  // agent does: Telegraf keeps "${K:d3fault}" as written.
  core::Json kept = core::parse_json(R"({
    "tokens": ["ENC[PKCS7,a]", "ENC[PKCS7,b]"], "password": "${PW:-d3fault}", "api_key": "${K:d3fault}",
    "is_secret": true
  })");
  Recorded keeper(false);
  apply_credential_rule(kept, {CredentialAgent::telegraf, "inputs.http", "t.conf"}, keeper);
  EXPECT_EQ(keeper.credentials, (Texts{"api_key @ api_key", "password @ password"}));
  EXPECT_EQ(keeper.ciphertexts, Texts{"tokens"});
}

// A password's option never names a file: a value that reads as a path is the password itself,
// to a keeper and a mover alike; a key's or token's may name its file.
TEST(CredentialWalk, APasswordNeverNamesAFile) {
  const std::string text = R"({"password": "/Sup3r", "ssl": {"keystore_password": "C:\\x1"},
    "passwords": ["/a1"], "token": "/run/secrets/t", "api_key": "./k.json", "ssl_key": "/etc/k.pem"})";
  core::Json kept = core::parse_json(text);
  Recorded keeper(false);
  apply_credential_rule(kept, {CredentialAgent::telegraf, "inputs.http", "t.conf"}, keeper);
  EXPECT_EQ(keeper.credentials, (Texts{"password @ password", "passwords @ passwords",
                                       "ssl.keystore_password @ ssl.keystore_password"}));

  core::Json moved = core::parse_json(text);
  Recorded mover(true);
  apply_credential_rule(moved, {CredentialAgent::beats, "output.elasticsearch", "f.yml"}, mover);
  EXPECT_EQ(mover.credentials, (Texts{"password @ password", "passwords @ passwords[0]",
                                      "ssl.keystore_password @ ssl.keystore_password"}));
  EXPECT_EQ(moved["token"], "/run/secrets/t");
}

// Headers by the header rule in every map, declared a secret or not: the remote-write recipe
// (a declared map) is quiet; a credential header, a value of a credential's shape under any
// name (a list of them too) and a transform or an Alloy header block that sets one are found;
// an identity is none whatever its value.
TEST(CredentialWalk, HeadersByNameOrShape) {
  core::Json recipe = core::parse_json(R"({"headers": {
    "Content-Type": "application/x-protobuf", "Content-Encoding": "snappy",
    "X-Prometheus-Remote-Write-Version": "0.1.0", "User-Agent": "telegraf/1.30.0", "Accept": "*/*"}})");
  Recorded quiet(false);
  apply_credential_rule(recipe, {CredentialAgent::telegraf, "outputs.http", "t.conf"}, quiet);
  EXPECT_EQ(quiet.credentials, Texts{});
  EXPECT_EQ(quiet.connections, Texts{});

  core::Json options = core::parse_json(R"({
    "headers": {"Authorization": "Bearer h1", "X-Custom": "Token h2", "X-Tenant": "acme",
                "X-Scope-OrgID": "0123456789abcdef0123456789abcdef", "uptrace-dsn": "https://h3@api.uptrace.dev/1",
                "X-Partition-Key": "device-17", "X-Trace": ["a", "Bearer h4"], "X-Ref": "Bearer ${TOKEN}"},
    "request": {"transforms": [{"set": {"target": "header.X-Custom", "value": "Bearer h5"}},
                               {"set": {"target": "header.X-Tenant", "value": "acme"}}]},
    "header": [{"key": "X-Scope-OrgID", "value": "acme"}, {"key": "X-Api-Key", "value": "h6"},
               {"key": "X-Tenant", "value": "ApiKey h7"}]
  })");
  Recorded keeper(false);
  apply_credential_rule(options, {CredentialAgent::telegraf, "outputs.http", "t.conf"}, keeper);
  EXPECT_EQ(keeper.credentials,
            (Texts{"header.value @ header.value", "header.value @ header.value",
                   "headers.Authorization @ headers.Authorization", "headers.X-Custom @ headers.X-Custom",
                   "headers.X-Trace @ headers.X-Trace", "headers.uptrace-dsn @ headers.uptrace-dsn",
                   "request.transforms.set.header.X-Custom @ request.transforms.set.value"}));

  // A mover takes a value of a credential's shape, a reference among them, and leaves the rest.
  Recorded mover(true);
  apply_credential_rule(options, {CredentialAgent::beats, "output.elasticsearch", "f.yml"}, mover);
  EXPECT_EQ(mover.credentials,
            (Texts{"header.value @ header[1].value", "header.value @ header[2].value",
                   "headers.Authorization @ headers.Authorization", "headers.X-Custom @ headers.X-Custom",
                   "headers.X-Ref @ headers.X-Ref", "headers.X-Trace @ headers.X-Trace[1]",
                   "headers.uptrace-dsn @ headers.uptrace-dsn",
                   "request.transforms.set.header.X-Custom @ request.transforms[0].set.value"}));
  EXPECT_EQ(options["headers"]["X-Tenant"], "acme");
  EXPECT_EQ(options["header"][0]["value"], "acme");
}

}  // namespace
}  // namespace hv::spec
