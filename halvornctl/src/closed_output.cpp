/*
 * Turns an EPIPE from the wrapped writer's write_all into ClosedOutputError and sets a
 * process-wide flag that nothing here clears. is_closed_output looks for that type first, then
 * uses the flag to judge a plain EPIPE in the cause chain. end_by_closed_pipe works on the signal
 * alone.
 */
#include "hv/cli/closed_output.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace hv::cli {

namespace {

std::atomic<bool> closed{false};

class StandardOutputWriter : public hv::core::Writer {
 public:
  explicit StandardOutputWriter(int fd) : inner_(hv::core::fd_writer(fd)) {}

  void write_all(std::string_view bytes) override {
    try {
      inner_->write_all(bytes);
    } catch (const IoError& e) {
      if (e.errnum() != EPIPE) throw;
      closed = true;
      throw ClosedOutputError();
    }
  }
  void flush() override { inner_->flush(); }

 private:
  std::unique_ptr<hv::core::Writer> inner_;
};

}  // namespace

ClosedOutputError::ClosedOutputError() : IoError(EPIPE) {}

std::unique_ptr<hv::core::Writer> standard_output_writer(int fd) { return std::make_unique<StandardOutputWriter>(fd); }

bool standard_output_closed() { return closed; }

bool is_closed_output(const Error& error) {
  if (error.find<ClosedOutputError>() != nullptr) return true;
  // Without the flag, an EPIPE may come from another pipe or socket, so it stays a failure.
  if (!closed) return false;
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (const auto* io = dynamic_cast<const IoError*>(e); io != nullptr && io->errnum() == EPIPE) return true;
  }
  return false;
}

void end_by_closed_pipe() {
  ::signal(SIGPIPE, SIG_DFL);
  // While blocked, a raised SIGPIPE would only stay pending and the process would run on.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
}

}  // namespace hv::cli
