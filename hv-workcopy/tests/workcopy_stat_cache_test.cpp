// The stat cache behind status and diff: whatever state the cache is in, the answer is the
// one of reading both trees in full; a trusted entry saves the read, a racy one does not.
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/core/error.hpp"
#include "hv/spec/load.hpp"
#include "hv/test/temp_tree.hpp"
#include "base_digests.hpp"
#include "stat_cache_amends.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;

using testing::get;
using testing::put;
using testing::TempDir;

// Writes (or, without a text, removes) one working file as restore does, and tells the cache.
void restore_file(const WorkingCopy& wc, std::string_view path, const std::optional<std::string>& text,
                  const StatusOptions* options) {
  const WorkingCopyLock lock = WorkingCopyLock::take(wc.root);
  WorkingFilesWriter files(lock.permit(), wc, options);
  files.write_or_remove(path, text);
  files.record_in_cache();
}

// A Layer as an editor leaves it: its canonical text is another.
const std::string kEditedLayer =
    "kind   =  \"Layer\"\napiVersion = 'v1'\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
    "[metadata]\nowner = \"ops\"\nname = \"web\"\n";

std::string canonical_or_empty(const std::string& path, const std::string& text) {
  hv::spec::CanonicalizeResult r = hv::spec::canonicalize_spec_text(path, text);
  return r.canonical.value_or("");
}

std::int64_t real_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Options of a run long after every file of the test was written: all stats settled.
StatusOptions later() {
  StatusOptions o;
  o.now_ns = real_now_ns() + std::chrono::nanoseconds(std::chrono::hours(1)).count();
  o.producer = "test";
  return o;
}

