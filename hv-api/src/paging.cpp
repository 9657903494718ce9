#include "hv/cmd/api/paging.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <random>
#include <unordered_set>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/output/spool.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/json_scan.hpp"
#include "hv/core/siphash.hpp"
#include "hv/core/byte_sink.hpp"
#include "hv/core/scratch_file.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;
using hv::core::grouped_digits;

namespace {

bool names_next_page(const Json& page) {
  if (!page.is_object()) return false;
  const auto next = page.find("next_cursor");
  return next != page.end() && next->is_string();
}

// A list's path as a message names it: on one line, cut as any text a message quotes.
std::string quoted_path(std::string_view path) { return one_line_excerpt(path, kQuotedChars); }

[[noreturn]] void kept_sending(std::string_view path, const PageLimits& limits) {
  throw PageLimitError("the platform kept sending pages of " + quoted_path(path) + " past " +
                       grouped_digits(limits.pages) + " pages; narrow the list (for example with --selector)");
}

// A random key for the hashes a list keeps of its cursors and items.
hv::core::SipKey random_sip_key() {
  hv::core::SipKey key{};
  std::random_device random;
  for (std::size_t i = 0; i < key.size(); i += 4) {
    const unsigned word = random();
    for (std::size_t b = 0; b < 4; ++b) key[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return key;
}

// One page as read, with what it took of the page's bounds.
struct Page {
  Json json;
  std::size_t values = 0;
  std::size_t bytes = 0;
};

// A page, or why it was refused by its value or byte bound or its time limit, with the text of
// it that arrived (any other failure is thrown).
struct Fetched {
  std::optional<Page> page;
  std::shared_ptr<const hv::Error> refused;
  std::string text;
};

// A page's body as it arrives, so that what arrived of a page refused part way is at hand. The
// list's pages arrive in one buffer, which keeps its room from page to page rather than growing
// again for each.
class HeldBody : public hv::core::ByteSink {
 public:
  explicit HeldBody(std::string& text) : text(text) { text.clear(); }
  void write(std::string_view piece) override { text.append(piece); }
  void restart() override { text.clear(); }
  std::string& text;
};

// One page, read within the page's own budgets: each page is bounded, the list by its pages
// (PageLimits) and by the room in the temporary folder for what it prints, never by a total of
// bytes, which would refuse a fleet for its size. A page whose time runs out is not asked again
// as it is: it is refused, as one past its bounds. `buffer` takes the page's text.
Fetched fetch_page(const ApiClient& client, const std::string& target, const PageLimits& limits, std::string& buffer,
                   const hv::core::JsonFilter& filter) {
  ApiRequest request = ApiRequest::make(HttpMethod::Get, target);
  request.max_body_bytes = limits.page_bytes;
  request.repeat_when_timed_out = false;
  HeldBody held(buffer);
  request.body_sink = &held;
  ApiResponse response;
  try {
    response = send_checked(client, std::move(request));
  } catch (const hv::Error& e) {
    if (e.find<AnswerTooLarge>() == nullptr && e.find<AnswerTimedOut>() == nullptr) throw;
    return {std::nullopt, e.clone(), std::move(held.text)};
  }
  // (A transport that holds the body itself is read as well.)
  const std::string_view body = response.body.empty() ? std::string_view(held.text) : std::string_view(response.body);
  Page page;
  page.bytes = body.size();
  if (body.empty()) return {std::move(page), nullptr, {}};
  try {
    page.json = read_body_json_within(body, limits.page_values, &page.values, filter);
  } catch (const hv::core::JsonRefused& e) {
    if (e.fault() != hv::core::JsonFault::Values) throw_unreadable_answer(response, e);
    return {std::nullopt, unreadable_answer(response, e).clone(),
            response.body.empty() ? std::move(held.text) : std::move(response.body)};
  } catch (const hv::Error& e) {
    throw_unreadable_answer(response, e);
  }
  return {std::move(page), nullptr, {}};
}

// The page's "items" array, or none.
Json* items_of(Json& page) {
  if (!page.is_object()) return nullptr;
  const auto it = page.find("items");
  return it == page.end() || !it->is_array() ? nullptr : &*it;
}

std::uint64_t key_hash(std::string_view text, const hv::core::SipKey& key) { return hv::core::siphash13(text, key); }

// The members that name an item across answers, the first one it holds.
constexpr const char* kNamingMembers[] = {"id", "name"};

// What names an item across answers: its "id", else its "name" (a string or a number), else
// its whole compact text.
std::string item_identity(const Json& item) {
  if (item.is_object()) {
    for (const char* member : kNamingMembers) {
      const auto it = item.find(member);
      if (it == item.end()) continue;
      if (it->is_string()) return "s" + it->get<std::string>();
      if (it->is_number()) return "n" + it->dump();
    }
  }
  return "j" + item.dump();
}

// What the text of a refused page tells of its items: their identities in order (as far as the
// text holds them), how many were whole within the page's bounds, how many it holds at least,
// and the first that took half of the page's bounds or more by itself (a large item).
struct RefusedItems {
  std::vector<std::optional<std::uint64_t>> keys;
  std::size_t complete = 0;
  std::size_t total = 0;
  std::optional<std::size_t> large;
};

// The levels the JSON reader reads.
constexpr int kScanDepth = 128;

// A scanner that skips values, counting each as the JSON reader counts them.
class ValueSkipper : protected hv::core::JsonScanner {
 protected:
  explicit ValueSkipper(std::string_view text) : JsonScanner(text, kScanDepth) {}
  std::size_t values_ = 0;

  void skip_value() {
    JsonScanner::skip_value(false, [&] { ++values_; });
  }
};

// Walks a page's text as far as it goes, counting JSON values as the reader counts them.
class RefusedPageScan : ValueSkipper {
 public:
  // `items`: what the list keeps of each item, so that an item is named here as its page names it.
  RefusedPageScan(std::string_view text, const PageLimits& limits, const hv::core::SipKey& key,
                  const hv::core::JsonFilter& items)
      : ValueSkipper(text), limits_(limits), key_(key), items_(items) {}

  RefusedItems run() {
    try {
      page();
    } catch (const hv::core::JsonError&) {
      // The text ends (or breaks) here: the item read part way is known by its "id" if that came.
      if (in_item_) {
        if (partial_id_ && !stopped_) keep(key_hash(*partial_id_, key_));
        if (!out_.large && 2 * (s_.size() - item_start_) > limits_.page_bytes) out_.large = out_.total;
        ++out_.total;
      }
    }
    return std::move(out_);
  }

 private:
  const PageLimits& limits_;
  const hv::core::SipKey& key_;
  const hv::core::JsonFilter& items_;
  RefusedItems out_;
  bool in_item_ = false;
  // The page's values were passed: the items after are only counted.
  bool stopped_ = false;
  std::size_t item_start_ = 0;
  std::optional<std::string> partial_id_;

  void keep(std::optional<std::uint64_t> key) {
    if (out_.keys.size() <= kPageSize) out_.keys.push_back(key);
  }

  void page() {
    if (peek_value() != '{') return;
    ++values_;
    enter();
    ++pos_;
    for (auto key = object_next(true); key; key = object_next(false)) {
      if (*key == "items" && peek_value() == '[') {
        ++values_;
        enter();
        ++pos_;
        for (bool first = true; array_next(first); first = false) {
          if (stopped_) {
            in_item_ = true;
            item_start_ = pos_;
            skip_value();
            in_item_ = false;
            ++out_.total;
          } else {
            item();
          }
        }
        leave();
        return;
      }
      skip_value();
      if (values_ > limits_.page_values) return;
    }
  }

  // One item, known by its identity; `stopped_` once the page's values were passed in it.
  void item() {
    in_item_ = true;
    item_start_ = pos_;
    partial_id_.reset();
    const std::size_t before = values_;
    std::optional<std::string> id, name;
    if (peek_value() == '{') {
      ++values_;
      enter();
      ++pos_;
      for (auto member = object_next(true); member; member = object_next(false)) {
        const bool named = *member == "id" || *member == "name";
        const char first = peek_value();
        if (named && first == '"') {
          ++values_;
          ++pos_;
          (*member == "id" ? id : name) = "s" + parse_string();
        } else if (named && (first == '-' || (first >= '0' && first <= '9'))) {
          ++values_;
          const Number n = parse_number();
          const Json number = n.kind == Number::Unsigned ? Json(n.u) : n.kind == Number::Signed ? Json(n.i) : Json(n.f);
          (*member == "id" ? id : name) = "n" + number.dump();
        } else {
          skip_value();
        }
        if (id) partial_id_ = id;
      }
      leave();
    } else {
      skip_value();
    }
    in_item_ = false;
    const std::size_t taken = values_ - before;
    if (!out_.large && (2 * taken > limits_.page_values || 2 * (pos_ - item_start_) > limits_.page_bytes)) {
      out_.large = out_.total;
    }
    ++out_.total;
    if (id || name) {
      keep(key_hash(id ? *id : *name, key_));
    } else {
      std::optional<std::uint64_t> key;
      try {
        key = key_hash(item_identity(hv::core::parse_json(s_.substr(item_start_, pos_ - item_start_),
                                                          limits_.page_values, items_)), key_);
      } catch (const hv::Error&) {
      }
      keep(key);
    }
    if (values_ <= limits_.page_values) {
      ++out_.complete;
    } else {
      stopped_ = true;
    }
  }
};

// The cursors a list has followed, by a keyed hash: a platform's cursors may be long, and a
// list of many pages keeps one entry a page.
class FollowedCursors {
 public:
  // False when `cursor` was followed before.
  bool add(std::string_view cursor) { return seen_.insert(hv::core::siphash13(cursor, key_)).second; }

 private:
  hv::core::SipKey key_ = random_sip_key();
  std::unordered_set<std::uint64_t> seen_;
};

// How a list asks for its pages: every one with "limit=1000" (all_pages), or with no page size
// until a page is refused (following_cursors).
enum class Sizing : std::uint8_t { Always, WhenSmaller };

// Reads a list page by page. A page refused by its bounds or its time limit is asked again at
// the same cursor with fewer items: as many as arrived whole within the bounds (the items before
// a large one), at most half as many, and one when the first item stopped it. What arrived of
// the refused page names the items the cursor stands at; each page read there must hold them in
// that order (a platform whose cursor numbers pages answers other items to another "limit"), or
// the list stops. Until the platform has shown that its cursor follows "limit" (a page asked
// again with another limit that began with the same item), every page keeps the size of the
// last; a larger size is first asked at the cursor of the page just read, which must begin with
// the items already handed over, else the list keeps its size to the end.
class PageReader {
 public:
  PageReader(const ApiClient& client, std::string_view path, Sizing sizing, const PageLimits& limits)
      : client_(client), path_(path), limits_(limits), separator_(path.find('?') == std::string_view::npos ? "?" : "&"),
        sized_(sizing == Sizing::Always) {}

  // Every page, each handing its items to `item`, of each item no more than `members` keeps
  // (none: whole) besides what names it. Returns the rest.
  Json read(const ListSource::Item& item, const hv::core::MemberFilter* members) {
    if (members != nullptr) {
      kept_ = *members;
      for (const char* naming : kNamingMembers) kept_->add(naming);
    }
    FollowedCursors followed;
    for (std::size_t pages = 1;; ++pages) {
      Asked asked = ask();
      if (asked.mismatch) {
        // A larger page at the cursor just read began elsewhere: the cursor numbers pages, so the
        // list goes on from where it was, in pages of the size it had.
        if (probe_) {
          cursor_ = std::move(probe_->next);
          size_ = probe_->size;
          issued_ = probe_->size;
          window_ = std::move(probe_->window);
          probe_.reset();
          pinned_ = true;
          continue;
        }
        throw not_following(asked.size);
      }
      probe_.reset();
      Json* items = items_of(asked.page.json);
      const std::size_t count = items == nullptr ? 0 : items->size();
      std::vector<std::uint64_t> keys;
      std::size_t fresh = 0;
      if (items != nullptr) {
        if (!verified_ && !pinned_) keys = std::move(asked.keys);
        for (std::size_t n = 0; n < count; ++n) {
          if (n < window_.size() && window_[n].handed) continue;
          item((*items)[n]);
          ++fresh;
        }
        *items = Json::array();
      }
      handed_ += fresh;
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(std::min(count, window_.size())));
      const bool large_alone = after_large_ && count == 1;
      after_large_ = false;
      ahead_fit_ -= std::min(ahead_fit_, fresh);
      remainder_ -= std::min(remainder_, fresh);
      if (!names_next_page(asked.page.json)) {
        // A list asked without a page size that is one page is that answer, as it is.
        if (pages == 1 && !sized_) return std::move(asked.page.json);
        Json rest = asked.page.json.is_object() ? std::move(asked.page.json) : Json::object();
        rest["items"] = Json::array();
        rest["next_cursor"] = nullptr;
        return rest;
      }
      std::string next = asked.page.json["next_cursor"].get<std::string>();
      if (!followed.add(next)) {
        throw hv::Error(quoted_path(path_) + ": the server repeated the cursor " + answer_quoted(next));
      }
      if (pages >= limits_.pages) kept_sending(path_, limits_);
      if (!large_alone) light_ = page_items(count, asked.page.values, asked.page.bytes, limits_);
      const std::size_t wanted = sized_ ? planned() : size_;
      if (wanted != asked.size && !verified_) {
        if (wanted > asked.size && !pinned_ && cursor_ && !keys.empty()) {
          // Asked again at this cursor, larger: the items handed over must begin the page.
          probe_ = Probe{std::move(next), asked.size, window_};
          for (auto key = keys.rbegin(); key != keys.rend(); ++key) window_.push_front({*key, true});
          size_ = wanted;
          continue;
        }
        size_ = asked.size;
      } else {
        size_ = wanted;
      }
      issued_ = sized_ ? std::optional<std::size_t>(asked.size) : std::nullopt;
      cursor_ = std::move(next);
    }
  }

 private:
  // An item the page at the cursor must hold, in order: known from a refused page (or handed
  // over from the page at this cursor, when a larger page is asked there).
  struct Expected {
    std::optional<std::uint64_t> key;
    bool handed = false;
  };
  // A larger page asked at the cursor just read: where the list goes on otherwise.
  struct Probe {
    std::string next;
    std::size_t size;
    std::deque<Expected> window;
  };
  struct Asked {
    Page page;
    std::size_t size = 0;
    std::vector<std::uint64_t> keys;
    bool mismatch = false;
  };

  const ApiClient& client_;
  std::string path_;
  PageLimits limits_;
  std::string_view separator_;
  // What is built of each item: the members the printer reads and those that name the item.
  std::optional<hv::core::MemberFilter> kept_;
  hv::core::SipKey key_ = random_sip_key();
  // The text of the page being read.
  std::string body_;
  // Whether pages carry a "limit", and how many items the next one asks for.
  bool sized_;
  std::size_t size_ = kPageSize;
  std::optional<std::string> cursor_;
  // The limit of the page whose answer gave the cursor (none: the platform's own page size).
  std::optional<std::size_t> issued_;
  // The platform answered the same items at a cursor to another limit; or it did not.
  bool verified_ = false;
  bool pinned_ = false;
  std::optional<Probe> probe_;
  std::deque<Expected> window_;
  // The limit of the refused page the window was learnt from.
  std::size_t window_limit_ = 0;
  // Since the last refused page: the items ahead known to fit one page, the items left of the
  // refused page, and whether a large item follows the ones that fit.
  std::size_t ahead_fit_ = 0;
  std::size_t remainder_ = 0;
  bool large_next_ = false;
  bool after_large_ = false;
  // The items a page of the list's ordinary items may hold, as the last such page measured.
  std::size_t light_ = kPageSize;
  // The most items a page asks for since a page ran out of time.
  std::size_t ceiling_ = kPageSize;
  std::size_t handed_ = 0;

  // The size the next page asks for: the items known to fit, then the large item alone, then no
  // more than what is left of the refused page, then what the last ordinary page measured.
  std::size_t planned() {
    if (ahead_fit_ > 0) return std::min(ahead_fit_, ceiling_);
    if (large_next_) {
      large_next_ = false;
      after_large_ = true;
      return 1;
    }
    std::size_t size = std::min(light_, ceiling_);
    if (remainder_ > 0) size = std::min(size, remainder_);
    return std::max<std::size_t>(size, 1);
  }

  std::string target(std::size_t size) const {
    std::string query;
    if (sized_) query = "limit=" + std::to_string(size);
    if (cursor_) {
      if (!query.empty()) query += '&';
      query += "cursor=";
      query += encode_path_segment(*cursor_);
    }
    return query.empty() ? path_ : path_ + std::string(separator_) + query;
  }

  // Compares the items at the cursor with the window, and learns those it did not hold. False
  // when one differs; `compared` counts those that matched.
  bool against_window(const std::vector<std::optional<std::uint64_t>>& keys, std::size_t& compared) {
    for (std::size_t n = 0; n < keys.size(); ++n) {
      if (n >= window_.size()) {
        if (window_.size() <= kPageSize) window_.push_back({keys[n], false});
        continue;
      }
      if (!keys[n] || !window_[n].key) continue;
      if (*keys[n] != *window_[n].key) return false;
      ++compared;
    }
    return true;
  }

  // The page at the cursor, asked for size_ items and then fewer while it is refused; checked
  // against what is known of the items there.
  Asked ask() {
    Asked out;
    std::size_t size = size_;
    std::size_t compared = 0;
    for (;;) {
      Fetched fetched = fetch_page(client_, target(size), limits_, body_, filter(hv::core::FilterAt::ListItems));
      if (fetched.page) {
        out.page = std::move(*fetched.page);
        out.size = size;
        if (Json* items = items_of(out.page.json)) {
          // Beyond the items known at the cursor, a page's items are named only where a larger
          // page may be asked at its cursor next, which only a page asked smaller than a full
          // one can lead to: a list that fits its pages names none.
          const bool may_grow = !verified_ && !pinned_ && sized_ && size < kPageSize;
          const std::size_t needed = may_grow ? items->size() : std::min(items->size(), window_.size());
          std::vector<std::optional<std::uint64_t>> keys;
          for (std::size_t n = 0; n < needed; ++n) keys.push_back(key_hash(item_identity((*items)[n]), key_));
          const std::size_t known = window_.size();
          if (!against_window(keys, compared)) return mismatch(out, size);
          window_.resize(std::min(window_.size(), known));
          if (items->empty() && !window_.empty()) return mismatch(out, size);
          for (const auto& key : keys) out.keys.push_back(*key);
        } else if (!window_.empty()) {
          return mismatch(out, size);
        }
        // The same items to another limit at a cursor: the cursor follows "limit".
        if (compared > 0 && cursor_ && (!issued_ || *issued_ != size)) verified_ = true;
        return out;
      }
      const RefusedItems seen = RefusedPageScan(fetched.text, limits_, key_, filter(hv::core::FilterAt::Document)).run();
      if (!against_window(seen.keys, compared)) return mismatch(out, size);
      if (compared > 0 && cursor_ && (!issued_ || *issued_ != size)) verified_ = true;
      if (sized_ && seen.total > size) throw hv::with_context(ignores_limit(size), *fetched.refused);
      if (size <= 1 && sized_) throw hv::with_context(item_alone(), *fetched.refused);
      const std::size_t was = sized_ ? size : kPageSize;
      window_limit_ = was;
      remainder_ = was;
      after_large_ = false;
      // The items before a large one fit a page; then the large one alone. Else as many as arrived
      // whole within the bounds, at most half as many as were asked.
      ahead_fit_ = seen.large ? std::min(*seen.large, seen.complete) : seen.complete;
      large_next_ = seen.large.has_value() && *seen.large <= seen.complete;
      size = std::clamp<std::size_t>(std::min(ahead_fit_, was / 2), 1, kPageSize);
      if (ahead_fit_ == 0 && large_next_) {
        large_next_ = false;
        after_large_ = true;
      }
      // A page whose time ran out: no later page asks for more than arrived of it in time.
      if (fetched.refused->find<AnswerTimedOut>() != nullptr) ceiling_ = std::min(ceiling_, size);
      sized_ = true;
      size_ = size;
    }
  }

  hv::core::JsonFilter filter(hv::core::FilterAt at) const { return {kept_ ? &*kept_ : nullptr, at}; }

  Asked mismatch(Asked& out, std::size_t size) {
    out.mismatch = true;
    out.size = size;
    return std::move(out);
  }

  // "/api/v1/hosts: the platform's cursor does not follow "limit": the page at cursor "page-2"
  // asked with limit=500 holds other items than when asked with limit=1000, so a page past what
  // one page may hold cannot be asked smaller".
  hv::Error not_following(std::size_t size) const {
    return hv::Error(quoted_path(path_) + ": the platform's cursor does not follow \"limit\": the page " +
                     (cursor_ ? "at cursor " + answer_quoted(*cursor_) : std::string("at the start")) +
                     " asked with limit=" + std::to_string(size) + " holds other items than when asked with limit=" +
                     std::to_string(window_limit_) + ", so a page past what one page may hold cannot be asked smaller");
  }

  // "/api/v1/users: the platform answered more than 1 item to limit=1: it does not follow
  // "limit", so a page past what one page may hold cannot be asked smaller".
  std::string ignores_limit(std::size_t size) const {
    return quoted_path(path_) + ": the platform answered more than " + grouped_digits(size) +
           (size == 1 ? " item" : " items") + " to limit=" + std::to_string(size) +
           (cursor_ ? " at cursor " + answer_quoted(*cursor_) : std::string()) +
           ": it does not follow \"limit\", so a page past what one page may hold cannot be asked smaller";
  }

  // "the page of item 601 of /api/v1/hosts, asked alone (limit=1 at cursor "page-2"), is past
  // what one page may hold": the item by its place and the page's cursor, never its text.
  std::string item_alone() const {
    return "the page of item " + grouped_digits(handed_ + 1) + " of " + quoted_path(path_) + ", asked alone (limit=1" +
           (cursor_ ? " at cursor " + answer_quoted(*cursor_) : std::string()) + "), is past what one page may hold";
  }
};

// A list's answer as it arrives: held while it is small (a spool's memory bound), in a private
// temporary file once it is not, then read back through a read-only mapping of that file whose
// pages the reader lets go of behind it, so that the list holds the item it reads, not the
// answer.
class SpilledAnswer : public hv::core::ByteSink {
 public:
  SpilledAnswer() = default;
  SpilledAnswer(const SpilledAnswer&) = delete;
  SpilledAnswer& operator=(const SpilledAnswer&) = delete;
  ~SpilledAnswer() override {
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), mapped_);
  }

