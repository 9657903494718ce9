// The command lines of the working-copy commands, read into their records.
#include "spec_repo/cli_spec.hpp"

#include <gtest/gtest.h>

#include "hv/cmd/cli_def.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;

// The command's argument record as its family reads it from the root definition.
template <class Record>
Record read(std::vector<std::string> words) {
  // Tests pass the words from the subcommand on; the parser also expects the program name in
  // front.
  words.insert(words.begin(), "halvornctl");
  const cli::ParseResult r =
      cli::parse(Cli::definition(), words, [](const std::string&) { return std::nullopt; });
  // One level down from the root: for "spec pull" this is the result of `spec`, and SpecCommand
  // then goes one level further to `pull`.
  return Record::from_parse_result(*r.subcommand_result());
}

TEST(WorkcopyCommandLines, Records) {
  auto pull = std::get<SpecCommand::Pull>(read<SpecCommand>({"spec", "pull"}).value).args;
  EXPECT_EQ(pull.dir, std::nullopt);
  EXPECT_EQ(pull.revision, std::nullopt);
  pull = std::get<SpecCommand::Pull>(read<SpecCommand>({"spec", "pull", "out", "--revision", "7"}).value).args;
  EXPECT_EQ(pull.dir, fs::path("out"));
  EXPECT_EQ(pull.revision, 7u);

  auto diff = read<DiffArgs>({"diff", "a", "b", "--stat"});
  EXPECT_EQ(diff.paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(diff.stat);
  diff = read<DiffArgs>({"diff"});
  EXPECT_TRUE(diff.paths.empty());
  EXPECT_FALSE(diff.stat);

  // The record has no say here: 20 comes from the default text in the argument definition.
  auto log = read<LogArgs>({"log"});
  EXPECT_EQ(log.path, std::nullopt);
  EXPECT_EQ(log.limit, 20u);
  // Zero is kept as typed and not taken for a missing limit; the option may also stand before the
  // path.
  log = read<LogArgs>({"log", "--limit", "0", "x"});
  EXPECT_EQ(log.path, "x");
  EXPECT_EQ(log.limit, 0u);

  const auto restore = read<RestoreArgs>({"restore", "--revision", "3", "a", "b"});
  EXPECT_EQ(restore.revision, 3u);
  EXPECT_EQ(restore.paths, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace hv::cmd
