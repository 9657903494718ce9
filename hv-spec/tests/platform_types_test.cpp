// The platform-object bodies read through their kinds' entries and written back: one table of
// documents per kind, each giving either the written form (which must also read back to an
// equal value that writes the same text) or the exact failure text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/types/platform_types.hpp"

namespace {

namespace spec = hv::spec;
using hv::core::parse_json;
using hv::core::to_compact_json;
using spec::Json;

// Reads `input` through the kind's entry and writes it back. Gives the written text, or
// "error: " and the rendered failure. A written form that does not read back to an equal
// value writing the same text gives "round trip: " and both texts.
template <class T, T (*Read)(Json), Json (*Write)(const T&)>
std::string outcome(const std::string& input) {
  try {
    // This first value comes from the hand-written document, which may use the array form, leave
    // out fields or spell out defaults. The later steps compare against this value, so a loss in
    // the writer cannot hide behind the input's spelling.
    const T first = Read(parse_json(input));
    const std::string written = to_compact_json(Write(first));
    // Reads the written text, not the value in memory, so the writer's output must itself be a
    // document the reader accepts. If it is not, the PathError ends up in the catch below and the
    // row shows an error where a document was expected.
    const T second = Read(parse_json(written));
    const std::string again = to_compact_json(Write(second));
    // Both comparisons are needed. If the writer dropped `replicas` 3, the second read would fall
    // back to 1 and the two texts would still agree; spec_equal is what notices. In the other
    // direction, the text comparison catches a difference in output between values that compare
    // equal.
    if (again != written || !spec::spec_equal(first, second)) {
      // This text is neither compact JSON nor does it start with "error: ", so it cannot match an
      // expected result and the row fails with both forms visible.
      return "round trip: " + written + " -> " + again;
    }
    return written;
  } catch (const spec::PathError& e) {
    // The message holds the path and the failure joined by a colon, or just the failure when it
    // concerns the document as a whole. Other exception types are not turned into a result and
    // fail the whole test.
    return "error: " + e.message();
  }
}

// Both members are plain text because an input may be a document that must be refused, and the
// expected side may be a message instead of a document. Rows list the input first.
struct Case {
  std::string input;
  // The written form (in any key order and spacing), "" when it is the input itself, or
  // "error: " and the failure text.
  std::string expected;
};

// Takes a plain function pointer, so one loop serves the tables of all kinds although each works
// on a different type. EXPECT_EQ lets the loop go on after a mismatch, so one run shows each
// failing row, with its input as the label.
void check_kind(std::string (*run)(const std::string&), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string& form = c.expected.empty() ? c.input : c.expected;
    // A document is parsed and written again to drop the line breaks and key order of the table,
    // while an error text is compared character by character. Parsing keeps integers and floats
    // apart, so a row that expects 1.0 does not match a written 1.
    const std::string expected =
        form.starts_with("error: ") ? form : to_compact_json(parse_json(form));
    EXPECT_EQ(run(c.input), expected) << c.input;
  }
}

// Each constant names one instantiation of `outcome`. The reader and writer are template arguments
// typed by the first one, so pairing a type with another kind's reader or writer does not compile.
// The instantiations all share the signature that check_kind takes, whatever type they handle
// inside.
constexpr auto workload = &outcome<spec::Workload, spec::deserialize_tracked_workload,
                                   spec::serialize_workload>;
constexpr auto rollout = &outcome<spec::RolloutPolicy, spec::deserialize_tracked_rollout_policy,
                                  spec::serialize_rollout_policy>;
constexpr auto approval = &outcome<spec::ApprovalPolicy, spec::deserialize_tracked_approval_policy,
                                   spec::serialize_approval_policy>;
constexpr auto placement = &outcome<spec::Placement, spec::deserialize_tracked_placement,
                                    spec::serialize_placement>;
constexpr auto targets =
    &outcome<spec::Targets, spec::deserialize_tracked_targets, spec::serialize_targets>;
constexpr auto pipeline =
    &outcome<spec::Pipeline, spec::deserialize_tracked_pipeline, spec::serialize_pipeline>;
constexpr auto attachment = &outcome<spec::Attachment, spec::deserialize_tracked_attachment,
                                     spec::serialize_attachment>;
constexpr auto secret =
    &outcome<spec::Secret, spec::deserialize_tracked_secret, spec::serialize_secret>;
constexpr auto usage =
    &outcome<spec::Usage, spec::deserialize_tracked_usage, spec::serialize_usage>;

// connector, agentKind and version, for Workload documents that add one member.
std::string wl(const std::string& members) {
  // The fixed part ends in a comma, so `members` must hold at least one member and come without
  // outer braces; an empty string would leave a trailing comma and invalid JSON. Expected forms
  // use the helper too, which works because check_kind evens out the key order.
  return R"({"connector":"c/ns","agentKind":"vector","version":"0.40.1",)" + members + "}";
}

