/*
 * Checks the registry of commands that is derived from the command line definition. A walk over
 * the command tree picks the runnable commands, each becomes an entry with its usage, its
 * arguments and an effect looked up by its full path, and the entries are then given out as table
 * rows or as a JSON document, whole or cut down to what the assistant is offered. The tests follow
 * that path, first on small trees built by hand and then on the real definition. Several
 * expectations fix order and exact counts, so adding or moving a command can mean updating them.
 */
#include "hv/cmd/registry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "hv/cmd/cli_def.hpp"

namespace hv::cmd {
namespace {

namespace cli = hv::core::cli;

std::vector<std::string> names_of(const std::vector<RegistryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// The walk goes depth first, in the order of definition, with a command before its subcommands. A
// group that has subcommands is only passed through, while "list", which is not marked as a group,
// is an entry beside its own "list summary".
TEST(Registry, WalkOrderAndSkipRules) {
  cli::Command root("prog");
  root.arg(cli::Arg::flag("verbose", "verbose", "").global_());
  cli::Command group("group");
  group.group_settings();
  cli::Command inner("inner");
  inner.group_settings();
  inner.subcommand(cli::Command("deep"));
  // Each command is moved into its parent, so it must have all its subcommands before this point.
  group.subcommand(std::move(inner));
  group.subcommand(cli::Command("leaf"));
  // Both this help command and the unavailable "pending" below must be missing from the walked
  // paths.
  group.subcommand(cli::Command("help"));
  root.subcommand(std::move(group));
  cli::Command optional_sub("list");
  optional_sub.subcommand(cli::Command("summary"));
  root.subcommand(std::move(optional_sub));
  // A group without subcommands yet is an entry of its own: nothing can be chosen below it.
  cli::Command empty_group("bare");
  empty_group.group_settings();
  root.subcommand(std::move(empty_group));
  root.subcommand(cli::Command("pending").set_unavailable());
  root.subcommand(cli::Command("last"));

  // Holds pointers to commands next to their paths, so root must stay alive and unchanged while
  // they are used.
  std::vector<std::pair<std::string, const cli::Command*>> walked;
  walk_commands("", root, walked);
  std::vector<std::string> paths;
  for (const auto& [path, cmd] : walked) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"group inner deep", "group leaf", "list", "list summary", "bare",
                                             "last"}));
  EXPECT_EQ(walked[0].second->name, "deep");
}

TEST(Registry, CatalogueOfTheDefinition) {
  const std::vector<RegistryEntry> entries = collect_registry_entries();
  const std::vector<std::string> names = names_of(entries);
  // Guards the range of four names taken from the front in the next statement.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"login", "context list", "context use", "commands"}));

  std::set<std::string> seen;
  for (const RegistryEntry& e : entries) {
    EXPECT_TRUE(seen.insert(e.name).second) << "twice: " << e.name;
    // Groups alone, help commands and commands registered by name only have no entry.
    EXPECT_NE(e.name, "context");
    EXPECT_NE(e.name, "tenant");
    EXPECT_NE(e.name, "changeset");
    EXPECT_NE(e.name, "help");
    EXPECT_FALSE(e.name.ends_with(" help")) << e.name;
    // With a start position of 0, rfind can match only at the front, so this tests that the usage
    // begins with the program and the full command path.
    EXPECT_EQ(e.usage.rfind("halvornctl " + e.name, 0), 0u) << e.usage;
    // An entry whose path is not in the effect table makes value() throw, which fails the test as
    // well.
    EXPECT_EQ(e.effect, find_command_effect(e.name).value());
    for (const RegistryArg& a : e.args) {
      EXPECT_NE(a.name, "help") << e.name;
      // The root's automatic --version is left out; `render --version`, `targets show --version`,
      // the VERSION of `targets diff` and of `secret disable`, and the agent-version filter of
      // `agents`, and the agent or bundle version of the tool and catalogue commands are
      // arguments of their own.
      if (e.name != "render" && e.name != "targets show" && e.name != "targets diff" && e.name != "secret disable" &&
          e.name != "agents" && e.name != "telegraf-parse" && e.name != "vector-vrl" && e.name != "catalog search" &&
          e.name != "catalog show") {
        EXPECT_NE(a.name, "version") << e.name;
      }
      // These three are global arguments: the JSON document lists them once under "global_args"
      // instead of repeating them for each command.
      EXPECT_NE(a.name, "output") << e.name;
      EXPECT_NE(a.name, "no_wait") << e.name;
      EXPECT_NE(a.name, "context") << e.name;
    }
  }
  // The group "tenant" has no entry, but the commands below it do.
  EXPECT_TRUE(seen.count("tenant show"));

  const RegistryEntry& login = entries[0];
  EXPECT_EQ(login.effect, CommandEffect::RemoteRead);
  EXPECT_EQ(login.about, "Store a context (server and API token) and make it current");
  EXPECT_EQ(login.usage, "halvornctl login [OPTIONS] --server <SERVER>");
  // Login is a remote read and would qualify by its effect; it is held back because it changes the
  // local configuration.
  EXPECT_FALSE(login.assistant);
}

