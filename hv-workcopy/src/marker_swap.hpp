// The marker folder beside its root: what is never taken through a link, the marker made, and
// the swap of the whole marker an earlier version made.
//
// The marker stays where it is: a new base never renames a folder (base_update.hpp, where the
// pristine tree changes in place). An earlier version replaced the marker whole by renames: one
// stopped between them left ROOT/.halvorn.new and ROOT/.halvorn.old without ROOT/.halvorn.
// Readers read whichever of them is whole (marker_in_use); the next command that takes the lock
// puts it in place (finish_marker_swap).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::cmd {

// "{path} is a symbolic link; move it aside (...)": the working copy's marker, a record or the
// lock is never taken through a link.
class MarkerLinkError : public hv::Error {
 public:
  explicit MarkerLinkError(std::string message) : hv::Error(std::move(message)) {}
  HV_ERROR_TYPE(MarkerLinkError)
};

// Throws MarkerLinkError for `path`.
[[noreturn]] void refuse_marker_link(const std::filesystem::path& path);

// The text of the record `name` in the marker `marker` (at most `max_bytes`), never through a
// link: a marker or record that is one is refused (MarkerLinkError); none when there is no
// such file. Every other failure is an error naming the file.
std::optional<std::string> read_marker_record(const std::filesystem::path& marker, const char* name,
                                              std::size_t max_bytes);

// What a record of the marker that cannot be used says: "{what} ({why}); {way_out}".
struct RecordWayOut {
  std::string what;
  std::string way_out;
};
[[noreturn]] void throw_unusable_record(const RecordWayOut& says, const std::string& why);

// A record of the marker read by `read` (its bytes, none when there is none; a link refused as
// such) and given to `parse`; none when there is none. A record that cannot be read, or that
// `parse` refuses ("reading {shown}: ..."), throws what `says` says with the way out.
template <class Read, class Parse>
auto read_own_record(const Read& read, const std::filesystem::path& shown, const RecordWayOut& says, const Parse& parse)
    -> std::optional<std::invoke_result_t<Parse, std::string_view>> {
  std::optional<std::string> bytes;
  try {
    bytes = read();
  } catch (const MarkerLinkError&) {
    throw;
  } catch (const hv::Error& e) {
    throw_unusable_record(says, e.full());  // (the reader's error names the file)
  }
  if (!bytes) return std::nullopt;
  try {
    return parse(std::string_view(*bytes));
  } catch (const hv::Error& e) {
    throw_unusable_record(says, "reading " + hv::core::path_text(shown) + ": " + e.full());
  }
}

// The same for the record `name` of the marker `marker` (read_marker_record, at most
// `max_bytes`).
template <class Parse>
auto read_own_record(const std::filesystem::path& marker, const char* name, std::size_t max_bytes,
                     const RecordWayOut& says, const Parse& parse) {
  return read_own_record([&] { return read_marker_record(marker, name, max_bytes); }, marker / name, says, parse);
}

// Whether the folder `name` in the open folder `root_fd` holds a base or pull record.
bool holds_record(int root_fd, const char* name);

// Makes ROOT/.halvorn (already there is no failure), owned as ROOT is where this process may;
// whether this call made it.
bool make_marker(const std::filesystem::path& root, int root_fd);

// The marker folder whose records count: ROOT/.halvorn, or, where a swap of an earlier version
// was stopped between its renames (no ROOT/.halvorn), the whole one beside it: the new marker
// when it holds its base record, else the old one. Nothing is changed.
std::filesystem::path marker_in_use(const std::filesystem::path& root);

// Puts the marker of a swap an earlier version stopped between its renames back in place (no
// ROOT/.halvorn): marker_in_use's choice, renamed, or, where that folder cannot be renamed (an
// overlay's lower layer), copied whole beside it and the copy renamed. A failure names the
// folder and the way out.
void finish_marker_swap(const std::filesystem::path& root, int root_fd);

}  // namespace hv::cmd
