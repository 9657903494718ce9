// A credential the platform handed out whose file could not be written is never dropped: it is
// kept in a private file of the user's state folder, and the error says where and what to do.
#include <cstdio>

#include "enroll/enroll.hpp"
#include "hv/cmd/context.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/text.hpp"
#include "kept_secrets.hpp"

namespace hv::cmd::enroll {

namespace fs = std::filesystem;

namespace {

std::string instance_of(const Json& answer) {
  if (answer.is_object()) {
    const auto it = answer.find("instance_id");
    if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get_ref<const std::string&>();
    }
  }
  return "instance";
}

std::string octal_mode(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777U);
  return buf;
}

// Throws `message` as the failure it follows: a usage error stays one.
[[noreturn]] void fail_after(const hv::Error& failure, std::string message) {
  if (failure.find<hv::UsageError>() != nullptr) throw hv::UsageError(std::move(message));
  throw hv::Error(std::move(message));
}

}  // namespace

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
    kept = keep_aside(instance_of(e.answer), name, c.text);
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
