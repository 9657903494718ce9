#include "hv/cmd/api/shown_url.hpp"

#include <algorithm>

namespace hv::cmd {

std::string shown_url(std::string_view url) {
  const std::size_t slashes = url.find("://");
  const std::size_t authority = slashes == std::string_view::npos ? 0 : slashes + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

}  // namespace hv::cmd
