// `suite` run as the built program against the platform double: runs that pass, fail with
// evidence and time out, the JUnit file read back with libxml2, the working-copy overlay, and
// the run list, detail, cancel and suite views.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <future>
#include <sstream>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/test/platform_double.hpp"
#include "hv/test/private_mounts.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Runs the built program with `suite` commands against answers registered on `platform_`, then
// compares the exit code, both output streams, the logged requests and the files left on disk. A
// test registers its answers before it calls `run`, since the program starts asking at once. A
// waited run usually goes from `kQueued`, the answer to the POST, to an ended run, the answer to
// the wait GET. The free helpers build a large run and its JUnit XML, read that XML back with an
// independent parser, and find the program's process so that it can be signalled while a request
// is held.
class SuiteE2e : public hv::test::PlatformE2e {
 protected:
  // Relative paths on a command line are expected below this folder: `--junit out/results.xml` is
  // looked for at `dir() / "out" / "results.xml"`. The working-copy test passes `root()` to `run`
  // instead.
  fs::path dir() const { return dir_.path(); }
};

// Five parameters of two values each: 32 cases of one test.
Json matrix_cases() {
  Json cases = Json::array();
  for (int i = 0; i < 32; ++i) {
    std::string variant;
    for (int bit = 0; bit < 5; ++bit) {
      // Bit 0 of `i` becomes parameter `a` and is written first, so i = 1 gives
      // "a=1,b=0,c=0,d=0,e=0" and i = 31 gives all ones. The first and last table rows and JUnit
      // names that the matrix test expects rest on this order.
      variant += (bit == 0 ? "" : ",") + std::string(1, static_cast<char>('a' + bit)) + "=" + std::to_string((i >> bit) & 1);
    }
    // The 1500 ms must come out as "1.5s" in the DURATION column.
    cases.push_back({{"test", "tests/a.toml"}, {"variant", variant}, {"state", "finished"}, {"result", "passed"},
                     {"runner", {{"name", "r1"}}}, {"duration_ms", 1500}});
  }
  return cases;
}

// The JUnit XML of the platform: one testcase per case, names escaped as XML wants them.
std::string junit_xml(const Json& cases) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"nightly &amp; more\">\n"
                    "<testsuite name=\"nightly\" tests=\"" + std::to_string(cases.size()) + "\">\n";
  for (const Json& c : cases) {
    // The variant goes in unescaped, which holds because it has just letters, digits, "=" and
    // commas. The fixed tail is escaped by hand and must read back as `<"x">`. `at` throws for a
    // case without a variant, so this fits the cases of `matrix_cases` and not those of `kPassed`.
    xml += "<testcase classname=\"tests/a.toml\" name=\"tests/a.toml [" + c.at("variant").get<std::string>() +
           "] &lt;&quot;x&quot;&gt;\"/>\n";
  }
  return xml + "</testsuite>\n</testsuites>\n";
}

// The testcase names of a JUnit file, read by libxml2 (empty when it does not parse).
std::vector<std::string> junit_case_names(const fs::path& file) {
  std::vector<std::string> names;
  // NONET keeps the parser off the network, and the other two flags keep its complaints out of the
  // test output. A file that does not parse shows up as a null document, hence as an empty list.
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return names;
  xmlXPathContextPtr xpath = xmlXPathNewContext(doc);
  xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//testsuite/testcase"), xpath);
  // The node set itself can be null when nothing matched, so both pointers are tested before the
  // loop.
  if (found != nullptr && found->nodesetval != nullptr) {
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      // `xmlGetProp` hands back a copy that the caller frees, or null when the attribute is
      // absent. A testcase without a name still adds an empty string, so the size of the list
      // remains the number of testcases.
      xmlChar* name = xmlGetProp(found->nodesetval->nodeTab[i], reinterpret_cast<const xmlChar*>("name"));
      names.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
      xmlFree(name);
    }
  }
  // The node set points at nodes owned by the document, so the document is freed last.
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(xpath);
  xmlFreeDoc(doc);
  return names;
}

