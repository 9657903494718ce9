/*
 * Two independent text helpers. One cuts the host out of a URL by removing scheme, path, user info
 * and port in that order; the other matches text against a pattern in which "*" stands for any run
 * of bytes, even none.
 */
#include "hv/spec/validation_helpers.hpp"

#include <vector>

namespace hv::spec {

std::string extract_url_host(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" counts, as the user info may contain one itself.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    authority.remove_prefix(1);
    return std::string(authority.substr(0, authority.find(']')));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      parts.push_back(pattern.substr(start));
      break;
    }
    parts.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  if (parts.size() == 1) return text == pattern;

  const std::string_view first = parts.front();
  const std::string_view last = parts.back();
  // Keeps prefix and suffix from overlapping: "ab*ba" must not match "aba".
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;

  // The middle parts must lie between the first and the last part.
  const std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  std::size_t pos = 0;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    // Taking the leftmost match leaves the most room for later parts, so no backtracking is
    // needed.
    const std::size_t found = middle.find(parts[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + parts[i].size();
  }
  return true;
}

}  // namespace hv::spec
