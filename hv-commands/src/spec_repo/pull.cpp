#include "spec_repo/pull.hpp"

#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/command_process.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/scratch_file.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

// A directory that is not a working copy may be pulled into when it is missing, empty, or
// holds no spec files.
void refuse_spec_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  fs::directory_iterator entries(dir, ec);
  if (ec) throw hv::IoError(ec.value());
  if (entries == fs::directory_iterator()) return;
  if (has_spec_files(dir)) throw hv::Error(hv::core::path_text(dir) + " already contains spec files");
}

// The change set a pull of `revision` over `previous` keeps: only a pull of the base revision
// itself keeps it, and only while the platform still has it open.
std::optional<ChangeSetRef> kept_change_set(const ApiClient& client, const std::optional<WorkingCopy>& previous,
                                            std::int64_t revision) {
  if (!previous || previous->base.revision != revision || !previous->base.change_set) return std::nullopt;
  const ChangeSetRef& cs = *previous->base.change_set;
  const std::optional<Json> record = fetch_change_set_record(client, cs.id);
  if (!record || change_set_is_finished(*record)) return std::nullopt;
  return cs;
}

// The archive of the base revision of `wc`, downloaded; none where the platform no longer has it
// (a pruned revision: there is nothing to check against).
std::optional<hv::core::ScratchFile> base_archive(const CommandContext& ctx, const WorkingCopy& wc) {
  try {
    return download_revision_archive(client_of(ctx), wc.base.revision);
  } catch (const ApiError& e) {
    if (e.status() == 404) return std::nullopt;
    throw;
  }
}

// Names the pristine files a pull put right, once.
void name_mended(const CommandContext& ctx, const WorkingCopy& wc, const std::vector<std::string>& mended) {
  if (!mended.empty()) ctx.eprintln("warning: " + pristine_damage_text(wc, mended) + "; put right from the platform");
}

}  // namespace

bool verify_base_record(const CommandContext& ctx, const WritePermit& permit, const WorkingCopy& wc,
                        const ArchiveDigests* held) {
  WorkingCopy at = wc;
  at.root = permit.folder_path();
  std::optional<std::string> fault = base_record_fault(at);
  if (!fault) {
    if (held == nullptr) return false;
    const std::optional<RecordedBase> base = RecordedBase::if_recorded(at);
    if (base && !record_disagrees(*base, *held)) return false;
    fault = "does not match the platform's r" + std::to_string(wc.base.revision);
  }
  std::optional<ArchiveDigests> fetched;
  if (held == nullptr) {
    std::optional<hv::core::ScratchFile> archive = base_archive(ctx, wc);
    if (!archive) return false;
    fetched = digest_revision_archive_file(archive->fd());
    held = &*fetched;
  }
  rebuild_base_record(permit, at, *held);
  ctx.eprintln("warning: the record of r" + std::to_string(wc.base.revision) + "'s digests " +
               hv::core::path_text(wc.root / kMarkerDir / kBaseDigestsFile) + " " + *fault +
               "; made again from the platform's r" + std::to_string(wc.base.revision));
  return true;
}