// The pid of this process's running child named halvornctl, or 0.
pid_t running_child() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries of /proc that are not processes have no `stat` below them, and a process may end
    // between the listing and the open. Both cases fail in `getline` and are passed over.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ..."
    const std::size_t open = line.find('('), close = line.rfind(')');
    // The closing bracket was searched from the end because a command name may itself contain
    // brackets.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips the bracket and the space after it. For "4711 (halvornctl) S 4700 ..." `open` is 5 and
    // `close` is 16, so the rest starts at 18 with "S 4700", and the name is the 10 characters
    // from 6.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie has already ended and is just waiting to be reaped, so it does not count as
    // running. The parent check keeps out a halvornctl started by another process on the same
    // machine.
    if (ppid == ::getpid() && state != 'Z' && line.substr(open + 1, close - open - 1) == "halvornctl") {
      return static_cast<pid_t>(std::stol(line.substr(0, open)));
    }
  }
  return 0;
}

// The answer to the POST in most tests that wait. It has a count but no list of cases and no
// source, which is why a summary made from it shows 32 cases and dashes for the revision.
const Json kQueued{{"id", "r1"}, {"suite", "nightly"}, {"state", "queued"}, {"counts", {{"cases", 32}}}};

TEST_F(SuiteE2e, PassingRunOverAMatrixWritesItsJUnitFile) {
  Json done{{"id", "r1"},
            {"suite", "nightly"},
            {"state", "finished"},
            {"result", "passed"},
            {"source", {{"kind", "revision"}, {"revision", 17}}},
            {"counts", {{"cases", 32}, {"passed", 32}}},
            {"cases", matrix_cases()}};
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(kQueued, 201));
  platform_.on("GET", "/api/v1/suite-runs/r1", Answer::json(done));
  // Rendered from the same cases as the run itself, so the table and the JUnit file must tell of
  // the same 32 cases.
  platform_.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text(junit_xml(done["cases"]), 200, "application/xml"));

  // The test does not create the folder `out`; the program has to make it on the way to the file.
  const RunResult r = run({"suite", "run", "nightly", "--junit", "out/results.xml"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path junit = dir() / "out" / "results.xml";
  // Not a terminal: the whole cases table at the end, then the file and the summary.
  const std::string header = "TEST" + std::string(32, ' ') + "RESULT  RUNNER  DURATION  MESSAGE\n";
  // The test cell is 34 characters wide, and with the gap of two spaces the next column starts at
  // 36. That is "TEST" plus the 32 spaces of the header.
  const std::string first = "tests/a.toml [a=0,b=0,c=0,d=0,e=0]  passed  r1      1.5s      -\n";
  const std::string last = "tests/a.toml [a=1,b=1,c=1,d=1,e=1]  passed  r1      1.5s      -\n";
  const std::string tail =
      "wrote " + junit.string() + "\npassed suite run r1 (suite nightly, r17): 32 case(s), 32 passed\n";
  EXPECT_EQ(r.out.substr(0, header.size() + first.size()), header + first);
  // Stops the test before the subtraction below: with a shorter output the unsigned difference
  // would wrap and `substr` would throw.
  ASSERT_GE(r.out.size(), tail.size() + last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size() - last.size()), last + tail);
  std::size_t lines = 0;
  for (char ch : r.out) lines += ch == '\n' ? 1 : 0;
  // One header, 32 cases, then the "wrote" line and the summary: 35 lines. Together with the
  // checks of both ends this shows that no row was dropped or printed twice.
  EXPECT_EQ(lines, 1u + 32u + 2u);

  EXPECT_EQ(body("POST", "/api/v1/suite-runs"), (Json{{"suite", "nightly"}}));
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/suite-runs")[0].header("idempotency-key").has_value());
  // One wait request is enough because its answer is already finished. The JUnit file is asked for
  // after that.
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/suite-runs", "GET /api/v1/suite-runs/r1?wait=60s",
                                                 "GET /api/v1/suite-runs/r1/junit"}));
  // The file is the platform's XML byte for byte, and an XML parser reads every case back.
  std::ifstream in(junit, std::ios::binary);
  // The extra brackets round the first iterator keep this from being parsed as the declaration of
  // a function.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, junit_xml(done["cases"]));
  const std::vector<std::string> names = junit_case_names(junit);
  // An ASSERT, because the lines below index the list.
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names[0], "tests/a.toml [a=0,b=0,c=0,d=0,e=0] <\"x\">");
  EXPECT_EQ(names[31], "tests/a.toml [a=1,b=1,c=1,d=1,e=1] <\"x\">");
}

