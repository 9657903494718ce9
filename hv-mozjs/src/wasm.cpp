// WebAssembly modules in SpiderMonkey: compilation on one long-lived context, and one fresh
// context per run with our own WASI preview 1 functions.
//
// Compilation happens on a private thread whose context lives as long as the process, with
// one of the engine's tiers at a time: a compile is done when it returns, nothing of it goes
// on in the background (whose cost the caller could not bound), and the engine's helper
// threads never outlive the runtime that started them. Runs create a context of their
// own on the calling thread, instantiate the shared module in it and destroy everything
// again, so no state crosses from one run to the next.
#include "hv/mozjs/wasm.h"

#include <js/ArrayBuffer.h>
#include <js/AllocPolicy.h>
#include <js/BuildId.h>
#include <js/BigInt.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/RealmOptions.h>
#include <js/Promise.h>
#include <js/Stack.h>
#include <js/StreamConsumer.h>
#include <js/WasmModule.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_internal.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the WASI functions copy values in the host's byte order");

namespace {

char* dup_text(std::string_view s) {
  auto* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// ---------------------------------------------------------------------------------------
// Contexts

// The self-hosted code is parsed by the first context and decoded from this copy by the
// later ones, which makes creating a context several times cheaper. Never freed: contexts
// on other threads may still use it while the process ends.
std::mutex g_self_hosted_mutex;
std::atomic<bool> g_self_hosted_ready{false};
std::vector<uint8_t>* g_self_hosted = new std::vector<uint8_t>();

bool save_self_hosted(JSContext*, JS::SelfHostedCache cache) {
  g_self_hosted->assign(cache.begin(), cache.end());
  return true;
}

// The native stack the engine may use on this thread: the thread's stack less a margin for
// the frames below the engine and for the host functions.
size_t stack_quota() {
  size_t size = 1024 * 1024;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    size_t s = 0;
    if (pthread_attr_getstacksize(&attr, &s) == 0 && s > 0) size = s;
    pthread_attr_destroy(&attr);
  }
  size = std::min<size_t>(size, 64 * 1024 * 1024);
  size_t margin = std::max<size_t>(size / 8, 128 * 1024);
  return size > 2 * margin ? size - margin : size / 2;
}

const JSClass kGlobalClass = {"HvWasmGlobal", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

void report_stream_error(JSContext* cx, size_t code);
bool consume_stream(JSContext* cx, JS::HandleObject, JS::MimeType, JS::StreamConsumer* consumer);

// What a context is for: running modules, compiling them (also from the engine's saved
// encoding, which only the streaming interface takes), or compiling them with the
// optimising tier alone, the one whose code the engine can save.
enum class ContextKind { Run, Compile, CompileOptimized };

class Context {
 public:
  explicit Context(ContextKind kind = ContextKind::Run) {
    if (hv_mozjs_init() != 0) return;
    cx_ = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (cx_ == nullptr) return;
    JS_SetNativeStackQuota(cx_, stack_quota());
    JS::ContextOptionsRef(cx_).setWasm(true);
    if (kind == ContextKind::CompileOptimized) JS::ContextOptionsRef(cx_).setWasmBaseline(false).setWasmIon(true);
    if (kind != ContextKind::Run) {
      // Streaming compiles settle a promise from the engine's helper threads; the internal
      // queues must be in place before the self-hosted code is set up.
      if (!js::UseInternalJobQueues(cx_)) {
        JS_DestroyContext(cx_);
        cx_ = nullptr;
        return;
      }
      JS::InitConsumeStreamCallback(cx_, consume_stream, report_stream_error);
    }
    bool ok;
    if (g_self_hosted_ready.load(std::memory_order_acquire)) {
      ok = JS::InitSelfHostedCode(cx_, JS::SelfHostedCache(*g_self_hosted));
    } else {
      std::lock_guard<std::mutex> lock(g_self_hosted_mutex);
      if (g_self_hosted_ready.load(std::memory_order_relaxed)) {
        ok = JS::InitSelfHostedCode(cx_, JS::SelfHostedCache(*g_self_hosted));
      } else {
        ok = JS::InitSelfHostedCode(cx_, nullptr, save_self_hosted);
        if (ok && !g_self_hosted->empty()) g_self_hosted_ready.store(true, std::memory_order_release);
      }
    }
    if (!ok) {
      JS_DestroyContext(cx_);
      cx_ = nullptr;
    }
  }
  ~Context() {
    if (cx_ != nullptr) JS_DestroyContext(cx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  JSContext* get() const { return cx_; }

 private:
  JSContext* cx_ = nullptr;
};

// The pending exception as text ("RuntimeError: unreachable executed"), cleared.
std::string exception_text(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) return "the engine stopped the run without an exception";
  JS::RootedValue value(cx);
  bool got = JS_GetPendingException(cx, &value);
  JS_ClearPendingException(cx);
  if (!got) return "unknown exception";
  // An exception the module threw with its own tag and never caught has no text of its own.
  if (value.isObject() && std::string_view(JS::GetClass(&value.toObject())->name) == "WebAssembly.Exception") {
    return "the module threw an uncaught exception";
  }
  JS::RootedString text(cx, JS::ToString(cx, value));
  if (text == nullptr) {
    JS_ClearPendingException(cx);
    return "exception without a text";
  }
  JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx, text);
  if (!utf8) {
    JS_ClearPendingException(cx);
    return "exception without a text";
  }
  return utf8.get();
}

bool get_object(JSContext* cx, JS::HandleObject obj, const char* name,
                JS::MutableHandleObject out) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) return false;
  if (!v.isObject()) {
    JS_ReportErrorASCII(cx, "%s is not an object", name);
    return false;
  }
  out.set(&v.toObject());
  return true;
}

// ---------------------------------------------------------------------------------------
// Streaming compiles

// Receives the engine's optimised encoding of a module compiled from a stream; called on one
// of the engine's helper threads.
class EncodingSink final : public JS::OptimizedEncodingListener {
 public:
  MozExternalRefCountType MOZ_XPCOM_ABI AddRef() override { return ++refs_; }
  MozExternalRefCountType MOZ_XPCOM_ABI Release() override {
    const MozExternalRefCountType left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void storeOptimizedEncoding(const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      encoding_.assign(bytes, bytes + length);
      stored_ = true;
    } catch (const std::bad_alloc&) {
      stored_ = false;
    }
  }
  // Moves the encoding out; false when none was stored.
  bool take(std::vector<uint8_t>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stored_) return false;
    *out = std::move(encoding_);
    stored_ = false;
    return true;
  }

 private:
  ~EncodingSink() override = default;
  std::atomic<MozExternalRefCountType> refs_{0};
  std::mutex mutex_;
  std::vector<uint8_t> encoding_;
  bool stored_ = false;
};

