/* Syntax check of a JavaScript source: compiles it, never runs it. Part of libhv-mozjs.so's
   plain C interface; callers look the function up by name after hv_mozjs_init. */
#ifndef HV_MOZJS_JS_SYNTAX_H
#define HV_MOZJS_JS_SYNTAX_H

#include <stddef.h>
#include <stdint.h>

#include "hv/mozjs/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Outcome of one check. */
enum {
  HV_JS_SYNTAX_OK = 0,       /* the source compiled */
  HV_JS_SYNTAX_THROWN = 1,   /* compiling threw; see thrown_kind and the fields below */
  HV_JS_SYNTAX_SETUP = 2     /* the engine instance could not be made; message holds why */
};

/* What compiling threw. */
enum {
  HV_JS_THROWN_ERROR = 1,    /* an Error object (SyntaxError, InternalError, ...) */
  HV_JS_THROWN_STRING = 2,   /* a string (the engine throws "out of memory" this way) */
  HV_JS_THROWN_OTHER = 3     /* any other value; message holds its type name */
};

/* Every string is NUL-terminated UTF-8 allocated with malloc (free with hv_mozjs_free), or
   NULL where noted. */
typedef struct hv_js_syntax_result {
  int status;
  int thrown_kind;       /* set when status is HV_JS_SYNTAX_THROWN */
  /* Error object: its "message" converted to a string, "" when undefined, null or not
     convertible. String thrown: its text. Other value: the value's type name. Setup
     failure: what failed. */
  char* message;
  char* name;            /* Error object: its "name" when that is a string, else NULL */
  char* stack;           /* Error object: its "stack" converted to a string, else NULL */
  int has_line_number;   /* Error object: its "lineNumber" read as an unsigned 32-bit number */
  uint32_t line_number;
  uint32_t column_number; /* Error object: its 1-based "columnNumber", 0 when unknown */
} hv_js_syntax_result;

/* Compiles `length` bytes of UTF-8 `source` as a classic global script (not a module, not
   forced strict) named `file_name`, first line 1, in a fresh engine context with the standard
   built-in objects and a 64 MiB heap limit, on a thread of its own; the context is destroyed
   before returning. Writes the outcome to *out and returns out->status. */
HV_MOZJS_EXPORT int hv_js_syntax_check(const char* source, size_t length, const char* file_name,
                                       hv_js_syntax_result* out);

#ifdef __cplusplus
}
#endif

#endif