TEST_F(SuiteE2e, FailingRunDownloadsTheEvidenceOfEachFailedTry) {
  // The first answer carries a reason for waiting on its case, which the program must put on
  // standard error, away from the results table.
  const Json waiting{{"id", "r2"},
                     {"state", "queued"},
                     {"retries", 1},
                     {"counts", {{"cases", 1}}},
                     {"cases", {{{"test", "tests/login.toml"}, {"state", "queued"},
                                 {"waiting", {{"reason", "runners"}, {"message", "waiting for a runner"},
                                              {"runners", {{{"runner", {{"name", "r1"}}}, {"state", "busy"}}}}}}}}}};
  // The case itself describes its last try, number 2 with test run t2, while the earlier try sits
  // in `tries`. The program has to join the two to show both rows and to fetch the evidence of
  // both test runs.
  const Json failed{{"id", "r2"},
                    {"state", "finished"},
                    {"result", "failed"},
                    {"retries", 1},
                    {"source", {{"kind", "revision"}, {"revision", 17}}},
                    {"counts", {{"cases", 1}, {"failed", 1}}},
                    {"cases",
                     {{{"test", "tests/login.toml"},
                       {"state", "finished"},
                       {"result", "failed"},
                       {"try", 2},
                       {"test_run", "t2"},
                       {"message", "button missing"},
                       {"tries", {{{"try", 1}, {"result", "failed"}, {"test_run", "t1"}, {"message", "timeout"}}}}}}}};
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(waiting, 201));
  platform_.on("GET", "/api/v1/suite-runs/r2", Answer::json(failed));
  for (const std::string t : {"t1", "t2"}) {
    // Both tries offer the same two kinds of evidence, told apart by their text. The indexes 0 and
    // 3 leave a gap on purpose of the check: the request and the frame's file name must use `idx`
    // and not the position in the list, which would be 1.
    platform_.on("GET", "/api/v1/test-runs/" + t,
                 Answer::json({{"evidence", {{{"idx", 0}, {"kind", "trace"}, {"media_type", "application/zip"}},
                                             {{"idx", 3}, {"kind", "frame"}, {"media_type", "image/png"}}}}}));
    platform_.on("GET", "/api/v1/test-runs/" + t + "/evidence/0", Answer::text("trace of " + t));
    platform_.on("GET", "/api/v1/test-runs/" + t + "/evidence/3", Answer::text("frame of " + t));
  }

  const RunResult r = run({"suite", "run", "--test", "tests/login*", "--retries", "1", "--out", "ev"});
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.err, "tests/login.toml: waiting for a runner\n");
  const fs::path ev = dir() / "ev" / "tests" / "login.toml";
  // One retry allows two tries, hence "1 of 2" and "2 of 2", each with its own message. The runner
  // and duration are absent from the answer and print as "-". With no suite name the summary says
  // "tests".
  EXPECT_EQ(r.out,
            "TEST              RESULT  TRY     RUNNER  DURATION  MESSAGE\n"
            "tests/login.toml  failed  1 of 2  -       -         timeout\n"
            "tests/login.toml  failed  2 of 2  -       -         button missing\n"
            "wrote " + (ev / "try-1" / "trace.bin").string() + "\n"
            "wrote " + (ev / "try-1" / "frames" / "0003.png").string() + "\n"
            "wrote " + (ev / "try-2" / "trace.bin").string() + "\n"
            "wrote " + (ev / "try-2" / "frames" / "0003.png").string() + "\n"
            "failed suite run r2 (tests, r17): 1 case(s), 1 failed\n");
  // The pattern goes to the platform as typed; it is not expanded by the program.
  EXPECT_EQ(body("POST", "/api/v1/suite-runs"), (Json{{"retries", 1}, {"tests", {"tests/login*"}}}));
  std::ifstream in(ev / "try-2" / "frames" / "0003.png", std::ios::binary);
  std::string frame;
  std::getline(in, frame);
  // Text of t2 in the folder `try-2` shows that the evidence of the two tries was not swapped or
  // overwritten.
  EXPECT_EQ(frame, "frame of t2");
}