  void write(std::string_view piece) override {
    if (!file_ && held_.size() + piece.size() <= kSpoolMemoryBytes) {
      held_.append(piece);
      return;
    }
    try {
      if (!file_) {
        file_.emplace(hv::core::ScratchFile::make());
        file_->write(held_);
        filed_ = held_.size();
        std::string().swap(held_);
      }
      file_->write(piece);
    } catch (const hv::Error& e) {
      // "{folder}: {what}" of the scratch file, which names the folder and says when it is full.
      hv::rethrow_prefixed("cannot keep a list in a temporary file in ", e);
    }
    filed_ += piece.size();
  }

  void restart() override {
    held_.clear();
    if (file_) file_->restart();
    filed_ = 0;
  }

  // The whole answer, valid while this object lives.
  std::string_view text() {
    if (!file_) return held_;
    if (map_ == nullptr && filed_ > 0) {
      void* at = ::mmap(nullptr, filed_, PROT_READ, MAP_PRIVATE, file_->fd(), 0);
      if (at == MAP_FAILED) {
        const int errnum = errno;
        throw hv::IoError("cannot read back a list kept in a temporary file: " + hv::os_error_text(errnum), errnum);
      }
      map_ = static_cast<const char*>(at);
      mapped_ = filed_;
    }
    return {map_, mapped_};
  }