// What the next streaming compile on this thread reads.
struct StreamSource {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  bool encoded = false;  // the engine's saved encoding rather than module bytes
  JS::OptimizedEncodingListener* listener = nullptr;  // wants the optimised encoding
};

thread_local const StreamSource* t_stream = nullptr;

// The whole stream is at hand, so it is handed over at once, before the callback returns.
bool consume_stream(JSContext* cx, JS::HandleObject, JS::MimeType, JS::StreamConsumer* consumer) {
  const StreamSource* source = t_stream;
  t_stream = nullptr;  // one stream per compile
  if (source == nullptr) {
    JS_ReportErrorASCII(cx, "no module to compile");
    return false;
  }
  if (source->encoded) {
    consumer->consumeOptimizedEncoding(source->bytes, source->length);
    return true;
  }
  // A refused chunk ends the stream: the compile has already failed.
  if (source->length > 0 && !consumer->consumeChunk(source->bytes, source->length)) return true;
  consumer->streamEnd(source->listener);
  return true;
}

void report_stream_error(JSContext* cx, size_t code) {
  JS_ReportErrorASCII(cx, "the module stream failed (%zu)", code);
}

// Compiles through WebAssembly.compileStreaming and waits for the outcome (the internal
// job queue blocks until the helper threads are done): the module object, or null with the
// engine's text in *error.
JSObject* compile_streaming(JSContext* cx, JS::HandleObject global, const StreamSource& source,
                            std::string* error) {
  JS::RootedObject wasm(cx);
  JS::RootedValue compile(cx);
  JS::RootedObject stream(cx, JS_NewPlainObject(cx));
  if (stream == nullptr || !get_object(cx, global, "WebAssembly", &wasm) ||
      !JS_GetProperty(cx, wasm, "compileStreaming", &compile)) {
    *error = exception_text(cx);
    return nullptr;
  }
  if (!compile.isObject()) {
    *error = "the engine compiles no streams here";
    return nullptr;
  }
  JS::RootedValueArray<1> args(cx);
  args[0].setObject(*stream);
  JS::RootedValue this_value(cx, JS::ObjectValue(*wasm));
  JS::RootedValue promise(cx);
  t_stream = &source;
  const bool called = JS::Call(cx, this_value, compile, args, &promise);
  if (called) js::RunJobs(cx);
  t_stream = nullptr;
  if (!called) {
    *error = exception_text(cx);
    return nullptr;
  }
  JS::RootedObject settled(cx, promise.isObject() ? &promise.toObject() : nullptr);
  if (settled == nullptr || !JS::IsPromiseObject(settled)) {
    *error = "the engine returned no promise";
    return nullptr;
  }
  JS::RootedValue result(cx, JS::GetPromiseResult(settled));
  switch (JS::GetPromiseState(settled)) {
    case JS::PromiseState::Fulfilled:
      if (result.isObject()) return &result.toObject();
      *error = "the engine returned no module";
      return nullptr;
    case JS::PromiseState::Rejected:
      JS_SetPendingException(cx, result);
      *error = exception_text(cx);
      return nullptr;
    default:
      *error = "the compilation did not finish";
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// The compiler thread

struct CompileJob {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  bool encoded = false;  // the bytes are the engine's saved encoding of a module
  bool optimise = true;  // the optimising tier alone, else the baseline tier alone
  RefPtr<JS::WasmModule> module;
  std::string error;
  bool done = false;
};

void compile_on(JSContext* cx, JS::HandleObject global, CompileJob& job) {
  JSAutoRealm realm(cx, global);
  if (job.encoded) {
    {
      StreamSource source;
      source.bytes = job.bytes;
      source.length = job.length;
      source.encoded = true;
      JS::RootedObject module(cx, compile_streaming(cx, global, source, &job.error));
      if (module != nullptr) {
        job.module = JS::GetWasmModule(module);
        if (!job.module) job.error = "the engine returned no module";
      }
    }
    JS_GC(cx);
    return;
  }
  {
    // The engine reads the caller's bytes in place (it copies what it keeps): no copy of a
    // large module is made here. The buffer is detached below, before the bytes go back.
    JS::RootedObject buffer(cx, job.length > 0 ? JS::NewArrayBufferWithUserOwnedContents(
                                                     cx, job.length, const_cast<uint8_t*>(job.bytes))
                                               : JS::NewArrayBuffer(cx, 0));
    if (buffer == nullptr) {
      job.error = exception_text(cx);
      return;
    }
    struct Detach {
      JSContext* cx;
      JS::HandleObject buffer;
      ~Detach() {
        JS::RootedValue pending(cx);
        const bool had = JS_IsExceptionPending(cx) && JS_GetPendingException(cx, &pending);
        JS_ClearPendingException(cx);
        if (!JS::DetachArrayBuffer(cx, buffer)) JS_ClearPendingException(cx);
        if (had) JS_SetPendingException(cx, pending);
      }
    } detach{cx, buffer};
    JS::RootedObject wasm(cx);
    JS::RootedValue ctor(cx);
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*buffer);
    JS::RootedObject module(cx);
    // One tier alone: the engine never goes on optimising in the background (its other tier
    // would, after a baseline compile of a large module), so what it costs ends here.
    JS::ContextOptionsRef(cx).setWasmBaseline(!job.optimise).setWasmIon(job.optimise);
    if (!get_object(cx, global, "WebAssembly", &wasm) ||
        !JS_GetProperty(cx, wasm, "Module", &ctor) || !JS::Construct(cx, ctor, args, &module)) {
      job.error = exception_text(cx);
      return;
    }
    job.module = JS::GetWasmModule(module);
    if (!job.module) job.error = "the engine returned no module";
  }
  // Drop the copy of the bytes and the module object now rather than at some later
  // collection; the compiled module lives on in job.module.
  JS_GC(cx);
}

class Compiler {
 public:
  // Starts the compiler thread, which makes its context while the caller goes on (reading
  // and preparing the module it is about to compile). A failure is reported by compile().
  void start() {
    std::unique_lock<std::mutex> lock(mutex_);
    start_locked();
  }

  // Compiles on the compiler thread and waits for the result.
  void compile(CompileJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::string error = start_locked(); !error.empty()) {
      job.error = error;
      return;
    }
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
  }

 private:
  std::string start_locked() {
    if (thread_.joinable()) return {};
    try {
      thread_ = std::thread(&Compiler::loop, this);
    } catch (const std::exception& e) {
      return std::string("starting the compiler thread: ") + e.what();
    }
    hv::mozjs::shut_down_at_exit(stop_compiler);
    return {};
  }

  void loop() {
    pthread_setname_np(pthread_self(), "hv-wasm-compile");
    Context context(ContextKind::Compile);
    JSContext* cx = context.get();
    std::optional<JS::PersistentRootedObject> global;
    if (cx != nullptr) {
      JS::RealmOptions options;
      JSObject* g =
          JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
      if (g != nullptr) global.emplace(cx, g);
    }
    for (;;) {
      CompileJob* job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;  // quit_: the process is ending
        job = queue_.front();
        queue_.pop_front();
      }
      try {
        if (!global) {
          job->error = "the engine could not start";
        } else {
          JS::RootedObject g(cx, *global);
          compile_on(cx, g, *job);
        }
      } catch (const std::bad_alloc&) {
        job->module = nullptr;
        job->error = "out of memory";
      }
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      done_.notify_all();
    }
  }

  // Ends the thread (and with it its context) once the queue is empty.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  static void stop_compiler();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<CompileJob*> queue_;
  bool quit_ = false;
  std::thread thread_;
};

