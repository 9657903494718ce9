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
HV_SPEC_STRUCT(WorkloadKeyRef,
    req("name", &WorkloadKeyRef::name),
    req("key", &WorkloadKeyRef::key),
    opt("optional", &WorkloadKeyRef::optional))

struct WorkloadFieldRef {
  std::string field_path;
};
HV_SPEC_STRUCT(WorkloadFieldRef, req("fieldPath", &WorkloadFieldRef::field_path))

struct WorkloadResourceFieldRef {
  std::string resource;
  std::optional<std::string> divisor;  // a quantity, kept as written
};
HV_SPEC_STRUCT(WorkloadResourceFieldRef,
    req("resource", &WorkloadResourceFieldRef::resource),
    opt("divisor", &WorkloadResourceFieldRef::divisor))

// Which reference a variable takes its value from; validation wants exactly one.
struct WorkloadEnvSource {
  std::optional<WorkloadKeyRef> config_map_key_ref;
  std::optional<WorkloadKeyRef> secret_key_ref;
  std::optional<WorkloadFieldRef> field_ref;
  std::optional<WorkloadResourceFieldRef> resource_field_ref;
};
HV_SPEC_STRUCT(WorkloadEnvSource,
    opt("configMapKeyRef", &WorkloadEnvSource::config_map_key_ref),
    opt("secretKeyRef", &WorkloadEnvSource::secret_key_ref),
    opt("fieldRef", &WorkloadEnvSource::field_ref),
    opt("resourceFieldRef", &WorkloadEnvSource::resource_field_ref))

struct WorkloadEnv {
  std::string name;
  std::optional<std::string> value;
  std::optional<WorkloadEnvSource> value_from;
};
HV_SPEC_STRUCT(WorkloadEnv,
    req("name", &WorkloadEnv::name),
    opt("value", &WorkloadEnv::value),
    opt("valueFrom", &WorkloadEnv::value_from))

// ---- Volumes

struct WorkloadEmptyDir {
  std::optional<std::string> size_limit;  // a quantity, kept as written
  std::optional<std::string> medium;
};
HV_SPEC_STRUCT(WorkloadEmptyDir,
    opt("sizeLimit", &WorkloadEmptyDir::size_limit),
    opt("medium", &WorkloadEmptyDir::medium))

struct WorkloadKeyPath {
  std::string key;
  std::string path;  // the file inside the volume
};
HV_SPEC_STRUCT(WorkloadKeyPath,
    req("key", &WorkloadKeyPath::key),
    req("path", &WorkloadKeyPath::path))

// The ConfigMap or Secret of a projected source.
struct WorkloadProjectedObject {
  std::string name;
  std::vector<WorkloadKeyPath> items;
  std::optional<bool> optional;
};
HV_SPEC_STRUCT(WorkloadProjectedObject,
    req("name", &WorkloadProjectedObject::name),
    def("items", &WorkloadProjectedObject::items).omit_default(),
    opt("optional", &WorkloadProjectedObject::optional))

struct WorkloadFieldPath {
  std::string path;
  std::string field_path;
};
HV_SPEC_STRUCT(WorkloadFieldPath,
    req("path", &WorkloadFieldPath::path),
    req("fieldPath", &WorkloadFieldPath::field_path))

struct WorkloadDownwardApi {
  std::vector<WorkloadFieldPath> items;
};
HV_SPEC_STRUCT(WorkloadDownwardApi, req("items", &WorkloadDownwardApi::items))

// One source of a projected volume; validation wants exactly one of the three.
struct WorkloadProjection {
  std::optional<WorkloadProjectedObject> config_map;
  std::optional<WorkloadProjectedObject> secret;
  std::optional<WorkloadDownwardApi> downward_api;
};
HV_SPEC_STRUCT(WorkloadProjection,
    opt("configMap", &WorkloadProjection::config_map),
    opt("secret", &WorkloadProjection::secret),
    opt("downwardAPI", &WorkloadProjection::downward_api))

