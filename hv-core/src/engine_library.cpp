#include "hv/core/engine_library.hpp"

#include <dlfcn.h>

#include <mutex>

#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"

namespace hv::core {

namespace {

std::once_flag g_once;
void* g_handle = nullptr;
std::string g_failure;

void open_library() {
  // Only the copy beside the executable is opened: never a name looked up on a search path
  // that the environment could redirect.
  std::string path = program_dir() + "/libhv-mozjs.so";
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    g_failure = "cannot load the script engine " + path + ": " + (why ? why : "unknown error");
    return;
  }
  auto init = reinterpret_cast<int (*)()>(::dlsym(h, "hv_mozjs_init"));
  if (init == nullptr || init() != 0) {
    g_failure = "the script engine failed to start";
    return;
  }
  g_handle = h;
}

}  // namespace

void* engine_library() {
  std::call_once(g_once, open_library);
  if (g_handle == nullptr) throw Error(g_failure);
  return g_handle;
}

void* engine_symbol(const char* name) {
  void* h = engine_library();
  void* sym = ::dlsym(h, name);
  if (sym == nullptr) throw Error(std::string("the script engine has no function ") + name);
  return sym;
}

}  // namespace hv::core