// Never destroyed: the exit handler stops its thread before the engine shuts down.
Compiler* compiler() {
  static Compiler* instance = new Compiler();
  return instance;
}

void Compiler::stop_compiler() { compiler()->stop(); }

// ---------------------------------------------------------------------------------------
// Runs

struct RunState {
  JSContext* cx = nullptr;
  uint64_t deadline = 0;
  std::atomic<bool> deadline_reached{false};
  bool interrupted = false;
  std::optional<int32_t> exit_code;
  // Set when a host function stopped the module: the run ends without a JS exception, which
  // code inside the module could otherwise catch.
  std::optional<std::string> host_trap;

  const uint8_t* stdin_data = nullptr;
  size_t stdin_length = 0;
  size_t stdin_pos = 0;
  std::vector<uint8_t> out;
  std::vector<uint8_t> err;
  size_t out_capacity = 0;
  size_t err_capacity = 0;
  bool closed[3] = {false, false, false};

  const char* const* args = nullptr;
  size_t arg_count = 0;
  uint64_t wall_clock_ns = 0;
  // Two byte cycles over 0x00..0x1f: the secure source serves random_get; the insecure one
  // is kept apart, as preview 1 hands out no insecure bytes.
  uint8_t secure_random = 0;
  uint8_t insecure_random = 0;

  JS::Rooted<JSObject*>* memory = nullptr;  // the exported memory, while the run has one
};

thread_local RunState* t_run = nullptr;

bool on_interrupt(JSContext*) {
  RunState* st = t_run;
  if (st != nullptr && st->deadline_reached.load(std::memory_order_acquire)) {
    st->interrupted = true;
    return false;  // ends the run with an uncatchable exception
  }
  return true;
}

}  // namespace

struct hv_wasm_engine {
  std::atomic<uint64_t> refs{1};
  std::atomic<uint64_t> epoch{0};
  std::mutex mutex;
  std::vector<RunState*> runs;
};

struct hv_wasm_module {
  std::atomic<uint64_t> refs{1};
  RefPtr<JS::WasmModule> module;
};