  // Lets go of the pages of the text wholly before `offset`, a few at a time: read again (a
  // message's line and column), they come back from the file.
  void release_before(std::size_t offset) {
    if (map_ == nullptr) return;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = offset / page * page;
    if (end < released_ + kReleaseBytes) return;
    ::madvise(const_cast<char*>(map_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  static constexpr std::size_t kReleaseBytes = std::size_t{1} << 20;
  std::string held_;
  std::optional<hv::core::ScratchFile> file_;
  std::size_t filed_ = 0;
  const char* map_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t released_ = 0;
};

// Reads a list sent as one answer item by item: each value's text is found by the scanner,
// then read on its own within the page's values and bytes.
class OneAnswerReader : ValueSkipper {
 public:
  // `members`: what is built of each item (none: whole items).
  OneAnswerReader(SpilledAnswer& answer, std::string_view path, const PageLimits& limits,
                  const hv::core::MemberFilter* members = nullptr)
      : ValueSkipper(answer.text()), answer_(answer), path_(path), limits_(limits), members_(members) {}

  // Hands each item over; returns the rest. Throws hv::core::JsonError, an item's wrapped with
  // its place.
  Json read(const ListSource::Item& item) {
    if (!skip_space() || s_[pos_] != '{') {
      if (s_.size() > limits_.page_bytes) throw past_bytes(quoted_path(path_), "the answer, which holds no list, is");
      return hv::core::parse_json(s_, limits_.page_values);
    }
    enter();
    ++pos_;
    Json rest = Json::object();
    bool items_seen = false;
    std::size_t rest_bytes = 0;
    std::size_t rest_values = 0;
    for (auto key = object_next(true); key; key = object_next(false)) {
      if (*key == "items" && peek_value() == '[') {
        items_seen = true;
        enter();
        ++pos_;
        std::size_t n = 0;
        for (bool first = true; array_next(first); first = false) {
          ++n;
          const std::string_view text = value_text();
          if (text.size() > limits_.page_bytes) {
            throw past_bytes("item " + grouped_digits(n) + " of " + quoted_path(path_), "the item is");
          }
          Json each;
          try {
            each = hv::core::parse_json(text, limits_.page_values, hv::core::JsonFilter{members_});
          } catch (const hv::core::JsonRefused& e) {
            throw hv::with_context("item " + grouped_digits(n) + " of " + quoted_path(path_), e);
          }
          item(each);
          answer_.release_before(pos_);
        }
        leave();
        continue;
      }
      const std::string_view text = value_text();
      rest_bytes += key->size() + text.size();
      if (rest_bytes > limits_.page_bytes) {
        throw past_bytes(quoted_path(path_), "the answer's members beside its items are");
      }
      std::size_t values = 0;
      rest[*key] = hv::core::parse_json(text, limits_.page_values, &values);
      // (Together within a page's values too: while they are, no more than twice a page's are built.)
      rest_values += values;
      if (rest_values > limits_.page_values) {
        throw hv::Error(quoted_path(path_) + ": the answer's members beside its items hold more than " +
                        grouped_digits(limits_.page_values) + " JSON values");
      }
    }
    leave();
    finish();
    if (items_seen) rest["items"] = Json::array();
    return rest;
  }

 private:
  SpilledAnswer& answer_;
  std::string_view path_;
  const PageLimits& limits_;
  const hv::core::MemberFilter* members_;

  // The text of the next value.
  std::string_view value_text() {
    const std::size_t start = pos_;
    skip_value();
    return s_.substr(start, pos_ - start);
  }

  // "{where}: {what} larger than 67108864 bytes": past what a page may hold.
  hv::Error past_bytes(const std::string& where, std::string_view what) const {
    return hv::Error(where + ": " + std::string(what) + " larger than " + std::to_string(limits_.page_bytes) + " bytes");
  }
};

}  // namespace

ListSource one_answer_list(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item,
                                                               const hv::core::MemberFilter* members) {
    SpilledAnswer answer;
    ApiRequest request = ApiRequest::make(HttpMethod::Get, path);
    request.max_body_bytes = limits.answer_bytes;
    request.body_sink = &answer;
    ApiResponse response;
    try {
      response = send_checked(client, std::move(request));
    } catch (const hv::Error& e) {
      if (e.find<AnswerTooLarge>() == nullptr) throw;
      throw hv::with_context(quoted_path(path) + ": the list is larger than " + grouped_digits(limits.answer_bytes) +
                                 " bytes, the most a list sent as one answer may keep in the temporary folder",
                             e);
    }
    // (A transport that holds the body itself is read as well.)
    if (!response.body.empty()) {
      answer.write(response.body);
      response.sunk_bytes = response.body.size();
      std::string().swap(response.body);
    }
    if (answer.text().empty()) return Json();
    try {
      return OneAnswerReader(answer, path, limits, members).read(item);
    } catch (const hv::Error& e) {
      // The item's place, then what the reader refused, as any answer names it.
      if (e.find<hv::core::JsonError>() == nullptr) throw;
      if (e.cause() != nullptr && dynamic_cast<const hv::core::JsonError*>(&e) == nullptr) {
        throw hv::Error(e.message(), unreadable_answer(response, *e.cause()));
      }
      throw_unreadable_answer(response, e);
    }
  });
}

