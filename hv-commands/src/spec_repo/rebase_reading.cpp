#include "spec_repo/rebase_reading.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "hv/cmd/workcopy/seen_files.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api_error.hpp"
#include "spec_repo/pull.hpp"

namespace hv::cmd {

namespace {

// The paths of a revision whose files the base does not hold as recorded (new and changed ones)
// and the base's files the revision lacks, in path order.
std::vector<std::string> revision_changes(const RecordedBase& base, const ArchiveDigests& theirs) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const std::string_view path = theirs.path(i);
    for (; b < base.size() && base.path(b) < path; ++b) out.emplace_back(base.path(b));
    const bool there = b < base.size() && base.path(b) == path;
    if (!there || !base.holds(b, theirs.file_size(i), theirs.digest(i))) out.emplace_back(path);
    if (there) ++b;
  }
  for (; b < base.size(); ++b) out.emplace_back(base.path(b));
  return out;
}

// The old base's texts of the merged paths, each checked against the digest recorded when its
// revision was unpacked, as it is read. Those the pristine tree no longer holds (a tree-wide edit
// reached it) are taken from the platform's copy of the revision and marked in `pristine` as
// damaged: the rebase's new base puts them right. (A file whose base text cannot be had is merged
// as one both sides added.)
SpecTree checked_base(const CommandContext& ctx, const WorkingCopy& wc, const WorkingCopy& in_lock,
                      const RecordedBase& base, PristineCheck& pristine, const PathSet& merged) {
  std::vector<std::size_t> which;
  for (const std::string& path : merged) {
    if (const std::size_t i = base.find(path); i != RecordedBase::npos) which.push_back(i);
  }
  std::vector<std::optional<std::string>> texts = read_checked_base_files(in_lock, base, which);
  PathSet lost;
  for (std::size_t k = 0; k < which.size(); ++k) {
    if (texts[k]) continue;
    lost.emplace(base.path(which[k]));
    if (base.recorded()) pristine.intact[which[k]] = 0;
  }
  std::optional<SpecTree> platform;
  if (!lost.empty()) platform = texts_of_revision(client_of(ctx), wc.base.revision, lost);
  SpecTree out;
  for (std::size_t k = 0; k < which.size(); ++k) {
    const std::string path(base.path(which[k]));
    if (!texts[k] && platform) {
      const auto text = platform->find(path);
      // The platform's text is the authority: a record that names another is not believed.
      if (text != platform->end() && base.recorded() && !base.holds(which[k], text->second))
        throw BaseRecordDisagrees();
      if (text != platform->end()) texts[k] = text->second;
    }
    if (texts[k]) out.emplace_hint(out.end(), path, std::move(*texts[k]));
  }
  return out;
}

// The working files' texts of the merged paths: those the check read, and the others read now.
SpecTree working_texts(const WorkingCopy& wc, const CheckedFiles& checked, const PathSet& merged) {
  SpecTree out;
  std::vector<SpecFileSeen> unread;
  for (const std::string& path : merged) {
    const CheckedFile* f = checked.find(path);
    if (f == nullptr) continue;
    if (f->text) {
      out.emplace_hint(out.end(), path, *f->text);
    } else {
      unread.push_back(seen_of(*f));
    }
  }
  const std::vector<std::optional<std::string>> texts = read_seen_files_if_there(wc.root, unread);
  for (std::size_t k = 0; k < unread.size(); ++k) {
    if (texts[k]) out.emplace(std::string(unread[k].path), *texts[k]);
  }
  return out;
}

// Which paths are merged, and which take the revision's text outright (RebaseReading): of the
// revision's changes `changes`, those the user changed too are merged (`users`, in path order);
// where a stopped command is finished (`finishing`: its files, `stopped`), every changed file.
void split_paths(const std::vector<std::string>& changes, const std::vector<std::string>& users, bool finishing,
                 const PathSet& stopped, RebaseReading& out) {
  if (finishing) {
    out.merged.insert(changes.begin(), changes.end());
    out.merged.insert(users.begin(), users.end());
    out.merged.insert(stopped.begin(), stopped.end());
    return;
  }
  std::set_intersection(changes.begin(), changes.end(), users.begin(), users.end(),
                        std::inserter(out.merged, out.merged.end()));
  std::set_difference(changes.begin(), changes.end(), users.begin(), users.end(), std::back_inserter(out.direct));
}

}  // namespace

RebaseFound find_what_changed(const CommandContext& ctx, const WorkingCopy& wc, const WorkingCopy& in_lock,
                              const std::optional<RebaseRecord>& stopped, const StatusOptions& cache_options,
                              std::int64_t latest) {
  RebaseFound found;
  std::vector<std::string> users;
  found.checked = check_working_copy(wc, cache_options, users);
  found.base.emplace(in_lock);
  const RecordedBase& base = *found.base;
  // (Only the pristine files it reads are checked, as they are read; those it writes are put right.)
  found.pristine = recorded_pristine_check(base);
  // The texts kept of the revision: what it changes, and what is put right or may be merged.
  const bool finishing = wc.pull.has_value() || stopped.has_value();
  PathSet stopped_files;
  if (stopped) {
    for (const auto& [path, digest] : stopped->files) stopped_files.insert(path);
  }
  PathSet wanted;
  if (finishing) {
    wanted.insert(users.begin(), users.end());
    wanted.insert(stopped_files.begin(), stopped_files.end());
  }
  found.archive.emplace(download_revision_archive(client_of(ctx), latest));
  found.theirs = digest_revision_archive_file(
      found.archive->fd(), {},
      [&](std::string_view path, std::uint64_t size, const hv::core::Sha256Digest& digest) {
        const std::size_t i = base.find(path);
        return i == RecordedBase::npos || !base.holds(i, size, digest) || wanted.contains(path);
      },
      found.kept);
  found.changes = revision_changes(base, found.theirs);
  split_paths(found.changes, users, finishing, stopped_files, found.reading);
  found.reading.base = checked_base(ctx, wc, in_lock, base, found.pristine, found.reading.merged);
  found.reading.working = working_texts(wc, found.checked, found.reading.merged);
  found.reading.theirs = files_at(found.kept, found.reading.merged);
  return found;
}

std::optional<SpecTree> texts_of_revision(const ApiClient& client, std::int64_t revision, const PathSet& paths) {
  try {
    const hv::core::ScratchFile archive = download_revision_archive(client, revision);
    SpecTree texts;
    digest_revision_archive_file(
        archive.fd(), {}, [&](std::string_view path, std::uint64_t, const auto&) { return paths.contains(path); },
        texts);
    return texts;
  } catch (const ApiError& e) {
    if (e.status() == 404) return std::nullopt;
    throw;
  }
}

SpecTree files_at(const SpecTree& tree, const PathSet& paths) {
  SpecTree out;
  for (const std::string& path : paths) {
    if (const auto text = tree.find(path); text != tree.end()) out.emplace_hint(out.end(), path, text->second);
  }
  return out;
}

}  // namespace hv::cmd
