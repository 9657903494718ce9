/*
 * Turns the JSON body of a spec object into the typed value for its kind. read_spec_body picks the
 * reader: most kinds go through read_typed_kind and a tracked entry, while layers, routes,
 * templates and settings go through read_by_hand. The readers written out here check the keys of
 * the table first, then take the fields one after another and stop at the first bad one. They
 * report trouble as Error, which read_by_hand turns into SpecBodyError, the type read_typed_kind
 * also throws for a PathError.
 */
#include "hv/spec/spec_body.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "hv/spec/typed_readers.hpp"

namespace hv::spec {

namespace {

using core::SpecKind;

// The result points into the object and is valid only as long as that object is. Null means the
// key is absent; a key that holds JSON null gives a real pointer, so an optional field written as
// null still meets the type checks and fails, for example with "tags must be a table".
const Json* find_member(const Json::object_t& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

template <SpecKind K, class... A>
SpecObject make_object(A&&... body) {
  // The numeric value of the kind is used as the index of the variant alternative, so the
  // alternatives of SpecBody must stand in the same order as the enumerators of SpecKind.
  return SpecObject{SpecBody(std::in_place_index<static_cast<std::size_t>(K)>,
                             std::forward<A>(body)...)};
}

// A kind read whole by its tracked entry; the entry's rendered failure is the text.
template <SpecKind K, class Entry>
SpecObject read_typed_kind(const Json& value, Entry entry) {
  try {
    return make_object<K>(entry(copy_for_reading(value)));
  } catch (const PathError& e) {
    throw SpecBodyError(e.message());
  }
}

// Runs `read`; a PathError becomes `wrap` of its rendered text.
template <class Read, class Wrap>
auto wrap_path_error(Read read, Wrap wrap) {
  try {
    return read();
  } catch (const PathError& e) {
    // Only a PathError gets its text rewritten; another exception leaves with the text it has.
    throw Error(wrap(e.message()));
  }
}

std::int64_t read_precedence(const Json::object_t& body) {
  const Json* precedence = find_member(body, "precedence");
  if (precedence != nullptr) {
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // numbers. 9223372036854775807 still fits; one more skips the return and ends at the error
    // below, like 1.5, a string or an absent member.
    if (precedence->is_number_unsigned()) {
      const auto value = precedence->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value);
      }
    } else if (precedence->is_number_integer()) {
      return precedence->get<std::int64_t>();
    }
  }
  throw Error("missing or non-integer precedence");
}

Layer read_layer(const Json& value) {
  const auto& body = check_table_keys(
      value, {"precedence", "agentKind", "agentVersions", "routes", "selector", "tags",
              "tagsFromLabels", "upgradeTo", "useDefaults", "uses", "instances"});
  Layer out;
  out.precedence = read_precedence(body);
  // Kept in a local as well, since the upgradeTo check further down depends on it.
  const core::AgentKind kind = read_body_agent_kind(body);
  out.agent_kind = kind;

  if (const Json* versions = find_member(body, "agentVersions")) {
    if (!versions->is_string()) throw Error("agentVersions must be a string");
    out.agent_versions = read_agent_versions(versions->get_ref<const std::string&>());
  }

  const Json* selector = find_member(body, "selector");
  // A layer without a selector is refused instead of matching every host, so a forgotten line
  // cannot widen the layer; matching every host takes an explicit empty table.
  if (selector == nullptr) throw Error("missing selector (use selector = {} for every host)");
  try {
    out.selector = core::parse_selector_toml(*selector);
  } catch (const Error& e) {
    throw Error(format_selector_error(e.message()));
  }

  if (const Json* tags = find_member(body, "tags")) {
    if (!tags->is_object()) throw Error("tags must be a table");
    // The values are checked one by one before the object is stored whole, so out.tags holds
    // nothing but strings when it was read from the body.
    for (const auto& [key, tag] : tags->get_ref<const Json::object_t&>()) {
      if (!tag.is_string()) throw Error("tags." + key + " must be a string");
    }
    out.tags = *tags;
  }

  if (const Json* from_labels = find_member(body, "tagsFromLabels")) {
    out.tags_from_labels = wrap_path_error([&] { return read_string_map(*from_labels); },
                                           format_tags_from_labels_error);
  }
  // Needs both maps, so it must stay after the two blocks above. With team in tags and also in
  // tagsFromLabels the tag would have two sources, and the layer is refused.
  if (const auto shared = first_shared_tag(out.tags_from_labels, out.tags)) {
    throw Error("tag " + *shared + " is both in tags and tagsFromLabels");
  }

  if (const Json* upgrade = find_member(body, "upgradeTo")) {
    if (!upgrade->is_string()) throw Error("upgradeTo must be a string");
    // Tested before the version is parsed, so a layer of another kind is told about the kind even
    // when its version text is bad too.
    if (kind != core::AgentKind::ElasticAgent) throw Error("upgradeTo is for elastic-agent layers");
    const auto& text = upgrade->get_ref<const std::string&>();
    try {
      // Called only for the exception it throws on bad text; the parsed version is dropped and the
      // text is stored as written.
      core::parse_version(text);
    } catch (const core::SemverError&) {
      throw Error("upgradeTo " + text + " is not a version like 9.5.6");
    }
    out.upgrade_to = text;
  }

  if (const Json* defaults = find_member(body, "useDefaults")) {
    out.use_defaults =
        wrap_path_error([&] { return read_use_defaults(*defaults); }, format_use_defaults_error);
  }
  if (const Json* uses = find_member(body, "uses")) {
    out.uses = wrap_path_error([&] { return read_uses(*uses); }, format_uses_error);
  }
  out.routes = read_routes(body);
  // Called even without an instances member, so read_instances must accept a null pointer; the
  // template reader relies on the same for read_template_instances.
  out.instances = read_instances(find_member(body, "instances"));
  return out;
}

Route read_route(const Json& value) {
  const auto& body = check_table_keys(value, {"agentKind", "usableBy", "output"});
  Route out;
  out.agent_kind = read_body_agent_kind(body);
  out.usable_by = read_usable_by(body);
  const Json* output = find_member(body, "output");
  if (output == nullptr || !output->is_object()) {
    throw Error("route needs an [spec.output] table");
  }
  for (const auto& [key, member] : output->get_ref<const Json::object_t&>()) {
    // The hint affects only the speed of the insertion, not where the member ends up.
    out.output.emplace_hint(out.output.end(), key, member);
  }
  return out;
}

Template read_template(const Json& value) {
  const auto& body = check_table_keys(
      value, {"agentKind", "usableBy", "useTag", "params", "instances", "alerts"});
  Template out;
  out.agent_kind = read_body_agent_kind(body);
  if (const Json* use_tag = find_member(body, "useTag")) {
    // useTag may be left out, but when it is present it has to be a string; no other type is
    // converted.
    if (!use_tag->is_string()) throw Error("useTag must be a string");
    out.use_tag = use_tag->get<std::string>();
  }
  if (const Json* params = find_member(body, "params")) {
    out.params = wrap_path_error([&] { return read_params(*params); }, format_params_error);
  }
  if (const Json* alerts = find_member(body, "alerts")) {
    out.alerts = wrap_path_error([&] { return read_alerts(*alerts); }, format_alerts_error);
  }
  out.usable_by = read_usable_by(body);
  out.instances = read_template_instances(find_member(body, "instances"));
  return out;
}

// A hand-read kind: every failure is the step's own text.
template <SpecKind K, class Read>
SpecObject read_by_hand(const Json& value, Read read) {
  try {
    return make_object<K>(read(value));
  } catch (const SpecBodyError&) {
    // Already the type callers receive, so it goes on unchanged instead of being built anew from
    // its message.
    throw;
  } catch (const Error& e) {
    throw SpecBodyError(e.message());
  }
}

}  // namespace