// The array form fills fields in declaration order and may stop once the required ones are there:
// connector, agentKind and version are the first three of 18, so three elements are enough, two
// are too few and a nineteenth is refused. Nested records follow the same rule. In
// ["A",null,[null,["s","k"]]] the third position is valueFrom, its second position is
// secretKeyRef, and "s" and "k" become name and key.
TEST(WorkloadKind, ReadsAndWrites) {
  // The path depends on the failure. A wrong value or unknown key is named itself, as in
  // ports[1].port for 70000 in the second port, while a missing field is reported at the record
  // that lacks it, as in ports[1]. At the root there is no path. Integers outside the range are an
  // invalid value: -1 and 70000 for u16, 4294967296 for u32, which is one past its maximum. Floats
  // and strings are an invalid type, even 8080.0 and "8080".
  check_kind(workload, {
      // only the required keys: replicas 1 is written, empty and absent fields are not
      {R"({"connector":"c/ns","agentKind":"alloy","version":"1.4.0"})",
       R"({"agentKind":"alloy","connector":"c/ns","replicas":1,"version":"1.4.0"})"},
      {R"(["c/ns","vector","0.40.1"])",
       R"({"agentKind":"vector","connector":"c/ns","replicas":1,"version":"0.40.1"})"},
      // every field and every nested type, already in written form
      {R"({"connector":"prod/agents","agentKind":"vector","version":"0.40.1",
           "image":"registry.example.com/vector","replicas":3,"labels":{"team":"obs"},
           "podAnnotations":{"a.example.com/x":"y"},
           "ports":[{"name":"otlp","port":4317,"protocol":"TCP",
                     "routes":[{"name":"r1","host":"otlp.example.com"},{"host":"h2"},{}]},
                    {"name":"metrics","port":65535}],
           "resources":{"requests":{"cpu":"100m"},"limits":{"memory":"1Gi"}},
           "persistence":{"size":"10Gi","storageClass":"fast"},
           "volumes":[
             {"name":"cfg","mountPath":"/etc/vector/extra","readOnly":true,"configMap":"extra"},
             {"name":"tls","mountPath":"/etc/vector/tls","readOnly":true,"secret":"tls"},
             {"name":"data","mountPath":"/var/lib/vector/d","readOnly":false,
              "persistentVolumeClaim":"claim"},
             {"name":"scratch","mountPath":"/tmp/s","readOnly":false,
              "emptyDir":{"medium":"Memory","sizeLimit":"1Gi"}},
             {"name":"proj","mountPath":"/var/run/secrets/p","readOnly":true,"projected":{"sources":[
               {"configMap":{"name":"cm","items":[{"key":"k","path":"p"}],"optional":false}},
               {"secret":{"name":"s","optional":true}},
               {"downwardAPI":{"items":[{"path":"labels","fieldPath":"metadata.labels"}]}},
               {}]}}],
           "maxUnavailable":0,"nodeSelector":{"disk":"ssd"},
           "tolerations":[{"key":"k","operator":"Equal","value":"v","effect":"NoSchedule"},{}],
           "priorityClassName":"high",
           "topologySpread":[{"topologyKey":"zone","maxSkew":2,"whenUnsatisfiable":"DoNotSchedule"}],
           "env":[{"name":"A","value":"1"},
                  {"name":"B","valueFrom":{"secretKeyRef":{"name":"s","key":"k","optional":true}}},
                  {"name":"C","valueFrom":{"fieldRef":{"fieldPath":"metadata.name"}}},
                  {"name":"D","valueFrom":{"resourceFieldRef":{"resource":"limits.cpu","divisor":"1m"}}},
                  {"name":"E","valueFrom":{"configMapKeyRef":{"name":"cm","key":"x"}}},
                  {"name":"F","valueFrom":{}}],
           "podMonitor":{"port":"metrics","path":"/metrics","interval":"30s","scrapeTimeout":"10s"}})", ""},
      // defaults that are written: readOnly true, maxSkew 1; empty resources stay an object;
      // array forms of nested records; null in optional fields is none
      {wl(R"("volumes":[{"name":"v","mountPath":"/m"},["w","/n"],
                        {"name":"p","mountPath":"/p","projected":[[]]}],
             "topologySpread":[{"topologyKey":"zone"},["rack"]],"ports":[["metrics",9100]],
             "resources":{},"persistence":["1Gi"],"image":null,
             "env":[["A",null,[null,["s","k"]]]],
             "podMonitor":["metrics"],"tolerations":[["k"]])"),
       wl(R"("env":[{"name":"A","valueFrom":{"secretKeyRef":{"key":"k","name":"s"}}}],
             "persistence":{"size":"1Gi"},"podMonitor":{"port":"metrics"},
             "ports":[{"name":"metrics","port":9100}],"replicas":1,"resources":{},
             "tolerations":[{"key":"k"}],
             "topologySpread":[{"maxSkew":1,"topologyKey":"zone"},{"maxSkew":1,"topologyKey":"rack"}],
             "volumes":[{"mountPath":"/m","name":"v","readOnly":true},
                        {"mountPath":"/n","name":"w","readOnly":true},
                        {"mountPath":"/p","name":"p","readOnly":true,"projected":{"sources":[]}}])")},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","projected":{"sources":[{"downwardAPI":{"items":[]}}]}}])"),
       wl(R"("replicas":1,"volumes":[{"mountPath":"/m","name":"v","readOnly":true,
             "projected":{"sources":[{"downwardAPI":{"items":[]}}]}}])")},

      {R"(["c/ns","vector"])", "error: invalid length 2, expected struct Workload with 18 elements"},
      {"[" + std::string(R"("c","vector","1",)") + "null,1,{},{},[],null,null,[],null,{},[],null,[],[],null,0]",
       "error: invalid length 19, expected fewer elements in array"},
      {R"("c/ns")", "error: invalid type: string \"c/ns\", expected struct Workload"},
      {R"({"agentKind":"vector","version":"1"})", "error: missing field `connector`"},
      {R"({"connector":"c","version":"1"})", "error: missing field `agentKind`"},
      {R"({"connector":"c","agentKind":"vector"})", "error: missing field `version`"},
      {wl(R"("replica":2)"),
       "error: replica: unknown field `replica`, expected one of `connector`, `agentKind`, "
       "`version`, `image`, `replicas`, `labels`, `podAnnotations`, `ports`, `resources`, "
       "`persistence`, `volumes`, `maxUnavailable`, `nodeSelector`, `tolerations`, "
       "`priorityClassName`, `topologySpread`, `env`, `podMonitor`"},
      {R"({"connector":"c","agentKind":"Vector","version":"1"})",
       "error: agentKind: unknown variant `Vector`, expected one of `telegraf`, `elastic-agent`, "
       "`halvorn-agent`, `vector`, `logstash`, `alloy`"},
      {wl(R"("ports":[{"name":"a","port":80},{"name":"b","port":70000}])"),
       "error: ports[1].port: invalid value: integer `70000`, expected u16"},
      {wl(R"("ports":[{"name":"a","port":-1}])"),
       "error: ports[0].port: invalid value: integer `-1`, expected u16"},
      {wl(R"("ports":[{"name":"a","port":8080.0}])"),
       "error: ports[0].port: invalid type: floating point `8080.0`, expected u16"},
      {wl(R"("ports":[{"name":"a","port":"8080"}])"),
       "error: ports[0].port: invalid type: string \"8080\", expected u16"},
      {wl(R"("ports":[{"name":"a","port":1},{"port":2}])"), "error: ports[1]: missing field `name`"},
      {wl(R"("ports":[{"name":"a","port":1,"routes":[{},{},{"host":7}]}])"),
       "error: ports[0].routes[2].host: invalid type: integer `7`, expected a string"},
      {wl(R"("replicas":4294967296)"),
       "error: replicas: invalid value: integer `4294967296`, expected u32"},
      {wl(R"("replicas":2.5)"), "error: replicas: invalid type: floating point `2.5`, expected u32"},
      {wl(R"("maxUnavailable":"1")"),
       "error: maxUnavailable: invalid type: string \"1\", expected u32"},
      {wl(R"("labels":{"a":"x","b":1})"), "error: labels.b: invalid type: integer `1`, expected a string"},
      {wl(R"("tolerations":[{"value":1}])"),
       "error: tolerations[0].value: invalid type: integer `1`, expected a string"},
      {wl(R"("topologySpread":[{"maxSkew":2}])"), "error: topologySpread[0]: missing field `topologyKey`"},
      {wl(R"("podMonitor":{"port":8080})"),
       "error: podMonitor.port: invalid type: integer `8080`, expected a string"},
      {wl(R"("podMonitor":{"path":"/m"})"), "error: podMonitor: missing field `port`"},
      {wl(R"("persistence":{"storageClass":"x"})"), "error: persistence: missing field `size`"},
      {wl(R"("resources":"small")"),
       "error: resources: invalid type: string \"small\", expected struct WorkloadResources"},
      {wl(R"("env":[{"name":"A"},{"name":"B"},{"value":"x"}])"), "error: env[2]: missing field `name`"},
      {wl(R"("env":[{"name":"A","valueFrom":{"secretKeyRef":{"name":"s"}}}])"),
       "error: env[0].valueFrom.secretKeyRef: missing field `key`"},
      {wl(R"("env":[{"name":"A","valueFrom":{"configMapKeyRef":["cm"]}}])"),
       "error: env[0].valueFrom.configMapKeyRef: invalid length 1, expected struct WorkloadKeyRef "
       "with 3 elements"},
      {wl(R"("env":[{"name":"A","valueFrom":{"fieldRef":[]}}])"),
       "error: env[0].valueFrom.fieldRef: invalid length 0, expected struct WorkloadFieldRef with 1 element"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","readOnly":"yes"}])"),
       "error: volumes[0].readOnly: invalid type: string \"yes\", expected a boolean"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","hostPath":"/"}])"),
       "error: volumes[0].hostPath: unknown field `hostPath`, expected one of `name`, `mountPath`, "
       "`readOnly`, `configMap`, `secret`, `persistentVolumeClaim`, `emptyDir`, `projected`"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","projected":{}}])"),
       "error: volumes[0].projected: missing field `sources`"},
      {wl(R"("volumes":[{"name":"a","mountPath":"/a"},{"name":"b","mountPath":"/b"},
                        {"name":"v","mountPath":"/m","projected":{"sources":[{"secret":
                          {"name":"s","items":[{"key":"a","path":"b"},{"path":"c"}]}}]}}])"),
       "error: volumes[2].projected.sources[0].secret.items[1]: missing field `key`"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","projected":{"sources":[{"configMap":
                          {"name":"c","items":[{"key":"a"}]}}]}}])"),
       "error: volumes[0].projected.sources[0].configMap.items[0]: missing field `path`"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","projected":{"sources":[{},{"downwardAPI":
                          {"items":[{"path":"p","fieldPath":1}]}}]}}])"),
       "error: volumes[0].projected.sources[1].downwardAPI.items[0].fieldPath: invalid type: "
       "integer `1`, expected a string"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","projected":{"sources":[{"downwardAPI":{}}]}}])"),
       "error: volumes[0].projected.sources[0].downwardAPI: missing field `items`"},
      // the key is downwardAPI, with a capital API
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","projected":{"sources":[{"downwardApi":{"items":[]}}]}}])"),
       "error: volumes[0].projected.sources[0].downwardApi: unknown field `downwardApi`, expected "
       "one of `configMap`, `secret`, `downwardAPI`"},
      {wl(R"("volumes":[{"name":"v","mountPath":"/m","emptyDir":{"medium":"Memory","size":"1"}}])"),
       "error: volumes[0].emptyDir.size: unknown field `size`, expected `sizeLimit` or `medium`"},
  });
}

