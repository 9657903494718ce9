// The command line of `changeset`: its eight subcommands and the record they are read into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/cmd/value_enums.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

// One parsed `changeset` invocation. Exactly one alternative of `value` is held, and its type
// tells which subcommand was given, so a handler picks its arm by type.
struct ChangesetCommand {
  struct Submit {
    std::string message;
    std::optional<std::string> external_ref;
  };
  struct Validate {
    std::optional<std::string> cs;
  };
  struct Revert {
    std::uint64_t rev = 0;
    std::string message;
    std::optional<std::string> external_ref;
  };
  struct List {
    // Free text: the parser sets no list of allowed states.
    std::optional<std::string> state;
    bool mine = false;
    bool needs_review = false;
  };
  struct Show {
    // When empty, show falls back to the change set recorded in the working copy.
    std::optional<std::string> cs;
  };
  struct Review {
    std::string cs;
    ReviewDecision decision = ReviewDecision::Approve;
    std::optional<std::string> message;
    // Collected over every --as on the line; empty when the option is not given.
    std::vector<std::string> acting_as;
  };
  struct Merge {
    std::optional<std::string> cs;
    bool rollout = false;
  };
  struct Close {
    std::optional<std::string> cs;
  };
  std::variant<Submit, Validate, Revert, List, Show, Review, Merge, Close> value;

  static hv::core::cli::Command& define_subcommands(hv::core::cli::Command& cmd);
  // Throws when no subcommand, or an unknown one, was given. Pass the result nested under
  // `changeset`, not the program's root result.
  static ChangesetCommand from_parse_result(const hv::core::cli::ParseResult& r);
};

hv::core::cli::Command& define_changeset(hv::core::cli::Command& cmd);
FamilyHandler bind_changeset(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd
