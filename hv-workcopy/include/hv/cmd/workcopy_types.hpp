// Small records of the working copy that other commands print or send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::cmd {

// The change set the working copy is attached to.
struct ChangeSetRef {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> state;

  bool operator==(const ChangeSetRef&) const = default;
};

}  // namespace hv::cmd
