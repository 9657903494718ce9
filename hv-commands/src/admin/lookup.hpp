// Lookups of the administration commands: an object named on the command line by its id or
// by a readable key (a name, a slug, a CIDR, a member's subject, e-mail or display name)
// turned into the id that the platform's paths carry.
//
// An argument in UUID form is taken as the id as typed, without a request. A key is looked up
// in every page of the collection; a key that several objects share is refused as a usage
// error rather than acted on, and a match without a string id counts as no match.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::cmd {
struct CommandContext;
}

namespace hv::cmd::admin {

// True for a UUID text in one of four forms (hexadecimal digits of either case): 32 digits;
// groups of 8-4-4-4-12 digits joined by "-"; that form between "{" and "}"; that form after
// "urn:uuid:" (the prefix in either case).
bool is_id_text(std::string_view text);

// The id of the one item of the collection at `path` whose string member `field` equals
// `arg` byte for byte. Every page is read. Throws hv::Error "no {arg quoted} in {path}" when
// there is none (or the match has no string id), UsageError
// "{arg quoted} matches several {noun}; give the id" when there are several (the noun is the
// path's last segment with "-" read as a space: "service accounts"), and the list's errors.
std::string resolve_id_in_list(const CommandContext& ctx, std::string_view path, std::string_view field,
                               std::string_view arg);

// The id of the one item in every page of `path` whose string member `field` equals `arg`
// byte for byte; none when no item does (or the match has no string id). Throws UsageError
// `several` when several do, and the list's errors.
std::optional<std::string> find_id_where(const CommandContext& ctx, std::string_view path, std::string_view field,
                                         std::string_view arg, const std::string& several);

// The id of the one item in every page of `path` whose string member `field` equals `arg`
// byte for byte. Throws hv::Error `not_found` when there is none (or the match has no string
// id), UsageError "{arg quoted} matches several {noun}; give the id" when there are several,
// and the list's errors. An id text is taken as typed, without a request.
std::string resolve_id_where(const CommandContext& ctx, std::string_view path, std::string_view field,
                             std::string_view arg, std::string_view noun, const std::string& not_found);

// The id of the team whose slug is `arg` (case-sensitive), from every page of
// /api/v1/teams. Throws hv::Error "no team {arg quoted}", UsageError
// "{arg quoted} matches several teams; give the id", and the list's errors.
std::string resolve_team(const CommandContext& ctx, std::string_view arg);

// The id of the one tenant member that member_matches_query finds for `arg`, from every page
// of /api/v1/users?q={arg}. Throws hv::Error "no member {arg quoted}" (also for a match
// without a string id), UsageError "{arg quoted} matches several members; give the id", and
// the list's errors.
std::string resolve_member(const CommandContext& ctx, std::string_view arg);

// True when the item's subject, email or display_name is a string equal to `query` with the
// ASCII letters compared without regard to case (other bytes exactly; whole values only).
bool member_matches_query(const hv::core::Json& item, std::string_view query);

// "{collection}/{id as one encoded path segment}".
std::string item_path(std::string_view collection, std::string_view id);

}  // namespace hv::cmd::admin
