// Paths typed by the user turned into working-copy paths, paths made into text, and the paths a
// record of the marker names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// A path a record of the marker names (a file a stopped command writes, removes or left
// deleted): it is acted on beneath the root, so it must be a spec path (relative, no empty, "."
// or ".." segment, no hidden name, ending in ".toml"). Throws "invalid field `{field}`: {path}
// is no spec path ({why})" for any other, so that the record is refused as unreadable.
void check_record_path(std::string_view field, std::string_view path);

// Path components that count: empty ones (from a trailing separator) are left out.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& p);

}  // namespace hv::cmd
