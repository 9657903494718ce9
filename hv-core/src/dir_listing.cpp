/*
 * Lists the entries of one directory that the caller's filter keeps, in sorted order. An InputPath
 * carries two paths extended in step, one for reading and one for messages, so errors and warnings
 * name the shown one. Failing to read the directory throws, while an unreadable entry costs only a
 * warning.
 */
#include "hv/core/dir_listing.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const InputPath& dir, const std::error_code& ec) {
  throw Error("reading " + dir.text(), IoError(ec.value()));
}

}  // namespace

InputPath InputPath::operator/(const fs::path& below) const {
  InputPath out(read / below);
  out.shown = shown / below;
  return out;
}

std::string InputPath::text() const { return path_text(shown); }

std::vector<fs::path> list_directory(
    const InputPath& dir, Missing missing,
    const std::function<bool(const fs::path&, const fs::file_status&)>& keep,
    std::vector<std::string>& warnings) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator entries(dir.read, ec);
  if (ec) {
    if (missing == Missing::empty && ec == std::errc::no_such_file_or_directory) return out;
    fail(dir, ec);
  }
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& path = entries->path();
    std::error_code status_ec;
    const fs::file_status status = fs::status(path, status_ec);
    if (status_ec) {
      // The status follows symbolic links, so a dangling link is passed over silently, like an
      // entry deleted during the listing.
      if (status_ec == std::errc::no_such_file_or_directory) continue;
      warnings.push_back((dir / path.filename()).text() + ": cannot be read (" +
                         os_error_text(status_ec.value()) + "); skipped");
      continue;
    }
    if (keep(path, status)) out.push_back(path);
  }
  // An increment that fails ends the iteration and reports it here.
  if (ec) fail(dir, ec);
  // The iterator promises no order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hv::core
