/* The C interface of libhv-mozjs.so. Everything crossing it is plain C so that the library
   can be opened with dlopen and its symbols looked up by name. */
#ifndef HV_MOZJS_ENGINE_H
#define HV_MOZJS_ENGINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HV_MOZJS_EXPORT __attribute__((visibility("default")))

/* Starts the engine once per process; later calls do nothing. Returns 0 on success. */
HV_MOZJS_EXPORT int hv_mozjs_init(void);

/* Frees memory handed out by this library. */
HV_MOZJS_EXPORT void hv_mozjs_free(void* p);

#ifdef __cplusplus
}
#endif

#endif
