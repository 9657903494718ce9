// What stands where a working file must be written, found once a write of it failed.
#include "hv/cmd/workcopy/in_the_way.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/core/beneath.hpp"

namespace hv::cmd {

namespace {

InTheWay::What what_of(mode_t mode) {
  if (S_ISDIR(mode)) return InTheWay::What::Folder;
  // Links are seen here only because the caller's fstatat does not follow them.
  if (S_ISLNK(mode)) return InTheWay::What::Link;
  return S_ISREG(mode) ? InTheWay::What::File : InTheWay::What::Special;
}

}  // namespace

std::string in_the_way_text(const InTheWay& found) {
  switch (found.what) {
    case InTheWay::What::Folder:
      return found.path + " (a folder)";
    case InTheWay::What::File:
      return found.path + " (a file)";
    case InTheWay::What::Link:
      return found.path + " (a symbolic link)";
    case InTheWay::What::Special:
      break;
  }
  // Special breaks out of the switch to here, so a value that matches no case also gets a text.
  return found.path + " (a FIFO, socket or device)";
}

void note_in_the_way(std::vector<InTheWay>& list, const InTheWay& found) {
  // An entry equal to one already listed is dropped, so the list keeps the order of first finding
  // and its size counts distinct entries.
  if (std::find(list.begin(), list.end(), found) == list.end()) list.push_back(found);
}

std::string in_the_way_list(const std::vector<InTheWay>& found, std::string_view run) {
  std::vector<std::string> texts;
  texts.reserve(found.size());
  for (const InTheWay& f : found) texts.push_back(in_the_way_text(f));
  return std::to_string(found.size()) + " path(s) in the way of the " + std::string(run) +
         " were left as they are: " + some_paths(texts);
}

hv::Error in_the_way_failure(const InTheWayError& e, std::string_view again) {
  return hv::Error(e.full() + "; " + in_the_way_text(e.found()) + " is in the way: move it aside and run " +
                   std::string(again) + " again");
}

// Walks down from `root` one name at a time and returns the first thing that blocks the path. For
// "a/b/c" with a regular file at "a/b", it returns "a/b" as a File and never looks at "c".
std::optional<InTheWay> find_in_the_way(int root, std::string_view relative) {
  const std::vector<std::string> names = hv::core::path_names(relative);
  hv::core::FolderWalk folders(root);
  std::string path;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // A path that climbs is given up, with no obstacle reported.
    if (name == "..") return std::nullopt;
    path += (i == 0 ? "" : "/") + name;
    struct stat st {};
    // Missing, or not to be looked at: nothing is in the way (the write's own error stands).
    if (::fstatat(folders.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    const InTheWay::What what = what_of(st.st_mode);
    const bool last = i + 1 == names.size();
    // At the last name a regular file is no obstacle, but a folder, link or special file is.
    if (last) return what == InTheWay::What::File ? std::nullopt : std::optional<InTheWay>(InTheWay{path, what});
    // Before the last name only a real folder will do; even a link to a folder is reported.
    if (what != InTheWay::What::Folder) return InTheWay{path, what};
    // The next name is looked up in the folder entered here.
    if (folders.down(name) != 0) return std::nullopt;
  }
  // Reached only when there are no names, as the last name always returns above.
  return std::nullopt;
}

}  // namespace hv::cmd
