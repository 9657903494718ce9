/*
 * Describes the files and folders a command will write its results to, and checks that they can be
 * written, stopping at the first that cannot.
 */
#include "hv/core/result_target.hpp"

#include <utility>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"

namespace hv::core {

namespace fs = std::filesystem;

ResultTarget ResultTarget::file(std::string option, fs::path given, const WriteOptions& how) {
  return ResultTarget{std::move(option), std::move(given), Kind::File, how, {}};
}

ResultTarget ResultTarget::folder(std::string option, fs::path given, std::vector<std::string> names) {
  return ResultTarget{std::move(option), std::move(given), Kind::Folder, WriteOptions::user_file(), std::move(names)};
}

void check_result_targets(const fs::path& cwd, const std::vector<ResultTarget>& targets) {
  for (const ResultTarget& t : targets) {
    // An absolute given path replaces cwd in this join. The message below still shows the path as
    // it was given.
    const fs::path path = cwd / t.given;
    try {
      if (t.kind == ResultTarget::Kind::File) {
        check_write(path, t.how);
        continue;
      }
      check_folder_write(path);
      // The folder itself is checked first, then each name expected in it.
      for (const std::string& name : t.names) check_write_beneath(path, name, Links::None, t.how);
    } catch (const Error& e) {
      throw UsageError(t.option + " " + path_text(t.given) + " cannot be written: " + e.full());
    }
  }
}

}  // namespace hv::core
