/* WebAssembly in the engine library: compiling modules and running WASI preview 1 commands.

   The caller (the tool host) validates and rewrites a module before it gets here; this
   interface only compiles the bytes it is given and runs one command per call in a fresh
   context with our own WASI preview 1 functions: standard input from memory, two capped
   output pipes, a fixed wall clock, fixed random bytes, no environment and no directories. */
#ifndef HV_MOZJS_WASM_H
#define HV_MOZJS_WASM_H

#include <stddef.h>
#include <stdint.h>

#include "hv/mozjs/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An engine: the epoch counter that time limits are measured in, and the runs that wait
   for it. Reference-counted; every function may be called from any thread. */
typedef struct hv_wasm_engine hv_wasm_engine;

/* A compiled module, shareable between threads and runs. Reference-counted. */
typedef struct hv_wasm_module hv_wasm_module;

/* What decides whether a compiled module can be used by this engine: the engine's
   version, the target, the WASI host's version and the build of the engine and of this
   library with the processor's features. A static text. */
HV_MOZJS_EXPORT const char* hv_wasm_engine_description(void);

/* A new engine with epoch 0 and one reference. On failure returns NULL and sets *error to
   a text to be freed with hv_mozjs_free. */
HV_MOZJS_EXPORT hv_wasm_engine* hv_wasm_engine_new(char** error);
HV_MOZJS_EXPORT void hv_wasm_engine_retain(hv_wasm_engine* engine);
HV_MOZJS_EXPORT void hv_wasm_engine_release(hv_wasm_engine* engine);

/* The current epoch. */
HV_MOZJS_EXPORT uint64_t hv_wasm_engine_epoch(hv_wasm_engine* engine);

/* Adds one to the epoch and interrupts every run whose deadline it has reached. */
HV_MOZJS_EXPORT void hv_wasm_engine_increment_epoch(hv_wasm_engine* engine);

/* Compiles module bytes with the engine's optimising tier alone, all of it before the call
   returns (nothing of it goes on in the background). On failure returns NULL and sets *error
   (free with hv_mozjs_free) to the engine's message. */
HV_MOZJS_EXPORT hv_wasm_module* hv_wasm_module_compile(hv_wasm_engine* engine,
                                                       const uint8_t* bytes, size_t length,
                                                       char** error);
/* Compiles module bytes as hv_wasm_module_compile does, with the baseline tier alone, whose
   cost grows with the code and nothing else. */
HV_MOZJS_EXPORT hv_wasm_module* hv_wasm_module_compile_baseline(hv_wasm_engine* engine,
                                                                const uint8_t* bytes, size_t length,
                                                                char** error);
HV_MOZJS_EXPORT void hv_wasm_module_release(hv_wasm_module* module);

/* Compiles module bytes with the optimising tier alone, on a context of its own (as the
   background fill does, in a process of its own), and hands out the engine's saved form of
   the result:
   *encoding (free with hv_mozjs_free) and its length. Returns 0, or -1 with *error set. Only
   this build of the engine library, on a processor with the same features, takes the
   encoding back; the engine description names both. */
HV_MOZJS_EXPORT int hv_wasm_module_encode(const uint8_t* bytes, size_t length, uint8_t** encoding,
                                          size_t* encoding_length, char** error);

/* The module saved by hv_wasm_module_encode. The engine trusts the encoding as its own
   compiled code: only pass what hv_wasm_module_encode gave, unchanged. On failure returns
   NULL and sets *error. */
HV_MOZJS_EXPORT hv_wasm_module* hv_wasm_module_decode(hv_wasm_engine* engine,
                                                      const uint8_t* encoding, size_t length,
                                                      char** error);

typedef struct hv_wasm_run_options {
  const uint8_t* stdin_data; /* standard input, then end of file */
  size_t stdin_length;
  size_t stdout_capacity; /* a write that does not fit traps the module */
  size_t stderr_capacity;
  const char* const* args; /* the argument list */
  size_t arg_count;
  uint64_t wall_clock_ns; /* what the real-time clock reads, since the Unix epoch */
  uint64_t deadline_epoch; /* the run is interrupted once the epoch reaches this value */
  /* NULL, or the name of an exported i32 global that holds non-zero once the module ran
     out of fuel. */
  const char* fuel_flag_export;
  /* NULL, or the text of the trap to report in place of calling "_start" once the module is
     instantiated (the caller found the export missing or of the wrong type). */
  const char* start_error;
} hv_wasm_run_options;

enum {
  HV_WASM_RUN_OK = 0,          /* "_start" returned */
  HV_WASM_RUN_EXIT = 1,        /* the module called proc_exit; exit_code holds the status */
  HV_WASM_RUN_INTERRUPTED = 2, /* the deadline was reached */
  HV_WASM_RUN_OUT_OF_FUEL = 3, /* the fuel flag was set when the module trapped */
  HV_WASM_RUN_TRAP = 4         /* anything else; message holds the engine's text */
};

typedef struct hv_wasm_run_result {
  int outcome;
  int32_t exit_code;
  char* message; /* HV_WASM_RUN_TRAP only, else NULL */
  uint8_t* stdout_data;
  size_t stdout_length;
  uint8_t* stderr_data;
  size_t stderr_length;
} hv_wasm_run_result;

/* Instantiates the module in a new context on the calling thread, calls its "_start" export
   and fills *result, which must be freed with hv_wasm_run_result_free. */
HV_MOZJS_EXPORT void hv_wasm_run(hv_wasm_engine* engine, const hv_wasm_module* module,
                                 const hv_wasm_run_options* options, hv_wasm_run_result* result);
HV_MOZJS_EXPORT void hv_wasm_run_result_free(hv_wasm_run_result* result);

#ifdef __cplusplus
}
#endif

#endif
