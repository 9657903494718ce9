// The working copy's record of what imports wrote: ROOT/.halvorn/imported.json maps every
// working-copy path an import wrote to the SHA-256 of the text it wrote there. A working file
// whose text still has that digest is the import's own output, which a later import may
// replace; a file edited since, or never written by an import, is the user's work.
//
//   {
//     "layers/imported/cpu.toml": "<64 lower-case hexadecimal digits>",
//     "layers/imported/mem.toml": ["<digest it writes>", "<digest held before>"]
//   }
//
// An import records what it is about to write before it writes its first layer (a record that
// cannot be written stops it before anything is written), and what it wrote once every layer
// is written. Until then a path names two digests: the text it writes and the import's
// own text the file held before, either of which is the import's output; so an import stopped
// anywhere leaves no layer unrecorded, and the next import, of any owner, may replace them.
//
// Like the base record, it is replaced whole through a temporary file and a rename, never
// rewritten in place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hv/cmd/workcopy/working_copy.hpp"

namespace hv::cmd {

struct ImportRecord {
  // Working-copy path to the digest of the text an import last wrote (or is writing) there.
  std::map<std::string, std::string, std::less<>> digests;
  // Of an import that has not ended (planned, not yet noted as written): path to the digest of
  // the import's own text the file held before it.
  std::map<std::string, std::string, std::less<>> before;

  // True when `text`, found at `path`, is what an import wrote there.
  bool wrote(std::string_view path, std::string_view text) const;
  // Notes that an import wrote `text` at `path` (what the file held before no longer counts).
  void note(std::string path, std::string_view text);
  // Notes that an import is about to write `text` at `path`, where the file holds `held` (none:
  // no text of an import's), which stays the import's until note() of that path.
  void plan(std::string path, std::string_view text, std::optional<std::string_view> held);

  bool operator==(const ImportRecord&) const = default;
};

// The record of the working copy, never read through a link (refused by name, as every record
// of the marker); empty when there is none. When it cannot be read or is not an object of
// digest texts: "the import record cannot be read (reading {file}: ...); move it aside and run
// the import again (...)".
ImportRecord read_import_record(const WorkingCopy& wc);

// Replaces the record of the working copy with `record`.
void write_import_record(const WritePermit& permit, const ImportRecord& record);

}  // namespace hv::cmd
