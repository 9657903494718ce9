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

TEST(Redacted, EveryNamedMemberAtAnyDepthThatHoldsAValue) {
  const Json answer = hv::cmd::testing::json(R"j({"credential": "s1", "items": [{"credential": {"key": "s2"}},
      {"credential": null}], "stack": {"owner": {"credential": 7}}, "name": "credential"})j");
  EXPECT_EQ(hv::cmd::redacted(answer, {"credential"}),
            hv::cmd::testing::json(R"j({"credential": "(redacted)", "items": [{"credential": "(redacted)"},
                {"credential": null}], "stack": {"owner": {"credential": "(redacted)"}}, "name": "credential"})j"));
  EXPECT_EQ(hv::cmd::redacted(Json("value"), {"value"}), Json("value"));
}

}  // namespace
