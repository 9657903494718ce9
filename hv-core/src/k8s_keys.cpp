/*
 * Tests text against fixed spellings of Kubernetes field paths, resource names and annotation
 * keys, and checks the segments of a relative path. Comparison is byte for byte, with no trimming
 * or case folding. The functions keep no state, and the volume check builds on the pod check.
 */
#include "hv/core/k8s_keys.hpp"

#include <initializer_list>
#include <string_view>

namespace hv::core {
namespace {

using namespace std::string_view_literals;

bool one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (const std::string_view o : options) {
    if (text == o) return true;
  }
  return false;
}

// prefix['KEY'] with a non-empty KEY that holds no single quote.
bool is_bracketed_key(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  // The two marks take four bytes, so five is the shortest with a key. This also stops ['] , where
  // the marks overlap and size() - 4 would wrap.
  if (!rest.starts_with("['"sv) || !rest.ends_with("']"sv) || rest.size() < 5) return false;
  const std::string_view key = rest.substr(2, rest.size() - 4);
  return key.find('\'') == std::string_view::npos;
}

}  // namespace

bool is_pod_field_path(std::string_view text) {
  return one_of(text, {"metadata.name", "metadata.namespace", "metadata.uid", "spec.nodeName",
                       "spec.serviceAccountName", "status.hostIP", "status.hostIPs",
                       "status.podIP", "status.podIPs"}) ||
         is_bracketed_key(text, "metadata.labels") ||
         is_bracketed_key(text, "metadata.annotations");
}

// Unlike a pod field path, the whole label or annotation map is accepted here, while spec. and
// status. paths are refused.
bool is_volume_field_path(std::string_view text) {
  return text == "metadata.labels" || text == "metadata.annotations" ||
         (text.starts_with("metadata."sv) && is_pod_field_path(text));
}

bool is_resource_field_name(std::string_view text) {
  return one_of(text, {"limits.cpu", "limits.memory", "limits.ephemeral-storage", "requests.cpu",
                       "requests.memory", "requests.ephemeral-storage"});
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    const std::string_view segment = text.substr(start, end - start);
    // An empty segment comes from a//b or a trailing slash: for a/ the last start equals size(),
    // which substr allows. A single dot passes.
    if (segment.empty() || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The prefixes end in a slash, so halvorn.io alone is not reserved; the last key must match whole.
bool is_reserved_annotation_key(std::string_view text) {
  return text.starts_with("halvorn.io/"sv) ||
         text.starts_with("container.apparmor.security.beta.kubernetes.io/"sv) ||
         text.starts_with("seccomp.security.alpha.kubernetes.io/"sv) ||
         text.starts_with("container.seccomp.security.alpha.kubernetes.io/"sv) ||
         text == "openshift.io/required-scc";
}

}  // namespace hv::core
