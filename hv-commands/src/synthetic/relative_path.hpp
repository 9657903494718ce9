// Relative paths built from names that answers carry (a test's path, an evidence kind): only
// plain names are taken, so a name can never lead outside the folder it is joined to.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace hv::cmd::test {

// Whether `text` is one plain file name: not empty, ".", or "..", without "/", "\" or NUL.
bool is_plain_name(std::string_view text);

// `text` as a relative path of plain names, split at "/" and at "\" alike; none when it is
// empty or has a root, a drive ("C:" first), an empty, "." or ".." component.
std::optional<std::filesystem::path> plain_relative_path(std::string_view text);

}  // namespace hv::cmd::test
