#include "hv/mib/select.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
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

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// The notes for the objects of `chosen`'s module that bear its name at other OIDs: those its
// own file defines at other OIDs, and those another file places where `chosen`'s file does not.
void note_definitions_left_out(const MibSet& set, std::string_view name, const MibObject* chosen,
                               const std::vector<const MibObject*>& matches, std::vector<std::string>& notes) {
  std::vector<const MibObject*> same_file;  // of the module, in reading order
  const MibObject* other_file = nullptr;    // of another file, at an OID chosen's does not give
  for (const MibObject* o : matches) {
    if (o->module == chosen->module && o->file == chosen->file) same_file.push_back(o);
  }
  std::sort(same_file.begin(), same_file.end(),
            [](const MibObject* a, const MibObject* b) { return a->position < b->position; });
  std::vector<std::string_view> oids;  // those of the file, each once, in reading order
  for (const MibObject* o : same_file) {
    if (std::find(oids.begin(), oids.end(), o->oid) == oids.end()) oids.push_back(o->oid);
  }
  for (const MibObject* o : matches) {
    if (o->module != chosen->module || std::find(oids.begin(), oids.end(), o->oid) != oids.end()) continue;
    if (other_file == nullptr || o->file < other_file->file) other_file = o;
  }
  const std::string qualified = std::string(chosen->module) + "::" + std::string(name);
  const std::string file = file_name(set, chosen->file);
  if (oids.size() > 1) {
    std::vector<std::string_view> others;
    for (const std::string_view oid : oids) {
      if (oid != chosen->oid) others.push_back(oid);
    }
    std::vector<std::string> options;
    for (const std::string_view oid : others) options.push_back("--object " + std::string(oid));
    notes.push_back(qualified + " is defined more than once in " + file + ", at " + listed(oids) +
                    "; the one defined last (" + std::string(chosen->oid) + ") is taken: give " +
                    hv::core::join(options, " or ") + (others.size() == 1 ? " for the other" : " for another"));
  }
  if (other_file != nullptr) {
    const std::string other = file_name(set, other_file->file);
    notes.push_back(qualified + " is " + std::string(chosen->oid) + " in " + file + " but " +
                    std::string(other_file->oid) + " in " + other + " (two revisions of " +
                    std::string(chosen->module) + "); the one in " + file + ", given first, is taken: give " + other +
                    " first for the other");
  }
}

// Of the definitions of one name in one module, the one the name stands for: of the first
// file given (two revisions of the module, such as a draft and its RFC, read from two files),
// the one defined last there (a file that defines the name twice, as its own reader takes it).
struct Chosen {
  std::string_view module;
  const MibObject* first = nullptr;  // of the first file, the one defined last
};

// The definition each module of `matches` (objects of one name) has the name stand for.
std::vector<Chosen> choose_definitions(const std::vector<const MibObject*>& matches) {
  std::vector<Chosen> modules;  // few: the modules that bear the name
  for (const MibObject* o : matches) {
    auto c = std::find_if(modules.begin(), modules.end(), [&](const Chosen& m) { return m.module == o->module; });
    if (c == modules.end()) c = modules.insert(modules.end(), Chosen{o->module});
    const bool earlier_file = c->first != nullptr && o->file < c->first->file;
    if (c->first == nullptr || earlier_file || (o->file == c->first->file && o->position > c->first->position)) {
      c->first = o;
    }
  }
  return modules;
}

const MibObject* chosen_in(const std::vector<Chosen>& modules, std::string_view module) {
  for (const Chosen& c : modules) {
    if (c.module == module) return c.first;
  }
  return nullptr;
}

// Where one module places a name at two OIDs, the chosen definition stands for the name: those
// of the module at another OID are dropped from `matches` (in list order), and notes saying so
// and how to name another go to `notes` (when given), once per module.
void keep_one_definition(const MibSet& set, std::string_view name, std::vector<const MibObject*>& matches,
                         std::vector<std::string>* notes) {
  const std::vector<Chosen> modules = choose_definitions(matches);
  const auto left_out = [&](const MibObject* o) { return o->oid != chosen_in(modules, o->module)->oid; };
  if (std::none_of(matches.begin(), matches.end(), left_out)) return;
  if (notes != nullptr) {
    for (const Chosen& c : modules) note_definitions_left_out(set, name, c.first, matches, *notes);
  }
  std::erase_if(matches, left_out);
}

// The OID that `text` writes as a numeric OID ("1.3.6.1.2.1", a leading "." allowed), in the
// reader's form (no leading zeros); none for any other text. A descriptor begins with a
// letter, so no name is taken for one.
std::optional<std::string> numeric_oid(std::string_view text) {
  if (text.starts_with('.')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    std::string_view part = text.substr(start, dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    if (!out.empty()) out += '.';
    out += part;
    if (dot == text.size()) return out;
    start = dot + 1;
  }
}

}  // namespace

MibNameDefinitions::MibNameDefinitions(const MibSet& set) : set_(set) {
  for (const MibObject& o : set.objects) by_name_[o.name].push_back(&o);
}

const MibObject& MibNameDefinitions::chosen(const MibObject& o) const {
  const auto it = by_name_.find(o.name);
  if (it == by_name_.end() || it->second.size() < 2) return o;
  // Most names are borne once; the few borne more often are chosen among each time they are
  // asked about, as their objects are few.
  const MibObject* first = chosen_in(choose_definitions(it->second), o.module);
  return first != nullptr ? *first : o;
}

void MibNameDefinitions::note(const MibObject& o, std::vector<std::string>& notes) {
  if (!noted_.insert(std::string(o.module) + "::" + std::string(o.name)).second) return;
  const auto it = by_name_.find(o.name);
  if (it == by_name_.end()) return;
  std::vector<std::string> mine;
  note_definitions_left_out(set_, o.name, &chosen(o), it->second, mine);
  for (std::string& n : mine) {
    if (std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(std::move(n));
  }
}

std::vector<std::vector<const MibObject*>> find_requested_objects(const MibSet& set, std::span<const std::string> names,
                                                                  std::vector<std::string>* notes) {
  std::unordered_map<std::string_view, std::vector<const MibObject*>> by_name;
  for (const MibObject& o : set.objects) by_name[o.name].push_back(&o);

  std::vector<std::vector<const MibObject*>> found;
  std::vector<std::string> unknown;
  std::vector<std::string_view> bare;  // each requested name without its module
  for (const std::string& requested : names) {
    if (const auto oid = numeric_oid(requested)) {
      // The objects at that OID, whatever their names.
      bare.push_back(requested);
      std::vector<const MibObject*> matches;
      for (const MibObject& o : mib_objects_at_or_below(set.objects, *oid)) {
        if (o.oid != *oid) break;
        matches.push_back(&o);
      }
      if (matches.empty()) unknown.push_back(requested);
      found.push_back(std::move(matches));
      continue;
    }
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
    keep_one_definition(set, bare[i], matches, notes != nullptr && noted.insert(bare[i]).second ? notes : nullptr);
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
