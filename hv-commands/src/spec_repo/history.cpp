#include "spec_repo/history.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "spec_repo/pull.hpp"
#include "hv/cmd/errors.hpp"
#include "changeset/changeset_print.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {

using hv::core::Json;
namespace fs = std::filesystem;

namespace {

bool is_symlink_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The working-copy path of a file to restore. Only a spec file of the working tree may be
// written or removed: never the root itself, the `.halvorn` records or any other hidden
// entry, a path outside the root, or a path that runs through a symbolic link (which could
// lead anywhere, the records included).
std::string restore_target(const WorkingCopy& wc, const fs::path& cwd, const std::string& argument) {
  std::string path = spec_path_in_working_copy(wc, cwd, argument);
  if (!hv::spec::is_valid_spec_path(path)) throw hv::Error("invalid spec path " + hv::core::quoted(argument));
  fs::path at = wc.root;
  for (const fs::path& part : fs::path(path)) {
    at /= part;
    if (is_symlink_no_follow(at)) {
      throw hv::Error("invalid spec path " + hv::core::quoted(argument) + ": " + at.string() +
                      " is a symbolic link");
    }
  }
  return path;
}

std::string revision_path(std::uint64_t revision) {
  return "/api/v1/spec/revisions/" + encode_path_segment(std::to_string(revision));
}

// The file's text at the revision, or none when the revision exists without it.
std::optional<std::string> file_at_revision(const ApiClient& client, std::uint64_t revision,
                                            const std::string& path) {
  const std::string target = with_query(revision_path(revision) + "/files", {{"path", path}});
  ApiResponse answer =
      send_with_retries(client, ApiRequest(HttpMethod::Get, target).header("accept", "application/toml"));
  if (answer.status == 200) {
    if (!hv::core::is_valid_utf8(answer.body)) {
      throw hv::with_context(path, hv::Error("stream did not contain valid UTF-8"));
    }
    return std::move(answer.body);
  }
  if (answer.status == 404) {
    if (!api_get_optional(client, revision_path(revision))) {
      throw hv::Error("revision " + std::to_string(revision) + " does not exist");
    }
    return std::nullopt;
  }
  // Ask once more without the accept header, for the platform's own error of this request.
  send_checked(client, ApiRequest(HttpMethod::Get, target));
  throw http_status_error(answer.status);
}

}  // namespace

std::uint8_t log_cmd(const CommandContext& ctx, const LogArgs& args) {
  const std::optional<WorkingCopy> wc = find_working_copy(ctx.cwd);
  std::optional<std::string> path;
  if (args.path) path = wc ? spec_path_in_working_copy(*wc, ctx.cwd, *args.path) : *args.path;

  const std::string limit = std::to_string(args.limit);
  const std::string target = path ? with_query("/api/v1/spec/history", {{"path", *path}, {"limit", limit}})
                                  : with_query("/api/v1/spec/revisions", {{"limit", limit}});
  const Json answer = api_get(client_of(ctx), target);
  print_revision_log(ctx, answer, path.has_value());
  return 0;
}

std::uint8_t restore_cmd(const CommandContext& ctx, const RestoreArgs& args) {
  const LockedWorkingCopy locked = lock_working_copy(ctx.cwd);
  const WorkingCopy& wc = locked.wc;
  revision_argument(args.revision);
  // Every path is checked before the first request, so a bad one changes nothing.
  std::vector<std::string> paths;
  paths.reserve(args.paths.size());
  for (const std::string& argument : args.paths) paths.push_back(restore_target(wc, ctx.cwd, argument));

  std::vector<Json> items(paths.size());
  auto report = [&](std::size_t i, bool removed) {
    items[i] = Json{{"deleted", removed}, {"path", paths[i]}, {"revision", args.revision}};
    if (!ctx.json)
      print_line(ctx, std::string(removed ? "removed (absent at)" : "restored") + " " + paths[i] + " from r" +
                          std::to_string(args.revision));
  };
  // One writer for every file; the stat cache is told of them once, whatever stops the run.
  WorkingFilesWriter files(locked.permit(), wc);
  try {
    // A write that something stands in the way of waits for the removals after it (a file
    // restored where the working copy has a folder, which a removal of its files empties) and
    // is tried once more at the end; what stands there then is the user's, and named.
    std::vector<std::pair<std::size_t, std::string>> waiting;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::optional<std::string> text = file_at_revision(client_of(ctx), args.revision, paths[i]);
      if (files.write_or_remove(paths[i], text)) {
        waiting.emplace_back(i, std::move(*text));
      } else {
        report(i, !text);
      }
    }
    std::vector<InTheWay> in_the_way;
    for (const auto& [i, text] : waiting) {
      if (const std::optional<InTheWay> found = files.write_or_remove(paths[i], text)) {
        note_in_the_way(in_the_way, *found);
      } else {
        report(i, false);
      }
    }
    if (!in_the_way.empty())
      throw hv::Error(in_the_way_list(in_the_way, "restore from r" + std::to_string(args.revision)) +
                      "; move them aside and run `halvornctl restore` again");
  } catch (...) {
    files.record_in_cache();
    throw;
  }
  files.record_in_cache();
  if (ctx.json) ctx.print_json(Json{{"items", Json(std::move(items))}});
  return 0;
}

}  // namespace hv::cmd
