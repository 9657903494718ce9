// Filling the compiled-module cache with the engine's optimised code, in a process of its own.
//
// A first load compiles with the engine's fast baseline tier, which the engine cannot save.
// Only code of its optimising tier can be kept, and compiling a large module that way takes
// seconds, so a detached process at the lowest priority does it after the load and replaces
// the module's cache file with the result; later loads take that code as it is.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hv/core/file_lock.hpp"
#include "hv/core/test_stop.hpp"
#include "internal.hpp"

namespace hv::wasm {

namespace {

// The handshake: the process is started with exactly these arguments, and the environment
// names the module again. The command line itself has no such option.
constexpr const char* kFillArgument = "--hv-wasm-fill-compiled-cache";
constexpr const char* kFillEnvironment = "HALVORNCTL_WASM_FILL";

constexpr unsigned kFillSeconds = 900;
// What a fill may use beside that: memory (its heap; the optimised compile of a 12 MB module
// peaked at 180 MB here) and processor time (4 s for that module). Past any of them the
// compile fails or the process ends, the module's cache file keeps the module marked as never
// to be optimised, and no later run starts a fill of it; no core file is left.
constexpr rlim_t kFillMemoryBytes = rlim_t{4} << 30;
constexpr rlim_t kFillCpuSeconds = 300;

std::atomic<bool> g_program_answers_fill{false};

std::optional<ModuleId> module_id_from_hex(std::string_view hex) {
  ModuleId id;
  if (hex.size() != id.bytes.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(value);
  }
  return id;
}

std::optional<std::uint64_t> number_from_text(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Idle CPU and disk priority, taken before any thread exists so that the engine's threads
// inherit it.
void lowest_priority() {
  sched_param param{};
  ::sched_setscheduler(0, SCHED_IDLE, &param);
  ::setpriority(PRIO_PROCESS, 0, 19);
  constexpr int kIoprioWhoProcess = 1;
  constexpr int kIoprioClassIdle = 3;
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << 13);
}

// Lowers a resource limit of this process to `value`, never raising it.
void lower_limit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = std::min(limit.rlim_cur, value);
  limit.rlim_max = std::min(limit.rlim_max, value);
  ::setrlimit(resource, &limit);
}

}  // namespace

void start_background_fill(const WasmHostConfig& config, const ModuleId& id) {
  if (!config.background_fill || !config.cache_dir || !g_program_answers_fill.load()) return;
  const std::string hex = id.to_string();
  std::string args[] = {"halvornctl",
                        kFillArgument,
                        config.cache_dir->string(),
                        hex,
                        std::to_string(config.max_memory_bytes),
                        config.fuel ? std::to_string(*config.fuel) : std::string("none")};
  std::string environment = std::string(kFillEnvironment) + "=" + hex;
  char* argv[std::size(args) + 1];
  for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
  argv[std::size(args)] = nullptr;
  char* envp[] = {environment.data(), nullptr};

  // A session of its own (no terminal signals reach it), nothing on the standard streams,
  // no descriptor of ours, default signal handling.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return;
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGQUIT}) sigaddset(&defaults, sig);
  const bool ready = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                     ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                     ::posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
                     ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                     ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF) == 0 &&
                     ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                     ::posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
  // Never waited for: it outlives this command, and the system reaps it once this process
  // has ended.
  pid_t pid = 0;
  if (ready) ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, envp);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
}

