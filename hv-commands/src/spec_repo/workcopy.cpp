/*
 * Compares a working copy with its base revision and renders the result as a status listing,
 * unified diffs, a --stat summary or JSON. Status takes the changes one by one through a visitor
 * and keeps only the finished lines; diff collects base texts and changed texts first, narrows
 * them to the selected paths, then renders what is left. Both start from the working copy found
 * for the current directory and print a warning when the base is reported as unverified.
 * Throughout, a change without a text is a deletion and a path the base lacks is an addition.
 */
#include "spec_repo/workcopy.hpp"

#include "hv/cmd/handler_helpers.hpp"
#include "hv/cmd/unified_diff.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

// Whatever is neither "added" nor "deleted" falls through to M, so a new kind in change_kind would
// show as modified until it gets its own letter here.
std::string_view status_letter(std::string_view kind) {
  if (kind == "added") return "A";
  if (kind == "deleted") return "D";
  return "M";
}

// Without a change set the value is JSON null, while a missing state drops the key altogether;
// readers of the JSON have to expect both forms.
Json change_set_json(const std::optional<ChangeSetRef>& cs) {
  if (!cs) return nullptr;
  Json out = Json::object();
  out["id"] = cs->id;
  out["number"] = cs->number;
  if (cs->state) out["state"] = *cs->state;
  return out;
}

// The view points into the tree's own string, so `base` must outlive it. A missing path gives an
// empty text, which makes an added file diff as insertions only.
std::string_view base_text(const SpecTree& base, const std::string& path) {
  auto it = base.find(path);
  return it == base.end() ? std::string_view() : std::string_view(it->second);
}

// What a change is: a path the base lacks was added, one the working copy lacks was deleted.
std::string_view change_kind(bool in_base, bool has_text) {
  // Presence in the base is tested first; the text only decides between the two kinds left for a
  // path the base has.
  if (!in_base) return "added";
  return has_text ? "modified" : "deleted";
}

// The text without its trailing white space (line end included).
std::string trim_end(std::string_view line) { return std::string(hv::core::trim_end_white_space(line)); }

}  // namespace

// Looks for the path, not for content: a base file that is empty still counts as modified or
// deleted, never as added.
std::string_view file_change_kind(const SpecTree& base, std::string_view path, const std::optional<std::string>& text) {
  return change_kind(base.find(std::string(path)) != base.end(), text.has_value());
}

std::uint8_t status_cmd(const CommandContext& ctx) {
  const WorkingCopy wc = require_working_copy(ctx.cwd);
  // Each change is written down as it is handed over (path, kind and, for text, its syntax
  // errors) and let go: neither the texts nor their loads are kept. Only the paths of the base
  // files matter here, not their texts.
  class Lines : public ChangeVisitor {
   public:
    explicit Lines(bool json) : json_(json) {}
    void change(ChangeSeen& c) override {
      const std::string_view kind = change_kind(c.in_base, c.text.has_value());
      // JSON mode returns before the syntax check, so its entries hold just kind and path, and
      // `count` and `out` stay untouched.
      if (json_) {
        files.push_back(Json{{"change", std::string(kind)}, {"path", std::string(c.path)}});
        return;
      }
      ++count;
      out += status_letter(kind);
      out += ' ';
      out += c.path;
      if (c.text) {
        // Loaded once: by the comparison with the base text, or here.
        const std::size_t diagnostics =
            c.load != nullptr ? c.load->diagnostics : load_working_file(c.path, *c.text).diagnostics;
        // Reached only for a change with a text: a deleted file has nothing to load and so shows
        // no error count.
        if (diagnostics > 0) out += "  (" + std::to_string(diagnostics) + " syntax error(s))";
      }
      out += '\n';
    }
    // Only raises a flag, so the warning is printed once after the visit, however often this is
    // called.
    void unverified_base() override { unverified = true; }
    Json files = Json::array();
    std::string out;
    std::size_t count = 0;
    bool unverified = false;

   private:
    bool json_;
  } lines(ctx.json);
  StatusOptions options;
  options.base_texts = false;
  visit_working_copy_changes(wc, lines, options);
  // Goes through eprintln, apart from the result, so that the JSON printed below is not mixed with
  // it.
  if (lines.unverified) ctx.eprintln("warning: " + unverified_base_text(wc));

  if (ctx.json) {
    ctx.print_json(Json{{"base_revision", wc.base.revision},
                        {"change_set", change_set_json(wc.base.change_set)},
                        {"files", std::move(lines.files)},
                        {"root", hv::core::path_text(wc.root)}});
    return 0;
  }

  // With revision 12, change set number 4 and state "open" the line reads "base r12, change set
  // CS-4 (open when last submitted)"; parts that are absent are left off.
  std::string out = "base r" + std::to_string(wc.base.revision);
  if (const auto& cs = wc.base.change_set) {
    out += ", change set CS-" + std::to_string(cs->number);
    if (cs->state) out += " (" + *cs->state + " when last submitted)";
  }
  out += '\n';
  if (lines.count == 0) out += "no changes\n";
  out += lines.out;
  ctx.print(out);
  return 0;
}

