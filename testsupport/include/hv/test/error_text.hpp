// The whole text of the error an action throws, for comparing against the expected message.
#pragma once

#include <functional>
#include <string>

#include "hv/core/error.hpp"

namespace hv::cmd::testing {

// e.full() of the E thrown by `f`, or "(no error)" when it throws none of that type.
template <class E = hv::Error>
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.full();
  }
  return "(no error)";
}

}  // namespace hv::cmd::testing
