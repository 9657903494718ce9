/*
 * Records what is opened, read or created in the folders under a root, through one inotify
 * descriptor. The constructor watches each folder and maps the watch's number to the folder's path
 * relative to the root; drain() empties the event queue and names each event's folder from that
 * map.
 */
#include "hv/test/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace hv::test {

namespace fs = std::filesystem;

FolderWatch::FolderWatch(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_.valid()) throw std::runtime_error("inotify_init1 failed");
  // Every folder is found before the first watch: the listing would be seen.
  std::vector<fs::path> folders = {root};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory() && !e.is_symlink()) folders.push_back(e.path());
  }
  for (const fs::path& folder : folders) {
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE);
    if (wd < 0) throw std::runtime_error("inotify_add_watch failed for " + folder.string());
    folders_[wd] = folder == root ? std::string() : folder.lexically_relative(root).string();
  }
}

std::vector<FolderWatch::Event> FolderWatch::drain() {
  std::vector<Event> out;
  alignas(struct inotify_event) char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue makes read fail and ends the loop; it does
    // not wait for new events.
    if (n <= 0) return out;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      const auto folder = folders_.find(e->wd);
      // (A name is padded with NULs.)
      out.push_back(Event{e->mask, folder != folders_.end() ? folder->second : std::string(),
                          e->len > 0 ? std::string(e->name) : std::string()});
      // Records vary in length: len counts the padded name that follows the fixed part.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

}  // namespace hv::test