void set_mtime(const fs::path& file, const struct timespec& mtime) {
  const struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

class StatCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = canonical_or_empty("layers/web.toml", kEditedLayer);
    ASSERT_FALSE(layer_.empty());
    wc_ = write_checkout(dir_.path(), {{"layers/web.toml", layer_}, {"layers/edit.toml", "v1\n"},
                                        {"routes/gone.toml", "old\n"}, {"tests/same.toml", "same\n"}},
                         4);
  }
  fs::path at(const std::string& path) const { return dir_.path() / path; }
  fs::path cache_file() const { return dir_.path() / kMarkerDir / kStatCacheFile; }
  fs::path digests_file() const { return dir_.path() / kMarkerDir / "base-digests"; }
  fs::path amends_file() const { return dir_.path() / kMarkerDir / kStatCacheAmendsFile; }

  // What the cache, with its amendments, tells of `path` (none where it has no record of it).
  std::optional<StatCacheEntry> told(const std::string& path) const {
    const CacheFileBytes file(cache_file());
    const CacheFileBytes amends(amends_file());
    std::optional<CacheView> view = CacheView::parse(file.bytes());
    if (!view) return std::nullopt;
    if (std::optional<CacheView> more = amends_of(file, amends)) view->amend(std::move(*more));
    const std::size_t r = view->find(path);
    if (r == CacheView::npos) return std::nullopt;
    return StatCacheEntry{path, {}, (view->flags(r) & kInBase) != 0, (view->flags(r) & kInWorking) != 0,
                          (view->flags(r) & kWritten) != 0, view->outcome(r)};
  }
  fs::path pristine() const { return pristine_dir(wc_); }

  // The cached answer equals the answer of reading the working tree whole and judging each file
  // by the base's digests, and brings the base texts of exactly the changed paths the base holds
  // (none of those whose pristine file does not hold its digest: they are named).
  void expect_full_read_answer(const StatusOptions& options, const std::string& where) {
    SCOPED_TRACE(where);
    const CachedChanges got = cached_working_copy_status(wc_, options);
    EXPECT_EQ(got.changes, working_copy_status(wc_));
    const RecordedBase recorded(wc_);
    const CheckedBaseTree base = read_checked_base_tree(wc_, recorded);
    SpecTree expected_base;
    std::vector<std::string> damaged;
    for (const auto& [path, text] : got.changes) {
      if (recorded.find(path) == RecordedBase::npos) continue;
      const auto it = base.texts.find(path);
      expected_base.emplace(path, it != base.texts.end() ? it->second : std::string());
      if (it == base.texts.end()) damaged.push_back(path);
    }
    EXPECT_EQ(got.base, expected_base);
    EXPECT_EQ(got.damaged, damaged);
  }

  // Rewrites the base's record of digests as if `path`'s base text were `text`.
  void record_base_text(const std::string& path, const std::string& text) {
    const std::string bytes = get(digests_file());
    const std::optional<BaseDigestsView> view = BaseDigestsView::parse(bytes);
    ASSERT_TRUE(view);
    std::vector<BaseDigest> files;
    for (std::size_t i = 0; i < view->size(); ++i) {
      BaseDigest f{view->path(i), view->raw_path(i), view->file_size(i)};
      std::memcpy(f.digest.data(), view->digest(i), f.digest.size());
      if (f.path == path) {
        f.size = text.size();
        f.digest = hv::core::sha256(text);
      }
      files.push_back(f);
    }
    const CacheBytes out = base_digests_bytes(view->revision, view->written_from_ns, view->written, view->dirs, files);
    put(digests_file(), std::string(out.data(), out.size()));
  }

  // Rewrites the cache through `edit`.
  void edit_cache(const std::function<void(StatCache&)>& edit) {
    std::optional<StatCache> cache = parse_stat_cache(get(cache_file()));
    ASSERT_TRUE(cache);
    edit(*cache);
    put(cache_file(), stat_cache_bytes(*cache));
  }

  // What rebase leaves behind, told to the stat cache as rebase tells it: a new pristine tree
  // (routes/gone.toml back, tests/same.toml changed, layers/web.toml gone), working files
  // written for some paths, others left as read.
  static WorkingCopy rebase_like(WorkingCopy wc, const StatusOptions& options) {
    const WorkingCopyLock lock = WorkingCopyLock::take(wc.root);
    StatCacheRecord record(wc, options);
    const SpecTreeRead working = read_spec_tree(wc.root);
    SpecTree theirs = read_base_tree(wc);
    theirs["routes/gone.toml"] = "back\n";
    theirs["tests/same.toml"] = "theirs\n";
    theirs.erase("layers/web.toml");
    const SpecTree written = {{"routes/gone.toml", "back\n"}, {"tests/same.toml", "theirs\n"}};
    for (const auto& [path, text] : written) {
      record.written(path, write_file_creating_dirs(lock.permit(), path, text), StatCacheRecord::Outcome::Same);
    }
    for (const SpecTreeRead::File& f : working.files) {
      const std::string path(f.seen.path);
      if (written.contains(path)) continue;
      const auto t = theirs.find(path);
      record.read(f.seen, t == theirs.end()                       ? StatCacheRecord::Outcome::Unknown
                  : content_unchanged(path, f.text, t->second) ? StatCacheRecord::Outcome::Same
                                                               : StatCacheRecord::Outcome::Changed);
    }
    wc.base.revision += 1;
    write_base_tree_and_info(lock.permit(), wc, theirs);
    record.replace(lock.permit(), theirs);
    return wc;
  }

  TempDir dir_;
  WorkingCopy wc_;
  std::string layer_;
};

