// Access to libhv-mozjs.so, the JavaScript and WebAssembly engine library, which is opened on
// first use from the directory of the running executable.
#pragma once

#include <string>

namespace hv::core {

// The handle of the opened library (dlopen), opening it on the first call; thread-safe.
// Throws hv::Error when the library cannot be opened or the engine cannot start.
void* engine_library();

// The address of an exported symbol of the engine library. Throws hv::Error when missing.
void* engine_symbol(const char* name);

template <class Fn>
Fn engine_function(const char* name) {
  return reinterpret_cast<Fn>(engine_symbol(name));
}

}  // namespace hv::core
