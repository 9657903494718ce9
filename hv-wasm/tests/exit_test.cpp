// The process ends after its last run: nothing of the engine's compile goes on after it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

constexpr const char* kChildModule = "HV_WASM_TEST_EXIT_MODULE";
constexpr int kChildStatus = 7;
constexpr int kChildRanFd = 3;  // the child writes a byte to it once its run has ended

// A module of 32 functions, each a straight line of 6,000 copies of a word of memory (2.5 MB
// in all), which the engine's optimising tier would take a second or more over: the engine
// compiles it with its fast tier alone, all of it before the run, and never optimises it in
// the background.
std::vector<std::uint8_t> slow_to_optimise_module() {
  std::vector<std::uint8_t> line;
  binary::Emitter e(line);
  for (std::uint32_t i = 0; i < 6'000; ++i) {
    e.i32_const(0).i32_const(0).op(0x28).op(0x02);  // i32.load
    binary::put_leb(line, i * 4 % 60'000);
    e.op(0x36).op(0x02);  // i32.store
    binary::put_leb(line, i * 8 % 60'000);
  }
  e.end();
  return code_module(std::vector<std::vector<std::uint8_t>>(32, line), 2);
}

// The child: runs the module named by the environment, then exits with kChildStatus.
TEST(ExitTest, Child) {
  const char* path = std::getenv(kChildModule);
  if (path == nullptr) GTEST_SKIP() << "run by ProcessEndsAfterItsLastRun only";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> module{std::istreambuf_iterator<char>(in), {}};
  WasmHostConfig config = small_config();
  config.time_limit = Duration::from_millis(5);
  {
    WasmHost host(config);
    try {
      host.run_raw(ModuleRef::from_bytes(module), {}, {});
    } catch (const WasmError&) {
      // the time limit, most likely: what matters is what follows
    }
  }
  const char ran = 1;
  if (::write(kChildRanFd, &ran, 1) != 1) std::exit(kChildStatus + 1);
  std::exit(kChildStatus);
}

// Waits up to `ms` for `fd` to be readable (or closed): whether it was.
bool ready_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// A process that ran a module the engine would optimise for long ends with its own exit
// status, not held at exit by any compile of it. The bound, counted from the end
// of the run (the child's loading and compiling may take long on a loaded machine), only
// catches a process that does not end; it is far above the half second the exit waits for
// the engine.
TEST(ExitTest, ProcessEndsAfterItsLastRun) {
  if (std::getenv(kChildModule) != nullptr) GTEST_SKIP();
  TempDir dir;
  const std::filesystem::path path = dir.path() / "long.wasm";
  {
    const std::vector<std::uint8_t> module = slow_to_optimise_module();
    ASSERT_FALSE(prepare_module(module, rewrite_settings(small_config())).info.optimise_in_run);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
  }
  std::string filter = "--gtest_filter=ExitTest.Child";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> environment = {std::string(kChildModule) + "=" + path.string()};
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  int ran[2];
  ASSERT_EQ(::pipe2(ran, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ran[1], kChildRanFd);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ran[1]);
  ASSERT_EQ(spawned, 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  const bool run_ended = ready_within(ran[0], 1'800'000);
  const bool ended = run_ended && ready_within(pidfd, 60'000);
  ::close(ran[0]);
  ::close(pidfd);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(ended) << (run_ended ? "the process did not end after its run" : "the run did not end");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), kChildStatus);
}

}  // namespace
}  // namespace hv::wasm::test
