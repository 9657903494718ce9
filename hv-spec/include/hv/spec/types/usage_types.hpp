// The Usage body: application and web usage collected on the hosts of a selector. The
// interval and the idle threshold stay texts, `unmapped` takes any text and product names may
// repeat; the validator judges them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

struct Product {
  std::string name;
  std::vector<std::string> match;  // patterns of application names
};
HV_SPEC_STRUCT_DECL(Product);

// What happens to applications that match no product.
struct UsageApps {
  std::optional<std::string> unmapped;
};
HV_SPEC_STRUCT_DECL(UsageApps);

struct UsageWeb {
  std::vector<std::string> domains;
  std::optional<std::string> idle_threshold;  // a duration text
};
HV_SPEC_STRUCT_DECL(UsageWeb);

struct Usage {
  core::Selector selector;
  std::string interval;  // a duration text
  std::uint16_t port = 0;
  std::vector<Product> products;
  UsageApps apps;  // always written, {} when empty
  std::optional<UsageWeb> web;
};
HV_SPEC_STRUCT_DECL(Usage);

}  // namespace hv::spec
