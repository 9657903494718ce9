// Services of the engine library for its own units (not part of the C interface).
#pragma once

#include <cstddef>
#include <string>

namespace hv::mozjs {

// Lower-case hexadecimal digits of `length` bytes.
std::string hex_text(const void* bytes, std::size_t length);

// Makes the engine shut down when the process exits (its helper threads must be stopped
// before static destructors run, or exit crashes once a context has existed), calling `hook`
// first. Hooks run in the reverse order of registration; each must leave no context alive.
// `hook` may be null to request the shutdown alone. The process waits at most half a second
// for the hooks and the shutdown (the engine may still compile in the background for a run
// that has ended); past that it ends at once with its exit status, its standard streams
// flushed, without the static destructors.
void shut_down_at_exit(void (*hook)());

// Whether the build ids of the engine and of this library are known: only then is the
// engine's build id (which tags its saved compiled code) specific to this very build.
bool engine_build_known();

}  // namespace hv::mozjs
