/*
 * Renders a usage error as text, with its message quoted.
 */
#include "hv/cmd/value_enums.hpp"

#include "hv/core/text.hpp"

namespace hv::cmd {

std::string debug_form(const hv::UsageError& e) { return "UsageError(" + hv::core::quoted(e.message()) + ")"; }

}  // namespace hv::cmd