TEST_F(SuiteE2e, TimeoutCancelsWhenAskedAndExitsSeven) {
  Json cancelling = kQueued;
  cancelling["state"] = "cancelling";
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(kQueued, 201));
  platform_.on("POST", "/api/v1/suite-runs/r1/cancel", Answer::json(cancelling));

  // With 0s the time is up as soon as the run exists, so the test needs no sleep and registers no
  // answer for the wait request. The request list below confirms that none was sent.
  RunResult r = run({"suite", "run", "nightly", "--timeout", "0s", "--cancel-on-timeout"});
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(r.err,
            "cancelled suite run r1 at the timeout\n"
            "suite run r1 still cancelling after 0s; it goes on:\n"
            "  halvornctl suite run-show r1\n"
            "  halvornctl suite cancel r1\n");
  // A run without cases still gets the table's header, and without a source the summary has "r-"
  // and "- (unreviewed)" in place of a revision.
  EXPECT_EQ(r.out, "TEST  RESULT  RUNNER  DURATION  MESSAGE\ncancelling suite run r1 (suite nightly, r-, - (unreviewed)): 32 case(s)\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/suite-runs", "POST /api/v1/suite-runs/r1/cancel"}));
  // The cancel request carries an empty JSON object as its body.
  EXPECT_EQ(body("POST", "/api/v1/suite-runs/r1/cancel"), Json::object());

  // A malformed timeout fails before anything is sent.
  platform_.clear_log();
  // The log was cleared just before, so the empty request list at the end speaks of this run
  // alone.
  r = run({"suite", "run", "nightly", "--timeout", "5x"});
  EXPECT_EQ(r.code, 1);
  // `rfind` with position 0 tests for a prefix. The explanation after the colon is left open.
  EXPECT_EQ(r.err.rfind("error: --timeout 5x: ", 0), 0u) << r.err;
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(SuiteE2e, TheRunIdIsSentAsItCameAndShownOnOneLine) {
  // An id and texts that would forge lines and drive the terminal if printed as they are.
  const std::string id = "r1\nerror: forged\x1b[2J";
  // The id as one path segment: the newline becomes %0A, the colon and space %3A%20, the escape
  // character %1B and the bracket %5B.
  const std::string segment = "r1%0Aerror%3A%20forged%1B%5B2J";
  const std::string shown = "r1\\nerror: forged\\u{1b}[2J";
  const Json queued{{"id", id}, {"suite", "night\nerror: forged"}, {"state", "queued"}, {"counts", {{"cases", 0}}}};
  Json done = queued;
  done["state"] = "finished";
  done["result"] = "passed";
  done["environment"] = "prod\rerror: forged";
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(queued, 201));
  platform_.on("GET", "/api/v1/suite-runs/" + segment, Answer::json(done));
  platform_.on("GET", "/api/v1/suite-runs/" + segment + "/junit", Answer::text("<testsuites/>", 200, "application/xml"));
  const std::string summary = "passed suite run " + shown +
                              " (suite night\\nerror: forged, r-, - (unreviewed), environment prod\\rerror: forged): "
                              "0 case(s)\n";

  // Polled and downloaded under the id as it came, encoded as a path segment.
  RunResult r = run({"suite", "run", "nightly", "--junit", "j.xml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/suite-runs",
                                                 "GET /api/v1/suite-runs/" + segment + "?wait=60s",
                                                 "GET /api/v1/suite-runs/" + segment + "/junit"}));
  EXPECT_EQ(r.out, "TEST  RESULT  RUNNER  DURATION  MESSAGE\nwrote " + (dir() / "j.xml").string() + "\n" + summary);
  EXPECT_EQ(r.err, "");

  // JSON mode: the run on standard output, its summary on standard error, one line.
  r = run({"-o", "json", "suite", "run", "nightly"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The JSON must give back the id with its real control characters, since scripts pass it on.
  // Only the summary on standard error uses the escaped form.
  EXPECT_EQ(Json::parse(r.out), done);
  EXPECT_EQ(r.err, summary);

  // A timeout cancels the run under that id, and the hint names it on one line.
  platform_.clear_log();
  // The cancel answer still says "queued", so the hint reads "still queued" and not "still
  // cancelling": the state shown is the one the platform last gave.
  platform_.on("POST", "/api/v1/suite-runs/" + segment + "/cancel", Answer::json(queued));
  r = run({"suite", "run", "nightly", "--timeout", "0s", "--cancel-on-timeout"});
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/suite-runs",
                                                 "POST /api/v1/suite-runs/" + segment + "/cancel"}));
  EXPECT_EQ(r.err, "cancelled suite run " + shown + " at the timeout\nsuite run " + shown +
                       " still queued after 0s; it goes on:\n  halvornctl suite run-show " + shown +
                       "\n  halvornctl suite cancel " + shown + "\n");
}

