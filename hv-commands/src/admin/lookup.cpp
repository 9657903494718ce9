/*
 * Turns a command-line argument into the id that a request path needs. An argument in UUID form
 * comes back at once; any other is compared with the items of a paged list. Teams and general
 * collections go through resolve_id_where to find_id_where, while members are matched by
 * member_matches_query and finished by one_id. Both routes collect with items_where, which keeps
 * at most two matches: enough to tell none, one and several apart.
 */
#include "admin/lookup.hpp"

#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::admin {

using hv::core::Json;
using hv::core::quoted;

namespace {

// Empty text passes too, so the length has to be settled by the caller; is_id_text calls this for
// 32 characters only.
bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!hv::core::is_hex_digit(c)) return false;
  }
  return true;
}

// 8-4-4-4-12 hexadecimal digits joined by "-".
bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The places follow from the group lengths, each hyphen taking one: 8, 8+1+4 = 13, 18 and 23,
    // which leaves indexes 24 to 35 for the last 12 digits.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !hv::core::is_hex_digit(text[i])) return false;
  }
  return true;
}

// Folds A to Z by hand, so the result does not depend on the locale and the bytes of non-ASCII
// letters must be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The type checks come before find and get_ref, so an item of an unexpected shape counts as no
// match instead of raising a JSON type error.
bool string_member_equals(const Json& item, std::string_view field, std::string_view value) {
  if (!item.is_object()) return false;
  const auto it = item.find(std::string(field));
  return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The pointer refers into `item` and is valid only while that item lives unchanged; the callers
// copy the string before their list of matches goes away.
const std::string* string_id(const Json& item) {
  if (!item.is_object()) return nullptr;
  const auto it = item.find("id");
  return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The first two items of every page of the list at `path` that `keep` holds true for: one
// match, none, or more than one (none when "items" is missing or not an array). Every page is
// read, so a match on a later page is never missed.
std::vector<Json> items_where(const CommandContext& ctx, std::string_view path, const auto& keep) {
  std::vector<Json> out;
  all_pages(client_of(ctx), path).read([&](const Json& item) {
    // After two matches `keep` is no longer asked, though the reading goes on to the last page.
    if (out.size() < 2 && keep(item)) out.push_back(item);
  });
  return out;
}

// "service accounts" for "/api/v1/service-accounts?x=1".
std::string collection_noun(std::string_view path) {
  // The query is cut off first, since a "/" inside it would otherwise be taken for the start of
  // the last segment. Without a "?" find gives npos and the whole path stays.
  path = path.substr(0, path.find('?'));
  const auto slash = path.rfind('/');
  std::string noun(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : noun) {
    if (c == '-') c = ' ';
  }
  return noun;
}

// The one match's id; `not_found` when there is none or it has no string id.
std::string one_id(const std::vector<Json>& matches, std::string_view arg, std::string_view noun,
                   const std::string& not_found) {
  // Ambiguity is judged before ids are looked at, so two matches are refused even when only one of
  // them has a usable id.
  if (matches.size() > 1) {
    throw hv::usage_error(quoted(arg) + " matches several " + std::string(noun) + "; give the id");
  }
  const std::string* id = matches.empty() ? nullptr : string_id(matches.front());
  if (id == nullptr) throw hv::Error(not_found);
  return *id;
}

}  // namespace

// The length picks the form, which also keeps each substr in range: 38 is 36 plus two braces, and
// 45 is the 9 characters of "urn:uuid:" plus 36. Bare digits after the urn prefix make 41 and fall
// to the default.
bool is_id_text(std::string_view text) {
  switch (text.size()) {
    case 32:
      return all_hex(text);
    case 36:
      return is_hyphenated(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
    case 45:
      return ascii_iequals(text.substr(0, 9), "urn:uuid:") && is_hyphenated(text.substr(9));
    default:
      return false;
  }
}

std::string resolve_id_where(const CommandContext& ctx, std::string_view path, std::string_view field,
                             std::string_view arg, std::string_view noun, const std::string& not_found) {
  // An object whose readable key itself looks like a UUID cannot be found by that key, because the
  // argument is taken for an id here.
  if (is_id_text(arg)) return std::string(arg);
  std::optional<std::string> id =
      find_id_where(ctx, path, field, arg, quoted(arg) + " matches several " + std::string(noun) + "; give the id");
  if (!id) throw hv::Error(not_found);
  return std::move(*id);
}

std::optional<std::string> find_id_where(const CommandContext& ctx, std::string_view path, std::string_view field,
                                         std::string_view arg, const std::string& several) {
  // Unlike resolve_id_where, this does not test for an id form: `arg` is compared as a key
  // whatever it looks like.
  const auto matches = items_where(ctx, path, [&](const Json& item) { return string_member_equals(item, field, arg); });
  if (matches.size() > 1) throw hv::usage_error(several);
  const std::string* id = matches.empty() ? nullptr : string_id(matches.front());
  if (id == nullptr) return std::nullopt;
  return *id;
}

std::string resolve_id_in_list(const CommandContext& ctx, std::string_view path, std::string_view field,
                               std::string_view arg) {
  return resolve_id_where(ctx, path, field, arg, collection_noun(path), "no " + quoted(arg) + " in " + std::string(path));
}

std::string resolve_team(const CommandContext& ctx, std::string_view arg) {
  return resolve_id_where(ctx, "/api/v1/teams", "slug", arg, "teams", "no team " + quoted(arg));
}

std::string resolve_member(const CommandContext& ctx, std::string_view arg) {
  if (is_id_text(arg)) return std::string(arg);
  // The platform's search only narrows the list; the whole-value comparison below decides. A
  // search for "bob" may also return "Bobby", which must not be acted on.
  const std::string path = with_query("/api/v1/users", {{"q", std::string(arg)}});
  const auto matches = items_where(ctx, path, [&](const Json& item) { return member_matches_query(item, arg); });
  return one_id(matches, arg, "members", "no member " + quoted(arg));
}

bool member_matches_query(const Json& item, std::string_view query) {
  if (!item.is_object()) return false;
  for (const char* field : {"subject", "email", "display_name"}) {
    const auto it = item.find(field);
    if (it != item.end() && it->is_string() && ascii_iequals(it->get_ref<const std::string&>(), query)) return true;
  }
  return false;
}

// `collection` goes in as it stands, so it must already be a valid path without a trailing "/";
// only the id is encoded.
std::string item_path(std::string_view collection, std::string_view id) {
  std::string path(collection);
  path += '/';
  path += encode_path_segment(id);
  return path;
}

}  // namespace hv::cmd::admin
