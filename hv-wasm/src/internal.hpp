// Pieces of the host shared by its source files.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "code_cost.hpp"
#include "hv/mozjs/wasm.h"
#include "hv/wasm/host.hpp"

namespace hv::wasm {

// The engine library's functions, looked up once.
struct EngineApi {
  const char* (*engine_description)();
  hv_wasm_engine* (*engine_new)(char**);
  void (*engine_release)(hv_wasm_engine*);
  std::uint64_t (*engine_epoch)(hv_wasm_engine*);
  void (*engine_increment_epoch)(hv_wasm_engine*);
  hv_wasm_module* (*module_compile)(hv_wasm_engine*, const std::uint8_t*, std::size_t, char**);
  hv_wasm_module* (*module_compile_baseline)(hv_wasm_engine*, const std::uint8_t*, std::size_t, char**);
  int (*module_encode)(const std::uint8_t*, std::size_t, std::uint8_t**, std::size_t*, char**);
  hv_wasm_module* (*module_decode)(hv_wasm_engine*, const std::uint8_t*, std::size_t, char**);
  void (*module_release)(hv_wasm_module*);
  void (*run)(hv_wasm_engine*, const hv_wasm_module*, const hv_wasm_run_options*,
              hv_wasm_run_result*);
  void (*run_result_free)(hv_wasm_run_result*);
  void (*free)(void*);
};

// Opens the engine library on first use. Throws hv::Error when it cannot be opened.
const EngineApi& engine_api();

// Takes a text handed out by the engine library.
std::string take_engine_text(const EngineApi& api, char* text);

// Every compile the host asks of the engine goes through these two, and only with bytes the
// host's estimate has judged (compile_cost.hpp): a prepared module with the tier its
// ModuleInfo chose, a cache file's module with the tier its file records, or a module the
// engine may judge (engine_may_judge) with the baseline tier.
//
// Compiles `bytes` with the optimising tier alone, or the baseline tier alone; null with the
// engine's message in `error` when it refuses them.
hv_wasm_module* engine_compile(const EngineApi& api, hv_wasm_engine* engine, std::span<const std::uint8_t> bytes,
                               bool optimise, std::string& error);
// The optimising tier's saved code of `bytes` (the background fill), allocated by the engine
// library; false with the engine's message in `error` when it cannot make it.
bool engine_encode(const EngineApi& api, std::span<const std::uint8_t> bytes, std::uint8_t** encoding,
                   std::size_t* length, std::string& error);

// The compiles this process has asked of the engine, by tier (taking saved optimised code back
// is none): tests read them to tell which tier compiled a module, and that a module refused
// before the engine saw it reached neither.
struct EngineCompiles {
  std::atomic<std::uint64_t> optimising{0};
  std::atomic<std::uint64_t> baseline{0};
};
EngineCompiles& engine_compiles();

// What the host needs to know of a module beyond its code; found while rewriting it and
// kept in its cache file.
struct ModuleInfo {
  std::uint32_t memory_count = 0;
  std::uint64_t memory_min_pages = 0;  // of the first memory
  std::uint32_t table_count = 0;
  bool fuel = false;  // counts fuel; exports the fuel flag
  std::string start_error;  // empty when "_start" is a function without parameters or results
  // The engine's optimising tier can afford its code: else it is compiled by the baseline
  // tier alone, and its optimised code is never made (compile_cost.hpp).
  bool optimise = true;
  // And within the command's own process, by a bound that holds for any code of its sizes:
  // else only the background fill makes the optimised code, and a load compiles it with the
  // baseline tier alone.
  bool optimise_in_run = true;
};

// Rewriting settings, part of the engine fingerprint.
struct RewriteSettings {
  std::uint64_t max_memory_pages = 0;
  std::optional<std::uint64_t> fuel;
};

// The most elements the tables of a run hold in all: one for every 64 bytes the memory may
// have (a quarter of the memory limit in function references), 8,388,608 under 512 MiB.
inline std::uint64_t max_table_elements(const RewriteSettings& settings) { return settings.max_memory_pages * 1024; }

// The exported global that holds 1 once a module has run out of fuel.
inline constexpr const char* kFuelFlagExport = "hv:fuel-exhausted";

struct PreparedModule {
  std::vector<std::uint8_t> bytes;
  ModuleInfo info;
  // Empty, or why the module cannot be linked against the WASI preview 1 functions
  // (imports.hpp): the text of its Instantiate error, told without the engine ever seeing the
  // module (nothing else of the module is prepared then).
  std::string import_error;
  // Empty, or the bound of the host's limits that the module passes (compile_cost.hpp): the
  // text of its Compile error, told as it is, without the engine ever seeing the module
  // (nothing else of the module is prepared then).
  std::string refusal;
  // What the engine's baseline compile of `bytes` is estimated to take (compile_cost.hpp), or
  // of as much of the module as was counted before a bound was passed.
  CompileEstimate estimate;
  // What the code of `bytes` costs the engine's tiers, as counted (compile_cost.hpp); nothing
  // counted when the module was refused or not prepared.
  CodeCost code;
};

// Rewrites a module in one pass over its bytes: every defined memory's maximum clamped to
// the limit, bulk instructions of a length that is not a small constant done in slices that
// the time limit can stop between (by functions added to the module), lines of short ones
// made to look at the time limit every slice's worth, table.grow kept within the tables'
// bound (max_table_elements) and done in slices, many active data or element segments
// copied by an added start function, fuel counting added when fuel is set (bulk
// instructions charged in proportion to their length); checks its imports against the WASI
// preview 1 functions first, before anything of its code is read. Does not validate the code:
// the engine does when it compiles the result. A module that declares more segments or elements than the memory limit allows,
// or whose compile would take more memory than that, is refused in `refusal` before anything
// else is made of it, and one importing what the host does not provide in `import_error`. Throws WasmError Compile when the module's sections or code cannot be
// read or a body grows past what the engine takes, Instantiate when its tables start above
// their bound.
PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings);

