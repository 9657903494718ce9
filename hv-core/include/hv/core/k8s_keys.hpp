// Fixed checks of Kubernetes names found in Workload specs. Every check compares bytes
// exactly: case matters and nothing is trimmed.
#pragma once

#include <string_view>

namespace hv::core {

// A downward-API field path of a pod: metadata.name, metadata.namespace, metadata.uid,
// spec.nodeName, spec.serviceAccountName, status.hostIP(s), status.podIP(s), or
// metadata.labels['KEY'] / metadata.annotations['KEY'] with a non-empty KEY free of '.
bool is_pod_field_path(std::string_view text);

// A field path a downwardAPI volume item may use: the metadata paths of is_pod_field_path
// plus the bare metadata.labels and metadata.annotations.
bool is_volume_field_path(std::string_view text);

// limits.* or requests.* of cpu, memory or ephemeral-storage.
bool is_resource_field_name(std::string_view text);

// A non-empty relative path without a leading '/', empty segments or ".." segments.
bool is_safe_relative_path(std::string_view text);

// An annotation key reserved for the connector (halvorn.io/...) or one that changes the
// pods' security profile (AppArmor, seccomp, openshift.io/required-scc).
bool is_reserved_annotation_key(std::string_view text);

}  // namespace hv::core
