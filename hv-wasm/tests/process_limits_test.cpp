// What the limits of a process do to a compile: a background fill that outgrows its bounds is
// never started again for its module, and a compile that runs out of memory under the
// process's data limit says that it met that limit. Each runs in a process of its own (this
// test program started again for one test, the child below), whose limits are set there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "internal.hpp"
#include "support.hpp"

extern char** environ;

namespace hv::wasm::test {
namespace {

namespace fs = std::filesystem;

// What the child does, and where: its environment names them.
constexpr const char* kChildTask = "HV_WASM_TEST_LIMITS_TASK";  // "fill", "compile", "prepare" or "start"
constexpr const char* kChildDir = "HV_WASM_TEST_LIMITS_DIR";
constexpr const char* kChildModule = "HV_WASM_TEST_LIMITS_MODULE";

// A module the background fill's estimate lets the optimising tier compile.
std::vector<std::uint8_t> fillable_module() { return tiny_module(1); }

// A module whose baseline compile takes some 10 MB: 30,000 instructions the engine does by
// calling into itself.
std::vector<std::uint8_t> memory_hungry_module() {
  std::vector<std::uint8_t> body;
  binary::Emitter e(body);
  for (int i = 0; i < 30'000; ++i) e.i32_const(0).op(0x40).op(0x00).op(0x1a);  // memory.grow; drop
  e.end();
  return code_module({body}, 1);
}

// A module of 12 MiB of active data, which the host's own preparation copies before the
// engine sees any of it.
std::vector<std::uint8_t> large_data_module() { return data_module(256, {{0, std::size_t{12} << 20}}); }

WasmHostConfig cached_config(const fs::path& dir) {
  WasmHostConfig c = small_config();
  c.cache_dir = dir;
  return c;
}

// Lowers a limit of this process to `value` above what it has used of it so far.
void limit_to(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ASSERT_EQ(::setrlimit(resource, &limit), 0);
}

rlim_t data_bytes_used() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmData:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

// The child: "fill" fills the module's cache file and is stopped, as a compile past its bounds
// would stop it, right after the fill marked the module (no core file); "compile" and "prepare" start the engine, then load
// their module with 4 MiB of data left to the process, and write the error to standard output;
// "start" starts the engine under an address-space limit of 1 GiB and writes its error.
TEST(ProcessLimitsTest, Child) {
  const char* task = std::getenv(kChildTask);
  if (task == nullptr) GTEST_SKIP() << "run by the other tests of ProcessLimitsTest only";
  const fs::path dir = std::getenv(kChildDir);
  const std::string task_name = task;
  limit_to(RLIMIT_CORE, 0);
  if (task_name == "fill") {
    ::setenv("HALVORNCTL_TEST_KILL_AFTER_FILL_MARK", "1", 1);
    fill_cache_with_optimized_code(cached_config(dir), module_id_of(fillable_module()));
    std::_Exit(0);
  }
  if (task_name == "start") {
    // The engine has not started in this process: it starts under the limit.
    limit_to(RLIMIT_AS, rlim_t{1} << 30);
    try {
      WasmHost host(small_config());
      host.load_module(tiny_module(1));
      std::fputs("started", stdout);
    } catch (const WasmError& e) {
      std::fputs(e.full().c_str(), stdout);
    }
    std::fflush(stdout);
    std::_Exit(0);
  }
  WasmHost host(small_config());
  host.load_module(tiny_module(1));  // the engine is up
  const std::vector<std::uint8_t> module = task_name == "prepare" ? large_data_module() : memory_hungry_module();
  limit_to(RLIMIT_DATA, data_bytes_used() + (rlim_t{4} << 20));
  try {
    host.load_module(module);
    std::fputs("compiled", stdout);
  } catch (const WasmError& e) {
    std::fputs(e.full().c_str(), stdout);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

struct ChildEnd {
  bool ended = false;
  int status = 0;
  std::string out;
};

// Runs the child on `task` in `dir`, for up to `seconds`.
ChildEnd run_child(const std::string& task, const fs::path& dir, int seconds) {
  std::string filter = "--gtest_filter=ProcessLimitsTest.Child";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> environment = {std::string(kChildTask) + "=" + task,
                                          std::string(kChildDir) + "=" + dir.string()};
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ChildEnd end;
  if (spawned != 0) {
    ::close(out[0]);
    return end;
  }
  // Standard output until it closes: the child's test report, then what it wrote.
  for (char buffer[4096];;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) != 1) break;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      end.ended = true;
      break;
    }
    end.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!end.ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &end.status, 0);
  return end;
}

// A fill whose compile outgrows its bounds (the process ends during the compile: here the
// test's stop right after the mark, so that how fast this machine compiles does not matter)
// leaves the module marked in its cache file: no fill of it is tried again, the file keeps the module, and later
// loads compile it with the baseline tier alone. The bound only catches a child that hangs.
TEST(ProcessLimitsTest, AFillThatOutgrowsItsBoundsIsNeverStartedAgain) {
  if (std::getenv(kChildTask) != nullptr) GTEST_SKIP();
  TempDir dir;
  const std::vector<std::uint8_t> module = fillable_module();
  const WasmHostConfig config = cached_config(dir.path());
  fs::path path;
  {
    WasmHost host(config);
    ASSERT_TRUE(host.resolve_module(ModuleRef::from_bytes(module))->info.optimise);
    path = host.cache_path(module_id_of(module));
  }
  const ChildEnd child = run_child("fill", dir.path(), 600);
  ASSERT_TRUE(child.ended);
  ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
      << "the fill was not stopped after its mark: " << child.status << " " << child.out;

  WasmHost later(config);
  const std::shared_ptr<const LoadedModule> loaded = later.resolve_module(ModuleRef::from_bytes(module));
  EXPECT_EQ(loaded->from, LoadedFrom::CachedModule);
  EXPECT_FALSE(loaded->info.optimise);
  const auto before = fs::last_write_time(path);
  EXPECT_EQ(fill_cache_with_optimized_code(config, module_id_of(module)), FillOutcome::Failed);
  EXPECT_EQ(fs::last_write_time(path), before);
}

// Under a data limit the process reaches before the engine's compile is done, the error names
// that limit, whether the engine ("compile") or the host's own preparation ("prepare") met it;
// the process goes on to report it.
TEST(ProcessLimitsTest, OutOfMemoryUnderADataLimitNamesTheLimit) {
  if (std::getenv(kChildTask) != nullptr) GTEST_SKIP();
  for (const char* task : {"compile", "prepare"}) {
    TempDir dir;
    const ChildEnd child = run_child(task, dir.path(), 600);
    ASSERT_TRUE(child.ended) << task;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << task << ": " << child.status;
    const std::string::size_type at =
        child.out.rfind("compiling the module: out of memory: the process reached its data limit of ");
    ASSERT_NE(at, std::string::npos) << task << ": " << child.out;
    EXPECT_TRUE(child.out.ends_with(" bytes")) << task << ": " << child.out.substr(at);
  }
}

// The engine reserves address space as it starts, more than 1 GiB of it: under an
// address-space limit (ulimit -v) that leaves it less, the error names that limit.
TEST(ProcessLimitsTest, AnEngineThatCannotStartUnderAnAddressSpaceLimitNamesTheLimit) {
  if (std::getenv(kChildTask) != nullptr) GTEST_SKIP();
  TempDir dir;
  const ChildEnd child = run_child("start", dir.path(), 600);
  ASSERT_TRUE(child.ended);
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_TRUE(child.out.ends_with("compiling the module: the script engine failed to start under the process's "
                                  "address-space limit of 1073741824 bytes"))
      << child.out;
}

}  // namespace
}  // namespace hv::wasm::test
