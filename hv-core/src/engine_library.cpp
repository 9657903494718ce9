#include "hv/core/engine_library.hpp"

#include <mutex>

#include "hv/core/error.hpp"
#include "hv/core/process_limits.hpp"
#include "hv/core/shared_library.hpp"

namespace hv::core {

namespace {

// The script engine is opened on first use. Measured (bench/start_devices.sh, processor time,
// linked as usual over opened on first use): 1.9-2.3x on --version, --help, status and diff.
SharedLibrary& library() {
  static SharedLibrary engine = SharedLibrary::own("libhv-mozjs.so");
  return engine;
}

// Opens the library and starts the engine, once; empty when it started.
const std::string& start_failure() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    try {
      auto init = library().function<int (*)()>("hv_mozjs_init");
      if (init() != 0) {
        // The engine reserves its memory as it starts: under a memory limit of the process's
        // own (ulimit -v of 2 GB or less), that limit is what it most likely met.
        failure = "the script engine failed to start";
        if (const std::string limit = memory_limit_text(); !limit.empty()) failure += " under the process's " + limit;
      }
    } catch (const Error& e) {
      failure = e.message();
    }
  });
  return failure;
}

}  // namespace

void* engine_symbol(const char* name) {
  if (const std::string& failure = start_failure(); !failure.empty()) throw Error(failure);
  return library().symbol(name);
}

}  // namespace hv::core