// Recomputes the assistant's selection from the full registry: everything except the four local
// configuration commands and the remote writes. Remote runs and remote stages are therefore
// offered.
TEST(Registry, AssistantEntries) {
  const std::vector<RegistryEntry> all = collect_registry_entries();
  const std::vector<RegistryEntry> offered = registry_table_rows();
  std::vector<std::string> expected;
  for (const RegistryEntry& e : all) {
    bool local_config = e.name == "login" || e.name == "commands" || e.name == "context use" ||
                        e.name == "context list";
    if (!local_config && e.effect != CommandEffect::RemoteWrite) expected.push_back(e.name);
    EXPECT_EQ(e.assistant, !local_config && e.effect != CommandEffect::RemoteWrite) << e.name;
  }
  // Vectors are compared, so both functions must keep the order of the full registry as well as
  // its selection.
  EXPECT_EQ(names_of(offered), expected);
  EXPECT_EQ(names_of(assistant_registry_entries()), expected);
}

TEST(Registry, Arguments) {
  struct Case {
    const char* what;
    cli::Arg arg;
    // After the name come the long and short forms, then four flags: positional, required, takes a
    // value, repeatable. The allowed values, the default and the help text close the list.
    RegistryArg expected;
  };
  // A flag takes no value and has the default "false", whereas an option without a default has
  // none. An empty long name, as in "short flag only", becomes an absent one and not an empty
  // string.
  const std::vector<Case> cases = {
      {"positional", cli::Arg::pos("name", "NAME", "The name").req(),
       {"name", std::nullopt, std::nullopt, true, true, true, false, {}, std::nullopt, "The name"}},
      {"enumerated option with default",
       cli::Arg::option("output", "output", "OUTPUT", "Format").short_('o').def("table").values({"table", "json"}),
       {"output", "output", 'o', false, false, true, false, {"table", "json"}, "table", "Format"}},
      {"flag", cli::Arg::flag("all", "all", ""),
       {"all", "all", std::nullopt, false, false, false, false, {}, "false", ""}},
      {"short flag only", cli::Arg::flag("force", "", "Force").short_('f'),
       {"force", std::nullopt, 'f', false, false, false, false, {}, "false", "Force"}},
      {"repeatable option", cli::Arg::option("label", "label", "KEY=VALUE", "Labels").many(),
       {"label", "label", std::nullopt, false, false, true, true, {}, std::nullopt, "Labels"}},
      {"trailing positional", cli::Arg::pos("paths", "PATHS", "").rest(),
       {"paths", std::nullopt, std::nullopt, true, false, true, true, {}, std::nullopt, ""}},
  };
  for (const Case& c : cases) {
    auto got = registry_arg_for(c.arg);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.expected) << c.what;
  }
  // A hidden argument yields no entry at all, which is why the function returns an optional.
  EXPECT_FALSE(registry_arg_for(cli::Arg::flag("secret", "secret", "").hide()).has_value());
}

