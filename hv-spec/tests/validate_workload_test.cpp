/*
 * Pins the rules for Workloads. The predicates for quantities, durations and versions are called
 * directly with accepted and refused texts; the other rules run through check, which validates a
 * copy of a minimal valid workload after the test has broken some fields. Most tests compare the
 * complete list of findings, so they fix the order of the rules as well as the wording. Where
 * several fields are broken at once, the list also shows which checks still run after another has
 * failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/validate/workload.hpp"

namespace hv::spec {
namespace {

using Lines = std::vector<std::string>;

// Sets three fields and leaves the rest at their defaults, which ValidWorkloadPasses shows to be
// enough. It returns a new value, so a test can change its copy freely.
Workload valid() {
  Workload w;
  w.connector = "east-1/monitoring";
  w.agent_kind = core::AgentKind::Vector;
  w.version = "0.40.1";
  return w;
}

// The name is a separate argument because it belongs to the metadata, not to the Workload. It also
// becomes part of derived route names, which is why "web-metrics" appears in the port test. A
// finding without a path would end in "-".
Lines check(const Workload& w, std::string_view name = "web") {
  std::vector<core::Diagnostic> list;
  validate_workload("workloads/w.toml", name, w, list);
  Lines out;
  for (const auto& d : list) out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  return out;
}

TEST(WorkloadRules, ValidWorkloadPasses) { EXPECT_EQ(check(valid()), Lines{}); }

// A number may have a plus sign, an exponent, or a dot at either end, but it needs a digit. "-0"
// passes while "-1" does not, so the minus sign by itself is no reason to refuse.
TEST(WorkloadRules, Quantities) {
  for (const char* ok : {"500m", "1Gi", "0.5", "1e3", "+2", "1.", ".5", "-0", "2Ti", "3k"}) {
    EXPECT_TRUE(is_workload_quantity(ok)) << ok;
  }
  // Suffixes are case-sensitive and taken from a fixed set: "1Gi" and "2Ti" pass, "1gi" and "1Pi"
  // do not. "1e" and "1E" fail because no exponent digits follow.
  for (const char* bad : {"1Pi", "1gi", "1 Gi", "-1", "Gi", "", "1E", "1e", ".", "+", "1.2.3", "1Mii"}) {
    EXPECT_FALSE(is_workload_quantity(bad)) << bad;
  }
}

// Each number needs a unit, even where the text is otherwise plain ("30" fails, "0s" passes).
// Units can be combined, as in "1m30s", but fractions, signs, spaces and days are refused.
TEST(WorkloadRules, ShortDurations) {
  for (const char* ok : {"30s", "1m30s", "500ms", "2h", "0s"}) EXPECT_TRUE(is_short_duration(ok)) << ok;
  for (const char* bad : {"1.5m", "30", "1d", "30 s", "", "-1s", "s"}) {
    EXPECT_FALSE(is_short_duration(bad)) << bad;
  }
}

// One to three numeric parts are accepted, with a pre-release suffix or leading v's, even two of
// them; a fourth part or a word is not.
TEST(WorkloadRules, Versions) {
  for (const char* ok : {"0.40", "1.2-rc.1", "v0.40.1", "1", "vv2.1"}) {
    EXPECT_TRUE(parse_version_lenient_ok(ok)) << ok;
  }
  for (const char* bad : {"latest", "1.2.3.4", ""}) EXPECT_FALSE(parse_version_lenient_ok(bad)) << bad;

  // The trailing space is neither trimmed nor ignored: it makes the version invalid and is shown
  // in the message.
  Workload w = valid();
  w.version = "0.40.1 ";
  EXPECT_EQ(check(w), Lines{"workload.version|version \"0.40.1 \" is not a Vector version|spec.version"});
}

TEST(WorkloadRules, TopLevelFields) {
  // A connector is two non-empty lowercase names joined by one slash. Just the number of findings
  // is compared here, so each text must give exactly one, whatever its wording.
  for (const char* bad : {"east-1", "/monitoring", "east-1/", "east-1/mon/itoring", "East-1/monitoring", ""}) {
    Workload w = valid();
    w.connector = bad;
    EXPECT_EQ(check(w).size(), 1u) << bad;
  }
  // Breaks the top-level fields together; the values sit just past their limits where there is
  // one, with 101 replicas and a name of 53 characters.
  Workload w = valid();
  w.agent_kind = core::AgentKind::Telegraf;
  w.image = "agents/vector:0.40.1";
  w.replicas = 101;
  // Both labels are refused for their k8s. prefix before either is checked for syntax, so
  // "k8s.App" appears a second time, after "k8s.app". The capital sorts first in byte order.
  w.labels = {{"k8s.app", "x"}, {"k8s.App", "y"}};
  // The reserved OpenShift key is matched whole: the one ending in "-x" gives no finding. For
  // halvorn.io the prefix is enough.
  w.pod_annotations = {{"openshift.io/required-scc", ""}, {"openshift.io/required-scc-x", ""},
                       {"Bad", ""}, {"halvorn.io/x", ""}};
  w.priority_class_name = "Prio";
  EXPECT_EQ(check(w, std::string(53, 'a')),
            (Lines{
                "workload.name|a Workload's name is a DNS label of at most 52 characters|metadata.name",
                "workload.agent_kind|Workloads run Vector|spec.agentKind",
                "workload.image|image is a repository without tag or digest|spec.image",
                "workload.replicas|replicas is at most 100|spec.replicas",
                "workload.labels|label \"k8s.App\": k8s.* labels come from the connector|spec.labels",
                "workload.labels|label \"k8s.app\": k8s.* labels come from the connector|spec.labels",
                "workload.labels|invalid label \"k8s.App\"|spec.labels",
                "workload.pod_annotations|annotation \"Bad\" is not a key like example.com/name|spec.podAnnotations",
                "workload.pod_annotations|annotation \"halvorn.io/x\" is the connector's or changes the pods' security profile|spec.podAnnotations",
                "workload.pod_annotations|annotation \"openshift.io/required-scc\" is the connector's or changes the pods' security profile|spec.podAnnotations",
                "workload.priority_class|priorityClassName is a DNS name|spec.priorityClassName",
            }));
  // 52 characters is the longest name accepted.
  EXPECT_EQ(check(valid(), std::string(52, 'a')), Lines{});
}

// A route without a name takes the workload's name and the port's, here "web-metrics". The first
// port has two such routes, so the second repeats the first and is reported.
TEST(WorkloadRules, PortsRoutesAndPodMonitor) {
  Workload w = valid();
  w.ports = {
      {"metrics", 80, "TCP", {{}, {}}},
      {"metrics", 8686, "UDP", {{std::string("Bad_Route"), std::string("a..b")}}},
      {"udp", 0, "tcp", {}},
  };
  // The relative path and the fractional interval are the two faults here; the port and the scrape
  // timeout give no finding.
  WorkloadPodMonitor pm;
  pm.port = "metrics";
  pm.path = "metrics";
  pm.interval = "1.5m";
  pm.scrape_timeout = "10s";
  w.pod_monitor = pm;
  EXPECT_EQ(check(w),
            (Lines{
                "workload.route|route name \"web-metrics\" must be a unique DNS label of at most 63 characters|spec.ports",
                "workload.port|port name \"metrics\" must be a unique DNS label of at most 15 characters|spec.ports",
                "workload.port|port 8686 is not available (8686 is the Vector API's)|spec.ports",
                "workload.port|protocol \"UDP\": TCP, or UDP without routes|spec.ports",
                "workload.route|route name \"Bad_Route\" must be a unique DNS label of at most 63 characters|spec.ports",
                "workload.route|route host \"a..b\" is not a DNS name|spec.ports",
                "workload.port|port 0 is not available (8686 is the Vector API's)|spec.ports",
                "workload.port|protocol \"tcp\": TCP, or UDP without routes|spec.ports",
                "workload.pod_monitor|podMonitor path is an absolute URL path|spec.podMonitor.path",
                "workload.pod_monitor|podMonitor interval \"1.5m\" is not a duration like 30s or 1m|spec.podMonitor.interval",
            }));
}

TEST(WorkloadRules, DerivedRouteNamesOfABadWorkloadName) {
  Workload w = valid();
  // Both routes lack a name and derive "Web-m". The protocol is left unset, which is accepted even
  // with routes.
  w.ports = {{"m", 9000, std::nullopt, {{}, {}}}};
  // Rule 1 reports the name; only the repetition of the derived route name is reported.
  EXPECT_EQ(check(w, "Web"),
            (Lines{"workload.name|a Workload's name is a DNS label of at most 52 characters|metadata.name",
                   "workload.route|route name \"Web-m\" must be a unique DNS label of at most 63 characters|spec.ports"}));
}

// An entry's first fault can end its checking: the second VECTOR_LOG is reported as repeated but
// not again as reserved.
TEST(WorkloadRules, Environment) {
  Workload w = valid();
  WorkloadEnvSource field;
  field.field_ref = WorkloadFieldRef{"metadata.labels"};
  // A single label, with its key in brackets and quotes, is accepted where the whole label map is
  // not. This source is used under the name "vector_log", which passes too, so the reserved
  // prefixes are case-sensitive.
  WorkloadEnvSource pod_label;
  pod_label.field_ref = WorkloadFieldRef{"metadata.labels['app']"};
  // Object name and key are both bad, yet they share one finding.
  WorkloadEnvSource key_ref;
  key_ref.secret_key_ref = WorkloadKeyRef{"Creds", "..", std::nullopt};
  WorkloadEnvSource resource;
  resource.resource_field_ref = WorkloadResourceFieldRef{"limits.cpu", std::string("1x")};
  // Both sources are faulty in themselves, but entry "C" is reported for their number alone; the
  // sources are not examined further. Entry "A" likewise stops at having both a value and a
  // source.
  WorkloadEnvSource two = key_ref;
  two.field_ref = WorkloadFieldRef{"x"};
  w.env = {
      {"VECTOR_LOG", std::string("info"), std::nullopt},
      {"VECTOR_LOG", std::string("info"), std::nullopt},
      {"vector_log", std::nullopt, pod_label},
      {"A", std::string("x"), key_ref},
      {"B", std::nullopt, std::nullopt},
      {"C", std::nullopt, two},
      {"D", std::nullopt, field},
      {"E", std::nullopt, key_ref},
      {"F", std::nullopt, resource},
      {"1X", std::string("x"), std::nullopt},
  };
  EXPECT_EQ(check(w),
            (Lines{
                "workload.env|env name \"VECTOR_LOG\": VECTOR_*, HALVORN_* and LD_* are reserved|spec.env",
                "workload.env|env name \"VECTOR_LOG\" must be a unique identifier|spec.env",
                "workload.env|env \"A\": names value or valueFrom, not both|spec.env",
                "workload.env|env \"B\": names value or valueFrom|spec.env",
                "workload.env|env \"C\": valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, resourceFieldRef|spec.env",
                "workload.env|env \"D\": fieldRef \"metadata.labels\" is not a pod field of the downward API|spec.env",
                "workload.env|env \"E\": \"Creds\"/\"..\" is not an object name and key|spec.env",
                "workload.env|env \"F\": resourceFieldRef \"limits.cpu\": limits or requests of cpu, memory, ephemeral-storage, a quantity as divisor|spec.env",
                "workload.env|env name \"1X\" must be a unique identifier|spec.env",
            }));
}

// The findings come in the order of the rules, not of the assignments below: topology spread is
// reported ahead of resources and persistence.
TEST(WorkloadRules, ResourcesPersistenceSpreadTolerations) {
  Workload w = valid();
  // One entry has an unknown resource with a good quantity, the other a known resource with a bad
  // one; both get the same message.
  w.resources = WorkloadResources{{{"cpu", "500m"}, {"gpu", "1"}}, {{"memory", "1gi"}}};
  w.persistence = WorkloadPersistence{"10 Gi", std::string("Fast")};
  // The first entry is valid and differs from the second in the key alone. The third has a skew of
  // 11, one above the limit.
  w.topology_spread = {{"zone", 1, std::nullopt}, {"Zone", 1, std::nullopt}, {"zone", 11, std::nullopt}};
  Toleration bad_op;
  bad_op.operator_ = "In";
  Toleration ok;
  ok.operator_ = "Exists";
  ok.effect = "NoExecute";
  // The finding does not say which toleration it means, so the single expected line is what shows
  // that the valid one passed.
  w.tolerations = {ok, bad_op};
  EXPECT_EQ(check(w),
            (Lines{
                "workload.topology_spread|topologySpread \"Zone\": a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule|spec.topologySpread",
                "workload.topology_spread|topologySpread \"zone\": a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule|spec.topologySpread",
                "workload.resources|gpu = \"1\": cpu, memory or ephemeral-storage with a quantity|spec.resources",
                "workload.resources|memory = \"1gi\": cpu, memory or ephemeral-storage with a quantity|spec.resources",
                "workload.persistence|size \"10 Gi\" is not a quantity|spec.persistence.size",
                "workload.persistence|storageClass is a DNS name|spec.persistence.storageClass",
                "workload.toleration|a toleration's operator is Equal or Exists, its effect NoSchedule, PreferNoSchedule or NoExecute|spec.tolerations",
            }));
}

// Gives the volume one valid source, a config map, so that it passes unless a test breaks it. A
// test that wants another source has to reset config_map first, or the volume names two.
WorkloadVolume volume(std::string name, std::string mount) {
  WorkloadVolume v;
  v.name = std::move(name);
  v.mount_path = std::move(mount);
  v.config_map = "cfg";
  return v;
}

// Reserved directories are compared by whole components, so "/tmpdata" and "/etc/vectorx" pass
// although they begin with the text of a reserved path.
TEST(WorkloadRules, MountPathsAreJudgedNormalised) {
  const std::string outside =
      " must be absolute and outside /etc/vector, /var/lib/vector, /var/run/secrets, /tmp";
  for (const char* ok : {"/tmpdata", "/data", "/etc/vectorx"}) {
    Workload w = valid();
    w.volumes = {volume("cfg", ok)};
    EXPECT_EQ(check(w), Lines{}) << ok;
  }
  // Doubled slashes and "." components are dropped before the comparison, which makes "//tmp" the
  // same as "/tmp". Two dots are refused wherever they occur: "/data/../x" would resolve to the
  // harmless "/x", and "/a..b" has no parent component at all.
  for (const char* bad : {"/tmp", "/tmp/x", "/var/lib/vector/data", "/data/../x", "/a..b", "data", "",
                          "//tmp", "/./tmp", "/var//lib/vector", "/etc/./vector/x", "/tmp/"}) {
    Workload w = valid();
    w.volumes = {volume("cfg", bad)};
    EXPECT_EQ(check(w), Lines{"workload.volume|mountPath \"" + std::string(bad) + "\"" + outside +
                              "|spec.volumes"})
        << bad;
  }
}

TEST(WorkloadRules, VolumeSources) {
  Workload w = valid();
  // Names three sources, and unlike an env entry it still has them examined after the finding
  // about their number. The two bad object names share one finding. "data" is a valid label used
  // for the first time here, so its name finding means that it is reserved.
  WorkloadVolume both = volume("data", "/d1");
  both.empty_dir = WorkloadEmptyDir{std::string("1Pi"), std::string("Disk")};
  both.config_map = "Bad";
  both.secret = "Also_bad";
  WorkloadVolume projected = volume("proj", "/d2");
  projected.config_map.reset();
  WorkloadProjection cm;
  cm.config_map = WorkloadProjectedObject{"cfg", {{"k", "../x"}}, std::nullopt};
  projected.projected = WorkloadProjected{{cm}};
  // The label map is accepted as a downward API file, though an env fieldRef to it is refused;
  // spec.nodeName is the fault here.
  WorkloadVolume downward = volume("down", "/d3");
  downward.config_map.reset();
  WorkloadProjection da;
  da.downward_api = WorkloadDownwardApi{{{"labels", "metadata.labels"}, {"node", "spec.nodeName"}}};
  downward.projected = WorkloadProjected{{da}};
  // Reuses the name "proj" to be reported as repeated, and is still checked for its empty list of
  // sources.
  WorkloadVolume none = volume("proj", "/d4");
  none.config_map.reset();
  none.projected = WorkloadProjected{};
  w.volumes = {both, projected, downward, none};
  EXPECT_EQ(check(w),
            (Lines{
                "workload.volume|volume name \"data\" is reserved, repeated or no DNS label|spec.volumes",
                "workload.volume|volume \"data\" names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, projected|spec.volumes",
                "workload.volume|volume \"data\": emptyDir sizeLimit is not a quantity|spec.volumes",
                "workload.volume|volume \"data\": the object is a DNS name|spec.volumes",
                "workload.volume|volume \"proj\": projected \"cfg\": an object name, keys and relative paths without ..|spec.volumes",
                "workload.volume|volume \"down\": projected downwardAPI: relative paths and metadata fields (name, namespace, uid, labels, annotations)|spec.volumes",
                "workload.volume|volume name \"proj\" is reserved, repeated or no DNS label|spec.volumes",
                "workload.volume|volume \"proj\": projected has no sources|spec.volumes",
            }));
}

}  // namespace
}  // namespace hv::spec
