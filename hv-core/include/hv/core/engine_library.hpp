// Access to libhv-mozjs.so, the JavaScript and WebAssembly engine library, which is opened on
// first use from the program's own library folder (see own_library_dirs).
#pragma once

#include <string>

namespace hv::core {

// The address of an exported symbol of the engine library, opening the library and starting
// the engine on the first call; thread-safe. Throws hv::Error when the library cannot be
// opened, the engine cannot start or the symbol is missing.
void* engine_symbol(const char* name);

template <class Fn>
Fn engine_function(const char* name) {
  return reinterpret_cast<Fn>(engine_symbol(name));
}

}  // namespace hv::core
