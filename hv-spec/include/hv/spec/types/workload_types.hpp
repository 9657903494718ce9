// The Workload body: an agent deployment that a Kubernetes connector runs, with its ports,
// volumes, scheduling hints, environment variables and pod monitor. Field names follow the
// Kubernetes pod specification. Reading checks shapes only; the words of `protocol`,
// `operator`, `effect`, `whenUnsatisfiable` and `medium`, the bounds and the rules across
// fields are the validator's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/spec/engine.hpp"

namespace hv::spec {

// ---- Environment variables

struct WorkloadKeyRef {
  std::string name;  // the ConfigMap's or Secret's name
  std::string key;
  std::optional<bool> optional;
};
HV_SPEC_STRUCT_DECL(WorkloadKeyRef);

struct WorkloadFieldRef {
  std::string field_path;
};
HV_SPEC_STRUCT_DECL(WorkloadFieldRef);

struct WorkloadResourceFieldRef {
  std::string resource;
  std::optional<std::string> divisor;  // a quantity, kept as written
};
HV_SPEC_STRUCT_DECL(WorkloadResourceFieldRef);

// Which reference a variable takes its value from; validation wants exactly one.
struct WorkloadEnvSource {
  std::optional<WorkloadKeyRef> config_map_key_ref;
  std::optional<WorkloadKeyRef> secret_key_ref;
  std::optional<WorkloadFieldRef> field_ref;
  std::optional<WorkloadResourceFieldRef> resource_field_ref;
};
HV_SPEC_STRUCT_DECL(WorkloadEnvSource);

struct WorkloadEnv {
  std::string name;
  std::optional<std::string> value;
  std::optional<WorkloadEnvSource> value_from;
};
HV_SPEC_STRUCT_DECL(WorkloadEnv);

// ---- Volumes

struct WorkloadEmptyDir {
  std::optional<std::string> size_limit;  // a quantity, kept as written
  std::optional<std::string> medium;
};
HV_SPEC_STRUCT_DECL(WorkloadEmptyDir);

struct WorkloadKeyPath {
  std::string key;
  std::string path;  // the file inside the volume
};
HV_SPEC_STRUCT_DECL(WorkloadKeyPath);

// The ConfigMap or Secret of a projected source.
struct WorkloadProjectedObject {
  std::string name;
  std::vector<WorkloadKeyPath> items;
  std::optional<bool> optional;
};
HV_SPEC_STRUCT_DECL(WorkloadProjectedObject);

struct WorkloadFieldPath {
  std::string path;
  std::string field_path;
};
HV_SPEC_STRUCT_DECL(WorkloadFieldPath);

struct WorkloadDownwardApi {
  std::vector<WorkloadFieldPath> items;
};
HV_SPEC_STRUCT_DECL(WorkloadDownwardApi);

// One source of a projected volume; validation wants exactly one of the three.
struct WorkloadProjection {
  std::optional<WorkloadProjectedObject> config_map;
  std::optional<WorkloadProjectedObject> secret;
  std::optional<WorkloadDownwardApi> downward_api;
};
HV_SPEC_STRUCT_DECL(WorkloadProjection);

struct WorkloadProjected {
  std::vector<WorkloadProjection> sources;
};
HV_SPEC_STRUCT_DECL(WorkloadProjected);

// A volume mounts read-only unless `readOnly = false` is written. Validation wants exactly
// one of the five sources.
struct WorkloadVolume {
  std::string name;
  std::string mount_path;
  bool read_only = true;
  std::optional<std::string> config_map;
  std::optional<std::string> secret;
  std::optional<std::string> persistent_volume_claim;
  std::optional<WorkloadEmptyDir> empty_dir;
  std::optional<WorkloadProjected> projected;
};
HV_SPEC_STRUCT_DECL(WorkloadVolume);

// ---- Ports, scheduling, resources

struct WorkloadRoute {
  std::optional<std::string> name;
  std::optional<std::string> host;
};
HV_SPEC_STRUCT_DECL(WorkloadRoute);

struct WorkloadPort {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> protocol;
  std::vector<WorkloadRoute> routes;
};
HV_SPEC_STRUCT_DECL(WorkloadPort);

struct WorkloadSpread {
  std::string topology_key;
  std::uint32_t max_skew = 1;
  std::optional<std::string> when_unsatisfiable;
};
HV_SPEC_STRUCT_DECL(WorkloadSpread);

struct Toleration {
  std::optional<std::string> key;
  std::optional<std::string> operator_;
  std::optional<std::string> value;
  std::optional<std::string> effect;
};
HV_SPEC_STRUCT_DECL(Toleration);

// Scrapes one of the Workload's ports, named (not numbered).
struct WorkloadPodMonitor {
  std::string port;
  std::optional<std::string> path;
  std::optional<std::string> interval;        // a duration text
  std::optional<std::string> scrape_timeout;  // a duration text
};
HV_SPEC_STRUCT_DECL(WorkloadPodMonitor);

// Resource name (cpu, memory, ephemeral-storage) to quantity.
struct WorkloadResources {
  std::map<std::string, std::string> requests;
  std::map<std::string, std::string> limits;
};
HV_SPEC_STRUCT_DECL(WorkloadResources);

struct WorkloadPersistence {
  std::string size;  // a quantity, kept as written
  std::optional<std::string> storage_class;
};
HV_SPEC_STRUCT_DECL(WorkloadPersistence);

// ---- The body

struct Workload {
  std::string connector;  // <cluster>/<namespace>
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::string version;
  std::optional<std::string> image;  // a repository, without tag or digest
  std::uint32_t replicas = 1;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> pod_annotations;
  std::vector<WorkloadPort> ports;
  std::optional<WorkloadResources> resources;
  std::optional<WorkloadPersistence> persistence;
  std::vector<WorkloadVolume> volumes;
  std::optional<std::uint32_t> max_unavailable;
  std::map<std::string, std::string> node_selector;
  std::vector<Toleration> tolerations;
  std::optional<std::string> priority_class_name;
  std::vector<WorkloadSpread> topology_spread;
  std::vector<WorkloadEnv> env;
  std::optional<WorkloadPodMonitor> pod_monitor;
};
HV_SPEC_STRUCT_DECL(Workload);

}  // namespace hv::spec
