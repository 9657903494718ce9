// The strict reader of JSON values (parse_json): one value of the shared scanner's tokens,
// built within a count of values and an estimate of the memory they take.
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/json_scan.hpp"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <optional>

#include "hv/core/text.hpp"

namespace hv::core {

namespace {

constexpr int kMaxDepth = 128;

// The memory the reader's values take, estimated a little over what they take on a 64-bit
// system with the C++ library's containers and the C library's allocator (chunks of 16 bytes,
// 32 at least, 8 of them its own): the one estimate of what a reading holds, so a listing's
// pages are held within a budget of bytes rather than of values alone.
namespace held {
// A value's slot in its array (room for the array's growth: twice its 16 bytes) or the
// document's.
constexpr std::size_t kSlot = 32;
// The heap part of an array (a vector) and of an object (a map).
constexpr std::size_t kArray = 32;
constexpr std::size_t kObject = 64;
// A string value's heap string, and an object member's node (links, key, value).
constexpr std::size_t kString = 48;
constexpr std::size_t kMember = 96;

// The heap bytes of a string's text past what the string holds inline (15 bytes).
std::size_t text(std::size_t length) {
  if (length <= 15) return 0;
  return std::max<std::size_t>(32, (length + 1 + 8 + 15) / 16 * 16);
}
}  // namespace held

// Recursive-descent reader of one value over the shared scanner.
class Reader : JsonScanner {
 public:
  Reader(std::string_view text, const JsonBudget& budget, const JsonFilter& filter = {})
      : JsonScanner(text, kMaxDepth), budget_(budget), filter_(filter) {}

  Json document() {
    // U+FEFF before the value: a text saved by an editor that marks UTF-8, never an answer.
    if (s_.starts_with("\xEF\xBB\xBF")) refuse_at("byte-order mark", 1, JsonFault::ByteOrderMark, "a byte-order mark");
    Role role = Role::Plain;
    if (filter_.members != nullptr) role = filter_.at == FilterAt::Document ? Role::Filtered : Role::Page;
    Json value = parse_value(role);
    finish();
    return value;
  }

  const JsonTaken& taken() const { return taken_; }

 private:
  // Each value is counted as it begins, before anything of it is built.
  void count_value() {
    if (taken_.values == budget_.values) {
      const std::string limit = "more than " + grouped_digits(budget_.values) + " JSON values";
      refuse_at(limit, std::min(s_.size(), pos_ + 1), JsonFault::Values, limit);
    }
    ++taken_.values;
  }

  // Adds `bytes` to the memory taken; past the budget the reading stops, the fault placed at
  // the byte at `index`.
  void hold(std::size_t bytes, std::size_t index) {
    taken_.bytes += bytes;
    if (taken_.bytes > budget_.bytes) {
      const std::string limit = "more than " + byte_size_text(budget_.bytes) + " of JSON values in memory";
      refuse_at(limit, index, JsonFault::Memory, limit);
    }
  }
  // At the value that begins at the next byte.
  std::size_t next() const { return std::min(s_.size(), pos_ + 1); }

  // What a value is to the filter: nothing, an object it applies to, the page document, or the
  // page's "items" array.
  enum class Role : std::uint8_t { Plain, Filtered, Page, PageItems };

  Json parse_value(Role role = Role::Plain) {
    const char first = peek_value();
    count_value();
    hold(held::kSlot, next());
    switch (first) {
      case 'n':
        ++pos_;
        expect_ident("ull");
        return Json(nullptr);
      case 't':
        ++pos_;
        expect_ident("rue");
        return Json(true);
      case 'f':
        ++pos_;
        expect_ident("alse");
        return Json(false);
      case '"': {
        ++pos_;
        std::string text = parse_string();
        hold(held::kString + held::text(text.size()), pos_);
        return Json(std::move(text));
      }
      case '[':
        hold(held::kArray, next());
        return parse_array(role == Role::PageItems ? Role::Filtered : Role::Plain);
      case '{':
        hold(held::kObject, next());
        return parse_object(role);
      default: {
        if (s_[pos_] != '-' && (s_[pos_] < '0' || s_[pos_] > '9')) peek_error("expected value");
        const Number n = parse_number();
        if (n.kind == Number::Unsigned) return Json(n.u);
        if (n.kind == Number::Signed) return Json(n.i);
        return Json(n.f);
      }
    }
  }

  // `elements`: the role of each element.
  Json parse_array(Role elements) {
    enter();
    ++pos_;
    Json result = Json::array();
    auto& items = result.get_ref<Json::array_t&>();
    for (bool first = true; array_next(first); first = false) items.push_back(parse_value(elements));
    leave();
    return result;
  }

  Json parse_object(Role role) {
    enter();
    ++pos_;
    Json result = Json::object();
    auto& members = result.get_ref<Json::object_t&>();
    for (bool first = true;; first = false) {
      std::optional<std::string> key = object_next(first);
      if (!key) break;
      if (role == Role::Filtered && !filter_.members->keeps(*key)) {
        skip_value();
        continue;
      }
      const Role inner = role == Role::Page && *key == "items" ? Role::PageItems : Role::Plain;
      hold(held::kMember + held::text(key->size()), pos_);
      members.insert_or_assign(std::move(*key), parse_value(inner));
    }
    leave();
    return result;
  }

  // A value read, counted and checked as parse_value reads it, and dropped: it holds nothing.
  void skip_value() {
    JsonScanner::skip_value(true, [&] { count_value(); });
  }

  JsonBudget budget_;
  JsonFilter filter_;
  JsonTaken taken_;
};

}  // namespace

Json parse_json(std::string_view text) { return Reader(text, JsonBudget{}).document(); }

Json parse_json(std::string_view text, std::size_t max_values, std::size_t* values_read) {
  Reader reader(text, JsonBudget{max_values, SIZE_MAX});
  Json value = reader.document();
  if (values_read != nullptr) *values_read = reader.taken().values;
  return value;
}

Json parse_json(std::string_view text, const JsonBudget& budget, JsonTaken* taken) {
  Reader reader(text, budget);
  Json value = reader.document();
  if (taken != nullptr) *taken = reader.taken();
  return value;
}

MemberFilter::MemberFilter(std::vector<std::string> names) : names_(std::move(names)) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

void MemberFilter::add(std::string_view name) {
  const auto at = std::lower_bound(names_.begin(), names_.end(), name);
  if (at == names_.end() || *at != name) names_.emplace(at, name);
}

bool MemberFilter::keeps(std::string_view name) const {
  return std::binary_search(names_.begin(), names_.end(), name, std::less<>());
}

Json parse_json(std::string_view text, std::size_t max_values, const JsonFilter& filter, std::size_t* values_read) {
  Reader reader(text, JsonBudget{max_values, SIZE_MAX}, filter);
  Json value = reader.document();
  if (values_read != nullptr) *values_read = reader.taken().values;
  return value;
}

std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return grouped_digits(bytes / kMiB) + " MiB";
  return grouped_digits(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace hv::core
