// A program started with a pseudo-terminal as its standard input and controlling terminal
// (so that Ctrl-C typed on it signals the program), its standard output and error on pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::test {

class TerminalRun {
 public:
  // Starts `program` with `args` (argv[0] included) and exactly the environment `env`
  // ("NAME=value" texts). Throws std::runtime_error when the terminal, a pipe or the fork fails.
  TerminalRun(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // The terminal's side the test types on and reads the echo from.
  int master() const { return master_; }
  int out() const { return out_; }
  int err() const { return err_; }

  // What `fd` gives until it holds at least `size` bytes or it ends (no time limit: the
  // test's own timeout ends a hang).
  static std::string read_at_least(int fd, std::size_t size);
  // What `fd` gives until it ends.
  static std::string drain(int fd);
  // What the terminal holds now (its echo), without waiting.
  std::string pending_echo() const;

  // The wait status of the program (waitpid's), once it has ended; again the same one later.
  int wait();

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
};

}  // namespace hv::test
