// A scan of a TOML text before the TOML reader sees it. The reader builds its whole tree
// before anything can count its keys or measure its depth, and it frees deep trees
// recursively, so a text that nests or floods far beyond what its reader accepts is refused
// by this scan first.
#pragma once

#include <cstddef>
#include <string_view>

namespace hv::spec {

enum class TomlScanVerdict {
  Fine,         // within both limits, as far as the scan went
  TooDeep,      // a value deeper than the depth limit (the top table has depth 0)
  TooManyKeys,  // more keys than the key limit (tables inside arrays included)
  Stopped,      // the scan met text it does not understand; the reader will refuse it
};

// The verdict over the text: a cheap scan that over-counts, then an exact one when the cheap
// one finds a limit passed.
TomlScanVerdict scan_toml_limits(std::string_view text, std::size_t max_depth,
                                 std::size_t max_keys);

}  // namespace hv::spec
