#include "changeset/changeset.hpp"

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/input.hpp"
#include "changeset/changeset_print.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/error.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

using output_detail::member;

std::optional<std::string> text_member(const Json& record, const char* name) {
  const Json& v = member(record, name);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The record's number when it is an integer that fits a signed 64-bit value, else 0.
std::int64_t number_of(const Json& record) { return hv::core::json_int64(member(record, "number")).value_or(0); }

// The id of a change-set record from the platform, which every later request of the record
// is addressed by. An answer without one cannot be followed up: the requests would go to the
// collection instead of the change set.
std::string id_of(const Json& record) {
  std::optional<std::string> id = text_member(record, "id");
  if (!id || id->empty()) throw hv::Error("no change set id in " + answer_excerpt(record));
  return std::move(*id);
}

// The working copy's change-set number, for commands that act on "the" change set.
std::string resolve_change_set(const CommandContext& ctx, const std::optional<std::string>& given) {
  return resolve_change_set_number(ctx.cwd, given, recorded_change_set_number);
}

// Both flags of a validated change set must be the boolean true.
bool validation_passed(const Json& record) {
  return is_true(member(member(record, "validation"), "ok")) && is_true(member(record, "validated"));
}

// Waits for a validation operation; one that did not run through is an error.
void wait_for_validation(const CommandContext& ctx, const Json& operation) {
  const Json final_record = wait_for_operation(ctx, operation);
  if (text_member(final_record, "state") != "failed") return;
  const Json& error = member(final_record, "error");
  std::optional<std::string> detail = text_member(error, "detail");
  throw hv::Error("validation failed to run: " + (detail ? answer_text_excerpt(*detail) : answer_excerpt(error)));
}

Json change_entry(const std::string& path, const std::optional<std::string>& content) {
  return Json{{"path", path}, {"content", content ? Json(*content) : Json(nullptr)}};
}

// Brings the open change set R in line with the working copy: its base revision, its files
// (every file it holds that is no longer changed locally goes back to the base), its title
// and reference. Returns the record read back afterwards.
Json update_change_set(const ApiClient& client, const WorkingCopy& wc, const SpecTree& base, const FileChanges& changes,
                       const Json& record, const std::string& message, const std::optional<std::string>& external_ref) {
  const std::string cs = change_set_path(id_of(record));

  const bool same_base = hv::core::json_int64(member(record, "base_revision")) == wc.base.revision;
  if (!same_base) api_post_json(client, cs + "/rebase", Json{{"onto", wc.base.revision}});

  // Every page: a file left out here would stay changed in the change set although the
  // working copy no longer changes it.
  Json entries = change_entries(changes);
  all_pages(client, cs + "/files?include_content=false").read([&](const Json& item) {
    const std::string path = text_member(item, "path").value_or("");
    if (changes.count(path) != 0) return;
    const auto it = base.find(path);
    entries.push_back(change_entry(path, it == base.end() ? std::nullopt : std::optional<std::string>(it->second)));
  });
  if (!entries.empty()) api_patch_json(client, cs + "/files", Json{{"changes", std::move(entries)}});

  Json update = Json::object();
  if (text_member(record, "title") != message) update["title"] = message;
  if (external_ref && text_member(record, "external_ref") != *external_ref) update["external_ref"] = *external_ref;
  if (!update.empty()) api_patch_json(client, cs, update);
  return api_get(client, cs);
}

std::uint8_t changeset_validate(const CommandContext& ctx, const ChangesetCommand::Validate& args) {
  const ApiClient& client = client_of(ctx);
  const std::string cs = change_set_path(resolve_change_set(ctx, args.cs));
  const Json operation = api_post_json(client, cs + "/validate", Json::object());
  // An answer without an operation id started nothing to show or wait for.
  started_id(operation, "operation");
  if (ctx.no_wait) {
    print_created_id(ctx, operation);
    return 0;
  }
  wait_for_validation(ctx, operation);
  const Json record = api_get(client, cs);
  const bool passed = validation_passed(record);
  print_change_set_validation(ctx, record, passed);
  return passed ? 0 : 3;
}

std::uint8_t changeset_revert(const CommandContext& ctx, const ChangesetCommand::Revert& args) {
  const Json body{{"external_ref", args.external_ref ? Json(*args.external_ref) : Json(nullptr)},
                  {"revert_revision", args.rev},
                  {"title", args.message}};
  const Json answer = api_post_json(client_of(ctx), "/api/v1/change-sets", body);
  print_change_set_revert(ctx, answer, args.rev,
                          change_set_web_link(ctx, member(answer, "number")));
  return 0;
}

std::uint8_t changeset_review(const CommandContext& ctx, const ChangesetCommand::Review& args) {
  const ApiClient& client = client_of(ctx);
  const std::string cs = change_set_path(args.cs);
  const Json record = api_get(client, cs);
  Json body{{"decision", std::string(word(args.decision))}, {"digest", member(record, "digest")}};
  if (args.message) body["comment"] = *args.message;
  if (!args.acting_as.empty()) body["acting_teams"] = args.acting_as;
  const Json answer = api_post_json(client, cs + "/reviews", body);
  print_change_set_review(ctx, answer, record);
  return 0;
}

std::uint8_t changeset_merge(const CommandContext& ctx, const ChangesetCommand::Merge& args) {
  const ApiClient& client = client_of(ctx);
  const std::string cs = change_set_path(resolve_change_set(ctx, args.cs));
  const Json record = api_get(client, cs);
  const Json answer =
      api_post_json(client, cs + "/merge", Json{{"digest", member(record, "digest")}, {"start_rollout", args.rollout}});
  print_change_set_merge(ctx, answer, record);
  return 0;
}

std::uint8_t changeset_close(const CommandContext& ctx, const ChangesetCommand::Close& args) {
  const std::string number = resolve_change_set(ctx, args.cs);
  api_post_json(client_of(ctx), change_set_path(number) + "/close", Json::object());
  print_ack(ctx, Json{{"closed", number}}, "closed " + number);
  return 0;
}

}  // namespace

