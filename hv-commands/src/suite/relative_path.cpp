/*
 * Accepts a path only if it is made of plain named parts, and rebuilds it part by part with the
 * platform's separator. Any doubtful part rejects the whole text instead of being normalized away.
 */
#include "suite/relative_path.hpp"

namespace hv::cmd::suite {

namespace {

// Backslash counts on every platform, so "a\..\b" is split and rejected on POSIX too.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::filesystem::path> plain_relative_path(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::filesystem::path out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    // An empty part is a root ("/x"), a doubled or a trailing separator.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    // Refuses drive prefixes, both "C:" and "C:x"; later parts may hold a colon.
    if (first && part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':') return std::nullopt;
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    out /= std::filesystem::path(std::string(part));
    first = false;
    if (end == text.size()) return out;
    start = end + 1;
  }
}

}  // namespace hv::cmd::suite
