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

[[noreturn]] void fail(const fs::path& dir, const std::error_code& ec) {
  throw Error("reading " + path_text(dir), IoError(ec.value()));
}

}  // namespace

std::vector<fs::path> list_directory(
    const fs::path& dir, Missing missing,
    const std::function<bool(const fs::path&, const fs::file_status&)>& keep,
    std::vector<std::string>& warnings) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    if (missing == Missing::empty && ec == std::errc::no_such_file_or_directory) return out;
    fail(dir, ec);
  }
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& path = entries->path();
    std::error_code status_ec;
    const fs::file_status status = fs::status(path, status_ec);
    if (status_ec) {
      if (status_ec == std::errc::no_such_file_or_directory) continue;
      warnings.push_back(path_text(path) + ": cannot be read (" + os_error_text(status_ec.value()) +
                         "); skipped");
      continue;
    }
    if (keep(path, status)) out.push_back(path);
  }
  // An increment that fails ends the iteration and reports it here.
  if (ec) fail(dir, ec);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hv::core
