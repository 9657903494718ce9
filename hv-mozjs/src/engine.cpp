#include "hv/mozjs/engine.h"

#include <elf.h>
#include <link.h>

#include <js/AllocPolicy.h>
#include <js/BuildId.h>
#include <js/Initialization.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "engine_internal.hpp"

namespace {
std::once_flag g_once;
int g_status = -1;

// Never freed: read by the exit handler.
std::mutex g_shutdown_mutex;
bool g_shutdown_registered = false;
std::vector<void (*)()>* g_shutdown_hooks = new std::vector<void (*)()>();

// How long the process waits at exit for the engine to shut down. Shutting down waits for
// the engine's helper threads to finish what they run, and an optimising compile the engine
// started in the background for a module it already runs (its second tier) is not cut short
// within a function: for one large function that takes minutes. The process never needs
// that code (the compiled-module cache gets its optimised code from a process of its own),
// so past this wait it ends without the engine's shutdown.
constexpr std::chrono::milliseconds kShutdownWait{500};

// The hooks, then the engine's shutdown, on a thread of their own, waited for at most
// kShutdownWait: true when they finished.
bool shut_down_engine_in_time(std::vector<void (*)()> hooks) {
  struct Shutdown {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  // Shared with the thread, which may outlive the wait: the last of the two to let go frees
  // it (so a process that ends normally leaves nothing allocated behind it).
  auto state = std::make_shared<Shutdown>();
  try {
    std::thread([state, hooks = std::move(hooks)] {
      for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
      JS_ShutDown();
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  return state->done_cv.wait_for(lock, kShutdownWait, [&state] { return state->done; });
}

// Registered with on_exit, which hands over the exit status: the process ends with it when
// the engine does not shut down in time.
void shut_down(int status, void*) {
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> lock(g_shutdown_mutex);
    hooks = *g_shutdown_hooks;
  }
  if (shut_down_engine_in_time(std::move(hooks))) return;
  // The helper threads still run: the static destructors must not (they destroy the locks
  // the threads wait on). What the program wrote is flushed first.
  std::fflush(nullptr);
  ::_exit(status);
}

// The GNU build id of the loaded object that holds `address`, as hex digits; empty when the
// object carries none.
struct BuildIdSearch {
  std::uintptr_t address;
  std::string hex;
};

int find_build_id(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<BuildIdSearch*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    holds = ph.p_type == PT_LOAD && search->address >= start && search->address - start < ph.p_memsz;
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, p, sizeof note);
      const unsigned char* name = p + sizeof note;
      const unsigned char* desc = name + ((note.n_namesz + 3) & ~3u);
      const unsigned char* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        search->hex = hv::mozjs::hex_text(desc, note.n_descsz);
        return 1;
      }
      p = next;
    }
  }
  return 1;
}

std::string build_id_of(const void* address) {
  BuildIdSearch search{reinterpret_cast<std::uintptr_t>(address), {}};
  dl_iterate_phdr(find_build_id, &search);
  return search.hex;
}

// The engine and this library, as built: compiled code the engine saved is only taken back
// by the very same build (the engine adds the processor's features itself).
const std::string& process_build_id() {
  static const std::string id = [] {
    const std::string engine = build_id_of(reinterpret_cast<const void*>(&JS_Init));
    const std::string glue = build_id_of(reinterpret_cast<const void*>(&hv_mozjs_init));
    return engine.empty() || glue.empty() ? std::string() : "hv-mozjs-102;" + engine + ";" + glue;
  }();
  return id;
}

bool build_id_op(JS::BuildIdCharVector* out) {
  // Without build ids the saved self-hosted code (which never leaves the process) still
  // needs a tag; hv::mozjs::engine_build_known() keeps compiled code out of files then.
  const std::string& id = process_build_id();
  const std::string_view text = id.empty() ? std::string_view("hv-mozjs-102") : std::string_view(id);
  return out->append(text.data(), text.size());
}
}  // namespace

void hv::mozjs::shut_down_at_exit(void (*hook)()) {
  std::lock_guard<std::mutex> lock(g_shutdown_mutex);
  if (hook != nullptr) g_shutdown_hooks->push_back(hook);
  if (!g_shutdown_registered) {
    g_shutdown_registered = true;
    ::on_exit(shut_down, nullptr);
  }
}

std::string hv::mozjs::hex_text(const void* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

bool hv::mozjs::engine_build_known() { return !process_build_id().empty(); }

extern "C" int hv_mozjs_init(void) {
  // The engine is started once; it is shut down at exit by shut_down_at_exit, which the
  // units register as soon as they create contexts.
  std::call_once(g_once, [] {
    JS::SetProcessBuildIdOp(build_id_op);
    g_status = JS_Init() ? 0 : -1;
  });
  return g_status;
}

extern "C" void hv_mozjs_free(void* p) { std::free(p); }
