// The pieces of the hand-read bodies (Layer, Route, Template): key checks, the instances
// tables of Layers and Templates, and the `usableBy` table of Routes and Templates.
//
// Every reader here throws hv::Error carrying one message text, which the body reader
// passes on unchanged. Keys shown in messages are in quoted form; field names after a dot
// are plain.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hv/spec/engine.hpp"
#include "hv/spec/types/targets_usable_by.hpp"
#include "hv/spec/types/template_params.hpp"

namespace hv::spec {

enum class Ensure : std::uint8_t { Present, Absent };

// "present" or "absent".
std::string_view ensure_name(Ensure ensure);

// One entry of an `instances` table, keyed "<section>.<plugin>[.<name>]".
struct Instance {
  Ensure ensure = Ensure::Present;
  Json options = Json::object();             // kept as read
  std::set<std::vector<std::string>> merge;  // key paths, each with the directive append
  std::optional<std::string> raw;
  std::optional<std::string> notes;
};

// One entry of a Template's `instances` table: never absent, no merge, and optionally
// repeated over a list parameter.
struct TemplateInstance {
  Instance instance;
  std::optional<ForEach> for_each;
};

using InstanceMap = std::map<std::string, Instance>;
using TemplateInstanceMap = std::map<std::string, TemplateInstance>;

// The object of `value` when it is a table holding only `allowed` keys. Throws Error
// "expected a table", or "unknown field {}" for its first other key (in key order, quoted).
const Json::object_t& check_table_keys(const Json& value,
                                       std::initializer_list<std::string_view> allowed);

// A Layer's `instances` (null when the key is absent: an empty map). Messages:
// "instances must be a table"; "instances.{}: {}" (format_instance_error around the key
// check); "instances.{}.ensure must be \"present\" or \"absent\"";
// "instances.{}.options must be a table"; "instances.{}.merge must be a table";
// "instances.{}.merge.{}: the only directive is append"; "instances.{}.merge: {}" (a merge
// key that does not split); "instances.{}.{} must be a string" (raw, notes).
InstanceMap read_instances(const Json* value);

// A Template's `instances` (null when absent). Each entry must be a table ("instances.{} must
// be a table"); its `forEach` is read first ("instances.{}.forEach: {}"), then `ensure` and
// `merge` are refused ("instances.{}: template instances take no {}"); once every entry has
// passed, the rest of the entries are read together by read_instances.
TemplateInstanceMap read_template_instances(const Json* value);

// The `usableBy` table of a Route or Template body object: absent gives no teams; its keys
// are checked (check_table_keys with teams, message unchanged); `teams` is a list of strings
// ("usableBy.teams: {}").
UsableBy read_usable_by(const Json::object_t& body);

}  // namespace hv::spec