TEST(Registry, JsonDocument) {
  const hv::core::Json doc = build_command_registry(false);
  EXPECT_EQ(doc.begin().key(), "commands");
  EXPECT_EQ(doc.at("program"), "halvornctl");
  EXPECT_EQ(doc.at("version"), kVersion);
  std::vector<std::string> globals;
  for (const auto& a : doc["global_args"]) globals.push_back(a["name"]);
  // The order counts: the checks below take the first global argument to be "output".
  EXPECT_EQ(globals, (std::vector<std::string>{"output", "no_wait", "context"}));
  const auto& output = doc.at("global_args")[0];
  EXPECT_EQ(output.at("short"), "o");
  EXPECT_EQ(output.at("long"), "output");
  EXPECT_EQ(output.at("values"), hv::core::Json::array({"table", "json"}));
  EXPECT_EQ(doc.at("commands").size(), collect_registry_entries().size());
  EXPECT_EQ(doc.at("commands")[0].at("name"), "login");

  // The assistant's document has another program name and fewer commands, but the same global
  // arguments.
  const hv::core::Json assistant = build_command_registry(true);
  EXPECT_EQ(assistant.at("program"), "hv");
  EXPECT_EQ(assistant.at("global_args"), doc.at("global_args"));
  EXPECT_EQ(assistant.at("commands").size(), registry_table_rows().size());
  for (const auto& e : assistant.at("commands")) EXPECT_EQ(e.at("assistant"), true) << e.at("name");
}

TEST(Registry, RowsAndMissingEffect) {
  RegistryEntry e;
  e.name = "agent show";
  e.effect = CommandEffect::RemoteRead;
  e.about = "";
  // An empty description stays as an empty cell, so the row keeps its three columns.
  EXPECT_EQ(registry_rows({e}), (std::vector<std::vector<std::string>>{{"agent show", "remote-read", ""}}));

  // A command defined without an effect must stop the build of its entry with an error that names
  // it, so a new command cannot slip in unclassified.
  cli::Command root("halvornctl");
  root.subcommand(cli::Command("frobnicate"));
  try {
    registry_entry_for(root, "frobnicate", root.subcommands[0]);
    ADD_FAILURE() << "no error";
  } catch (const hv::Error& err) {
    EXPECT_EQ(err.full(), "command frobnicate has no effect in EFFECTS");
  }
}

TEST(Registry, EffectTable) {
  std::map<CommandEffect, int> counts;
  std::set<std::string_view> paths;
  for (std::string_view p : effect_table_paths()) {
    EXPECT_TRUE(paths.insert(p).second) << "twice: " << p;
    // The first access to a class starts its count at 0. A class with no command would be missing
    // from the map, not present with 0.
    ++counts[find_command_effect(p).value()];
  }
  // Equal to the sum of the counts below, 7 + 11 + 81 + 3 + 9 + 72, so a new path changes this
  // number and one of those.
  EXPECT_EQ(paths.size(), 183u);
  EXPECT_EQ(counts, (std::map<CommandEffect, int>{{CommandEffect::LocalRead, 7},
                                                  {CommandEffect::LocalStage, 11},
                                                  {CommandEffect::RemoteRead, 81},
                                                  {CommandEffect::RemoteStage, 3},
                                                  {CommandEffect::RemoteRun, 9},
                                                  {CommandEffect::RemoteWrite, 72}}));
  // The classes that do not follow from the verb.
  EXPECT_EQ(find_command_effect("login"), CommandEffect::RemoteRead);
  EXPECT_EQ(find_command_effect("agent diagnostics download"), CommandEffect::RemoteWrite);
  EXPECT_EQ(find_command_effect("connection cloud-setup"), CommandEffect::RemoteRead);
  EXPECT_EQ(find_command_effect("agent tap"), CommandEffect::RemoteRun);
  EXPECT_EQ(find_command_effect("test explore pair"), CommandEffect::RemoteWrite);
  // Lookup needs the full path of a command: "agent tap" has an effect, but its group alone has
  // none.
  EXPECT_FALSE(find_command_effect("agent").has_value());
}

}  // namespace
}  // namespace hv::cmd
