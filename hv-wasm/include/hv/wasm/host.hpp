// The WebAssembly tool host: runs WASI preview 1 command modules on one request each, under
// limits of request size, output size, memory, wall-clock time and (optionally) fuel.
//
// The engine lives in the engine library, opened on first use; modules are rewritten here
// (memory maximum clamped to the limit, long bulk instructions split into slices that the
// time limit can stop between, fuel counting when fuel is set), validated by the
// engine as it compiles them, once per host, and kept on disk in the compiled-module
// directory: first the rewritten module, then (filled in by a background process) the
// engine's optimised code of it, which later loads take without compiling.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "hv/core/duration.hpp"
#include "hv/core/error.hpp"

namespace hv::wasm {

using hv::core::Duration;

// The shortest form of a duration: the largest of s, ms, µs and ns in which the value is at
// least 1, with a fraction only when one is left ("5s", "1.5s", "250ms", "0ns").
std::string duration_short_text(Duration d);

// The SHA-256 digest of a module's bytes.
struct ModuleId {
  std::array<std::uint8_t, 32> bytes{};

  // 64 lower-case hexadecimal digits.
  std::string to_string() const;
  // "ModuleId(<hex>)".
  std::string debug() const;

  friend bool operator==(const ModuleId&, const ModuleId&) = default;
};

struct ModuleIdHash {
  std::size_t operator()(const ModuleId& id) const noexcept;
};

ModuleId module_id_of(std::span<const std::uint8_t> bytes);

// A module to run: its bytes (loaded on demand) or the id of a module already loaded.
class ModuleRef {
 public:
  static ModuleRef from_bytes(std::span<const std::uint8_t> bytes) { return ModuleRef(bytes); }
  static ModuleRef from_id(const ModuleId& id) { return ModuleRef(id); }
  // The caller's bytes, which the host frees (empties the vector) once it has loaded the
  // module from them, so that they are not held through the run.
  static ModuleRef taking(std::vector<std::uint8_t>& bytes) { return ModuleRef(&bytes); }

  const std::span<const std::uint8_t>* bytes() const {
    return std::get_if<std::span<const std::uint8_t>>(&value_);
  }
  const ModuleId* id() const { return std::get_if<ModuleId>(&value_); }
  std::vector<std::uint8_t>* taken() const {
    auto* p = std::get_if<std::vector<std::uint8_t>*>(&value_);
    return p != nullptr ? *p : nullptr;
  }

 private:
  explicit ModuleRef(std::span<const std::uint8_t> b) : value_(b) {}
  explicit ModuleRef(const ModuleId& id) : value_(id) {}
  explicit ModuleRef(std::vector<std::uint8_t>* taken) : value_(taken) {}
  std::variant<std::span<const std::uint8_t>, ModuleId, std::vector<std::uint8_t>*> value_;
};

// The error of the whole host. The display text of every case is full(); only Cache has a
// cause (its I/O error), and its own message then reads "module cache <path>".
class WasmError : public Error {
 public:
  enum class Kind {
    Compile,
    NotLoaded,
    Instantiate,
    Timeout,
    OutOfFuel,
    Exit,
    Trap,
    InvalidRequest,
    Rejected,
    Response,
    Cache,
  };

  static WasmError compile(std::string text);
  static WasmError not_loaded(const ModuleId& id);
  static WasmError instantiate(std::string text);
  static WasmError timeout(Duration limit);
  static WasmError out_of_fuel();
  static WasmError exit(std::int32_t code, std::string stderr_text);
  static WasmError trap(std::string message, std::string stderr_text);
  static WasmError invalid_request(std::string text);
  static WasmError rejected(std::string text);
  static WasmError response(std::string text);
  static WasmError cache(std::filesystem::path path, const IoError& source);

  Kind kind() const { return kind_; }
  // The carried text (Compile, Instantiate, InvalidRequest, Rejected, Response) or the
  // trap's message (Trap).
  const std::string& text() const { return text_; }
  // Exit and Trap: the module's standard error as text.
  const std::string& stderr_text() const { return stderr_; }
  std::int32_t code() const { return code_; }
  const ModuleId& module_id() const { return id_; }
  Duration limit() const { return limit_; }
  const std::filesystem::path& path() const { return path_; }

  // The case name and its fields, e.g. Exit { code: 3, stderr: "boom\n" }.
  std::string debug() const;

  HV_ERROR_TYPE(WasmError)

