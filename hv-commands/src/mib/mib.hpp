// `mib`: the objects of SNMP MIB files with their numeric OIDs, or the inputs.snmp options of
// a Telegraf instance for chosen objects. Works without a server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"
#include "hv/mib/types.hpp"

namespace hv::cmd::mib {

struct MibArgs {
  std::vector<std::string> objects;  // --object, in command-line order
  bool telegraf = false;
  std::string instance = "inputs.snmp";
  std::vector<std::string> files;  // as typed
};

hv::core::cli::Command& define_mib(hv::core::cli::Command& cmd);
FamilyHandler bind_mib(const hv::core::cli::ParseResult& r);

std::uint8_t mib_cmd(const CommandContext& ctx, const MibArgs& args);

// The cells of an object's row: name, oid, kind, syntax, access, units (absent values as
// empty cells).
std::array<std::string_view, 6> mib_object_cells(const hv::mib::MibObject& object);

// A table cell shows at most this many characters (the whole text is in the JSON output).
inline constexpr std::size_t kMibCellChars = 120;

}  // namespace hv::cmd::mib
