// Secrets the platform handed out (an enrollment's credential, a token) that could not be
// delivered where they were going are never dropped: each is kept in a new private file of
// the user's state folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hv::cmd {

// The folder: the user's state folder ($XDG_STATE_HOME, else ~/.local/state) joined with
// "halvornctl/enrollments".
std::filesystem::path kept_aside_folder();

// Writes `text` to a new owner-only file (0600) of kept_aside_folder() (made 0700) and returns
// its path. The file is named after `who` (letters, digits, ".", "-" and "_" kept, any other
// byte "_"), "-" and `name`, with the time and a random suffix before the extension of `name`
// ("i-1-telegraf-answer.20261216T141502Z.3fa9c21b.json"), and created exclusively: no later
// keeping, nor one in the same second, replaces a secret kept before. Throws what fails.
std::filesystem::path keep_aside(std::string_view who, std::string_view name, std::string_view text);

}  // namespace hv::cmd
