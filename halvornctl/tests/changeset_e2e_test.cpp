// `changeset submit`, `validate`, `review`, `merge`, `close` and `revert` run as the built
// program in a working copy written by write_checkout, against the platform double.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Each test registers canned answers on the platform double, runs the program and then checks its
// exit code and output, and in most cases the JSON bodies the double received or the record left
// in the working copy. The working copy starts at revision 7 with one edited and one added file,
// and may already be tied to a change set. Double and working copy last for the whole test, so a
// later run sees the record and the answers left by earlier steps. Registering the same method and
// path again replaces the earlier answer.
class ChangesetE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
  // Starts the program in the working copy's root, where it finds the record. Declaring this would
  // hide the base class's overloads, hence the using line above; tests that need another folder
  // pass it as the second argument.
  RunResult run(const std::vector<std::string>& args) { return run(args, root()); }
  // The page address is built from the number, while API paths carry the id or the name the user
  // gave.
  std::string link(int number) const { return platform_.http_url() + "/delivery/changes/" + std::to_string(number); }

  // Revision 7 with two files; layers/a.toml edited and tests/t.toml added locally.
  void edited_working_copy(std::optional<hv::cmd::ChangeSetRef> change_set = std::nullopt) {
    // The checkout must come first: it fixes the content of revision 7, and the writes below then
    // count as local edits. The untouched routes/r.toml must not turn up in a submission.
    hv::cmd::WorkingCopy wc = hv::cmd::write_checkout(root(), {{"layers/a.toml", "a\n"}, {"routes/r.toml", "r\n"}}, 7, {.change_set = std::move(change_set)});
    std::ofstream(root() / "layers" / "a.toml", std::ios::binary) << "a2\n";
    // An ofstream does not create folders, so without this the added file would not exist.
    fs::create_directories(root() / "tests");
    std::ofstream(root() / "tests" / "t.toml", std::ios::binary) << "t\n";
  }
  // Reads the record from disk on each call, so it shows what the last run wrote.
  hv::cmd::BaseInfo base() const { return hv::cmd::require_working_copy(root()).base; }

};

// Printed as "error [spec] layers/a.toml: bad (spec.schema)": severity, level, file, message,
// code.
const Json kDiagnostic{
    {"level", "spec"}, {"severity", "error"}, {"code", "spec.schema"}, {"message", "bad"}, {"file", "layers/a.toml"}};

