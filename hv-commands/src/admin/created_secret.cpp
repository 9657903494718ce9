/*
 * Runs the printing of a create's answer and turns a refused answer or a failed print into an
 * error that says where the secret went. Both cases end in keep_and_fail, which throws on each
 * path, so hand_out_secret returns normally only after `print` succeeded.
 */
#include "admin/created_secret.hpp"

#include <string>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "kept_secrets.hpp"

namespace hv::cmd::admin {

namespace {

[[noreturn]] void keep_and_fail(const CreatedSecret& created, std::string_view who, std::string_view what,
                                std::string_view if_created, const hv::Error& failure) {
  std::string name(what);
  // Spaces become "-" for the file name alone: "API token" gives "API-token-answer.json", while
  // the messages keep `what` as passed.
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  std::filesystem::path kept;
  try {
    kept = keep_aside(who, name + "-answer.json", hv::core::to_pretty_json(created.answer) + "\n");
  } catch (const hv::Error& again) {
    throw hv::Error(failure.full() + "; the platform handed out a " + std::string(what) +
                    ", and it could not be kept aside either (" + again.full() + "): " + std::string(if_created));
  }
  throw hv::Error(failure.full() + "; the " + std::string(what) + " the platform handed out is kept in " +
                  hv::core::path_text(kept) + ", readable by you alone");
}

}  // namespace

void hand_out_secret(const CreatedSecret& created, std::string_view who, std::string_view what,
                     std::string_view if_created, const std::function<void()>& print) {
  // A refused answer is kept without running `print`, so its secret never reaches standard output.
  if (created.refused) keep_and_fail(created, who, what, if_created, *created.refused);
  try {
    print();
  } catch (const hv::Error& e) {
    // rethrow_prefixed reports by throwing, so its error is caught at once and handed on as
    // `failure`; the final message then begins with "writing standard output: ".
    try {
      hv::rethrow_prefixed("writing standard output: ", e);
    } catch (const hv::Error& failure) {
      keep_and_fail(created, who, what, if_created, failure);
    }
  }
}

}  // namespace hv::cmd::admin
