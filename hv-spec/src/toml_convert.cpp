/*
 * Converts JSON into toml++ nodes and writes TOML tables out as text. convert walks the JSON
 * recursively and counts the depth, so input nested deeper than kMaxNesting ends in an error and
 * not in an exhausted stack. An object whose first key is kTomlDatetimeKey stands for a date-time,
 * and its string goes through a small scanner that must consume the whole text. The writer,
 * append_table, puts the plain members of a table before its sub-tables and hands nested values to
 * append_inline. It carries the path of the current header along as a stack of keys already in
 * TOML form.
 */
#include "hv/spec/toml_convert.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/path.hpp"
#include "hv/spec/toml_text.hpp"

namespace hv::spec {

using core::Json;

namespace {

// ---- Date-times

class DatetimeScanner {
 public:
  // Only a view is kept, so the text must outlive the scanner.
  explicit DatetimeScanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek_is(std::string_view chars) const {
    return pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos;
  }
  // Does not check for the end; callers must have seen a character with peek_is first.
  char take() { return text_[pos_++]; }
  bool take_if(std::string_view chars) {
    if (!peek_is(chars)) return false;
    ++pos_;
    return true;
  }
  // Exactly `count` digits, or none.
  std::optional<unsigned> digits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      // Digits taken before a failure stay consumed, so callers must give up on nullopt and not
      // try another form from here.
      if (!peek_is("0123456789")) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(take() - '0');
    }
    return value;
  }
  // Looks ahead for "dd:" (a time) without consuming.
  bool looks_like_time() const {
    // The position never passes the end, so the subtraction cannot wrap. In "07:32" the third
    // character is a colon, in "1979-05-27" it is a digit.
    return text_.size() - pos_ >= 3 && text_[pos_ + 2] == ':';
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap_year(unsigned year) {
  // 2024 and 2000 are leap years, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, or the table is read out of bounds; scan_date tests the month
  // before it calls this.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<toml::date> scan_date(DatetimeScanner& s) {
  const auto year = s.digits(4);
  if (!year || !s.take_if("-")) return std::nullopt;
  const auto month = s.digits(2);
  if (!month || *month < 1 || *month > 12 || !s.take_if("-")) return std::nullopt;
  const auto day = s.digits(2);
  // The day is held against the real length of the month: 2024-02-29 passes, 2023-02-29 does not.
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return toml::date{*year, *month, *day};
}

std::optional<toml::time> scan_time(DatetimeScanner& s) {
  const auto hour = s.digits(2);
  if (!hour || *hour > 23 || !s.take_if(":")) return std::nullopt;
  const auto minute = s.digits(2);
  if (!minute || *minute > 59) return std::nullopt;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  // Seconds may be left out, so "07:32" means 07:32:00. A fraction is allowed only after seconds.
  if (s.take_if(":")) {
    const auto sec = s.digits(2);
    // A leap second written as 60 is refused.
    if (!sec || *sec > 59) return std::nullopt;
    second = *sec;
    if (s.take_if(".")) {
      if (!s.peek_is("0123456789")) return std::nullopt;
      int count = 0;
      while (s.peek_is("0123456789")) {
        const unsigned digit = static_cast<unsigned>(s.take() - '0');
        // Digits after the ninth are read but dropped, without rounding. The loop below fills up
        // shorter fractions: ".5" starts as 5 and is multiplied by ten eight times, giving
        // 500000000 nanoseconds.
        if (count < 9) nanosecond = nanosecond * 10 + digit;
        ++count;
      }
      for (; count < 9; ++count) nanosecond *= 10;
    }
  }
  return toml::time{*hour, *minute, second, nanosecond};
}

std::optional<toml::time_offset> scan_offset(DatetimeScanner& s) {
  if (s.take_if("Zz")) return toml::time_offset{0, 0};
  if (!s.peek_is("+-")) return std::nullopt;
  const int sign = s.take() == '-' ? -1 : 1;
  const auto hours = s.digits(2);
  if (!hours || *hours > 23 || !s.take_if(":")) return std::nullopt;
  const auto minutes = s.digits(2);
  if (!minutes || *minutes > 59) return std::nullopt;
  // The sign goes on both parts because they are added up: "-07:30" is -420 and -30, so -450
  // minutes. A sign on the hours alone would give -390 and would be lost altogether for "-00:30".
  return toml::time_offset{sign * static_cast<int>(*hours), sign * static_cast<int>(*minutes)};
}

// Tries a lone time first, then a date, then a date with a time, and last an offset. Null stands
// for any mismatch, including text left over at the end; parse_toml_datetime turns it into an
// error.
std::unique_ptr<toml::node> scan_datetime(std::string_view text) {
  DatetimeScanner s(text);
  if (s.looks_like_time()) {
    auto time = scan_time(s);
    if (!time || !s.at_end()) return nullptr;
    return std::make_unique<toml::value<toml::time>>(*time);
  }
  const auto date = scan_date(s);
  if (!date) return nullptr;
  if (s.at_end()) return std::make_unique<toml::value<toml::date>>(*date);
  // Date and time may be parted by T, t or a single space.
  if (!s.take_if("Tt ")) return nullptr;
  const auto time = scan_time(s);
  if (!time) return nullptr;
  if (s.at_end()) return std::make_unique<toml::value<toml::date_time>>(toml::date_time{*date, *time});
  const auto offset = scan_offset(s);
  if (!offset || !s.at_end()) return nullptr;
  return std::make_unique<toml::value<toml::date_time>>(toml::date_time{*date, *time, *offset});
}

// ---- JSON to TOML

std::unique_ptr<toml::node> convert(const Json& value, std::uint32_t depth);

toml::array convert_array(const Json& array, std::uint32_t depth) {
  toml::array out;
  out.reserve(array.size());
  // convert either returns a node or throws, so the pointer can be followed without a test.
  for (const Json& element : array) out.push_back(std::move(*convert(element, depth + 1)));
  return out;
}

toml::table convert_table(const Json& object, std::uint32_t depth) {
  toml::table out;
  for (const auto& [key, member] : object.get_ref<const Json::object_t&>()) {
    // insert keeps the existing entry and reports the clash only through its result, so the key is
    // looked up first.
    if (out.contains(key)) throw Error("duplicate key: `" + key + "`");
    out.insert(key, std::move(*convert(member, depth + 1)));
  }
  return out;
}

std::unique_ptr<toml::node> convert_datetime(const Json& object) {
  const auto& members = object.get_ref<const Json::object_t&>();
  // The caller has made sure that the object is not empty and that its first key is the date-time
  // key.
  const Json& text = members.begin()->second;
  if (!text.is_string()) {
    throw Error(invalid_type_message(describe_unexpected(text), "string containing a datetime"));
  }
  auto datetime = parse_toml_datetime(text.get_ref<const std::string&>());
  // Checked after the string, so an object with both a bad date-time and a surplus member is
  // reported for the date-time.
  if (members.size() > 1) {
    throw Error(invalid_length_message(members.size(), "fewer elements in map"));
  }
  return datetime;
}

std::unique_ptr<toml::node> convert(const Json& value, std::uint32_t depth) {
  // The starting value has depth 0 and each array or table adds one. A depth equal to kMaxNesting
  // still passes, and scalars are counted like containers.
  if (depth > kMaxNesting) throw Error("recursion limit exceeded");
  switch (value.type()) {
    case Json::value_t::boolean:
      return std::make_unique<toml::value<bool>>(value.get<bool>());
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // TOML integers are held as signed 64-bit numbers: 9223372036854775807 passes, the next
      // number would turn negative in the cast.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw Error("u64 value was too large");
      }
      return std::make_unique<toml::value<std::int64_t>>(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_integer:
      return std::make_unique<toml::value<std::int64_t>>(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return std::make_unique<toml::value<double>>(value.get<double>());
    case Json::value_t::string:
      return std::make_unique<toml::value<std::string>>(value.get<std::string>());
    case Json::value_t::array:
      return std::make_unique<toml::array>(convert_array(value, depth));
    case Json::value_t::object:
      // Only the first key is looked at; an object that has the date-time key in another place
      // becomes an ordinary table.
      if (!value.empty() && value.begin().key() == kTomlDatetimeKey) return convert_datetime(value);
      return std::make_unique<toml::table>(convert_table(value, depth));
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      // TOML has no null, so a null anywhere in the input fails the conversion and is not dropped.
      break;
  }
  throw Error(invalid_type_message(describe_unexpected(value), "any valid TOML value"));
}

// ---- TOML text

std::string two_digits(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
  return buffer;
}

std::string date_text(const toml::date& d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", static_cast<unsigned>(d.year),
                static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  return buffer;
}

std::string time_text(const toml::time& t) {
  std::string out = two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
  // A zero fraction is left out. Otherwise it is padded to nine digits, which keeps the leading
  // zeros, and loses its trailing ones: 120000000 becomes ".12" and 2000 becomes ".000002". The
  // loop stops because at least one digit is not zero.
  if (t.nanosecond != 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(t.nanosecond));
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out;
}

std::string date_time_text(const toml::date_time& dt) {
  std::string out = date_text(dt.date) + "T" + time_text(dt.time);
  if (dt.offset) {
    const int minutes = dt.offset->minutes;
    // An offset written as "+00:00" therefore comes back as "Z".
    if (minutes == 0) {
      out += "Z";
    } else {
      // The sign is taken off before the split into hours and minutes: -450 gives 450, then 7 and
      // 30, written as "-07:30".
      const unsigned magnitude = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
      out += minutes < 0 ? "-" : "+";
      out += two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
    }
  }
  return out;
}

bool is_array_of_tables(const toml::node& node) {
  const toml::array* array = node.as_array();
  // An empty array has no element to carry a [[header]] and would vanish from the text, so it
  // counts as plain and is written as [].
  if (array == nullptr || array->empty()) return false;
  for (const toml::node& element : *array) {
    if (!element.is_table()) return false;
  }
  return true;
}

// Plain members are those that fit on one "key = value" line; an array that mixes tables with
// other values is among them.
bool is_plain(const toml::node& node) { return !node.is_table() && !is_array_of_tables(node); }

void check_depth(std::uint32_t depth) {
  if (depth > kMaxNesting) throw Error("recursion limit exceeded");
}

void append_inline(std::string& out, const toml::node& node, std::uint32_t depth) {
  check_depth(depth);
  switch (node.type()) {
    case toml::node_type::string:
      out += write_string_value(node.as_string()->get());
      return;
    case toml::node_type::integer:
      out += std::to_string(node.as_integer()->get());
      return;
    case toml::node_type::floating_point: {
      const double number = node.as_floating_point()->get();
      // Handled here so that a NaN is written without a sign.
      out += std::isnan(number) ? std::string("nan") : write_float_text(number);
      return;
    }
    case toml::node_type::boolean:
      out += node.as_boolean()->get() ? "true" : "false";
      return;
    case toml::node_type::date:
      out += date_text(node.as_date()->get());
      return;
    case toml::node_type::time:
      out += time_text(node.as_time()->get());
      return;
    case toml::node_type::date_time:
      out += date_time_text(node.as_date_time()->get());
      return;
    case toml::node_type::array: {
      out += '[';
      bool first = true;
      for (const toml::node& element : *node.as_array()) {
        if (!first) out += ", ";
        append_inline(out, element, depth + 1);
        first = false;
      }
      out += ']';
      return;
    }
    case toml::node_type::table: {
      const toml::table& table = *node.as_table();
      // Written separately, since the general path would leave two spaces between the braces.
      // Tables reach this function only from inside an array or another inline table; append_table
      // gives the rest their own headers.
      if (table.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      bool first = true;
      for (const auto& [key, member] : table) {
        if (!first) out += ", ";
        out += write_toml_key(key.str());
        out += " = ";
        append_inline(out, member, depth + 1);
        first = false;
      }
      out += " }";
      return;
    }
    case toml::node_type::none:
      return;
  }
}

std::string header_text(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    // The parts are joined as they are, because append_table has already put each key through
    // write_toml_key; quoting again would spoil them.
    out += path[i];
  }
  return out;
}

void start_section(std::string& out, std::string_view open, const std::vector<std::string>& path,
                   std::string_view close) {
  // A blank line parts the sections, but the text must not begin with one.
  if (!out.empty()) out += '\n';
  out += open;
  out += header_text(path);
  out += close;
  out += '\n';
}

void append_table(std::string& out, const toml::table& table, std::vector<std::string>& path,
                  std::uint32_t depth) {
  check_depth(depth);
  // Plain members go first, because a line after a [header] belongs to that header's table. With b
  // holding c = 1 and a plain a = 2, the text is a = 2, a blank line, [b] and c = 1; the other way
  // round, a would end up inside b.
  for (const auto& [key, member] : table) {
    if (!is_plain(member)) continue;
    out += write_toml_key(key.str());
    out += " = ";
    append_inline(out, member, depth + 1);
    out += '\n';
  }
  for (const auto& [key, member] : table) {
    if (is_plain(member)) continue;
    path.push_back(write_toml_key(key.str()));
    if (const toml::table* sub = member.as_table()) {
      // A table holding only sub-tables is made by their headers; the others get one.
      bool needs_header = sub->empty();
      // An empty table needs a header as well, or nothing would be left of it. If a holds only b,
      // and b holds c = 1, the text has just [a.b], which creates both.
      for (const auto& [sub_key, sub_member] : *sub) {
        (void)sub_key;
        needs_header = needs_header || is_plain(sub_member);
      }
      if (needs_header) start_section(out, "[", path, "]");
      append_table(out, *sub, path, depth + 1);
    } else {
      for (const toml::node& element : *member.as_array()) {
        // Each element gets its header even when it is empty, for the header is what adds the
        // element to the array.
        start_section(out, "[[", path, "]]");
        // Two levels, one for the array and one for the element, as convert counts them.
        append_table(out, *element.as_table(), path, depth + 2);
      }
    }
    // Takes the key off again, so the next member starts from the path of this table.
    path.pop_back();
  }
}

}  // namespace

toml::table json_object_to_toml_table(const Json& object) {
  if (!object.is_object()) {
    throw Error(invalid_type_message(describe_unexpected(object), "a map"));
  }
  // Goes straight to the table conversion, so the date-time key has no special meaning at the top
  // level here, whereas json_to_toml_value would return a date-time for the same object.
  return convert_table(object, 0);
}

std::unique_ptr<toml::node> json_to_toml_value(const Json& value) { return convert(value, 0); }

toml::array json_array_to_toml_values(const Json& array) {
  if (!array.is_array()) {
    throw Error(invalid_type_message(describe_unexpected(array), "a sequence"));
  }
  return convert_array(array, 0);
}

std::unique_ptr<toml::node> parse_toml_datetime(std::string_view text) {
  auto node = scan_datetime(text);
  if (!node) throw Error(core::quoted(text) + " is not a TOML date-time");
  return node;
}

std::string toml_table_to_text(const toml::table& table) {
  std::string out;
  std::vector<std::string> path;
  // The path starts empty, so the members of the root are written without a header; an empty table
  // gives an empty text.
  append_table(out, table, path, 0);
  return out;
}

}  // namespace hv::spec