TEST_F(StatCacheTest, EveryStateOfTheCacheGivesTheFullReadAnswer) {
  const StatusOptions options = later();
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"no cache yet", [] {}},
      {"the cache as written", [] {}},
      {"reformatted only", [&] { put(at("layers/web.toml"), kEditedLayer); }},
      {"reformatted, canonical text from the cache", [] {}},
      {"edited, deleted and added",
       [&] {
         put(at("layers/edit.toml"), "v2\n");
         fs::remove(at("routes/gone.toml"));
         put(at("tests/new.toml"), "new\n");
       }},
      // A cut four-byte sequence: its replacement character has the same length as the name.
      {"a name that is not UTF-8", [&] { put(at("tests/a\xF0\x9F\x98.toml"), "odd\n"); }},
      {"touched but unchanged",
       [&] {
         const struct timespec t = {mtime_of(at("tests/same.toml")).tv_sec + 5, 0};
         set_mtime(at("tests/same.toml"), t);
       }},
      {"same size, mtime put back",
       [&] {
         const struct timespec t = mtime_of(at("layers/edit.toml"));
         put(at("layers/edit.toml"), "v1\n");
         set_mtime(at("layers/edit.toml"), t);
       }},
      {"other size, mtime put back",
       [&] {
         const struct timespec t = mtime_of(at("tests/same.toml"));
         put(at("tests/same.toml"), "same, longer\n");
         set_mtime(at("tests/same.toml"), t);
       }},
      {"written by pull",
       [&] {
         SpecTree next = read_base_tree(wc_);
         next["tests/same.toml"] = "same, pulled\n";
         next["routes/pulled.toml"] = "pulled\n";
         next.erase("layers/edit.toml");
         wc_ = write_checkout(dir_.path(), next, 5, {.cache_options = &options});
       }},
      {"edited after the pull", [&] { put(at("routes/pulled.toml"), "edited\n"); }},
      {"written by restore",
       [&] {
         restore_file(wc_, "tests/same.toml", std::string("restored\n"), &options);
         restore_file(wc_, "routes/pulled.toml", std::nullopt, &options);
         restore_file(wc_, "layers/web.toml", layer_, &options);
       }},
      {"written by rebase", [&] { wc_ = rebase_like(wc_, options); }},
      {"a pristine file replaced through a rename",
       [&] {
         put(pristine() / "tests" / ".new", "x\n");
         fs::rename(pristine() / "tests" / ".new", pristine() / "tests" / "same.toml");
       }},
      {"a file added to a pristine folder",
       [&] { put(pristine() / "routes" / "extra.toml", "extra\n"); }},
      {"a pristine folder added", [&] { put(pristine() / "suites" / "s.toml", "s\n"); }},
      {"cache missing", [&] { fs::remove(cache_file()); }},
      {"cache missing, the pristine tree's digests damaged",
       [&] {
         fs::remove(cache_file());
         std::string bytes = get(digests_file());
         bytes[bytes.size() / 2] ^= 1;
         put(digests_file(), bytes);
       }},
      {"cache and digests missing",
       [&] {
         fs::remove(cache_file());
         fs::remove(digests_file());
       }},
      {"cache missing, digests of another pristine tree",
       [&] {
         fs::remove(cache_file());
         put(pristine() / "routes" / "more.toml", "more\n");
       }},
      {"cache truncated",
       [&] {
         const std::string bytes = get(cache_file());
         put(cache_file(), bytes.substr(0, bytes.size() / 2));
       }},
      {"a byte of the cache flipped",
       [&] {
         std::string bytes = get(cache_file());
         bytes[bytes.size() - 40] ^= 1;
         put(cache_file(), bytes);
       }},
      {"cache of garbage", [&] { put(cache_file(), "not a cache"); }},
      {"cache is a directory",
       [&] {
         fs::remove(cache_file());
         fs::create_directory(cache_file());
       }},
  };
  for (const Step& step : steps) {
    step.act();
    expect_full_read_answer(options, step.what);
  }
  // Without a record of the base's digests nothing vouches for the pristine tree: no cache is
  // made of it. Once a pull has recorded the revision again, the cache is made whole again.
  fs::remove(cache_file());
  expect_full_read_answer(options, "again");
  EXPECT_FALSE(fs::exists(cache_file()));
  wc_ = write_checkout(dir_.path(), walk_spec_files(pristine()), wc_.base.revision, {.cache_options = &options});
  fs::remove(cache_file());
  expect_full_read_answer(options, "recorded again");
  EXPECT_TRUE(parse_stat_cache(get(cache_file())));
}

TEST_F(StatCacheTest, ASettledEntryIsBelievedAndARacyOneIsReadAgain) {
  put(at("layers/edit.toml"), "v2\n");
  const StatusOptions options = later();
  ASSERT_EQ(cached_working_copy_status(wc_, options).changes.count("layers/edit.toml"), 1u);
  // Make the cache claim the edited file still has the base text.
  edit_cache([&](StatCache& c) {
    for (StatCacheEntry& e : c.entries) {
      if (e.path == "layers/edit.toml") e.outcome = StatCacheEntry::Outcome::Same;
    }
  });
  // Its stats match and were settled when the cache was written: the file is not read.
  EXPECT_EQ(cached_working_copy_status(wc_, options).changes.count("layers/edit.toml"), 0u);

  // The same entry in a cache written within the racy window of the file's last change: it
  // could have changed again since without its stats showing it, so it is read.
  struct stat st {};
  ASSERT_EQ(::stat(at("layers/edit.toml").c_str(), &st), 0);
  const std::int64_t changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  edit_cache([&](StatCache& c) { c.written_from_ns = changed_ns + 1; });
  EXPECT_EQ(cached_working_copy_status(wc_, options).changes.count("layers/edit.toml"), 1u);
}

