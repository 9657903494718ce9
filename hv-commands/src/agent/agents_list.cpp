// `agents`: the fleet's agent instances, their summary counts and pipeline rankings.
#include <string>

#include "agent/agent.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"

namespace hv::cmd::agent {

namespace {

// No kinds gives nullopt and not an empty string, which keeps "no filter" distinct from a filter
// with an empty value.
std::optional<std::string> joined_kinds(const std::vector<AgentKind>& kinds) {
  if (kinds.empty()) return std::nullopt;
  std::string out;
  for (AgentKind k : kinds) {
    if (!out.empty()) out += ',';
    out += hv::core::agent_kind_text(k);
  }
  return out;
}

std::optional<std::string> kind_text(const std::optional<AgentKind>& kind) {
  if (!kind) return std::nullopt;
  return std::string(hv::core::agent_kind_text(*kind));
}

// The comma depends on the text so far and not on the position, so {"", "x"} gives "x" while {"x",
// ""} gives "x,". An empty list gives an empty string, unlike joined_kinds.
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

// A selector is checked here, before any request; the text as typed is what is sent.
void check_selector(const std::optional<std::string>& selector) {
  // The parsed result is dropped; the call is made only so that a malformed selector is rejected.
  if (selector) parse_selector_option(*selector);
}

}  // namespace

// Several kinds travel in one comma-separated parameter. The remaining filters and the sort order
// are passed on as typed, without a check here.
std::string agent_list_path(const AgentsArgs& args) {
  const AgentFilter& f = args.filter;
  return with_query("/api/v1/agents", {{"selector", f.selector},
                                       {"kind", joined_kinds(f.kind)},
                                       {"health", f.health},
                                       {"sync", f.sync},
                                       {"sync_reason", f.sync_reason},
                                       {"version", f.version},
                                       {"sort", args.sort}});
}

std::string agent_summary_path(const AgentsCommand::Summary& s) {
  return with_query("/api/v1/agents/summary",
                    {{"group_by", joined(s.by)}, {"selector", s.selector}, {"kind", kind_text(s.kind)}});
}

// The window and the limit are plain numbers and therefore always have a value, while kind and
// selector may be unset.
std::string agent_pipelines_path(const AgentsCommand::Pipelines& p) {
  return with_query("/api/v1/agents/pipelines", {{"measure", p.measure},
                                                 {"minutes", std::to_string(p.minutes)},
                                                 {"kind", p.kind},
                                                 {"selector", p.selector},
                                                 {"limit", std::to_string(p.limit)}});
}

// Without a subcommand the filters apply and the list is read through all_pages; the two
// subcommands make a single GET. In the three cases the selector is checked before the client is
// used, so a typing mistake costs no request.
std::uint8_t agent_list_cmd(const CommandContext& ctx, const AgentsArgs& args) {
  if (!args.command) {
    check_selector(args.filter.selector);
    print_agent_list(ctx, all_pages(client_of(ctx), agent_list_path(args)));
    return 0;
  }
  return dispatch(
      args.command->value,
      [&](const AgentsCommand::Summary& s) {
        check_selector(s.selector);
        // The grouping keys go to the printer as well as into the query, because they decide the
        // table's leading columns and their order.
        print_agent_summary(ctx, api_get(client_of(ctx), agent_summary_path(s)), s.by);
      },
      [&](const AgentsCommand::Pipelines& p) {
        check_selector(p.selector);
        print_agent_pipelines(ctx, api_get(client_of(ctx), agent_pipelines_path(p)));
      });
}

}  // namespace hv::cmd::agent
