// The working copy's record of what imports wrote: ROOT/.halvorn/imported.json maps every
// working-copy path an import wrote to the SHA-256 of the text it wrote there. A working file
// whose text still has that digest is the import's own output, which a later import may
// replace; a file edited since, or never written by an import, is the user's work.
//
//   {
//     "layers/imported/cpu.toml": "<64 lower-case hexadecimal digits>"
//   }
//
// Like the base record, it is replaced whole through a temporary file and a rename, never
// rewritten in place.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "hv/cmd/workcopy/store.hpp"

namespace hv::cmd {

inline constexpr const char* kImportRecordFile = "imported.json";

struct ImportRecord {
  // Working-copy path to the digest of the text an import last wrote there.
  std::map<std::string, std::string, std::less<>> digests;

  // True when `text`, found at `path`, is what an import last wrote there.
  bool wrote(std::string_view path, std::string_view text) const;
  // Notes that an import wrote `text` at `path`.
  void note(std::string path, std::string_view text);
};

// The record of the working copy; empty when there is none. Throws "reading {file}" with the
// cause when it cannot be read or is not an object of digest texts.
ImportRecord read_import_record(const WorkingCopy& wc);

// Replaces the record of the working copy with `record`.
void write_import_record(const WritePermit& permit, const ImportRecord& record);

}  // namespace hv::cmd
