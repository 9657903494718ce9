// The descriptors of the types declared in hv/spec/types/workload_types.hpp.
#include "hv/spec/types/workload_types.hpp"

namespace hv::spec {

// Describes a workload and its nested parts as key tables, with many keys spelled as in Kubernetes
// pod specs, so their exact case matters, as in downwardAPI. A volume joins what Kubernetes splits
// into volume and mount: name, mountPath and the source sit in one object. Volume sources and
// environment value sources are each optional, so these tables accept none or several of them.
// readOnly, maxSkew and replicas are the defaulted keys written even at their defaults. operator_
// has its underscore because operator is a C++ keyword. A workload must name its connector,
// agentKind and version; the rest can be left out.
HV_SPEC_STRUCT_DEF(WorkloadKeyRef,
    req("name", &WorkloadKeyRef::name),
    req("key", &WorkloadKeyRef::key),
    opt("optional", &WorkloadKeyRef::optional))

HV_SPEC_STRUCT_DEF(WorkloadFieldRef, req("fieldPath", &WorkloadFieldRef::field_path))

HV_SPEC_STRUCT_DEF(WorkloadResourceFieldRef,
    req("resource", &WorkloadResourceFieldRef::resource),
    opt("divisor", &WorkloadResourceFieldRef::divisor))

HV_SPEC_STRUCT_DEF(WorkloadEnvSource,
    opt("configMapKeyRef", &WorkloadEnvSource::config_map_key_ref),
    opt("secretKeyRef", &WorkloadEnvSource::secret_key_ref),
    opt("fieldRef", &WorkloadEnvSource::field_ref),
    opt("resourceFieldRef", &WorkloadEnvSource::resource_field_ref))

HV_SPEC_STRUCT_DEF(WorkloadEnv,
    req("name", &WorkloadEnv::name),
    opt("value", &WorkloadEnv::value),
    opt("valueFrom", &WorkloadEnv::value_from))

HV_SPEC_STRUCT_DEF(WorkloadEmptyDir,
    opt("sizeLimit", &WorkloadEmptyDir::size_limit),
    opt("medium", &WorkloadEmptyDir::medium))

HV_SPEC_STRUCT_DEF(WorkloadKeyPath,
    req("key", &WorkloadKeyPath::key),
    req("path", &WorkloadKeyPath::path))

HV_SPEC_STRUCT_DEF(WorkloadProjectedObject,
    req("name", &WorkloadProjectedObject::name),
    def("items", &WorkloadProjectedObject::items).omit_default(),
    opt("optional", &WorkloadProjectedObject::optional))

HV_SPEC_STRUCT_DEF(WorkloadFieldPath,
    req("path", &WorkloadFieldPath::path),
    req("fieldPath", &WorkloadFieldPath::field_path))

HV_SPEC_STRUCT_DEF(WorkloadDownwardApi, req("items", &WorkloadDownwardApi::items))

HV_SPEC_STRUCT_DEF(WorkloadProjection,
    opt("configMap", &WorkloadProjection::config_map),
    opt("secret", &WorkloadProjection::secret),
    opt("downwardAPI", &WorkloadProjection::downward_api))

HV_SPEC_STRUCT_DEF(WorkloadProjected, req("sources", &WorkloadProjected::sources))

HV_SPEC_STRUCT_DEF(WorkloadVolume,
    req("name", &WorkloadVolume::name),
    req("mountPath", &WorkloadVolume::mount_path),
    def("readOnly", &WorkloadVolume::read_only),
    opt("configMap", &WorkloadVolume::config_map),
    opt("secret", &WorkloadVolume::secret),
    opt("persistentVolumeClaim", &WorkloadVolume::persistent_volume_claim),
    opt("emptyDir", &WorkloadVolume::empty_dir),
    opt("projected", &WorkloadVolume::projected))

HV_SPEC_STRUCT_DEF(WorkloadRoute,
    opt("name", &WorkloadRoute::name),
    opt("host", &WorkloadRoute::host))

HV_SPEC_STRUCT_DEF(WorkloadPort,
    req("name", &WorkloadPort::name),
    req("port", &WorkloadPort::port),
    opt("protocol", &WorkloadPort::protocol),
    def("routes", &WorkloadPort::routes).omit_default())

HV_SPEC_STRUCT_DEF(WorkloadSpread,
    req("topologyKey", &WorkloadSpread::topology_key),
    def("maxSkew", &WorkloadSpread::max_skew),
    opt("whenUnsatisfiable", &WorkloadSpread::when_unsatisfiable))

HV_SPEC_STRUCT_DEF(Toleration,
    opt("key", &Toleration::key),
    opt("operator", &Toleration::operator_),
    opt("value", &Toleration::value),
    opt("effect", &Toleration::effect))

HV_SPEC_STRUCT_DEF(WorkloadPodMonitor,
    req("port", &WorkloadPodMonitor::port),
    opt("path", &WorkloadPodMonitor::path),
    opt("interval", &WorkloadPodMonitor::interval),
    opt("scrapeTimeout", &WorkloadPodMonitor::scrape_timeout))

HV_SPEC_STRUCT_DEF(WorkloadResources,
    def("requests", &WorkloadResources::requests).omit_default(),
    def("limits", &WorkloadResources::limits).omit_default())

HV_SPEC_STRUCT_DEF(WorkloadPersistence,
    req("size", &WorkloadPersistence::size),
    opt("storageClass", &WorkloadPersistence::storage_class))

HV_SPEC_STRUCT_DEF(Workload,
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