namespace {

// Registers a run with its engine for the length of a scope, so that the epoch can
// interrupt it; the context stays alive until the run is unregistered.
class Registration {
 public:
  Registration(hv_wasm_engine* engine, RunState* st) : engine_(engine), st_(st) {
    std::lock_guard<std::mutex> lock(engine_->mutex);
    engine_->runs.push_back(st_);
    if (engine_->epoch.load() >= st_->deadline) {
      st_->deadline_reached.store(true, std::memory_order_release);
      JS_RequestInterruptCallback(st_->cx);
    }
    t_run = st_;
  }
  ~Registration() {
    t_run = nullptr;
    std::lock_guard<std::mutex> lock(engine_->mutex);
    auto& runs = engine_->runs;
    runs.erase(std::remove(runs.begin(), runs.end(), st_), runs.end());
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  hv_wasm_engine* engine_;
  RunState* st_;
};

// ---------------------------------------------------------------------------------------
// WASI preview 1

enum Errno : uint16_t {
  kSuccess = 0,
  kEBADF = 8,
  kEFAULT = 21,
  kEINVAL = 28,
  kENOSYS = 52,
  kENOTDIR = 54,
  kENOTSOCK = 57,
  kENOTSUP = 58,
  kEOVERFLOW = 61,
  kESPIPE = 70,
};

constexpr uint8_t kFiletypeUnknown = 0;
constexpr uint64_t kRightFdRead = 1ull << 1;
constexpr uint64_t kRightFdWrite = 1ull << 6;
constexpr uint64_t kRightPollFdReadwrite = 1ull << 27;

// A view of the instance's linear memory, taken after the arguments are read and used
// without calling back into the engine.
class Memory {
 public:
  bool ok(uint64_t ptr, uint64_t len) const { return ptr <= size_ && len <= size_ - ptr; }
  uint8_t* at(uint64_t ptr) const { return data_ + ptr; }
  bool load_u32(uint64_t ptr, uint32_t* v) const {
    if (!ok(ptr, 4)) return false;
    std::memcpy(v, at(ptr), 4);
    return true;
  }
  bool load_u64(uint64_t ptr, uint64_t* v) const {
    if (!ok(ptr, 8)) return false;
    std::memcpy(v, at(ptr), 8);
    return true;
  }
  bool store_u32(uint64_t ptr, uint32_t v) const {
    if (!ok(ptr, 4)) return false;
    std::memcpy(at(ptr), &v, 4);
    return true;
  }
  bool store_u64(uint64_t ptr, uint64_t v) const {
    if (!ok(ptr, 8)) return false;
    std::memcpy(at(ptr), &v, 8);
    return true;
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class Call {
 public:
  Call(JSContext* cx, unsigned argc, JS::Value* vp)
      : cx(cx), args(JS::CallArgsFromVp(argc, vp)), st(*t_run) {}

  bool u32(unsigned i, uint32_t* out) {
    JS::HandleValue v = args.get(i);
    if (v.isInt32()) {
      *out = static_cast<uint32_t>(v.toInt32());
      return true;
    }
    uint32_t r = 0;
    if (!JS::ToUint32(cx, v, &r)) return false;
    *out = r;
    return true;
  }
  bool u64(unsigned i, uint64_t* out) {
    JS::HandleValue v = args.get(i);
    if (v.isBigInt()) {
      *out = JS::ToBigUint64(v.toBigInt());
      return true;
    }
    JS::BigInt* b = JS::ToBigInt(cx, v);
    if (b == nullptr) return false;
    *out = JS::ToBigUint64(b);
    return true;
  }
  bool memory(Memory* m) {
    if (st.memory == nullptr) return trap("the module exports no memory named \"memory\"");
    JS::RootedObject mem(cx, *st.memory);
    JS::RootedValue buffer(cx);
    if (!JS_GetProperty(cx, mem, "buffer", &buffer)) return false;
    if (!buffer.isObject() || !JS::IsArrayBufferObject(&buffer.toObject())) {
      return trap("the module's memory export is not a memory");
    }
    JSObject* ab = &buffer.toObject();
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    m->data_ = JS::GetArrayBufferData(ab, &shared, nogc);
    m->size_ = JS::GetArrayBufferByteLength(ab);
    return true;
  }
  bool ret(uint16_t e) {
    args.rval().setInt32(e);
    return true;
  }
  // Stops the module for good with `message`.
  bool trap(std::string message) {
    if (!st.host_trap) st.host_trap = std::move(message);
    return false;
  }

  // Checked every so many steps of a host function whose work grows with what the module
  // asks (iovec lists, subscriptions, random bytes), so that the time limit holds inside
  // the call too: true once the deadline has passed, and the run then ends as interrupted.
  bool past_deadline(uint64_t step) {
    if ((step & 4095) != 0 || !st.deadline_reached.load(std::memory_order_acquire)) return false;
    st.interrupted = true;
    return true;
  }

  bool is_open_stdio(uint32_t fd) const { return fd < 3 && !st.closed[fd]; }
  // For operations that no standard stream supports.
  bool stdio_or_badf(uint32_t fd, uint16_t e) { return ret(is_open_stdio(fd) ? e : kEBADF); }

  JSContext* cx;
  JS::CallArgs args;
  RunState& st;
};

using Body = bool (*)(Call&);

template <Body body>
bool native(JSContext* cx, unsigned argc, JS::Value* vp) {
  if (t_run == nullptr) {
    JS_ReportErrorASCII(cx, "WASI function called outside a run");
    return false;
  }
  Call call(cx, argc, vp);
  try {
    return body(call);
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
}

bool args_sizes_get(Call& c) {
  uint32_t count_ptr, size_ptr;
  if (!c.u32(0, &count_ptr) || !c.u32(1, &size_ptr)) return false;
  uint64_t total = 0;
  for (size_t i = 0; i < c.st.arg_count; ++i) total += std::strlen(c.st.args[i]) + 1;
  if (total > UINT32_MAX || c.st.arg_count > UINT32_MAX) return c.ret(kEOVERFLOW);
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.store_u32(count_ptr, static_cast<uint32_t>(c.st.arg_count)) ||
      !m.store_u32(size_ptr, static_cast<uint32_t>(total)))
    return c.ret(kEFAULT);
  return c.ret(kSuccess);
}

bool args_get(Call& c) {
  uint32_t argv_ptr, buf_ptr;
  if (!c.u32(0, &argv_ptr) || !c.u32(1, &buf_ptr)) return false;
  Memory m;
  if (!c.memory(&m)) return false;
  uint64_t pos = buf_ptr;
  for (size_t i = 0; i < c.st.arg_count; ++i) {
    size_t len = std::strlen(c.st.args[i]) + 1;
    if (pos > UINT32_MAX || !m.store_u32(uint64_t{argv_ptr} + 4 * i, static_cast<uint32_t>(pos)) ||
        !m.ok(pos, len))
      return c.ret(kEFAULT);
    std::memcpy(m.at(pos), c.st.args[i], len);
    pos += len;
  }
  return c.ret(kSuccess);
}

bool environ_sizes_get(Call& c) {
  uint32_t count_ptr, size_ptr;
  if (!c.u32(0, &count_ptr) || !c.u32(1, &size_ptr)) return false;
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.store_u32(count_ptr, 0) || !m.store_u32(size_ptr, 0)) return c.ret(kEFAULT);
  return c.ret(kSuccess);
}

bool environ_get(Call& c) { return c.ret(kSuccess); }

uint64_t monotonic_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool clock_res_get(Call& c) {
  uint32_t id, ptr;
  if (!c.u32(0, &id) || !c.u32(1, &ptr)) return false;
  if (id == 2 || id == 3) return c.ret(kENOTSUP);
  if (id > 3) return c.ret(kEINVAL);
  Memory m;
  if (!c.memory(&m)) return false;
  return c.ret(m.store_u64(ptr, 1) ? kSuccess : kEFAULT);
}

bool clock_time_get(Call& c) {
  uint32_t id, ptr;
  uint64_t precision;
  if (!c.u32(0, &id) || !c.u64(1, &precision) || !c.u32(2, &ptr)) return false;
  uint64_t value;
  if (id == 0) {
    value = c.st.wall_clock_ns;
  } else if (id == 1) {
    value = monotonic_ns();
  } else if (id == 2 || id == 3) {
    return c.ret(kENOTSUP);
  } else {
    return c.ret(kEINVAL);
  }
  Memory m;
  if (!c.memory(&m)) return false;
  return c.ret(m.store_u64(ptr, value) ? kSuccess : kEFAULT);
}

// How a walk over an iovec array ended.
enum class IovecWalk { done, past_deadline, fault };

// Passes each buffer of the `count` iovec entries at `iovs` (whose array the caller checked
// lies in memory) to `take(buf, len)` while it returns true. A buffer outside memory ends
// the walk as a fault, the deadline as past_deadline.
template <class Take>
IovecWalk each_iovec(Call& c, const Memory& m, uint32_t iovs, uint32_t count, const Take& take) {
  for (uint32_t i = 0; i < count; ++i) {
    if (c.past_deadline(i)) return IovecWalk::past_deadline;
    uint32_t buf = 0, len = 0;
    m.load_u32(uint64_t{iovs} + 8 * i, &buf);
    m.load_u32(uint64_t{iovs} + 8 * i + 4, &len);
    if (!m.ok(buf, len)) return IovecWalk::fault;
    if (!take(buf, len)) break;
  }
  return IovecWalk::done;
}

bool fd_read(Call& c) {
  uint32_t fd, iovs, count, nread_ptr;
  if (!c.u32(0, &fd) || !c.u32(1, &iovs) || !c.u32(2, &count) || !c.u32(3, &nread_ptr))
    return false;
  if (fd != 0 || !c.is_open_stdio(fd)) return c.ret(kEBADF);
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.ok(iovs, uint64_t{count} * 8)) return c.ret(kEFAULT);
  uint64_t total = 0;
  const IovecWalk walk = each_iovec(c, m, iovs, count, [&](uint32_t buf, uint32_t len) {
    size_t n = std::min<size_t>(len, c.st.stdin_length - c.st.stdin_pos);
    if (n > UINT32_MAX - total) n = static_cast<size_t>(UINT32_MAX - total);
    if (n > 0) std::memcpy(m.at(buf), c.st.stdin_data + c.st.stdin_pos, n);
    c.st.stdin_pos += n;
    total += n;
    return n == len;  // a buffer not filled is the last
  });
  if (walk == IovecWalk::past_deadline) return false;
  if (walk == IovecWalk::fault) return c.ret(kEFAULT);
  return c.ret(m.store_u32(nread_ptr, static_cast<uint32_t>(total)) ? kSuccess : kEFAULT);
}

bool fd_write(Call& c) {
  uint32_t fd, iovs, count, nwritten_ptr;
  if (!c.u32(0, &fd) || !c.u32(1, &iovs) || !c.u32(2, &count) || !c.u32(3, &nwritten_ptr))
    return false;
  if ((fd != 1 && fd != 2) || !c.is_open_stdio(fd)) return c.ret(kEBADF);
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.ok(iovs, uint64_t{count} * 8)) return c.ret(kEFAULT);
  uint64_t total = 0;
  IovecWalk walk = each_iovec(c, m, iovs, count, [&](uint32_t, uint32_t len) {
    total += len;
    return true;
  });
  if (walk == IovecWalk::past_deadline) return false;
  if (walk == IovecWalk::fault) return c.ret(kEFAULT);
  std::vector<uint8_t>& pipe = fd == 1 ? c.st.out : c.st.err;
  size_t capacity = fd == 1 ? c.st.out_capacity : c.st.err_capacity;
  size_t left = capacity - pipe.size();
  if (total > left) {
    // Refused as a whole: the module learns nothing and stops.
    return c.trap(std::string("fd_write: the ") + (fd == 1 ? "standard output" : "standard error") +
                  " pipe is full (" + std::to_string(total) + " bytes written, " +
                  std::to_string(left) + " bytes left)");
  }
  walk = each_iovec(c, m, iovs, count, [&](uint32_t buf, uint32_t len) {
    pipe.insert(pipe.end(), m.at(buf), m.at(buf) + len);
    return true;
  });
  if (walk == IovecWalk::past_deadline) return false;
  uint32_t written = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  return c.ret(m.store_u32(nwritten_ptr, written) ? kSuccess : kEFAULT);
}

// The functions this host gives standard streams no more than an error: `e` for one of the
// open standard streams, EBADF for any other descriptor.
bool stdio_error(Call& c, uint16_t e) {
  uint32_t fd;
  if (!c.u32(0, &fd)) return false;
  return c.stdio_or_badf(fd, e);
}

bool fd_pread(Call& c) { return stdio_error(c, kESPIPE); }
bool fd_pwrite(Call& c) { return stdio_error(c, kESPIPE); }
bool fd_seek(Call& c) { return stdio_error(c, kESPIPE); }
bool fd_tell(Call& c) { return stdio_error(c, kESPIPE); }
bool fd_advise(Call& c) { return stdio_error(c, kESPIPE); }

bool fd_allocate(Call& c) { return stdio_error(c, kENOTSUP); }
bool fd_fdstat_set_flags(Call& c) { return stdio_error(c, kENOTSUP); }
bool fd_fdstat_set_rights(Call& c) { return stdio_error(c, kENOTSUP); }
bool fd_filestat_set_size(Call& c) { return stdio_error(c, kENOTSUP); }
bool fd_filestat_set_times(Call& c) { return stdio_error(c, kENOTSUP); }

bool fd_sync(Call& c) { return stdio_error(c, kEINVAL); }
bool fd_datasync(Call& c) { return stdio_error(c, kEINVAL); }

bool fd_not_a_directory(Call& c) { return stdio_error(c, kENOTDIR); }
bool fd_readdir(Call& c) { return fd_not_a_directory(c); }
bool path_create_directory(Call& c) { return fd_not_a_directory(c); }
bool path_filestat_get(Call& c) { return fd_not_a_directory(c); }
bool path_filestat_set_times(Call& c) { return fd_not_a_directory(c); }
bool path_link(Call& c) { return fd_not_a_directory(c); }
bool path_open(Call& c) { return fd_not_a_directory(c); }
bool path_readlink(Call& c) { return fd_not_a_directory(c); }
bool path_remove_directory(Call& c) { return fd_not_a_directory(c); }
bool path_rename(Call& c) { return fd_not_a_directory(c); }
bool path_unlink_file(Call& c) { return fd_not_a_directory(c); }
bool path_symlink(Call& c) {
  // (old_path, old_path_len, fd, new_path, new_path_len): the directory comes third.
  uint32_t fd;
  if (!c.u32(2, &fd)) return false;
  return c.stdio_or_badf(fd, kENOTDIR);
}

bool fd_not_a_socket(Call& c) {
  uint32_t fd;
  if (!c.u32(0, &fd)) return false;
  return c.stdio_or_badf(fd, kENOTSOCK);
}
bool sock_accept(Call& c) { return fd_not_a_socket(c); }
bool sock_recv(Call& c) { return fd_not_a_socket(c); }
bool sock_send(Call& c) { return fd_not_a_socket(c); }
bool sock_shutdown(Call& c) { return fd_not_a_socket(c); }

bool fd_prestat_get(Call& c) { return c.ret(kEBADF); }  // no directories are opened
bool fd_prestat_dir_name(Call& c) { return c.ret(kEBADF); }

bool fd_close(Call& c) {
  uint32_t fd;
  if (!c.u32(0, &fd)) return false;
  if (!c.is_open_stdio(fd)) return c.ret(kEBADF);
  c.st.closed[fd] = true;
  return c.ret(kSuccess);
}

bool fd_renumber(Call& c) {
  uint32_t from, to;
  if (!c.u32(0, &from) || !c.u32(1, &to)) return false;
  if (!c.is_open_stdio(from) || !c.is_open_stdio(to)) return c.ret(kEBADF);
  return c.ret(kENOTSUP);
}

bool fd_fdstat_get(Call& c) {
  uint32_t fd, ptr;
  if (!c.u32(0, &fd) || !c.u32(1, &ptr)) return false;
  if (!c.is_open_stdio(fd)) return c.ret(kEBADF);
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.ok(ptr, 24)) return c.ret(kEFAULT);
  uint8_t* p = m.at(ptr);
  std::memset(p, 0, 24);
  p[0] = kFiletypeUnknown;
  uint64_t rights = (fd == 0 ? kRightFdRead : kRightFdWrite) | kRightPollFdReadwrite;
  std::memcpy(p + 8, &rights, 8);
  return c.ret(kSuccess);
}

