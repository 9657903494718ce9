#include "hv/mozjs/engine.h"

#include <js/Initialization.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine_internal.hpp"

namespace {
std::once_flag g_once;
int g_status = -1;

// Never freed: read by the exit handler.
std::mutex g_shutdown_mutex;
bool g_shutdown_registered = false;
std::vector<void (*)()>* g_shutdown_hooks = new std::vector<void (*)()>();

void shut_down() {
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> lock(g_shutdown_mutex);
    hooks = *g_shutdown_hooks;
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  JS_ShutDown();
}
}  // namespace

void hv::mozjs::shut_down_at_exit(void (*hook)()) {
  std::lock_guard<std::mutex> lock(g_shutdown_mutex);
  if (hook != nullptr) g_shutdown_hooks->push_back(hook);
  if (!g_shutdown_registered) {
    g_shutdown_registered = true;
    std::atexit(shut_down);
  }
}

extern "C" int hv_mozjs_init(void) {
  // The engine is started once; it is shut down at exit by shut_down_at_exit, which the
  // units register as soon as they create contexts.
  std::call_once(g_once, [] { g_status = JS_Init() ? 0 : -1; });
  return g_status;
}

extern "C" void hv_mozjs_free(void* p) { std::free(p); }