// Where prepare_module counts what the code costs: in the pass that rewrites it, each body
// decoded once for both; or in a pass of its own over the rewritten module, which decodes the
// code again (the fallback, and what the first must equal). The first unless
// HALVORNCTL_WASM_ONE_PASS is off ("0", "false", "off", "no").
enum class CodeCounting { kWhileRewriting, kAfterRewriting };
CodeCounting code_counting_wanted();
// How many times prepare_module counted a rewritten module's code in a pass of its own: for
// kAfterRewriting, and for kWhileRewriting where the rewriting could not count it (a module
// whose code refers to functions or types it lacks, or whose types cannot be read).
std::atomic<std::uint64_t>& separate_code_counts();
PreparedModule prepare_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings,
                              CodeCounting counting);

// The version of the rewriting, part of the engine fingerprint.
inline constexpr const char* kRewriteVersion = "rewrite/9";

// Rewriting settings of a host's limits.
RewriteSettings rewrite_settings(const WasmHostConfig& config);

// The fingerprint of cache files: the engine's description (its build included), the
// rewriting and the limits that went into the rewritten module.
std::uint64_t engine_fingerprint(const EngineApi& api, const WasmHostConfig& config);
// The part of the fingerprint that only a new build of the program changes: the engine's
// description and the rewriting.
std::uint64_t build_id(const EngineApi& api);

