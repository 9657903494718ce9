// The MIB reader: SMIv1 and SMIv2 module texts into objects with numeric OIDs and kinds.
#pragma once

#include <cstdint>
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
  // What objects keep of their DESCRIPTION (the largest part of most modules).
  enum class Descriptions : std::uint8_t {
    None,   // nothing, for readers that do not show it
    Text,   // the text, white space folded
    Place,  // where it lies in the text given (MibSet::description_places), for a reader
            // that reads it back from the file as it shows each object (file.hpp)
  };
  struct Options {
    Descriptions descriptions = Descriptions::Text;
  };

  MibReader();
  explicit MibReader(Options options);
  ~MibReader();
  MibReader(const MibReader&) = delete;
  MibReader& operator=(const MibReader&) = delete;

  // Reads one file. `name` (the module name of definitions before any module header) and
  // `text` need not outlive the call: what is kept is copied.
  void add(std::string_view name, std::string_view text);
  // The same, telling whether `text` is its file's bytes as they are: when it is not (invalid
  // UTF-8 replaced), places in it would not serve, and its descriptions are kept as texts.
  void add(std::string_view name, std::string_view text, bool text_is_file);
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

}  // namespace hv::mib