TEST(WorkloadKind, DefaultsInTheTypedValue) {
  // The tables above see defaults just as written text. This test looks at the value itself, which
  // is what code using a Workload gets when the document leaves a field out.
  const spec::Workload w = spec::deserialize_tracked_workload(parse_json(
      wl(R"("volumes":[{"name":"v","mountPath":"/m"}],"topologySpread":[{"topologyKey":"zone"}])")));
  EXPECT_EQ(w.agent_kind, hv::core::AgentKind::Vector);
  EXPECT_EQ(w.replicas, 1u);
  // at() throws on an empty list, so a volume that was lost in reading fails the test instead of
  // being read out of bounds.
  EXPECT_TRUE(w.volumes.at(0).read_only);
  EXPECT_EQ(w.topology_spread.at(0).max_skew, 1u);
  // These members are tested for presence, not for their content. A maxUnavailable of 0 is present
  // and is written back, as the full document in the table shows, so code that reads it must keep
  // 0 apart from absent.
  EXPECT_FALSE(w.image || w.resources || w.persistence || w.max_unavailable ||
               w.priority_class_name || w.pod_monitor);
  // Lists and maps have no absent state here: a missing `labels` reads as an empty map. That is
  // why the writer can leave empty ones out and still read back an equal value.
  EXPECT_TRUE(w.labels.empty() && w.pod_annotations.empty() && w.node_selector.empty() &&
              w.ports.empty() && w.tolerations.empty() && w.env.empty());

  // the path of a failure is kept apart from its message
  try {
    // The ports are numbered from zero, so the bad second port is index 1. The first one is valid
    // and shows that the index follows the failing element.
    spec::deserialize_tracked_workload(parse_json(wl(R"("ports":[{"name":"a","port":1},{"name":"b","port":70000}])")));
    // Reached when the read succeeds. FAIL() records the failure and returns from the test without
    // throwing, so the catch below cannot swallow it.
    FAIL() << "no failure";
  } catch (const spec::PathError& e) {
    // The path is held as data and rendered on request. Joined with the text checked next by a
    // colon and a space, it gives the full message that the table above expects for the same
    // mistake.
    EXPECT_EQ(spec::format_error_path(e.path()), "ports[1].port");
    EXPECT_EQ(e.error(), "invalid value: integer `70000`, expected u16");
  }
}

