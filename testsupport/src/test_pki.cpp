// The private test CA: EC P-256 keys and X.509 certificates made with OpenSSL at test time.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "hv/test/platform_double.hpp"

namespace hv::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Each call yields a fresh key. The deleter is a function pointer, so it has to be handed over
// together with the raw key for the owner to free it.
KeyPtr make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("test PKI: cannot make a key");
  return KeyPtr(key, EVP_PKEY_free);
}

enum class Use { Ca, Server, Client };

// The context supplies the certificates that symbolic values refer to: "hash" digests the public
// key of cert, and "keyid:always" copies the key identifier of issuer. Both must therefore be set
// before this is called. X509_add_ext stores its own copy, appended because of the -1, so ext is
// freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("test PKI: bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer and issuer_key give a self-signed root: the certificate becomes its own signer and
// its own key signs it. Otherwise both must belong to the same CA, or the signature will not
// verify under the issuer named in the certificate.
CertPtr make_cert(EVP_PKEY* key, const char* cn, Use use, X509* issuer, EVP_PKEY* issuer_key,
                  long serial) {
  CertPtr cert(X509_new(), X509_free);
  X509* x = cert.get();
  // The encoded version counts from zero, so 2 means X.509 v3, the version that permits
  // extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Starting an hour in the past tolerates small clock differences; the end lies 3600 * 24 * 365 =
  // 31,536,000 seconds, or 365 days, ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
  X509_set_pubkey(x, key);
  // This pointer refers to the name inside the certificate, so the entries below edit it in place
  // and it must not be freed.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("halvornctl tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // For a root, the issuer name is copied from the subject just built, so the subject entries have
  // to come first.
  X509* signer = issuer != nullptr ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  add_ext(x, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_ext(x, signer, NID_authority_key_identifier, "keyid:always");
  switch (use) {
    case Use::Ca:
      add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Use::Server:
      add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE");
      add_ext(x, signer, NID_key_usage, "critical,digitalSignature");
      add_ext(x, signer, NID_ext_key_usage, "serverAuth");
      // Clients match the address or host name they dialled against these entries, so connecting
      // by any other name fails verification.
      add_ext(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
      break;
    case Use::Client:
      add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE");
      add_ext(x, signer, NID_key_usage, "critical,digitalSignature");
      add_ext(x, signer, NID_ext_key_usage, "clientAuth");
      break;
  }
  // Signing comes last because the signature covers every field and extension above; a later
  // change would invalidate it.
  if (X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    throw std::runtime_error("test PKI: cannot sign");
  }
  return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || PEM_write_X509(f, cert) != 1) throw std::runtime_error("test PKI: write");
  std::fclose(f);
}

// The null cipher and passphrase arguments leave the PEM key unencrypted, so it can be loaded
// without a prompt.
void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("test PKI: write");
  }
  std::fclose(f);
}

TestPki make_pki() {
  TestPki pki;
  std::random_device rd;
  // The process id and a random number keep concurrent test runs out of each other's directories.
  pki.dir = std::filesystem::temp_directory_path() /
            ("hv-test-pki-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(pki.dir);
  auto file = [&](const char* name) { return pki.dir / name; };

  KeyPtr ca_key = make_key();
  CertPtr ca = make_cert(ca_key.get(), "halvornctl test CA", Use::Ca, nullptr, nullptr, 1);
  KeyPtr server_key = make_key();
  CertPtr server = make_cert(server_key.get(), "127.0.0.1", Use::Server, ca.get(), ca_key.get(), 2);
  KeyPtr client_key = make_key();
  CertPtr client = make_cert(client_key.get(), "test-agent", Use::Client, ca.get(), ca_key.get(), 3);

  // A second, unrelated root issues a server certificate with the same names as the good one, so a
  // peer trusting only ca.pem rejects it for its chain, not its name. Serials may repeat here
  // because they need to be unique only per issuer.
  KeyPtr unknown_key = make_key();
  CertPtr unknown = make_cert(unknown_key.get(), "unknown test CA", Use::Ca, nullptr, nullptr, 1);
  KeyPtr untrusted_key = make_key();
  CertPtr untrusted =
      make_cert(untrusted_key.get(), "127.0.0.1", Use::Server, unknown.get(), unknown_key.get(), 2);
  KeyPtr stranger_key = make_key();
  CertPtr stranger =
      make_cert(stranger_key.get(), "stranger", Use::Client, unknown.get(), unknown_key.get(), 3);

  // Neither CA private key is written out, so no further certificates can be issued once this
  // function returns.
  pki.ca_cert = file("ca.pem");
  pki.server_cert = file("server.pem");
  pki.server_key = file("server-key.pem");
  pki.client_cert = file("client.pem");
  pki.client_key = file("client-key.pem");
  pki.unknown_ca_cert = file("unknown-ca.pem");
  pki.untrusted_server_cert = file("untrusted-server.pem");
  pki.untrusted_server_key = file("untrusted-server-key.pem");
  pki.stranger_cert = file("stranger.pem");
  pki.stranger_key = file("stranger-key.pem");
  write_cert(pki.ca_cert, ca.get());
  write_cert(pki.server_cert, server.get());
  write_key(pki.server_key, server_key.get());
  write_cert(pki.client_cert, client.get());
  write_key(pki.client_key, client_key.get());
  write_cert(pki.unknown_ca_cert, unknown.get());
  write_cert(pki.untrusted_server_cert, untrusted.get());
  write_key(pki.untrusted_server_key, untrusted_key.get());
  write_cert(pki.stranger_cert, stranger.get());
  write_key(pki.stranger_key, stranger_key.get());
  return pki;
}

// Ties the directory's lifetime to the object. Cleanup uses the error_code overload so that a
// failed removal is ignored instead of throwing out of the destructor.
struct PkiHolder {
  TestPki pki = make_pki();
  ~PkiHolder() {
    std::error_code ec;
    std::filesystem::remove_all(pki.dir, ec);
  }
};

}  // namespace

// The first call generates everything, and later calls share the same files. Initialisation of the
// local static is thread-safe, and the files stay until static destruction at normal process exit.
const TestPki& TestPki::get() {
  static PkiHolder holder;
  return holder.pki;
}

}  // namespace hv::test