std::size_t page_items(std::size_t items, std::size_t values, std::size_t bytes, const PageLimits& limits) {
  if (items == 0) return kPageSize;
  // How many items such as this page's fit within `bound`: a full page when it fits whole,
  // else as many as fit in three quarters of the bound, as items vary. (A page's bytes and
  // values are far below 2^64 / kPageSize.)
  const auto fitting = [&](std::size_t used, std::size_t bound) -> std::size_t {
    if (used == 0 || used * kPageSize <= bound * items) return kPageSize;
    return bound / 4 * 3 * items / used;
  };
  return std::clamp<std::size_t>(std::min(fitting(values, limits.page_values), fitting(bytes, limits.page_bytes)), 1,
                                 kPageSize);
}

ListSource all_pages(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item,
                                                               const hv::core::MemberFilter* members) {
    return PageReader(client, path, Sizing::Always, limits).read(item, members);
  });
}

ListSource following_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits) {
  return ListSource([&client, path = std::string(path), limits](const ListSource::Item& item,
                                                               const hv::core::MemberFilter* members) {
    return PageReader(client, path, Sizing::WhenSmaller, limits).read(item, members);
  });
}

Json gathered(const ListSource& list) {
  Json items = Json::array();
  Json rest = list.read([&](const Json& item) { items.push_back(item); });
  if (hv::core::json_member(rest, "items").is_array()) rest["items"] = std::move(items);
  return rest;
}

