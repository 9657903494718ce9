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

  // A keeper is told of a list's ciphertext once, and reads a reference's default as its
  // agent does.
  core::Json kept = core::parse_json(R"({
    "tokens": ["ENC[PKCS7,a]", "ENC[PKCS7,b]"], "password": "${PW:-d3fault}", "api_key": "${K:d3fault}",
    "is_secret": true
  })");
  Recorded keeper(false);
  apply_credential_rule(kept, {CredentialAgent::telegraf, "inputs.http", "t.conf"}, keeper);
  EXPECT_EQ(keeper.credentials, Texts{"password @ password"});
  EXPECT_EQ(keeper.ciphertexts, Texts{"tokens"});
}

}  // namespace
}  // namespace hv::spec
