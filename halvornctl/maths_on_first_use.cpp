// The maths library (libm) is opened on first use. The program's own calls of its functions
// (from toml++, ICU and the C++ library's number reading) are linked to the wrappers below
// (the linker's --wrap, halvornctl/CMakeLists.txt), so that only the C library is loaded at
// start. No function of the C or maths library is defined or exported: a library loaded later
// calls libm's own functions directly.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"

namespace {

hv::core::SharedLibrary& maths_library() {
  static hv::core::SharedLibrary library({"libm.so.6"});
  return library;
}

// The function `name` of the maths library. Its callers cannot take an exception (the C++
// library's number reading is noexcept), and a system without libm cannot run the program
// anyway: a failure ends it with the reason.
template <typename F>
F maths_function(const char* name) noexcept {
  // Opening the library may set errno; the caller sees only what the function itself sets.
  const int saved = errno;
  try {
    const F f = maths_library().function<F>(name);
    errno = saved;
    return f;
  } catch (const hv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.full().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" {
double __wrap_pow(double x, double y) {
  static const auto f = maths_function<double (*)(double, double)>("pow");
  return f(x, y);
}
double __wrap_log(double x) {
  static const auto f = maths_function<double (*)(double)>("log");
  return f(x);
}
double __wrap_fmod(double x, double y) {
  static const auto f = maths_function<double (*)(double, double)>("fmod");
  return f(x, y);
}
double __wrap_frexp(double x, int* exponent) {
  static const auto f = maths_function<double (*)(double, int*)>("frexp");
  return f(x, exponent);
}
double __wrap_ldexp(double x, int exponent) {
  static const auto f = maths_function<double (*)(double, int)>("ldexp");
  return f(x, exponent);
}
double __wrap_modf(double x, double* whole) {
  static const auto f = maths_function<double (*)(double, double*)>("modf");
  return f(x, whole);
}
int __wrap_fegetround() {
  static const auto f = maths_function<int (*)()>("fegetround");
  return f();
}
int __wrap_fesetround(int mode) {
  static const auto f = maths_function<int (*)(int)>("fesetround");
  return f(mode);
}
}
