#include "hv/core/test_hold.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "hv/core/unique_fd.hpp"

namespace hv::core {

namespace {

struct Hold {
  std::string point;
  std::string fifo;
};

const Hold& hold() {
  static const Hold h = [] {
    Hold out;
    const char* v = std::getenv("HALVORNCTL_TEST_HOLD");
    if (v == nullptr) return out;
    const std::string text(v);
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return out;
    out.point = text.substr(0, colon);
    out.fifo = text.substr(colon + 1);
    return out;
  }();
  return h;
}

}  // namespace

void test_hold_point(std::string_view point, std::string_view detail) {
  const Hold& h = hold();
  if (h.point.empty() || !h.point.starts_with(point)) return;
  const std::string_view rest = std::string_view(h.point).substr(point.size());
  if (!rest.empty() && (rest.front() != '/' || rest.substr(1) != detail)) return;
  static std::atomic<bool> reached{false};
  if (reached.exchange(true)) return;
  // Only a FIFO is written: a regular file (or a device) named by mistake is left as it is.
  // The path is looked at before it is opened, and what was opened is looked at again before
  // anything is written to it, so that nothing put there meanwhile is written either.
  auto is_fifo = [](const struct stat& st) { return S_ISFIFO(st.st_mode); };
  struct stat named {};
  if (::stat(h.fifo.c_str(), &named) != 0 || !is_fifo(named)) return;
  {
    const UniqueFd out(::open(h.fifo.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out.valid()) return;
    struct stat opened {};
    if (::fstat(out.get(), &opened) != 0 || !is_fifo(opened)) return;
    const std::string line = std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(out.get(), line.data(), line.size());
  }
  const UniqueFd in(::open(h.fifo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return;
  struct stat reopened {};
  if (::fstat(in.get(), &reopened) != 0 || !is_fifo(reopened)) return;
  char buf[64];
  while (::read(in.get(), buf, sizeof buf) > 0) {
  }
}

}  // namespace hv::core