// appliesTo and stages are required, guardrails is not, so the array form needs at least two
// elements. A stage needs a name and a selector, so ["all",{...}] is a whole stage, while ["a"]
// stops one element short. The selector itself may be empty, and it is then written as {} rather
// than left out, since reading the stage back without it would fail.
TEST(RolloutPolicyKind, ReadsAndWrites) {
  // With several fields missing, the first in declaration order is reported: a window without
  // `from` and `to` complains about `from`. The ratios accept an integer but not a number in
  // quotes, so "0.9" is an invalid type. Lists take no shorthand either: days given as "mon" is
  // refused instead of being read as a list of one. A selector that is no table has its own
  // wording, without the type that was found.
  check_kind(rollout, {
      // an absent guardrails is written as an empty table; approval false is left out
      {R"({"appliesTo":{"agentKinds":["telegraf"]},
           "stages":[{"name":"canary","selector":{"matchLabels":{"ring":"0"}},"approval":false}]})",
       R"({"appliesTo":{"agentKinds":["telegraf"]},"guardrails":{},
           "stages":[{"name":"canary","selector":{"matchLabels":{"ring":"0"}}}]})"},
      // an integer ratio becomes a float
      {R"({"appliesTo":{"agentKinds":["vector","alloy"]},
           "stages":[{"name":"canary","selector":{},"bakeTime":"1h","approval":true,
                      "windows":[{"days":["mon","tue"],"from":"09:00","to":"17:00",
                                  "timeZone":"Europe/Oslo"}]},
                     ["all",{"matchExpressions":[{"key":"env","operator":"In","values":["prod"]}]}]],
           "guardrails":{"minInSyncRatio":1,"maxHealthRegression":0.05,"maxNotReporting":0.1}})",
       R"({"appliesTo":{"agentKinds":["vector","alloy"]},
           "stages":[{"name":"canary","selector":{},"bakeTime":"1h","approval":true,
                      "windows":[{"days":["mon","tue"],"from":"09:00","to":"17:00",
                                  "timeZone":"Europe/Oslo"}]},
                     {"name":"all","selector":{"matchExpressions":[{"key":"env","operator":"In",
                                                                     "values":["prod"]}]}}],
           "guardrails":{"minInSyncRatio":1.0,"maxHealthRegression":0.05,"maxNotReporting":0.1}})"},
      // empty lists are read; validation judges them
      {R"([{"agentKinds":[]},[],{}])", R"({"appliesTo":{"agentKinds":[]},"guardrails":{},"stages":[]})"},

      {"{}", "error: missing field `appliesTo`"},
      {R"({"appliesTo":{"agentKinds":[]}})", "error: missing field `stages`"},
      {R"({"appliesTo":{},"stages":[]})", "error: appliesTo: missing field `agentKinds`"},
      {R"({"appliesTo":{"agentKinds":["telegraf","Vector"]},"stages":[]})",
       "error: appliesTo.agentKinds[1]: unknown variant `Vector`, expected one of `telegraf`, "
       "`elastic-agent`, `halvorn-agent`, `vector`, `logstash`, `alloy`"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{}},{"name":"b"}]})",
       "error: stages[1]: missing field `selector`"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[{"selector":{}}]})",
       "error: stages[0]: missing field `name`"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[["a"]]})",
       "error: stages[0]: invalid length 1, expected struct Stage with 5 elements"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":"ring=0"}]})",
       "error: stages[0].selector: selector must be a table"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{},
           "windows":[{"days":[],"from":"1","to":"2"}]}]})",
       "error: stages[0].windows[0]: missing field `timeZone`"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{},
           "windows":[{"days":[],"timeZone":"UTC"}]}]})",
       "error: stages[0].windows[0]: missing field `from`"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{},
           "windows":[{"days":"mon","from":"1","to":"2","timeZone":"UTC"}]}]})",
       "error: stages[0].windows[0].days: invalid type: string \"mon\", expected a sequence"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[],"guardrails":{"minInSyncRatio":"0.9"}})",
       "error: guardrails.minInSyncRatio: invalid type: string \"0.9\", expected f64"},
      {R"({"appliesTo":{"agentKinds":[]},"stages":[],"guardrails":{"minInSync":0.9}})",
       "error: guardrails.minInSync: unknown field `minInSync`, expected one of `minInSyncRatio`, "
       "`maxHealthRegression`, `maxNotReporting`"},
      {R"([{"agentKinds":[]}])", "error: invalid length 1, expected struct RolloutPolicy with 3 elements"},
  });
}

