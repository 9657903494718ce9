#include "hv/mib/select.hpp"

#include <algorithm>
#include <unordered_map>

#include "hv/core/join.hpp"

namespace hv::mib {

UnknownObjects::UnknownObjects(std::vector<std::string> names)
    : hv::Error("unknown object(s): " + hv::core::join(names, ", ")), names_(std::move(names)) {}

bool oid_at_or_below(std::string_view oid, std::string_view base) {
  return oid.starts_with(base) && (oid.size() == base.size() || oid[base.size()] == '.');
}

std::vector<std::vector<const MibObject*>> find_requested_objects(
    std::span<const MibObject> objects, std::span<const std::string> names) {
  std::unordered_map<std::string_view, std::vector<const MibObject*>> by_name;
  for (const MibObject& o : objects) by_name[o.name].push_back(&o);

  std::vector<std::vector<const MibObject*>> found;
  std::vector<std::string> unknown;
  for (const std::string& requested : names) {
    std::string_view name = requested;
    std::string_view module;
    if (const auto sep = name.find("::"); sep != std::string_view::npos) {
      module = name.substr(0, sep);
      name.remove_prefix(sep + 2);
    }
    std::vector<const MibObject*> matches;
    if (const auto it = by_name.find(name); it != by_name.end()) {
      for (const MibObject* o : it->second) {
        if (module.empty() || o->module == module) matches.push_back(o);
      }
    }
    if (matches.empty() || (requested.find("::") != std::string::npos && module.empty())) {
      unknown.push_back(requested);
      matches.clear();
    }
    found.push_back(std::move(matches));
  }
  if (!unknown.empty()) throw UnknownObjects(std::move(unknown));
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& matches = found[i];
    const auto other = std::find_if(matches.begin(), matches.end(),
                                    [&](const MibObject* o) { return o->oid != matches.front()->oid; });
    if (other == matches.end()) continue;
    const MibObject& a = *matches.front();
    const MibObject& b = **other;
    throw AmbiguousObject(names[i] + " is " + std::string(a.oid) + " in " + std::string(a.module) + " but " +
                              std::string(b.oid) + " in " + std::string(b.module) + "; name one as MODULE::" + names[i],
                          names[i]);
  }
  return found;
}

std::vector<const MibObject*> select_mib_objects(const MibSet& set, std::span<const std::string> names) {
  std::vector<const MibObject*> out;
  if (names.empty()) {
    out.reserve(set.objects.size());
    for (const MibObject& o : set.objects) out.push_back(&o);
    return out;
  }
  std::vector<std::string_view> anchors;
  for (const auto& matches : find_requested_objects(set.objects, names)) {
    const std::string_view oid = matches.front()->oid;
    if (std::find(anchors.begin(), anchors.end(), oid) == anchors.end()) anchors.push_back(oid);
  }
  for (const MibObject& o : set.objects) {
    if (std::any_of(anchors.begin(), anchors.end(),
                    [&](std::string_view base) { return oid_at_or_below(o.oid, base); })) {
      out.push_back(&o);
    }
  }
  return out;
}

}  // namespace hv::mib
