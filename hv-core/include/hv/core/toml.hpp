// The one way this program includes the TOML reader (toml++), so that every component sees
// it built the same way.
//
// The reader's internal checks report instead of aborting: a failed check prints one line
// on standard error in builds with assertions (Debug, sanitizers) and is skipped otherwise.
// It is never turned into an optimiser assumption, which a failed check would make undefined
// behaviour (some inputs do fail them). Texts from outside go through toml_guard.hpp first.
#pragma once

#include <toml++/impl/preprocessor.h>

namespace hv::core {
// Writes "TOML reader check failed: <expr> (<file>:<line>)" to standard error and returns.
void toml_check_failed(const char* expr, const char* file, int line) noexcept;
}  // namespace hv::core

#undef TOML_ASSERT
#undef TOML_ASSERT_ASSUME
#ifdef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#else
#define TOML_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::hv::core::toml_check_failed(#expr, __FILE__, __LINE__))
#endif
#define TOML_ASSERT_ASSUME(expr) TOML_ASSERT(expr)

#include <toml++/toml.h>
