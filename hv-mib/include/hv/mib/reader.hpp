// The MIB reader: SMIv1 and SMIv2 module texts into objects with numeric OIDs and kinds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "hv/mib/types.hpp"

namespace hv::mib {

// Reads MIB files together, one after the other: every definition gets its OID through the
// parents that any of them define, down to the 21 built-in roots (iso, internet, mib-2,
// enterprises, ...). A parent is looked up in the definition's own module of its own file
// first, then in the module it is imported from, then in its module in other files, then in
// every file, then among the roots. Never fails and prints nothing: definitions that do not
// resolve are listed in `unresolved` with the cause, other problems in `warnings`.
class MibReader {
 public:
  struct Options {
    // Whether objects keep their DESCRIPTION text (the largest part of most modules), for
    // readers that show it.
    bool descriptions = true;
  };

  MibReader();
  explicit MibReader(Options options);
  ~MibReader();
  MibReader(const MibReader&) = delete;
  MibReader& operator=(const MibReader&) = delete;

  // Reads one file. `name` (the module name of definitions before any module header) and
  // `text` need not outlive the call: what is kept is copied.
  void add(std::string_view name, std::string_view text);
  // Resolves everything added; the reader is empty afterwards.
  MibSet finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The line that tells an unresolved definition and why, such as "ifX (IF-MIB) is under ifY,
// which no given file defines" or "... is under ifY, which is unresolved".
std::string mib_unresolved_text(const MibUnresolved& unresolved);

// All files at once, in the order given.
MibSet read_mib_module(std::span<const MibSource> files);

// True when `a` sorts before `b`: by the numbers of their OIDs (parts that are no unsigned
// 64-bit number left out), a prefix first, then by name byte by byte.
bool mib_object_order(const MibObject& a, const MibObject& b);

// The largest MIB file that read_mib_file reads.
inline constexpr std::size_t kMaxMibFileBytes = std::size_t{16} << 20;

// The text of one MIB file into `text` (replacing what it held, reusing its memory), invalid
// UTF-8 replaced by U+FFFD. Throws hv::Error "{path}: {system message}", or "{path}: larger
// than {max_bytes} bytes, the limit for a MIB file" without reading further.
void read_mib_file(const std::filesystem::path& path, std::string& text,
                   std::size_t max_bytes = kMaxMibFileBytes);
// The same, as a new text.
std::string read_mib_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxMibFileBytes);

}  // namespace hv::mib
