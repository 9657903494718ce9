// Working files written or removed one after another by one command (restore, import,
// rebase): one writer for them all, so each folder is swept of leftovers at most once and the
// folder of one file stays open for the next, and the stat cache told of them all once, at the
// end. The work of k files is in proportion to k, whatever the size of the working copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/in_the_way.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"

namespace hv::cmd {

class WorkingFilesWriter {
 public:
  // Into the working copy `wc`, whose lock gave `permit`. With `cache_options`, the stat cache
  // is told as record_working_files(..., *cache_options).
  WorkingFilesWriter(const WritePermit& permit, const WorkingCopy& wc, const StatusOptions* cache_options = nullptr);

  // write_file_creating_dirs(permit, path, text), with its errors.
  WrittenStamp write(std::string_view path, std::string_view text);
  // remove_file_and_empty_dirs(permit, path), with its errors.
  void remove(std::string_view path);
  // With a text: write; without: remove. The stat cache will hear of it. What stands in the way
  // of the write (in_the_way.hpp) is left as it is, and returned; nothing is written then.
  std::optional<InTheWay> write_or_remove(std::string_view path, const std::optional<std::string>& text);

  // Tells the stat cache of every file written or removed through write_or_remove since the
  // last call (record_working_files). Only an accelerator: never fails.
  void record_in_cache();

 private:
  const WritePermit& permit_;
  WorkingCopy wc_;
  StatusOptions cache_options_;
  TreeWriter writer_;
  std::vector<WorkingFileNote> notes_;
};

// A test-only stop: with HALVORNCTL_TEST_KILL_AFTER_WRITES=N in the environment, the process
// kills itself (SIGKILL) right after the N-th working file a command wrote (renamed into place)
// or removed, as a user's kill or a power cut would stop it. No effect otherwise.
void note_working_file_changed();

}  // namespace hv::cmd
