// Records of the command catalogue: one entry per command of the command-line definition,
// with its arguments and the class of effect it has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd {

// What running a command does. The order is fixed.
enum class CommandEffect : std::uint8_t {
  LocalRead = 0,
  LocalStage = 1,
  RemoteRead = 2,
  RemoteStage = 3,
  RemoteRun = 4,
  RemoteWrite = 5,
};

// "local-read", "local-stage", "remote-read", "remote-stage", "remote-run", "remote-write".
constexpr std::string_view command_effect_text(CommandEffect effect) {
  constexpr std::array<std::string_view, 6> words{"local-read",   "local-stage", "remote-read",
                                                  "remote-stage", "remote-run",  "remote-write"};
  const auto i = static_cast<std::size_t>(effect);
  return i < words.size() ? words[i] : std::string_view("local-read");
}

// One argument of a catalogue command.
struct RegistryArg {
  std::string name;                  // the argument's identifier, e.g. no_wait
  std::optional<std::string> long_;  // long option name without "--"
  std::optional<char> short_;        // short option letter
  bool positional = false;
  bool required = false;
  bool takes_value = false;
  bool multiple = false;
  std::vector<std::string> values;     // possible values, in order; empty: any
  std::optional<std::string> default_; // the first default value as text
  std::string help;

  bool operator==(const RegistryArg&) const = default;
};

// One command of the catalogue.
struct RegistryEntry {
  std::string name;  // the command path, e.g. "agent diagnostics request"
  CommandEffect effect = CommandEffect::LocalRead;
  std::string about;
  std::string usage;  // without the leading "Usage: "
  std::vector<RegistryArg> args;
  bool assistant = false;  // offered by the assistant's shell

  bool operator==(const RegistryEntry&) const = default;
};

}  // namespace hv::cmd