// A compiled, import-checked module, shared by the table and the runs using it.
struct LoadedModule {
  LoadedModule(const EngineApi* api, hv_wasm_module* handle, ModuleInfo info, LoadedFrom from)
      : api(api), handle(handle), info(std::move(info)), from(from) {}
  ~LoadedModule() { api->module_release(handle); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  const EngineApi* api;
  hv_wasm_module* handle;
  ModuleInfo info;
  LoadedFrom from;
};

// Whether a rewritten module keeps the limits it was rewritten for: every memory it defines
// has a maximum of at most the limit (or its own minimum, which the run then refuses), none
// is imported, shared or 64-bit, and its memory and table counts and first minimum are the
// ones `info` records; with fuel, it exports the fuel flag. Empty when it does, else what is
// wrong. Reads the section headers only, never the code.
std::string check_prepared_module(std::span<const std::uint8_t> bytes, const RewriteSettings& settings,
                                  const ModuleInfo& info);

// The secret of a compiled-module directory: 32 random bytes in the file "key" beside the
// cache files, made on first use, owner-only. Cache files carry a code made with it, so a
// file that this user's own runs did not write is never taken for a compiled module.
using CacheKey = std::array<std::uint8_t, 32>;
// Creates the directory (each missing folder owner-only, mode 0700; an existing one of this
// user is made owner-only too) and reads or makes its key. Throws WasmError Cache when the
// directory cannot be made or belongs to another user, or the key is another user's or open
// to others. A key that cannot be written (a full disk) is this run's alone, kept in memory,
// and noted (cache_note.hpp).
CacheKey open_cache_dir(const std::filesystem::path& dir);

// Cache files: the rewritten module (or the engine's optimised encoding of it) with its
// info, the engine fingerprint, the build of this program, the id of the module it was made
// from, and an HMAC-SHA-256 over all of it made with the cache key.
std::vector<std::uint8_t> encode_cache_file(const CacheKey& key, std::uint64_t fingerprint, const ModuleId& id,
                                            const ModuleInfo& info, std::span<const std::uint8_t> payload,
                                            bool encoding);
inline std::vector<std::uint8_t> encode_cache_file(const CacheKey& key, std::uint64_t fingerprint,
                                                   const ModuleId& id, const PreparedModule& module) {
  return encode_cache_file(key, fingerprint, id, module.info, module.bytes, false);
}

// The bytes of a cache file: mapped from the file (read where the engine takes them, with no
// copy made nor fresh memory touched), or held in memory.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)) {}  // NOLINT: implicit
  // Maps `size` bytes of the open file `fd`; nothing when it cannot.
  static std::optional<FileBytes> map(int fd, std::size_t size);
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::span<const std::uint8_t> bytes() const {
    return mapped_ != nullptr ? std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped_), size_)
                              : std::span<const std::uint8_t>(owned_);
  }

 private:
  std::vector<std::uint8_t> owned_;
  void* mapped_ = nullptr;
  std::size_t size_ = 0;
};

// A checked cache file.
struct CacheEntry {
  ModuleInfo info;
  bool encoding = false;  // the payload is the engine's encoding, not the rewritten module
  FileBytes file;
  std::size_t offset = 0;  // of the payload in `file`

  std::span<const std::uint8_t> payload() const { return file.bytes().subspan(offset); }
};

// The entry of a cache file, or nothing when the file is damaged, was made by another
// engine, for another module, or not with this key. Takes the file's bytes without a copy.
std::optional<CacheEntry> decode_cache_file(FileBytes file, const CacheKey& key, std::uint64_t fingerprint,
                                            const ModuleId& id);

// The file name of a module's cache file in a cache directory.
std::filesystem::path cache_file_path(const std::filesystem::path& dir, const ModuleId& id, std::uint64_t fingerprint);

// Starts the detached process that fills the module's cache file with the engine's
// optimised encoding, when the host asks for it and this program answers the request.
// Never fails: a process that cannot be started leaves the cache as it is.
void start_background_fill(const WasmHostConfig& config, const ModuleId& id);

// Maps a cache file when `path` is a regular file (never through a symbolic link); nothing
// when it is missing, not regular or unreadable. Cache files are only ever replaced by a
// rename, never changed or cut short in place, so the mapping stays whole.
std::optional<FileBytes> read_cache_file(const std::filesystem::path& path);
// Writes `bytes` to `final_path` through the one file writer (owner-only, a temporary beside
// it renamed over it, never through a symbolic link): whether it was written. A failure (a full
// disk, a read-only folder) is noted (cache_note.hpp), never thrown: the cache is only an
// accelerator.
bool write_cache_file(const std::filesystem::path& final_path, std::span<const std::uint8_t> bytes);

// What a run that has stored the cache file `stored` clears from the cache directory `dir`:
// the module's other files that the program of build `build` did not make; every other
// cache file last used more than 30 days ago; then, least recently used first, other cache
// files while the directory's cache files are over `max_bytes` in all; and temporary files
// and locks older than a day that no live process holds. Links are removed, never followed.
// Never fails: what cannot be removed stays.
void remove_stale_cache_files(const std::filesystem::path& dir, const std::filesystem::path& stored,
                              std::uint64_t build, std::uint64_t max_bytes);
// Records that a load took the cache file at `path` (its access time, once a day at most).
void note_cache_file_use(const std::filesystem::path& path);

}  // namespace hv::wasm