TEST_F(StatCacheTest, OnlyWhatALaterRunCanTrustIsWritten) {
  const StatusOptions options = later();
  cached_working_copy_status(wc_, options);
  const std::string settled = get(cache_file());

  // Changed just before a run: racy for a cache that run would write, so nothing is written.
  put(at("layers/edit.toml"), "v2\n");
  struct stat st {};
  ASSERT_EQ(::stat(at("layers/edit.toml").c_str(), &st), 0);
  StatusOptions right_after = options;
  right_after.now_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec + 1;
  EXPECT_EQ(cached_working_copy_status(wc_, right_after).changes.count("layers/edit.toml"), 1u);
  EXPECT_EQ(get(cache_file()), settled);

  // Settled by the next run: written, and believed from then on.
  EXPECT_EQ(cached_working_copy_status(wc_, options).changes.count("layers/edit.toml"), 1u);
  const std::optional<StatCache> rewritten = parse_stat_cache(get(cache_file()));
  ASSERT_TRUE(rewritten);
  const auto edit = std::find_if(rewritten->entries.begin(), rewritten->entries.end(),
                                 [](const StatCacheEntry& e) { return e.path == "layers/edit.toml"; });
  ASSERT_NE(edit, rewritten->entries.end());
  EXPECT_EQ(edit->outcome, StatCacheEntry::Outcome::Changed);
  EXPECT_EQ(edit->size, 3u);
  const std::string written = get(cache_file());
  cached_working_copy_status(wc_, options);
  EXPECT_EQ(get(cache_file()), written);
}

TEST_F(StatCacheTest, WhatADeadWriterLeftIsRemovedAndNoOtherWriterIsWaitedFor) {
  const StatusOptions options = later();
  // Left by a writer that died half way.
  const fs::path staged = cache_file().parent_path() / ".stat-cache.0123456789ab.tmp";
  put(staged, "half a cache");
  expect_full_read_answer(options, "after a dead writer");
  EXPECT_FALSE(fs::exists(staged));
  ASSERT_TRUE(parse_stat_cache(get(cache_file())));
  EXPECT_EQ(fs::status(cache_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The fixed name an older writer used, held open by one at work: not in this run's way.
  fs::remove(cache_file());
  const fs::path old_staged = cache_file().string() + ".tmp";
  put(old_staged, "being written");
  const std::optional<hv::core::FileLock> held =
      hv::core::FileLock::try_lock(hv::core::UniqueFd(::open(old_staged.c_str(), O_RDONLY | O_CLOEXEC)), old_staged);
  ASSERT_TRUE(held.has_value());
  expect_full_read_answer(options, "beside a live writer");
  EXPECT_EQ(get(old_staged), "being written");
  EXPECT_TRUE(parse_stat_cache(get(cache_file())));
}

TEST_F(StatCacheTest, ATemporaryFileWithAnotherNameIsNeverWrittenThrough) {
  // A working copy unpacked from an archive can hold the temporary name as a hard link to
  // one of its own files.
  const StatusOptions options = later();
  const fs::path staged = cache_file().string() + ".tmp";
  fs::create_hard_link(at("layers/edit.toml"), staged);
  expect_full_read_answer(options, "beside a linked temporary file");
  EXPECT_EQ(get(at("layers/edit.toml")), "v1\n");
  expect_full_read_answer(options, "once more");
  EXPECT_EQ(get(at("layers/edit.toml")), "v1\n");
  EXPECT_TRUE(parse_stat_cache(get(cache_file())));
}

TEST_F(StatCacheTest, CanonicalTextsAreTrustedFromTheSameProgramOnly) {
  put(at("layers/web.toml"), kEditedLayer);
  StatusOptions options = later();
  EXPECT_TRUE(cached_working_copy_status(wc_, options).changes.empty());
  // A cache that says the reformatted file differs (as another build might judge it).
  edit_cache([](StatCache& c) {
    for (StatCacheEntry& e : c.entries) {
      if (e.path == "layers/web.toml") e.outcome = StatCacheEntry::Outcome::Changed;
    }
  });
  EXPECT_EQ(cached_working_copy_status(wc_, options).changes.count("layers/web.toml"), 1u);
  options.producer = "another build";
  EXPECT_TRUE(cached_working_copy_status(wc_, options).changes.empty());
}

TEST_F(StatCacheTest, ReadFailuresAreTheFullReadOnes) {
  const StatusOptions options = later();
  cached_working_copy_status(wc_, options);
  put(at("layers/edit.toml"), std::string("v\xff\n"));
  auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const hv::Error& e) {
      return e.full();
    }
    return "no error";
  };
  const std::string expected = message([&] { working_copy_status(wc_); });
  EXPECT_NE(expected, "no error");
  EXPECT_EQ(message([&] { cached_working_copy_status(wc_, options); }), expected);
}

