// `test`, holding only its `explore` subcommand so far.
#include "test/test.hpp"

#include "explore/explore.hpp"

namespace hv::cmd::test {

hv::core::cli::Command& define_test(hv::core::cli::Command& test) {
  hv::core::cli::Command explore("explore");
  explore.group_settings();
  explore::define_explore(explore);
  explore.set_about("Explore a target on an exploration runner");
  // `explore` is moved into its parent, so it must be fully set up before this line.
  test.subcommand(std::move(explore));
  return test;
}

FamilyHandler bind_test(const hv::core::cli::ParseResult& test_match) {
  const std::string* name = test_match.subcommand_name();
  if (name == nullptr) throw hv::core::cli::missing_subcommand();
  // bind_explore gets the nested result, not that of `test`. The dereference relies on a named
  // subcommand having a result.
  if (*name == "explore") return explore::bind_explore(*test_match.subcommand_result());
  throw hv::core::cli::invalid_subcommand(*name);
}

}  // namespace hv::cmd::test
