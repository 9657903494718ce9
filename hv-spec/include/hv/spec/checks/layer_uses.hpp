// Checks of a Layer's uses of Templates that the one Layer file can show: use and
// template names, the tags and alert labels each use carries, and `with` values drawn
// from host labels or target sets. A use is never resolved against its Template.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/layer_types.hpp"

namespace hv::spec {

// The tag keys a use's tags and alert labels may not take: "template",
// "template_version" and "host".
bool is_reserved_tag_key(std::string_view key);

// Tag key rule: non-empty, an ASCII letter or '_' first, then ASCII letters, digits or
// '_', and no leading "__" for a key of two or more characters.
bool is_valid_tag_key(std::string_view key);

struct UseCheckContext {
  bool telegraf = false;
  std::string file;
};

// Appends the findings about one set of tags and alert labels at `path`.
void check_use_labels(const UseCheckContext& context, std::string_view path,
                      const StringMap& tags, const StringMap& alert_labels,
                      std::vector<core::Diagnostic>& out);

// Appends the findings about the Layer's useDefaults and each of its uses, in use name order.
void check_layer_uses(std::string_view file, const Layer& layer,
                      std::vector<core::Diagnostic>& out);

}  // namespace hv::spec
