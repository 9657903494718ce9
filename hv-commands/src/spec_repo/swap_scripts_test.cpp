// Random edit scripts over a few names that are folders in one tree and files in another: the
// revision and the user's own edits turn folders into files and files into folders, and the
// user keeps notes of their own in some folders. A pull ends with the revision's tree, a rebase
// with the merge of every file as rebase_overlay_files decides it, in one run; where the result
// cannot stand on disk (the user's file or notes where a folder or a file must go), the command
// names what is in the way, and once that is moved aside it ends. Seeded: the same scripts
// every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/revision_archive.hpp"
#include "hv/test/temp_tree.hpp"
#include "spec_repo/pull.hpp"
#include "spec_repo/rebase.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::put;
using Rng = std::mt19937;

// s/{a,b}.toml, below each {a,c}.toml, below each x.toml: fourteen paths, each a file in one
// tree and a folder in another.
const std::vector<std::string> kPaths = [] {
  std::vector<std::string> out;
  for (const char* one : {"a.toml", "b.toml"}) {
    out.push_back(std::string("s/") + one);
    for (const char* two : {"a.toml", "c.toml"}) {
      out.push_back(std::string("s/") + one + "/" + two);
      out.push_back(std::string("s/") + one + "/" + two + "/x.toml");
    }
  }
  return out;
}();

// Whether one of the paths is a folder on the way to the other.
bool clashes(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  return longer.size() > shorter.size() && longer.starts_with(shorter) && longer[shorter.size()] == '/';
}

bool fits(const SpecTree& tree, const std::string& path) {
  const auto taken = [&](const auto& f) { return f.first == path || clashes(f.first, path); };
  return std::none_of(tree.begin(), tree.end(), taken);
}

