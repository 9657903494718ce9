/*
 * Stores a text in a new file that only its owner can read or write, under the user's state
 * folder, and returns the path. keep_aside finds the folder, creates what is missing of it, and
 * builds a file name from the caller's cleaned texts, the UTC time and a random suffix. It then
 * writes without replacing, and tries another name when that one is taken. The only state kept
 * between calls is the counter behind the fallback suffix.
 */
#include "kept_secrets.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so the next source of a folder is tried.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Makes the folder and its missing ancestors owner-only (0700, as the state folder asks), and
// tightens the last one when it is this user's and open to others.
void make_private_folder(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    // A part that exists already is fine, which covers the root and ancestors made earlier; any
    // other failure stops here and names the part that failed.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      throw hv::IoError(hv::core::path_text(at) + ": " + hv::os_error_text(errno), errno);
    }
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the last place fails the directory test
  // and is left alone. The mask picks the group and other bits: 0755 leaves 055 and is tightened,
  // 0700 leaves 0.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::chmod(dir.c_str(), 0700);
  }
}

// The time of keeping as part of a file name: UTC to the second ("20261216T141502Z").
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  char buf[32] = "unknown-time";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

// Eight random hex digits, new at each call.
std::string random_suffix() {
  static std::atomic<std::uint32_t> count{0};
  std::uint32_t r = 0;
  // The call does not wait for the random source. If it delivers too little, the clock, the
  // process id and a per-call counter are mixed instead.
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint32_t>(::getpid()) << 16) ^ (count.fetch_add(1) * 0x9E3779B9U);
  }
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(r));
  return buf;
}

// A text made fit to be (part of) a file name.
std::string file_name_part(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    // Works byte by byte, so '/' becomes one '_' and a two-byte UTF-8 character becomes two.
    out += keep ? c : '_';
  }
  return out;
}

}  // namespace

fs::path kept_aside_folder() {
  fs::path state;
  // A relative XDG_STATE_HOME is ignored and the search goes on with HOME.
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
  make_private_folder(folder);
  const std::string file = file_name_part(name);
  const std::string ext = fs::path(file).extension().string();
  // The extension is cut off here and put back after the suffix: who "ops" and name "agent.json"
  // give "ops-agent.", the time, ".", eight hex digits and ".json".
  const std::string stem = file_name_part(who) + "-" + file.substr(0, file.size() - ext.size());
  hv::core::WriteOptions how = hv::core::WriteOptions::exact_mode(0600);
  // Makes a name that is taken fail with EEXIST, which the loop below relies on, instead of
  // overwriting an earlier file.
  how.no_replace = true;
  for (int attempt = 1;; ++attempt) {
    const fs::path kept = folder / (stem + "." + utc_stamp() + "." + random_suffix() + ext);
    try {
      hv::core::write_file(kept, text, how);
      return kept;
    } catch (const hv::IoError& e) {
      // Only a name collision is retried, with a fresh suffix. The eighth collision, like any
      // other write error at once, goes to the caller.
      if (e.errnum() != EEXIST || attempt == 8) throw;
    }
  }
}

}  // namespace hv::cmd
