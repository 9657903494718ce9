/*
 * Reads an import file under the caller's byte limit and throws Error unless its content is valid
 * UTF-8.
 */
#include "hv/spec/import_input.hpp"

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::spec {

std::string read_import_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out = core::read_regular_file(path, max_bytes);
  if (!core::is_valid_utf8(out)) throw Error("stream did not contain valid UTF-8");
  return out;
}

}  // namespace hv::spec
