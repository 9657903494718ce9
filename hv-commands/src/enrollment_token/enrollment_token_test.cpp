/*
 * Compares the whole install snippet for each kind with a literal, so any change of wording,
 * spacing or line order shows up here.
 */
#include "enrollment_token/enrollment_token.hpp"

#include <gtest/gtest.h>

namespace hv::cmd::enrollment_token {
namespace {

// The opening line is the same for each kind; the table holds what follows it, and the comparison
// joins the two.
constexpr const char* kRead =
    "read -rsp 'Enrollment token: ' HALVORN_ENROLLMENT_TOKEN && echo && export HALVORN_ENROLLMENT_TOKEN\n";

TEST(EnrollmentInstallSnippet, BlockByKind) {
  struct Case {
    const char* kind;
    const char* url;
    std::string block;
  };
  // Expected for halvorn-agent and for kinds without a branch of their own. "Telegraf" with a
  // capital letter is among them, which pins the case-sensitive comparison.
  const std::string platform_agent = "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvorn-agent run --server-url https://a:8444\n";
  const std::vector<Case> cases = {
      // The URL twice, joined to the config path without a separator.
      {"telegraf", "https://a:8444/",
       "# enroll (once per machine):\n"
       "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvornctl agent enroll telegraf --agent-url https://a:8444/ "
       "--out /etc/telegraf/halvorn.env\n"
       "# service:\n"
       "telegraf --config https://a:8444//agent/v1/telegraf/config --config-url-watch-interval 1m "
       "--config-url-retry-attempts -1\n"},
      {"vector", "",
       "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n"
       "sudo --preserve-env=HALVORN_ENROLLMENT_TOKEN halvornctl agent enroll vector --agent-url \n"
       "# service:\n"
       "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n"},
      {"elastic-agent", "https://a:8444",
       "sudo ./elastic-agent install --url=https://a:8444 --enrollment-token=\"$HALVORN_ENROLLMENT_TOKEN\"\n"},
      {"halvorn-agent", "https://a:8444", platform_agent},
      {"logstash", "https://a:8444", platform_agent},
      {"alloy", "https://a:8444", platform_agent},
      {"Telegraf", "https://a:8444", platform_agent},
  };
  // Comparing the full text also proves that an empty URL, as in the vector row, leaves the space
  // after --agent-url in place.
  for (const Case& c : cases) EXPECT_EQ(enrollment_install_snippet(c.kind, c.url), kRead + c.block) << c.kind;
}

}  // namespace
}  // namespace hv::cmd::enrollment_token
