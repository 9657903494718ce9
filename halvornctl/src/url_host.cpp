/*
 * Gives the host of a URL that the core parser accepts, and nothing otherwise.
 */
#include "hv/cli/url_host.hpp"

#include "hv/core/url.hpp"

namespace hv::cli {

std::optional<std::string> url_host(std::string_view url) {
  std::optional<hv::core::ParsedUrl> parsed = hv::core::parse_url(url);
  if (!parsed) return std::nullopt;
  return std::move(parsed->host);
}

}  // namespace hv::cli
