/*
 * Splits a text at either separator and rebuilds it as a path one checked component at a time,
 * giving nothing at all once a component fails.
 */
#include "synthetic/relative_path.hpp"

namespace hv::cmd::test {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_plain_name(std::string_view text) {
  // The length 3 keeps the NUL in the set; a view built from the bare literal would stop before
  // it.
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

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
    if (!is_plain_name(part)) return std::nullopt;
    if (first && part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':') return std::nullopt;
    out /= std::filesystem::path(std::string(part));
    first = false;
    // For "a/" the end is 1 of 2, so another round sees an empty part and refuses.
    if (end == text.size()) return out;
    start = end + 1;
  }
}

}  // namespace hv::cmd::test