std::uint8_t changeset_cmd(const CommandContext& ctx, const ChangesetCommand& command) {
  using C = ChangesetCommand;
  return dispatch(
      command.value, [&](const C::Submit& a) { return changeset_submit(ctx, a.message, a.external_ref); },
      [&](const C::Validate& a) { return changeset_validate(ctx, a); },
      [&](const C::Revert& a) { return changeset_revert(ctx, a); },
      [&](const C::List& a) { return changeset_list(ctx, a); }, [&](const C::Show& a) { return changeset_show(ctx, a); },
      [&](const C::Review& a) { return changeset_review(ctx, a); },
      [&](const C::Merge& a) { return changeset_merge(ctx, a); },
      [&](const C::Close& a) { return changeset_close(ctx, a); });
}

std::uint8_t changeset_submit(const CommandContext& ctx, const std::string& message,
                              const std::optional<std::string>& external_ref) {
  // The change set it records is written into the working copy: one writer at a time.
  LockedWorkingCopy locked = lock_working_copy(ctx.cwd);
  WorkingCopy& wc = locked.wc;
  const SpecTree base = read_base_tree(wc);
  const FileChanges changes = compare_trees(base, read_working_tree(wc));
  const ApiClient& client = client_of(ctx);

  // The recorded change set is updated while it is open; one that is gone, merged or closed
  // (or recorded without an id) is replaced by a new one.
  std::optional<Json> open_record;
  if (wc.base.change_set && !wc.base.change_set->id.empty()) {
    std::optional<Json> record = api_get_optional(client, change_set_path(wc.base.change_set->id));
    if (record) {
      const std::optional<std::string> state = text_member(*record, "state");
      if (state != "merged" && state != "closed") open_record = std::move(record);
    }
  }

  Json change_set;
  if (!open_record) {
    if (changes.empty()) throw hv::UsageError("nothing to submit: the working copy has no changes");
    change_set = api_post_json(client, "/api/v1/change-sets",
                               Json{{"base_revision", wc.base.revision},
                                    {"changes", change_entries(changes)},
                                    {"external_ref", external_ref ? Json(*external_ref) : Json(nullptr)},
                                    {"title", message}});
  } else {
    change_set = update_change_set(client, wc, base, changes, *open_record, message, external_ref);
  }

  // Recorded before validation starts, so that a later failure or interruption still leaves
  // the change set for the next submit to update.
  const std::string id = id_of(change_set);
  const std::int64_t number = number_of(change_set);
  wc.base.change_set = ChangeSetRef{id, number, text_member(change_set, "state")};
  write_base_info(locked.permit(), wc);

  const Json& files_changed = member(change_set, "files_changed");
  eprint_line(ctx, "CS-" + std::to_string(number) + ": " + answer_excerpt(files_changed) + " file(s)");
  if (files_changed.is_number_integer() && files_changed.get<std::int64_t>() == 0) {
    throw hv::UsageError("nothing to submit: CS-" + std::to_string(number) + " has no changes against r" +
                         std::to_string(wc.base.revision));
  }

  const std::string cs = change_set_path(id);
  const Json operation = api_post_json(client, cs + "/validate", Json::object());
  const std::string operation_id = started_id(operation, "operation");
  if (ctx.no_wait) {
    if (ctx.json) {
      ctx.print_json(Json{{"change_set", change_set}, {"operation", operation}});
    } else {
      ctx.print("CS-" + std::to_string(number) + ": validating, operation " + display_text(operation_id) +
                "; submit again to submit\n" +
                change_set_web_link(ctx, member(change_set, "number")) + "\n");
    }
    return 0;
  }
  wait_for_validation(ctx, operation);

  const Json validated = api_get(client, cs);
  if (!validation_passed(validated)) {
    if (ctx.json) {
      ctx.print_json(validated);
    } else {
      ctx.print(render_change_set_validation(validated, false));
    }
    return 3;
  }

  const Json submitted = api_post_json(client, cs + "/submit", Json{{"digest", member(validated, "digest")}});
  wc.base.change_set->state = text_member(submitted, "state");
  write_base_info(locked.permit(), wc);
  print_change_set_submitted(ctx, submitted, change_set_web_link(ctx, member(submitted, "number")));
  return 0;
}

}  // namespace hv::cmd
