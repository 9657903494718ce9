/*
 * Declares the command line of `changeset` and converts what the parser found into a
 * ChangesetCommand. The two halves meet only through strings: define_subcommands gives each
 * subcommand a name and each argument an id, and from_parse_result looks the values up by the same
 * names and ids. A change to one half therefore needs the matching change in the other.
 * bind_changeset ties the resulting record to the handler, changeset_cmd.
 */
#include "changeset/cli_changeset.hpp"

#include <utility>

#include "changeset/changeset.hpp"
#include "hv/core/error.hpp"

namespace hv::cmd {

namespace cli = hv::core::cli;

namespace {

// A change set named on the command line: its number as the user typed it.
cli::Arg change_set_arg() { return cli::Arg::pos("cs", "CS", ""); }

// The first string is the id used for lookup and the second the option as typed, so the user
// writes --ref while the reader asks for "external_ref".
cli::Arg external_ref_arg() {
  return cli::Arg::option("external_ref", "ref", "REF", "External reference, such as a change ticket");
}

// Builds one subcommand and also lists the ids of all its arguments in a group with the given
// name.
cli::Command subcommand(const char* name, const char* about, std::vector<cli::Arg> args, const char* group) {
  cli::Command cmd(name);
  std::vector<std::string> members;
  // The ids are copied out before the loop below moves the arguments away; with the order
  // reversed, the group would be built from moved-from arguments.
  for (const cli::Arg& a : args) members.push_back(a.id);
  if (!members.empty()) cmd.group({group, std::move(members)});
  for (cli::Arg& a : args) cmd.arg(std::move(a));
  cmd.set_about(about);
  return cmd;
}

}  // namespace

// Adds the subcommands to `cmd` and returns the same object, so calls can be chained.
cli::Command& ChangesetCommand::define_subcommands(cli::Command& cmd) {
  cmd.subcommand(
      subcommand("submit", "Create or update the change set from the overlay, validate it and submit it for review",
                 {cli::Arg::option("message", "message", "MESSAGE", "Title of the change set").short_('m').req(),
                  external_ref_arg()},
                 "Submit"));
  cmd.subcommand(
      subcommand("validate", "Validate the current digest without submitting", {change_set_arg()}, "Validate"));
  // The revision is typed as an unsigned number, so "r42" is refused by the parser and does not
  // reach the record.
  cmd.subcommand(subcommand(
      "revert", "Create a draft that undoes revision REV",
      {cli::Arg::pos("rev", "REV", "").typed(cli::ValueType::U64).req(),
       cli::Arg::option("message", "message", "MESSAGE", "Title of the draft").short_('m').req(), external_ref_arg()},
      "Revert"));
  cmd.subcommand(
      subcommand("list", "Change sets",
                 {cli::Arg::option("state", "state", "STATE", ""), cli::Arg::flag("mine", "mine", "Only mine"),
                  cli::Arg::flag("needs_review", "needs-review", "Only those I can approve")},
                 "List"));
  cmd.subcommand(
      subcommand("show", "State, approval, validation, impact, requirements, reviews", {change_set_arg()}, "Show"));
  // --as takes every team up to the next option, and may be repeated (`--as a b`, `--as a --as b`).
  cmd.subcommand(subcommand("review", "Review the current digest",
                            {change_set_arg().req(),
                             cli::Arg::pos("decision", "DECISION", "").values(possible_values<ReviewDecision>()).req(),
                             cli::Arg::option("message", "message", "MESSAGE", "").short_('m'),
                             cli::Arg::option("acting_as", "as", "ACTING_AS", "Teams the approval counts for").values_until_option()},
                            "Review"));
  cmd.subcommand(subcommand("merge",
                            "Merge; --rollout starts a rollout for each affected agent kind without an active one",
                            {change_set_arg(), cli::Arg::flag("rollout", "rollout", "")}, "Merge"));
  cmd.subcommand(subcommand("close", "Close without merging", {change_set_arg()}, "Close"));
  return cmd;
}

// Expects the result for `changeset` itself, not for the whole program, and reads the subcommand
// nested one level below it.
ChangesetCommand ChangesetCommand::from_parse_result(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  // Dereferenced only after the check above has established that a subcommand was chosen.
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "submit") {
    return {Submit{cli::required_text(r, "message"), cli::optional_text(r, "external_ref")}};
  }
  if (*name == "validate") return {Validate{cli::optional_text(r, "cs")}};
  if (*name == "revert") {
    return {Revert{cli::required_number<std::uint64_t>(r, "rev"), cli::required_text(r, "message"),
                   cli::optional_text(r, "external_ref")}};
  }
  if (*name == "list") {
    return {List{cli::optional_text(r, "state"), cli::flag(r, "mine"), cli::flag(r, "needs_review")}};
  }
  if (*name == "show") return {Show{cli::optional_text(r, "cs")}};
  // The change set is read as required text here, matching req() in the definition; the other
  // subcommands that take one leave it optional.
  if (*name == "review") {
    return {Review{cli::required_text(r, "cs"), required_enum<ReviewDecision>(r, "decision"),
                   cli::optional_text(r, "message"), r.get_many("acting_as")}};
  }
  if (*name == "merge") return {Merge{cli::optional_text(r, "cs"), cli::flag(r, "rollout")}};
  if (*name == "close") return {Close{cli::optional_text(r, "cs")}};
  // A subcommand that is defined above but has no branch here ends up at this throw, although the
  // parser accepted it.
  throw cli::invalid_subcommand(*name);
}

cli::Command& define_changeset(cli::Command& cmd) { return ChangesetCommand::define_subcommands(cmd); }

FamilyHandler bind_changeset(const cli::ParseResult& r) { return bind_args<ChangesetCommand, &changeset_cmd>(r); }

}  // namespace hv::cmd
