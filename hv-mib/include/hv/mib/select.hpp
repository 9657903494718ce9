// Choosing MIB objects by name: a name brings its object and everything registered below it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/mib/types.hpp"

namespace hv::mib {

// Requested names that no object bears, in request order (repeats kept):
// "unknown object(s): {names joined by ", "}".
class UnknownObjects : public hv::Error {
 public:
  explicit UnknownObjects(std::vector<std::string> names);
  const std::vector<std::string>& names() const { return names_; }
  HV_ERROR_TYPE(UnknownObjects)

 private:
  std::vector<std::string> names_;
};

// A plain name that objects of several modules bear at different OIDs:
// "{name} is {oid} in {module} but {oid} in {module}; name one as MODULE::{name}".
class AmbiguousObject : public hv::Error {
 public:
  AmbiguousObject(std::string message, std::string name)
      : hv::Error(std::move(message)), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  HV_ERROR_TYPE(AmbiguousObject)

 private:
  std::string name_;
};

// True when `oid` equals `base` or begins with `base` and "." (texts compared, not arcs).
bool oid_at_or_below(std::string_view oid, std::string_view base);

// The objects of `objects` (a list in the order of MibSet::objects) at or below `oid`, as
// oid_at_or_below tells them: one run of the list, found by halving.
std::span<const MibObject> mib_objects_at_or_below(std::span<const MibObject> objects, std::string_view oid);

// The objects that each requested name stands for, in list order: those bearing the name, or
// for MODULE::NAME those of that module bearing it, or for a numeric OID ("1.3.6.1.2.1.2.2", a
// leading "." allowed) those at that OID. Where one module places a name at two OIDs, one
// definition stands for it: of the first file read (two revisions of the module read from two
// files), the one defined last there (a file that defines the name twice); a note saying so,
// and how to name another, is appended to `notes` (when given). Throws UnknownObjects listing
// every name that no object bears, then AmbiguousObject for a name that two modules place
// apart.
std::vector<std::vector<const MibObject*>> find_requested_objects(const MibSet& set, std::span<const std::string> names,
                                                                  std::vector<std::string>* notes = nullptr);

// Which definition a name stands for where one module places it at two OIDs: of the first
// file read that defines it (two revisions of the module), the one defined last there (a file
// that defines the name twice, as the file's own reader takes it). Naming an object and
// reaching it through a node or a table follow this one rule.
class MibNameDefinitions {
 public:
  explicit MibNameDefinitions(const MibSet& set);

  // The definition `o`'s name stands for in `o`'s module (`o` itself when it is the only one).
  const MibObject& chosen(const MibObject& o) const;
  // True when `o`'s name stands for a definition of its module at another OID.
  bool passed_over(const MibObject& o) const { return chosen(o).oid != o.oid; }
  // Appends, once per name and module, the note saying which definition of `o`'s name is taken
  // and how to name another (as find_requested_objects notes it), unless `notes` holds it.
  void note(const MibObject& o, std::vector<std::string>& notes);

 private:
  const MibSet& set_;
  std::unordered_map<std::string_view, std::vector<const MibObject*>> by_name_;  // in list order
  std::unordered_set<std::string> noted_;  // "module::name"
};

// The set's objects at or below the objects named (all of them when no name is given), in
// the set's order, each once. Throws, and notes, as find_requested_objects does.
std::vector<const MibObject*> select_mib_objects(const MibSet& set, std::span<const std::string> names,
                                                std::vector<std::string>* notes = nullptr);

}  // namespace hv::mib
