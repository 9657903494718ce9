#include "hv/core/shared_library.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "hv/core/error.hpp"

namespace hv::core {

std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

SharedLibrary::SharedLibrary(std::vector<std::string> sonames) : sonames_(std::move(sonames)) {}

void SharedLibrary::open() {
  std::string why;
  for (const std::string& name : sonames_) {
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) return;
    const char* text = ::dlerror();
    if (why.empty()) why = text != nullptr ? text : "unknown error";
  }
  failure_ = "cannot load " + (sonames_.empty() ? std::string("a library") : sonames_.front()) +
             (why.empty() ? std::string() : ": " + why);
}

void* SharedLibrary::symbol(const char* name) {
  std::call_once(once_, [this] { open(); });
  if (handle_ == nullptr) throw Error(failure_);
  void* sym = ::dlsym(handle_, name);
  if (sym == nullptr) throw Error(sonames_.front() + " has no function " + name);
  return sym;
}

}  // namespace hv::core
