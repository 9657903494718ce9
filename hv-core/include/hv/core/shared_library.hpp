// System libraries that only some commands need (the HTTP client, TLS, digests), opened on
// first use rather than at start-up, so that a command that never needs them does not pay
// for loading them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace hv::core {

class SharedLibrary {
 public:
  // `sonames` are tried in order, each by its name on the system's library path.
  explicit SharedLibrary(std::vector<std::string> sonames);
  // One of the program's own libraries, by its file name ("libhv-yaml.so"): opened by its
  // full path from the first of `own_library_dirs()` that holds it, and used only when the
  // build id it exports (hv_build_id) is the program's own.
  static SharedLibrary own(std::string file);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol, opening the library on the first call. Thread-safe.
  // Throws hv::Error when the library cannot be opened or has no such symbol.
  void* symbol(const char* name);

  template <class Fn>
  Fn function(const char* name) {
    return reinterpret_cast<Fn>(symbol(name));
  }

 private:
  struct OwnTag {};
  SharedLibrary(OwnTag, std::string file);
  void open();

  std::vector<std::string> sonames_;
  bool own_ = false;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string failure_;
};

// The id of the program's build (its source revision and build folder), which each of its own
// libraries exports as the text hv_build_id.
const char* program_build_id() noexcept;

// The folder of the running program.
std::string program_dir();

// Where the program's own libraries (the script engine, the YAML reader) are looked for, in
// order: `<prefix>/lib/halvornctl` when the program is installed as `<prefix>/bin/halvornctl`,
// then the program's own folder (the build tree keeps them beside the program). They are opened
// from there only, never by a name looked up on a search path that the environment could
// redirect.
std::vector<std::string> own_library_dirs();

// The full path of the program's own library `file` in the first of `own_library_dirs()` that
// holds it. Throws hv::Error, naming the library and every folder looked in, when none does.
std::string own_library_path(const std::string& file);

// The system's OpenSSL 3 libcrypto, opened on first use (by the HTTP transport).
SharedLibrary& crypto_library();

// Defines, in the current namespace, a function NAME that forwards to the function of the
// same name in LIBRARY (an expression giving a SharedLibrary&), with the type that the
// library's header declares for it. The symbol is looked up once.
#define HV_LAZY_FUNCTION(LIBRARY, NAME)                                          \
  template <class... Args>                                                       \
  auto NAME(Args... args) {                                                      \
    static const auto fn = (LIBRARY).function<decltype(&::NAME)>(#NAME);         \
    return fn(args...);                                                          \
  }

}  // namespace hv::core