// What a command has just written is believed at once, while the cache is younger than the
// file; a file written in the same tick as the cache is read.
TEST_F(StatCacheTest, WhatACommandWroteIsBelievedWhileTheCacheIsYounger) {
  const StatusOptions options = later();
  // A revision that changes every file: the pull writes each.
  SpecTree next = read_base_tree(wc_);
  for (auto& [path, text] : next) text += "# r5\n";
  wc_ = write_checkout(dir_.path(), next, 5, {.cache_options = &options});
  const std::optional<StatCache> cache = parse_stat_cache(get(cache_file()));
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->base_written);
  EXPECT_EQ(cache->base_dirs.size(), 4u);  // the top, layers, routes and tests
  for (const StatCacheEntry& e : cache->entries) {
    EXPECT_TRUE(e.in_base && e.in_working && e.written && e.outcome == StatCacheEntry::Outcome::Same) << e.path;
  }

  // (Written in a later clock tick than every file and folder, as a cache of a larger tree
  // always is: the cache is written last, so a second after its own time is later than all.)
  const struct timespec younger = {mtime_of(cache_file()).tv_sec + 1, 0};
  set_mtime(cache_file(), younger);

  // The base's record made to say another text: the answer shows whether the working file was
  // read and judged (it would now differ from its base text).
  record_base_text("layers/edit.toml", "v0\n");
  EXPECT_TRUE(cached_working_copy_status(wc_, options).changes.empty());

  // The cache made older than the working files: they could have changed since without their
  // stats showing it, and are read.
  const struct timespec old = {mtime_of(at("layers/edit.toml")).tv_sec - 1, 0};
  set_mtime(cache_file(), old);
  EXPECT_EQ(cached_working_copy_status(wc_, options).changes.count("layers/edit.toml"), 1u);
}

// Without a stat cache, the base's record of digests (written by pull and rebase) stands for its
// files: a working file of its base file's size and digest is unchanged without the base file
// being read, any other is judged by the digest of its canonical text. Without the record, the
// pristine tree as it stands is taken for the base, and nothing is recorded of it.
TEST_F(StatCacheTest, ThePristineTreesDigestsStandForItsFiles) {
  const StatusOptions options = later();
  auto without_cache = [&] {
    fs::remove(cache_file());
    return cached_working_copy_status(wc_, options).changes;
  };
  wc_ = write_checkout(dir_.path(), read_base_tree(wc_), 6, {.cache_options = &options});
  // (Written in a later clock tick than the pristine tree's folders, as for a larger tree.)
  set_mtime(digests_file(), {mtime_of(digests_file()).tv_sec + 1, 0});
  const std::string digests = get(digests_file());
  fs::remove(cache_file());
  expect_full_read_answer(options, "the digests written");
  // (Believed, so not written again.)
  EXPECT_EQ(get(digests_file()), digests);

  // Another text of the same size is a change; the digests alone tell.
  put(at("layers/edit.toml"), "v2\n");
  EXPECT_EQ(without_cache(), working_copy_status(wc_));
  EXPECT_EQ(without_cache().count("layers/edit.toml"), 1u);
  put(at("layers/edit.toml"), "v1\n");

  // An edit made in place inside the pristine tree: the digests stand for the base file.
  const fs::path pristine_same = pristine() / "tests" / "same.toml";
  put(pristine_same, "SAME\n");
  EXPECT_EQ(without_cache().count("tests/same.toml"), 0u);
  // Without them, the pristine tree as it stands is taken for the base, said to be unverified,
  // and neither recorded nor cached.
  fs::remove(digests_file());
  EXPECT_EQ(without_cache().count("tests/same.toml"), 1u);
  EXPECT_TRUE(cached_working_copy_status(wc_, options).unverified);
  EXPECT_FALSE(fs::exists(digests_file()));
  EXPECT_FALSE(fs::exists(cache_file()));
  put(pristine_same, "same\n");
  EXPECT_EQ(cached_working_copy_status(wc_, options).changes, working_copy_status(wc_));
}

