// What a command's check found of the working files, and the writes that keep to it.
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <utility>

#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"
#include "cache_file.hpp"
#include "stat_cache_trust.hpp"

namespace hv::cmd {

namespace {

using Files = std::vector<CheckedFile, hv::core::LargePageAllocator<CheckedFile>>;

CheckedFile checked_file(const SpecFileSeen& f) {
  return CheckedFile{f.path, f.raw_path, f.size, f.inode, f.mtime_ns, f.ctime_ns, std::nullopt};
}

// What a visitor is shown of the files, kept: their paths in one block (the views shown hold
// only during the call), the rest beside them.
class SeenFiles {
 public:
  void expect(std::size_t files) {
    files_.reserve(files);
    at_.reserve(files);
    // (About a path of 48 bytes each.)
    names_->reserve(files * 48);
  }
  void add(const SpecFileSeen& f) {
    files_.push_back(checked_file(f));
    at_.push_back({names_->size(), f.path.size(), f.raw_path.size()});
    names_->append(f.path);
    names_->append(f.raw_path);
  }
  // The files, their views into `storage`.
  Files files(std::shared_ptr<const void>& storage) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const std::string_view names(*names_);
      files_[i].path = names.substr(at_[i].from, at_[i].path);
      files_[i].raw_path = names.substr(at_[i].from + at_[i].path, at_[i].raw);
    }
    storage = names_;
    return std::move(files_);
  }

 private:
  struct At {
    std::size_t from = 0;
    std::size_t path = 0;
    std::size_t raw = 0;
  };
  using Names = std::basic_string<char, std::char_traits<char>, hv::core::LargePageAllocator<char>>;
  Files files_;
  std::vector<At, hv::core::LargePageAllocator<At>> at_;
  std::shared_ptr<Names> names_ = std::make_shared<Names>();
};

// In path order, each path once: of two names that read as the same path, the first met stands,
// as in walk_spec_files.
void settle_order(Files& files) {
  const auto before = [](const CheckedFile& a, const CheckedFile& b) { return a.path < b.path; };
  // (Already in order, as a check through the stat cache tells them: the sort's buffer is spared.)
  if (!std::is_sorted(files.begin(), files.end(), before)) std::stable_sort(files.begin(), files.end(), before);
  files.erase(std::unique(files.begin(), files.end(),
                          [](const CheckedFile& a, const CheckedFile& b) { return a.path == b.path; }),
              files.end());
}

bool same_stats(const CheckedFile& f, const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == f.size &&
         static_cast<std::uint64_t>(st.st_ino) == f.inode && nanoseconds(st.st_mtim) == f.mtime_ns &&
         nanoseconds(st.st_ctim) == f.ctime_ns;
}

// The whole text of the regular file `name` in `folder`, read into `out` (a FIFO put there is not
// waited on, a link not followed); false when it cannot be read.
bool read_present_text(int folder, const std::string& name, std::string& out) {
  const hv::core::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() > hv::core::kMaxInputFileBytes) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

