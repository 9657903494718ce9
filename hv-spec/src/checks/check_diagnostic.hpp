// The one shape of the diagnostics the spec checks append.
#pragma once

#include <string>
#include <string_view>

#include "hv/core/diagnostic.hpp"
#include "hv/core/diagnostic_builders.hpp"

namespace hv::spec::checks_detail {

inline core::Diagnostic check_diagnostic(std::string_view file, std::string_view path,
                                         std::string_view code, std::string message) {
  core::Diagnostic d =
      core::new_diagnostic_owned(core::Level::Syntax, code, std::move(message));
  d.file = std::string(file);
  d.path = std::string(path);
  return d;
}

}  // namespace hv::spec::checks_detail