bool chance(Rng& rng, int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

// Five lines; an edit changes one of them, so that edits on both sides merge or conflict.
std::string text_of(Rng& rng) {
  std::string out;
  for (const char* key : {"a", "b", "c", "d", "e"}) out += std::string(key) + " = " + std::to_string(rng() % 3) + "\n";
  return out;
}

std::string edit_line(std::string text, Rng& rng) {
  const std::size_t line = rng() % 5;
  std::size_t at = 0;
  for (std::size_t i = 0; i < line; ++i) at = text.find('\n', at) + 1;
  return text.replace(at, text.find('\n', at) - at, "z = " + std::to_string(rng() % 1000));
}

// `from` with some files changed, some removed, some added where they fit (in the place of a
// folder or file removed, too).
SpecTree edited(Rng& rng, const SpecTree& from, int change, int drop, int add) {
  SpecTree out;
  for (const auto& [path, text] : from) {
    if (chance(rng, drop)) continue;
    out.emplace(path, chance(rng, change) ? edit_line(text, rng) : text);
  }
  std::vector<std::string> order = kPaths;
  std::shuffle(order.begin(), order.end(), rng);
  for (const std::string& path : order) {
    if (chance(rng, add) && fits(out, path)) out.emplace(path, text_of(rng));
  }
  return out;
}

// Whether the trees hold a path as a file in one and as a folder in the other.
bool swaps(const SpecTree& a, const SpecTree& b) {
  for (const auto& [pa, ta] : a) {
    for (const auto& [pb, tb] : b) {
      if (clashes(pa, pb)) return true;
    }
  }
  return false;
}

class SwapScripts : public ::testing::Test {
 protected:
  struct Outcome {
    std::uint8_t code = 0;
    std::string error;
  };
  template <class Command>
  Outcome run(const Command& command) {
    testing::Capture c(false);
    c.ctx.client = api_.client();
    c.ctx.cwd = root_;
    Outcome o;
    try {
      o.code = command(c.ctx);
    } catch (const hv::Error& e) {
      o.error = e.full();
    }
    return o;
  }
  Outcome rebase() { return run([](const CommandContext& ctx) { return rebase_cmd(ctx); }); }
  Outcome pull() { return run([](const CommandContext& ctx) { return pull_cmd(ctx, PullArgs{}); }); }

  // The working copy of `base` (r1) turned into `working` on disk, with the user's notes in some
  // of its folders; the notes' paths.
  std::vector<std::string> make_working_copy(Rng& rng, const SpecTree& base, const SpecTree& working) {
    fs::remove_all(root_);
    write_checkout(root_, base, 1);
    {
      const WorkingCopyLock lock = WorkingCopyLock::take(root_);
      for (const auto& [path, text] : base) {
        if (!working.contains(path)) remove_file_and_empty_dirs(lock.permit(), path);
      }
    }
    for (const auto& [path, text] : working) put(root_ / path, text);
    std::vector<std::string> notes;
    for (const std::string& folder : kPaths) {
      if (fs::is_directory(root_ / folder) && chance(rng, 15)) notes.push_back(folder + "/notes.txt");
    }
    for (const std::string& path : notes) put(root_ / path, "mine\n");
    return notes;
  }

  // Runs `command` until it ends, moving aside what each run names as in the way (three times
  // at most); the paths moved.
  std::vector<std::string> run_moving_aside(const std::function<Outcome()>& command, bool stands, Outcome& last) {
    std::vector<std::string> moved;
    last = command();
    for (int i = 0; i < 3 && last.error.find(" in the way of the ") != std::string::npos; ++i) {
      const std::size_t from = last.error.find("left as they are: ") + 18;
      std::string list = last.error.substr(from, last.error.find("; move", from) - from);
      for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t comma = list.find(", ", at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::string path = item.substr(0, item.find(" ("));
        fs::rename(root_ / path, tmp_.path() / ("aside" + std::to_string(++moves_)));
        moved.push_back(path);
        at = comma == std::string::npos ? comma : comma + 2;
      }
      last = command();
    }
    EXPECT_EQ(moved.empty(), stands) << last.error;
    return moved;
  }

  testing::ApiFixture api_;
  testing::TempDir tmp_;
  fs::path root_ = tmp_.path() / "wc";
  int moves_ = 0;
};

TEST_F(SwapScripts, PullAndRebaseEndAsTheMergeDecides) {
  int swapping = 0;
  int in_the_way = 0;
  constexpr int kScripts = 40;
  for (int seed = 1; seed <= kScripts; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(static_cast<Rng::result_type>(seed));
    const SpecTree r1 = edited(rng, {}, 0, 0, 45);
    const SpecTree r2 = edited(rng, r1, 40, 50, 50);
    const SpecTree working = edited(rng, r1, 30, 15, 15);
    swapping += swaps(r1, r2) ? 1 : 0;
    api_.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 2}}));
    api_.platform.on("GET", "/api/v1/spec/revisions/2/archive",
                     Answer::text(hv::test::revision_archive(r2), 200, "application/gzip"));

    // The rebase, against what rebase_overlay_files decides.
    std::vector<std::string> notes = make_working_copy(rng, r1, working);
    const RebaseUpdates merge = rebase_overlay_files(r1, working, r2, 2);
    SpecTree merged = working;
    for (const auto& [path, text] : merge.updates) {
      if (text) merged[path] = *text;
      else merged.erase(path);
    }
    auto stands = [&](const std::vector<std::string>& extra) {
      for (const auto& [path, text] : merged) {
        for (const auto& [other, t] : merged) {
          if (clashes(path, other)) return false;
        }
        for (const std::string& n : extra) {
          if (clashes(path, n)) return false;
        }
      }
      return true;
    };
    Outcome o;
    const std::vector<std::string> moved = run_moving_aside([&] { return rebase(); }, stands(notes), o);
    in_the_way += moved.empty() ? 0 : 1;
    ASSERT_EQ(o.error, "");
    // (What was moved aside may have been a conflict's file.)
    if (moved.empty()) EXPECT_EQ(o.code, merge.conflicts.empty() ? 0 : 3);
    EXPECT_TRUE(o.code == 0 || o.code == 3);
    const WorkingCopy wc = require_working_copy(root_);
    EXPECT_EQ(wc.base.revision, 2);
    EXPECT_EQ(read_base_tree(wc), r2);
    const SpecTree now = read_working_tree(wc);
    for (const auto& [path, text] : merged) {
      const auto near = [&path = path](const std::string& m) { return m == path || clashes(m, path); };
      if (std::none_of(moved.begin(), moved.end(), near))
        EXPECT_EQ(now.contains(path) ? now.at(path) : "(none)", text) << path;
    }
    if (moved.empty()) EXPECT_EQ(now, merged);

    // The pull of r2 over a clean working copy of r1 (with the same notes).
    fs::remove_all(root_);
    write_checkout(root_, r1, 1);
    const auto folder_gone = [&](const std::string& n) { return !fs::is_directory(root_ / fs::path(n).parent_path()); };
    notes.erase(std::remove_if(notes.begin(), notes.end(), folder_gone), notes.end());
    for (const std::string& n : notes) put(root_ / n, "mine\n");
    merged = r2;
    run_moving_aside([&] { return pull(); }, stands(notes), o);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(read_working_tree(require_working_copy(root_)), r2);
    EXPECT_EQ(require_working_copy(root_).base.revision, 2);
  }
  // The scripts do what they are for: most swap folders and files, some put notes in the way.
  EXPECT_GT(swapping, kScripts / 2);
  EXPECT_GT(in_the_way, kScripts / 10);
}

}  // namespace
}  // namespace hv::cmd
