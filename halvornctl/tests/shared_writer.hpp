// A writer whose bytes land in a string shared with the test, so that what a run printed can
// be read after the run's own streams are gone.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "hv/core/io.hpp"

namespace hv::test {

class SharedWriter : public hv::core::Writer {
 public:
  explicit SharedWriter(std::shared_ptr<std::string> sink) : sink_(std::move(sink)) {}
  void write_all(std::string_view bytes) override { sink_->append(bytes); }

 private:
  std::shared_ptr<std::string> sink_;
};

}  // namespace hv::test
