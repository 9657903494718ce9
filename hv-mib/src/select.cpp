#include "hv/mib/select.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "hv/core/join.hpp"
#include "hv/mib/reader.hpp"

namespace hv::mib {

UnknownObjects::UnknownObjects(std::vector<std::string> names)
    : hv::Error("unknown object(s): " + hv::core::join(names, ", ")), names_(std::move(names)) {}

bool oid_at_or_below(std::string_view oid, std::string_view base) {
  return oid.starts_with(base) && (oid.size() == base.size() || oid[base.size()] == '.');
}

namespace {

// The name of file `file` of the set, as it was read.
std::string file_name(const MibSet& set, std::uint32_t file) {
  return file < set.files.size() ? set.files[file] : "file " + std::to_string(file + 1);
}

// Where one module places a name at two OIDs (two revisions of the module, such as a draft
// and its RFC, read from two files), the objects of the first file given stand for the name:
// those of the module at another OID are dropped from `matches` (in list order), and a note
// saying so goes to `notes` (when given), once per module.
void keep_first_revision(const MibSet& set, std::string_view name, std::vector<const MibObject*>& matches,
                         std::vector<std::string>* notes) {
  struct Chosen {
    std::string_view module;
    const MibObject* first = nullptr;  // of the first file, the first in list order
    const MibObject* other = nullptr;  // of those at another OID, the one of the first file
  };
  std::vector<Chosen> modules;  // few: the modules that bear the name
  auto chosen_of = [&](std::string_view module) -> Chosen& {
    for (Chosen& c : modules) {
      if (c.module == module) return c;
    }
    return modules.emplace_back(Chosen{module});
  };
  for (const MibObject* o : matches) {
    Chosen& c = chosen_of(o->module);
    if (c.first == nullptr || o->file < c.first->file) c.first = o;
  }
  bool moved = false;
  for (const MibObject* o : matches) {
    Chosen& c = chosen_of(o->module);
    if (o->oid != c.first->oid && (c.other == nullptr || o->file < c.other->file)) c.other = o;
    moved |= c.other != nullptr;
  }
  if (!moved) return;
  std::erase_if(matches, [&](const MibObject* o) { return o->oid != chosen_of(o->module).first->oid; });
  if (notes == nullptr) return;
  for (const Chosen& c : modules) {
    if (c.other == nullptr) continue;
    const std::string first = file_name(set, c.first->file);
    const std::string other = file_name(set, c.other->file);
    notes->push_back(std::string(c.module) + "::" + std::string(name) + " is " + std::string(c.first->oid) + " in " +
                     first + " but " + std::string(c.other->oid) + " in " + other + " (two revisions of " +
                     std::string(c.module) + "); the one in " + first + ", given first, is taken: give " + other +
                     " first for the other");
  }
}

}  // namespace

std::vector<std::vector<const MibObject*>> find_requested_objects(const MibSet& set, std::span<const std::string> names,
                                                                  std::vector<std::string>* notes) {
  std::unordered_map<std::string_view, std::vector<const MibObject*>> by_name;
  for (const MibObject& o : set.objects) by_name[o.name].push_back(&o);

  std::vector<std::vector<const MibObject*>> found;
  std::vector<std::string> unknown;
  std::vector<std::string_view> bare;  // each requested name without its module
  for (const std::string& requested : names) {
    std::string_view name = requested;
    std::string_view module;
    if (const auto sep = name.find("::"); sep != std::string_view::npos) {
      module = name.substr(0, sep);
      name.remove_prefix(sep + 2);
    }
    bare.push_back(name);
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
  std::unordered_set<std::string_view> noted;  // a name requested twice is noted once
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto& matches = found[i];
    keep_first_revision(set, bare[i], matches, notes != nullptr && noted.insert(bare[i]).second ? notes : nullptr);
    // What is left of each module lies at one OID: another OID is another module's.
    const auto other = std::find_if(matches.begin(), matches.end(),
                                    [&](const MibObject* o) { return o->oid != matches.front()->oid; });
    if (other == matches.end()) continue;
    const MibObject& a = *matches.front();
    const MibObject& b = **other;
    throw AmbiguousObject(std::string(bare[i]) + " is " + std::string(a.oid) + " in " + std::string(a.module) +
                              " but " + std::string(b.oid) + " in " + std::string(b.module) + "; name one as MODULE::" +
                              std::string(bare[i]),
                          names[i]);
  }
  return found;
}

std::span<const MibObject> mib_objects_at_or_below(std::span<const MibObject> objects, std::string_view oid) {
  // The list is in OID order, a prefix first: what lies at or below an OID follows the first
  // object at it. `key`, of an empty name, sorts at or before every object at its OID.
  MibObject key;
  key.oid = oid;
  const auto first = std::lower_bound(objects.begin(), objects.end(), key, mib_object_order);
  const auto last = std::partition_point(first, objects.end(),
                                         [&](const MibObject& o) { return oid_at_or_below(o.oid, oid); });
  return objects.subspan(static_cast<std::size_t>(first - objects.begin()), static_cast<std::size_t>(last - first));
}

std::vector<const MibObject*> select_mib_objects(const MibSet& set, std::span<const std::string> names,
                                                std::vector<std::string>* notes) {
  std::vector<const MibObject*> out;
  if (names.empty()) {
    out.reserve(set.objects.size());
    for (const MibObject& o : set.objects) out.push_back(&o);
    return out;
  }
  // Each named object's run of the list: +1 where a run begins, -1 past its end; an object is
  // chosen where the sum so far is above zero.
  std::vector<std::int32_t> edges(set.objects.size() + 1, 0);
  std::unordered_set<std::string_view> anchors;
  for (const auto& matches : find_requested_objects(set, names, notes)) {
    const std::string_view oid = matches.front()->oid;
    if (!anchors.insert(oid).second) continue;
    const std::span<const MibObject> run = mib_objects_at_or_below(set.objects, oid);
    const auto begin = static_cast<std::size_t>(run.data() - set.objects.data());
    ++edges[begin];
    --edges[begin + run.size()];
  }
  std::int32_t depth = 0;
  for (std::size_t i = 0; i < set.objects.size(); ++i) {
    depth += edges[i];
    if (depth > 0) out.push_back(&set.objects[i]);
  }
  return out;
}

}  // namespace hv::mib