// Shared by the layer, route and template readers. A missing member and one that is not a string
// give the same message. The kind halvorn-agent parses as a kind but is refused afterwards, so
// none of these three can carry it.
core::AgentKind read_body_agent_kind(const Json::object_t& body) {
  const Json* kind = find_member(body, "agentKind");
  if (kind == nullptr || !kind->is_string()) throw Error("missing agentKind");
  const core::AgentKind out = core::parse_agent_kind(kind->get_ref<const std::string&>());
  if (out == core::AgentKind::HalvornAgent) {
    throw Error("agentKind halvorn-agent is configured by Test, Monitor and Usage objects");
  }
  return out;
}

// Keeps the text beside the parsed requirement, so the wording of the spec survives. On failure
// the message names the field and quotes the text before the parser's own reason.
AgentVersions read_agent_versions(std::string_view text) {
  try {
    return AgentVersions{std::string(text), core::parse_version_req(text)};
  } catch (const core::SemverError& e) {
    throw Error("agentVersions " + std::string(text) + ": " + e.message());
  }
}

// Walks tagsFromLabels in its own order and returns the first key that tags holds too, so one
// clash is reported even if there are several. Tags that are not an object, as when none were
// given, share nothing.
std::optional<std::string> first_shared_tag(const StringMap& tags_from_labels, const Json& tags) {
  if (!tags.is_object()) return std::nullopt;
  for (const auto& [key, label] : tags_from_labels) {
    (void)label;
    if (tags.contains(key)) return key;
  }
  return std::nullopt;
}

