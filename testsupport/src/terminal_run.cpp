/*
 * Runs a program on a pseudo-terminal and keeps the test's ends of its input and output. The
 * constructor opens the terminal and two pipes, forks and executes; the static readers collect
 * what comes back. wait() reaps the child once, and the destructor calls it first, so it blocks
 * until the program has ended.
 */
#include "hv/test/terminal_run.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace hv::test {

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  int out[2], err[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Built before forking: the child of a threaded process only calls async-signal-safe functions.
  std::vector<std::string> arg_texts = args, env_texts = env;
  std::vector<char*> argv, envp;
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The terminal becomes the controlling one, so that Ctrl-C on it signals the program.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {master_, slave, out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; with one still open, drain() would never see the
  // end of the output.
  out_ = out[0];
  err_ = err[0];
}

TerminalRun::~TerminalRun() {
  wait();
  for (int fd : {master_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string TerminalRun::read_at_least(int fd, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // On Linux a terminal's master fails with EIO once its other side is closed, so an error
    // counts as the end.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::string TerminalRun::drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

std::string TerminalRun::pending_echo() const {
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // O_NONBLOCK stays set, so later reads of master() do not wait either.
  char buf[256];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

int TerminalRun::wait() {
  // After the first wait the pid is forgotten, as the system may reuse it; later calls return the
  // stored status.
  if (pid_ <= 0) return status_;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  status_ = status;
  return status;
}

}  // namespace hv::test
