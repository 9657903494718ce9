// Operations over the API client that many handlers share: all pages of a list, following
// a long-running operation, and the agent of a host.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

class ApiClient;
struct CommandContext;

// How much one list may gather before paging stops with an error: a platform that keeps
// sending pages (fresh cursors without end, a list far beyond any tenant's) ends in a message
// rather than in exhausted memory, and never in a partial list shown as the whole one.
struct PageLimits {
  std::size_t items = 1'000'000;
  // The answer text of all pages together.
  std::size_t bytes = std::size_t{512} << 20;
  std::size_t pages = 100'000;
  // The JSON values of all pages together, wherever they stand (inside items, beside them).
  std::size_t values = 10'000'000;
  // The JSON values of one page, as of any single answer.
  std::size_t page_values = kMaxAnswerValues;
  // The memory the values of all pages take together, as the JSON reader estimates it.
  std::size_t held_bytes = kMaxListingHeldBytes;
  // The bytes of one page, as of any single answer.
  std::size_t page_bytes = kMaxJsonAnswerBytes;
};

// A list passed its PageLimits: "the platform kept sending pages of {path} past {limit}; narrow
// the list (for example with --selector)", where the limit reads "1,000,000 items", "512 MiB of
// answers", "100,000 pages", "10,000,000 JSON values" or "192 MiB of values in memory". (A
// single page past page_values or page_bytes fails as any answer does: "the platform answered
// 200 with JSON this client does not read: more than 1,000,000 JSON values at line L column C",
// "the answer is larger than 67108864 bytes".)
class PageLimitError : public hv::Error {
 public:
  using hv::Error::Error;
  HV_ERROR_TYPE(PageLimitError)
};

// Every item of a list endpoint, page by page ("limit=1000", then "cursor" with the previous
// page's "next_cursor"). The result is the last page (an empty object when it is none) with
// "items" holding all items and "next_cursor" null; a page without an "items" array adds
// nothing. Throws the first request's error, the error of an answer that is not JSON,
// "{path}: the server repeated the cursor {cursor quoted}" when paging would loop, and
// PageLimitError once the pages hold more items or text than `limits` allow, or more pages
// would follow the last one allowed. The limits hold while a page is read: the transport stops
// reading an answer past what is left of the byte budget, a page whose "items" hold more than
// are left is refused before any of them is built, and the reading of a page stops at the first
// JSON value past what is left of either value budget or of the memory budget.
hv::core::Json list_all_pages(const ApiClient& client, std::string_view path, const PageLimits& limits = {});

// For the lists that ask without a page size: GETs `path` as it is and returns that answer
// unchanged when it names no further page; while an answer's "next_cursor" is a string, GETs
// the path with "cursor" set to it, and returns the gathered answer as list_all_pages does.
// A list that has more pages is thus never shown as a partial one. Throws as list_all_pages.
hv::core::Json get_following_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits = {});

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
