// A run of the built program held at a known point (the test-only switch HALVORNCTL_TEST_HOLD)
// until the test lets it go on, or kills it there: two commands at once, or a command stopped
// at a point, the same on a loaded machine, with nothing waiting for time to pass.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_helper.hpp"

namespace hv::test {

// A run of the program held at a point (HALVORNCTL_TEST_HOLD) until released.
class HeldRun {
 public:
  HeldRun(std::vector<std::string> args, RunOptions opt, const std::filesystem::path& fifo, const std::string& point)
      : fifo_(fifo) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    opt.env["HALVORNCTL_TEST_HOLD"] = point + ":" + fifo.string();
    thread_ = std::thread([this, args = std::move(args), opt = std::move(opt)] {
      result_ = hv::test::run_program(args, opt);
      done_ = true;
    });
  }
  ~HeldRun() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the program is at its point; its process id (0 when it ended first).
  pid_t reached() {
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string line;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The timeout only lets a program that ended before its point be noticed.
      if (::poll(&p, 1, 100) <= 0) {
        if (done_) break;
        continue;
      }
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        line.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 && !line.empty()) break;  // the program closed its end
      if (done_) break;
    }
    ::close(fd);
    return line.empty() ? 0 : static_cast<pid_t>(std::stol(line));
  }
  // Kills the program held at its point (its process id from reached()), as a user's kill or a
  // power cut would stop it there, and waits for its end.
  RunResult kill(pid_t pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
    thread_.join();
    return result_;
  }
  // Lets the program go on and waits for its end.
  RunResult release() {
    if (!done_) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    thread_.join();
    return result_;
  }

 private:
  std::filesystem::path fifo_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  RunResult result_;
};

}  // namespace hv::test
