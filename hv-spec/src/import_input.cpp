#include "hv/spec/import_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::spec {

std::string read_import_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Not blocking on open: a named pipe would otherwise wait for a writer.
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw IoError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw IoError(errno);
  if (S_ISDIR(st.st_mode)) throw IoError(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    throw Error("file is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      throw Error("file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!core::is_valid_utf8(out)) throw Error("stream did not contain valid UTF-8");
  return out;
}

bool is_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kEndings = {
      "password", "passwd",    "passphrase", "secret", "token",         "apikey",
      "accesskey", "privatekey", "keypem",   "authorization", "credential", "credentials"};
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const std::string_view ending : kEndings) {
    if (std::string_view(folded).ends_with(ending)) return true;
  }
  return false;
}

std::string credential_in_clear_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " holds a credential in clear; keep it in a secret instead";
}

}  // namespace hv::spec