// The values travel from answer to request: the id of the creation names the later paths, and the
// digest of the read goes into the submission.
TEST_F(ChangesetE2e, SubmitCreatesValidatesAndSubmits) {
  edited_working_copy();
  platform_.on("POST", "/api/v1/change-sets",
               Answer::json({{"id", "cs-a"}, {"number", 12}, {"state", "draft"}, {"files_changed", 2}}, 201));
  // Final at once: the program does not wait for a poll.
  platform_.on("POST", "/api/v1/change-sets/cs-a/validate", Answer::json({{"id", "op-1"}, {"state", "succeeded"}}));
  // This one read supplies both the verdict and the digest d1 that the submit body must repeat.
  platform_.on("GET", "/api/v1/change-sets/cs-a",
               Answer::json({{"number", 12}, {"validated", true}, {"validation", {{"ok", true}}}, {"digest", "d1"}}));
  platform_.on("POST", "/api/v1/change-sets/cs-a/submit", Answer::json({{"number", 12}, {"state", "in_review"}}));

  RunResult r = run({"changeset", "submit", "-m", "Raise the interval", "--ref", "CHG-1"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The file count goes to standard error, which leaves standard output to the result alone.
  EXPECT_EQ(r.err, "CS-12: 2 file(s)\n");
  EXPECT_EQ(r.out, "CS-12 in_review\n" + link(12) + "\n");
  // Array order counts in this comparison: the changes come sorted by path, each with its full new
  // content, and the base revision is the recorded 7.
  EXPECT_EQ(body("POST", "/api/v1/change-sets"),
            (Json{{"base_revision", 7},
                  {"changes",
                   {{{"content", "a2\n"}, {"path", "layers/a.toml"}}, {{"content", "t\n"}, {"path", "tests/t.toml"}}}},
                  {"external_ref", "CHG-1"},
                  {"title", "Raise the interval"}}));
  EXPECT_EQ(body("POST", "/api/v1/change-sets/cs-a/submit"), (Json{{"digest", "d1"}}));
  EXPECT_EQ(platform_.requests("POST", "/api/v1/change-sets")[0].header("authorization"), "Bearer hvt_test");
  // The revision stays 7, and the state is that of the submit answer, not the draft of the
  // creation.
  EXPECT_EQ(base(), (hv::cmd::BaseInfo{7, hv::cmd::ChangeSetRef{"cs-a", 12, "in_review"}}));
}

TEST_F(ChangesetE2e, SubmitFailures) {
  // Validation that does not pass: the diagnostics, exit 3, not submitted, yet recorded.
  edited_working_copy();
  platform_.on("POST", "/api/v1/change-sets",
               Answer::json({{"id", "cs-a"}, {"number", 12}, {"state", "draft"}, {"files_changed", 2}}, 201));
  // Here "succeeded" says only that the operation ended. Whether the change set passed is read
  // from its validation object afterwards.
  platform_.on("POST", "/api/v1/change-sets/cs-a/validate", Answer::json({{"id", "op-1"}, {"state", "succeeded"}}));
  platform_.on(
      "GET", "/api/v1/change-sets/cs-a",
      Answer::json(
          {{"number", 12}, {"validated", true}, {"validation", {{"ok", false}, {"diagnostics", {kDiagnostic}}}}}));
  RunResult r = run({"changeset", "submit", "-m", "T"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "error [spec] layers/a.toml: bad (spec.schema)\nCS-12: validation failed\n");
  EXPECT_EQ(r.err, "CS-12: 2 file(s)\n");
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/change-sets/cs-a/submit").empty());
  // The record is written although the run fails, with the state from the creation, as no submit
  // followed.
  EXPECT_EQ(base().change_set, (hv::cmd::ChangeSetRef{"cs-a", 12, "draft"}));

  // Nothing changed locally and nothing recorded: a usage error before any request.
  platform_.clear_log();
  // The added file goes, and the new checkout puts back the edited one and records no change set,
  // so nothing is left to submit.
  fs::remove(root() / "tests" / "t.toml");
  hv::cmd::write_checkout(root(), {{"layers/a.toml", "a\n"}}, 8);
  r = run({"changeset", "submit", "-m", "T"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: nothing to submit: the working copy has no changes\n");
  // The log was cleared above, so an empty one speaks for this run alone.
  EXPECT_TRUE(platform_.requests().empty());
}

// The target is the recorded change set, then one named as an argument, then none at all.
TEST_F(ChangesetE2e, Validate) {
  edited_working_copy(hv::cmd::ChangeSetRef{"cs-a", 12, "draft"});
  // Without an argument the path carries the recorded number 12, not the id cs-a.
  platform_.on("POST", "/api/v1/change-sets/12/validate", Answer::json({{"id", "op-1"}, {"state", "succeeded"}}));
  platform_.on("GET", "/api/v1/change-sets/12",
               Answer::json({{"number", 12}, {"validated", true}, {"validation", {{"ok", true}}}}));
  // Started in a subfolder, the program still finds the record kept for the root above it.
  RunResult r = run({"changeset", "validate"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CS-12: validation passed\n");
  EXPECT_EQ(body("POST", "/api/v1/change-sets/12/validate"), Json::object());

  // The argument goes into the path as typed, while the report takes its number from the answer.
  platform_.on("POST", "/api/v1/change-sets/CS-4/validate", Answer::json({{"id", "op-2"}, {"state", "succeeded"}}));
  // A true "ok" is not enough: with "validated" false the result is a failure.
  platform_.on("GET", "/api/v1/change-sets/CS-4",
               Answer::json({{"number", 4}, {"validated", false}, {"validation", {{"ok", true}}}}));
  r = run({"changeset", "validate", "CS-4"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "CS-4: validation failed\n");

  // No record is found from this folder, so the missing name is a usage error, code 2.
  r = run({"changeset", "validate"}, dir_.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: no change set given and the working copy has none\n");

  // With --no-wait the operation id alone; an answer without one started nothing.
  r = run({"--no-wait", "changeset", "validate", "CS-4"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "op-2\n");
  platform_.on("POST", "/api/v1/change-sets/CS-4/validate", Answer::json({{"state", "queued"}}, 202));
  // The second option only fills the slot, so that the same command also runs with waiting on.
  // Both ways must refuse an answer without an id.
  for (const char* no_wait : {"--no-wait", "--output=table"}) {
    r = run({no_wait, "changeset", "validate", "CS-4"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: no operation id in {\"state\":\"queued\"}\n");
  }
}

TEST_F(ChangesetE2e, ReviewMergeAndClose) {
  edited_working_copy(hv::cmd::ChangeSetRef{"cs-a", 12, "in_review"});
  // Review and merge both read the change set first and send back this digest, which ties the
  // decision to the content that was read.
  platform_.on("GET", "/api/v1/change-sets/12", Answer::json({{"number", 12}, {"digest", "d5"}}));
  platform_.on("POST", "/api/v1/change-sets/12/reviews",
               Answer::json({{"decision", "approve"}, {"acting_teams", {"ops", "net"}}}, 201));
  // A repeated --as adds a team, and the order given is kept.
  RunResult r = run({"changeset", "review", "12", "approve", "-m", "fine", "--as", "ops", "--as", "net"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "approve CS-12 as ops,net\n");
  EXPECT_EQ(body("POST", "/api/v1/change-sets/12/reviews"),
            (Json{{"acting_teams", {"ops", "net"}}, {"comment", "fine"}, {"decision", "approve"}, {"digest", "d5"}}));

  platform_.on(
      "POST", "/api/v1/change-sets/12/merge",
      Answer::json({{"revision", 8}, {"rollouts", {{{"number", 3}, {"agent_kind", "vector"}, {"state", "running"}}}}}));
  // With no name given, merge takes change set 12 from the record.
  r = run({"changeset", "merge", "--rollout"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "merged CS-12 as r8\nrollout RO-3 (vector) running\n");
  EXPECT_EQ(body("POST", "/api/v1/change-sets/12/merge"), (Json{{"digest", "d5"}, {"start_rollout", true}}));

  // The 204 has no body, so the program makes up the JSON it prints itself.
  platform_.on("POST", "/api/v1/change-sets/12/close", Answer::empty(204));
  r = run({"changeset", "close", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"closed\": \"12\"\n}\n");

  // A stale digest: the platform's conflict ends the run with exit code 3.
  platform_.on("GET", "/api/v1/change-sets/a%20b", Answer::json({{"number", 9}, {"digest", "old"}}));
  // A name is percent-encoded into one path segment: "a b" becomes a%20b.
  platform_.on("POST", "/api/v1/change-sets/a%20b/merge",
               Answer::problem(412, "Precondition Failed", "digest changed", "stale_digest"));
  r = run({"changeset", "merge", "a b"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 412 digest changed (stale_digest)\n");
  // Without --rollout the field is still sent, as false.
  EXPECT_EQ(body("POST", "/api/v1/change-sets/a%20b/merge"), (Json{{"digest", "old"}, {"start_rollout", false}}));
}

// A revert is built from the revision number alone, so the local edits are neither sent nor
// recorded.
TEST_F(ChangesetE2e, Revert) {
  edited_working_copy();
  const std::string record_before = hv::cmd::base_info_text(base());
  // This answer has no state, and the line printed below still says draft.
  platform_.on("POST", "/api/v1/change-sets",
               Answer::json({{"id", "cs-r"}, {"number", 14}, {"files_changed", 2}}, 201));
  RunResult r = run({"changeset", "revert", "42", "-m", "undo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CS-14 draft reverting r42: 2 file(s)\n" + link(14) + "\n");
  // Without --ref the field is sent as null.
  EXPECT_EQ(body("POST", "/api/v1/change-sets"),
            (Json{{"external_ref", nullptr}, {"revert_revision", 42}, {"title", "undo"}}));
  EXPECT_EQ(hv::cmd::base_info_text(base()), record_before);
}

}  // namespace