TEST_F(SuiteE2e, CtrlCWhileWaitingLeavesTheRunGoing) {
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(kQueued, 201));
  std::promise<void> done;
  // A shared future can be copied into the handler below, which a plain future cannot.
  std::shared_future<void> finished = done.get_future().share();
  // The wait request is held until the program has ended; meanwhile it gets Ctrl-C.
  platform_.on("GET", "/api/v1/suite-runs/r1", [finished](const hv::test::LoggedRequest&) {
    // The test for 0 matters: `kill(0, SIGINT)` would signal the whole process group, this test
    // included.
    if (const pid_t child = running_child()) ::kill(child, SIGINT);
    // As the answer is held back until `run` has returned, the program can end only by itself,
    // through the signal and not through an answer.
    finished.wait();
    return Answer::json(kQueued);
  });
  const RunResult r = run({"suite", "run", "nightly", "--junit", "j.xml"});
  // Must follow `run` and must not be left out, or the handler would go on waiting in the platform
  // double.
  done.set_value();
  // 130 is 128 plus SIGINT, which is 2. Neither a table nor a summary is printed, no file is made
  // and no cancel request is sent.
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_EQ(r.err,
            "interrupted; suite run r1 goes on:\n"
            "  halvornctl suite run-show r1\n"
            "  halvornctl suite cancel r1\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir() / "j.xml"));
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/suite-runs/r1/cancel").empty());
}