// anyHost is the one required field and comes first, so [{}] is a complete policy and [] is not.
// An empty anyHost is still written, because leaving it out would produce a document that the
// reader refuses.
TEST(ApprovalPolicyKind, ReadsAndWrites) {
  // requireExternalRef false is the default and disappears from the output, while true stays. The
  // flag must be a real boolean: "yes" is refused and not interpreted.
  check_kind(approval, {
      {R"({"anyHost":{"matchLabels":{"env":"prod"}},"requireExternalRef":false})",
       R"({"anyHost":{"matchLabels":{"env":"prod"}}})"},
      {R"({"anyHost":{},"requireExternalRef":true,"externalRefPattern":"CHG-[0-9]+"})", ""},
      {R"([{}])", R"({"anyHost":{}})"},

      {R"({"requireExternalRef":true})", "error: missing field `anyHost`"},
      {R"({"anyHost":{},"requireExternalRef":"yes"})",
       "error: requireExternalRef: invalid type: string \"yes\", expected a boolean"},
      {R"({"anyHost":"env=prod"})", "error: anyHost: selector must be a table"},
      {"[]", "error: invalid length 0, expected struct ApprovalPolicy with 3 elements"},
  });
}

// The fields run among, count, spread, label, grace. `spread` is optional, but `label` comes after
// it and is required, so the array form has to fill the spread position and needs four elements;
// three give an invalid length. With keys, spread can simply be left out.
TEST(PlacementKind, ReadsAndWrites) {
  // An empty label is written, unlike the empty labels of a Workload, because here the key is
  // required on reading. A count of 0 is accepted and kept. The two bad counts fail differently:
  // -1 is an integer outside the range, 2.0 is not an integer at all.
  check_kind(placement, {
      {R"({"among":{"matchLabels":{"os":"linux"}},"count":0,"label":{}})", ""},
      {R"({"among":{},"count":3,"spread":"zone","label":{"role":"a","x":"y"},"grace":"10m"})", ""},
      {R"([{},2,"zone",{"role":"primary"}])",
       R"({"among":{},"count":2,"label":{"role":"primary"},"spread":"zone"})"},

      {"{}", "error: missing field `among`"},
      {R"({"among":{}})", "error: missing field `count`"},
      {R"({"among":{},"count":1})", "error: missing field `label`"},
      {R"([{},2,"zone"])", "error: invalid length 3, expected struct Placement with 5 elements"},
      {R"({"among":{},"count":-1,"label":{}})", "error: count: invalid value: integer `-1`, expected u32"},
      {R"({"among":{},"count":2.0,"label":{}})",
       "error: count: invalid type: floating point `2.0`, expected u32"},
      {R"({"among":{},"count":1,"label":{},"grace":5})",
       "error: grace: invalid type: integer `5`, expected a string"},
  });
}

// `source` is the last of six fields and the required one, so the array form must give all six;
// five are too few even though the first five have defaults. In [[],"name",{},7,[],[]] the empty
// arrays for usableBy, limits and source are records with nothing set. The result keeps the key,
// because it is not the default `address`, and the max of 7.
TEST(TargetsKind, ReadsAndWrites) {
  // An empty source is accepted, but a `hosts` table inside it must have a selector. A max of 0 is
  // a real setting and survives. The choice in `key` is matched with exact case, so `Name` is
  // refused. It may also come as a map, whose key is then taken as the choice: {"high":1} is
  // reported as the unknown variant `high`, while the integer 1 is neither string nor map.
  check_kind(targets, {
      // max 1000 is always written; the other defaults are left out
      {R"({"source":{"connection":"infoblox"}})", R"({"max":1000,"source":{"connection":"infoblox"}})"},
      {R"({"usableBy":{"teams":[]},"key":"address","limits":{},"source":{"hosts":{"selector":{}}}})",
       R"({"max":1000,"source":{"hosts":{"selector":{}}}})"},
      {R"({"max":0,"source":{},"limits":{"removedMin":3}})", ""},
      {R"({"usableBy":{"teams":["net"]},"key":"name","attrs":{"site":"extattrs.Site"},"max":50,
           "limits":{"removedPercent":10,"removedMin":5},
           "source":{"connection":"ib","object":"ipv4address","networkView":"default",
                     "networks":["10.0.0.0/8"],"networkAttrs":{"Region":"EU"}}})", ""},
      {R"({"source":{"connection":"ib","object":"record:host","name":"web*","dnsView":"ext"}})",
       R"({"max":1000,"source":{"connection":"ib","object":"record:host","name":"web*","dnsView":"ext"}})"},
      {R"([[],"name",{},7,[],[]])", R"({"key":"name","max":7,"source":{}})"},

      {R"({"max":5})", "error: missing field `source`"},
      {R"([{},"address",{},1000,{}])", "error: invalid length 5, expected struct Targets with 6 elements"},
      {R"({"source":{"connection":"ib","dnsview":"x"}})",
       "error: source.dnsview: unknown field `dnsview`, expected one of `connection`, `object`, "
       "`networkView`, `networks`, `networkAttrs`, `name`, `dnsView`, `hosts`"},
      {R"({"key":"Name","source":{}})", "error: key: unknown variant `Name`, expected `address` or `name`"},
      {R"({"key":{"high":1},"source":{}})",
       "error: key: unknown variant `high`, expected `address` or `name`"},
      {R"({"key":1,"source":{}})", "error: key: invalid type: integer `1`, expected string or map"},
      {R"({"source":{"object":"a-record"}})",
       "error: source.object: unknown variant `a-record`, expected `ipv4address` or `record:host`"},
      {R"({"source":{"hosts":{}}})", "error: source.hosts: missing field `selector`"},
      {R"({"source":{"hosts":[]}})",
       "error: source.hosts: invalid length 0, expected struct HostsSource with 1 element"},
      {R"({"max":-1,"source":{}})", "error: max: invalid value: integer `-1`, expected u32"},
      {R"({"max":4294967296,"source":{}})", "error: max: invalid value: integer `4294967296`, expected u32"},
      {R"({"source":{},"usableBy":{"teams":["a",1]}})",
       "error: usableBy.teams[1]: invalid type: integer `1`, expected a string"},
      {R"({"source":{},"usableBy":{"team":[]}})",
       "error: usableBy.team: unknown field `team`, expected `teams`"},
      {R"({"source":{},"limits":{"removedPercent":1.5}})",
       "error: limits.removedPercent: invalid type: floating point `1.5`, expected u32"},
  });
}

