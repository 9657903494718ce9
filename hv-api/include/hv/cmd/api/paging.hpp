// Operations over the API client that many handlers share: all pages of a list, following
// a long-running operation, and the agent of a host.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

class ApiClient;
struct CommandContext;

// The items a list asks for a page ("limit=1000").
inline constexpr std::size_t kPageSize = 1000;

// How much one list may read before paging stops with an error: a platform that keeps sending
// pages (fresh cursors without end) ends in a message, never in a partial list shown as the
// whole one. Each page is bounded, and the list by its number of pages; a list holds no more
// memory for its length (its printer keeps its rows or its JSON text in a spool,
// list_printer.hpp), so nothing counts its items or the bytes of all its pages, which would
// refuse a fleet for its size (60,000 hosts of 40 KB are 2.4 GB of answers). What it keeps to
// print is bounded by the room in the temporary folder (spool.hpp).
struct PageLimits {
  std::size_t pages = 100'000;
  // The JSON values of one page, as of any single answer.
  std::size_t page_values = kMaxAnswerValues;
  // The bytes of one page, as of any single answer.
  std::size_t page_bytes = kMaxJsonAnswerBytes;
  // The bytes of a list the platform sends as one answer (one_answer_list), kept in a temporary
  // file as they arrive and read back an item at a time.
  std::size_t answer_bytes = kMaxDownloadBytes;
};

// A list passed its pages: "the platform kept sending pages of {path} past 100,000 pages; narrow
// the list (for example with --selector)".
class PageLimitError : public hv::Error {
 public:
  using hv::Error::Error;
  HV_ERROR_TYPE(PageLimitError)
};

// Every item of a list endpoint, read page by page as the list's reader goes ("limit=1000",
// then "cursor" with the previous page's "next_cursor"): each page's items are handed over in
// order as the page is read, and the page is freed before the next one is asked for. The rest
// of the answer is the last page (an empty object when it is none) with "next_cursor" null; a
// page without an "items" array hands over nothing.
//
// A page, not an item, is bounded: a page past page_values or page_bytes (items of a thousand
// values each, say), or one whose time runs out (AnswerTimedOut, not sent again as it was), is
// asked again at the same cursor with fewer items: as many as arrived whole within the bounds,
// at most half as many as were asked, or the items before a large one (one that takes half a
// page's bounds by itself) and then the large one alone. Only one item alone past them is
// refused: "the page of item {n} of {path}, asked alone (limit=1 at cursor {cursor quoted}), is
// past what one page may hold", with what refused it as the cause ("the platform answered 200
// with JSON this client does not read: more than 1,000,000 JSON values at line L column C",
// "GET {url}: the answer is larger than 67108864 bytes"). After a refused page the list asks for
// no more than the rest of it until it is past the large item, then for what page_items says the
// last ordinary page's items measure (never more than arrived of a page out of time), so that one
// large item does not keep the rest of the list in small pages; a list that fits its pages asks
// "limit=1000" throughout.
//
// An item is handed over once, or the list fails, whatever the platform's cursor means (the
// next item, or a page number at the request's own limit). What arrived of a refused page names
// the items at its cursor (by "id", else "name", else the whole item); the pages read there must
// hold them in that order, else "{path}: the platform's cursor does not follow "limit": the page
// at cursor {cursor quoted} asked with limit={n} holds other items than when asked with
// limit={m}, so a page past what one page may hold cannot be asked smaller". Until a page asked
// with another limit has shown that the cursor follows it, each page asks for the size of the
// last; a larger size is first asked at the cursor of the page just read, whose items handed
// over must begin it (else the list keeps its size to the end). A page refused with more items
// than it asked for fails with "{path}: the platform answered more than {n} items to limit={n}:
// it does not follow "limit", so a page past what one page may hold cannot be asked smaller".
//
// Reading throws the first request's error, the error of an answer that is not JSON, "{path}:
// the server repeated the cursor {cursor quoted}" when paging would loop, and PageLimitError
// when more pages would follow the last one `limits` allow (pages read, not pages asked again,
// count; each page is asked at most 12 times). The client must outlive the source.
ListSource all_pages(const ApiClient& client, std::string_view path, const PageLimits& limits = {});

// The items the page after one of `items` items that took `values` JSON values and `bytes`
// bytes asks for: kPageSize when kPageSize such items fit within the page's bounds, otherwise
// as many as fit within three quarters of them (at least 1); kPageSize after a page without
// items.
std::size_t page_items(std::size_t items, std::size_t values, std::size_t bytes, const PageLimits& limits = {});

// For the lists that ask without a page size: GETs `path` as it is, an answer that names no
// further page being the whole list as it is; while an answer's "next_cursor" is a string,
// GETs the path with "cursor" set to it, as all_pages does. A list that has more pages is thus
// never shown as a partial one. A page past its bounds is asked again as all_pages asks (as if
// it was asked for kPageSize items), and every later page carries a "limit", so that the
// platform's own page is not read and refused again. Throws as all_pages.
ListSource following_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits = {});

// A list the platform sends as one answer (placements; an agent's events, logs and components):
// GETs `path` and reads its "items" one at a time, handing each over as it is read, so that a
// long list is never held whole, neither as text nor as values (17 placements of 60,000 hosts
// each list as their rows take). The answer's text is held while it is small and goes to a
// private temporary file as it arrives once it is not (spool.hpp's bound), within
// `answer_bytes` in all: "{path}: the list is larger than 1,073,741,824 bytes, the most a list
// sent as one answer may keep in the temporary folder", with the transport's error as the cause.
// Each item is bounded as a page is: within a page's JSON values, "item {n} of {path}: the
// platform answered 200 with JSON this client does not read: more than 1,000,000 JSON values at
// line L column C" (the place within the item), and a page's bytes, "item {n} of {path}: the
// item is larger than 67108864 bytes". Its other members are the rest of the answer, "items"
// emptied, all of them within one page's values and bytes; an answer that is no object, or
// whose "items" is no array, is the rest as it is (null for an empty body), read within a page's
// values and bytes. Throws as api_get otherwise.
ListSource one_answer_list(const ApiClient& client, std::string_view path, const PageLimits& limits = {});

// A list's answer whole: the rest of the answer with every item in its "items". Only for the
// few lists a command needs all at once (the spec files it reads together); a listing that
// prints passes its source to its printer, and a lookup keeps only what matches.
hv::core::Json gathered(const ListSource& list);

// How long wait_for_operation follows one operation.
inline constexpr std::chrono::hours kOperationDeadline{2};

// Polls GET /api/v1/operations/{id} every poll interval while the state is "queued",
// "pending" or "running" (or missing), writing a progress line to standard error whenever it
// changes. Returns the final record ("succeeded", "failed" or any other ended state). Throws
// "no operation id in {json}", "operation {id} did not end within 120 minutes (last state
// {state})" after kOperationDeadline of polls, and the errors of the polls.
hv::core::Json wait_for_operation(const CommandContext& ctx, const hv::core::Json& operation);

// The progress line of an operation record: "{kind} {state}: {percent}%" or "{kind} {state}".
std::string operation_progress_line(const hv::core::Json& record);

// The one agent of a host, optionally of one kind. Throws "host {} has no {} agent",
// "host {} has no agents", "host {} has several {} agents",
// "host {} has several agents; give --kind".
hv::core::Json resolve_host_agent(const CommandContext& ctx, std::string_view host,
                                  std::optional<hv::core::AgentKind> kind);

}  // namespace hv::cmd
