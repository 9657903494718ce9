/*
 * Offers plain named functions for converting the platform types from and to JSON. Each one only
 * fixes the type and hands over to the deserialize_tracked or serialize_value template, so a rule
 * for reading or writing a type belongs there or with the type, not here.
 */
#include "hv/spec/types/platform_types.hpp"

#include <utility>

namespace hv::spec {

// Here and in the functions below, the tree is taken by value and moved on: a caller that passes a
// temporary or moves its own saves a deep copy, and one that passes a named value keeps it
// unchanged.
Secret deserialize_tracked_secret(Json value) {
  return deserialize_tracked<Secret>(std::move(value));
}
Usage deserialize_tracked_usage(Json value) { return deserialize_tracked<Usage>(std::move(value)); }
Workload deserialize_tracked_workload(Json value) {
  return deserialize_tracked<Workload>(std::move(value));
}
RolloutPolicy deserialize_tracked_rollout_policy(Json value) {
  return deserialize_tracked<RolloutPolicy>(std::move(value));
}
ApprovalPolicy deserialize_tracked_approval_policy(Json value) {
  return deserialize_tracked<ApprovalPolicy>(std::move(value));
}
Placement deserialize_tracked_placement(Json value) {
  return deserialize_tracked<Placement>(std::move(value));
}
Targets deserialize_tracked_targets(Json value) {
  return deserialize_tracked<Targets>(std::move(value));
}
Pipeline deserialize_tracked_pipeline(Json value) {
  return deserialize_tracked<Pipeline>(std::move(value));
}
Attachment deserialize_tracked_attachment(Json value) {
  return deserialize_tracked<Attachment>(std::move(value));
}

// The serializers only read their argument and return a new tree.
Json serialize_secret(const Secret& value) { return serialize_value(value); }
Json serialize_usage(const Usage& value) { return serialize_value(value); }
Json serialize_workload(const Workload& value) { return serialize_value(value); }
Json serialize_rollout_policy(const RolloutPolicy& value) { return serialize_value(value); }
Json serialize_approval_policy(const ApprovalPolicy& value) { return serialize_value(value); }
Json serialize_placement(const Placement& value) { return serialize_value(value); }
Json serialize_targets(const Targets& value) { return serialize_value(value); }
Json serialize_pipeline(const Pipeline& value) { return serialize_value(value); }
Json serialize_attachment(const Attachment& value) { return serialize_value(value); }

}  // namespace hv::spec
