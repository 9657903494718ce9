// What the parts of the working-copy store share: the error of a failed read and of a failed
// system call, and the components of a path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::cmd {

// "reading {path}" with the cause.
inline hv::Error reading_error(const std::filesystem::path& p, const hv::Error& cause) {
  return hv::with_context("reading " + hv::core::path_text(p), cause);
}

[[noreturn]] inline void throw_errno(int err) { throw hv::IoError(err); }

// Path components that count: empty ones (from a trailing separator) are left out.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& p);

}  // namespace hv::cmd
