// The URL parser; an origin and a host are made of what it parsed.
#include "driver.hpp"
#include "hv/core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  if (auto url = hv::core::parse_url(text)) {
    (void)hv::core::url_origin(*url);
    hv::fuzz::require(hv::core::url_host(text) == url->host, "the host is the parsed one");
  }
  return 0;
}
