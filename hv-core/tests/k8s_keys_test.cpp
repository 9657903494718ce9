/*
 * Runs tables of accepted and refused strings through the predicates for Kubernetes field paths,
 * resource names, relative paths and annotation keys. Each predicate is a pure yes-or-no answer on
 * one string, and the refused entries are mostly near misses: wrong case, a trailing space, a
 * missing quote, the empty string.
 */
#include "hv/core/k8s_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::core {
namespace {

struct FieldPath {
  std::string text;
  bool pod;
  bool volume;
};

// Both predicates get each path, as their sets overlap without one holding the other: the node
// name is for pods only, the whole label map for volumes only. A key in brackets needs single
// quotes, at least one character and no quote inside, while brackets within the quotes are fine.
TEST(K8sKeys, FieldPaths) {
  const std::vector<FieldPath> cases = {
      {"metadata.name", true, true},
      {"metadata.namespace", true, true},
      {"metadata.uid", true, true},
      {"spec.nodeName", true, false},
      {"spec.serviceAccountName", true, false},
      {"status.hostIP", true, false},
      {"status.hostIPs", true, false},
      {"status.podIP", true, false},
      {"status.podIPs", true, false},
      {"metadata.labels['app']", true, true},
      {"metadata.annotations['a.io/x y']", true, true},
      {"metadata.labels['[]']", true, true},
      {"metadata.labels", false, true},
      {"metadata.annotations", false, true},
      {"metadata.labels['']", false, false},
      {"metadata.labels[']", false, false},
      {"metadata.labels['a'b']", false, false},
      {"metadata.labels[\"app\"]", false, false},
      {"metadata.labels['app'", false, false},
      {"metadata.labels['app']x", false, false},
      {"metadata.labelsx['app']", false, false},
      {"Metadata.name", false, false},
      {"metadata.name ", false, false},
      {"metadata.", false, false},
      {"", false, false},
  };
  for (const FieldPath& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_pod_field_path(c.text), c.pod);
    EXPECT_EQ(is_volume_field_path(c.text), c.volume);
  }
}

TEST(K8sKeys, ResourceFieldNames) {
  for (const char* yes : {"limits.cpu", "limits.memory", "limits.ephemeral-storage", "requests.cpu",
                          "requests.memory", "requests.ephemeral-storage"}) {
    EXPECT_TRUE(is_resource_field_name(yes)) << yes;
  }
  for (const char* no : {"cpu", "limits.nvidia.com/gpu", "requests.storage", "Limits.cpu",
                         "limits.cpu ", ""}) {
    EXPECT_FALSE(is_resource_field_name(no)) << no;
  }
}

// Dots are judged by whole segments: "..a" and "..." pass, and only a segment that is exactly ".."
// is refused. Empty segments are refused too, which rules out a leading, doubled or trailing
// slash.
TEST(K8sKeys, SafeRelativePaths) {
  for (const char* yes : {"a", "a/b", "./a", ".", ".hidden/x", "a/.../b", "..a", "a..", "a/b.."}) {
    EXPECT_TRUE(is_safe_relative_path(yes)) << yes;
  }
  for (const char* no : {"", "/", "/etc/x", "a//b", "a/", "../a", "a/../b", "a/..", ".."}) {
    EXPECT_FALSE(is_safe_relative_path(no)) << no;
  }
}

// Matching is case-sensitive and starts at the beginning of the key. The domain entries need their
// slash, but "required-scc" is a whole name, so a longer key that begins with it isn't reserved.
TEST(K8sKeys, ReservedAnnotationKeys) {
  for (const char* yes : {"halvorn.io/", "halvorn.io/owner",
                          "container.apparmor.security.beta.kubernetes.io/app",
                          "seccomp.security.alpha.kubernetes.io/pod",
                          "container.seccomp.security.alpha.kubernetes.io/app",
                          "openshift.io/required-scc"}) {
    EXPECT_TRUE(is_reserved_annotation_key(yes)) << yes;
  }
  for (const char* no : {"halvorn.io", "Halvorn.io/owner", "a.io/halvorn.io/x",
                         "openshift.io/required-scc-x", "openshift.io/other",
                         "seccomp.security.alpha.kubernetes.io", "example.com/x", ""}) {
    EXPECT_FALSE(is_reserved_annotation_key(no)) << no;
  }
}

}  // namespace
}  // namespace hv::core
