#include "kept_secrets.hpp"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "hv/core/error.hpp"
#include "hv/core/folders.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/random_name.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The time of keeping as part of a file name: UTC to the second ("20261216T141502Z").
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  char buf[32] = "unknown-time";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

// A text made fit to be (part of) a file name.
std::string file_name_part(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out;
}

}  // namespace

fs::path kept_aside_folder() {
  fs::path state;
  if (auto x = env_text("XDG_STATE_HOME"); x && fs::path(*x).is_absolute()) {
    state = *x;
  } else if (auto home = env_text("HOME")) {
    state = fs::path(*home) / ".local" / "state";
  } else if (const struct passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    state = fs::path(pw->pw_dir) / ".local" / "state";
  } else {
    throw hv::Error("no state folder: neither XDG_STATE_HOME nor HOME is set");
  }
  return state / "halvornctl" / "enrollments";
}

fs::path keep_aside(std::string_view who, std::string_view name, std::string_view text) {
  const fs::path folder = kept_aside_folder();
  hv::core::make_private_folders(folder);
  const std::string file = file_name_part(name);
  const std::string ext = fs::path(file).extension().string();
  const std::string stem = file_name_part(who) + "-" + file.substr(0, file.size() - ext.size());
  const hv::core::WriteOptions how = hv::core::WriteOptions::credential(0600, hv::core::IfThere::Refuse);
  for (int attempt = 1;; ++attempt) {
    const fs::path kept = folder / (stem + "." + utc_stamp() + "." + hv::core::random_hex(8) + ext);
    try {
      hv::core::write_file(kept, text, how);
      return kept;
    } catch (const hv::IoError& e) {
      if (e.errnum() != EEXIST || attempt == 8) throw;
    }
  }
}

}  // namespace hv::cmd
