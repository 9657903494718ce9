// The command line of `test explore`: its seven subcommands and their reading.
#include <utility>

#include "explore/explore.hpp"

namespace hv::cmd::explore {

namespace {

using cli::Arg;
using cli::Command;
using cli::ValueType;

// The ids given to Arg, not the flag names, are what the group and read_explore use: --env is
// stored as "environment" and --param as "params". An id changed here must change there too.
Command start_command() {
  Command c("start");
  c.group({"Start", {"url", "app", "test", "environment", "params", "allow", "viewport", "runner", "screenshot"}});
  c.arg(Arg::pos("url", "URL", ""));
  // One conflict declaration covers both orders on the command line: the URL may come before or
  // after --app and is refused either way.
  c.arg(Arg::option("app", "app", "APP", "Start this app on a runner that explores desktop apps (instead of a URL)")
            .conflicts("url"));
  c.arg(Arg::option("test", "test", "TEST", "Take startUrl, allowHosts and viewport (or the app) from this Test file")
            .typed(ValueType::Path));
  // Without --test there is no target to resolve, so the parser itself refuses --env alone as a
  // missing required argument; --param below follows the same rule.
  c.arg(Arg::option("environment", "env", "NAME",
                    "Resolve the Test file's target with this Environment: the working copy's file, else the head "
                    "revision's")
            .needs("test"));
  c.arg(Arg::option("params", "param", "K=V",
                    "A parameter's value for the Test file's target, above the environment's (repeatable)")
            .many()
            .needs("test"));
  c.arg(Arg::option("allow", "allow", "HOST",
                    "Allowed host besides the start URL's (repeatable; *.example.com for subdomains)")
            .many());
  // The value stays plain text here: "800" passes the parser, and its shape is checked only by
  // parse_viewport_option.
  c.arg(Arg::option("viewport", "viewport", "VIEWPORT", "Viewport WIDTHxHEIGHT (default 1280x800)"));
  c.arg(Arg::option("runner", "runner", "RUNNER",
                    "Exploration runner: host name or agent id (default: picked by the server)"));
  c.arg(Arg::option("screenshot", "screenshot", "FILE", "Save a screenshot of the page (PNG)").typed(ValueType::Path));
  c.set_about("Open a session at URL, or at a Test file's startUrl");
  return c;
}

// SCRIPT and --file are both optional to the parser, and giving both is accepted too. That exactly
// one is present is checked by run_do, which can then name both choices in its message.
Command do_command() {
  Command c("do");
  c.group({"Do", {"script", "file", "screenshot", "session"}});
  c.arg(Arg::pos("script", "SCRIPT", "Test API calls, e.g. 'app.click({ role: \"button\", name: \"Next\" })'"));
  c.arg(Arg::option("file", "file", "FILE", "Read the fragment from this file instead").typed(ValueType::Path));
  c.arg(Arg::option("screenshot", "screenshot", "FILE", "Save a screenshot of the page after the fragment (PNG)")
            .typed(ValueType::Path));
  c.arg(Arg::option("session", "session", "SESSION", ""));
  c.set_about("Run a script fragment against the session's page");
  return c;
}

Command snapshot_command() {
  Command c("snapshot");
  c.group({"Snapshot", {"screenshot", "session"}});
  c.arg(Arg::option("screenshot", "screenshot", "FILE", "").typed(ValueType::Path));
  c.arg(Arg::option("session", "session", "SESSION", ""));
  c.set_about("The page without acting");
  return c;
}

Command stop_command() {
  Command c("stop");
  c.group({"Stop", {"session"}});
  c.arg(Arg::option("session", "session", "SESSION", ""));
  c.set_about("End the session");
  return c;
}

}  // namespace

// Each name added here needs its own branch in read_explore, which compares the same spelling.
Command& define_explore(Command& explore) {
  explore.subcommand(start_command());
  explore.subcommand(do_command());
  explore.subcommand(snapshot_command());
  explore.subcommand(stop_command());
  explore.subcommand(Command("list").set_about("Your open sessions"));
  explore.subcommand(Command("runners").set_about("Exploration runners you may use"));
  explore.subcommand(
      Command("pair").set_about("A pairing code and the command that lends this computer as your exploration runner"));
  return explore;
}

// Turns the matched subcommand into its record by comparing names. Values are copied as text;
// nothing is opened or requested, so rules that need files or the server are left to the handlers.
ExploreCommand read_explore(const cli::ParseResult& explore_match) {
  const std::string* name = explore_match.subcommand_name();
  // Has to come before the dereference below, since without a subcommand there is no result to
  // read.
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& r = *explore_match.subcommand_result();
  // An option that was not given becomes an empty optional, which the handlers tell apart from an
  // empty string.
  auto one = [&](const char* id) { return cli::optional_text(r, id); };
  if (*name == "start") {
    // Filled by position, so the order must follow the fields of Start. Seven of the nine share
    // one type, and swapping two of them would still compile.
    return Start{one("url"),       one("app"),           one("test"),     one("environment"), r.get_many("params"),
                 r.get_many("allow"), one("viewport"), one("runner"), one("screenshot")};
  }
  if (*name == "do") return Do{one("script"), one("file"), one("screenshot"), one("session")};
  if (*name == "snapshot") return Snapshot{one("screenshot"), one("session")};
  if (*name == "stop") return Stop{one("session")};
  if (*name == "list") return List{};
  if (*name == "runners") return Runners{};
  if (*name == "pair") return Pair{};
  // Reached by a name that the command tree accepts but no branch above handles.
  throw cli::invalid_subcommand(*name);
}

}  // namespace hv::cmd::explore
