// Compiled into each of the program's own shared libraries: the build the library comes from,
// which the program reads and compares with its own when it opens the library, before it
// calls anything of it (SharedLibrary::own).
#include "hv_build_id.hpp"

extern "C" {
__attribute__((visibility("default"))) extern const char hv_build_id[];
__attribute__((visibility("default"))) const char hv_build_id[] = HV_BUILD_ID;
}