bool fd_filestat_get(Call& c) {
  uint32_t fd, ptr;
  if (!c.u32(0, &fd) || !c.u32(1, &ptr)) return false;
  if (!c.is_open_stdio(fd)) return c.ret(kEBADF);
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.ok(ptr, 64)) return c.ret(kEFAULT);
  std::memset(m.at(ptr), 0, 64);
  m.at(ptr)[16] = kFiletypeUnknown;
  return c.ret(kSuccess);
}

bool random_get(Call& c) {
  uint32_t buf, len;
  if (!c.u32(0, &buf) || !c.u32(1, &len)) return false;
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.ok(buf, len)) return c.ret(kEFAULT);
  uint8_t* p = m.at(buf);
  for (uint32_t i = 0; i < len; ++i) {
    if (c.past_deadline(i)) return false;
    p[i] = c.st.secure_random;
    c.st.secure_random = static_cast<uint8_t>((c.st.secure_random + 1) % 32);
  }
  return c.ret(kSuccess);
}

bool sched_yield(Call& c) { return c.ret(kSuccess); }
bool proc_raise(Call& c) { return c.ret(kENOSYS); }

bool proc_exit(Call& c) {
  uint32_t code;
  if (!c.u32(0, &code)) return false;
  c.st.exit_code = static_cast<int32_t>(code);
  return false;  // unwinds the module with an uncatchable exception
}

