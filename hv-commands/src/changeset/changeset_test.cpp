// The acting arms of `changeset`: submit from a working copy written by write_checkout, and
// validate, review, merge, close and revert, against the platform double.
#include "changeset/changeset.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hv/test/api_fixture.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

namespace fs = std::filesystem;
using hv::core::Json;
using testing::Answer;
using Targets = std::vector<std::string>;

// A command context whose working directory is ROOT (a working copy once `checkout` ran),
// against a platform double.
struct Fixture {
  // The parent of the working copy; root() is the directory "wc" inside it.
  testing::TempDir dir;
  testing::ApiFixture api;
  testing::Capture cap;

  // Creates the directory but no working copy, so a test can leave out checkout() to see how a
  // command behaves outside one. `json` selects the output mode of the captured context.
  explicit Fixture(bool json = false) : cap(json) {
    fs::create_directories(root());
    cap.ctx.cwd = root();
    cap.ctx.client = api.client();
  }
  fs::path root() const { return dir.path() / "wc"; }

  // Revision 7 with two files, recording `change_set`.
  void checkout(std::optional<ChangeSetRef> change_set = std::nullopt) {
    // The texts "a\n" and "r\n" are the base contents that later tests expect when a file of the
    // change set goes back to the base.
    WorkingCopy wc = write_checkout(root(), {{"layers/a.toml", "a\n"}, {"routes/r.toml", "r\n"}}, 7, {.change_set = std::move(change_set)});
  }
  // Local edits: layers/a.toml changed, routes/r.toml deleted, tests/t.toml added.
  void edit() {
    // One edit of each kind. Their paths sort as layers, routes, tests, which is the order the
    // request body is checked for.
    testing::put(root() / "layers" / "a.toml", "a2\n");
    fs::remove(root() / "routes" / "r.toml");
    testing::put(root() / "tests" / "t.toml", "t\n");
  }
  // Reads the working copy afresh, so it shows what the command recorded there and not the values
  // the test passed in.
  BaseInfo base() const { return require_working_copy(root()).base; }
  std::string link(int number) const { return api.platform.http_url() + "/delivery/changes/" + std::to_string(number); }

