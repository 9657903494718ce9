#include "spec_repo/rebase.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>

#include "hv/cmd/workcopy/seen_files.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api_error.hpp"
#include "spec_repo/pull.hpp"
#include "spec_repo/rebase_reading.hpp"
#include "hv/cmd/merge3.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/new_base.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

constexpr std::string_view kOursLabel = "working copy";
// Stands for a deleted side in a whole-file conflict; a TOML comment.
constexpr std::string_view kDeletedLine = "# (deleted)\n";

const std::string* find_text(const SpecTree& tree, const std::string& path) {
  const auto it = tree.find(path);
  return it == tree.end() ? nullptr : &it->second;
}

void append_with_newline(std::string& out, std::string_view text) {
  out += text;
  if (text.empty() || text.back() != '\n') out += '\n';
}

// One side deleted the file and the other changed it: both versions, whole, in one block.
std::string whole_file_conflict(std::string_view ours, std::string_view theirs, std::string_view theirs_label) {
  std::string out = "<<<<<<< ";
  out += kOursLabel;
  out += '\n';
  append_with_newline(out, ours);
  out += "=======\n";
  append_with_newline(out, theirs);
  out += ">>>>>>> ";
  out += theirs_label;
  out += '\n';
  return out;
}

// The revision a stopped command was writing, at `paths`: the latest's texts (`theirs`, which
// holds them) when it is the latest; none when the platform no longer has it.
std::optional<SpecTree> stopped_revision(const ApiClient& client, std::int64_t revision, std::int64_t latest,
                                         const SpecTree& theirs, const PathSet& paths) {
  if (revision == latest) return files_at(theirs, paths);
  return texts_of_revision(client, revision, paths);
}

// What one rebase does: the files it writes or removes, with those a stopped rebase had
// written already (`done`), and the conflicts it leaves, of both; and the files a stopped
// command removed already (`removed`), whose folders may still be to remove.
struct RebasePlan {
  RebaseUpdates result;
  std::vector<std::string> done;
  std::set<std::string> changed;
  std::vector<std::string> conflicts;
  std::vector<std::string> removed;
};

// The merge of the working files onto `theirs`, from the base each one was written from: after
// an interrupted pull, the revision that pull was writing for the files it wrote; after a
// stopped rebase, the revision that rebase was moving to for the files it wrote. The trees hold
// the merged paths; the files the revision changes and the user did not take its text.
RebasePlan plan_rebase(const CommandContext& ctx, const WorkingCopy& wc, const std::optional<RebaseRecord>& stopped,
                       RebaseReading& read, const SpecTree& kept, std::int64_t latest) {
  const ApiClient& client = client_of(ctx);
  SpecTree& base = read.base;
  const SpecTree& working = read.working;
  RebasePlan plan;
  if (wc.pull) {
    // (A pruned revision: only the pull's missing files are known for its own.)
    const std::optional<SpecTree> interrupted = stopped_revision(client, wc.pull->revision, latest, kept, read.merged);
    // The files the pull removed (the base's that its revision lacks, gone from the working
    // copy): a pull stopped between a removal and its folders left these to remove.
    for (const auto& [path, text] : base) {
      if (interrupted && !interrupted->contains(path) && !working.contains(path)) plan.removed.push_back(path);
    }
    base = base_after_interrupted_pull(base, interrupted ? *interrupted : SpecTree(), working, wc.pull->deleted);
  }
  if (stopped) {
    plan.done = rebase_written_paths(*stopped, working);
    // (A pruned revision: the files it wrote stay as they are.)
    const std::optional<SpecTree> target = stopped_revision(client, stopped->revision, latest, kept, read.merged);
    base = base_after_stopped_rebase(std::move(base), target ? *target : read.theirs, plan.done);
  }
  plan.result = rebase_overlay_files(base, working, read.theirs, latest);
  for (const std::string& path : read.direct) {
    const std::string* text = find_text(kept, path);
    plan.result.updates.emplace(path, text != nullptr ? std::optional<std::string>(*text) : std::nullopt);
  }
  std::set<std::string> conflicts(plan.result.conflicts.begin(), plan.result.conflicts.end());
  for (const auto& [path, text] : plan.result.updates) plan.changed.insert(path);
  if (stopped) {
    const std::set<std::string> stopped_conflicts(stopped->conflicts.begin(), stopped->conflicts.end());
    for (const std::string& path : plan.done) {
      plan.changed.insert(path);
      if (stopped_conflicts.contains(path) && !plan.result.updates.contains(path)) conflicts.insert(path);
    }
  }
  plan.conflicts.assign(conflicts.begin(), conflicts.end());
  return plan;
}

