// Paths typed by the user turned into working-copy paths, and paths made into text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hv::cmd {

struct WorkingCopy;

// The '/'-separated path of `argument` (joined onto `cwd` unless absolute) below the root,
// both normalised lexically; the empty text for the root itself. Throws
// "{argument} is outside the working copy {root}".
std::string spec_path_in_working_copy(const WorkingCopy& wc, const std::filesystem::path& cwd,
                                      std::string_view argument);
std::string spec_path_below_root(const std::filesystem::path& root, const std::filesystem::path& cwd,
                                 std::string_view argument);

// The path with "." dropped and ".." removing the previous name, without touching the disk;
// ".." never climbs above a root.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The components of `path` below `base` as text joined with "/" (the whole path when it is
// not below `base`; the empty text when it equals `base`). Invalid UTF-8 becomes U+FFFD.
std::string relative_slash_path(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace hv::cmd
