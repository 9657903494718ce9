/*
 * Pins what the command writers put on standard output and standard error, down to the byte, and
 * how errors become messages and exit codes. The output tests write through the context of a
 * Capture and compare the text it collected; a Capture made with true is in JSON mode, one without
 * is in text mode. Closing a captured stream first shows how a writer fails: standard output
 * raises an error, standard error stays silent. The remaining tests need no Capture and check exit
 * codes, API error messages and line ending removal directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "hv/test/capture.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/cmd/output/print.hpp"

namespace {

using hv::cmd::testing::Capture;
using hv::cmd::testing::json;
using hv::core::Json;

TEST(PrintJson, PrettyForm) {
  struct Case {
    Json value;
    const char* text;
  };
  // Object keys come out sorted ("b" given first is written after "a"), empty containers stay on
  // one line, and 7.0 keeps its fraction. Valid UTF-8 and "/" pass unescaped, while the stray byte
  // 0xff becomes U+FFFD, the bytes ef bf bd.
  const Case cases[] = {
      {Json(nullptr), "null\n"},
      {Json::object(), "{}\n"},
      {Json::array(), "[]\n"},
      {Json::array({1, "a"}), "[\n  1,\n  \"a\"\n]\n"},
      {json(R"({"b": {"y": [], "x": 1}, "a": true})"),
       "{\n  \"a\": true,\n  \"b\": {\n    \"x\": 1,\n    \"y\": []\n  }\n}\n"},
      {Json(7.0), "7.0\n"},
      {Json(-3), "-3\n"},
      {Json("\x1f\t/\xc3\xa9\"\\"), "\"\\u001f\\t/\xc3\xa9\\\"\\\\\"\n"},
      {Json(std::string("a\xff")), "\"a\xef\xbf\xbd\"\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    cap.ctx.print_json(c.value);
    EXPECT_EQ(cap.text(), c.text) << c.value.dump();
  }
}

TEST(PrintAck, JsonModeAndTextMode) {
  {
    // In JSON mode the message is dropped, and a null answer is replaced by {"ok": true} so that a
    // reader still gets an object.
    Capture cap(true);
    hv::cmd::print_ack(cap.ctx, nullptr, "deleted pin 1");
    EXPECT_EQ(cap.text(), "{\n  \"ok\": true\n}\n");
  }
  {
    // An empty object is not null, so it is printed as it is and gets no "ok" member.
    Capture cap(true);
    hv::cmd::print_ack(cap.ctx, Json::object(), "deleted pin 1");
    EXPECT_EQ(cap.text(), "{}\n");
  }
  {
    Capture cap;
    hv::cmd::print_ack(cap.ctx, json(R"({"id": 1})"), "created team ops");
    EXPECT_EQ(cap.text(), "created team ops\n");
  }
  {
    // An empty message still ends its line, so the output is one line feed and not nothing.
    Capture cap;
    hv::cmd::print_ack(cap.ctx, nullptr, "");
    EXPECT_EQ(cap.text(), "\n");
  }
}

TEST(PrintCreatedId, TextModeShowsOnlyAStringId) {
  struct Case {
    const char* answer;
    const char* text;
  };
  // The id must be a string member of an object: the number 42 and a bare string both leave an
  // empty line instead of failing.
  const Case cases[] = {
      {R"({"id": "c-1", "x": 2})", "c-1\n"},
      {R"({"id": 42})", "\n"},
      {R"("c-1")", "\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    hv::cmd::print_created_id(cap.ctx, json(c.answer));
    EXPECT_EQ(cap.text(), c.text) << c.answer;
  }
  // JSON mode prints the whole answer, so the numeric id that text mode leaves out is shown here.
  Capture cap(true);
  hv::cmd::print_created_id(cap.ctx, json(R"({"id": 42})"));
  EXPECT_EQ(cap.text(), "{\n  \"id\": 42\n}\n");
}

TEST(Writers, ClosedStandardOutputIsTheCommandsError) {
  Capture cap;
  cap.close_stdout();
  // Each writer must throw hv::IoError itself. A write that returns is recorded as a failure, and
  // an exception of another type leaves the lambda and fails the test.
  const auto expect_broken_pipe = [](auto&& write) {
    try {
      write();
      ADD_FAILURE() << "expected an error";
    } catch (const hv::IoError& e) {
      EXPECT_EQ(e.message(), "Broken pipe (os error 32)");
      EXPECT_EQ(hv::cmd::exit_code_for_error(e), 1);
    }
  };
  expect_broken_pipe([&] { cap.ctx.print("x"); });
  expect_broken_pipe([&] { cap.ctx.println("x"); });
  expect_broken_pipe([&] { cap.ctx.print_json(Json::object()); });
  expect_broken_pipe([&] { hv::cmd::print_ack(cap.ctx, nullptr, "done"); });
  // A null answer has no id, but the empty line written for it still meets the closed stream.
  expect_broken_pipe([&] { hv::cmd::print_created_id(cap.ctx, nullptr); });
}

// The one escaping rule at the writers: every text a command writes shows control characters
// (C0 but tab and line feed, DEL, C1) as escapes, and a line writer shows its line as one line
// (line feeds, carriage returns and tabs escaped too); JSON is escaped by its writer; a payload
// is byte for byte unless it goes to a terminal.
TEST(Writers, TextIsEscapedJsonAndPayloadsStandAsTheyAre) {
  const std::string hostile = "kind \x1b[2J\x7f\xc2\x9b state\r\n\tnext\rline\n";
  // The carriage return in front of a line feed stays as part of the line ending; the lone one in
  // "next\rline" is escaped. U+009B arrives as the two bytes c2 9b and is shown as one escape.
  const std::string shown = "kind \\u{1b}[2J\\u{7f}\\u{9b} state\r\n\tnext\\rline\n";
  // The line feed that ends the text is escaped like the others; the real one at the end is added
  // by the writer.
  const std::string one_line = "kind \\u{1b}[2J\\u{7f}\\u{9b} state\\r\\n\\tnext\\rline\\n\n";
  struct Case {
    const char* what;
    std::function<void(const hv::cmd::CommandContext&)> write;
    bool terminal;
    std::string out, err;
  };
  const Case cases[] = {
      {"print", [&](const auto& ctx) { ctx.print(hostile); }, false, shown, ""},
      {"println", [&](const auto& ctx) { ctx.println(hostile); }, false, one_line, ""},
      {"print_line", [&](const auto& ctx) { hv::cmd::print_line(ctx, hostile); }, false, one_line, ""},
      {"eprint", [&](const auto& ctx) { ctx.eprint(hostile); }, false, "", shown},
      {"eprintln", [&](const auto& ctx) { ctx.eprintln(hostile); }, false, "", one_line},
      {"eprint_line", [&](const auto& ctx) { hv::cmd::eprint_line(ctx, hostile); }, false, "", one_line},
      {"print_json", [&](const auto& ctx) { ctx.print_json(Json(hostile)); }, false,
       "\"kind \\u001b[2J\\u007f\\u009b state\\r\\n\\tnext\\rline\\n\"\n", ""},
      {"print_payload into a pipe", [&](const auto& ctx) { ctx.print_payload(hostile); }, false, hostile, ""},
      {"print_payload onto a terminal", [&](const auto& ctx) { ctx.print_payload(hostile); }, true, shown, ""},
  };
  for (const Case& c : cases) {
    Capture cap;
    cap.ctx.stdout_is_terminal = c.terminal;
    c.write(cap.ctx);
    // Both streams are compared in every case, so text sent to the wrong one is caught.
    EXPECT_EQ(cap.text(), c.out) << c.what;
    EXPECT_EQ(cap.err->text(), c.err) << c.what;
  }
}

TEST(Writers, EprintlnIgnoresAClosedStandardError) {
  Capture cap;
  cap.ctx.eprintln("progress");
  EXPECT_EQ(cap.err->text(), "progress\n");
  cap.close_stderr();
  EXPECT_NO_THROW(cap.ctx.eprintln("lost"));
  EXPECT_NO_THROW(cap.ctx.eprint("lost\n"));
}

// Builds an error with a title but neither code nor detail, so its message falls back to the
// title: 503 gives "503 HTTP 503".
hv::cmd::ApiError api_error(std::uint16_t status) {
  return hv::cmd::ApiError(status, "", "HTTP " + std::to_string(status), std::nullopt, {}, nullptr);
}

TEST(ExitCode, ByErrorKindThroughContext) {
  struct Case {
    const char* name;
    std::shared_ptr<const hv::Error> error;  // keeps the dynamic type
    int code;
  };
  // Usage errors give 2, the statuses 409, 412 and 422 give 3, and the others here give 1. Added
  // context does not change the code, and the text does not count: a plain error reading "409
  // conflict" gives 1.
  const Case cases[] = {
      {"usage", hv::UsageError("bad").clone(), 2},
      {"usage under context", hv::with_context("reading table", hv::UsageError("bad")).clone(), 2},
      {"409", api_error(409).clone(), 3},
      {"410", api_error(410).clone(), 1},
      {"412", api_error(412).clone(), 3},
      {"421", api_error(421).clone(), 1},
      {"422", api_error(422).clone(), 3},
      {"404", api_error(404).clone(), 1},
      {"500", api_error(500).clone(), 1},
      {"422 under context", hv::with_context("pushing", api_error(422)).clone(), 3},
      {"plain", hv::Error("409 conflict").clone(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::exit_code_for_error(*c.error), c.code) << c.name;
  EXPECT_EQ(hv::cmd::exit_code_for_error(std::runtime_error("x")), 1);
  // The static type is only std::exception, so the code 2 must come from the dynamic type. Binding
  // the temporary to a const reference keeps it alive for the next line.
  const std::exception& usage = hv::UsageError("u");
  EXPECT_EQ(hv::cmd::exit_code_for_error(usage), 2);
}

TEST(ApiErrorMessage, StatusDetailOrTitleAndCode) {
  // The detail is preferred to the title, and the code follows in parentheses; an empty code adds
  // no parentheses.
  EXPECT_EQ(hv::cmd::ApiError(409, "conflict", "Conflict", "name taken", {}, nullptr).message(),
            "409 name taken (conflict)");
  EXPECT_EQ(api_error(503).message(), "503 HTTP 503");
}

TEST(TrimLineEnding, RemovesOneLineEnding) {
  // A "\r" is removed only together with the "\n" after it, and only one ending goes: "v\n\n"
  // keeps its first line feed.
  EXPECT_EQ(hv::cmd::trim_line_ending("v\r\n"), "v");
  EXPECT_EQ(hv::cmd::trim_line_ending("v\n\n"), "v\n");
  EXPECT_EQ(hv::cmd::trim_line_ending("v\r"), "v\r");
  EXPECT_EQ(hv::cmd::trim_line_ending("\n"), "");
  EXPECT_EQ(hv::cmd::trim_line_ending(""), "");
}

}  // namespace
