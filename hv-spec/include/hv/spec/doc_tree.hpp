// A typed spec document, and the JSON value tree it is written back as: the tree the
// canonical writer turns into the document's canonical text. What the readers dropped,
// normalised or filled in is what the tree shows.
#pragma once

#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"
#include "hv/spec/instance_tables.hpp"
#include "hv/spec/metadata.hpp"
#include "hv/spec/spec_body.hpp"

namespace hv::spec {

// A read spec document. `apiVersion` is not kept: only "v1" is read, and "v1" is written.
struct SpecDocument {
  core::SpecKind kind = core::SpecKind::Layer;
  Metadata metadata;
  SpecObject spec;
};

// {"apiVersion": "v1", "kind": kind name, "metadata": ..., "spec": spec_body_to_json}.
Json spec_to_json(const SpecDocument& document);

// The body object. Layer, Route and Template are built key by key, leaving out what is empty
// or unset; every other kind is its type's writer.
Json spec_body_to_json(const SpecObject& spec);

// Instance key to instance object: `ensure` ("absent") only for an absent instance,
// `options` when not empty, `merge` (each path as its joined key text, to "append") when not
// empty, `raw` and `notes` when set.
Json instances_to_json(const InstanceMap& instances);

}  // namespace hv::spec