TEST_F(StatCacheTest, RestoreTellsATrustedCacheOnly) {
  const StatusOptions options = later();
  cached_working_copy_status(wc_, options);
  const std::string cache = get(cache_file());
  restore_file(wc_, "layers/edit.toml", std::string("v2\n"), &options);
  ASSERT_TRUE(told("layers/edit.toml"));
  EXPECT_TRUE(told("layers/edit.toml")->written);
  EXPECT_EQ(told("layers/edit.toml")->outcome, StatCacheEntry::Outcome::Changed);
  restore_file(wc_, "tests/same.toml", std::nullopt, &options);
  ASSERT_TRUE(told("tests/same.toml"));
  EXPECT_FALSE(told("tests/same.toml")->in_working);
  // (The record before is kept; written in its file's own clock tick, it is no longer trusted.)
  EXPECT_NE(told("layers/edit.toml")->outcome, StatCacheEntry::Outcome::Same) << "the amendments before are kept";
  // The cache itself is not written for them.
  EXPECT_EQ(get(cache_file()), cache);
  expect_full_read_answer(options, "after the restores");

  // Another build's cache is not this program's to vouch for: left as it was.
  const std::string before = get(cache_file()) + get(amends_file());
  StatusOptions other = options;
  other.producer = "another build";
  restore_file(wc_, "layers/edit.toml", std::string("v3\n"), &other);
  EXPECT_EQ(get(cache_file()) + get(amends_file()), before);
  expect_full_read_answer(options, "after another build's restore");
}

// The amendments count only beside the cache file they were made to: once it is replaced (here
// by one of the same bytes, as a later status or pull replaces it), the cache alone is believed,
// and a restored file it does not vouch for is read again.
TEST_F(StatCacheTest, AmendmentsOfAnotherCacheFileAreNotBelieved) {
  const StatusOptions options = later();
  cached_working_copy_status(wc_, options);
  const std::string cache = get(cache_file());
  restore_file(wc_, "layers/edit.toml", std::string("v1\n"), &options);  // its base text
  ASSERT_TRUE(told("layers/edit.toml"));
  EXPECT_TRUE(told("layers/edit.toml")->written);
  fs::remove(cache_file());
  put(cache_file(), cache);
  EXPECT_FALSE(told("layers/edit.toml")->written);
  // (The edit, its size kept, is told by its stats only: a cache that vouched for it would hide it.)
  put(at("layers/edit.toml"), "v9\n");
  expect_full_read_answer(options, "the cache replaced");
  const std::string amends = get(amends_file());
  ASSERT_FALSE(amends.empty());
  put(amends_file(), amends.substr(0, amends.size() - 1));
  expect_full_read_answer(options, "the amendments cut short");
}

