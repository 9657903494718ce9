/*
 * Tables of instance keys and the exact message check_instance_key gives for each, by agent kind.
 * The function returns an optional message, and no message means the key is accepted. Each kind
 * has its own sections and its own shape for the parts after them, so the same key can pass for
 * one agent and fail for another: settings.global is fine for Vector and refused for Telegraf.
 */
#include <gtest/gtest.h>

#include <string>

#include "hv/spec/validate/instance_key.hpp"

namespace hv::spec {
namespace {

using core::AgentKind;

struct InstanceKeyCase {
  AgentKind kind;
  std::string key;
  std::string message;  // empty: accepted
};

// For Telegraf and Vector the plugin part takes underscores but no hyphen, while the optional name
// takes hyphens: sinks.my-sink fails and sinks.http.main-1 passes. Settings keys follow rules of
// their own and may run deeper, as settings.agent.flush.jitter does. An elastic-agent input has
// exactly one id after the section. Alloy has no section list; it needs at least three parts, and
// the last must be a label that does not start with a digit or use capitals.
TEST(InstanceKey, GrammarPerAgentKind) {
  const std::string plugin = " must be <section>.<plugin>[.<name>]";
  const std::string alloy =
      ": alloy keys are component ids, <namespace>.<type>.<label> with a label of [a-z_][a-z0-9_]*";
  // The last row expects the message to end right after "one of ", because that agent kind has no
  // sections to list.
  const InstanceKeyCase cases[] = {
      {AgentKind::Telegraf, "inputs.cpu", ""},
      {AgentKind::Telegraf, "inputs.cpu.per-core", ""},
      {AgentKind::Telegraf, "inputs.CPU", "instance key \"inputs.CPU\"" + plugin},
      {AgentKind::Telegraf, "inputs", "instance key \"inputs\"" + plugin},
      {AgentKind::Telegraf, "inputs.cpu.a.b", "instance key \"inputs.cpu.a.b\"" + plugin},
      {AgentKind::Telegraf, "inputs.cpu.per_core!", "instance key \"inputs.cpu.per_core!\"" + plugin},
      {AgentKind::Telegraf, "inputs..cpu", "instance key \"inputs..cpu\"" + plugin},
      {AgentKind::Telegraf, "input.cpu",
       "instance key \"input.cpu\": section must be one of inputs, outputs, processors, "
       "aggregators, secretstores, settings"},
      {AgentKind::Telegraf, "settings.agent", ""},
      {AgentKind::Telegraf, "settings.agent.flush.jitter", ""},
      {AgentKind::Telegraf, "settings",
       "instance key \"settings\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.global",
       "instance key \"settings.global\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.agent.Flush",
       "instance key \"settings.agent.Flush\": settings keys are settings.agent[.<part>]"},
      {AgentKind::Vector, "settings.global", ""},
      {AgentKind::Vector, "sinks.my_sink", ""},
      {AgentKind::Vector, "sinks.http.main-1", ""},
      {AgentKind::Vector, "sinks.my-sink", "instance key \"sinks.my-sink\"" + plugin},
      {AgentKind::ElasticAgent, "inputs.system-metrics", ""},
      {AgentKind::ElasticAgent, "inputs.a.b",
       "instance key \"inputs.a.b\": elastic-agent inputs are inputs.<id>"},
      {AgentKind::ElasticAgent, "outputs.x",
       "instance key \"outputs.x\": section must be one of inputs, settings"},
      {AgentKind::Logstash, "filter.grok.parse-1", ""},
      {AgentKind::Logstash, "settings.agent",
       "instance key \"settings.agent\": section must be one of input, filter, output"},
      {AgentKind::Alloy, "prometheus.scrape.default", ""},
      {AgentKind::Alloy, "prometheus.exporter.unix.host_1", ""},
      {AgentKind::Alloy, "prometheus.scrape", "instance key \"prometheus.scrape\"" + alloy},
      {AgentKind::Alloy, "prometheus.scrape.Default", "instance key \"prometheus.scrape.Default\"" + alloy},
      {AgentKind::Alloy, "prometheus.scrape.1st", "instance key \"prometheus.scrape.1st\"" + alloy},
      {AgentKind::HalvornAgent, "inputs.cpu", "instance key \"inputs.cpu\": section must be one of "},
  };
  for (const InstanceKeyCase& c : cases) {
    const auto got = check_instance_key(c.kind, c.key);
    // An accepted key returns no value, which value_or turns into the empty message of the table.
    EXPECT_EQ(got.value_or(""), c.message) << c.key;
  }
}

// Quote and newline appear escaped, so the message stays on one line. This key has no dot either,
// yet the section is what gets reported: an unknown section is found before the shape is judged,
// whereas "inputs" alone has a known section and gets the shape message.
TEST(InstanceKey, KeyIsShownEscaped) {
  EXPECT_EQ(check_instance_key(AgentKind::Telegraf, "in\"puts\n").value_or(""),
            "instance key \"in\\\"puts\\n\": section must be one of inputs, outputs, processors, "
            "aggregators, secretstores, settings");
}

}  // namespace
}  // namespace hv::spec