const CheckedFile* CheckedFiles::find(std::string_view path) const {
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const CheckedFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

SpecFileSeen seen_of(const CheckedFile& file) {
  SpecFileSeen seen;
  seen.path = file.path;
  seen.raw_path = file.raw_path;
  seen.regular = true;
  seen.size = file.size;
  seen.inode = file.inode;
  seen.mtime_ns = file.mtime_ns;
  seen.ctime_ns = file.ctime_ns;
  return seen;
}

std::int64_t check_start_now() { return start_of(StatusOptions{}); }

CheckedFiles checked_files_of(SpecTreeRead read, std::int64_t from_ns) {
  CheckedFiles out;
  out.from_ns = from_ns;
  out.files.reserve(read.files.size());
  for (const SpecTreeRead::File& f : read.files) {
    out.files.push_back(checked_file(f.seen));
    out.files.back().text = f.text;
  }
  settle_order(out.files);
  out.storage = std::move(read.storage_);
  return out;
}

CheckedFiles read_checked_files(const std::filesystem::path& root, std::int64_t from_ns) {
  return checked_files_of(read_spec_tree(root, true, false), from_ns);
}

namespace {

// The check of check_working_copy: the changes counted in `count`, and with `changes` kept, their
// texts made the files' own.
CheckedFiles check_with(const WorkingCopy& wc, const StatusOptions& options, std::size_t& count,
                        std::vector<std::string>* changes) {
  // What the check keeps beside the files' paths: the texts of the changed files.
  struct Kept {
    std::shared_ptr<const void> names;
    std::deque<std::string> texts;
  };
  class Check : public ChangeVisitor {
   public:
    explicit Check(std::vector<std::string>* changes) : changes_(changes) {}
    void change(ChangeSeen& c) override {
      ++changed;
      if (changes_ == nullptr) return;
      changes_->emplace_back(c.path);
      if (c.text) texts.emplace_back(changes_->size() - 1, *c.text);
    }
    void expect_seen(std::size_t n) override { files.expect(n); }
    void seen(const SpecFileSeen& f) override { files.add(f); }
    std::size_t changed = 0;
    SeenFiles files;
    // (The change's place in `changes`, its text.)
    std::vector<std::pair<std::size_t, std::string>> texts;

   private:
    std::vector<std::string>* changes_;
  } check(changes);
  CheckedFiles out;
  out.from_ns = start_of(options);
  StatusOptions paths_only = options;
  paths_only.base_texts = false;
  paths_only.now_ns = out.from_ns;
  visit_working_copy_changes(wc, check, paths_only);
  count = check.changed;
  std::shared_ptr<const void> names;
  out.files = check.files.files(names);
  settle_order(out.files);
  if (changes == nullptr) {
    out.storage = std::move(names);
    return out;
  }
  auto kept = std::make_shared<Kept>();
  kept->names = std::move(names);
  for (auto& [change, text] : check.texts) {
    const std::string& path = (*changes)[change];
    const auto at = std::lower_bound(out.files.begin(), out.files.end(), path,
                                     [](const CheckedFile& f, std::string_view p) { return f.path < p; });
    if (at == out.files.end() || at->path != path) continue;
    at->text = kept->texts.emplace_back(std::move(text));
  }
  out.storage = std::move(kept);
  return out;
}

}  // namespace

CheckedFiles check_working_copy(const WorkingCopy& wc, const StatusOptions& options, std::size_t& changed) {
  return check_with(wc, options, changed, nullptr);
}

CheckedFiles check_working_copy(const WorkingCopy& wc, const StatusOptions& options,
                                std::vector<std::string>& changed) {
  changed.clear();
  std::size_t count = 0;
  return check_with(wc, options, count, &changed);
}

CheckedWriter::CheckedWriter(const WritePermit& permit, const CheckedFiles& checked, HoldsBaseText holds_base)
    : permit_(permit), checked_(checked), holds_base_(std::move(holds_base)), writer_(permit) {}

bool CheckedWriter::still_as_checked(const CheckedFile& file, int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    gone_ = errno == ENOENT;
    return false;
  }
  // Stats that had settled when the check began and have not moved: the file was not written since.
  if (same_stats(file, st) && settled(file.mtime_ns, file.ctime_ns, checked_.from_ns)) return true;
  if (!read_present_text(folder, name, buffer_)) return false;
  if (file.text) return buffer_ == *file.text;
  return holds_base_ && holds_base_(file.path, buffer_);
}

std::optional<WrittenStamp> CheckedWriter::write(std::string_view path, std::string_view text) {
  const CheckedFile* file = checked_.find(path);
  gone_ = false;
  std::optional<WrittenStamp> stamp;
  try {
    stamp = file == nullptr ? writer_.create(path, text)
                            : writer_.write_if(path, text, [&](int folder, const std::string& name) {
                                return still_as_checked(*file, folder, name);
                              });
  } catch (const InTheWayError& e) {
    note_in_the_way(in_the_way_, e.found());
    return std::nullopt;
  }
  if (!stamp) (gone_ ? deleted_ : changed_).emplace_back(path);
  return stamp;
}

bool CheckedWriter::remove(std::string_view path) {
  const CheckedFile* file = checked_.find(path);
  // A file there that the check did not see was made since.
  const hv::core::FilesBeneath::StillAsExpected still = [&](int folder, const std::string& name) {
    return file != nullptr && still_as_checked(*file, folder, name);
  };
  if (remove_file_if(permit_, path, &still)) return true;
  changed_.emplace_back(path);
  return false;
}

std::string CheckedWriter::left_text(std::string_view run) const {
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  const std::string during = " while the " + std::string(run) + " ran";
  if (!changed_.empty())
    add(std::to_string(changed_.size()) + " file(s) changed" + during + " and were left as they are: " +
        some_paths(changed_));
  if (!deleted_.empty())
    add(std::to_string(deleted_.size()) + " file(s) deleted" + during + " were left deleted: " + some_paths(deleted_));
  if (!in_the_way_.empty()) add(in_the_way_list(in_the_way_, run));
  return out;
}

std::string some_paths(const std::vector<std::string>& paths) {
  constexpr std::size_t kShown = 20;
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < kShown; ++i) out += (i == 0 ? "" : ", ") + paths[i];
  if (paths.size() > kShown) out += " and " + std::to_string(paths.size() - kShown) + " more";
  return out;
}

}  // namespace hv::cmd