// Waits until the monotonic clock reaches `until`, or the run's deadline; false (with
// `interrupted` set) in the second case.
bool sleep_until(RunState& st, uint64_t until) {
  for (;;) {
    if (st.deadline_reached.load(std::memory_order_acquire)) {
      st.interrupted = true;
      return false;
    }
    uint64_t now = monotonic_ns();
    if (now >= until) return true;
    uint64_t step = std::min<uint64_t>(until - now, 2'000'000);
    std::this_thread::sleep_for(std::chrono::nanoseconds(step));
  }
}

bool poll_oneoff(Call& c) {
  uint32_t in, out, nsubs, nevents_ptr;
  if (!c.u32(0, &in) || !c.u32(1, &out) || !c.u32(2, &nsubs) || !c.u32(3, &nevents_ptr))
    return false;
  if (nsubs == 0) return c.ret(kEINVAL);
  Memory m;
  if (!c.memory(&m)) return false;
  if (!m.ok(in, uint64_t{nsubs} * 48) || !m.ok(out, uint64_t{nsubs} * 32) ||
      !m.ok(nevents_ptr, 4))
    return c.ret(kEFAULT);

  struct Event {
    uint64_t userdata;
    uint16_t error;
    uint8_t type;
    uint64_t nbytes;
  };
  std::vector<Event> ready;
  struct Clock {
    uint64_t userdata;
    uint64_t due;  // in monotonic time
  };
  std::vector<Clock> clocks;
  uint64_t now = monotonic_ns();
  auto after = [&](uint64_t rel) { return rel > UINT64_MAX - now ? UINT64_MAX : now + rel; };
  for (uint32_t i = 0; i < nsubs; ++i) {
    if (c.past_deadline(i)) return false;
    const uint8_t* s = m.at(uint64_t{in} + 48 * i);
    uint64_t userdata;
    std::memcpy(&userdata, s, 8);
    uint8_t tag = s[8];
    if (tag == 0) {
      uint32_t id;
      uint64_t timeout;
      uint16_t flags;
      std::memcpy(&id, s + 16, 4);
      std::memcpy(&timeout, s + 24, 8);
      std::memcpy(&flags, s + 40, 2);
      bool absolute = (flags & 1) != 0;
      if (id == 1) {
        clocks.push_back({userdata, absolute ? timeout : after(timeout)});
      } else if (id == 0) {
        // The wall clock stands still: an absolute time counts from where it stands.
        uint64_t wall = c.st.wall_clock_ns;
        clocks.push_back({userdata, after(absolute ? (timeout > wall ? timeout - wall : 0) : timeout)});
      } else {
        ready.push_back({userdata, kEINVAL, 0, 0});
      }
    } else if (tag == 1 || tag == 2) {
      uint32_t fd;
      std::memcpy(&fd, s + 16, 4);
      bool readable = tag == 1 && fd == 0 && c.is_open_stdio(fd);
      bool writable = tag == 2 && (fd == 1 || fd == 2) && c.is_open_stdio(fd);
      if (readable) {
        ready.push_back({userdata, kSuccess, tag, c.st.stdin_length - c.st.stdin_pos});
      } else if (writable) {
        size_t used = fd == 1 ? c.st.out.size() : c.st.err.size();
        size_t cap = fd == 1 ? c.st.out_capacity : c.st.err_capacity;
        ready.push_back({userdata, kSuccess, tag, cap - used});
      } else {
        ready.push_back({userdata, kEBADF, tag, 0});
      }
    } else {
      return c.ret(kEINVAL);
    }
  }
  // In-memory streams are always ready; only clocks alone make the module wait.
  if (ready.empty() && !clocks.empty()) {
    uint64_t earliest = UINT64_MAX;
    for (size_t i = 0; i < clocks.size(); ++i) {
      if (c.past_deadline(i)) return false;
      earliest = std::min(earliest, clocks[i].due);
    }
    if (!sleep_until(c.st, earliest)) return false;
  }
  uint64_t t = monotonic_ns();
  for (size_t i = 0; i < clocks.size(); ++i) {
    if (c.past_deadline(i)) return false;
    if (clocks[i].due <= t) ready.push_back({clocks[i].userdata, kSuccess, 0, 0});
  }
  // No engine code ran while sleeping, so the view of the memory still stands.
  for (size_t i = 0; i < ready.size(); ++i) {
    if (c.past_deadline(i)) return false;
    uint8_t* e = m.at(uint64_t{out} + 32 * i);
    std::memset(e, 0, 32);
    std::memcpy(e, &ready[i].userdata, 8);
    std::memcpy(e + 8, &ready[i].error, 2);
    e[10] = ready[i].type;
    std::memcpy(e + 16, &ready[i].nbytes, 8);
  }
  m.store_u32(nevents_ptr, static_cast<uint32_t>(ready.size()));
  return c.ret(kSuccess);
}

struct WasiFunction {
  const char* name;
  JSNative fn;
  unsigned nargs;
};

#define HV_WASI(name, nargs) {#name, native<name>, nargs}

