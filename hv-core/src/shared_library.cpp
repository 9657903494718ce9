#include "hv/core/shared_library.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "hv/core/error.hpp"
#include "hv_build_id.hpp"

namespace hv::core {

namespace {

// Empty when the library at `path` (open as `handle`) comes from this program's build, else why
// it is refused: a library of another build may read its input by other rules or expect other
// calls, and none of its functions is called. Its build id is a text, read, not a function; its
// initialisers (and those of the libraries it needs) have run when it was loaded.
std::string other_build(void* handle, const std::string& path) {
  const auto* theirs = static_cast<const char*>(::dlsym(handle, "hv_build_id"));
  if (theirs != nullptr && std::string_view(theirs) == HV_BUILD_ID) return {};
  return path + " comes from another build (" + (theirs != nullptr ? std::string(theirs) : "no build id") +
         ") than this program (" + HV_BUILD_ID + "): install halvornctl with its libraries (cmake --install)";
}

}  // namespace

const char* program_build_id() noexcept { return HV_BUILD_ID; }

// Opened on first use. Measured (bench/start_devices.sh, processor time, linked as usual over
// opened on first use): 1.33-1.55x on --version, --help, status and diff.
SharedLibrary& crypto_library() {
  static SharedLibrary library({"libcrypto.so.3"});
  return library;
}

std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> own_library_dirs() {
  const std::string dir = program_dir();
  const auto slash = dir.rfind('/');
  std::vector<std::string> dirs;
  // Installed: <prefix>/bin/halvornctl with its libraries in <prefix>/lib/halvornctl.
  if (slash != std::string::npos && dir.compare(slash + 1, std::string::npos, "bin") == 0)
    dirs.push_back(dir.substr(0, slash) + "/lib/halvornctl");
  dirs.push_back(dir);
  return dirs;
}

std::string own_library_path(const std::string& file) {
  const std::vector<std::string> dirs = own_library_dirs();
  for (const std::string& dir : dirs) {
    std::string path = dir + "/" + file;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  std::string where;
  for (std::size_t i = 0; i < dirs.size(); ++i)
    where += (i == 0 ? "" : i + 1 == dirs.size() ? " and " : ", ") + dirs[i];
  throw Error("cannot find " + file + " (looked in " + where +
              "): halvornctl must be installed with its libraries (cmake --install)");
}

SharedLibrary::SharedLibrary(std::vector<std::string> sonames) : sonames_(std::move(sonames)) {}

SharedLibrary::SharedLibrary(OwnTag, std::string file) : sonames_{std::move(file)}, own_(true) {}

SharedLibrary SharedLibrary::own(std::string file) { return SharedLibrary(OwnTag{}, std::move(file)); }

void SharedLibrary::open() {
  if (own_) {
    std::string path;
    try {
      path = own_library_path(sonames_.front());
    } catch (const Error& e) {
      failure_ = e.message();
      return;
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      failure_ = other_build(handle_, path);
      if (failure_.empty()) return;
      ::dlclose(handle_);
      handle_ = nullptr;
      return;
    }
    // The message of dlopen names the file that failed (this one, or a library it needs).
    const char* text = ::dlerror();
    failure_ = "cannot load " + sonames_.front() + ": " + (text != nullptr ? text : "unknown error");
    return;
  }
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
