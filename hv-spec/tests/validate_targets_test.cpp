/*
 * Checks the rules for target sets and for the values that refer to them. The first half builds
 * Targets objects in code, starting from ipv4(), hosts_source() or a bare connection, changes a
 * field or two and compares the complete list of findings that check() returns. The second half
 * reads the JSON value form, where a malformed value throws TargetsFormError instead of adding a
 * finding, and splits format strings into literal and field pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/validate/targets.hpp"

namespace hv::spec {
namespace {

// Validates under a fixed file name and returns the findings as code|message|path in the order
// they were added, with "-" where there is no path.
std::vector<std::string> check(const Targets& t) {
  std::vector<core::Diagnostic> list;
  check_targets_object("targets/t.toml", t, list);
  std::vector<std::string> out;
  for (const auto& d : list) {
    EXPECT_EQ(d.file, "targets/t.toml");
    out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  }
  return out;
}

using Lines = std::vector<std::string>;

// A query that passes as long as the networks do, so a test can break one thing at a time.
Targets ipv4(std::vector<std::string> networks) {
  Targets t;
  t.source.connection = "ipam";
  t.source.object = WapiObject::Ipv4Address;
  t.source.networks = std::move(networks);
  return t;
}

Targets hosts_source() {
  Targets t;
  t.source.hosts = HostsSource{};
  return t;
}

const std::string kShape =
    "targets.source|source names a connection (with an Infoblox query or for pushes) or hosts, "
    "not both|spec.source";

TEST(TargetsObject, SourceShape) {
  Targets neither;
  EXPECT_EQ(check(neither), Lines{kShape});

  // With both sources set, the shape finding does not end the checks: the connection name is still
  // examined. The network view gets no finding of its own here, unlike in the next case.
  Targets both = hosts_source();
  both.source.connection = "IPAM-1";
  both.source.network_view = "default";
  EXPECT_EQ(check(both), (Lines{kShape,
                                "spec.invalid_name|invalid connection name \"IPAM-1\"|spec.source.connection"}));

  Targets hosts_with_view = hosts_source();
  hosts_with_view.source.network_view = "default";
  EXPECT_EQ(check(hosts_with_view),
            Lines{"targets.source|query fields (networkView, networks, networkAttrs, name, dnsView) "
                  "need an object|spec.source"});

  // An object without a connection breaks the shape itself, so this gives the shape finding and
  // not the one about query fields.
  Targets hosts_with_object = hosts_source();
  hosts_with_object.source.object = WapiObject::RecordHost;
  EXPECT_EQ(check(hosts_with_object), Lines{kShape});
}

TEST(TargetsObject, QueryFields) {
  Targets record;
  record.source.connection = "ipam";
  record.source.object = WapiObject::RecordHost;
  record.source.name = "*.example.com";
  record.source.dns_view = "default";
  EXPECT_EQ(check(record), Lines{});

  // Without its name and with networks, the record:host query is wrong twice: it has fields meant
  // for ipv4address and lacks its own.
  record.source.name.reset();
  record.source.networks = {"10.0.0.0/8"};
  EXPECT_EQ(check(record),
            (Lines{"targets.query|networkView, networks and networkAttrs are for ipv4address|spec.source",
                   "targets.query|record:host takes a name pattern|spec.source"}));

  record.source.networks.clear();
  record.source.name = "[a";
  EXPECT_EQ(check(record), Lines{"targets.query|name \"[a\": unterminated [|spec.source.name"});

  EXPECT_EQ(check(ipv4({"10.0.0.0/8", "10.0.0.0/33", "10.0.0/8", "10.0.0.0", "010.0.0.0/8",
                        "1.2.3.4/+32", "256.0.0.0/1", "1.2.3.4/"})),
            (Lines{"targets.query|\"10.0.0.0/33\" is not an IPv4 network in CIDR notation|spec.source.networks",
                   "targets.query|\"10.0.0/8\" is not an IPv4 network in CIDR notation|spec.source.networks",
                   "targets.query|\"10.0.0.0\" is not an IPv4 network in CIDR notation|spec.source.networks",
                   "targets.query|\"010.0.0.0/8\" is not an IPv4 network in CIDR notation|spec.source.networks",
                   "targets.query|\"256.0.0.0/1\" is not an IPv4 network in CIDR notation|spec.source.networks",
                   "targets.query|\"1.2.3.4/\" is not an IPv4 network in CIDR notation|spec.source.networks"}));

  // networks and networkAttrs exclude each other. An empty dnsView still counts as set, so it is
  // reported twice: as a field that does not belong to ipv4address and as an invalid view.
  Targets both = ipv4({"10.0.0.0/8"});
  both.source.network_attrs = {{"Site", "x"}, {"a=b", "y"}};
  both.source.dns_view = "";
  EXPECT_EQ(check(both),
            (Lines{"targets.query|name and dnsView are for record:host|spec.source",
                   "targets.query|ipv4address takes networks or networkAttrs|spec.source",
                   "targets.query|invalid extensible attribute \"a=b\"|spec.source.networkAttrs",
                   "targets.query|invalid view \"\"|spec.source"}));
}

TEST(TargetsObject, BoundsAndAttributes) {
  // Both numbers lie one step outside their range. The name "address" is refused although its
  // source is well formed, and "bad" the other way round.
  Targets t = ipv4({"10.0.0.0/8"});
  t.max = 0;
  t.limits.removed_percent = 101;
  t.attrs = {{"address", "extattrs.Site"},
             {"site", "extattrs.Site"},
             {"net", "network.extattrs.Site"},
             {"bad", "labels.x"}};
  EXPECT_EQ(check(t),
            (Lines{"targets.max|max is 1 to 20000|spec.max",
                   "targets.limits|removedPercent is at most 100|spec.limits",
                   "targets.attr|attribute \"address\" must match [a-z][a-z0-9_]* and not be key, "
                   "address or name|spec.attrs.address",
                   "targets.attr|attribute \"bad\": \"labels.x\" is not extattrs.<attribute> or "
                   "network.extattrs.<attribute>|spec.attrs.bad"}));

  // A connection without an object is the push form. The upper bounds 20000 and 100 are themselves
  // allowed. Attributes name columns here, so the extattrs form that a query accepts is refused.
  Targets push;
  push.source.connection = "feed";
  push.max = 20000;
  push.limits.removed_percent = 100;
  push.attrs = {{"site", "extattrs.Site"}, {"zone", "zone_1"}};
  EXPECT_EQ(check(push), Lines{"targets.attr|attribute \"site\": \"extattrs.Site\" is not a column "
                               "name ([a-z][a-z0-9_]*)|spec.attrs.site"});

  // With hosts, attributes come from labels, and the label key may contain a slash.
  Targets hosts = hosts_source();
  hosts.attrs = {{"site", "extattrs.Site"}, {"zone", "labels.topology/zone"}};
  EXPECT_EQ(check(hosts), Lines{"targets.attr|attribute \"site\": \"extattrs.Site\" is not "
                                "labels.<label key>|spec.attrs.site"});
}

// Returns the message of the form error, or an empty string if none is thrown. Every message
// expected below has text, so a value that is wrongly accepted fails its case.
std::string read_error(const Json& value) {
  try {
    (void)read_targets_value_form(value);
  } catch (const TargetsFormError& e) {
    return e.what();
  }
  return "";
}

TEST(TargetsValueForm, ReadsTheForm) {
  // A value without a targets key is not this form at all: the result is empty and nothing is
  // thrown, even for a table with a where key.
  EXPECT_FALSE(read_targets_value_form(Json("x")).has_value());
  EXPECT_FALSE(read_targets_value_form(Json{{"where", Json::object()}}).has_value());

  const auto plain = read_targets_value_form(Json{{"targets", "dcs"}});
  ASSERT_TRUE(plain);
  // Without a format, the result is the address alone. The flag is true for a field and false for
  // literal text.
  EXPECT_EQ(plain->format, (std::vector<TargetsFormatPiece>{{true, "address"}}));

  const auto full = read_targets_value_form(
      Json{{"targets", "dcs"},
           {"where", {{"site", "x"}, {"env", {{"label", "env"}}}}},
           {"format", "{address}:9100"}});
  ASSERT_TRUE(full);
  // The conditions come out as env, site although the value lists site first. The last member is
  // true when the right-hand side is a label key and false when it is a plain string.
  EXPECT_EQ(full->where, (std::vector<TargetsCondition>{{"env", "env", true}, {"site", "x", false}}));
  EXPECT_EQ(full->format, (std::vector<TargetsFormatPiece>{{true, "address"}, {false, ":9100"}}));
}

TEST(TargetsValueForm, Errors) {
  struct Case {
    Json value;
    std::string message;
  };
  // The label table may hold no key besides label. Doubled braces are literal text, so
  // "{{address}}" reads as {address} and contains no field. Field names are matched by case, and
  // an empty pair of braces is an unknown field, not a literal.
  const Case cases[] = {
      {Json{{"targets", "dcs"}, {"port", 1}}, "unknown key \"port\" (targets, where, format)"},
      {Json{{"targets", "DCS"}}, "targets names a target set"},
      {Json{{"targets", 5}}, "targets names a target set"},
      {Json{{"targets", "dcs"}, {"where", "x"}}, "where is a table of attribute = value"},
      {Json{{"targets", "dcs"}, {"where", {{"site", 1}}}}, "where.site is a string or { label = \"<key>\" }"},
      {Json{{"targets", "dcs"}, {"where", {{"site", {{"label", "a"}, {"x", "b"}}}}}},
       "where.site is a string or { label = \"<key>\" }"},
      {Json{{"targets", "dcs"}, {"format", 1}}, "format is a string"},
      {Json{{"targets", "dcs"}, {"format", "{{address}}"}}, "format \"{{address}}\" names no field"},
      {Json{{"targets", "dcs"}, {"format", "{address"}}, "format \"{address\": unterminated {"},
      {Json{{"targets", "dcs"}, {"format", "x{"}}, "format \"x{\": unterminated {"},
      {Json{{"targets", "dcs"}, {"format", "x}"}}, "format \"x}\": a single } (write }})"},
      {Json{{"targets", "dcs"}, {"format", "x{Address}"}}, "format \"x{Address}\": {Address} is not a field"},
      {Json{{"targets", "dcs"}, {"format", "{}"}}, "format \"{}\": {} is not a field"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.value), c.message) << c.value.dump();
}

TEST(TargetsValueForm, FormatPieces) {
  // Read from the left, {{ is a literal brace, {name} a field and }} a literal brace again. That
  // last brace joins the dash after it into the one piece "}-".
  EXPECT_EQ(parse_targets_format("{{{name}}}-{address}"),
            (std::vector<TargetsFormatPiece>{{false, "{"}, {true, "name"}, {false, "}-"}, {true, "address"}}));
}

}  // namespace
}  // namespace hv::spec
