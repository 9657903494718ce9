// Reading whole input files with a size limit, for every reader of files that come from
// outside (configurations to import, documents to check).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace hv::core {

// The whole file (links followed). Throws hv::IoError with the system's message when it
// cannot be opened or read, and hv::Error "file is larger than {max_bytes} bytes" when it
// holds more; nothing beyond the limit is read.
std::string read_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

// The same, the bytes required to be UTF-8: otherwise hv::Error "stream did not contain
// valid UTF-8".
std::string read_utf8_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace hv::core
