// A credential the platform handed out whose file could not be written is never dropped: it is
// kept in a private file of the user's state folder, and the error says where and what to do.
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "enroll/enroll.hpp"
#include "hv/cmd/context.hpp"
#include "hv/core/error.hpp"
#include "hv/core/folders.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/random_name.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::enroll {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A text made fit to be (part of) a file name: letters, digits, ".", "-" and "_" kept, every
// other byte "_".
std::string file_name_part(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out;
}

std::string instance_of(const Json& answer) {
  if (answer.is_object()) {
    const auto it = answer.find("instance_id");
    if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return file_name_part(it->get_ref<const std::string&>());
    }
  }
  return "instance";
}

std::string octal_mode(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777U);
  return buf;
}

// The time of keeping as part of a file name: UTC to the second ("20261216T141502Z").
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  char buf[32] = "unknown-time";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

// Writes `text` to a new owner-only file of `folder` named after the instance and `name`, with
// the time and a random suffix before the extension of `name`
// ("i-1-telegraf-answer.20261216T141502Z.3fa9c21b.json"), and returns its path. The file is
// created exclusively: no later keeping, nor one in the same second, replaces a credential
// kept before (a clash draws another suffix).
fs::path keep_in_new_file(const fs::path& folder, const std::string& instance, const std::string& name,
                          const std::string& text) {
  const std::string ext = fs::path(name).extension().string();
  const std::string stem = instance + "-" + name.substr(0, name.size() - ext.size());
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

// Throws `message` as the failure it follows: a usage error stays one.
[[noreturn]] void fail_after(const hv::Error& failure, std::string message) {
  if (failure.find<hv::UsageError>() != nullptr) throw hv::UsageError(std::move(message));
  throw hv::Error(std::move(message));
}

}  // namespace

fs::path stranded_credentials_folder() {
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

PendingCredential PendingCredential::answer_as_it_came(const Json& answer) {
  return PendingCredential{std::nullopt, hv::core::to_pretty_json(answer) + "\n", 0600, true};
}

void keep_stranded_credential(const CommandContext& ctx, const Enrolled& e, const hv::Error& failure) {
  const PendingCredential& c = *e.pending;
  // A text for standard output is kept under the name of what it is, the answer under its own.
  const std::string kind(enroll_kind_text(e.args.agent));
  const std::string name = c.whole_answer ? kind + "-answer.json"
                           : c.target     ? c.target->filename().string()
                                          : kind + (telegraf_wants_plist(e.args) ? ".plist" : ".env");
  const std::string target =
      c.target ? hv::core::path_text(*c.target) + " (mode " + octal_mode(c.mode) + ")" : std::string();
  // What to do with it: finish by hand, or, for an answer that was refused, find and revoke
  // the instance it enrolled.
  const std::string next = c.whole_answer ? "it is the enrollment answer as it came: " + e.if_enrolled
                           : c.target     ? "to finish by hand, move it to " + target
                                          : "it is what standard output was to receive";
  fs::path kept;
  try {
    const fs::path folder = stranded_credentials_folder();
    hv::core::make_private_folders(folder);
    kept = keep_in_new_file(folder, instance_of(e.answer), file_name_part(name), c.text);
  } catch (const hv::Error& again) {
    // The last place left: standard output, where the text of an enrollment without --out goes
    // (unless that is what failed).
    std::string where = "it could not be kept aside either (" + again.full() + ")";
    bool printed = false;
    if (c.target || c.whole_answer) {
      try {
        if (c.whole_answer) {
          ctx.print_json_text(c.text);
        } else {
          ctx.print_payload(c.text);
        }
        printed = true;
      } catch (const hv::Error&) {
      }
    }
    if (!printed) {
      where += ", nor written to standard output: it is lost, and the instance must be enrolled again";
      if (c.whole_answer) where += "; " + e.if_enrolled;
    } else if (c.whole_answer) {
      where += ", so it was written to standard output: " + e.if_enrolled;
    } else {
      where += ", so it was written to standard output: save it as " + target;
    }
    fail_after(failure, failure.full() + "; the platform handed out a credential, and " + where);
  }
  fail_after(failure, failure.full() + "; the credential the platform handed out is kept in " +
                          hv::core::path_text(kept) + ", readable by you alone: " + next);
}

}  // namespace hv::cmd::enroll
