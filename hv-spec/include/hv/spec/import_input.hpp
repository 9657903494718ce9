// Reading one input file of a configuration importer under a size limit. (What holds a
// credential in the files read is credentials.hpp's rule.)
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// The largest configuration file (and the largest joined configuration) an importer reads.
inline constexpr std::size_t kImportFileMaxBytes = 16 * 1024 * 1024;

// The whole file as UTF-8 text. Throws hv::IoError with the system's message ("No such file
// or directory (os error 2)", "Is a directory (os error 21)"), or hv::Error "stream did not
// contain valid UTF-8", "not a regular file", or "file is larger than {max_bytes} bytes".
// Links are followed; a device or pipe is refused without being read.
std::string read_import_file(const std::filesystem::path& path,
                             std::size_t max_bytes = kImportFileMaxBytes);

}  // namespace hv::spec
