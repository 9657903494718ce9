/*
 * Reads spec bodies from JSON text into typed form, turns them back into a JSON tree and compares
 * that tree with an expected one. The two helpers carry this path: one parses, reads and converts,
 * the other compares and dumps the actual tree on a mismatch. The inputs spell out empty or
 * default members, so the expected trees show which of them disappear on output.
 */
#include "hv/spec/doc_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::spec {
namespace {

using core::Json;
using core::SpecKind;

Json body_tree(SpecKind kind, const char* body, std::string_view name = "x") {
  return spec_body_to_json(read_spec_body(kind, name, Json::parse(body)));
}

void expect_tree(const Json& actual, const char* expected) {
  EXPECT_TRUE(core::json_equal_exact(actual, Json::parse(expected))) << actual.dump();
}

TEST(DocTree, LayerKeepsOnlyWhatIsSet) {
  // An empty selector survives although it holds nothing, while empty tags, routes, uses,
  // instances and useDefaults are dropped.
  expect_tree(body_tree(SpecKind::Layer,
                        R"({"precedence": 5, "agentKind": "elastic-agent", "selector": {}, "upgradeTo": "8.1.0",
                            "tags": {}, "routes": [], "uses": {}, "instances": {}, "useDefaults": {}})"),
              R"({"precedence": 5, "agentKind": "elastic-agent", "selector": {}, "upgradeTo": "8.1.0"})");
}

TEST(DocTree, LayerInstances) {
  const Json tree = body_tree(SpecKind::Layer, R"({
      "precedence": -1, "agentKind": "telegraf", "selector": {"matchLabels": {"role": "web"}},
      "tags": {"env": "prod"},
      "useDefaults": {"tags": {"t": "v"}},
      "instances": {
        "inputs.cpu": {"ensure": "present", "options": {}},
        "inputs.disk": {"ensure": "absent", "notes": "gone", "raw": "r"},
        "inputs.mem": {"options": {"tags": {"a.b c": 1, "x": 2}},
                       "merge": {"\"tags\".\"a.b c\"": "append", "\"tags\".\"x\"": "append"}}}})");
  // An instance whose members are all defaults shrinks to an empty object but keeps its key. Merge
  // paths come back with quotes only where a segment needs them: "tags"."x" becomes tags.x, while
  // the segment a.b c stays quoted because of its dot and space.
  expect_tree(tree, R"({
      "precedence": -1, "agentKind": "telegraf", "selector": {"matchLabels": {"role": "web"}},
      "tags": {"env": "prod"}, "useDefaults": {"tags": {"t": "v"}},
      "instances": {
        "inputs.cpu": {},
        "inputs.disk": {"ensure": "absent", "notes": "gone", "raw": "r"},
        "inputs.mem": {"options": {"tags": {"a.b c": 1, "x": 2}},
                       "merge": {"tags.\"a.b c\"": "append", "tags.x": "append"}}}})");
}

TEST(DocTree, RouteAndTemplate) {
  // A usableBy with no teams vanishes, but an empty output is kept.
  expect_tree(body_tree(SpecKind::Route, R"({"agentKind": "vector", "usableBy": {"teams": []}, "output": {}})"),
              R"({"agentKind": "vector", "output": {}})");
  expect_tree(body_tree(SpecKind::Template, R"({
      "agentKind": "telegraf", "usableBy": {"teams": []}, "useTag": "svc",
      "params": {"hosts": {"type": "list"}},
      "instances": {"inputs.ping": {"forEach": {"param": "hosts"}, "options": {"urls": [{"each": true}]}},
                    "inputs.cpu": {}}})"),
              R"({"agentKind": "telegraf", "useTag": "svc",
                  "params": {"hosts": {"type": "list"}},
                  "instances": {"inputs.cpu": {},
                                "inputs.ping": {"forEach": {"param": "hosts"},
                                                "options": {"urls": [{"each": true}]}}}})");
}

TEST(DocTree, Document) {
  SpecDocument document;
  document.kind = SpecKind::Settings;
  document.metadata.name = "alerting";
  document.metadata.owner = "ops";
  document.spec = read_spec_body(SpecKind::Settings, "alerting", Json::parse(R"({"requiredTags": ["team"]})"));
  // apiVersion is not set on the document above, yet the tree carries it.
  expect_tree(spec_to_json(document), R"({"apiVersion": "v1", "kind": "Settings",
      "metadata": {"name": "alerting", "owner": "ops"}, "spec": {"requiredTags": ["team"]}})");
}

}  // namespace
}  // namespace hv::spec