struct WorkloadProjected {
  std::vector<WorkloadProjection> sources;
};
HV_SPEC_STRUCT(WorkloadProjected, req("sources", &WorkloadProjected::sources))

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
HV_SPEC_STRUCT(WorkloadVolume,
    req("name", &WorkloadVolume::name),
    req("mountPath", &WorkloadVolume::mount_path),
    def("readOnly", &WorkloadVolume::read_only),
    opt("configMap", &WorkloadVolume::config_map),
    opt("secret", &WorkloadVolume::secret),
    opt("persistentVolumeClaim", &WorkloadVolume::persistent_volume_claim),
    opt("emptyDir", &WorkloadVolume::empty_dir),
    opt("projected", &WorkloadVolume::projected))

// ---- Ports, scheduling, resources

struct WorkloadRoute {
  std::optional<std::string> name;
  std::optional<std::string> host;
};
HV_SPEC_STRUCT(WorkloadRoute,
    opt("name", &WorkloadRoute::name),
    opt("host", &WorkloadRoute::host))

struct WorkloadPort {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> protocol;
  std::vector<WorkloadRoute> routes;
};
HV_SPEC_STRUCT(WorkloadPort,
    req("name", &WorkloadPort::name),
    req("port", &WorkloadPort::port),
    opt("protocol", &WorkloadPort::protocol),
    def("routes", &WorkloadPort::routes).omit_default())

struct WorkloadSpread {
  std::string topology_key;
  std::uint32_t max_skew = 1;
  std::optional<std::string> when_unsatisfiable;
};
HV_SPEC_STRUCT(WorkloadSpread,
    req("topologyKey", &WorkloadSpread::topology_key),
    def("maxSkew", &WorkloadSpread::max_skew),
    opt("whenUnsatisfiable", &WorkloadSpread::when_unsatisfiable))

struct Toleration {
  std::optional<std::string> key;
  std::optional<std::string> operator_;
  std::optional<std::string> value;
  std::optional<std::string> effect;
};
HV_SPEC_STRUCT(Toleration,
    opt("key", &Toleration::key),
    opt("operator", &Toleration::operator_),
    opt("value", &Toleration::value),
    opt("effect", &Toleration::effect))

// Scrapes one of the Workload's ports, named (not numbered).
struct WorkloadPodMonitor {
  std::string port;
  std::optional<std::string> path;
  std::optional<std::string> interval;        // a duration text
  std::optional<std::string> scrape_timeout;  // a duration text
};
HV_SPEC_STRUCT(WorkloadPodMonitor,
    req("port", &WorkloadPodMonitor::port),
    opt("path", &WorkloadPodMonitor::path),
    opt("interval", &WorkloadPodMonitor::interval),
    opt("scrapeTimeout", &WorkloadPodMonitor::scrape_timeout))

// Resource name (cpu, memory, ephemeral-storage) to quantity.
struct WorkloadResources {
  std::map<std::string, std::string> requests;
  std::map<std::string, std::string> limits;
};
HV_SPEC_STRUCT(WorkloadResources,
    def("requests", &WorkloadResources::requests).omit_default(),
    def("limits", &WorkloadResources::limits).omit_default())

struct WorkloadPersistence {
  std::string size;  // a quantity, kept as written
  std::optional<std::string> storage_class;
};
HV_SPEC_STRUCT(WorkloadPersistence,
    req("size", &WorkloadPersistence::size),
    opt("storageClass", &WorkloadPersistence::storage_class))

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
HV_SPEC_STRUCT(Workload,
    req("connector", &Workload::connector),
    req("agentKind", &Workload::agent_kind),
    req("version", &Workload::version),
    opt("image", &Workload::image),
    def("replicas", &Workload::replicas),
    def("labels", &Workload::labels).omit_default(),
    def("podAnnotations", &Workload::pod_annotations).omit_default(),
    def("ports", &Workload::ports).omit_default(),
    opt("resources", &Workload::resources),
    opt("persistence", &Workload::persistence),
    def("volumes", &Workload::volumes).omit_default(),
    opt("maxUnavailable", &Workload::max_unavailable),
    def("nodeSelector", &Workload::node_selector).omit_default(),
    def("tolerations", &Workload::tolerations).omit_default(),
    opt("priorityClassName", &Workload::priority_class_name),
    def("topologySpread", &Workload::topology_spread).omit_default(),
    def("env", &Workload::env).omit_default(),
    opt("podMonitor", &Workload::pod_monitor))

}  // namespace hv::spec
