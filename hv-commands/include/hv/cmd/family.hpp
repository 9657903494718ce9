// What every command family shares: its command-line table is written with hv::core::cli,
// the root table binds its chosen command to a FamilyHandler, and the handler dispatches over
// the family's subcommand variant.
//
// Each family lives in its own folder of hv-commands (src/<family>/) with its argument
// records, handlers and printers, and registers in the command table of cli_def.cpp with one
// `bound(name, about, shape, &define, &bind)` line.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "hv/cmd/value_enums.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

namespace cli = hv::core::cli;

struct CommandContext;

// What runs a command once its arguments are read.
using FamilyHandler = std::function<std::uint8_t(const CommandContext&)>;

// The bind of a family: its command (arguments or chosen subcommand) read by `Read` from the
// parse result here, handed to `Run` with the context when the command runs.
template <auto Read, auto Run>
FamilyHandler bind_command(const cli::ParseResult& r) {
  return [command = Read(r)](const CommandContext& ctx) -> std::uint8_t { return Run(ctx, command); };
}

// The same for a command whose arguments are one record read by its from_parse_result.
template <class Args, std::uint8_t (*Run)(const CommandContext&, const Args&)>
FamilyHandler bind_args(const cli::ParseResult& r) {
  return bind_command<&Args::from_parse_result, Run>(r);
}

// One callable made of several, each taking one alternative of a variant.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Runs the handler of the chosen subcommand: one handler per alternative of the family's
// subcommand variant, each taking its alternative by const reference and returning the exit
// code (or nothing, for 0). A subcommand without a handler does not compile.
template <class... Alternatives, class... F>
std::uint8_t dispatch(const std::variant<Alternatives...>& command, F... handlers) {
  const Overloaded<F...> handle{std::move(handlers)...};
  return std::visit(
      [&](const auto& chosen) -> std::uint8_t {
        if constexpr (std::is_void_v<decltype(handle(chosen))>) {
          handle(chosen);
          return 0;
        } else {
          return handle(chosen);
        }
      },
      command);
}

// The version text without the build revision.
inline constexpr const char* kVersion = "1.0.0-rc.10";

}  // namespace hv::cmd