// The record written before the first working file changes: what this run writes, and what
// the stopped run it finishes wrote already.
RebaseRecord record_of(const RebasePlan& plan, const std::optional<RebaseRecord>& stopped, std::int64_t from,
                       std::int64_t latest) {
  RebaseRecord out;
  out.from = from;
  out.revision = latest;
  if (stopped) {
    for (const std::string& path : plan.done) out.files.emplace(path, stopped->files.at(path));
  }
  for (const auto& [path, text] : plan.result.updates) out.files.insert_or_assign(path, rebase_record_digest(text));
  out.conflicts = plan.conflicts;
  return out;
}

Json string_array(const auto& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

RebaseUpdates rebase_overlay_files(const SpecTree& base, const SpecTree& working, const SpecTree& latest,
                                   std::int64_t latest_revision) {
  const std::string theirs_label = "r" + std::to_string(latest_revision);
  std::set<std::string> paths;
  for (const SpecTree* tree : {&base, &working, &latest}) {
    for (const auto& [path, text] : *tree) paths.insert(path);
  }

  RebaseUpdates out;
  for (const std::string& path : paths) {
    const std::string* b = find_text(base, path);
    const std::string* w = find_text(working, path);
    const std::string* t = find_text(latest, path);

    // The decision for the path: leave it alone, or give it a new text (none: remove it).
    bool decided = false;
    std::optional<std::string> x;
    bool conflict = false;
    auto set = [&](std::optional<std::string> text) {
      decided = true;
      x = std::move(text);
    };
    auto merge = [&] {
      if (*w == *t) return;
      Merge3Result r = merge3(b != nullptr ? std::string_view(*b) : std::string_view(), *w, *t, kOursLabel,
                              theirs_label);
      conflict = r.conflicts > 0;
      set(std::move(r.text));
    };
    auto whole_file = [&](std::string_view ours, std::string_view theirs) {
      conflict = true;
      set(whole_file_conflict(ours, theirs, theirs_label));
    };

    if (b != nullptr) {
      const bool theirs_unchanged = t != nullptr && *t == *b;
      if (w != nullptr && content_unchanged(path, *w, *b)) {
        set(t != nullptr ? std::optional<std::string>(*t) : std::nullopt);
      } else if (w == nullptr) {
        if (t != nullptr && !theirs_unchanged) whole_file(kDeletedLine, *t);
      } else if (t == nullptr) {
        whole_file(*w, kDeletedLine);
      } else if (!theirs_unchanged) {
        merge();
      }
    } else if (w != nullptr && t != nullptr) {
      merge();
    } else if (t != nullptr) {
      set(*t);
    }

    if (conflict) out.conflicts.push_back(path);
    if (!decided) continue;
    if (x && w != nullptr && *w == *x) continue;
    out.updates.emplace(path, std::move(x));
  }
  return out;
}

SpecTree base_after_interrupted_pull(const SpecTree& base, const SpecTree& interrupted, const SpecTree& working,
                                     const std::vector<std::string>& deleted) {
  const std::set<std::string_view> users(deleted.begin(), deleted.end());
  SpecTree out;
  for (const auto& [path, text] : base) {
    // (A pull removes only what its revision lacks: a file both revisions hold that is missing
    // was deleted by the user, whether or not the pull got as far as recording it.)
    if (working.contains(path) || users.contains(path) || interrupted.contains(path)) out.emplace(path, text);
  }
  for (const auto& [path, text] : interrupted) {
    const std::string* w = find_text(working, path);
    if (w != nullptr && *w == text) out.insert_or_assign(path, text);
  }
  return out;
}

SpecTree base_after_stopped_rebase(SpecTree base, const SpecTree& target, const std::vector<std::string>& written) {
  for (const std::string& path : written) {
    if (const std::string* t = find_text(target, path)) {
      base.insert_or_assign(path, *t);
    } else {
      base.erase(path);
    }
  }
  return base;
}

namespace {

// How a working text compares with the new pristine tree's: with the revision's text where it
// was kept; where the revision leaves the file as the old base has it, by the old base's digest.
StatCacheRecord::Outcome outcome_against(const RebaseFound& found, const std::string& path, std::string_view text) {
  using Outcome = StatCacheRecord::Outcome;
  if (const std::string* theirs = find_text(found.kept, path))
    return content_unchanged(path, text, *theirs) ? Outcome::Same : Outcome::Changed;
  if (std::binary_search(found.changes.begin(), found.changes.end(), path) ||
      found.base->find(path) == RecordedBase::npos)
    return Outcome::Unknown;  // (the revision lacks it)
  return found.base->counts_as(path, text) ? Outcome::Same : Outcome::Changed;
}

// The stat cache of the new state: every file written, every file left as the check saw it (one
// it vouched for holds the new base's text: the revision left it alone).
void tell_stat_cache(StatCacheRecord& record, const RebaseFound& found, const RebaseUpdates& result,
                     const std::map<std::string_view, WrittenStamp>& stamps) {
  for (const auto& [path, text] : result.updates) {
    if (text) record.written(path, stamps.at(path), outcome_against(found, path, *text));
  }
  record.expect(found.checked.files.size());
  for (const CheckedFile& f : found.checked.files) {
    const std::string path(f.path);
    if (result.updates.contains(path)) continue;
    const std::string* text = f.text ? nullptr : find_text(found.reading.working, path);
    if (f.text || text != nullptr) {
      record.read(seen_of(f), outcome_against(found, path, f.text ? *f.text : std::string_view(*text)));
    } else {
      record.read(seen_of(f), StatCacheRecord::Outcome::Same);
    }
  }
}

// Removes, then writes, the updated working files where they still hold what the rebase read
// (a file saved meanwhile is kept); their stamps as written. The removals go first, so that a
// folder the revision turns into a file (or a file into a folder) is out of the way before the
// new file goes in; and the folders a stopped command's removals emptied (`removed`, done
// already by a stopped rebase or pull) go with them. Where a file was kept or something stands in
// a file's way, the rebase stops before its base moves: its record leaves the files it wrote for
// written, and running it again merges the kept ones from the old base.
std::map<std::string_view, WrittenStamp> write_updates(const WritePermit& permit, const RebaseFound& found,
                                                       const RebaseUpdates& result,
                                                       const std::vector<std::string>& removed, std::int64_t latest) {
  std::map<std::string_view, WrittenStamp> stamps;
  // A file the check vouched for without reading it still holds its base text where it counts
  // as the base's by its digest.
  CheckedWriter writer(permit, found.checked,
                       [&](std::string_view path, std::string_view now) { return found.base->counts_as(path, now); });
  for (const std::string& path : removed) prune_empty_dirs(permit, path);
  for (const auto& [path, text] : result.updates) {
    if (!text) writer.remove(path);
  }
  for (const auto& [path, text] : result.updates) {
    if (!text) continue;
    if (const std::optional<WrittenStamp> stamp = writer.write(path, *text)) stamps.emplace(path, *stamp);
  }
  if (!writer.left_any()) return stamps;
  std::string way_out = "run `halvornctl rebase` again to merge them";
  if (!writer.in_the_way().empty()) {
    const bool only_in_the_way = writer.changed().empty() && writer.deleted().empty();
    way_out = std::string(only_in_the_way ? "move them" : "move those in the way") +
              " aside and run `halvornctl rebase` again";
  }
  throw hv::Error(writer.left_text("rebase to r" + std::to_string(latest)) + "; " + way_out);
}

// The paths a stopped rebase removed already (done, and recorded as removals).
std::vector<std::string> removed_already(const std::optional<RebaseRecord>& stopped,
                                         const std::vector<std::string>& done) {
  std::vector<std::string> out;
  if (!stopped) return out;
  for (const std::string& path : done) {
    if (!stopped->files.at(path)) out.push_back(path);
  }
  return out;
}

void print_rebase(const CommandContext& ctx, const RebasePlan& plan, std::int64_t from, std::int64_t latest) {
  if (ctx.json) {
    ctx.print_json(Json{{"changed", string_array(plan.changed)},
                        {"conflicts", string_array(plan.conflicts)},
                        {"from", from},
                        {"revision", latest}});
    return;
  }
  ctx.print(render_key_value_lines({{"rebased", "r" + std::to_string(from) + " \u2192 r" + std::to_string(latest)},
                                    {"files updated", std::to_string(plan.changed.size())}}));
  for (const std::string& path : plan.conflicts) print_line(ctx, "conflict: " + path);
}

// The report of a rebase that was stopped once its new base was recorded and was finished by
// another command: as far as it still describes the working files. Only those that hold what it
// wrote (or are gone where it removed them) are reported, a conflict among them too; one changed
// since (a conflict resolved) is not. None where it wrote files and none of them is as it left
// them: the report no longer describes the working copy.
std::optional<RebasePlan> report_of_finished(const RebaseRecord& finished, const WorkingCopy& in_lock) {
  std::vector<SpecFileSeen> files;
  files.reserve(finished.files.size());
  for (const auto& [path, digest] : finished.files) {
    SpecFileSeen f;
    f.path = path;
    files.push_back(f);
  }
  const std::vector<std::optional<std::string>> texts = read_seen_files_if_there(in_lock.root, files);
  SpecTree working;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (texts[k]) working.emplace(std::string(files[k].path), *texts[k]);
  }
  const std::vector<std::string> as_left = rebase_written_paths(finished, working);
  if (as_left.empty() && !finished.files.empty()) return std::nullopt;
  RebasePlan plan;
  plan.changed.insert(as_left.begin(), as_left.end());
  for (const std::string& path : finished.conflicts) {
    if (plan.changed.contains(path)) plan.conflicts.push_back(path);
  }
  return plan;
}

}  // namespace

