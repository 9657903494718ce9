/*
 * Turns parsed JSON tables into instance maps and team lists, stopping with an Error at the first
 * problem. Instance and usableBy tables pass a field-name check before their values are read, so a
 * misspelled field is refused instead of ignored. Template instances share the plain reader: their
 * repeat settings are split off first, the remainder goes through it, and the halves are joined
 * again by key. An absent table gives an empty result, while one of the wrong JSON type is an
 * error.
 */
#include "hv/spec/instance_tables.hpp"

#include <algorithm>

#include "hv/core/duration.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/typed_readers.hpp"

namespace hv::spec {

namespace {

// "instances.{key}" with the key quoted.
std::string instance_prefix(std::string_view key) { return "instances." + core::quoted(key); }

// The pointer refers into `object` and lasts only as long as that member; nullptr means the key is
// absent, which differs from a key holding JSON null.
const Json* find_member(const Json::object_t& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

Instance read_instance(std::string_view key, const Json& value) {
  const Json::object_t* fields = nullptr;
  try {
    // check_table_keys knows nothing of the instance, so its message is caught here and rebuilt
    // with the key.
    fields = &check_table_keys(value, {"ensure", "options", "merge", "raw", "notes"});
  } catch (const Error& e) {
    throw Error(format_instance_error(value, key, e.message()));
  }

  Instance out;
  if (const Json* ensure = find_member(*fields, "ensure")) {
    if (*ensure == "present") {
      out.ensure = Ensure::Present;
    } else if (*ensure == "absent") {
      out.ensure = Ensure::Absent;
    } else {
      throw Error(instance_prefix(key) + ".ensure must be \"present\" or \"absent\"");
    }
  }

  if (const Json* options = find_member(*fields, "options")) {
    if (!options->is_object()) throw Error(instance_prefix(key) + ".options must be a table");
    out.options = *options;
  }

  if (const Json* merge = find_member(*fields, "merge")) {
    if (!merge->is_object()) throw Error(instance_prefix(key) + ".merge must be a table");
    for (const auto& [merge_key, directive] : merge->get_ref<const Json::object_t&>()) {
      // The directive is checked but not stored: with append as the sole choice, having the path
      // in `out.merge` is enough.
      if (directive != "append") {
        throw Error(instance_prefix(key) + ".merge." + core::quoted(merge_key) +
                    ": the only directive is append");
      }
      try {
        out.merge.insert(core::split_key_segments(merge_key));
      } catch (const core::KeySegmentError& e) {
        throw Error(instance_prefix(key) + ".merge: " + e.message());
      }
    }
  }

  // A missing field leaves `target` as it was, while an empty string is stored, so the two stay
  // distinguishable.
  const auto read_text = [&](std::string_view field, std::optional<std::string>& target) {
    if (const Json* text = find_member(*fields, field)) {
      if (!text->is_string()) {
        throw Error(instance_prefix(key) + "." + std::string(field) + " must be a string");
      }
      target = text->get<std::string>();
    }
  };
  read_text("raw", out.raw);
  read_text("notes", out.notes);
  return out;
}

}  // namespace

std::string_view ensure_name(Ensure ensure) {
  return ensure == Ensure::Absent ? "absent" : "present";
}

// Checks names, not value types or missing fields. The result refers into `value`, which must
// outlive it.
const Json::object_t& check_table_keys(const Json& value,
                                       std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) throw Error("expected a table");
  const auto& object = value.get_ref<const Json::object_t&>();
  for (const auto& [key, member] : object) {
    (void)member;
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      throw Error("unknown field " + core::quoted(key));
    }
  }
  return object;
}

InstanceMap read_instances(const Json* value) {
  InstanceMap out;
  if (value == nullptr) return out;
  if (!value->is_object()) throw Error("instances must be a table");
  for (const auto& [key, instance] : value->get_ref<const Json::object_t&>()) {
    out.emplace_hint(out.end(), key, read_instance(key, instance));
  }
  return out;
}

TemplateInstanceMap read_template_instances(const Json* value) {
  TemplateInstanceMap out;
  if (value == nullptr) return out;
  if (!value->is_object()) throw Error("instances must be a table");

  std::map<std::string, std::optional<ForEach>> for_each;
  // Starts as an object because a default Json is null, which read_instances would refuse when the
  // table has no entries.
  Json rest = Json::object();
  for (const auto& [key, instance] : value->get_ref<const Json::object_t&>()) {
    if (!instance.is_object()) throw Error(instance_prefix(key) + " must be a table");
    // Works on a copy since the input is const and forEach has to be removed: read_instance would
    // reject it as an unknown field.
    Json entry = instance;
    auto& fields = entry.get_ref<Json::object_t&>();
    std::optional<ForEach> repeat;
    if (const auto found = fields.find("forEach"); found != fields.end()) {
      Json table = std::move(found->second);
      fields.erase(found);
      try {
        repeat = deserialize_tracked<ForEach>(std::move(table));
      } catch (const PathError& e) {
        throw Error(format_for_each_error(key, e.message()));
      }
    }
    // read_instance accepts both fields, so they must be refused here, whatever their value.
    for (std::string_view refused : {"ensure", "merge"}) {
      if (fields.contains(std::string(refused))) {
        throw Error(instance_prefix(key) + ": template instances take no " + std::string(refused));
      }
    }
    // Stored even without a forEach, so that `at(key)` below finds an entry for every key in
    // `rest`.
    for_each.emplace_hint(for_each.end(), key, std::move(repeat));
    rest.get_ref<Json::object_t&>().emplace_hint(rest.get_ref<Json::object_t&>().end(), key,
                                                  std::move(entry));
  }

  for (auto& [key, instance] : read_instances(&rest)) {
    out.emplace_hint(out.end(), key,
                     TemplateInstance{std::move(instance), std::move(for_each.at(key))});
  }
  return out;
}

UsableBy read_usable_by(const Json::object_t& body) {
  UsableBy out;
  const Json* usable_by = find_member(body, "usableBy");
  if (usable_by == nullptr) return out;
  const auto& fields = check_table_keys(*usable_by, {"teams"});
  if (const Json* teams = find_member(fields, "teams")) {
    try {
      out.teams = read_string_list(*teams);
    } catch (const PathError& e) {
      throw Error("usableBy.teams: " + e.message());
    }
  }
  return out;
}

}  // namespace hv::spec
