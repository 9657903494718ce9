// A module cache that cannot be written (a full disk, a read-only folder) never fails a
// command: the command runs without it and says so, once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "hv/core/error.hpp"

namespace hv::wasm {

// Notes that the module cache at `path` could not be written (`error`); the first note since
// the last take_cache_note is the one kept.
void note_cache_unwritable(const std::filesystem::path& path, const hv::Error& error);

// The line to show for the note kept, taken: "note: the module cache {path} cannot be written
// ({error}); running without it"; none when nothing was noted since the last take. A command
// takes it once, at its end: one line, whatever failed how often.
std::optional<std::string> take_cache_note();

}  // namespace hv::wasm