 private:
  WasmError(Kind kind, std::string display) : Error(std::move(display)), kind_(kind) {}
  WasmError(Kind kind, std::string display, const Error& cause)
      : Error(std::move(display), cause), kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::string stderr_;
  std::int32_t code_ = 0;
  ModuleId id_;
  Duration limit_;
  std::filesystem::path path_;
};

const char* kind_name(WasmError::Kind kind);

// The limits of a host; kept unchanged for its whole life.
struct WasmHostConfig {
  std::optional<std::uint64_t> fuel;            // fuel metering only when present
  std::optional<std::filesystem::path> cache_dir;  // compiled modules; none: in memory only
  Duration time_limit = Duration::from_seconds(5);
  std::size_t max_memory_bytes = 536'870'912;
  std::size_t max_output_bytes = 33'554'432;
  std::size_t max_request_bytes = 33'554'432;
  std::size_t max_loaded_modules = 8;
  // The compiled-module files of cache_dir in all: a run that stores a file removes the least
  // recently used others while they are over this (and any not used for 30 days).
  std::uint64_t max_cache_bytes = std::uint64_t{1} << 30;
  // After a load that found no optimised code for the module in cache_dir, start a detached,
  // low-priority process that compiles it with the optimising tier and keeps the result in
  // the module's cache file, which later loads then take without compiling. Only in a
  // program whose entry answers handle_fill_request (elsewhere this does nothing).
  bool background_fill = false;
};

// Where a loaded module came from.
enum class LoadedFrom {
  Compiled,         // prepared and compiled here
  CachedModule,     // the cache file's rewritten module, compiled here
  CachedEncoding,   // the cache file's optimised code, compiled no more
};

enum class FillOutcome {
  Filled,         // the cache file now holds the optimised code
  AlreadyFilled,  // it held it already
  Busy,           // another process is filling it
  Failed,         // no usable cache file, or the compile failed; the file is as it was
};

// Compiles the module of `id`'s cache file in config.cache_dir with the engine's optimising
// tier and replaces the file with the optimised code (written beside it and renamed into
// place, under the directory's key), one process per module at a time. Runs no module
// code. Never throws.
FillOutcome fill_cache_with_optimized_code(const WasmHostConfig& config, const ModuleId& id);

// The program's entry calls this first: when the process was started by a host's
// background fill (a fixed argument and environment handshake), fills the cache and
// returns the exit status; otherwise returns nothing. Calling it also tells the hosts of
// this process that it answers the handshake.
std::optional<int> handle_fill_request(int argc, char** argv);

// The instant at which a module's wall clock stands: seconds and nanoseconds since the Unix
// epoch, both of the same sign.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// Reads an RFC 3339 date and time with an offset ("Z" or ±hh:mm), fractional seconds to the
// nanosecond. Throws WasmError InvalidRequest "default_time <text>: <reason>".
Instant parse_default_time(std::string_view text);

// The RFC 3339 text of an instant in UTC: "2024-05-01T08:09:10.25Z" (fraction only when not
// zero, without trailing zeros).
std::string format_rfc3339_utc(Instant t);

// The current time of the system clock.
Instant now_instant();

struct LoadedModule;  // a compiled module checked against the WASI functions

// Turns the module's standard output into the tool's answer, or throws a WasmError.
template <class T>
using AnswerCheck = std::function<T(std::span<const std::uint8_t>)>;

class WasmHost {
 public:
  // Starts the epoch thread; may create cache_dir (owner-only) and its key. Throws WasmError
  // Compile or Cache.
  explicit WasmHost(WasmHostConfig config);
  // Stops and joins the epoch thread.
  ~WasmHost();
  WasmHost(const WasmHost&) = delete;
  WasmHost& operator=(const WasmHost&) = delete;

  const WasmHostConfig& config() const { return config_; }

  bool is_loaded(const ModuleId& id) const;
  // Where a module in the table came from.
  std::optional<LoadedFrom> loaded_from(const ModuleId& id) const;
  // Makes sure the module is in the table. Throws WasmError Compile, Cache or Instantiate.
  ModuleId load_module(std::span<const std::uint8_t> bytes);
  // The shared module. Throws WasmError NotLoaded or any error of load_module.
  std::shared_ptr<const LoadedModule> resolve_module(const ModuleRef& module);

  // Runs the module once on `request` and hands its standard output to `check`.
  template <class T>
  T run_module(const ModuleRef& module, std::span<const std::uint8_t> request,
               Instant default_time, const AnswerCheck<T>& check) {
    std::vector<std::uint8_t> out = run_raw(module, request, default_time);
    return check(std::span<const std::uint8_t>(out));
  }

  // The run itself: the module's standard output after a successful run (or exit status
  // 0); throws WasmError otherwise.
  std::vector<std::uint8_t> run_raw(const ModuleRef& module, std::span<const std::uint8_t> request,
                                    Instant default_time);

  // The engine's epoch (ticks of 10 ms since the host was built).
  std::uint64_t epoch() const;
  // The engine fingerprint used in cache file names.
  std::uint64_t fingerprint() const { return fingerprint_; }
  // The final cache path of a module, when cache_dir is set.
  std::filesystem::path cache_path(const ModuleId& id) const;

  struct Engine;

 private:
  std::shared_ptr<const LoadedModule> obtain(std::span<const std::uint8_t> bytes, const ModuleId& id);

  WasmHostConfig config_;
  std::shared_ptr<Engine> engine_;
  std::uint64_t fingerprint_ = 0;
  std::array<std::uint8_t, 32> cache_key_{};  // the secret of cache_dir, when there is one
  mutable std::shared_mutex modules_mutex_;
  std::vector<ModuleId> order_;
  std::unordered_map<ModuleId, std::shared_ptr<const LoadedModule>, ModuleIdHash> map_;
  std::shared_ptr<std::atomic<bool>> epoch_stop_;
  std::thread epoch_thread_;
  std::mutex load_lock_;
};

}  // namespace hv::wasm
