/*
 * Builds the halvornctl command tree and turns a parse result back into a Cli value, which holds
 * the global options and one handler bound to the chosen command. One constexpr table serves both
 * directions: define_subcommands walks it to add the commands, and Commands::from_parse_result
 * searches it by name to find the bind function. Arguments of a family are attached through a
 * deferral, so deferred_definition() returns a tree with names and about texts only, and
 * definition() completes it. Control then passes from the root's result to the global options and
 * on to the matching row, whose bind gets the nested result.
 */
#include "hv/cmd/cli_def.hpp"

#include <array>
#include <string_view>

#include "agent/agent.hpp"
#include "assistant/assistant.hpp"
#include "audit/audit.hpp"
#include "catalog/catalog.hpp"
#include "changeset/cli_changeset.hpp"
#include "commands/commands.hpp"
#include "connection/connection.hpp"
#include "connector/connector.hpp"
#include "context/context.hpp"
#include "enrollment_token/enrollment_token.hpp"
#include "environment/environment.hpp"
#include "host/host.hpp"
#include "import/import.hpp"
#include "inventory/inventory.hpp"
#include "mcp_grant/mcp_grant.hpp"
#include "mib/mib.hpp"
#include "monitor/monitor.hpp"
#include "pin/pin.hpp"
#include "platform/platform.hpp"
#include "preview/cli_preview.hpp"
#include "role_binding/role_binding.hpp"
#include "rollout/rollout.hpp"
#include "runner/runner.hpp"
#include "secret/secret.hpp"
#include "service_account/service_account.hpp"
#include "spec_repo/cli_spec.hpp"
#include "suite/suite.hpp"
#include "targets/targets.hpp"
#include "team/team.hpp"
#include "synthetic/test.hpp"
#include "tenant/tenant.hpp"
#include "token/token.hpp"
#include "tool_modules/tools.hpp"
#include "trust_anchor/trust_anchor.hpp"
#include "usage/usage.hpp"
#include "user/user.hpp"
#include "zone/zone.hpp"