const WasiFunction kWasiFunctions[] = {
    HV_WASI(args_get, 2),
    HV_WASI(args_sizes_get, 2),
    HV_WASI(environ_get, 2),
    HV_WASI(environ_sizes_get, 2),
    HV_WASI(clock_res_get, 2),
    HV_WASI(clock_time_get, 3),
    HV_WASI(fd_advise, 4),
    HV_WASI(fd_allocate, 3),
    HV_WASI(fd_close, 1),
    HV_WASI(fd_datasync, 1),
    HV_WASI(fd_fdstat_get, 2),
    HV_WASI(fd_fdstat_set_flags, 2),
    HV_WASI(fd_fdstat_set_rights, 3),
    HV_WASI(fd_filestat_get, 2),
    HV_WASI(fd_filestat_set_size, 2),
    HV_WASI(fd_filestat_set_times, 4),
    HV_WASI(fd_pread, 5),
    HV_WASI(fd_prestat_get, 2),
    HV_WASI(fd_prestat_dir_name, 3),
    HV_WASI(fd_pwrite, 5),
    HV_WASI(fd_read, 4),
    HV_WASI(fd_readdir, 5),
    HV_WASI(fd_renumber, 2),
    HV_WASI(fd_seek, 4),
    HV_WASI(fd_sync, 1),
    HV_WASI(fd_tell, 2),
    HV_WASI(fd_write, 4),
    HV_WASI(path_create_directory, 3),
    HV_WASI(path_filestat_get, 5),
    HV_WASI(path_filestat_set_times, 7),
    HV_WASI(path_link, 7),
    HV_WASI(path_open, 9),
    HV_WASI(path_readlink, 6),
    HV_WASI(path_remove_directory, 3),
    HV_WASI(path_rename, 6),
    HV_WASI(path_symlink, 5),
    HV_WASI(path_unlink_file, 3),
    HV_WASI(poll_oneoff, 4),
    HV_WASI(proc_exit, 1),
    HV_WASI(proc_raise, 1),
    HV_WASI(sched_yield, 0),
    HV_WASI(random_get, 2),
    HV_WASI(sock_accept, 3),
    HV_WASI(sock_recv, 6),
    HV_WASI(sock_send, 5),
    HV_WASI(sock_shutdown, 2),
};

#undef HV_WASI

JSObject* wasi_imports(JSContext* cx) {
  JS::RootedObject ns(cx, JS_NewPlainObject(cx));
  if (ns == nullptr) return nullptr;
  for (const auto& f : kWasiFunctions) {
    if (JS_DefineFunction(cx, ns, f.name, f.fn, f.nargs, JSPROP_ENUMERATE) == nullptr)
      return nullptr;
  }
  JS::RootedObject imports(cx, JS_NewPlainObject(cx));
  if (imports == nullptr) return nullptr;
  JS::RootedValue v(cx, JS::ObjectValue(*ns));
  if (!JS_DefineProperty(cx, imports, "wasi_snapshot_preview1", v, JSPROP_ENUMERATE))
    return nullptr;
  return imports;
}

struct Outcome {
  int kind = HV_WASM_RUN_TRAP;
  std::string message;
};

// Instantiates and calls "_start" inside the run's realm.
Outcome run_in(JSContext* cx, JS::HandleObject global, const hv_wasm_module* module,
               const hv_wasm_run_options* options, RunState& st) {
  JS::RootedObject instance(cx);
  JS::RootedObject exports(cx);
  JS::RootedObject memory(cx);
  bool ok = false;
  std::string message;
  do {
    JS::RootedObject imports(cx, wasi_imports(cx));
    if (imports == nullptr) break;
    JS::RootedObject module_obj(cx, module->module->createObject(cx));
    if (module_obj == nullptr) break;
    JS::RootedObject wasm(cx);
    JS::RootedValue ctor(cx);
    if (!get_object(cx, global, "WebAssembly", &wasm) ||
        !JS_GetProperty(cx, wasm, "Instance", &ctor))
      break;
    JS::RootedValueArray<2> args(cx);
    args[0].setObject(*module_obj);
    args[1].setObject(*imports);
    if (!JS::Construct(cx, ctor, args, &instance)) break;
    if (!get_object(cx, instance, "exports", &exports)) break;
    JS::RootedValue mem(cx);
    if (!JS_GetProperty(cx, exports, "memory", &mem)) break;
    if (mem.isObject()) {
      memory = &mem.toObject();
      st.memory = &memory;
    }
    if (options->start_error != nullptr) {
      message = options->start_error;
      JS_ClearPendingException(cx);
      return Outcome{HV_WASM_RUN_TRAP, message};
    }
    JS::RootedValue start(cx);
    if (!JS_GetProperty(cx, exports, "_start", &start)) break;
    if (!start.isObject() || !JS::IsCallable(&start.toObject())) {
      return Outcome{HV_WASM_RUN_TRAP, "the module exports no function \"_start\""};
    }
    JS::RootedValue rval(cx);
    ok = JS::Call(cx, JS::UndefinedHandleValue, start, JS::HandleValueArray::empty(), &rval);
  } while (false);

  if (!ok) {
    message = exception_text(cx);
    if (st.host_trap) message = *st.host_trap;
  }
  st.memory = nullptr;
  if (st.exit_code) return Outcome{HV_WASM_RUN_EXIT, {}};
  if (ok) return Outcome{HV_WASM_RUN_OK, {}};
  if (st.interrupted) return Outcome{HV_WASM_RUN_INTERRUPTED, {}};
  if (options->fuel_flag_export != nullptr && exports.get() != nullptr) {
    JS::RootedValue flag(cx);
    if (JS_GetProperty(cx, exports, options->fuel_flag_export, &flag) && flag.isObject()) {
      JS::RootedObject g(cx, &flag.toObject());
      JS::RootedValue value(cx);
      if (JS_GetProperty(cx, g, "value", &value) && value.isInt32() && value.toInt32() != 0)
        return Outcome{HV_WASM_RUN_OUT_OF_FUEL, {}};
    }
    JS_ClearPendingException(cx);
  }
  return Outcome{HV_WASM_RUN_TRAP, message};
}

uint8_t* copy_bytes(const std::vector<uint8_t>& v) {
  auto* p = static_cast<uint8_t*>(std::malloc(v.empty() ? 1 : v.size()));
  if (p != nullptr && !v.empty()) std::memcpy(p, v.data(), v.size());
  return p;
}

hv_wasm_module* compile_module(const uint8_t* bytes, size_t length, bool encoded, bool optimise, char** error) {
  try {
    CompileJob job;
    job.bytes = bytes;
    job.length = length;
    job.encoded = encoded;
    job.optimise = optimise;
    compiler()->compile(job);
    if (!job.module) {
      if (error != nullptr) *error = dup_text(job.error.empty() ? "compilation failed" : job.error);
      return nullptr;
    }
    auto* m = new hv_wasm_module();
    m->module = std::move(job.module);
    return m;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = dup_text(e.what());
    return nullptr;
  }
}

// The engine's tag of its saved code (this build and the processor's features), as hex
// digits; empty when the build cannot be told apart from others.
std::string encoding_build_id() {
  JS::BuildIdCharVector id;
  if (hv_mozjs_init() != 0 || !hv::mozjs::engine_build_known() || !JS::GetOptimizedEncodingBuildId(&id)) return {};
  return hv::mozjs::hex_text(id.begin(), id.length());
}

}  // namespace

