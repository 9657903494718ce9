// Working files written or removed one after another by one command through one writer, and
// the test-only stop after a number of them.
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/working_files.hpp"

#include "hv/core/test_stop.hpp"

namespace hv::cmd {

void note_working_file_changed() {
  static hv::core::TestStop stop("HALVORNCTL_TEST_KILL_AFTER_WRITES");
  stop.count();
}

WorkingFilesWriter::WorkingFilesWriter(const WritePermit& permit, const WorkingCopy& wc,
                                       const StatusOptions* cache_options)
    : permit_(permit),
      wc_(wc),
      cache_options_(cache_options != nullptr ? *cache_options : StatusOptions{}),
      writer_(permit) {}

WrittenStamp WorkingFilesWriter::write(std::string_view path, std::string_view text) {
  return writer_.write(path, text);
}

void WorkingFilesWriter::remove(std::string_view path) {
  remove_file_and_empty_dirs(permit_, path);
  // (The folders it emptied went with it: the one the writer held among them, maybe.)
  writer_.after_removal();
}

std::optional<InTheWay> WorkingFilesWriter::write_or_remove(std::string_view path,
                                                            const std::optional<std::string>& text) {
  std::optional<WrittenStamp> stamp;
  if (text) {
    try {
      stamp = write(path, *text);
    } catch (const InTheWayError& e) {
      return e.found();
    }
  } else {
    remove(path);
  }
  notes_.push_back(WorkingFileNote{std::string(path), stamp, text});
  return std::nullopt;
}

void WorkingFilesWriter::record_in_cache() {
  record_working_files(permit_, wc_, notes_, cache_options_);
  notes_.clear();
}

}  // namespace hv::cmd
