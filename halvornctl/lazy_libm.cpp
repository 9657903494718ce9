// The functions of the C maths library this program calls (through toml++, ICU and the C++
// library's number reading) are taken from it on first use rather than at every start: loading
// libm costs a short command about a third of a millisecond, and most runs call none of them.
// Each function here hands its arguments to the library's own, unchanged.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

struct MathLibrary {
  double (*pow)(double, double);
  double (*log)(double);
  double (*fmod)(double, double);
  double (*frexp)(double, int*);
  double (*ldexp)(double, int);
  double (*modf)(double, double*);
  int (*fegetround)();
  int (*fesetround)(int);
};

template <typename F>
void take(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(library, name));
  if (into == nullptr) {
    std::fprintf(stderr, "halvornctl: the maths library has no %s: %s\n", name, ::dlerror());
    std::abort();
  }
}

const MathLibrary& math() {
  static const MathLibrary library = [] {
    // Loading may set errno; the caller sees only what the function itself sets.
    const int saved = errno;
    void* handle = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "halvornctl: cannot load the maths library: %s\n", ::dlerror());
      std::abort();
    }
    MathLibrary m{};
    take(handle, "pow", m.pow);
    take(handle, "log", m.log);
    take(handle, "fmod", m.fmod);
    take(handle, "frexp", m.frexp);
    take(handle, "ldexp", m.ldexp);
    take(handle, "modf", m.modf);
    take(handle, "fegetround", m.fegetround);
    take(handle, "fesetround", m.fesetround);
    errno = saved;
    return m;
  }();
  return library;
}

}  // namespace

// (frexp, ldexp and modf, which the C library defines as well, are exported, so a library
// opened later calls them through here too: the same functions underneath.)
extern "C" {
double pow(double x, double y) { return math().pow(x, y); }
double log(double x) { return math().log(x); }
double fmod(double x, double y) { return math().fmod(x, y); }
double frexp(double x, int* exponent) { return math().frexp(x, exponent); }
double ldexp(double x, int exponent) { return math().ldexp(x, exponent); }
double modf(double x, double* whole) { return math().modf(x, whole); }
int fegetround() { return math().fegetround(); }
int fesetround(int mode) { return math().fesetround(mode); }
}
