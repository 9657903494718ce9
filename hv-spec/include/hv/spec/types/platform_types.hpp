// The platform-object bodies of the spec model (Workload, RolloutPolicy, ApprovalPolicy,
// Placement, Targets, Pipeline, Attachment, Secret, Usage) with their nested types, and one
// reading entry and one writer per body kind.
//
// Each deserialize_tracked_<kind> reads a whole `spec` value with a fresh path tracker: an
// object by its members, an array by the fields in declaration order, any other value fails
// with "struct <Kind>". A failure throws PathError, whose path() and error() are the recorded
// path and the bare message, and whose message() is "{path}: {message}" (the message alone at
// the root). Each serialize_<kind> writes the body back to a JSON object that reads back to
// an equal value.
#pragma once

#include "hv/core/json.hpp"
#include "hv/spec/types/attachment_types.hpp"
#include "hv/spec/types/pipeline_types.hpp"
#include "hv/spec/types/placement_types.hpp"
#include "hv/spec/types/policy_types.hpp"
#include "hv/spec/types/secret_types.hpp"
#include "hv/spec/types/targets_types.hpp"
#include "hv/spec/types/usage_types.hpp"
#include "hv/spec/types/workload_types.hpp"

namespace hv::spec {

Secret deserialize_tracked_secret(Json value);
Usage deserialize_tracked_usage(Json value);
Workload deserialize_tracked_workload(Json value);
RolloutPolicy deserialize_tracked_rollout_policy(Json value);
ApprovalPolicy deserialize_tracked_approval_policy(Json value);
Placement deserialize_tracked_placement(Json value);
Targets deserialize_tracked_targets(Json value);
Pipeline deserialize_tracked_pipeline(Json value);
Attachment deserialize_tracked_attachment(Json value);

Json serialize_secret(const Secret& value);
Json serialize_usage(const Usage& value);
Json serialize_workload(const Workload& value);
Json serialize_rollout_policy(const RolloutPolicy& value);
Json serialize_approval_policy(const ApprovalPolicy& value);
Json serialize_placement(const Placement& value);
Json serialize_targets(const Targets& value);
Json serialize_pipeline(const Pipeline& value);
Json serialize_attachment(const Attachment& value);

}  // namespace hv::spec
