/*
 * Compiles a script without running it and turns the outcome into a plain C result.
 * hv_js_syntax_check starts a thread and joins it; on that thread run_job makes a context,
 * compile_in_realm sets up a global and compiles, and describe_thrown reads whatever was thrown.
 * All of them write to the caller's one result struct. The saved self-hosted code is shared by all
 * checks, so its creation is locked. Nothing here starts the engine, so hv_mozjs_init must have
 * succeeded first.
 */
#include "hv/mozjs/js_syntax.h"

#include "engine_internal.hpp"

#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>

namespace {

// The heap limit of one check.
constexpr uint32_t kHeapLimit = 64u << 20;
// Each check runs on a thread of its own: a thread may hold only one engine context, and a
// known stack size lets the parser's recursion limit turn deeply nested source into an
// error instead of a stack overflow.
constexpr size_t kThreadStack = 16u << 20;
// 16 MiB less 1 MiB gives the engine 15 MiB; the rest is room for frames already on the stack and
// for native code that runs past the engine's last check.
constexpr size_t kStackQuota = kThreadStack - (1u << 20);

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// Uses malloc because hv_mozjs_free releases the text with free. Returns null when the allocation
// fails.
char* copy_text(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

void set_setup_failure(hv_js_syntax_result* out, std::string_view why) {
  out->status = HV_JS_SYNTAX_SETUP;
  out->message = copy_text(why);
}

// ToString of a value as malloc'd UTF-8, or null when the conversion throws (the exception is
// cleared).
char* value_text(JSContext* cx, JS::HandleValue v) {
  // Rooted because the encoding below allocates and may start a garbage collection.
  JS::RootedString s(cx, JS::ToString(cx, v));
  if (!s) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx, s);
  if (!utf8) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return copy_text(utf8.get());
}

// Returns static text, which the caller must copy before handing it out. Numbers are told apart by
// how the engine stores them: 1.5 gives "float", a 3 held as int32 gives "int".
const char* type_name(JSContext* cx, JS::HandleValue v) {
  if (v.isUndefined()) return "undefined";
  if (v.isNull()) return "null";
  if (v.isBoolean()) return "bool";
  if (v.isInt32()) return "int";
  if (v.isDouble()) return "float";
  if (v.isString()) return "string";
  if (v.isSymbol()) return "symbol";
  if (v.isBigInt()) return "bigint";
  if (v.isObject()) {
    JS::RootedObject o(cx, &v.toObject());
    return JS::IsCallable(o) ? "function" : "object";
  }
  return "unknown";
}

// Goes by the object's built-in class, so a plain object that merely has a "message" property is
// not an error.
bool is_error_object(JSContext* cx, JS::HandleValue v) {
  if (!v.isObject()) return false;
  JS::RootedObject o(cx, &v.toObject());
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, o, &cls)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return cls == js::ESClass::Error;
}

// A missing property counts as success and yields undefined. A failed read also leaves undefined
// in `v`, so a caller may ignore the return value, and it leaves no exception pending for the next
// engine call.
bool get_property(JSContext* cx, JS::HandleObject o, const char* name,
                  JS::MutableHandleValue v) {
  if (JS_GetProperty(cx, o, name, v)) return true;
  JS_ClearPendingException(cx);
  v.setUndefined();
  return false;
}

// Needs an entered realm and no pending exception. Fields it does not set keep the zeros written
// by hv_js_syntax_check.
void describe_thrown(JSContext* cx, JS::HandleValue exc, hv_js_syntax_result* out) {
  out->status = HV_JS_SYNTAX_THROWN;
  if (is_error_object(cx, exc)) {
    out->thrown_kind = HV_JS_THROWN_ERROR;
    JS::RootedObject o(cx, &exc.toObject());
    JS::RootedValue v(cx);
    get_property(cx, o, "message", &v);
    out->message = (v.isUndefined() || v.isNull()) ? nullptr : value_text(cx, v);
    if (out->message == nullptr) out->message = copy_text("");
    if (get_property(cx, o, "name", &v) && v.isString()) out->name = value_text(cx, v);
    if (get_property(cx, o, "stack", &v)) out->stack = value_text(cx, v);
    uint32_t n = 0;
    // Undefined is excluded because ToUint32 would turn it into 0 and report a line number that
    // was never there.
    if (get_property(cx, o, "lineNumber", &v) && !v.isUndefined()) {
      if (JS::ToUint32(cx, v, &n)) {
        out->has_line_number = 1;
        out->line_number = n;
      } else {
        JS_ClearPendingException(cx);
      }
    }
    if (get_property(cx, o, "columnNumber", &v) && v.isNumber()) {
      // Compile errors carry a 0-based column here.
      if (JS::ToUint32(cx, v, &n) && n < UINT32_MAX) {
        // Makes the column 1-based: 4 becomes 5. The bound above keeps UINT32_MAX from wrapping to
        // 0, which means unknown.
        out->column_number = n + 1;
      } else {
        JS_ClearPendingException(cx);
      }
    }
    return;
  }
  if (exc.isString()) {
    out->thrown_kind = HV_JS_THROWN_STRING;
    out->message = value_text(cx, exc);
    if (out->message == nullptr) out->message = copy_text("");
    return;
  }
  out->thrown_kind = HV_JS_THROWN_OTHER;
  out->message = copy_text(type_name(cx, exc));
}