namespace {

// The pristine tree of the base the locked working copy `wc` stands on, put right from the
// platform (`archive`, the base revision's, where downloaded already) where it does not hold the
// base's recorded texts (a tree-wide edit reached it), the working files left as they are: what a
// pull that goes no further still does.
void put_pristine_tree_right(const CommandContext& ctx, const WritePermit& permit, const WorkingCopy& wc,
                             std::optional<hv::core::ScratchFile>& archive) {
  WorkingCopy at = wc;
  at.root = permit.folder_path();
  const RecordedBase base(at);
  const PristineCheck check = check_pristine_tree(at, base);
  if (check.whole()) return;
  if (!archive) archive = base_archive(ctx, wc);
  if (!archive) return;
  name_mended(ctx, wc, mend_pristine_tree(permit, wc, base, check, unpack_revision_archive_file(archive->fd())));
}

// A pull over a working copy with changes would overwrite them: it only puts the pristine tree
// right. The changes are judged against the record of the base's digests: before they are
// refused, that record is checked against the platform's copy of the base revision (one that
// disagrees is made again, and the working files judged again). What the check saw of the
// working files is what the pull makes sure they still hold right before it writes them.
CheckedFiles refuse_changes(const CommandContext& ctx, const WritePermit& permit, const WorkingCopy& wc,
                            std::int64_t check_start) {
  StatusOptions options;
  options.now_ns = check_start;
  std::size_t changed = 0;
  CheckedFiles checked = check_working_copy(wc, options, changed);
  if (changed == 0) return checked;
  std::optional<hv::core::ScratchFile> archive = base_archive(ctx, wc);
  if (archive) {
    const ArchiveDigests digests = digest_revision_archive_file(archive->fd());
    if (verify_base_record(ctx, permit, wc, &digests)) {
      checked = check_working_copy(wc, options, changed);
      if (changed == 0) return checked;
    }
  }
  put_pristine_tree_right(ctx, permit, wc, archive);
  throw hv::Error("the working copy has " + std::to_string(changed) +
                  " changed file(s); submit them, or use `halvornctl rebase`");
}

// A pull that finishes an interrupted one overwrites or removes only what that pull left: a
// file that holds neither its base text nor the interrupted revision's (nor the new tree's)
// was changed since, by the user, and is refused by name. A missing file is the pull's. When
// the interrupted revision is not known (its record cannot be read, or the platform no longer
// has it), only the base's and the new tree's texts are the pull's.
void refuse_changes_since(const WorkingCopy& wc, const std::optional<SpecTree>& interrupted, const SpecTree& tree,
                          std::int64_t revision, const CheckedFiles& checked) {
  // (A base file the pristine tree no longer holds is judged by the two revisions' texts alone.)
  const SpecTree base = wc.pull->first ? SpecTree() : read_checked_base_tree(wc).texts;
  SpecTree working;
  for (const CheckedFile& f : checked.files) working.emplace_hint(working.end(), f.path, *f.text);
  const std::vector<std::string> changed =
      changed_since_interrupted_pull(base, interrupted ? *interrupted : SpecTree(), tree, working);
  if (changed.empty()) return;
  const bool known = wc.pull->unreadable.empty();
  const std::string pulled = "r" + std::to_string(interrupted ? wc.pull->revision : revision);
  const std::string held = wc.pull->first
                               ? "do not hold " + pulled + "'s text"
                               : "hold neither r" + std::to_string(wc.base.revision) + "'s text nor " + pulled + "'s";
  throw hv::Error("cannot finish the interrupted pull" + (known ? " of r" + std::to_string(wc.pull->revision) : "") +
                  ": " + std::to_string(changed.size()) + " file(s) " + held + ": " + some_paths(changed) +
                  "; move them aside and run `halvornctl spec pull` again" +
                  (wc.pull->first || !interrupted ? "" : ", or use `halvornctl rebase`"));
}

// The tree of the revision an interrupted pull was writing, which it may have left; none when
// its record cannot be read or the platform no longer has the revision (a pruned one).
std::optional<SpecTree> interrupted_tree(const ApiClient& client, const InterruptedPull& pull, std::int64_t revision,
                                         const SpecTree& tree) {
  if (!pull.unreadable.empty()) return std::nullopt;
  if (pull.revision == revision) return tree;
  try {
    return fetch_revision_archive(client, pull.revision);
  } catch (const ApiError& e) {
    if (e.status() == 404) return std::nullopt;
    throw;
  }
}

// The check of what a pull writes over, begun now: a first pull's folder holds no spec file
// (every file it writes is new); a working copy with changes is refused; an interrupted pull is
// checked once the trees it is finished with are in memory (every working file is read, and
// taken for what it holds).
CheckedFiles check_before_pull(const CommandContext& ctx, const WritePermit& permit, const fs::path& root,
                               const std::optional<WorkingCopy>& previous) {
  const std::int64_t check_start = check_start_now();
  if (!previous) {
    refuse_spec_files(root);
    CheckedFiles none;
    none.from_ns = check_start;
    return none;
  }
  if (previous->root != root)
    throw hv::Error(hv::core::path_text(root) + " is inside the working copy " + hv::core::path_text(previous->root));
  return previous->pull ? read_checked_files(root, check_start) : refuse_changes(ctx, permit, *previous, check_start);
}

// What a pull needs beside its check. It holds a whole revision in memory: in a process that
// ends with it, its heap grows in large pages. It sends requests: the thread returned opens the
// HTTP library meanwhile (none when no thread can be started: the first request opens it).
std::jthread prepared_for_a_revision() {
  if (hv::core::process_ends_with_command()) hv::core::advise_heap_large_pages();
  try {
    return std::jthread(prepare_http_library);
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

std::int64_t revision_argument(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw hv::usage_error("revision " + std::to_string(value) + " is out of range");
  return static_cast<std::int64_t>(value);
}

std::int64_t fetch_latest_revision(const ApiClient& client) {
  const Json answer = api_get(client, "/api/v1/spec/revisions/latest");
  if (const auto revision = hv::core::json_int64(hv::core::json_member(answer, "revision"))) return *revision;
  throw hv::Error("no revision in " + answer_excerpt(answer));
}

hv::core::ScratchFile download_revision_archive(const ApiClient& client, std::int64_t revision) {
  hv::core::ScratchFile archive = hv::core::ScratchFile::make();
  api_get_to(client, "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive", archive);
  return archive;
}

SpecTree fetch_revision_archive(const ApiClient& client, std::int64_t revision) {
  // The archive goes to a scratch file as it arrives and is unpacked from there: only the
  // tree it holds is ever in memory.
  return unpack_revision_archive_file(download_revision_archive(client, revision).fd());
}

std::optional<Json> fetch_change_set_record(const ApiClient& client, std::string_view id) {
  return api_get_optional(client, "/api/v1/change-sets/" + encode_path_segment(id));
}

bool change_set_is_finished(const Json& record) {
  if (!record.is_object()) return false;
  const auto it = record.find("state");
  return it != record.end() && it->is_string() && (*it == "merged" || *it == "closed");
}

std::uint8_t pull_cmd(const CommandContext& ctx, const PullArgs& args) {
  std::optional<std::int64_t> wanted;
  if (args.revision) wanted = revision_argument(*args.revision);
  const fs::path dir = ctx.cwd / args.dir.value_or(fs::path("."));

  // Nothing is written before every check has passed and the revision is in memory (but the
  // lock: one writer at a time, taken before a record is read).
  const std::optional<fs::path> above = find_working_copy_root(dir);
  if (above && *above != dir)
    throw hv::Error(hv::core::path_text(dir) + " is inside the working copy " + hv::core::path_text(*above));
  if (!above) refuse_spec_files(dir);
  const WorkingCopyLock lock = WorkingCopyLock::take(dir);
  // (The HTTP library is opened while the working copy is checked.)
  const std::jthread http = prepared_for_a_revision();
  // Where the locked folder is now (moved meanwhile, it is written there).
  const fs::path root = lock.permit().root_path();
  const std::optional<WorkingCopy> previous = find_working_copy(root);
  // What the working files are judged against is the base revision's own record of digests:
  // where it cannot be used, it is made again from the platform's copy of the revision first.
  if (previous && previous->root == root) verify_base_record(ctx, lock.permit(), *previous, nullptr);
  CheckedFiles checked = check_before_pull(ctx, lock.permit(), root, previous);

  const std::int64_t revision = wanted ? *wanted : fetch_latest_revision(client_of(ctx));
  const hv::core::ScratchFile archive = download_revision_archive(client_of(ctx), revision);
  // Of the revision already there, the files are known by their digests first: their texts are
  // read again from the archive only when something is to be written.
  const bool same_revision = previous && !previous->pull && previous->base.revision == revision;
  std::optional<ArchiveDigests> digests;
  SpecTree tree;
  if (same_revision) {
    // (A record that disagrees with the archive is made again from it where it would have the
    // pull refuse changes: refuse_changes. Otherwise the files that differ are written.)
    digests = digest_revision_archive_file(archive.fd());
  } else {
    tree = unpack_revision_archive_file(archive.fd());
  }
  // The tree of the revision an interrupted pull was writing, which it may have left.
  std::optional<SpecTree> interrupted;
  if (previous && previous->pull) {
    interrupted = interrupted_tree(client_of(ctx), *previous->pull, revision, tree);
    refuse_changes_since(*previous, interrupted, tree, revision, checked);
  }
  CheckoutOptions options;
  options.change_set = kept_change_set(client_of(ctx), previous, revision);
  options.interrupted = interrupted ? &*interrupted : nullptr;
  options.checked = &checked;
  std::vector<std::string> mended;
  options.mended = &mended;
  hv::core::test_hold_point("working-copy-checked");

  // The record is written once, with the change set it keeps: a failure can never leave it
  // without a change set that should stay.
  std::optional<WorkingCopy> wc;
  if (digests) wc = keep_checkout(lock.permit(), *digests, revision, options);
  if (!wc) {
    if (digests) tree = unpack_revision_archive_file(archive.fd());
    wc = write_checkout(lock.permit(), tree, revision, options);
  }
  const std::size_t files = digests ? digests->size() : tree.size();
  if (previous) name_mended(ctx, *previous, mended);

  if (ctx.json) {
    ctx.print_json(Json{{"dir", hv::core::path_text(wc->root)}, {"files", files}, {"revision", revision}});
  } else {
    print_line(ctx, "r" + std::to_string(revision) + ": " + std::to_string(files) + " files in " +
                        hv::core::path_text(wc->root));
  }
  return 0;
}

}  // namespace hv::cmd
