// The temporary files of the file writer: ".<name>.<12 hex digits>.tmp" beside the file they
// are written for, renamed over it once whole. What a stopped write leaves is one of these.
#pragma once

#include <string>
#include <string_view>

namespace hv::core {

// A new temporary's name for the file `name` (at most its first 200 bytes, so that the whole
// fits in the longest name a folder holds).
std::string write_temporary_name(std::string_view name);

// Whether a file's name is one this writer gives its temporary files: what is left of a write
// that was stopped before its rename.
bool is_write_temporary(std::string_view name);

// The name of the file a temporary is written for, as its own name holds it (at most its first
// 200 bytes): only for a name is_write_temporary accepts.
std::string_view write_temporary_target(std::string_view temporary);

}  // namespace hv::core
