// The spec object validator: the rules a document's reader cannot express. The document
// rules (name, owner, directory, labels) run for every kind, then the rules of the body's
// kind. Every finding is a syntax-level error carrying the file path as given; the list is
// returned in the order the rules produced it, unsorted.
#pragma once

#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/metadata.hpp"
#include "hv/spec/spec_body.hpp"

namespace hv::spec {

// Checks one document that was read without error. `file` is its repository path with "/"
// separators. Never throws for any content and never stops early.
std::vector<core::Diagnostic> validate_spec_object(std::string_view file,
                                                   const Metadata& metadata,
                                                   const SpecObject& spec);

// The document rules alone, appended to `out` (name, owner, directory, labels).
void check_document_rules(std::string_view file, core::SpecKind kind, const Metadata& metadata,
                          std::vector<core::Diagnostic>& out);

}  // namespace hv::spec