namespace {

// The diff of the selected changes, as --stat or in full (or JSON).
void print_diff(const CommandContext& ctx, const WorkingCopy& wc, const SpecTree& base, const FileChanges& selected,
                bool stat) {
  // JSON is tested before `stat`, so --stat changes nothing in JSON output: each file carries its
  // full unified diff.
  if (ctx.json) {
    Json files = Json::array();
    for (const auto& [path, text] : selected) {
      // A deleted file is diffed against an empty text, so every line of its base shows as
      // removed.
      const std::string_view new_text = text ? std::string_view(*text) : std::string_view();
      files.push_back(Json{{"change", std::string(file_change_kind(base, path, text))},
                           {"path", path},
                           {"unified", unified_diff_text(path, base_text(base, path), new_text)}});
    }
    ctx.print_json(Json{{"files", std::move(files)}, {"from", wc.base.revision}});
    return;
  }
  if (stat) {
    ctx.print(print_overlay_diff(base, selected));
    return;
  }
  std::string out;
  for (const auto& [path, text] : selected) {
    const std::string_view new_text = text ? std::string_view(*text) : std::string_view();
    out += unified_diff_text(path, base_text(base, path), new_text);
  }
  // A patch: byte for byte, so that it applies.
  if (!out.empty()) ctx.print_payload(out);
}

}  // namespace

std::uint8_t diff_cmd(const CommandContext& ctx, const DiffArgs& args) {
  const WorkingCopy wc = require_working_copy(ctx.cwd);
  const PathSelection selection = try_collect_relative_paths(wc.root, ctx.cwd, args.paths);
  CachedChanges found = cached_working_copy_status(wc);
  if (found.unverified) ctx.eprintln("warning: " + unverified_base_text(wc));
  // A reference into `found`, which therefore has to live until the diff is printed. The move on
  // the next line takes only the `changes` member and leaves the base as it is.
  const SpecTree& base = found.base;
  FileChanges selected = select_diff_changes(std::move(found.changes), selection, found.loads);
  // A change whose base text the pristine tree no longer holds cannot be shown offline: it is
  // left out, and named once the others are printed.
  std::vector<std::string> damaged;
  for (const std::string& path : found.damaged) {
    // erase tells whether the path was among the selected changes; a damaged file the user did not
    // ask about is neither named nor makes the command fail.
    if (selected.erase(path) != 0) damaged.push_back(path);
  }
  print_diff(ctx, wc, base, selected, args.stat);
  if (!damaged.empty())
    throw hv::Error(pristine_damage_text(wc, damaged) +
                    "; their changes are left out of the diff: run `halvornctl spec pull` to put them right");
  return 0;
}


// Builds two results in one pass: a count line per file, and a map from each replacement (removed
// lines, inserted lines) to the files it occurs in. If two files both turn "x: 1" into "x: 2",
// they meet under one key and are listed together at the end.
std::string print_overlay_diff(const SpecTree& base, const FileChanges& changes) {
  ReplacementMap groups;
  std::string lines;
  for (const auto& [path, text] : changes) {
    const std::string_view old_text = base_text(base, path);
    const std::string_view new_text = text ? std::string_view(*text) : std::string_view();
    const LineDiff diff = diff_text_lines(old_text, new_text);
    std::size_t added = 0;
    std::size_t removed = 0;
    for (const DiffOp& op : diff.ops) {
      Replacement replacement;
      for (const LineChange& change : diff.changes(op)) {
        // The counts take the lines as the diff sees them, but the grouping key is trimmed. A line
        // that differs only in trailing white space thus still counts as +1 -1, while the same
        // replacement matches across files with different line ends.
        if (change.tag == LineTag::Delete) {
          ++removed;
          replacement.first.push_back(trim_end(change.line));
        } else if (change.tag == LineTag::Insert) {
          ++added;
          replacement.second.push_back(trim_end(change.line));
        }
      }
      // A stretch of equal lines yields no deletions and no insertions; without this skip,
      // unchanged text would be grouped as a replacement of its own.
      if (replacement.first.empty() && replacement.second.empty()) continue;
      groups[std::move(replacement)].insert(path);
    }
    const char* suffix = !text ? " (deleted)" : base.contains(path) ? "" : " (added)";
    // The line break goes before each line but the first, and the last one is added after the
    // loop. With no changes the output is therefore just " 0 file(s) changed", without a blank
    // line above it.
    if (!lines.empty()) lines += '\n';
    lines += " " + path + " | +" + std::to_string(added) + " -" + std::to_string(removed) + suffix;
  }
  std::string out = std::move(lines);
  if (!out.empty()) out += '\n';
  out += " " + std::to_string(changes.size()) + " file(s) changed\n";
  // The entries are read through pointers below, so keep `groups` alive and unchanged until the
  // loop over them ends.
  const std::vector<ReplacementEntry> repeated = repeated_replacement_entries(groups);
  if (!repeated.empty()) {
    out += "repeated replacements:\n";
    for (const ReplacementEntry& entry : repeated) {
      out += " " + std::to_string(entry.files->size()) + " files:\n";
      for (const std::string& line : entry.replacement->first) out += "   -" + line + "\n";
      for (const std::string& line : entry.replacement->second) out += "   +" + line + "\n";
    }
  }
  return out;
}

}  // namespace hv::cmd
