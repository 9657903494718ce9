// Folders of this user alone, for the caches of tool modules: what is downloaded or compiled
// there is run, so no one else may put anything in them.
#pragma once

#include <filesystem>

#include "hv/core/error.hpp"

namespace hv::wasm {

// A folder that could not be made or used: its path is the message, the I/O error the cause.
class PrivateDirError : public Error {
 public:
  PrivateDirError(std::filesystem::path path, const IoError& cause) : Error(path.string(), cause), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  const IoError& io_error() const { return *cause()->find<IoError>(); }
  HV_ERROR_TYPE(PrivateDirError)

 private:
  std::filesystem::path path_;
};

// Creates `dir` and every missing folder on the way owner-only (mode 0700, whatever the
// umask); an existing `dir` of this user is made owner-only too. Throws PrivateDirError for
// the folder that could not be made, for a `dir` that is no folder, and for one of another
// user ("the folder belongs to another user").
void make_private_dirs(const std::filesystem::path& dir);

}  // namespace hv::wasm
