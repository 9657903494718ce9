// The references to environment variables (and keystore entries) that an agent substitutes in
// its configuration's text, each in its own syntax, anywhere in a text ("Sup3r$ecret" holds the
// reference "$ecret" to Telegraf and Vector: the agent substitutes it and keeps "Sup3r"):
// - Telegraf (and the Hiera data imported for it): "$VAR" and "${VAR}", its names letters,
//   digits and "_", not beginning with a digit; the defaults "${VAR:-default}" and
//   "${VAR-default}", the alternates "${VAR:+value}" and "${VAR+value}" (the value where the
//   variable is set), the checks "${VAR:?error}" and "${VAR?error}", each with references
//   inside; "$$" stands for "$" itself ("$$TOKEN" is the text "$TOKEN"). Any other "${…}"
//   ("${1}", "${PW:x}") is kept as written, as Telegraf's loader keeps it: text.
// - Vector: the same but for the alternates, its names letters, digits, "_" and "." in any
//   place; a reference ends at its first "}", so a default holds no reference.
// - Logstash: "${VAR}" and "${VAR:default}", its names letters, digits, "_" and ".", not
//   beginning with a digit, ending at the first "}"; a "$VAR" and any other "${…}" is the text as
//   written.
// - The Beats: "${VAR}", "${VAR:default}" and "${VAR:?error}", with references inside; "$${"
//   stands for "${" itself; a "$VAR" is the text as written.
// - Alloy substitutes nothing inside a text: its references are calls (sys.env("VAR")), read
//   by its importer; "${VAR}" in an Alloy string is the text as written.
// Without an agent, a text holds a reference where any agent would read one: every "${…}",
// and every "$" followed by a letter, digit, "_" or "." but for "$$" ("pa$$word" is a literal
// to all); no default is read. This is the reading that finds the fewest credentials.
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
  std::optional<std::string_view> fallback;  // a literal the agent takes in the variable's place: the
                                             // default where it is unset, Telegraf's alternate where set
};

// The references `agent` substitutes in `text`, in order, none overlapping another; a default
// is part of the text and may hold references of its own.
std::vector<EnvironmentReference> environment_references(std::optional<CredentialAgent> agent,
                                                         std::string_view text);

// Whether `text` holds at least one reference as `agent` reads it.
bool has_environment_reference(std::optional<CredentialAgent> agent, std::string_view text);

// The parts of `text` that `agent` takes as written, around the places it fills in: its
// environment references (as above), a secret store's "@{store:key}" and "SECRET[backend.key]",
// and the templates filled as the agent runs, "[[…]]" and "%{…}" (the places
// credential_value_form reads, credentials.hpp). One part more than there are places, in
// order, empty parts kept: to Telegraf "Sup3r$ecret" is "Sup3r" and "" (the reference "$ecret"
// between them), and "Bearer ${TOKEN}" is "Bearer " and ""; a text without a place is one
// part, itself. An "@{" or "SECRET[" without its end takes the rest of the text; a "[[" or
// "%{" without its end is text.
std::vector<std::string_view> literal_parts(std::optional<CredentialAgent> agent, std::string_view text);

}  // namespace hv::spec