std::string operation_progress_line(const Json& record) {
  auto text_of = [&](const char* name) -> std::optional<std::string> {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // One line, of excerpts: the platform's texts cannot add a line to the progress shown, nor
  // make it longer than a message quotes.
  std::string line = answer_text_excerpt(text_of("kind").value_or("operation"));
  line += ' ';
  line += answer_text_excerpt(text_of("state").value_or(""));
  if (record.is_object()) {
    auto it = record.find("progress");
    if (it != record.end() && it->is_number()) {
      const double percent = it->get<double>() * 100.0;
      line += ": ";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.0f", percent);
      line += buf;
      line += '%';
    }
  }
  return line;
}

Json wait_for_operation(const CommandContext& ctx, const Json& operation) {
  const std::string id = started_id(operation, "operation");
  const ApiClient& client = client_of(ctx);
  const std::string path = "/api/v1/operations/" + encode_path_segment(id);
  Json current = operation;
  std::string last_line;
  // Polls are counted against the deadline, so a fake sleeper ends a test's wait as well.
  const auto step = std::max(ctx.poll_interval, std::chrono::milliseconds(1));
  const long long max_polls = std::chrono::milliseconds(kOperationDeadline) / step;
  for (long long polls = 0;; ++polls) {
    const std::string* state = nullptr;
    if (current.is_object()) {
      const auto it = current.find("state");
      if (it != current.end() && it->is_string()) state = &it->get_ref<const std::string&>();
    }
    // Only the running states go on: an operation that ended in any other way (failed,
    // cancelled, a state this client does not know) is not waited on for ever.
    if (state != nullptr && *state != "queued" && *state != "pending" && *state != "running") return current;
    if (polls >= max_polls) {
      throw hv::Error("operation " + answer_text_excerpt(id) + " did not end within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kOperationDeadline).count()) +
                      " minutes" + (state != nullptr ? " (last state " + *state + ")" : ""));
    }
    std::string line = operation_progress_line(current);
    if (line != last_line) {
      ctx.eprintln(line);
      last_line = std::move(line);
    }
    client.sleeper().sleep(ctx.poll_interval);
    current = api_get(client, path);
  }
}

Json resolve_host_agent(const CommandContext& ctx, std::string_view host,
                        std::optional<hv::core::AgentKind> kind) {
  const Json record = api_get(client_of(ctx), "/api/v1/hosts/" + encode_path_segment(host));
  std::vector<Json> matching;
  const auto agents = record.is_object() ? record.find("agents") : record.end();
  if (record.is_object() && agents != record.end() && agents->is_array()) {
    for (const auto& agent : *agents) {
      if (kind) {
        if (!agent.is_object()) continue;
        const auto k = agent.find("kind");
        if (k == agent.end() || !k->is_string() ||
            k->get_ref<const std::string&>() != hv::core::agent_kind_text(*kind)) {
          continue;
        }
      }
      matching.push_back(agent);
    }
  }
  const std::string h(host);
  if (matching.size() == 1) return matching.front();
  if (matching.empty()) {
    if (kind) throw hv::Error("host " + h + " has no " + std::string(hv::core::agent_kind_text(*kind)) + " agent");
    throw hv::Error("host " + h + " has no agents");
  }
  if (kind) {
    throw hv::Error("host " + h + " has several " + std::string(hv::core::agent_kind_text(*kind)) + " agents");
  }
  // The one outcome the user mends on the command line.
  throw hv::usage_error("host " + h + " has several agents; give --kind");
}

}  // namespace hv::cmd