FillOutcome fill_cache_with_optimized_code(const WasmHostConfig& config, const ModuleId& id) {
  if (!config.cache_dir) return FillOutcome::Failed;
  try {
    const EngineApi& api = engine_api();
    const std::uint64_t fingerprint = engine_fingerprint(api, config);
    const std::filesystem::path path = cache_file_path(*config.cache_dir, id, fingerprint);
    // Only a module that a load left in the cache is filled: no folder or key is made here.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return FillOutcome::Failed;
    const CacheKey key = open_cache_dir(*config.cache_dir);
    // One filler per module: the lock goes with the process, however it ends.
    std::filesystem::path lock_path = path;
    lock_path.replace_extension(".lock");
    const hv::core::UniqueFd dir(::open(config.cache_dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return FillOutcome::Failed;
    const std::optional<hv::core::FileLock> lock = hv::core::try_lock_file(
        hv::core::LockFile{dir.get(), lock_path.filename().string(), lock_path, 0600, std::nullopt, true}, nullptr);
    if (!lock) return FillOutcome::Busy;
    ::futimens(lock->fd(), nullptr);  // a lock unused for a day is cleared away (remove_stale_cache_files)

    auto file = read_cache_file(path);
    if (!file) return FillOutcome::Failed;
    auto entry = decode_cache_file(std::move(*file), key, fingerprint, id);
    if (!entry) return FillOutcome::Failed;
    if (entry->encoding) return FillOutcome::AlreadyFilled;
    if (!entry->info.optimise) return FillOutcome::Failed;  // the optimising tier cannot afford it
    // The file's module keeps the limits, or it is not worth keeping in any form.
    if (!check_prepared_module(entry->payload(), rewrite_settings(config), entry->info).empty()) {
      return FillOutcome::Failed;
    }

    // Marked as never to be optimised before the compile starts: a compile that outgrows the
    // bounds below ends this process, and the mark keeps later runs from starting it again.
    // Only its success replaces the mark.
    ModuleInfo abandoned = entry->info;
    abandoned.optimise = abandoned.optimise_in_run = false;
    if (!write_cache_file(path, encode_cache_file(key, fingerprint, id, abandoned, entry->payload(), false))) {
      return FillOutcome::Failed;
    }
    // A test-only stop: with HALVORNCTL_TEST_KILL_AFTER_FILL_MARK=1 the process kills itself
    // here, as a compile that outgrew its bounds would end it.
    static hv::core::TestStop mark_stop("HALVORNCTL_TEST_KILL_AFTER_FILL_MARK");
    mark_stop.count();
    std::uint8_t* encoding = nullptr;
    std::size_t length = 0;
    std::string error;
    if (!engine_encode(api, entry->payload(), &encoding, &length, error)) return FillOutcome::Failed;
    std::unique_ptr<std::uint8_t, void (*)(void*)> owned(encoding, api.free);
    ModuleInfo info = std::move(entry->info);
    entry.reset();
    const std::vector<std::uint8_t> out =
        encode_cache_file(key, fingerprint, id, info, std::span<const std::uint8_t>(encoding, length), true);
    owned.reset();
    return write_cache_file(path, out) ? FillOutcome::Filled : FillOutcome::Failed;
  } catch (...) {
    return FillOutcome::Failed;
  }
}

std::optional<int> handle_fill_request(int argc, char** argv) {
  g_program_answers_fill.store(true);
  if (argc != 6 || std::strcmp(argv[1], kFillArgument) != 0) return std::nullopt;
  const char* token = std::getenv(kFillEnvironment);
  if (token == nullptr || std::strcmp(token, argv[3]) != 0) return std::nullopt;
  lowest_priority();
  // A compile that never ends would hold the module's lock for good. The alarm must end the
  // process however it was started: an ignored SIGALRM survives exec.
  ::signal(SIGALRM, SIG_DFL);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  ::alarm(kFillSeconds);
  lower_limit(RLIMIT_DATA, kFillMemoryBytes);
  lower_limit(RLIMIT_CPU, kFillCpuSeconds);
  lower_limit(RLIMIT_CORE, 0);
  const std::optional<ModuleId> id = module_id_from_hex(argv[3]);
  const std::optional<std::uint64_t> memory = number_from_text(argv[4]);
  const std::string_view fuel_text = argv[5];
  const std::optional<std::uint64_t> fuel = fuel_text == "none" ? std::nullopt : number_from_text(fuel_text);
  if (!id || !memory || (fuel_text != "none" && !fuel)) return 2;
  WasmHostConfig config;
  config.cache_dir = std::filesystem::path(argv[2]);
  config.max_memory_bytes = static_cast<std::size_t>(*memory);
  config.fuel = fuel;
  return fill_cache_with_optimized_code(config, *id) == FillOutcome::Failed ? 1 : 0;
}

}  // namespace hv::wasm
