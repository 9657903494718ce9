#include "base_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base_digests.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/unique_fd.hpp"
#include "marker_beneath.hpp"
#include "marker_swap.hpp"
#include "hv/core/test_stop.hpp"

namespace hv::cmd {

using hv::core::Json;
using hv::core::UniqueFd;

namespace {

[[noreturn]] void fail(const std::string& why) { throw hv::Error(why); }

Json string_array(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

std::vector<std::string> strings_of(const Json& record, const char* name) {
  const auto it = record.find(name);
  if (it == record.end()) fail(std::string("missing field `") + name + "`");
  if (!it->is_array()) fail(std::string("invalid field `") + name + "`: expected an array");
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const Json& t : *it) {
    if (!t.is_string()) fail(std::string("invalid field `") + name + "`: expected strings");
    // (Each is acted on beneath the pristine tree: a record naming anything else is refused.)
    check_record_path(name, t.get_ref<const std::string&>());
    out.push_back(t.get<std::string>());
  }
  return out;
}

// ".halvorn/{folder}/{path}": a file of a folder of the marker, beneath the root.
std::string below_marker(const char* folder, std::string_view path) {
  return std::string(kMarkerDir) + "/" + folder + "/" + std::string(path);
}

// Whether a file of `written` (in byte order) lies beneath `path`: the revision turns the file
// there into a folder of the same name.
bool writes_beneath(const std::vector<std::string>& written, const std::string& path) {
  const std::string prefix = path + "/";
  const auto at = std::lower_bound(written.begin(), written.end(), prefix);
  return at != written.end() && at->starts_with(prefix);
}

// Removes the pristine file `path` and then each folder it leaves empty, up to (not including)
// the pristine tree's own; a file that is gone already is no failure. A folder in its place is
// damage of the tree and goes, unless it is the new base's own (`new_folder`: the change writes
// beneath it, and a stopped run of it made it already).
void remove_pristine_file(const WritePermit& permit, const std::string& path, bool new_folder) {
  const std::vector<std::string> names = hv::core::path_names(path);
  if (names.empty()) return;
  std::string folder = std::string(kMarkerDir) + "/" + kPristineDir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) folder += "/" + names[i];
  const UniqueFd dir = hv::core::open_beneath(permit.root().fd(), folder, O_PATH | O_DIRECTORY);
  bool gone = false;
  if (dir.valid()) {
    gone = ::unlinkat(dir.get(), names.back().c_str(), 0) == 0 || errno == ENOENT;
    if (!gone && (errno == EISDIR || errno == EPERM)) {
      if (new_folder) return;
      remove_marker_folder(permit, std::string(kPristineDir) + "/" + path);
      gone = true;
    }
  }
  if (!dir.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return;
  } else if (gone) {
    // Each folder on the way that is empty now goes (a folder that is not fails and stops it).
    for (std::size_t depth = names.size() - 1; depth > 0; --depth) {
      std::string parent = std::string(kMarkerDir) + "/" + kPristineDir;
      for (std::size_t i = 0; i + 1 < depth; ++i) parent += "/" + names[i];
      const UniqueFd up = hv::core::open_beneath(permit.root().fd(), parent, O_PATH | O_DIRECTORY);
      if (!up.valid() || ::unlinkat(up.get(), names[depth - 1].c_str(), AT_REMOVEDIR) != 0) break;
    }
    return;
  }
  throw hv::with_context("removing " + hv::core::path_text(marker_shown(permit, std::string(kPristineDir) + "/" + path)),
                         hv::IoError(errno));
}

// What stands in the way of the pristine file `path` (a file or link where one of its folders
// goes, a folder where it goes) goes: it is damage of a tree only the program writes.
void clear_way(const WritePermit& permit, const std::string& path) {
  const std::vector<std::string> names = hv::core::path_names(path);
  std::string at = kPristineDir;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string folder = std::string(kMarkerDir) + "/" + at;
    at += "/" + names[i];
    const UniqueFd dir = hv::core::open_beneath(permit.root().fd(), folder, O_PATH | O_DIRECTORY);
    struct stat st {};
    if (!dir.valid() || ::fstatat(dir.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool last = i + 1 == names.size();
    if (last && S_ISDIR(st.st_mode)) remove_marker_folder(permit, at);
    if (!last && !S_ISDIR(st.st_mode)) return remove_marker_file(permit, at);
  }
}

// Puts staged texts in their places in the pristine tree: the folders of one file (the staged
// one and the pristine one) stay open for the next file in the same folder.
class StagedMover {
 public:
  explicit StagedMover(const WritePermit& permit) : permit_(permit) {}

  // The staged text of `path` renamed over its place, once the way is clear. A staged file that
  // is gone was put in place by the stopped command already, when the pristine file is there.
  void put(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    int err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) {
        clear_way(permit_, path);
        held_.reset();
      }
      if (!hold(folder)) {
        err = errno;
        if (attempt > 0 || (err != ENOENT && err != ENOTDIR)) break;
        continue;
      }
      if (!from_.valid()) {
        err = ENOENT;
        break;
      }
      if (::renameat(from_.get(), name.c_str(), to_.get(), name.c_str()) == 0) return;
      err = errno;
      if (err == ENOENT) break;
    }
    struct stat st {};
    if (err == ENOENT && to_.valid() && ::fstatat(to_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      return;
    throw hv::with_context("putting " + hv::core::path_text(marker_shown(permit_, std::string(kBaseUpdateDir) + "/" + path)) +
                               " in place of " +
                               hv::core::path_text(marker_shown(permit_, std::string(kPristineDir) + "/" + path)),
                           hv::IoError(err));
  }

 private:
  // The staged folder and the pristine one of `folder` open (the pristine one made when
  // missing); false, errno set, when the pristine one cannot be had.
  bool hold(const std::string& folder) {
    if (held_ && *held_ == folder) return true;
    held_.reset();
    const std::string below = folder.empty() ? std::string() : "/" + folder;
    from_ = hv::core::open_beneath(permit_.root().fd(), std::string(kMarkerDir) + "/" + kBaseUpdateDir + below,
                                   O_PATH | O_DIRECTORY);
    const std::string to = std::string(kMarkerDir) + "/" + kPristineDir + below;
    to_ = hv::core::open_beneath(permit_.root().fd(), to, O_PATH | O_DIRECTORY);
    if (!to_.valid() && errno == ENOENT) {
      try {
        hv::core::create_folders_beneath(permit_.root(), to);
      } catch (const hv::IoError& e) {
        errno = e.errnum();
        return false;
      }
      to_ = hv::core::open_beneath(permit_.root().fd(), to, O_PATH | O_DIRECTORY);
    }
    if (!to_.valid()) return false;
    held_ = folder;
    return true;
  }

  const WritePermit& permit_;
  std::optional<std::string> held_;
  UniqueFd from_;
  UniqueFd to_;
};

// The staged record of the new base's digests put in the old one's place. Where none is staged,
// it was put there already, or the change was recorded by an earlier version, which staged none:
// then the old record goes (the next reader takes the pristine tree, whole by then, for it).
void put_staged_digests(const WritePermit& permit, const BaseUpdate& update) {
  const std::string staged = std::string(kBaseUpdateDir) + "/" + kStagedDigestsFile;
  const int err = rename_in_marker(permit, staged, kBaseDigestsFile);
  if (err == 0) return;
  if (err != ENOENT)
    throw hv::with_context("putting " + hv::core::path_text(marker_shown(permit, staged)) + " in place", hv::IoError(err));
  const std::optional<std::string> bytes = read_marker_file(permit, kBaseDigestsFile, kMaxCacheBytes);
  const std::optional<BaseDigestsView> digests = bytes ? BaseDigestsView::parse(*bytes) : std::nullopt;
  if (!digests || digests->revision != update.base.revision) remove_marker_file(permit, kBaseDigestsFile);
}

// Step 3 of a recorded change: the stat cache, the removed files, the new texts, the record of
// their digests, the base record, and the record of the change, in that order; then the records
// of the move it ends. (The record of the old base's digests stays until the new one takes its
// place: a change given up part way leaves the pristine files it reached as damage of the old
// base, which the next pull puts right.)
void apply(const WritePermit& permit, const BaseUpdate& update) {
  // The stat cache vouches for the working files against the old base: it goes first.
  remove_marker_file(permit, kStatCacheFile);
  // (A record read back need not be in order.)
  std::vector<std::string> written = update.write;
  std::sort(written.begin(), written.end());
  for (const std::string& path : update.remove) {
    remove_pristine_file(permit, path, writes_beneath(written, path));
    note_base_write();
  }
  StagedMover mover(permit);
  for (const std::string& path : update.write) {
    mover.put(path);
    note_base_write();
  }
  put_staged_digests(permit, update);
  note_base_write();
  // (Replaced only when it changes: a mend of the revision there keeps it.)
  const std::string record = base_info_text(update.base);
  if (read_marker_file(permit, kBaseRecordFile, hv::core::kMaxInputFileBytes) != record) {
    hv::core::FilesBeneath(permit.root(), hv::core::LockedFileKind::Record)
        .write(std::string(kMarkerDir) + "/" + kBaseRecordFile, record);
    note_base_write();
  }
  remove_marker_file(permit, kBaseUpdateRecordFile);
  note_base_write();
  hv::core::test_hold_point("base-record-replaced");
  // A mend of the pristine tree moves the working copy nowhere: whatever is recorded stays.
  if (update.command == kMendCommand) return remove_marker_folder(permit, kBaseUpdateDir);
  // The pull's record is done with. A rebase's stays while it tells what the rebase did (it no
  // longer counts once the base moved off its start), for the rebase run again to report it.
  remove_marker_file(permit, kPullRecordFile);
  if (update.command != "rebase" || update.from == update.base.revision) remove_marker_file(permit, kRebaseRecordFile);
  remove_marker_folder(permit, kBaseUpdateDir);
}

// What the next command says of a recorded change that cannot be finished: the cause may pass
// (a full disk), or not (a staged text lost); then the change is given up, and the pull that
// follows puts the pristine files it reached right, which no longer hold the old base's digests.
hv::Error not_finished(const WritePermit& permit, const BaseUpdate& update, const hv::Error& cause) {
  return hv::with_context("the base r" + std::to_string(update.base.revision) +
                              " could not be put in place; run the command again once that is mended, or move " +
                              hv::core::path_text(marker_shown(permit, kBaseUpdateRecordFile)) +
                              " aside and run `halvornctl spec pull` to put the pristine tree right",
                          cause);
}

}  // namespace

std::string base_update_text(const BaseUpdate& update) {
  return hv::core::to_pretty_json(Json{{"base", hv::core::parse_json(base_info_text(update.base))},
                                       {"command", update.command},
                                       {"from", update.from ? Json(*update.from) : Json(nullptr)},
                                       {"remove", string_array(update.remove)},
                                       {"state", "in progress"},
                                       {"write", string_array(update.write)}}) +
         "\n";
}

BaseUpdate parse_base_update(std::string_view bytes) {
  const Json value = hv::core::parse_json(bytes);
  if (!value.is_object()) fail("expected an object");
  BaseUpdate out;
  const auto base = value.find("base");
  if (base == value.end()) fail("missing field `base`");
  out.base = parse_base_info(base->dump());
  const auto command = value.find("command");
  if (command == value.end() || !command->is_string()) fail("invalid field `command`: expected a string");
  out.command = command->get<std::string>();
  const auto from = value.find("from");
  if (from != value.end() && !from->is_null()) {
    out.from = hv::core::json_int64(*from);
    if (!out.from) fail("invalid field `from`: expected an integer");
  }
  out.remove = strings_of(value, "remove");
  out.write = strings_of(value, "write");
  return out;
}

void put_base_update(const WritePermit& permit, const BaseUpdate& update, const std::vector<std::string_view>& texts,
                     std::string_view digests) {
  // What a command stopped before its record staged is nobody's.
  remove_marker_folder(permit, kBaseUpdateDir);
  hv::core::FilesBeneath staged(permit.root(), hv::core::LockedFileKind::Staged);
  for (std::size_t i = 0; i < update.write.size() + (digests.empty() ? 0 : 1); ++i) {
    const bool last = i == update.write.size();
    try {
      staged.write(below_marker(kBaseUpdateDir, last ? kStagedDigestsFile : update.write[i]), last ? digests : texts[i]);
    } catch (const hv::Error& e) {
      hv::rethrow_prefixed("writing ", e);
    }
    note_base_write();
  }
  hv::core::FilesBeneath(permit.root(), hv::core::LockedFileKind::Record)
      .write(std::string(kMarkerDir) + "/" + kBaseUpdateRecordFile, base_update_text(update));
  note_base_write();
  hv::core::test_hold_point("pristine-tree-written");
  apply(permit, update);
}

void finish_base_update(const WritePermit& permit) {
  static const RecordWayOut says{"a new base was being put in place and its record cannot be read",
                                 "move it aside and run `halvornctl spec pull` again"};
  const std::optional<BaseUpdate> update = read_own_record(
      [&] { return read_marker_file(permit, kBaseUpdateRecordFile, hv::core::kMaxInputFileBytes); },
      marker_shown(permit, kBaseUpdateRecordFile), says, &parse_base_update);
  if (!update) {
    if (is_marker_folder(permit, kBaseUpdateDir)) remove_marker_folder(permit, kBaseUpdateDir);
    return;
  }
  try {
    apply(permit, *update);
  } catch (const hv::Error& e) {
    throw not_finished(permit, *update, e);
  }
}

namespace {

hv::core::TestStop& base_write_stop() {
  static hv::core::TestStop stop("HALVORNCTL_TEST_KILL_AFTER_BASE_WRITES");
  return stop;
}

}  // namespace

void note_base_write() { base_write_stop().count(); }

void stop_after_base_writes(long writes) { base_write_stop().stop_after(writes); }

}  // namespace hv::cmd
