// WasmHost: construction, the epoch thread, the module table and runs.
#include <pthread.h>

#include <chrono>
#include <mutex>
#include <new>
#include <system_error>

#include "hv/core/command_process.hpp"
#include "hv/core/engine_library.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/process_limits.hpp"
#include "hv/core/siphash.hpp"
#include "hv/core/text.hpp"
#include "compile_cost.hpp"
#include "internal.hpp"

namespace hv::wasm {

namespace {

constexpr std::uint64_t kPageSize = 65536;
constexpr std::size_t kStderrCapacity = 65536;
constexpr auto kTick = std::chrono::milliseconds(10);

struct ApiState {
  EngineApi api{};
  std::string failure;
};

const ApiState& api_state() {
  static const ApiState state = [] {
    ApiState s;
    try {
      using hv::core::engine_function;
      EngineApi& a = s.api;
      a.engine_description = engine_function<decltype(a.engine_description)>("hv_wasm_engine_description");
      a.engine_new = engine_function<decltype(a.engine_new)>("hv_wasm_engine_new");
      a.engine_release = engine_function<decltype(a.engine_release)>("hv_wasm_engine_release");
      a.engine_epoch = engine_function<decltype(a.engine_epoch)>("hv_wasm_engine_epoch");
      a.engine_increment_epoch =
          engine_function<decltype(a.engine_increment_epoch)>("hv_wasm_engine_increment_epoch");
      a.module_compile = engine_function<decltype(a.module_compile)>("hv_wasm_module_compile");
      a.module_compile_baseline =
          engine_function<decltype(a.module_compile_baseline)>("hv_wasm_module_compile_baseline");
      a.module_encode = engine_function<decltype(a.module_encode)>("hv_wasm_module_encode");
      a.module_decode = engine_function<decltype(a.module_decode)>("hv_wasm_module_decode");
      a.module_release = engine_function<decltype(a.module_release)>("hv_wasm_module_release");
      a.run = engine_function<decltype(a.run)>("hv_wasm_run");
      a.run_result_free = engine_function<decltype(a.run_result_free)>("hv_wasm_run_result_free");
      a.free = engine_function<decltype(a.free)>("hv_mozjs_free");
    } catch (const Error& e) {
      s.failure = e.message();
    }
    return s;
  }();
  return state;
}

std::uint64_t max_memory_pages(std::size_t max_memory_bytes) {
  return std::min<std::uint64_t>(max_memory_bytes / kPageSize, 65536);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The deadline in ticks of 10 ms: max(1, floor(M / 10)) for the limit's whole milliseconds M.
std::uint64_t deadline_ticks(Duration limit) {
  std::uint64_t ms = limit.seconds > UINT64_MAX / 1000
                         ? UINT64_MAX
                         : saturating_add(limit.seconds * 1000, limit.nanos / 1'000'000);
  return std::max<std::uint64_t>(1, ms / 10);
}

// What the module's wall clock reads: the Unix epoch for an instant before it.
std::uint64_t wall_clock_ns(Instant t) {
  if (t.seconds < 0 || t.nanos < 0) return 0;
  auto secs = static_cast<std::uint64_t>(t.seconds);
  auto nanos = static_cast<std::uint64_t>(t.nanos);
  secs = saturating_add(secs, nanos / 1'000'000'000);
  nanos %= 1'000'000'000;
  if (secs > (UINT64_MAX - nanos) / 1'000'000'000) return UINT64_MAX;
  return secs * 1'000'000'000 + nanos;
}

void epoch_ticker(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<WasmHost::Engine> engine);

}  // namespace

struct WasmHost::Engine {
  Engine(const EngineApi* api, hv_wasm_engine* handle) : api(api), handle(handle) {}
  ~Engine() { api->engine_release(handle); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const EngineApi* api;
  hv_wasm_engine* handle;
};

namespace {

void epoch_ticker(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<WasmHost::Engine> engine) {
  pthread_setname_np(pthread_self(), "hv-wasm-epoch");
  while (!stop->load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kTick);
    engine->api->engine_increment_epoch(engine->handle);
  }
}

}  // namespace

RewriteSettings rewrite_settings(const WasmHostConfig& config) {
  return RewriteSettings{max_memory_pages(config.max_memory_bytes), config.fuel};
}

namespace {

// The WASI preview 1 functions are the engine library's own and the only imports it links;
// they enter the description through the engine's, as does the build of the engine whose
// optimised code a cache file may hold.
std::string build_description(const EngineApi& api) {
  std::string description = api.engine_description();
  description += ";";
  description += kRewriteVersion;
  return description;
}

}  // namespace

std::uint64_t build_id(const EngineApi& api) { return hv::core::siphash13(build_description(api)); }

std::uint64_t engine_fingerprint(const EngineApi& api, const WasmHostConfig& config) {
  std::string description = build_description(api);
  description += ";memory-pages=" + std::to_string(max_memory_pages(config.max_memory_bytes));
  description += ";fuel=" + (config.fuel ? std::to_string(*config.fuel) : std::string("none"));
  return hv::core::siphash13(description);
}

const EngineApi& engine_api() {
  const ApiState& s = api_state();
  if (!s.failure.empty()) throw Error(s.failure);
  return s.api;
}

namespace {

// The engine's "out of memory", and its failures to start (it reserves its memory first), with
// the limit they met where the process has one of its own: under a data or address-space
// limit (ulimit -d, -v) that limit is what was reached, not the machine's memory.
std::string with_memory_limit(std::string text) {
  const bool out_of_memory = text == "out of memory";
  if (!out_of_memory && text != "the engine failed to start" && text != "the engine could not start" &&
      text != "the engine could not start a context") {
    return text;
  }
  const std::string limit = hv::core::memory_limit_text();
  if (limit.empty()) return text;
  return text + (out_of_memory ? ": the process reached its " : " under the process's ") + limit;
}

}  // namespace

std::string take_engine_text(const EngineApi& api, char* text) {
  if (text == nullptr) return "unknown error";
  std::string s = text;
  api.free(text);
  return with_memory_limit(std::move(s));
}

EngineCompiles& engine_compiles() {
  static EngineCompiles counts;
  return counts;
}

hv_wasm_module* engine_compile(const EngineApi& api, hv_wasm_engine* engine, std::span<const std::uint8_t> bytes,
                               bool optimise, std::string& error) {
  ++(optimise ? engine_compiles().optimising : engine_compiles().baseline);
  char* message = nullptr;
  hv_wasm_module* handle = (optimise ? api.module_compile : api.module_compile_baseline)(engine, bytes.data(),
                                                                                         bytes.size(), &message);
  if (handle == nullptr) error = take_engine_text(api, message);
  return handle;
}

bool engine_encode(const EngineApi& api, std::span<const std::uint8_t> bytes, std::uint8_t** encoding,
                   std::size_t* length, std::string& error) {
  ++engine_compiles().optimising;
  char* message = nullptr;
  if (api.module_encode(bytes.data(), bytes.size(), encoding, length, &message) == 0) return true;
  error = take_engine_text(api, message);
  return false;
}

WasmHost::WasmHost(WasmHostConfig config) : config_(std::move(config)) {
  // 1-2: the engine. Fuel and the epoch interruption are not engine settings here: fuel is
  // counted by the rewritten module, the epoch drives the engine's interrupt request.
  // The engine's threads allocate from the process's heap in large pages, in a process that
  // ends with its command: a first load of bench/wasm_bench.sh's module takes 1.2x the processor
  // time without, for 12 MB less peak memory (HALVORNCTL_HEAP_LARGE_PAGES=0 turns it off).
  if (hv::core::process_ends_with_command()) hv::core::advise_heap_large_pages_for_threads();
  const EngineApi* api;
  try {
    api = &engine_api();
  } catch (const Error& e) {
    throw WasmError::compile(e.message());
  }
  char* message = nullptr;
  hv_wasm_engine* handle = api->engine_new(&message);
  if (handle == nullptr) throw WasmError::compile(take_engine_text(*api, message));
  engine_ = std::make_shared<Engine>(api, handle);

  fingerprint_ = engine_fingerprint(*api, config_);

  // 4: the compiled-module directory is this user's alone, and so are the files it trusts.
  if (config_.cache_dir) cache_key_ = open_cache_dir(*config_.cache_dir);
  // 5-6
  epoch_stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    epoch_thread_ = std::thread(epoch_ticker, epoch_stop_, engine_);
  } catch (const std::system_error& e) {
    throw WasmError::compile("starting the epoch thread: " + os_error_text(e.code().value()));
  }
}

WasmHost::~WasmHost() {
  epoch_stop_->store(true, std::memory_order_release);
  if (epoch_thread_.joinable()) epoch_thread_.join();
}

std::uint64_t WasmHost::epoch() const { return engine_->api->engine_epoch(engine_->handle); }

std::filesystem::path WasmHost::cache_path(const ModuleId& id) const {
  return cache_file_path(config_.cache_dir.value_or(std::filesystem::path()), id, fingerprint_);
}

bool WasmHost::is_loaded(const ModuleId& id) const {
  std::shared_lock<std::shared_mutex> lock(modules_mutex_);
  return map_.count(id) != 0;
}

std::optional<LoadedFrom> WasmHost::loaded_from(const ModuleId& id) const {
  std::shared_lock<std::shared_mutex> lock(modules_mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second->from;
}

namespace {

// A module is compiled by one of the engine's tiers alone, before the run and all of it: by
// the optimising tier where a bound of its cost that holds for any code of the module's
// sizes is small (compile_cost.hpp), else by the baseline tier, whose cost the host's estimate
// bounds.
std::shared_ptr<const LoadedModule> compile_prepared(const WasmHost::Engine& engine,
                                                     std::span<const std::uint8_t> bytes, ModuleInfo info,
                                                     LoadedFrom from) {
  std::string error;
  hv_wasm_module* handle = engine_compile(*engine.api, engine.handle, bytes, info.optimise_in_run, error);
  if (handle == nullptr) throw WasmError::compile(error);
  return std::make_shared<const LoadedModule>(engine.api, handle, std::move(info), from);
}

// The module saved as the engine's optimised code; nothing when the engine refuses it.
std::shared_ptr<const LoadedModule> decode_optimized(const WasmHost::Engine& engine, CacheEntry entry) {
  char* message = nullptr;
  hv_wasm_module* handle = engine.api->module_decode(engine.handle, entry.payload().data(), entry.payload().size(),
                                                     &message);
  if (handle == nullptr) {
    take_engine_text(*engine.api, message);
    return nullptr;
  }
  return std::make_shared<const LoadedModule>(engine.api, handle, std::move(entry.info), LoadedFrom::CachedEncoding);
}

// Throws the engine's compile error of the module's own bytes, when the engine refuses them:
// an invalid module is reported as the engine finds it, not as the rewriting left it. Only
// while compiling them keeps within the memory limit however much of them is code; else the
// caller's error stands. The baseline tier validates as the other does, and starts no
// optimising compile of code that may cost it far more (the module is dropped at once).
void refuse_as_the_engine_does(const WasmHost::Engine& engine, std::span<const std::uint8_t> bytes,
                               const RewriteSettings& settings) {
  if (!engine_may_judge(bytes, settings)) return;
  std::string error;
  hv_wasm_module* handle = engine_compile(*engine.api, engine.handle, bytes, false, error);
  if (handle == nullptr) throw WasmError::compile(error);
  engine.api->module_release(handle);
}

}  // namespace

std::shared_ptr<const LoadedModule> WasmHost::obtain(std::span<const std::uint8_t> bytes,
                                                     const ModuleId& id) {
  const RewriteSettings settings = rewrite_settings(config_);
  auto compile_rewritten = [&](const PreparedModule& prepared, ModuleInfo info) {
    try {
      return compile_prepared(*engine_, prepared.bytes, std::move(info), LoadedFrom::Compiled);
    } catch (const WasmError&) {
      refuse_as_the_engine_does(*engine_, bytes, settings);
      throw;
    }
  };
  auto prepare = [&] {
    PreparedModule prepared;
    try {
      prepared = prepare_module(bytes, settings);
    } catch (const WasmError&) {
      refuse_as_the_engine_does(*engine_, bytes, settings);
      throw;
    }
    // Past a bound the engine never sees the module: compiling it is what the bound spares.
    if (!prepared.refusal.empty()) throw WasmError::compile(prepared.refusal);
    // Nor does it see one that imports what the host does not provide: no compile could make
    // it run, whatever else is wrong with it.
    if (!prepared.import_error.empty()) throw WasmError::instantiate(prepared.import_error);
    if (std::string problem = check_prepared_module(prepared.bytes, settings, prepared.info); !problem.empty()) {
      // A module the engine refuses as given (a shared memory) is refused for its reason.
      refuse_as_the_engine_does(*engine_, bytes, settings);
      throw WasmError::compile("the rewritten module " + problem);
    }
    return prepared;
  };
  if (!config_.cache_dir) {
    PreparedModule prepared = prepare();
    return compile_rewritten(prepared, std::move(prepared.info));
  }

  std::filesystem::path final_path = cache_path(id);
  // Only a file that is whole, made with this directory's key, by this engine and for
  // exactly this module is used: its optimised code when it holds that (made from the
  // rewritten module by this very build), else its module when that keeps the limits.
  // Anything else is compiled afresh and replaced.
  bool had_encoding = false;
  if (auto file = read_cache_file(final_path)) {
    if (auto entry = decode_cache_file(std::move(*file), cache_key_, fingerprint_, id)) {
      if (entry->encoding) {
        had_encoding = true;
        if (auto loaded = decode_optimized(*engine_, std::move(*entry))) {
          note_cache_file_use(final_path);
          return loaded;
        }
      } else if (check_prepared_module(entry->payload(), settings, entry->info).empty()) {
        try {
          auto loaded = compile_prepared(*engine_, entry->payload(), std::move(entry->info), LoadedFrom::CachedModule);
          entry.reset();  // the file's bytes go before the fill starts
          note_cache_file_use(final_path);
          if (loaded->info.optimise) start_background_fill(config_, id);
          return loaded;
        } catch (const WasmError&) {
        }
      }
    }
  }
  PreparedModule prepared = prepare();
  // The file is made once the engine has compiled the module (and freed what it needed for
  // that), so that the two copies of the module never meet the compile's own peak.
  auto loaded = compile_rewritten(prepared, prepared.info);
  std::vector<std::uint8_t> file = encode_cache_file(cache_key_, fingerprint_, id, prepared);
  prepared = {};
  write_cache_file(final_path, file);
  remove_stale_cache_files(*config_.cache_dir, final_path, build_id(*engine_->api), config_.max_cache_bytes);
  // Optimised code the engine refused is not made again by this build: it would be refused
  // again. Nor is code the optimising tier cannot afford.
  if (!had_encoding && loaded->info.optimise) start_background_fill(config_, id);
  return loaded;
}

ModuleId WasmHost::load_module(std::span<const std::uint8_t> bytes) {
  ModuleId id = module_id_of(bytes);
  if (is_loaded(id)) return id;
  std::lock_guard<std::mutex> load(load_lock_);
  if (is_loaded(id)) return id;
  std::shared_ptr<const LoadedModule> module;
  try {
    module = obtain(bytes, id);
  } catch (const std::bad_alloc&) {
    // The host's own preparation ran out where the engine would have: the same limit.
    throw WasmError::compile(with_memory_limit("out of memory"));
  }
  std::unique_lock<std::shared_mutex> lock(modules_mutex_);
  auto it = map_.find(id);
  if (it != map_.end()) {
    it->second = std::move(module);
    return id;
  }
  map_.emplace(id, std::move(module));
  order_.push_back(id);
  std::size_t bound = std::max<std::size_t>(1, config_.max_loaded_modules);
  while (order_.size() > bound) {
    map_.erase(order_.front());
    order_.erase(order_.begin());
  }
  return id;
}

std::shared_ptr<const LoadedModule> WasmHost::resolve_module(const ModuleRef& module) {
  ModuleId id;
  if (module.bytes() != nullptr) {
    id = load_module(*module.bytes());
  } else if (std::vector<std::uint8_t>* taken = module.taken()) {
    id = load_module(*taken);
    std::vector<std::uint8_t>().swap(*taken);
  } else {
    id = *module.id();
  }
  std::shared_lock<std::shared_mutex> lock(modules_mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) throw WasmError::not_loaded(id);
  return it->second;
}

std::vector<std::uint8_t> WasmHost::run_raw(const ModuleRef& module, std::span<const std::uint8_t> request,
                                            Instant default_time) {
  if (request.size() > config_.max_request_bytes) {
    throw WasmError::invalid_request("request larger than " + std::to_string(config_.max_request_bytes) +
                                     " bytes");
  }
  std::shared_ptr<const LoadedModule> loaded = resolve_module(module);
  const ModuleInfo& info = loaded->info;

  // The store's limits, checked where the engine would refuse the instantiation.
  if (info.memory_count > 1) {
    throw WasmError::trap("instantiation exceeds the store limit of 1 memory", "");
  }
  if (info.memory_count == 1 && info.memory_min_pages > config_.max_memory_bytes / kPageSize) {
    throw WasmError::trap("memory minimum size of " + std::to_string(info.memory_min_pages) +
                              " pages exceeds the memory limit of " +
                              std::to_string(config_.max_memory_bytes) + " bytes",
                          "");
  }
  if (info.table_count > 4) {
    throw WasmError::trap("instantiation exceeds the store limit of 4 tables", "");
  }

  static const char* const kArgs[] = {"module"};
  hv_wasm_run_options options{};
  options.stdin_data = request.data();
  options.stdin_length = request.size();
  options.stdout_capacity = config_.max_output_bytes;
  options.stderr_capacity = kStderrCapacity;
  options.args = kArgs;
  options.arg_count = 1;
  options.wall_clock_ns = wall_clock_ns(default_time);
  options.fuel_flag_export = info.fuel ? kFuelFlagExport : nullptr;
  options.start_error = info.start_error.empty() ? nullptr : info.start_error.c_str();
  options.deadline_epoch = saturating_add(epoch(), deadline_ticks(config_.time_limit));

  const EngineApi& api = *engine_->api;
  hv_wasm_run_result result{};
  api.run(engine_->handle, loaded->handle, &options, &result);
  struct Free {
    const EngineApi& api;
    hv_wasm_run_result& r;
    ~Free() { api.run_result_free(&r); }
  } free_result{api, result};

  auto stderr_text = [&] {
    return hv::core::to_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(result.stderr_data), result.stderr_length));
  };
  switch (result.outcome) {
    case HV_WASM_RUN_OK:
      break;
    case HV_WASM_RUN_EXIT:
      if (result.exit_code != 0) throw WasmError::exit(result.exit_code, stderr_text());
      break;
    case HV_WASM_RUN_INTERRUPTED:
      throw WasmError::timeout(config_.time_limit);
    case HV_WASM_RUN_OUT_OF_FUEL:
      throw WasmError::out_of_fuel();
    default:
      throw WasmError::trap(result.message != nullptr ? with_memory_limit(result.message) : "unknown trap",
                            stderr_text());
  }
  return std::vector<std::uint8_t>(result.stdout_data, result.stdout_data + result.stdout_length);
}

}  // namespace hv::wasm