std::vector<std::string> read_routes(const Json::object_t& body) {
  const Json* routes = find_member(body, "routes");
  // Absent routes mean an empty list, not an error; a member that is present must read as a list
  // of strings.
  if (routes == nullptr) return {};
  return wrap_path_error([&] { return read_string_list(*routes); },
                         [](const std::string& text) { return "routes: " + text; });
}

SpecObject read_spec_body(SpecKind kind, std::string_view name, const Json& value) {
  // Each case names its kind twice, as the label and as the template argument that picks the
  // variant alternative, and the two must agree. There is no default, so a compiler can warn about
  // a kind without a case; a value outside the enumeration reaches the throw at the end.
  switch (kind) {
    case SpecKind::Layer:
      return read_by_hand<SpecKind::Layer>(value, read_layer);
    case SpecKind::Route:
      return read_by_hand<SpecKind::Route>(value, read_route);
    case SpecKind::Secret:
      return read_typed_kind<SpecKind::Secret>(value, deserialize_tracked_secret);
    case SpecKind::Test:
      return read_typed_kind<SpecKind::Test>(value, deserialize_tracked_test);
    case SpecKind::TestModule:
      return read_typed_kind<SpecKind::TestModule>(value, deserialize_tracked_test_module);
    case SpecKind::Monitor:
      return read_typed_kind<SpecKind::Monitor>(value, deserialize_tracked_monitor);
    case SpecKind::Suite:
      return read_typed_kind<SpecKind::Suite>(value, deserialize_tracked_suite);
    case SpecKind::Usage:
      return read_typed_kind<SpecKind::Usage>(value, deserialize_tracked_usage);
    case SpecKind::Workload:
      return read_typed_kind<SpecKind::Workload>(value, deserialize_tracked_workload);
    case SpecKind::RolloutPolicy:
      return read_typed_kind<SpecKind::RolloutPolicy>(value, deserialize_tracked_rollout_policy);
    case SpecKind::ApprovalPolicy:
      return read_typed_kind<SpecKind::ApprovalPolicy>(value,
                                                       deserialize_tracked_approval_policy);
    case SpecKind::Settings:
      // read_by_hand passes only the body to its reader, so the lambda carries the object's name
      // along. No other kind uses the name.
      return read_by_hand<SpecKind::Settings>(
          value, [name](const Json& body) { return read_settings(name, body); });
    case SpecKind::Placement:
      return read_typed_kind<SpecKind::Placement>(value, deserialize_tracked_placement);
    case SpecKind::Template:
      return read_by_hand<SpecKind::Template>(value, read_template);
    case SpecKind::Targets:
      return read_typed_kind<SpecKind::Targets>(value, deserialize_tracked_targets);
    case SpecKind::Pipeline:
      return read_typed_kind<SpecKind::Pipeline>(value, deserialize_tracked_pipeline);
    case SpecKind::Attachment:
      return read_typed_kind<SpecKind::Attachment>(value, deserialize_tracked_attachment);
    case SpecKind::Environment:
      return read_typed_kind<SpecKind::Environment>(value, deserialize_tracked_environment);
  }
  throw SpecBodyError("unknown spec kind");
}

}  // namespace hv::spec
