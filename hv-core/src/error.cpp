#include "hv/core/error.hpp"

#include <cstring>
#include <exception>

namespace hv {

std::string Error::full() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message();
  }
  return out;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  for (const Error* e = this; e != nullptr; e = e->cause()) out.push_back(e->message());
  return out;
}

namespace {
// The system's text for an errno value, with the first letter as the system gives it.
std::string system_message(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer (which may not be buf).
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return msg != nullptr ? std::string(msg) : std::string("Unknown error");
}
}  // namespace

std::string os_error_text(int errnum) {
  return system_message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

IoError::IoError(int errnum) : Error(os_error_text(errnum)), errnum_(errnum) {}

void rethrow_prefixed(const std::string& prefix, const Error& e) {
  // The copy is made here and not shared yet: it may still be changed.
  const std::shared_ptr<const Error> copy = e.clone();
  const_cast<Error&>(*copy).message_.insert(0, prefix);
  copy->raise();
  std::terminate();  // not reached: raise() throws, though a virtual call hides it from the compiler
}

}  // namespace hv