// A file written in the cache's own clock tick (its times not before the cache file's) could
// have changed again within that tick without its stats showing it. Such an entry is set up
// here: the text changed, its size kept, the written entry given the file's stats as they now
// are, and the cache's time exactly the file's (a time ahead of the clock, so that everything
// else, written earlier, is settled and the cache trusted).
class RacyWrittenEntryTest : public StatCacheTest {
 protected:
  void SetUp() override {
    StatCacheTest::SetUp();
    // A revision that changes the file (to a text of the same size): the pull writes it.
    SpecTree next = read_base_tree(wc_);
    next["layers/edit.toml"] = "v3\n";
    wc_ = write_checkout(dir_.path(), next, 5, {.cache_options = &options_});
    put(at("layers/edit.toml"), "v2\n");
    set_mtime(at("layers/edit.toml"), ahead_);
    struct stat st {};
    ASSERT_EQ(::stat(at("layers/edit.toml").c_str(), &st), 0);
    edit_cache([&](StatCache& c) {
      for (StatCacheEntry& e : c.entries) {
        if (e.path != "layers/edit.toml") continue;
        ASSERT_TRUE(e.written && e.outcome == StatCacheEntry::Outcome::Same);
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.inode = static_cast<std::uint64_t>(st.st_ino);
        e.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
        e.ctime_ns = st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec;
      }
    });
    set_mtime(cache_file(), ahead_);
  }

  // A time ahead of every file of the test.
  const struct timespec ahead_ = {static_cast<time_t>(real_now_ns() / 1'000'000'000 + 600), 0};
  const StatusOptions options_ = later();
};

TEST_F(RacyWrittenEntryTest, IsReadAgain) {
  EXPECT_EQ(cached_working_copy_status(wc_, options_).changes.count("layers/edit.toml"), 1u);
}

// A restore that tells the cache of another file leaves the cache, and the time its entries are
// judged by, as they were: the entry is read again.
TEST_F(RacyWrittenEntryTest, StaysUntrustedWhenAnotherFileIsRestored) {
  restore_file(wc_, "tests/same.toml", std::string("restored\n"), &options_);
  ASSERT_TRUE(told("tests/same.toml") && told("tests/same.toml")->written);
  const CachedChanges got = cached_working_copy_status(wc_, options_);
  EXPECT_EQ(got.changes.count("layers/edit.toml"), 1u);
  EXPECT_EQ(got.changes, working_copy_status(wc_));
}

TEST_F(StatCacheTest, TheComparisonsLoadsAreKept) {
  const StatusOptions options = later();
  put(at("layers/web.toml"), kEditedLayer + "precedence = 3\n");  // a key given twice
  put(at("layers/edit.toml"), "v2\n");                            // not a spec document
  const CachedChanges got = cached_working_copy_status(wc_, options);
  ASSERT_EQ(got.loads.count("layers/web.toml"), 1u);
  EXPECT_EQ(got.loads.at("layers/web.toml"),
            load_working_file("layers/web.toml", got.changes.at("layers/web.toml").value()));
  EXPECT_GT(got.loads.at("layers/web.toml").diagnostics, 0u);
  ASSERT_EQ(got.loads.count("layers/edit.toml"), 1u);
  EXPECT_FALSE(got.loads.at("layers/edit.toml").canonical);
}

TEST(StatCacheFile, BytesReadBack) {
  StatCache cache;
  cache.written_from_ns = -5;
  cache.producer = "p";
  cache.base_dirs.push_back(SpecDirStat{"layers/", 3, 4, 5});
  cache.base_written = true;
  StatCacheEntry e;
  e.path = "layers/a.toml";
  e.in_base = true;
  e.in_working = true;
  e.outcome = StatCacheEntry::Outcome::Changed;
  e.size = std::uint64_t{1} << 40;
  e.inode = 9;
  e.mtime_ns = -1;
  e.ctime_ns = 1;
  cache.entries.push_back(e);
  e.path = "layers/\xEF\xBF\xBD.toml";
  e.raw_path = "layers/\xFF.toml";
  e.in_base = false;
  e.written = true;
  cache.entries.push_back(e);
  const std::string bytes = stat_cache_bytes(cache);
  EXPECT_EQ(parse_stat_cache(bytes), cache);
  EXPECT_EQ(parse_stat_cache(bytes + "x"), std::nullopt);
  EXPECT_EQ(parse_stat_cache(bytes.substr(0, bytes.size() - 1)), std::nullopt);
  EXPECT_EQ(parse_stat_cache(""), std::nullopt);
}

}  // namespace
}  // namespace hv::cmd
