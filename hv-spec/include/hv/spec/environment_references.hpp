// The references to environment variables (and keystore entries) that an agent substitutes in
// its configuration's text, each in its own syntax:
// - Telegraf (and the Hiera data imported for it) and Vector: "$VAR" and "${VAR}", with the
//   defaults "${VAR:-default}" and "${VAR-default}" and the checks "${VAR:?error}" and
//   "${VAR?error}"; "$$" stands for "$" itself ("$$TOKEN" is the text "$TOKEN"). Telegraf's
//   names are letters, digits and "_", not beginning with a digit; Vector's may also begin
//   with a digit and hold ".".
// - Logstash: "${VAR}" and "${VAR:default}"; a "$VAR" is the text as written.
// - The Beats: "${VAR}", "${VAR:default}" and "${VAR:?error}"; "$${" stands for "${" itself; a
//   "$VAR" is the text as written.
// - Alloy substitutes nothing inside a text: its references are calls (sys.env("VAR")), read
//   by its importer; "${VAR}" in an Alloy string is the text as written.
// Without an agent, a text holds a reference where any agent would read one: every "${", and
// every "$" followed by a letter, digit or "_" but for "$$" ("pa$$word" is a literal to all);
// no default is read. This is the reading that finds the fewest credentials.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "hv/spec/credentials.hpp"

namespace hv::spec {

// One reference within a text.
struct EnvironmentReference {
  std::size_t begin = 0;                     // its "$"
  std::size_t end = 0;                       // past its last byte
  std::optional<std::string_view> fallback;  // the default the agent takes where the variable is unset
};

// The references `agent` substitutes in `text`, in order, none overlapping another; a default
// is part of the text and may hold references of its own.
std::vector<EnvironmentReference> environment_references(std::optional<CredentialAgent> agent,
                                                         std::string_view text);

// Whether `text` holds at least one reference as `agent` reads it.
bool has_environment_reference(std::optional<CredentialAgent> agent, std::string_view text);

}  // namespace hv::spec
