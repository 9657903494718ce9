// Standard output whose reader has gone (`halvornctl user list | head -1`): the command ends
// quietly, as a program ended by SIGPIPE does, with no error line.
//
// SIGPIPE stays ignored while a command runs, so a write to the closed pipe is the I/O error
// EPIPE: the writer of standard output throws it as ClosedOutputError and notes it, and the
// top level prints nothing for an error that holds it, then ends the process by SIGPIPE.
#pragma once

#include <memory>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::cli {

// A write to standard output met a pipe whose reader has gone (EPIPE).
class ClosedOutputError : public IoError {
 public:
  ClosedOutputError();
  HV_ERROR_TYPE(ClosedOutputError)
};

// A writer over standard output (file descriptor `fd`): as fd_writer, but a closed pipe is a
// ClosedOutputError and is noted for standard_output_closed().
std::unique_ptr<hv::core::Writer> standard_output_writer(int fd);

// Whether a write to standard output has met a closed pipe in this process.
bool standard_output_closed();

// Whether `error` is the end of standard output rather than a failure of the command: it holds
// a ClosedOutputError, or standard output was closed and it holds an EPIPE that was carried on
// as a plain I/O error.
bool is_closed_output(const Error& error);

// Ends the process as a write to a closed pipe ends a program that does not ignore SIGPIPE:
// the signal with its default action, so that the shell sees it (status 141). Returns only if
// the signal cannot be raised.
void end_by_closed_pipe();

}  // namespace hv::cli
