/*
 * Checks the text that acknowledgements, error reports and redaction produce from input with line
 * breaks, wrapped context or nested members. Acknowledgements print through a Capture, which takes
 * text mode by default and JSON mode when given true. Error reports and redacted values are
 * compared as returned, with no context object involved.
 */
#include "hv/cmd/output/error_report.hpp"
#include "hv/cmd/output/print.hpp"

#include <gtest/gtest.h>

#include "hv/test/capture.hpp"

namespace {

using hv::cmd::testing::Capture;
using hv::core::Json;

TEST(PrintAck, TheMessageIsOneLine) {
  Capture text;
  hv::cmd::print_ack(text.ctx, nullptr, "created zone a\nb\tc");
  hv::cmd::print_ack_message(text.ctx, "forgot host x\r\ny");
  EXPECT_EQ(text.text(), "created zone a\\nb\\tc\nforgot host x\\r\\ny\n");
  // JSON output keeps the text as it is: its writer escapes it.
  Capture json(true);
  hv::cmd::print_ack_message(json.ctx, "a\nb");
  EXPECT_EQ(json.text(), "{\n  \"message\": \"a\\nb\",\n  \"ok\": true\n}\n");
}

TEST(ErrorReport, OneLineAndTheProgramsOwnHintAfterIt) {
  EXPECT_EQ(hv::cmd::error_report_text(hv::with_context("tap failed", hv::Error("a\nerror: forged\r"))),
            "error: tap failed: a\\nerror: forged\\r\n");
  // The hint is found through the context wrapped around it, and shown on a line of its own.
  const hv::cmd::ErrorWithHint hinted("cannot reach x", "Pass --ca-cert FILE.");
  EXPECT_EQ(hv::cmd::error_report_text(hv::with_context("logging in", hinted)),
            "error: logging in: cannot reach x\nPass --ca-cert FILE.\n");
  // The hint stays out of full(), so code that shows an error by that text has to ask for the hint
  // separately.
  EXPECT_EQ(hinted.full(), "cannot reach x");
}

TEST(Redacted, EveryNamedMemberAtAnyDepthThatHoldsAValue) {
  const Json answer = hv::cmd::testing::json(R"j({"credential": "s1", "items": [{"credential": {"key": "s2"}},
      {"credential": null}], "stack": {"owner": {"credential": 7}}, "name": "credential"})j");
  // A matching member is replaced whole, so the object around s2 goes too, while null stays null
  // and still reads as not set.
  EXPECT_EQ(hv::cmd::redacted(answer, {"credential"}),
            hv::cmd::testing::json(R"j({"credential": "(redacted)", "items": [{"credential": "(redacted)"},
                {"credential": null}], "stack": {"owner": {"credential": "(redacted)"}}, "name": "credential"})j"));
  EXPECT_EQ(hv::cmd::redacted(Json("value"), {"value"}), Json("value"));
}

}  // namespace
