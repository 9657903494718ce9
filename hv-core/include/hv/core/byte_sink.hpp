// Bytes handed over piece by piece as they arrive: a download on its way to its file, never
// held whole.
#pragma once

#include <string_view>

namespace hv::core {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes the next piece; throws when it cannot (a full disk: an hv::IoError naming the file).
  virtual void write(std::string_view piece) = 0;
  // Drops every piece taken so far: the bytes start again from their beginning (a request
  // sent again after a failure).
  virtual void restart() = 0;
};

}  // namespace hv::core
