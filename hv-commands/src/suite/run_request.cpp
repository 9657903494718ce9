/*
 * Turns the arguments of a suite run into one POST and gives back the run the platform answers
 * with. start_suite_run drives the rest: suite_run_body supplies the members that do not depend on
 * a source, then at most one source is added. For --files the working copy's changes are gone
 * through once, chosen by the kind a document declares, or by its directory when no kind can be
 * read. Bad parameters or unusable files throw before the POST, so they start no run.
 */
#include "suite/run_request.hpp"

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "spec_repo/pull.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/error.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/test_values.hpp"
#include "output/values.hpp"

namespace hv::cmd::suite {

using hv::core::SpecKind;
using namespace output_detail;

namespace {

constexpr std::string_view kRunDirs[] = {"tests/", "test-modules/", "suites/", "environments/"};

// Decides in place of the kind when a file is deleted or does not load. The entries end in a
// slash, so tests/a.toml matches while tests-old/a.toml does not.
bool in_run_dirs(std::string_view path) {
  for (std::string_view dir : kRunDirs) {
    if (path.substr(0, dir.size()) == dir) return true;
  }
  return false;
}

}  // namespace

hv::core::Duration parse_duration_option(std::string_view option, std::string_view text) {
  try {
    return hv::core::parse_duration(text);
  } catch (const hv::core::DurationError& e) {
    throw hv::Error(std::string(option) + " " + std::string(text) + ": " + e.full());
  }
}

SuiteRunFiles collect_suite_run_files(const CommandContext& ctx) {
  const WorkingCopy wc = require_working_copy(ctx.cwd);
  const FileChanges changes = working_copy_status(wc);

  // Keyed by path, so the files come out in path order although the Secrets are added last.
  std::map<std::string, std::string> send;
  std::set<std::string> referenced;
  std::vector<std::tuple<std::string, std::string, std::string>> secrets;  // name, path, text
  std::vector<std::string> deleted;
  for (const auto& [path, text] : changes) {
    if (!text) {
      if (in_run_dirs(path)) deleted.push_back(path);
      continue;
    }
    const hv::spec::LoadSpecResult loaded = hv::spec::load_spec_file(path, *text);
    if (!loaded) {
      // Scripts and documents with errors go as they are; the platform judges them.
      if (in_run_dirs(path)) send[path] = *text;
      continue;
    }
    const hv::spec::SpecDocument& doc = loaded.loaded->document;
    switch (doc.spec.kind()) {
      case SpecKind::Test:
        for (const auto& [name, secret] : doc.spec.get_if<hv::spec::Test>()->secrets) {
          if (secret.secret_ref) referenced.insert(*secret.secret_ref);
        }
        send[path] = *text;
        break;
      case SpecKind::TestModule:
      case SpecKind::Suite:
        send[path] = *text;
        break;
      case SpecKind::Environment:
        for (const auto& [name, value] : doc.spec.get_if<hv::spec::Environment>()->values) {
          if (auto ref = hv::spec::secret_ref_name(value)) referenced.insert(std::string(*ref));
        }
        send[path] = *text;
        break;
      case SpecKind::Secret:
        // Held back until every change has been read, because a Secret may come up before the Test
        // or Environment that refers to it.
        secrets.emplace_back(doc.metadata.name, path, *text);
        break;
      // Other kinds, such as a Layer, are left out even when they lie in a run directory.
      default:
        break;
    }
  }
  for (const auto& [name, path, text] : secrets) {
    if (referenced.count(name) != 0) send[path] = text;
  }

  // Both refusals come before the deletion notes, so a refused run writes none. Deletions alone
  // leave the map empty and are refused.
  if (send.empty()) {
    throw hv::Error(
        "--files: no Test, TestModule, Suite or Environment file changed in the working copy (halvornctl status)");
  }
  // Referenced Secrets count towards the limit too: 99 tests and 2 Secrets make 101 and are
  // refused.
  if (send.size() > kMaxRunFiles) {
    throw hv::Error("--files: " + std::to_string(send.size()) + " changed files; a run takes at most " +
                    std::to_string(kMaxRunFiles));
  }
  for (const std::string& path : deleted) {
    eprint_line(ctx, "note: " + path + " is deleted in the working copy; deletions are not sent, the head revision's "
                 "file stays");
  }
  SuiteRunFiles out;
  out.base_revision = wc.base.revision;
  for (const auto& [path, text] : send) out.files.push_back(Json{{"content", text}, {"path", path}});
  return out;
}

// Case matters: "CS-CS-7" becomes "7", but "cs-7" stays as it is.
std::string change_set_text(std::string_view given) {
  while (given.substr(0, 3) == "CS-") given.remove_prefix(3);
  return std::string(given);
}

Json suite_run_body(const SuiteRunArgs& args) {
  Json body = Json::object();
  if (args.name) {
    body["suite"] = *args.name;
  } else {
    body["tests"] = args.tests;
  }
  // Pointers to the optionals, so that presence decides and not the value: a given empty label is
  // still sent as an empty "ref". The same holds for retries below, where a given 0 is sent.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"runner", &args.runner},
      {"ref", &args.label},
      {"idempotency_key", &args.idempotency_key},
      {"queue_timeout", &args.queue_timeout},
      {"environment", &args.environment},
      {"evidence", &args.evidence},
  };
  for (const auto& [member_name, value] : texts) {
    if (*value) body[member_name] = **value;
  }
  if (!args.params.empty()) body["params"] = parse_key_values(args.params);
  if (args.retries) body["retries"] = *args.retries;
  if (args.max_parallel) body["max_parallel"] = *args.max_parallel;
  if (args.fail_fast) body["fail_fast"] = true;
  // With neither flag the member is left out. from_parse_result refuses both together; if both
  // were set, false would win.
  if (args.no_fail_fast) body["fail_fast"] = false;
  return body;
}

StartedRun start_suite_run(const CommandContext& ctx, const SuiteRunArgs& args) {
  const ApiClient& client = client_of(ctx);
  Json body = suite_run_body(args);
  // With several sources set the first in this order wins; with none the body carries no source.
  if (args.revision) {
    body["source"] = Json{{"revision", *args.revision}};
  } else if (args.change_set) {
    body["source"] = Json{{"change_set", change_set_text(*args.change_set)}};
  } else if (args.files) {
    // Collected before the head revision is asked for, so an unusable working copy fails without
    // that request.
    SuiteRunFiles files = collect_suite_run_files(ctx);
    const std::int64_t head = fetch_latest_revision(client);
    // An older base only brings a note and the run goes ahead: base 12 under head 15 is reported,
    // equal revisions are not.
    if (files.base_revision < head) {
      ctx.eprintln("note: the files are overlaid on the head r" + std::to_string(head) + "; the working copy is at r" +
                   std::to_string(files.base_revision) + " (halvornctl rebase)");
    }
    body["source"] = Json{{"files", std::move(files.files)}};
  }
  ApiRequest request(HttpMethod::Post, "/api/v1/suite-runs");
  with_json_body(request, body);
  const ApiResponse response = send_checked(client, std::move(request));
  StartedRun started;
  started.run = answer_json(response);
  // Without an id there is no run to follow or to name. The id is kept as the platform gave it:
  // the requests carry it as a path segment, the printers show it as one line.
  started.id = started_id(started.run, "suite run");
  if (response.status == 200) {
    eprint_line(ctx, "the idempotency key started suite run " + answer_text_excerpt(started.id) + " before; following it");
  }
  return started;
}

}  // namespace hv::cmd::suite
