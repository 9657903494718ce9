// What the system reports of the folders below a root while a test runs a command (inotify): the
// files and folders it opens, reads, lists and makes are counted, not timed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hv/core/unique_fd.hpp"

namespace hv::test {

class FolderWatch {
 public:
  // Watches `root` and every folder below it as they are now (a working copy's marker and
  // pristine tree included); a folder made later is not watched.
  explicit FolderWatch(const std::filesystem::path& root);

  struct Event {
    std::uint32_t mask = 0;
    // The folder it happened in, below the root ("" for the root itself), and the entry's name
    // (empty for the folder itself: its listing is reported so).
    std::string folder;
    std::string name;
  };
  // The events reported since the last call.
  std::vector<Event> drain();

 private:
  hv::core::UniqueFd fd_;
  std::map<int, std::string> folders_;
};

}  // namespace hv::test