// The files a run's outcome is to go into are checked before the run is started: one that
// could not take it is refused as a command-line mistake and nothing is sent.
TEST_F(SuiteE2e, ResultFilesThatCannotBeWrittenAreRefusedBeforeTheRunStarts) {
  // A plain file where a folder is needed. The temporary stream closes at the end of the
  // statement, so the file is complete before the program starts.
  std::ofstream(dir() / "file") << "x";
  RunResult r = run({"suite", "run", "nightly", "--junit", "file/results.xml"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: --junit file/results.xml cannot be written: " + (dir() / "file").string() +
                       ": Not a directory (os error 20)\n");
  r = run({"suite", "run", "nightly", "--out", "file"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --out file cannot be written: " + (dir() / "file").string() + ": Not a directory (os error 20)\n");
  // A link that leads nowhere, where the evidence folder is to be made.
  fs::create_symlink(dir() / "gone", dir() / "evidence");
  r = run({"suite", "run", "nightly", "--out", "evidence"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --out evidence cannot be written: " + (dir() / "evidence").string() +
                       ": a symbolic link to " + (dir() / "gone").string() + ", which does not exist\n");
  // The files of a run's detail are checked before the run is asked for.
  r = run({"suite", "run-show", "r1", "--evidence", "evidence/r1"});
  // The message names `evidence`, the part of the path that is in the way, and not the full
  // `evidence/r1`.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --evidence evidence/r1 cannot be written: " + (dir() / "evidence").string() +
                       ": a symbolic link to " + (dir() / "gone").string() + ", which does not exist\n");
  fs::create_directories(dir() / "ro");
  hv::test::ReadOnlyMount read_only(dir() / "ro");
  // `mount` returns the reason it failed, or an empty string. Where mounting is not possible this
  // part is left out with a note and the rest of the test still counts.
  if (const std::string why = read_only.mount(); why.empty()) {
    // The JUnit path is fine here, so the refusal must come from the second file. `ro/new` does
    // not exist, and the error names its nearest existing folder.
    r = run({"suite", "run", "nightly", "--junit", "j.xml", "--report", "ro/new/report.html"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "error: --report ro/new/report.html cannot be written: " + (dir() / "ro").string() +
                         ": Read-only file system (os error 30)\n");
  } else {
    std::cerr << "(no read-only mount here: " << why << ")\n";
  }
  // Covers all the refused commands above, so it has to stand before the run below, which does
  // send a request.
  EXPECT_TRUE(platform_.requests().empty());
  // With --no-wait nothing is written, so nothing is checked.
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(kQueued, 201));
  // The same path that was refused in the first run of this test is accepted here.
  r = run({"--no-wait", "suite", "run", "nightly", "--junit", "file/results.xml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/v1/suite-runs"});
}

// The ended form of `kQueued` under the same id. Its case has no runner, duration or message, so
// those cells print as "-", and the summary counts its 1 case and not the 32 of the first answer.
const Json kPassed{{"id", "r1"},
                   {"suite", "nightly"},
                   {"state", "finished"},
                   {"result", "passed"},
                   {"source", {{"kind", "revision"}, {"revision", 17}}},
                   {"counts", {{"cases", 1}, {"passed", 1}}},
                   {"cases", {{{"test", "tests/a.toml"}, {"state", "finished"}, {"result", "passed"}}}}};

// A result file that fails once the run has ended (its folder made read-only while the run went
// on, here at the wait request) does not take the run's outcome with it: the cases, the summary
// and the run's id are printed, then the file that was not written and how to get it again.
TEST_F(SuiteE2e, AResultFileThatFailsAfterTheRunKeepsTheRunsOutcome) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder read-only for root";
  // Done before the thread is started, because a new thread, and the program started from it, take
  // over the mount namespace of their creator.
  if (const std::string why = hv::test::enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(dir() / "out");
  // Held through shared pointers because a promise cannot be copied, while the handler that
  // captures it may be. `at_wait` reports that the program has reached the wait request; `go_on`
  // lets the answer out.
  auto at_wait = std::make_shared<std::promise<void>>();
  auto go_on = std::make_shared<std::promise<void>>();
  std::shared_future<void> going = go_on->get_future().share();
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(kQueued, 201));
  platform_.on("GET", "/api/v1/suite-runs/r1", [at_wait, going](const hv::test::LoggedRequest&) {
    // A promise can be set once and throws the second time, so this handler serves a single wait
    // request. Its answer is a finished run, which ends the waiting.
    at_wait->set_value();
    going.wait();
    return Answer::json(kPassed);
  });
  platform_.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<testsuites/>", 200, "application/xml"));
  std::atomic<bool> ended = false;
  RunResult r;
  // Started from a thread of this one's mount namespace, the program sees the mount made below.
  std::thread program([&] {
    r = run({"suite", "run", "nightly", "--junit", "out/results.xml"});
    ended = true;
  });
  std::future<void> reached = at_wait->get_future();
  // Waits in steps of 100 ms for the wait request. `ended` is the way out when the program stops
  // before it gets there; without it the loop would not end.
  while (reached.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready && !ended) {
  }
  // Mounted while the program is held at its wait request, so its check before the start has
  // already passed and the failure comes at the writing. The mount object lives until the end of
  // the test.
  hv::test::ReadOnlyMount read_only(dir() / "out");
  const std::string why = read_only.mount();
  go_on->set_value();
  program.join();
  // Checked after the join on purpose: returning earlier would destroy a thread that is still
  // joinable, which terminates the process, and would leave the handler waiting. `r` is also read
  // only after the join, as the thread writes it.
  ASSERT_EQ(why, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "TEST          RESULT  RUNNER  DURATION  MESSAGE\n"
            "tests/a.toml  passed  -       -         -\n"
            "passed suite run r1 (suite nightly, r17): 1 case(s), 1 passed\n");
  const fs::path junit = dir() / "out" / "results.xml";
  EXPECT_EQ(r.err, "error: the JUnit file " + junit.string() + " of suite run r1 was not written: " + junit.string() +
                       ": Read-only file system (os error 30)\n"
                       "get it again with `halvornctl suite run-show r1 --junit FILE`\n");
  EXPECT_FALSE(fs::exists(junit));
}

// The same for a download the platform does not give, in JSON mode: the run with the file that
// was written, its summary, then the file that was not.
TEST_F(SuiteE2e, ARefusedDownloadAfterTheRunKeepsTheRunsOutcomeInJson) {
  platform_.on("POST", "/api/v1/suite-runs", Answer::json(kQueued, 201));
  platform_.on("GET", "/api/v1/suite-runs/r1", Answer::json(kPassed));
  platform_.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<testsuites/>", 200, "application/xml"));
  // One of the two downloads works and the other is refused, so the test can tell that the failure
  // of the report does not undo the JUnit file.
  platform_.on("GET", "/api/v1/suite-runs/r1/report", Answer::problem(410, "Gone", "the report has expired"));
  const RunResult r = run({"-o", "json", "suite", "run", "nightly", "--junit", "j.xml", "--report", "r.html"});
  EXPECT_EQ(r.code, 1);
  // The run as the platform gave it plus `junit_file`. There is no key for the report, because the
  // comparison is of the whole object.
  Json expected = kPassed;
  expected["junit_file"] = (dir() / "j.xml").string();
  EXPECT_EQ(Json::parse(r.out), expected);
  EXPECT_EQ(r.err, "passed suite run r1 (suite nightly, r17): 1 case(s), 1 passed\n"
                   "error: the report " + (dir() / "r.html").string() +
                       " of suite run r1 was not written: 410 the report has expired\n"
                       "get it again with `halvornctl suite run-show r1 --report FILE`\n");
  EXPECT_TRUE(fs::exists(dir() / "j.xml"));
  EXPECT_FALSE(fs::exists(dir() / "r.html"));
}

TEST_F(SuiteE2e, CommandLineMistakesSendNothing) {
  // In order: nothing to run, a suite together with `--test`, `--revision` together with
  // `--files`, a retry count of 3, `--cancel-on-timeout` without a timeout, an evidence value that
  // is not accepted, and two ids for `cancel`. The first element spells out its type so that the
  // list's type can be deduced.
  for (const std::vector<std::string> args :
       {std::vector<std::string>{"suite", "run"}, {"suite", "run", "a", "--test", "b"},
        {"suite", "run", "a", "--revision", "1", "--files"}, {"suite", "run", "a", "--retries", "3"},
        {"suite", "run", "a", "--cancel-on-timeout"}, {"suite", "run", "a", "--evidence", "full"},
        {"suite", "cancel", "1", "2"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 2) << args.back() << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
  // The group alone shows its help, as an error.
  const RunResult r = run({"suite"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("Usage: halvornctl suite"), std::string::npos) << r.err;
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(SuiteE2e, FilesOverlayFromTheWorkingCopy) {
  // An empty working copy at r12, so the file written below is new compared with its base.
  hv::cmd::write_checkout(root(), {}, 12);
  fs::create_directories(root() / "tests");
  // Not valid TOML, to show that the content travels as it is and that the program does not parse
  // it first.
  std::ofstream(root() / "tests" / "login.toml", std::ios::binary) << "not toml [";
  // The head is ahead of the working copy, 15 against 12, which brings out the note about the
  // overlay.
  platform_.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 15}}));
  platform_.on("POST", "/api/v1/suite-runs", Answer::json({{"id", "r3"}, {"state", "queued"}, {"counts", {{"cases", 1}}}}, 201));

  RunResult r = run({"--no-wait", "suite", "run", "--test", "tests/login.toml", "--files", "--junit", "j.xml"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "note: the files are overlaid on the head r15; the working copy is at r12 (halvornctl rebase)\n");
  EXPECT_EQ(r.out, "run:   r3\nstate: queued\ncases: 1\n\nhalvornctl suite run-show r3\n");
  // Just the path and the content are sent for a file; the source names no revision.
  EXPECT_EQ(body("POST", "/api/v1/suite-runs"),
            (Json{{"source", {{"files", {{{"content", "not toml ["}, {"path", "tests/login.toml"}}}}}},
                  {"tests", {"tests/login.toml"}}}));
  EXPECT_FALSE(fs::exists(root() / "j.xml"));

  // Started without `root()`, hence outside the working copy. This is an error of exit code 1, not
  // a command-line mistake of code 2.
  r = run({"suite", "run", "nightly", "--files"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: not in a working copy (run `halvornctl spec pull` first)\n");
}

TEST_F(SuiteE2e, RunsDetailAndCancel) {
  // The creation time has a fraction and an offset, to be shown in UTC with whole seconds:
  // 03:04:05.5+01:00 becomes 02:04:05Z.
  const Json run_r1{{"id", "r1"},
                    {"suite", "nightly"},
                    {"state", "finished"},
                    {"result", "passed"},
                    {"environment", "prod"},
                    {"source", {{"kind", "revision"}, {"revision", 17}}},
                    {"counts", {{"cases", 2}, {"flaky", 1}}},
                    {"requested_by", {{"display_name", "Ada"}}},
                    {"created_at", "2026-01-02T03:04:05.5+01:00"},
                    {"cases", {{{"test", "tests/a.toml"}, {"state", "finished"}, {"result", "passed"}}}}};
  // The comma of `queued,running` must arrive as %2C within one `state` parameter.
  platform_.pages("/api/v1/suite-runs?state=queued%2Crunning&environment=prod", {{run_r1}});
  RunResult r = run({"suite", "runs", "--state", "queued,running", "--env", "prod"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "RUN  SUITE    RESULT  ENV   SOURCE    REVISION  REF  CASES  FLAKY  BY   CREATED\n"
            "r1   nightly  passed  prod  revision  r17       -    2      1      Ada  2026-01-02T02:04:05Z\n");

  // The id typed is "r/1" and has to be encoded to stay one path segment, while the run in the
  // answer calls itself "r1".
  platform_.on("GET", "/api/v1/suite-runs/r%2F1", Answer::json(run_r1));
  // The files are asked for under the id the run answers with.
  platform_.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<testsuites/>"));
  r = run({"-o", "json", "suite", "run-show", "r/1", "--junit", "j.xml"});
  EXPECT_EQ(r.code, 0) << r.err;
  Json expected = run_r1;
  expected["junit_file"] = (dir() / "j.xml").string();
  EXPECT_EQ(Json::parse(r.out), expected);

  Json cancelling = run_r1;
  cancelling["state"] = "cancelling";
  // A run that is being cancelled has no result yet, so the summary opens with the state in its
  // place.
  cancelling.erase("result");
  platform_.on("POST", "/api/v1/suite-runs/r1/cancel", Answer::json(cancelling));
  r = run({"suite", "cancel", "r1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "TEST          RESULT  RUNNER  DURATION  MESSAGE\n"
            "tests/a.toml  passed  -       -         -\n"
            "\n"
            "cancelling suite run r1 (suite nightly, r17, environment prod): 2 case(s), 1 flaky, 1 not ended\n");

  platform_.on("POST", "/api/v1/suite-runs/gone/cancel", Answer::problem(409, "Conflict", "the run has ended"));
  r = run({"suite", "cancel", "gone"});
  // The platform's 409 is given exit code 3, and standard output stays empty.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
}

TEST_F(SuiteE2e, ListAndShowResolveTestsOnTheClient) {
  const std::string suite_toml =
      "apiVersion = \"v1\"\nkind = \"Suite\"\n[metadata]\nname = \"nightly\"\nowner = \"web\"\n[spec]\n"
      "tests = [\"checkout-*\"]\n";
  const Json suites{{"revision", 17},
                    {"items", {{{"name", "nightly"}, {"owner", "web"}, {"path", "suites/nightly.toml"},
                                {"content", suite_toml}}}}};
  // The tests come as b before a, so the sorted output shows that the program orders them itself.
  // `login` must not match. The pattern is held against the name, since the paths begin with
  // "tests/".
  const Json tests{{"revision", 17},
                   {"items", {{{"name", "checkout-b"}, {"owner", "shop"}, {"path", "tests/checkout-b.toml"}, {"content", "x"}},
                              {{"name", "checkout-a"}, {"owner", "shop"}, {"path", "tests/checkout-a.toml"}, {"content", "x"}},
                              {{"name", "login"}, {"owner", "web"}, {"path", "tests/login.toml"}}}}};
  platform_.on("GET", "/api/v1/spec/revisions/latest/files?kind=Suite&include_content=true", Answer::json(suites));
  platform_.on("GET", "/api/v1/spec/revisions/latest/files?kind=Test&include_content=true", Answer::json(tests));
  // Showing a suite also asks for its latest runs. With an empty list the text output has no
  // section for them.
  platform_.on("GET", "/api/v1/suite-runs?suite=nightly&limit=5", Answer::json({{"items", Json::array()}}));

  RunResult r = run({"suite", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME     OWNER  TESTS       MATCHED  SELECTOR\n"
            "nightly  web    checkout-*  2        each test's own\n");

  r = run({"suite", "show", "nightly"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "name:     nightly\n"
            "owner:    web\n"
            "path:     suites/nightly.toml\n"
            "revision: 17\n"
            "tests:    checkout-*\n"
            "selector: each test's own\n"
            "\n"
            "TEST        ENTRY       OWNER  PATH\n"
            "checkout-a  checkout-*  shop   tests/checkout-a.toml\n"
            "checkout-b  checkout-*  shop   tests/checkout-b.toml\n");

  r = run({"-o", "json", "suite", "show", "nightly"});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json shown = Json::parse(r.out);
  EXPECT_EQ(shown.at("suite"), suites.at("items")[0]);
  EXPECT_EQ(shown.at("tests").at("revision"), 17);
  // The tests appear sorted and without their `content`, while the suite above is passed on whole.
  EXPECT_EQ(shown.at("tests").at("items"),
            (Json{{{"name", "checkout-a"}, {"owner", "shop"}, {"path", "tests/checkout-a.toml"}},
                  {{"name", "checkout-b"}, {"owner", "shop"}, {"path", "tests/checkout-b.toml"}}}));

  r = run({"suite", "show", "weekly"});
  EXPECT_EQ(r.code, 1);
  // The revision in the message is the one the platform answered with, as "latest" was asked for.
  EXPECT_EQ(r.err, "error: suite weekly does not exist in r17\n");
}

}  // namespace