std::uint8_t rebase_cmd(const CommandContext& ctx) {
  // After an interrupted pull the base is whole; the files that pull wrote are merged from the
  // revision it was writing (base_after_interrupted_pull), which ends the pull.
  LockedWorkingCopy locked = lock_whole_base(ctx.cwd);
  WorkingCopy& wc = locked.wc;
  // (The marker and the pristine tree are read beneath the folder the lock was taken in.)
  const WorkingCopy in_lock = locked.beneath_lock();
  // A rebase stopped part way is finished by this one (it started from this base: a record of
  // another is no longer of this working copy). One stopped once its new base was recorded was
  // finished when the lock was taken: what it did is this run's result, unless a newer revision
  // came since.
  std::optional<RebaseRecord> stopped = read_rebase_record(locked.permit());
  std::optional<RebaseRecord> finished;
  if (stopped && stopped->from != wc.base.revision && stopped->revision == wc.base.revision) finished = stopped;
  if (stopped && stopped->from != wc.base.revision) stopped.reset();
  const std::int64_t latest = fetch_latest_revision(client_of(ctx));
  if (wc.base.change_set) {
    // A change set the platform no longer knows stays recorded; one it merged or closed goes.
    const std::optional<Json> record = fetch_change_set_record(client_of(ctx), wc.base.change_set->id);
    if (record && change_set_is_finished(*record)) wc.base.change_set.reset();
  }

  if (latest == wc.base.revision && !wc.pull && !stopped) {
    write_base_info(locked.permit(), wc);
    if (finished) {
      remove_rebase_record(locked.permit());
      if (const std::optional<RebasePlan> plan = report_of_finished(*finished, in_lock)) {
        print_rebase(ctx, *plan, finished->from, latest);
        return plan->conflicts.empty() ? 0 : 3;
      }
    }
    if (ctx.json) {
      ctx.print_json(Json{{"changed", Json::array()}, {"conflicts", Json::array()}, {"revision", latest}});
    } else {
      ctx.println("already at the latest revision r" + std::to_string(latest));
    }
    return 0;
  }

  // Taken before anything is read: what the stat cache is told of the files read was seen after
  // this.
  StatusOptions cache_options;
  cache_options.now_ns = check_start_now();
  StatCacheRecord record(wc, cache_options);
  // The user's changes are judged against the base revision's own record of digests: where it
  // cannot be used, or the platform's copy of the revision shows it false, it is made again from
  // that copy first.
  verify_base_record(ctx, locked.permit(), wc, nullptr);
  RebaseFound found;
  try {
    found = find_what_changed(ctx, wc, in_lock, stopped, cache_options, latest);
  } catch (const BaseRecordDisagrees&) {
    const hv::core::ScratchFile archive = download_revision_archive(client_of(ctx), wc.base.revision);
    const ArchiveDigests digests = digest_revision_archive_file(archive.fd());
    verify_base_record(ctx, locked.permit(), wc, &digests);
    found = find_what_changed(ctx, wc, in_lock, stopped, cache_options, latest);
  }
  RebasePlan plan = plan_rebase(ctx, wc, stopped, found.reading, found.kept, latest);
  const std::vector<std::string> removed = removed_already(stopped, plan.done);
  plan.removed.insert(plan.removed.end(), removed.begin(), removed.end());
  const RebaseUpdates& result = plan.result;
  hv::core::test_hold_point("working-copy-checked");

  // The record first, then the working files, the pristine tree and the base record last:
  // until the base moves, a stop leaves the old base and the record of what this run writes,
  // so running the command again takes the files written for written and finishes the rest.
  const std::int64_t from = wc.base.revision;
  // Only the pristine files the revision changes (or that are damaged) are written; a pristine
  // folder on their way that cannot be listed is given back before anything is written.
  const PristineUpdate pristine = pristine_update_to(*found.base, found.pristine, found.theirs);
  give_back_pristine_folders(locked.permit(), pristine);
  // The damaged pristine files the rebase read are named once, now that it can put them right.
  if (const std::vector<std::string> damaged = found.pristine.damaged(*found.base); !damaged.empty())
    ctx.eprintln("warning: " + pristine_damage_text(wc, damaged) + "; the rebase puts them right");
  // (Written whatever the updates: a stop once the new base is recorded is reported from it.)
  write_rebase_record(locked.permit(), record_of(plan, stopped, from, latest));
  const std::map<std::string_view, WrittenStamp> stamps =
      write_updates(locked.permit(), found, result, plan.removed, latest);
  wc.base.revision = latest;
  write_base_of_archive(locked.permit(), wc, pristine, found.kept,
                        [&] { return unpack_revision_archive_file(found.archive->fd()); });
  tell_stat_cache(record, found, result, stamps);
  record.replace(locked.permit(), pristine.facts);

  print_rebase(ctx, plan, from, latest);
  return plan.conflicts.empty() ? 0 : 3;
}

}  // namespace hv::cmd