namespace hv::cmd {

// ---------------------------------------------------------------------------------------------
// Global options

cli::Command& Global::define_args(cli::Command& cmd) {
  // The ids listed here are those given to the three arguments below and read again in
  // from_parse_result; a renamed id has to change in all three places.
  cmd.group({"Global", {"output", "no_wait", "context"}});
  // The default is what lets from_parse_result read this option as required: without -o the value
  // is still there. Default and accepted words both come from OutputFormat, so no spelling is
  // repeated here.
  cmd.arg(cli::Arg::option("output", "output", "OUTPUT", "Output format: tables for people, or the API response unchanged")
              .short_('o')
              .def(std::string(word(OutputFormat::Table)))
              .values(possible_values<OutputFormat>())
              .global_());
  cmd.arg(cli::Arg::flag("no_wait", "no-wait", "Print the operation id instead of waiting for long operations").global_());
  // There is no default: with neither the option nor the environment variable set, the field stays
  // empty, which stands for the current context.
  cmd.arg(cli::Arg::option("context", "context", "CONTEXT", "Context to use instead of the current one")
              .env_var("HALVORNCTL_CONTEXT")
              .global_());
  return cmd;
}

// Expects the root's own result, since the options are declared on the root. Lookups go by id, so
// the flag typed as --no-wait is read as "no_wait".
Global Global::from_parse_result(const cli::ParseResult& r) {
  Global g;
  g.output = required_enum<OutputFormat>(r, "output");
  g.no_wait = cli::flag(r, "no_wait");
  g.context = cli::optional_text(r, "context");
  return g;
}

// ---------------------------------------------------------------------------------------------
// The top-level command table

namespace {

using Define = cli::Command& (*)(cli::Command&);
using Bind = FamilyHandler (*)(const cli::ParseResult&);

// Group makes define_subcommands apply group_settings() to the command, and Leaf leaves it as
// built. Reading does not look at the shape: bind is called the same way for both.
enum class Shape : unsigned char { Leaf, Group };

// One row of the table. It holds only views, an enum and function pointers, so the table can be
// constexpr; the views own nothing and need text with static storage, which string literals have.
// The array's size is part of its type: a row too many does not compile, but a row too few would
// leave a last entry with an empty name and a null bind.
struct Entry {
  // Both the word typed on the command line and the key that from_parse_result compares, so it
  // must be unique: of two equal names only the first row would ever be reached.
  std::string_view name;
  std::string_view about;
  Shape shape;
  Define define;  // adds the arguments or subcommands; null when there are none
  // Called without a null check in from_parse_result, so unlike define it must be set in each row,
  // even for commands without arguments such as status and rebase.
  Bind bind;      // reads the family's arguments into its handler
};

// A command of a family in its own folder.
constexpr Entry bound(std::string_view name, std::string_view about, Shape shape, Define define, Bind bind) {
  return {name, about, shape, define, bind};
}

constexpr Shape kLeaf = Shape::Leaf;
constexpr Shape kGroup = Shape::Group;

// The 51 top-level commands in declaration order: the order of the root's help, of the
// catalogue and of the dispatch.
constexpr std::array<Entry, 51> kCommands{{
    bound("login", "Store a context (server and API token) and make it current", kLeaf, &define_login, &bind_login),
    bound("context", "List or switch contexts", kGroup, &define_context, &bind_context),
    bound("commands", "Print the command registry (names, arguments, effects)", kLeaf, &define_commands, &bind_commands),
    bound("spec", "Spec trees", kGroup, &define_spec, &bind_spec),
    bound("status", "Changed files against the base; the change set and its state", kLeaf, nullptr, &bind_status),
    bound("diff", "Diff of the overlay", kLeaf, &define_diff, &bind_diff),
    bound("log", "Revisions that changed a file, or the whole spec", kLeaf, &define_log, &bind_log),
    bound("restore", "Write the files' content at revision N into the working copy", kLeaf, &define_restore, &bind_restore),
    bound("rebase", "Move the working copy to the latest revision, merging the overlay three-way", kLeaf, nullptr, &bind_rebase),
    bound("validate", "L0\u2013L2 diagnostics of the base plus the overlay", kLeaf, &define_validate, &bind_validate),
    bound("render", "Render the config of a host's agent", kLeaf, &define_render, &bind_render),
    bound("explain", "Provenance of an instance or option", kLeaf, &define_explain, &bind_explain),
    bound("impact", "The impact set and the approval requirements that would apply", kLeaf, &define_impact, &bind_impact),
    bound("changeset", "Change sets", kGroup, &define_changeset, &bind_changeset),
    bound("hosts", "Hosts with their labels; also the way to test a selector", kLeaf, &fleet::define_hosts, &fleet::bind_hosts),
    bound("host", "One host", kGroup, &fleet::define_host, &fleet::bind_host),
    bound("agents", "Agent instances", kLeaf, &agent::define_agents, &agent::bind_agents),
    bound("agent", "One agent instance", kGroup, &agent::define_agent, &agent::bind_agent),
    bound("placements", "Placements with their picks and shortfall", kLeaf, &fleet::define_placements, &fleet::bind_placements),
    bound("inventory", "Inventory records pushed to an inventory connection", kGroup, &inventory::define_inventory, &inventory::bind_inventory),
    bound("targets", "Target sets: their targets, versions and pushes", kGroup, &targets::define_targets, &targets::bind_targets),
    bound("releases", "The release pointer per agent kind", kLeaf, &pin::define_releases, &pin::bind_releases),
    bound("rollout", "Rollouts", kGroup, &rollout::define_rollout, &rollout::bind_rollout),
    bound("pin", "Pins", kGroup, &pin::define_pin, &pin::bind_pin),
    bound("secret", "Secret values", kGroup, &secret::define_secret, &secret::bind_secret),
    bound("test", "Tests: their runs, trial runs, exploration and the Chrome Recorder import", kGroup, &test::define_test, &test::bind_test),
    bound("suite", "Suites and suite runs: a set of tests run once, now, a case per test", kGroup, &suite::define_suite, &suite::bind_suite),
    bound("monitor", "Monitors: the tests runners run on an interval", kGroup, &monitor::define_monitor, &monitor::bind_monitor),
    bound("environment", "Environments: the values and runners of the places tests run", kGroup,
          &environment::define_environment, &environment::bind_environment),
    bound("runner", "Test runners: their engines, load, desktop, trust and drain", kGroup, &runner::define_runner, &runner::bind_runner),
    bound("usage", "Software usage observation", kGroup, &fleet::define_usage, &fleet::bind_usage),
    bound("telegraf-parse", "Run a Telegraf parser on samples in local wasm", kLeaf, &tool_modules::define_telegraf_parse, &tool_modules::bind_telegraf_parse),
    bound("vector-vrl", "Run a VRL program (a remap source) on events in local wasm", kLeaf, &tool_modules::define_vector_vrl, &tool_modules::bind_vector_vrl),
    bound("mib", "Numeric OIDs of SNMP MIB files; inputs.snmp options for chosen objects", kLeaf, &mib::define_mib, &mib::bind_mib),
    bound("import", "Import existing agent configs into the working copy", kGroup, &imports::define_import, &imports::bind_import),
    bound("catalog", "Plugins and options of the catalog", kGroup, &catalog::define_catalog, &catalog::bind_catalog),
    bound("user", "Tenant members", kGroup, &admin::define_user, &admin::bind_user),
    bound("team", "Teams", kGroup, &admin::define_team, &admin::bind_team),
    bound("role-binding", "Role bindings", kGroup, &admin::define_role_binding, &admin::bind_role_binding),
    bound("connection", "Connections to outside systems that write labels", kGroup, &connection::define_connection, &connection::bind_connection),
    bound("connector", "Kubernetes connectors and the Workloads they run", kGroup, &connector::define_connector, &connector::bind_connector),
    bound("service-account", "Service accounts", kGroup, &admin::define_service_account, &admin::bind_service_account),
    bound("token", "API tokens", kGroup, &token::define_token, &token::bind_token),
    bound("mcp-grant", "MCP clients connected as a user (docs/mcp.md)", kGroup, &admin::define_mcp_grant, &admin::bind_mcp_grant),
    bound("enrollment-token", "Enrollment tokens", kGroup, &enrollment_token::define_enrollment_token, &enrollment_token::bind_enrollment_token),
    bound("trust-anchor", "Trust anchors", kGroup, &trust_anchor::define_trust_anchor, &trust_anchor::bind_trust_anchor),
    bound("zone", "Network zones", kGroup, &zone::define_zone, &zone::bind_zone),
    bound("audit", "Audit chain and export", kGroup, &audit::define_audit, &audit::bind_audit),
    bound("assistant", "Assistant settings", kGroup, &admin::define_assistant, &admin::bind_assistant),
    bound("tenant", "The tenant", kGroup, &tenant::define_tenant, &tenant::bind_tenant),
    bound("platform", "Platform administration (platform admins)", kGroup, &platform::define_platform, &platform::bind_platform),
}};

}  // namespace

// Appends one command per row in table order and keeps whatever subcommands the root already has.
// The root is changed in place and returned for chaining.
cli::Command& Commands::define_subcommands(cli::Command& root) {
  // Counts the subcommands already present as well, because reserve takes the total capacity and
  // not the number to add.
  root.subcommands.reserve(root.subcommands.size() + kCommands.size());
  for (const Entry& e : kCommands) {
    cli::Command cmd{std::string(e.name)};
    if (e.shape == Shape::Group) cmd.group_settings();
    // Set here as well as in the deferral, so the text is available while the family's arguments
    // are still pending.
    cmd.set_about(std::string(e.about));
    // A null define gets no deferral, since calling it would go through a null pointer. The
    // closure keeps a reference to the row and may run long after this loop; that holds because
    // the row lives in the static table and not in a loop variable.
    if (e.define != nullptr) {
      // The entry's about text stands over whatever the family's table says.
      cmd.defer([&e](cli::Command& c) {
        e.define(c);
        c.set_about(std::string(e.about));
      });
    }
    root.subcommand(std::move(cmd));
  }
  return root;
}

// Scans the table for the subcommand's name and lets that row build the handler. For "pin" the
// scan passes 23 rows, calls pin::bind_pin and returns the name with the resulting handler; the
// command itself does not run here.
Commands Commands::from_parse_result(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  // A bare call with global options only ends here as an error, so a Commands value never exists
  // without a handler.
  if (name == nullptr) throw cli::missing_subcommand();
  for (const Entry& e : kCommands) {
    if (e.name != *name) continue;
    // bind gets the nested result and not the root's, so a family's ids are looked up among its
    // own arguments. The dereference relies on a result that has a subcommand name also having a
    // subcommand result.
    return {*name, e.bind(*root.subcommand_result())};
  }
  // Reached when the name matches no row, for example a subcommand that was added to the root
  // outside this table.
  throw cli::invalid_subcommand(*name);
}

// ---------------------------------------------------------------------------------------------
// The root

cli::Command Cli::definition() {
  // Starts from the deferred tree, so both forms share one construction path and differ only in
  // whether the rows' define functions have been applied.
  cli::Command root = deferred_definition();
  cli::complete_all(root);
  return root;
}

// Leaves the families' arguments pending; a caller that walks the whole tree, and not just one
// command, needs definition() instead.
cli::Command Cli::deferred_definition() {
  cli::Command root("halvornctl");
  define_args(root);
  return root;
}

cli::Command& Cli::define_args(cli::Command& cmd) {
  cmd.group({"Cli", {}});
  // Both helpers change cmd in place and return the same reference, so their results can be
  // dropped.
  Global::define_args(cmd);
  Commands::define_subcommands(cmd);
  cmd.group_settings();
  cmd.set_version(kVersion);
  cmd.set_about("Command-line client of the Halvorn management API");
  return cmd;
}

// The global options are read first, so an error in them surfaces before any family's bind looks
// at its arguments.
Cli Cli::from_parse_result(const cli::ParseResult& r) {
  Cli c;
  c.global = Global::from_parse_result(r);
  c.command = Commands::from_parse_result(r);
  return c;
}

}  // namespace hv::cmd
