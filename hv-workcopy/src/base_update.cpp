#include "base_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base_digests.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/test_hold.hpp"
#include "marker_beneath.hpp"
#include "marker_swap.hpp"
#include "test_stop.hpp"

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
    out.push_back(t.get<std::string>());
  }
  return out;
}

// ".halvorn/{folder}/{path}": a file of a folder of the marker, beneath the root.
std::string below_marker(const char* folder, std::string_view path) {
  return std::string(kMarkerDir) + "/" + folder + "/" + std::string(path);
}

// Removes the pristine file `path` and then each folder it leaves empty, up to (not including)
// the pristine tree's own; a file that is gone already is no failure.
void remove_pristine_file(const WritePermit& permit, const std::string& path) {
  const std::vector<std::string> names = hv::core::path_names(path);
  std::string folder = std::string(kMarkerDir) + "/" + kPristineDir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) folder += "/" + names[i];
  const UniqueFd dir = hv::core::open_beneath(permit.root().fd(), folder, O_PATH | O_DIRECTORY);
  bool gone = false;
  if (dir.valid()) {
    gone = ::unlinkat(dir.get(), names.back().c_str(), 0) == 0 || errno == ENOENT;
    // (A folder in its place is damage of the tree: it goes.)
    if (!gone && (errno == EISDIR || errno == EPERM)) {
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

// Step 3 of a recorded change: the caches, the removed files, the new texts, the base record,
// and the record of the change, in that order; then the records of the move it ends.
void apply(const WritePermit& permit, const BaseUpdate& update) {
  // The caches vouch for the old tree: they go before the first file of it.
  for (const char* cache : {kStatCacheFile, kBaseDigestsFile}) remove_marker_file(permit, cache);
  for (const std::string& path : update.remove) {
    remove_pristine_file(permit, path);
    note_base_write();
  }
  StagedMover mover(permit);
  for (const std::string& path : update.write) {
    mover.put(path);
    note_base_write();
  }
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
  // The pull's record is done with. A rebase's stays while it tells what the rebase did (it no
  // longer counts once the base moved off its start), for the rebase run again to report it.
  remove_marker_file(permit, kPullRecordFile);
  if (update.command != "rebase" || update.from == update.base.revision) remove_marker_file(permit, kRebaseRecordFile);
  remove_marker_folder(permit, kBaseUpdateDir);
}

// What the next command says of a recorded change that cannot be finished.
hv::Error not_finished(const BaseUpdate& update, const hv::Error& cause) {
  return hv::with_context("the base r" + std::to_string(update.base.revision) +
                              " could not be put in place; run the command again once that is mended",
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

void put_base_update(const WritePermit& permit, const BaseUpdate& update, const std::vector<std::string_view>& texts) {
  // What a command stopped before its record staged is nobody's.
  remove_marker_folder(permit, kBaseUpdateDir);
  hv::core::FilesBeneath staged(permit.root(), hv::core::LockedFileKind::Staged);
  for (std::size_t i = 0; i < update.write.size(); ++i) {
    try {
      staged.write(below_marker(kBaseUpdateDir, update.write[i]), texts[i]);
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
    throw not_finished(*update, e);
  }
}

void note_base_write() {
  static TestStop stop("HALVORNCTL_TEST_KILL_AFTER_BASE_WRITES");
  stop.count();
}

}  // namespace hv::cmd