// Records accept the array form and maps do not: the inputs table is keyed by input name, so [] is
// refused there although an input inside it may be an array. The input name becomes part of the
// path, as in inputs.prw.password. Inputs are written with their names as keys, and an empty
// inputs table is kept because the field is required.
TEST(PipelineKind, ReadsAndWrites) {
  // Already in written form: fields at their default are absent and the empty `senders` is
  // required. The first row can therefore leave its expected text empty.
  const std::string input =
      R"({"source":"s","profile":"prometheus-remote-write","url":"https://x/api/v1/write",)"
      R"("username":"u","password":{"secretRef":"prw-password"},"senders":{}})";
  // senders is the last of seven positions and required, so an array of six fails: its final {}
  // lands on usableBy and senders is still missing. The password must be a record with a
  // secretRef. A plain string is refused, and so is a `value` key beside the reference, which
  // keeps literal passwords out of the document. Where url and senders are both missing, url is
  // reported, being first in order. The profile must match exactly; a trailing space makes it
  // unknown.
  check_kind(pipeline, {
      {R"({"layer":"edge","inputs":{"prw":)" + input + "}}", ""},
      {R"({"layer":"edge","inputs":{}})", ""},
      // usableBy with no team is left out; with one it is kept
      {R"({"layer":"edge","inputs":{
           "a":["s","prometheus-remote-write","https://a","u",["pa"],{"teams":[]},{}],
           "b":{"source":"s","profile":"prometheus-remote-write","url":"https://b","username":"u",
                "password":{"secretRef":"pb"},"usableBy":{"teams":["obs"]},
                "senders":{"matchLabels":{"env":"prod"}}}}})",
       R"({"layer":"edge","inputs":{
           "a":{"source":"s","profile":"prometheus-remote-write","url":"https://a","username":"u",
                "password":{"secretRef":"pa"},"senders":{}},
           "b":{"source":"s","profile":"prometheus-remote-write","url":"https://b","username":"u",
                "password":{"secretRef":"pb"},"usableBy":{"teams":["obs"]},
                "senders":{"matchLabels":{"env":"prod"}}}}})"},

      {R"({"layer":"edge"})", "error: missing field `inputs`"},
      {R"({"inputs":{}})", "error: missing field `layer`"},
      {R"({"layer":"edge","inputs":[]})", "error: inputs: invalid type: sequence, expected a map"},
      {R"({"layer":"edge","inputs":{"prw":{"source":"s","profile":"prometheus-remote-write",
           "username":"u","password":{"secretRef":"p"}}}})",
       "error: inputs.prw: missing field `url`"},
      {R"({"layer":"edge","inputs":{"prw":{"source":"s","profile":"prometheus-remote-write",
           "url":"x","username":"u","password":"p","senders":{}}}})",
       "error: inputs.prw.password: invalid type: string \"p\", expected struct SecretRef"},
      {R"({"layer":"edge","inputs":{"prw":{"source":"s","profile":"prometheus-remote-write",
           "url":"x","username":"u","password":{"secretRef":"p","value":"x"},"senders":{}}}})",
       "error: inputs.prw.password.value: unknown field `value`, expected `secretRef`"},
      {R"({"layer":"edge","inputs":{"prw":{"source":"s","profile":"prometheus-remote-write",
           "url":"x","username":"u","password":{"secretRef":1},"senders":{}}}})",
       "error: inputs.prw.password.secretRef: invalid type: integer `1`, expected a string"},
      {R"({"layer":"edge","inputs":{"prw":{"source":"s","profile":"prometheus-remote-write ",
           "url":"x","username":"u","password":{"secretRef":"p"},"senders":{}}}})",
       "error: inputs.prw.profile: unknown variant `prometheus-remote-write `, expected "
       "`prometheus-remote-write`"},
      {R"({"layer":"edge","inputs":{"prw":["s","prometheus-remote-write","x","u",["p"],{}]}})",
       "error: inputs.prw: invalid length 6, expected struct PublishedInput with 7 elements"},
      {R"({"layer":"edge","inputs":{"prw":{"source":"s","profile":"prometheus-remote-write",
           "url":"x","username":"u","password":[],"senders":{}}}})",
       "error: inputs.prw.password: invalid length 0, expected struct SecretRef with 1 element"},
  });
}