  // Lists the requests in the order they arrived. Comparing the whole list therefore also catches
  // a request too many or in the wrong place.
  Targets targets() const {
    Targets out;
    for (const auto& r : api.platform.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // The JSON body of the one request that matches. None or several is a test failure, reported
  // without stopping the test; the null returned then avoids indexing an empty list.
  Json body(std::string_view method, std::string_view target) const {
    const auto found = api.platform.requests(method, target);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " requests " << method << " " << target;
      return nullptr;
    }
    return found[0].json();
  }
};

// Passes on both counts, `validated` and validation.ok, since one alone is not enough. The digest
// is an object so that a test can see it sent back unchanged.
const Json kPassed{{"number", 12},
                   {"validated", true},
                   {"validation", {{"ok", true}, {"diagnostics", Json::array()}}},
                   {"digest", {{"sha", "d1"}}}};

// Has a file but no line number, so its text reads "layers/a.toml: bad" with no number between.
const Json kDiagnostic{
    {"level", "spec"}, {"severity", "error"}, {"code", "spec.schema"}, {"message", "bad"}, {"file", "layers/a.toml"}};

// ---------------------------------------------------------------------------------------------
// submit

TEST(ChangesetSubmit, CreatesValidatesAndSubmits) {
  Fixture fx;
  // No change set is recorded, which puts submit on the road that creates one.
  fx.checkout();
  fx.edit();
  auto& p = fx.api.platform;
  p.on("POST", "/api/v1/change-sets",
       Answer::json({{"id", "cs-a"}, {"number", 12}, {"state", "draft"}, {"files_changed", 3}}, 201));
  // Still running, so submit has to poll. The first poll below reports success, which makes
  // exactly one GET of the operation.
  p.on("POST", "/api/v1/change-sets/cs-a/validate", Answer::json({{"id", "op-1"}, {"state", "running"}}));
  p.operation("op-1", {Json{{"id", "op-1"}, {"state", "succeeded"}}});
  p.on("GET", "/api/v1/change-sets/cs-a", Answer::json(kPassed));
  // The state differs from the "draft" of the creation, which lets the checks below tell which of
  // the two answers was recorded.
  p.on("POST", "/api/v1/change-sets/cs-a/submit",
       Answer::json({{"number", 12}, {"state", "in_review"}, {"approved", true}}));

  EXPECT_EQ(changeset_submit(fx.cap.ctx, "Raise the interval", std::nullopt), 0);

  // The record is read again after the operation ends, because the digest sent with the submission
  // comes from that reading.
  EXPECT_EQ(fx.targets(), (Targets{"POST /api/v1/change-sets", "POST /api/v1/change-sets/cs-a/validate",
                                   "GET /api/v1/operations/op-1", "GET /api/v1/change-sets/cs-a",
                                   "POST /api/v1/change-sets/cs-a/submit"}));
  // Path order, a deletion as null content, no reference as null; members in byte order.
  EXPECT_EQ(p.requests("POST", "/api/v1/change-sets")[0].body,
            R"({"base_revision":7,"changes":[{"content":"a2\n","path":"layers/a.toml"},)"
            R"({"content":null,"path":"routes/r.toml"},{"content":"t\n","path":"tests/t.toml"}],)"
            R"("external_ref":null,"title":"Raise the interval"})");
  EXPECT_EQ(fx.body("POST", "/api/v1/change-sets/cs-a/validate"), Json::object());
  // The digest object of kPassed, passed on as it stands.
  EXPECT_EQ(fx.body("POST", "/api/v1/change-sets/cs-a/submit"), (Json{{"digest", {{"sha", "d1"}}}}));
  // One pause for the one poll.
  EXPECT_EQ(fx.api.pauses(), (std::vector<long long>{2000}));

  // The state the platform reported on submission; the base revision stays.
  EXPECT_EQ(fx.base(), (BaseInfo{7, ChangeSetRef{"cs-a", 12, "in_review"}}));
  // rfind with position 0 tests for a prefix, so further progress text on standard error does not
  // matter.
  EXPECT_EQ(fx.cap.err->text().rfind("CS-12: 3 file(s)\n", 0), 0u) << fx.cap.err->text();
  EXPECT_EQ(fx.cap.text(), "CS-12 in_review, approved\n" + fx.link(12) + "\n");
}

TEST(ChangesetSubmit, UpdateBringsTheOpenChangeSetInLine) {
  Fixture fx;
  // An id that needs encoding, and a change set standing on an older revision.
  fx.checkout(ChangeSetRef{"cs a/1", 12, "draft"});
  // The one local edit. routes/r.toml stays as in the base, which matters for the file patch
  // below.
  testing::put(fx.root() / "layers" / "a.toml", "a2\n");
  // The recorded id "cs a/1" as a path segment: the space becomes %20 and the slash %2F, so the id
  // cannot split into two segments.
  const std::string cs = "/api/v1/change-sets/cs%20a%2F1";
  auto& p = fx.api.platform;
  // Base revision 6 against 7 in the working copy calls for a rebase. The title differs from the
  // one submitted and the reference is the same.
  const Json open{{"id", "cs a/1"},     {"number", 12},         {"state", "draft"},
                  {"base_revision", 6}, {"title", "old title"}, {"external_ref", "CHG-1"}};
  Json read_back = open;
  read_back["files_changed"] = 1;
  // Three answers for three readings, in order: the recorded change set, the read-back after the
  // patches with its file count, and the record after validation.
  p.on("GET", cs, {Answer::json(open), Answer::json(read_back), Answer::json(kPassed)});
  p.on("POST", cs + "/rebase", Answer::json({{"ok", true}}));
  // The file list comes in two pages: the files of the second page are returned to the base
  // as well (a base file with its text, a file the base lacks as a deletion).
  p.pages(cs + "/files?include_content=false",
          {Json::array({{{"path", "layers/a.toml"}}}),
           Json::array({{{"path", "routes/r.toml"}}, {{"path", "layers/only-cs.toml"}}})});
  p.on("PATCH", cs + "/files", Answer::json({{"ok", true}}));
  p.on("PATCH", cs, Answer::json(read_back));
  // Already succeeded, so no request for the operation appears in the list below.
  p.on("POST", cs + "/validate", Answer::json({{"id", "op-2"}, {"state", "succeeded"}}));
  p.on("POST", cs + "/submit", Answer::json({{"number", 12}, {"state", "in_review"}}));

  EXPECT_EQ(changeset_submit(fx.cap.ctx, "new title", "CHG-1"), 0);

  // The rebase comes before the file list is read, and both patches come before the read-back and
  // the validation.
  EXPECT_EQ(fx.targets(),
            (Targets{"GET " + cs, "POST " + cs + "/rebase", "GET " + cs + "/files?include_content=false&limit=1000",
                     "GET " + cs + "/files?include_content=false&limit=1000&cursor=page-2", "PATCH " + cs + "/files",
                     "PATCH " + cs, "GET " + cs, "POST " + cs + "/validate", "GET " + cs, "POST " + cs + "/submit"}));
  // Onto the revision of the working copy, not the newest one the platform may have.
  EXPECT_EQ(fx.body("POST", cs + "/rebase"), (Json{{"onto", 7}}));
  // layers/a.toml is in the change set as well as edited locally; it is sent once, with the local
  // text and not the base text.
  EXPECT_EQ(fx.body("PATCH", cs + "/files"), (Json{{"changes",
                                                    {{{"path", "layers/a.toml"}, {"content", "a2\n"}},
                                                     {{"path", "routes/r.toml"}, {"content", "r\n"}},
                                                     {{"path", "layers/only-cs.toml"}, {"content", nullptr}}}}}));
  // Only what changed: the reference given equals the recorded one.
  EXPECT_EQ(fx.body("PATCH", cs), (Json{{"title", "new title"}}));
  // The id is kept unencoded in the working copy, and the base revision stays 7.
  EXPECT_EQ(fx.base(), (BaseInfo{7, ChangeSetRef{"cs a/1", 12, "in_review"}}));
}

TEST(ChangesetSubmit, RoadDependsOnTheRecordedChangeSet) {
  struct Case {
    const char* name;
    // What the platform says when submit looks up the change set recorded in the working copy.
    Answer recorded;
    bool creates;
  };
  // A change set that is gone, merged or closed cannot take more edits, so a new one is made. A
  // record without a state goes the same way as an open one and is updated.
  const Case cases[] = {
      {"gone", Answer::problem(404, "Not Found"), true},
      {"merged", Answer::json({{"id", "old"}, {"state", "merged"}}), true},
      {"closed", Answer::json({{"id", "old"}, {"state", "closed"}}), true},
      {"open", Answer::json({{"id", "old"}, {"state", "open"}, {"base_revision", 7}, {"title", "T"}}), false},
      {"no state", Answer::json({{"id", "old"}, {"base_revision", 7}, {"title", "T"}}), false},
  };
  for (const Case& c : cases) {
    Fixture fx;
    // Ends the command once validation has been requested, so the cases need no operation polling
    // and no submit answer.
    fx.cap.ctx.no_wait = true;
    fx.checkout(ChangeSetRef{"old", 3, "open"});
    fx.edit();
    auto& p = fx.api.platform;
    p.on("GET", "/api/v1/change-sets/old", c.recorded);
    // The answers for both roads are set up in all cases; the requests made show which road was
    // taken.
    p.pages("/api/v1/change-sets/old/files?include_content=false", {Json::array()});
    p.on("PATCH", "/api/v1/change-sets/old/files", Answer::json({{"ok", true}}));
    const Json created{{"id", "new"}, {"number", 13}, {"state", "draft"}, {"files_changed", 3}};
    p.on("POST", "/api/v1/change-sets", Answer::json(created, 201));
    p.on("POST", "/api/v1/change-sets/new/validate", Answer::json({{"id", "op-3"}, {"state", "queued"}}));
    p.on("POST", "/api/v1/change-sets/old/validate", Answer::json({{"id", "op-3"}, {"state", "queued"}}));

    EXPECT_EQ(changeset_submit(fx.cap.ctx, "T", std::nullopt), 0) << c.name;
    if (c.creates) {
      // The old change set is looked up once and not touched again; the local edits go into the
      // creation request.
      EXPECT_EQ(fx.targets(), (Targets{"GET /api/v1/change-sets/old", "POST /api/v1/change-sets",
                                       "POST /api/v1/change-sets/new/validate"}))
          << c.name;
      // The new change set replaces the recorded one, so the next submit looks up "new".
      EXPECT_EQ(fx.base().change_set, (ChangeSetRef{"new", 13, "draft"})) << c.name;
    } else {
      // Already on the base revision and titled alike: neither a rebase nor a record patch.
      EXPECT_EQ(fx.targets(), (Targets{"GET /api/v1/change-sets/old",
                                       "GET /api/v1/change-sets/old/files?include_content=false&limit=1000",
                                       "PATCH /api/v1/change-sets/old/files", "GET /api/v1/change-sets/old",
                                       "POST /api/v1/change-sets/old/validate"}))
          << c.name;
    }
  }
}

TEST(ChangesetSubmit, NothingToSubmit) {
  {
    Fixture fx;
    // This fixture has not been checked out, and the message names the command that makes a
    // working copy.
    EXPECT_EQ(error_text([&] { changeset_submit(fx.cap.ctx, "T", std::nullopt); }),
              "not in a working copy (run `halvornctl spec pull` first)");
    fx.checkout();
    // Checked out now but without edits or a recorded change set, so there is nothing to create.
    EXPECT_EQ(error_text<hv::UsageError>([&] { changeset_submit(fx.cap.ctx, "T", std::nullopt); }),
              "nothing to submit: the working copy has no changes");
    // Covers both attempts above: each was refused before a request went out.
    EXPECT_TRUE(fx.targets().empty());
  }
  {
    // The change set still holds a file; it goes back to the base and nothing is left.
    Fixture fx;
    // The files are unedited, but a change set is recorded, so submit cannot stop at the empty
    // local diff as it did above.
    fx.checkout(ChangeSetRef{"cs-a", 12, "draft"});
    auto& p = fx.api.platform;
    // The second answer is the read-back after the patch. Its count of 0 files is what ends the
    // submit.
    p.on("GET", "/api/v1/change-sets/cs-a",
         {Answer::json({{"id", "cs-a"}, {"number", 12}, {"state", "draft"}, {"base_revision", 7}, {"title", "T"}}),
          Answer::json({{"id", "cs-a"}, {"number", 12}, {"state", "draft"}, {"files_changed", 0}})});
    p.pages("/api/v1/change-sets/cs-a/files?include_content=false", {Json::array({{{"path", "layers/a.toml"}}})});
    p.on("PATCH", "/api/v1/change-sets/cs-a/files", Answer::json({{"ok", true}}));
    EXPECT_EQ(error_text<hv::UsageError>([&] { changeset_submit(fx.cap.ctx, "T", std::nullopt); }),
              "nothing to submit: CS-12 has no changes against r7");
    // The file that the change set held is sent with its base text "a\n", which cancels the
    // earlier change.
    EXPECT_EQ(fx.body("PATCH", "/api/v1/change-sets/cs-a/files"),
              (Json{{"changes", {{{"path", "layers/a.toml"}, {"content", "a\n"}}}}}));
    // The count is reported before the error is raised.
    EXPECT_EQ(fx.cap.err->text(), "CS-12: 0 file(s)\n");
    EXPECT_EQ(fx.base(), (BaseInfo{7, ChangeSetRef{"cs-a", 12, "draft"}}));
    // The stop comes before validation; an empty change set is not sent for it.
    EXPECT_TRUE(fx.api.platform.requests("POST", "/api/v1/change-sets/cs-a/validate").empty());
  }
}

TEST(ChangesetSubmit, NoWaitPrintsTheOperation) {
  for (bool json : {false, true}) {
    Fixture fx(json);
    // Submission needs a finished validation, so without waiting the command ends after the
    // validation request.
    fx.cap.ctx.no_wait = true;
    fx.checkout();
    fx.edit();
    // Neither a state nor a file count: the count prints as null, and the state is recorded as
    // absent.
    const Json created{{"id", "cs-a"}, {"number", 12}, {"files_changed", nullptr}};
    const Json operation{{"id", "op-1"}, {"state", "queued"}};
    fx.api.platform.on("POST", "/api/v1/change-sets", Answer::json(created, 201));
    fx.api.platform.on("POST", "/api/v1/change-sets/cs-a/validate", Answer::json(operation));

    EXPECT_EQ(changeset_submit(fx.cap.ctx, "T", "CHG-9"), 0);
    EXPECT_EQ(fx.body("POST", "/api/v1/change-sets")["external_ref"], "CHG-9");
    // Also in JSON mode, and a missing count shows as null.
    EXPECT_EQ(fx.cap.err->text(), "CS-12: null file(s)\n");
    if (json) {
      // Two answers were received, so JSON mode wraps them in one object and the output stays a
      // single document.
      EXPECT_EQ(testing::json(fx.cap.text()), (Json{{"change_set", created}, {"operation", operation}}));
    } else {
      EXPECT_EQ(fx.cap.text(), "CS-12: validating, operation op-1; submit again to submit\n" + fx.link(12) + "\n");
    }
    // Recorded although nothing was submitted, so that running submit again finds this change set
    // and updates it.
    EXPECT_EQ(fx.base().change_set, (ChangeSetRef{"cs-a", 12, std::nullopt}));
  }
}

// Two kinds of failure are kept apart: a validation that ran and found problems gives exit code 3
// with the record printed, while a run that itself failed is raised as an error and prints nothing
// on standard output.
TEST(ChangesetSubmit, ValidationThatDoesNotPass) {
  struct Case {
    const char* name;
    bool json;
    Json operation;
    Json record;        // the change set after validation
    std::string out;    // standard output; empty: the record in JSON
    std::string error;  // empty: exit 3
  };
  // `validated` stays true while validation.ok is false, so ok decides here. The "junk" element is
  // dropped from the text but must survive in the JSON output.
  Json diagnostics = kPassed;
  diagnostics["validation"] = {{"ok", false}, {"diagnostics", Json::array({kDiagnostic, "junk"})}};
  // The reverse: ok is true and `validated` is false, and that fails as well.
  Json not_validated = kPassed;
  not_validated["validated"] = false;
  // Finished in the first answer, so these cases need no polling.
  const Json done{{"id", "op-1"}, {"state", "succeeded"}};
  const Case cases[] = {
      {"diagnostics", false, done, diagnostics,
       "error [spec] layers/a.toml: bad (spec.schema)\nCS-12: validation failed\n", ""},
      {"ok but not validated", false, done, not_validated, "CS-12: validation failed\n", ""},
      {"json", true, done, diagnostics, "", ""},
      {"failed with detail",
       false,
       {{"id", "op-1"}, {"state", "failed"}, {"error", {{"detail", "worker lost"}}}},
       kPassed,
       "",
       "validation failed to run: worker lost"},
      {"failed without detail",
       false,
       {{"id", "op-1"}, {"state", "failed"}, {"error", {{"code", 7}}}},
       kPassed,
       "",
       R"(validation failed to run: {"code":7})"},
  };
  // In the two failed runs the record is kPassed; an error can therefore come from the state of
  // the operation alone. Its text is the error's detail if there is one, otherwise the whole error
  // member as compact JSON.
  for (const Case& c : cases) {
    Fixture fx(c.json);
    fx.checkout();
    fx.edit();
    auto& p = fx.api.platform;
    // The answer names no state, hence the empty state in the recorded reference below.
    p.on("POST", "/api/v1/change-sets", Answer::json({{"id", "cs-a"}, {"number", 12}, {"files_changed", 3}}, 201));
    p.on("POST", "/api/v1/change-sets/cs-a/validate", Answer::json(c.operation));
    p.on("GET", "/api/v1/change-sets/cs-a", Answer::json(c.record));
    if (c.error.empty()) {
      EXPECT_EQ(changeset_submit(fx.cap.ctx, "T", std::nullopt), 3) << c.name;
      if (c.json) {
        EXPECT_EQ(testing::json(fx.cap.text()), c.record) << c.name;
      } else {
        EXPECT_EQ(fx.cap.text(), c.out) << c.name;
      }
    } else {
      EXPECT_EQ(error_text([&] { changeset_submit(fx.cap.ctx, "T", std::nullopt); }), c.error) << c.name;
      EXPECT_EQ(fx.cap.text(), "") << c.name;
    }
    // Holds for all five cases: a validation that did not pass is never followed by a submission.
    EXPECT_TRUE(p.requests("POST", "/api/v1/change-sets/cs-a/submit").empty()) << c.name;
    // Recorded before validation, so the next submit updates it.
    EXPECT_EQ(fx.base().change_set, (ChangeSetRef{"cs-a", 12, std::nullopt})) << c.name;
  }
}

TEST(ChangesetSubmit, AnswerWithoutAnIdStopsBeforeRecording) {
  Fixture fx;
  fx.checkout();
  fx.edit();
  // A number alone will not do, because the requests that follow and the recorded reference use
  // the id.
  fx.api.platform.on("POST", "/api/v1/change-sets", Answer::json({{"number", 12}, {"files_changed", 3}}, 201));
  EXPECT_EQ(error_text([&] { changeset_submit(fx.cap.ctx, "T", std::nullopt); }),
            R"(no change set id in {"files_changed":3,"number":12})");
  // The command stops after the creation; no validation is requested.
  EXPECT_EQ(fx.targets(), (Targets{"POST /api/v1/change-sets"}));
  // The working copy stays without a change set, so it holds no reference with an empty id.
  EXPECT_EQ(fx.base().change_set, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// validate, review, merge, close, revert

TEST(ChangesetActions, ValidateTheRecordedChangeSet) {
  struct Case {
    const char* name;
    Json ok;
    // Goes into the record's `validated`, while `ok` goes into validation.ok; `code` is the exit
    // code expected for the pair.
    Json validated;
    std::uint8_t code;
  };
  // Both members must be the boolean true. The string "true" fails, and so does the "missing"
  // case, where both are JSON null.
  const Case cases[] = {
      {"both true", true, true, 0},          {"not validated", true, false, 3}, {"not ok", false, true, 3},
      {"ok not a boolean", "true", true, 3}, {"missing", nullptr, nullptr, 3},
  };
  for (bool json : {false, true}) {
    for (const Case& c : cases) {
      Fixture fx(json);
      // The command below is given no reference and falls back to this one. The requests use its
      // number 12 and not the id "cs-a".
      fx.checkout(ChangeSetRef{"cs-a", 12, "draft"});
      Json record{{"number", 12}, {"validated", c.validated}, {"validation", {{"ok", c.ok}}}};
      fx.api.platform.on("POST", "/api/v1/change-sets/12/validate",
                         Answer::json({{"id", "op-1"}, {"state", "succeeded"}}));
      fx.api.platform.on("GET", "/api/v1/change-sets/12", Answer::json(record));
      // The exit code is the same in text and JSON mode.
      EXPECT_EQ(changeset_cmd(fx.cap.ctx, {ChangesetCommand::Validate{}}), c.code) << c.name;
      EXPECT_EQ(fx.targets(), (Targets{"POST /api/v1/change-sets/12/validate", "GET /api/v1/change-sets/12"}));
      if (json) {
        // In JSON mode the record is printed whole, also when validation failed.
        EXPECT_EQ(testing::json(fx.cap.text()), record) << c.name;
      } else {
        EXPECT_EQ(fx.cap.text(), std::string("CS-12: validation ") + (c.code == 0 ? "passed" : "failed") + "\n")
            << c.name;
      }
    }
  }
}

TEST(ChangesetActions, ValidateWithoutWaitingAndFailedRuns) {
  for (bool json : {false, true}) {
    Fixture fx(json);
    fx.cap.ctx.no_wait = true;
    const Json operation{{"id", "op-1"}, {"state", "queued"}};
    fx.api.platform.on("POST", "/api/v1/change-sets/CS-4/validate", Answer::json(operation));
    // The reference is given, so no working copy is needed. It goes into the path as typed,
    // "CS-4", without being reduced to a number.
    EXPECT_EQ(changeset_cmd(fx.cap.ctx, {ChangesetCommand::Validate{"CS-4"}}), 0);
    EXPECT_EQ(fx.body("POST", "/api/v1/change-sets/CS-4/validate"), Json::object());
    // Without waiting there is no verdict yet: the exit code is 0, and the operation is printed,
    // in text mode just its id.
    EXPECT_EQ(fx.cap.text(), json ? "{\n  \"id\": \"op-1\",\n  \"state\": \"queued\"\n}\n" : "op-1\n");
  }
  Fixture fx;
  // Waiting is on here, and the operation has failed before the first poll. It has no error
  // member, so the message ends in "null".
  fx.api.platform.on("POST", "/api/v1/change-sets/4/validate", Answer::json({{"id", "op-1"}, {"state", "failed"}}));
  EXPECT_EQ(error_text([&] { changeset_cmd(fx.cap.ctx, {ChangesetCommand::Validate{"4"}}); }),
            "validation failed to run: null");
}

TEST(ChangesetActions, WithoutAChangeSet) {
  // The commands built here without a reference, which makes them look in the working copy.
  const std::vector<ChangesetCommand> commands = {
      {ChangesetCommand::Validate{}}, {ChangesetCommand::Merge{}}, {ChangesetCommand::Close{}}};
  for (bool working_copy : {false, true}) {
    for (const ChangesetCommand& command : commands) {
      Fixture fx;
      // A directory that is no working copy and a working copy without a recorded change set lead
      // to the same message.
      if (working_copy) fx.checkout();
      EXPECT_EQ(error_text<hv::UsageError>([&] { changeset_cmd(fx.cap.ctx, command); }),
                "no change set given and the working copy has none");
      // The reference is settled before the platform is contacted.
      EXPECT_TRUE(fx.targets().empty());
    }
  }
}

TEST(ChangesetActions, ReviewSendsTheCurrentDigest) {
  struct Case {
    const char* name;
    ChangesetCommand::Review args;
    // The change set as read before the review; it supplies the digest to send and the number to
    // print.
    Json record;
    Json body;
    Json answer;
    std::string out;
  };
  // A missing comment and an empty team list are left out of the body, whereas a missing digest is
  // sent as null. The digest can have any JSON shape; the second case uses an array and expects it
  // back unchanged.
  const Case cases[] = {
      {"comment alone",
       {"12", ReviewDecision::Comment, std::nullopt, {}},
       Json{{"number", 12}, {"digest", "d7"}},
       Json{{"decision", "comment"}, {"digest", "d7"}},
       Json{{"decision", "comment"}},
       "comment CS-12 as -\n"},
      {"approve with teams",
       {"a b/c", ReviewDecision::Approve, "fine", {"ops", "net"}},
       Json{{"number", 5}, {"digest", {1, 2}}},
       Json{{"acting_teams", {"ops", "net"}}, {"comment", "fine"}, {"decision", "approve"}, {"digest", {1, 2}}},
       Json{{"decision", "approve"}, {"acting_teams", {"ops", "net"}}},
       "approve CS-5 as ops,net\n"},
      {"no digest",
       {"9", ReviewDecision::Reject, std::nullopt, {}},
       Json{{"number", 9}},
       Json{{"decision", "reject"}, {"digest", nullptr}},
       Json{{"decision", "reject"}},
       "reject CS-9 as -\n"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    // The path is built with the encoder itself, so a wrong encoding would go unnoticed in this
    // loop; the check after it compares the encoder with fixed text.
    const std::string cs = "/api/v1/change-sets/" + encode_path_segment(c.args.cs);
    fx.api.platform.on("GET", cs, Answer::json(c.record));
    fx.api.platform.on("POST", cs + "/reviews", Answer::json(c.answer, 201));
    EXPECT_EQ(changeset_cmd(fx.cap.ctx, {c.args}), 0) << c.name;
    // The change set is read first, since the review body needs its digest.
    EXPECT_EQ(fx.targets(), (Targets{"GET " + cs, "POST " + cs + "/reviews"})) << c.name;
    EXPECT_EQ(fx.body("POST", cs + "/reviews"), c.body) << c.name;
    // The second case was addressed as "a b/c" but prints CS-5, the number found in the record.
    EXPECT_EQ(fx.cap.text(), c.out) << c.name;
  }
  EXPECT_EQ(encode_path_segment("a b/c"), "a%20b%2Fc");
}

TEST(ChangesetActions, MergeAndClose) {
  for (bool rollout : {false, true}) {
    Fixture fx;
    // Merge is called without a reference below and takes number 12 from here.
    fx.checkout(ChangeSetRef{"cs-a", 12, "approved"});
    fx.api.platform.on("GET", "/api/v1/change-sets/12", Answer::json({{"number", 12}, {"digest", "d9"}}));
    Json answer{{"revision", 8}};
    // The outer braces make an array with one rollout object in it.
    if (rollout) answer["rollouts"] = {{{"number", 3}, {"agent_kind", "telegraf"}, {"state", "running"}}};
    fx.api.platform.on("POST", "/api/v1/change-sets/12/merge", Answer::json(answer));
    EXPECT_EQ(changeset_cmd(fx.cap.ctx, {ChangesetCommand::Merge{std::nullopt, rollout}}), 0);
    // start_rollout is sent in both cases, as false too, and is not left out when no rollout is
    // wanted.
    EXPECT_EQ(fx.body("POST", "/api/v1/change-sets/12/merge"), (Json{{"digest", "d9"}, {"start_rollout", rollout}}));
    EXPECT_EQ(fx.cap.text(),
              rollout ? "merged CS-12 as r8\nrollout RO-3 (telegraf) running\n" : "merged CS-12 as r8\n");
  }
  for (bool json : {false, true}) {
    Fixture fx(json);
    fx.checkout(ChangeSetRef{"cs-a", 12, "draft"});
    // The answer has the id "cs-a", which differs from the reference used in the request, so the
    // output shows which of them was printed.
    fx.api.platform.on("POST", "/api/v1/change-sets/12/close", Answer::json({{"id", "cs-a"}, {"state", "closed"}}));
    EXPECT_EQ(changeset_cmd(fx.cap.ctx, {ChangesetCommand::Close{}}), 0);
    EXPECT_EQ(fx.body("POST", "/api/v1/change-sets/12/close"), Json::object());
    // The reference as resolved, not the answer.
    EXPECT_EQ(fx.cap.text(), json ? "{\n  \"closed\": \"12\"\n}\n" : "closed 12\n");
  }
}

TEST(ChangesetActions, RevertOpensADraftAndLeavesTheWorkingCopy) {
  Fixture fx;
  fx.checkout(ChangeSetRef{"cs-a", 12, "draft"});
  // Kept as text so that the whole record can be compared after the command.
  const std::string record_before = base_info_text(fx.base());
  fx.api.platform.on("POST", "/api/v1/change-sets",
                     Answer::json({{"id", "cs-r"}, {"number", 14}, {"files_changed", 2}}, 201));
  // The revision 42 is given outright and has nothing to do with the base revision 7 of the
  // working copy.
  EXPECT_EQ(changeset_cmd(fx.cap.ctx, {ChangesetCommand::Revert{42, "undo r42", std::nullopt}}), 0);
  // The body names the revision to undo in place of a base revision and changes; no file contents
  // are sent.
  EXPECT_EQ(fx.api.platform.requests("POST", "/api/v1/change-sets")[0].body,
            R"({"external_ref":null,"revert_revision":42,"title":"undo r42"})");
  EXPECT_EQ(fx.cap.text(), "CS-14 draft reverting r42: 2 file(s)\n" + fx.link(14) + "\n");
  // Still refers to cs-a and not to the new cs-r, so a later submit goes on with the user's own
  // change set.
  EXPECT_EQ(base_info_text(fx.base()), record_before);
}

}  // namespace
}  // namespace hv::cmd
