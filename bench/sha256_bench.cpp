// Digests of FILES texts of about 300 bytes (the size of a spec file), as a status run without
// a stat cache computes them for a tree, in a process of its own: with the built-in SHA-256, or
// with libcrypto opened on first use and its algorithm looked up once (what the program did
// before). Run by bench/sha256_bench.sh.
//
//   sha256_bench builtin|libcrypto FILES
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hv/core/sha256.hpp"

namespace {

struct Crypto {
  void* (*ctx_new)();
  const void* (*fetch)(void*, const char*, const char*);
  int (*init)(void*, const void*, void*);
  int (*update)(void*, const void*, std::size_t);
  int (*final)(void*, unsigned char*, unsigned int*);
};

template <class F>
void bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  if (f == nullptr) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool builtin = std::strcmp(argv[1], "builtin") == 0;
  const std::size_t files = std::strtoul(argv[2], nullptr, 10);
  std::vector<std::string> texts(files);
  for (std::size_t i = 0; i < files; ++i) {
    texts[i] = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web" + std::to_string(i) +
               "\"\nowner = \"ops\"\nlabels = { team = \"team1\" }\n\n[spec]\nprecedence = 10\n"
               "agentKind = \"telegraf\"\nselector = { matchLabels = { role = \"web\" } }\n\n[spec.tags]\n"
               "env = \"prod\"\nfile = \"" + std::to_string(i) + "\"\n";
  }
  unsigned sum = 0;
  if (builtin) {
    hv::core::Sha256 d;
    for (const std::string& t : texts) {
      d.restart();
      d.update({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
      sum += d.finish()[0];
    }
  } else {
    void* lib = ::dlopen("libcrypto.so.3", RTLD_NOW);
    if (lib == nullptr) return 2;
    Crypto c{};
    bind(lib, "EVP_MD_CTX_new", c.ctx_new);
    bind(lib, "EVP_MD_fetch", c.fetch);
    bind(lib, "EVP_DigestInit_ex", c.init);
    bind(lib, "EVP_DigestUpdate", c.update);
    bind(lib, "EVP_DigestFinal_ex", c.final);
    const void* md = c.fetch(nullptr, "SHA256", nullptr);
    void* ctx = c.ctx_new();
    for (const std::string& t : texts) {
      unsigned char out[32];
      unsigned int len = 0;
      c.init(ctx, md, nullptr);
      c.update(ctx, t.data(), t.size());
      c.final(ctx, out, &len);
      sum += out[0];
    }
  }
  std::printf("%u\n", sum);
  return 0;
}