extern "C" {

const char* hv_wasm_engine_description(void) {
  static const std::string text = [] {
    std::string s = "engine=";
    s += JS_GetImplementationVersion();
#if defined(__x86_64__)
    s += ";target=x86_64";
#elif defined(__aarch64__)
    s += ";target=aarch64";
#else
    s += ";target=other";
#endif
    s += "-linux;wasi=preview1/1";
    const std::string build = encoding_build_id();
    s += ";build=" + (build.empty() ? std::string("unknown") : build);
    return s;
  }();
  return text.c_str();
}

hv_wasm_engine* hv_wasm_engine_new(char** error) {
  if (hv_mozjs_init() != 0) {
    if (error != nullptr) *error = dup_text("the engine failed to start");
    return nullptr;
  }
  auto* engine = new (std::nothrow) hv_wasm_engine();
  if (engine == nullptr && error != nullptr) *error = dup_text("out of memory");
  if (engine != nullptr) compiler()->start();  // an engine is made to compile modules
  return engine;
}

void hv_wasm_engine_retain(hv_wasm_engine* engine) { engine->refs.fetch_add(1); }

void hv_wasm_engine_release(hv_wasm_engine* engine) {
  if (engine != nullptr && engine->refs.fetch_sub(1) == 1) delete engine;
}

uint64_t hv_wasm_engine_epoch(hv_wasm_engine* engine) { return engine->epoch.load(); }

void hv_wasm_engine_increment_epoch(hv_wasm_engine* engine) {
  uint64_t now = engine->epoch.fetch_add(1) + 1;
  std::lock_guard<std::mutex> lock(engine->mutex);
  // A run past its deadline is asked again on every tick: a request that came before its
  // instance existed does not reach the instance's code.
  for (RunState* st : engine->runs) {
    if (now >= st->deadline) {
      st->deadline_reached.store(true, std::memory_order_release);
      JS_RequestInterruptCallback(st->cx);
    }
  }
}

hv_wasm_module* hv_wasm_module_compile(hv_wasm_engine*, const uint8_t* bytes, size_t length,
                                       char** error) {
  return compile_module(bytes, length, false, true, error);
}

hv_wasm_module* hv_wasm_module_compile_baseline(hv_wasm_engine*, const uint8_t* bytes, size_t length,
                                                char** error) {
  return compile_module(bytes, length, false, false, error);
}

hv_wasm_module* hv_wasm_module_decode(hv_wasm_engine*, const uint8_t* encoding, size_t length,
                                      char** error) {
  return compile_module(encoding, length, true, true, error);
}

int hv_wasm_module_encode(const uint8_t* bytes, size_t length, uint8_t** encoding,
                          size_t* encoding_length, char** error) {
  *encoding = nullptr;
  *encoding_length = 0;
  std::string failure;
  std::vector<uint8_t> out;
  if (hv_mozjs_init() != 0) {
    failure = "the engine failed to start";
  } else if (!hv::mozjs::engine_build_known()) {
    failure = "the engine's build cannot be told apart from others";
  } else {
    hv::mozjs::shut_down_at_exit(nullptr);
    try {
      // A thread of its own: the caller's thread may hold a context already.
      std::thread worker([&] {
        try {
          Context context(ContextKind::CompileOptimized);
          JSContext* cx = context.get();
          if (cx == nullptr) {
            failure = "the engine could not start a context";
            return;
          }
          JS::RealmOptions options;
          JS::RootedObject global(
              cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
          if (global == nullptr) {
            failure = exception_text(cx);
            return;
          }
          JSAutoRealm realm(cx, global);
          RefPtr<EncodingSink> sink = new EncodingSink();
          StreamSource source;
          source.bytes = bytes;
          source.length = length;
          source.listener = sink.get();
          if (compile_streaming(cx, global, source, &failure) != nullptr && !sink->take(&out)) {
            failure = "the engine kept no optimised code of the module";
          }
        } catch (const std::bad_alloc&) {
          failure = "out of memory";
        }
      });
      worker.join();
    } catch (const std::exception& e) {
      failure = std::string("starting the compile thread: ") + e.what();
    }
  }
  if (failure.empty() && out.empty()) failure = "the engine kept no optimised code of the module";
  if (!failure.empty()) {
    if (error != nullptr) *error = dup_text(failure);
    return -1;
  }
  *encoding = copy_bytes(out);
  if (*encoding == nullptr) {
    if (error != nullptr) *error = dup_text("out of memory");
    return -1;
  }
  *encoding_length = out.size();
  return 0;
}

void hv_wasm_module_release(hv_wasm_module* module) {
  if (module != nullptr && module->refs.fetch_sub(1) == 1) delete module;
}

void hv_wasm_run(hv_wasm_engine* engine, const hv_wasm_module* module,
                 const hv_wasm_run_options* options, hv_wasm_run_result* result) {
  *result = hv_wasm_run_result{};
  Outcome outcome;
  RunState st;
  try {
    st.deadline = options->deadline_epoch;
    st.stdin_data = options->stdin_data;
    st.stdin_length = options->stdin_length;
    st.out_capacity = options->stdout_capacity;
    st.err_capacity = options->stderr_capacity;
    st.args = options->args;
    st.arg_count = options->arg_count;
    st.wall_clock_ns = options->wall_clock_ns;

    Context context;
    JSContext* cx = context.get();
    if (cx == nullptr) {
      outcome = Outcome{HV_WASM_RUN_TRAP, "the engine could not start a context"};
    } else {
      st.cx = cx;
      JS_AddInterruptCallback(cx, on_interrupt);
      JS::RealmOptions realm_options;
      JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr,
                                                     JS::FireOnNewGlobalHook, realm_options));
      if (global == nullptr) {
        outcome = Outcome{HV_WASM_RUN_TRAP, exception_text(cx)};
      } else {
        JSAutoRealm realm(cx, global);
        Registration registration(engine, &st);
        outcome = run_in(cx, global, module, options, st);
      }
    }
  } catch (const std::bad_alloc&) {
    outcome = Outcome{HV_WASM_RUN_TRAP, "out of memory"};
  }
  result->outcome = outcome.kind;
  result->exit_code = st.exit_code.value_or(0);
  if (outcome.kind == HV_WASM_RUN_TRAP) result->message = dup_text(outcome.message);
  result->stdout_data = copy_bytes(st.out);
  result->stdout_length = result->stdout_data != nullptr ? st.out.size() : 0;
  result->stderr_data = copy_bytes(st.err);
  result->stderr_length = result->stderr_data != nullptr ? st.err.size() : 0;
}

void hv_wasm_run_result_free(hv_wasm_run_result* result) {
  if (result == nullptr) return;
  std::free(result->message);
  std::free(result->stdout_data);
  std::free(result->stderr_data);
  *result = hv_wasm_run_result{};
}

}  // extern "C"
