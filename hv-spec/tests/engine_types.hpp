// Small spec types that exercise every kind of field the engine reads and writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/spec/engine.hpp"

namespace hvtest {

using hv::core::AgentKind;
using hv::core::Selector;
using hv::spec::Json;
using hv::spec::JsonMap;

enum class Level : std::uint8_t { Low, High };
// The macro receives strings and no enumerators, so the names must stand in declaration order:
// "low" goes with Low, "high" with High. Reordering one list without the other would silently swap
// their meanings.
HV_SPEC_ENUM(Level, "low", "high")

enum class Key : std::uint8_t { Address, Name };
HV_SPEC_ENUM(Key, "address", "name")

enum class Tag : std::uint8_t { Lowercase, Inventory, Agent };
HV_SPEC_ENUM(Tag, "lowercase", "inventory", "agent")

enum class Profile : std::uint8_t { RemoteWrite };
// The enums here have one, two and three names, the counts at which enums_test.cpp shows the
// unknown-variant message changing its wording.
HV_SPEC_ENUM(Profile, "prometheus-remote-write")

struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> device_scale_factor;
  bool mobile = false;
};
// Both sizes are required although their members start at 0; that zero serves a Viewport built in
// code and does not stand in for a missing key.
HV_SPEC_STRUCT(Viewport,
    req("width", &Viewport::width),
    req("height", &Viewport::height),
    opt("deviceScaleFactor", &Viewport::device_scale_factor),
    def("mobile", &Viewport::mobile).omit_default())

struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  // Three states, unlike http_only below: absent, false and true.
  std::optional<bool> secure;
  bool http_only = false;
};
HV_SPEC_STRUCT(Cookie,
    req("name", &Cookie::name),
    req("value", &Cookie::value),
    opt("domain", &Cookie::domain),
    opt("secure", &Cookie::secure),
    def("httpOnly", &Cookie::http_only).omit_default())

struct Browser {
  std::string start_url;
  std::vector<std::string> allow_hosts;
  std::optional<Viewport> viewport;
  std::vector<Cookie> cookies;
  std::map<std::string, std::string> labels;
};
// allowHosts lacks the omit_default that cookies and labels have, so the struct covers both ways
// of treating an empty container.
HV_SPEC_STRUCT(Browser,
    req("startUrl", &Browser::start_url),
    def("allowHosts", &Browser::allow_hosts),
    opt("viewport", &Browser::viewport),
    def("cookies", &Browser::cookies).omit_default(),
    def("labels", &Browser::labels).omit_default())

// A body with one field of every remaining kind; `script` is required and declared last.
struct Body {
  std::string timeout;
  std::optional<Browser> browser;
  Level level = Level::High;  // a default other than the first name
  Key key = Key::Address;
  std::optional<Tag> tag;
  std::vector<AgentKind> kinds;
  std::optional<Selector> selector;
  JsonMap params;
  // As a type this can tell no value at all from a stored JSON null.
  std::optional<Json> fallback;
  // A list of lists, so reading an element means reading a list again: [[1,2],[3]] is two rows.
  std::vector<std::vector<std::uint32_t>> m;
  std::map<std::string, Cookie> named;
  Profile profile = Profile::RemoteWrite;
  std::string script;
};
HV_SPEC_STRUCT(Body,
    req("timeout", &Body::timeout),
    opt("browser", &Body::browser),
    def("level", &Body::level).omit_default(),
    def("key", &Body::key).omit_default(),
    opt("tag", &Body::tag),
    def("kinds", &Body::kinds).omit_default(),
    opt("selector", &Body::selector),
    def("params", &Body::params).omit_default(),
    opt("fallback", &Body::fallback),
    def("m", &Body::m).omit_default(),
    def("named", &Body::named).omit_default(),
    def("profile", &Body::profile),
    req("script", &Body::script))

struct Numbers {
  std::uint16_t port = 0;
  // Seven differs from the zero of a fresh integer, so a default taken from the type instead of
  // from this member would show.
  std::uint32_t count = 7;
  // Reaches 18446744073709551615, beyond what the signed delta can hold.
  std::uint64_t big = 0;
  std::int64_t delta = 0;
  double ratio = 0.5;
};
HV_SPEC_STRUCT(Numbers,
    def("port", &Numbers::port),
    def("count", &Numbers::count),
    def("big", &Numbers::big),
    def("delta", &Numbers::delta),
    def("ratio", &Numbers::ratio))

// Two optional fields before the required one.
struct Alert {
  std::optional<std::string> expr;
  std::optional<std::string> absent;
  std::string window;
};
HV_SPEC_STRUCT(Alert,
    opt("expr", &Alert::expr),
    opt("absent", &Alert::absent),
    req("window", &Alert::window))

struct AppliesTo {
  std::vector<AgentKind> agent_kinds;
};
// Required here, while Pair below defaults the whole struct: Pair may lack appliesTo, but an
// appliesTo that is given needs its agentKinds.
HV_SPEC_STRUCT(AppliesTo, req("agentKinds", &AppliesTo::agent_kinds))

// Every field defaulted; the second is left out when its nested list is empty.
struct Pair {
  std::map<std::string, std::string> tags;
  AppliesTo applies_to;
};
HV_SPEC_STRUCT(Pair,
    def("tags", &Pair::tags),
    def("appliesTo", &Pair::applies_to).omit_if([](const AppliesTo& a) {
      return a.agent_kinds.empty();
    }))

struct Nothing {};
// No fields at all, so the macro must also expand with an empty list.
HV_SPEC_STRUCT(Nothing)

}  // namespace hvtest