// The number in an invalid length message is the position of the first required element that is
// missing, not the size of the array. agentKind comes first and has a default, so [] passes it and
// fails at pipeline, position 1, which gives "invalid length 1". With three elements given, the
// missing selector is at position 3.
TEST(AttachmentKind, ReadsAndWrites) {
  // agentKind telegraf and an empty measurements list are defaults and vanish, so the first two
  // rows have the same output. `enabled` is written in both states, which means that a written
  // document shows whether the attachment is on. In the array form agentKind cannot be skipped,
  // since pipeline, input and selector are the positions after it.
  check_kind(attachment, {
      // telegraf is left out, enabled false is written
      {R"({"pipeline":"p","input":"i","selector":{}})",
       R"({"enabled":false,"input":"i","pipeline":"p","selector":{}})"},
      {R"({"agentKind":"telegraf","pipeline":"p","input":"i","selector":{},"measurements":[]})",
       R"({"enabled":false,"input":"i","pipeline":"p","selector":{}})"},
      {R"({"agentKind":"alloy","pipeline":"p","input":"i","selector":{"matchLabels":{"a":"b"}},
           "measurements":["cpu","disk*"],"enabled":true})", ""},
      {R"(["alloy","p","i",{}])", R"({"agentKind":"alloy","enabled":false,"input":"i","pipeline":"p","selector":{}})"},

      {"[]", "error: invalid length 1, expected struct Attachment with 6 elements"},
      {R"(["telegraf","p","i"])", "error: invalid length 3, expected struct Attachment with 6 elements"},
      {R"({"input":"i","selector":{}})", "error: missing field `pipeline`"},
      {R"({"pipeline":"p","input":"i"})", "error: missing field `selector`"},
      {R"({"pipeline":"p","input":"i","selector":{},"enabled":"true"})",
       "error: enabled: invalid type: string \"true\", expected a boolean"},
      {R"({"agentKind":"Alloy","pipeline":"p","input":"i","selector":{}})",
       "error: agentKind: unknown variant `Alloy`, expected one of `telegraf`, `elastic-agent`, "
       "`halvorn-agent`, `vector`, `logstash`, `alloy`"},
      {R"({"pipeline":"p","input":"i","selector":"app=web"})", "error: selector: selector must be a table"},
      {R"({"pipeline":"p","input":"i","selector":{},"measurements":["cpu",2]})",
       "error: measurements[1]: invalid type: integer `2`, expected a string"},
  });
}

// `grant` is required but second, behind minAssurance, so the array form has to spell out the
// assurance: ["high",{}] is complete and ["low"] is not. A source needs a connection and a path,
// and its key may be left out, as in ["vault","kv/x"].
TEST(SecretKind, ReadsAndWrites) {
  // An absent constraints table stays absent, while {} and [] both create one holding its
  // defaults, so the presence of the table has to survive the round trip. The choice fields accept
  // a map with a single key, hence the special wording for minAssurance {}. Numbers are not taken
  // as flags: allowInUnreviewed 1 is an invalid type. A maxLength of 4294967296 is one more than
  // u32 can hold.
  check_kind(secret, {
      // minAssurance is always written, allowInUnreviewed only when true
      {R"({"grant":{},"allowInUnreviewed":false})", R"({"grant":{},"minAssurance":"low"})"},
      {R"({"minAssurance":"high","grant":{"matchLabels":{"env":"prod"}},
           "constraints":{"charset":"printable","maxLength":64},
           "source":{"connection":"vault","path":"kv/app","key":"token"},"allowInUnreviewed":true})",
       ""},
      // an empty constraints table is present: charset any is written
      {R"({"grant":{},"constraints":{},"source":["vault","kv/x"]})",
       R"({"grant":{},"minAssurance":"low","constraints":{"charset":"any"},
           "source":{"connection":"vault","path":"kv/x"}})"},
      {R"({"grant":{},"constraints":[]})",
       R"({"grant":{},"minAssurance":"low","constraints":{"charset":"any"}})"},
      {R"(["high",{}])", R"({"grant":{},"minAssurance":"high"})"},

      {"{}", "error: missing field `grant`"},
      {R"(["low"])", "error: invalid length 1, expected struct Secret with 5 elements"},
      {R"({"grant":{},"minAssurance":"medium"})",
       "error: minAssurance: unknown variant `medium`, expected `low` or `high`"},
      {R"({"grant":{},"minAssurance":{}})",
       "error: minAssurance: invalid value: map, expected map with a single key"},
      {R"({"grant":{},"source":{"connection":"vault"}})", "error: source: missing field `path`"},
      {R"({"grant":{},"source":["vault"]})",
       "error: source: invalid length 1, expected struct SecretSource with 3 elements"},
      {R"({"grant":{},"constraints":{"maxLength":4294967296}})",
       "error: constraints.maxLength: invalid value: integer `4294967296`, expected u32"},
      {R"({"grant":{},"constraints":{"charset":"ascii"}})",
       "error: constraints.charset: unknown variant `ascii`, expected `any` or `printable`"},
      {R"({"grant":{},"constraints":"printable"})",
       "error: constraints: invalid type: string \"printable\", expected struct SecretConstraints"},
      {R"({"grant":{},"allowInUnreviewed":1})",
       "error: allowInUnreviewed: invalid type: integer `1`, expected a boolean"},
  });
}

