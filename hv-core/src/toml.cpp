#include "hv/core/toml.hpp"

#include <unistd.h>

#include <string>

namespace hv::core {

void toml_check_failed(const char* expr, const char* file, int line) noexcept {
  try {
    const std::string text = std::string("TOML reader check failed: ") + expr + " (" + file + ":" +
                             std::to_string(line) + ")\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  } catch (...) {
  }
}

}  // namespace hv::core