// Its roots and its realm entry end when it returns, which must happen before run_job destroys the
// context.
void compile_in_realm(JSContext* cx, const char* source, size_t length, const char* file_name,
                      hv_js_syntax_result* out) {
  JS::RealmOptions realm_options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr,
                                                 JS::FireOnNewGlobalHook, realm_options));
  if (!global) {
    set_setup_failure(out, "cannot create the JavaScript global object");
    return;
  }
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) {
    set_setup_failure(out, "cannot create the JavaScript standard objects");
    return;
  }

  JS::CompileOptions options(cx);
  options.setFileAndLine(file_name, 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  bool compiled = false;
  // Borrowed leaves the buffer with the caller, who stays blocked in the join until compiling is
  // over. A failed init takes the same exception path as a failed compile.
  if (text.init(cx, source, length, JS::SourceOwnership::Borrowed)) {
    JS::RootedScript script(cx, JS::Compile(cx, options, text));
    compiled = script != nullptr;
  }
  if (compiled) {
    out->status = HV_JS_SYNTAX_OK;
    return;
  }
  JS::RootedValue exc(cx);
  if (!JS_GetPendingException(cx, &exc)) {
    // An uncatchable failure leaves nothing to report but its happening.
    set_setup_failure(out, JS_IsThrowingOutOfMemory(cx) ? "out of memory"
                                                         : "compiling failed without an error");
    return;
  }
  // Cleared before the value is examined, since reading its properties calls the engine again;
  // `exc` keeps the value alive.
  JS_ClearPendingException(cx);
  describe_thrown(cx, exc, out);
}

// The engine's self-hosted code, parsed by the first check and decoded from this copy by
// every later one (parsing it again costs most of a check's time). Never freed: the engine
// reads it until it shuts down.
std::mutex g_self_hosted_mutex;
std::vector<uint8_t>* g_self_hosted = nullptr;

// Called from within JS::InitSelfHostedCode while init_self_hosted holds the mutex, so it must not
// lock it again.
bool keep_self_hosted(JSContext*, JS::SelfHostedCache cache) {
  g_self_hosted = new std::vector<uint8_t>(cache.begin(), cache.end());
  return true;
}

bool init_self_hosted(JSContext* cx) {
  {
    std::lock_guard<std::mutex> lock(g_self_hosted_mutex);
    // The lock is held for the whole first parse, so checks that start together wait instead of
    // each storing a copy. If parsing fails before the copy is stored, the next check parses
    // again.
    if (g_self_hosted == nullptr) return JS::InitSelfHostedCode(cx, nullptr, keep_self_hosted);
  }
  // Read without the lock: once set, neither the pointer nor the bytes change.
  return JS::InitSelfHostedCode(
      cx, JS::SelfHostedCache(g_self_hosted->data(), g_self_hosted->size()));
}

struct Job {
  const char* source;
  size_t length;
  const char* file_name;
  hv_js_syntax_result* out;
};

// Creates, uses and destroys the context on this one thread. Every failure is reported through
// job->out; the return value carries nothing.
void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  JSContext* cx = JS_NewContext(kHeapLimit);
  if (cx == nullptr) {
    set_setup_failure(job->out, "cannot create a JavaScript context");
    return nullptr;
  }
  JS_SetNativeStackQuota(cx, kStackQuota);
  if (!init_self_hosted(cx)) {
    set_setup_failure(job->out, "cannot initialise the JavaScript engine");
  } else {
    compile_in_realm(cx, job->source, job->length, job->file_name, job->out);
  }
  JS_DestroyContext(cx);
  return nullptr;
}

std::once_flag g_process_once;

// Passes no hook because each check destroys its own context before it returns.
void prepare_process() {
  std::call_once(g_process_once, [] {
    // The engine's helper threads must stop before the process's static destructors run, or
    // exit crashes once a context has existed; the library registers that once for all users.
    hv::mozjs::shut_down_at_exit(nullptr);
  });
}

}  // namespace

extern "C" int hv_js_syntax_check(const char* source, size_t length, const char* file_name,
                                  hv_js_syntax_result* out) {
  *out = hv_js_syntax_result{};
  prepare_process();
  Job job{source, length, file_name, out};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    set_setup_failure(out, "cannot start the script check thread");
    return out->status;
  }
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kThreadStack);
  // Pthread calls return their error code instead of setting errno, so one `rc` serves both steps
  // and strerror.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    set_setup_failure(out, std::string("cannot start the script check thread: ") + std::strerror(rc));
    return out->status;
  }
  // `job` lives on this stack frame, so the thread must end before the function returns.
  pthread_join(thread, nullptr);
  return out->status;
}
