// The spec-file loader behind the recording import's canonicalizer seam.
#pragma once

#include "hv/runner/import.hpp"

namespace hv::cmd {

// A SpecCanonicalizer that loads the text as the spec file at the path (path rule, limits,
// schema, validation) and gives its canonical text, or the messages of the loader's
// diagnostics in the loader's order.
runner::SpecCanonicalizer spec_file_canonicalizer();

}  // namespace hv::cmd
