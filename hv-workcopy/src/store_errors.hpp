// The errors the reads of the working-copy store throw: a failed read, naming its file, and a
// failed system call.
#pragma once

#include <filesystem>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::cmd {

// "reading {path}" with the cause.
inline hv::Error reading_error(const std::filesystem::path& p, const hv::Error& cause) {
  return hv::with_context("reading " + hv::core::path_text(p), cause);
}

[[noreturn]] inline void throw_errno(int err) { throw hv::IoError(err); }

}  // namespace hv::cmd
