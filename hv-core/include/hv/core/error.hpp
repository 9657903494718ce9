// Errors: one message and an ordered chain of causes.
//
// Adding context wraps an error: the new message goes in front and the old error
// becomes the first cause. Typed errors derive from hv::Error and declare
// HV_ERROR_TYPE(Name) so that a wrapped copy keeps its dynamic type; find<T>()
// looks for a type anywhere in the chain.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace hv {

class Error;
[[noreturn]] void rethrow_prefixed(const std::string& prefix, const Error& e);

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(cause.clone()) {}
  ~Error() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // The first cause, or null.
  const Error* cause() const { return cause_.get(); }

  // The message followed by each cause, joined by ": ".
  std::string full() const;
  // Each message of the chain, this one first.
  std::vector<std::string> chain() const;

  // The first error of type T in the chain (this one included), or null.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* t = dynamic_cast<const T*>(e)) return t;
    }
    return nullptr;
  }

  virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }
  // A short type name, used by debug forms.
  virtual const char* type_name() const { return "Error"; }
  // Throws this error as its own type.
  [[noreturn]] virtual void raise() const { throw *this; }

 private:
  friend void rethrow_prefixed(const std::string& prefix, const Error& e);
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

#define HV_ERROR_TYPE(Name)                                                    \
  std::shared_ptr<const ::hv::Error> clone() const override {                  \
    return std::make_shared<Name>(*this);                                      \
  }                                                                            \
  const char* type_name() const override { return #Name; }                    \
  [[noreturn]] void raise() const override { throw *this; }

// An error in what the user typed; exit code 2 wherever it stands in the chain.
class UsageError : public Error {
 public:
  explicit UsageError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(UsageError)
};

inline UsageError usage_error(std::string message) { return UsageError(std::move(message)); }

// Wraps `cause` under a new message.
inline Error with_context(std::string message, const Error& cause) {
  return Error(std::move(message), cause);
}

// Throws `e` with `prefix` in front of its message ("writing " before "{path}: {error}"), for a
// context that reads as part of the message where with_context would put ": " after it. The
// error keeps its type (an I/O error its number) and its causes.
[[noreturn]] void rethrow_prefixed(const std::string& prefix, const Error& e);

// "<system message> (os error N)" for an errno value.
std::string os_error_text(int errnum);
// An error carrying os_error_text(errnum).
class IoError : public Error {
 public:
  explicit IoError(int errnum);
  IoError(std::string message, int errnum) : Error(std::move(message)), errnum_(errnum) {}
  int errnum() const { return errnum_; }
  HV_ERROR_TYPE(IoError)

 private:
  int errnum_ = 0;
};

}  // namespace hv