// In [{},"1h",0,[],[],[[]]] the last element is the web record, and the empty list inside it is
// its required domains, so it is written as {"domains":[]}. A bare [] for web has no domains and
// fails. For apps [] is enough, because its one field is optional.
TEST(UsageKind, ReadsAndWrites) {
  // Products form a list, not a map: two entries named `office` are both kept, in order. Their
  // match list is required, so it is written even when empty, while an empty products list is left
  // out. The reader accepts ports from 0 to 65535, the range of u16, and 70000 is refused. An
  // interval must be text, so the integer 3600 is an invalid type, just as a port in quotes is.
  check_kind(usage, {
      // apps is always written, as an empty table when it holds nothing
      {R"({"selector":{},"interval":"1h","port":9100})",
       R"({"apps":{},"interval":"1h","port":9100,"selector":{}})"},
      {R"({"selector":{"matchLabels":{"os":"windows"}},"interval":"30m","port":65535,
           "products":[{"name":"office","match":["winword.exe","excel.exe"]},["office",[]]],
           "apps":{"unmapped":"bucket"},"web":{"domains":["example.com"],"idleThreshold":"5m"}})",
       R"({"selector":{"matchLabels":{"os":"windows"}},"interval":"30m","port":65535,
           "products":[{"name":"office","match":["winword.exe","excel.exe"]},{"name":"office","match":[]}],
           "apps":{"unmapped":"bucket"},"web":{"domains":["example.com"],"idleThreshold":"5m"}})"},
      {R"([{},"1h",0,[],[],[[]]])", R"({"apps":{},"interval":"1h","port":0,"selector":{},"web":{"domains":[]}})"},

      {R"({"selector":{}})", "error: missing field `interval`"},
      {R"({"selector":{},"interval":"1h"})", "error: missing field `port`"},
      {R"([{},"1h"])", "error: invalid length 2, expected struct Usage with 6 elements"},
      {R"({"selector":{},"interval":"1h","port":70000})",
       "error: port: invalid value: integer `70000`, expected u16"},
      {R"({"selector":{},"interval":"1h","port":"9100"})",
       "error: port: invalid type: string \"9100\", expected u16"},
      {R"({"selector":{},"interval":3600,"port":9100})",
       "error: interval: invalid type: integer `3600`, expected a string"},
      {R"({"selector":{},"interval":"1h","port":9100,"web":{}})", "error: web: missing field `domains`"},
      {R"({"selector":{},"interval":"1h","port":9100,"web":[]})",
       "error: web: invalid length 0, expected struct UsageWeb with 2 elements"},
      {R"({"selector":{},"interval":"1h","port":9100,"products":[{"name":"x"}]})",
       "error: products[0]: missing field `match`"},
      {R"({"selector":{},"interval":"1h","port":9100,"products":[{"name":"x","match":"x.exe"}]})",
       "error: products[0].match: invalid type: string \"x.exe\", expected a sequence"},
      {R"({"selector":{},"interval":"1h","port":9100,"products":[["x"]]})",
       "error: products[0]: invalid length 1, expected struct Product with 2 elements"},
      {R"({"selector":{},"interval":"1h","port":9100,"apps":{"unmapped":"drop","mode":1}})",
       "error: apps.mode: unknown field `mode`, expected `unmapped`"},
      {R"({"selector":{},"interval":"1h","port":9100,"apps":"drop"})",
       "error: apps: invalid type: string \"drop\", expected struct UsageApps"},
  });
}

// Looks at the values behind the written forms, since a default that is left out of the output
// cannot be seen in the tables.
TEST(PlatformKinds, DefaultsInTheTypedValues) {
  const spec::Targets t = spec::deserialize_tracked_targets(parse_json(R"({"source":{}})"));
  // The limit is filled in during reading, so code that uses a Targets value finds 1000 here and
  // needs no fallback of its own.
  EXPECT_EQ(t.max, 1000u);
  EXPECT_EQ(t.key, spec::TargetKey::Address);
  // usable_by and attrs are plain members that are empty when not given, so they can be used
  // without a presence check. The limits and `hosts` checked next do need one.
  EXPECT_TRUE(t.usable_by.teams.empty() && t.attrs.empty());
  EXPECT_FALSE(t.limits.removed_percent || t.limits.removed_min || t.source.hosts);

  const spec::Attachment a = spec::deserialize_tracked_attachment(
      parse_json(R"({"pipeline":"p","input":"i","selector":{}})"));
  // Telegraf is filled in on reading although the writer leaves it out. Changing this default
  // would alter the meaning of documents already written without an agentKind.
  EXPECT_EQ(a.agent_kind, hv::core::AgentKind::Telegraf);
  EXPECT_FALSE(a.enabled);

  const spec::Secret s = spec::deserialize_tracked_secret(parse_json(R"({"grant":{},"constraints":{}})"));
  EXPECT_EQ(s.min_assurance, spec::Assurance::Low);
  // ASSERT stops the test here if the table is absent; the lines below reach through the optional,
  // which is undefined when it is empty.
  ASSERT_TRUE(s.constraints.has_value());
  EXPECT_EQ(s.constraints->charset, spec::Charset::Any);
  // max_length stays unset although the constraints table exists: the table's presence fills in
  // the charset and sets no length limit.
  EXPECT_FALSE(s.constraints->max_length || s.source || s.allow_in_unreviewed);

  const spec::RolloutPolicy r = spec::deserialize_tracked_rollout_policy(
      parse_json(R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{}}],)"
                 R"("guardrails":{"minInSyncRatio":1}})"));
  // The document gives the integer 1, which a double holds exactly, so the exact comparison is
  // sound. The two guardrails that were not given stay unset instead of becoming 0, which would be
  // a limit of its own.
  EXPECT_EQ(r.guardrails.min_in_sync_ratio, 1.0);
  EXPECT_FALSE(r.guardrails.max_health_regression || r.guardrails.max_not_reporting);
  EXPECT_FALSE(r.stages.at(0).approval || r.stages.at(0).bake_time);

  const spec::Usage u =
      spec::deserialize_tracked_usage(parse_json(R"({"selector":{},"interval":"1h","port":1024})"));
  // `apps` can be reached without a presence check because the record exists even when the
  // document has none; `web` is itself optional and must be tested before use.
  EXPECT_FALSE(u.apps.unmapped || u.web);
}

}  // namespace
