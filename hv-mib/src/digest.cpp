#include <functional>

#include "hv/mib/types.hpp"

namespace hv::mib {

std::uint64_t mib_text_digest(std::string_view bytes) {
  // The standard library's hash of a text is a 64-bit mix of every byte, fixed within a run:
  // it serves to tell a text read back from its file from another, never to store.
  return static_cast<std::uint64_t>(std::hash<std::string_view>()(bytes));
}

}  // namespace hv::mib
