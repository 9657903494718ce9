#include "spec_repo/rebase.hpp"

#include <sys/stat.h>

#include <set>
#include <string_view>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api_error.hpp"
#include "spec_repo/pull.hpp"
#include "hv/cmd/merge3.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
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

// Writes a merged text to a working file and returns its stats as the write left them. The
// file is replaced whole, keeping its permission bits, so a failed write leaves the user's
// version whole rather than cut short.
WrittenStamp write_working_file(const WorkingCopy& wc, const std::string& path, const std::string& text) {
  return write_file_creating_dirs(wc.root, path, text);
}

// How a working text compares with the new pristine tree's.
StatCacheRecord::Outcome outcome_against(const std::string& path, std::string_view working, const std::string* theirs) {
  if (theirs == nullptr) return StatCacheRecord::Outcome::Unknown;
  return content_unchanged(path, working, *theirs) ? StatCacheRecord::Outcome::Same
                                                   : StatCacheRecord::Outcome::Changed;
}

// The tree of the revision an interrupted pull was writing; empty when the platform no longer
// has it (only the pull's missing files are then known for its own).
SpecTree interrupted_tree(const ApiClient& client, std::int64_t revision, std::int64_t latest, const SpecTree& theirs) {
  if (revision == latest) return theirs;
  try {
    return fetch_revision_archive(client, revision);
  } catch (const ApiError& e) {
    if (e.status() == 404) return SpecTree();
    throw;
  }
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

SpecTree base_after_interrupted_pull(const SpecTree& base, const SpecTree& interrupted, const SpecTree& working) {
  SpecTree out;
  for (const auto& [path, text] : base) {
    if (working.contains(path)) out.emplace(path, text);
  }
  for (const auto& [path, text] : interrupted) {
    const std::string* w = find_text(working, path);
    if (w != nullptr && *w == text) out.insert_or_assign(path, text);
  }
  return out;
}

std::uint8_t rebase_cmd(const CommandContext& ctx) {
  // After an interrupted pull the base is whole; the files that pull wrote are merged from the
  // revision it was writing (base_after_interrupted_pull), which ends the pull.
  WorkingCopy wc = require_whole_base(ctx.cwd);
  const std::int64_t latest = fetch_latest_revision(client_of(ctx));
  if (wc.base.change_set) {
    // A change set the platform no longer knows stays recorded; one it merged or closed goes.
    const std::optional<Json> record = fetch_change_set_record(client_of(ctx), wc.base.change_set->id);
    if (record && change_set_is_finished(*record)) wc.base.change_set.reset();
  }

  if (latest == wc.base.revision && !wc.pull) {
    write_base_info(wc);
    if (ctx.json) {
      ctx.print_json(Json{{"changed", Json::array()}, {"conflicts", Json::array()}, {"revision", latest}});
    } else {
      ctx.println("already at the latest revision r" + std::to_string(latest));
    }
    return 0;
  }

  // Made before anything is read: what it is told of the files read was seen after this.
  StatCacheRecord record(wc);
  SpecTree base = read_base_tree(wc);
  const SpecTreeRead working_read = read_spec_tree(wc.root, true, false);
  SpecTree working;
  std::map<std::string_view, const SpecFileSeen*> seen;
  for (const SpecTreeRead::File& f : working_read.files) {
    // (Of two names that read as the same path, the first met stands, as in walk_spec_files.)
    if (working.emplace(f.seen.path, f.text).second) seen.emplace(f.seen.path, &f.seen);
  }
  const SpecTree theirs = fetch_revision_archive(client_of(ctx), latest);
  if (wc.pull) {
    base = base_after_interrupted_pull(base, interrupted_tree(client_of(ctx), wc.pull->revision, latest, theirs),
                                       working);
  }
  const RebaseUpdates result = rebase_overlay_files(base, working, theirs, latest);

  // The working files first, the pristine tree and the record last: until the record moves,
  // a failure leaves the old base, and every file written so far still holds the user's
  // changes (merged), so running the command again picks up where this one stopped.
  std::map<std::string_view, WrittenStamp> stamps;
  for (const auto& [path, text] : result.updates) {
    if (text) {
      stamps.emplace(path, write_working_file(wc, path, *text));
    } else {
      remove_file_and_empty_dirs(wc.root, path);
    }
  }
  const std::int64_t from = wc.base.revision;
  wc.base.revision = latest;
  write_base_tree_and_info(wc, theirs);

  // The stat cache of the new state: every file written, every file left as it was read.
  for (const auto& [path, text] : result.updates) {
    if (text) record.written(path, stamps.at(path), outcome_against(path, *text, find_text(theirs, path)));
  }
  for (const auto& [path, text] : working) {
    if (!result.updates.contains(path)) record.read(*seen.at(path), outcome_against(path, text, find_text(theirs, path)));
  }
  record.replace(theirs);

  if (ctx.json) {
    std::vector<std::string> changed;
    for (const auto& [path, text] : result.updates) changed.push_back(path);
    ctx.print_json(Json{{"changed", string_array(changed)},
                        {"conflicts", string_array(result.conflicts)},
                        {"from", from},
                        {"revision", latest}});
  } else {
    ctx.print(render_key_value_lines({{"rebased", "r" + std::to_string(from) + " \u2192 r" + std::to_string(latest)},
                                      {"files updated", std::to_string(result.updates.size())}}));
    for (const std::string& path : result.conflicts) print_line(ctx, "conflict: " + path);
  }
  return result.conflicts.empty() ? 0 : 3;
}

}  // namespace hv::cmd
