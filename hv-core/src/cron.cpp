/*
 * Turns a five-field cron expression into bit sets in which bit n stands for the value n. The text
 * is split at white space, each field is split at commas, and each item becomes a first value, a
 * last value and a step whose bits are merged into the field's set. The field parser works on any
 * range and name table passed to it; the whole-expression parser supplies the ranges, folds the
 * two spellings of Sunday together and narrows the sets. Bad input at any stage throws CronError,
 * so no partial schedule is returned.
 */
#include "hv/core/cron.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::core {
namespace {

constexpr std::array<CronName, 12> kMonthNames{{
    {"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4}, {"MAY", 5}, {"JUN", 6},
    {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12},
}};
// Sunday is 0 here; the number 7 is also accepted for it and folded to 0 in parse_cron.
constexpr std::array<CronName, 7> kDayOfWeekNames{{
    {"SUN", 0}, {"MON", 1}, {"TUE", 2}, {"WED", 3}, {"THU", 4}, {"FRI", 5}, {"SAT", 6},
}};

// Splits at runs of Unicode White_Space; malformed UTF-8 bytes count as non-space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // The ICU macro below works with 32-bit signed offsets, hence the cap.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  std::optional<std::size_t> start;
  while (i < length) {
    const auto at = static_cast<std::size_t>(i);
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT advances i and yields a negative c for malformed bytes, which must not reach the
    // property lookup.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start) {
      fields.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
  }
  if (start) fields.push_back(text.substr(*start, static_cast<std::size_t>(length) - *start));
  return fields;
}

// An unsigned 32-bit decimal number with at most one leading '+'.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tested before multiplying, so value never wraps: after 429496729 the digit 5 still fits
    // (4294967295), while 6 lowers the limit to 429496728 and is refused.
    if (value > (UINT32_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string str(std::string_view s) { return std::string(s); }

}  // namespace

std::span<const CronName> cron_month_names() { return kMonthNames; }
std::span<const CronName> cron_day_of_week_names() { return kDayOfWeekNames; }

std::uint32_t parse_cron_value(std::string_view value, std::uint32_t lo, std::uint32_t hi,
                               std::string_view name, std::span<const CronName> names) {
  std::optional<std::uint32_t> number = read_u32(value);
  // Names are tried only when the text is not a number. The tables are upper case, so "mon" and
  // "Mon" both match; with an empty table only numbers pass.
  if (!number) {
    const std::string upper = upper_ascii(value);
    for (const CronName& entry : names) {
      if (entry.name == upper) number = entry.value;
    }
  }
  if (!number) throw CronError("invalid " + str(name) + " value " + quoted(value));
  if (*number < lo || *number > hi) {
    throw CronError(str(name) + " value " + std::to_string(*number) + " out of range " +
                    std::to_string(lo) + "..=" + std::to_string(hi));
  }
  return *number;
}

CronField parse_cron_field(std::string_view field, std::uint32_t lo, std::uint32_t hi,
                           std::string_view name, std::span<const CronName> names) {
  if (field.empty()) throw CronError("empty " + str(name) + " field");
  CronField result;
  result.is_star = field == "*";

  std::size_t item_start = 0;
  while (true) {
    const std::size_t comma = field.find(',', item_start);
    const std::size_t item_end = comma == std::string_view::npos ? field.size() : comma;
    const std::string_view item = field.substr(item_start, item_end - item_start);
    // Catches "1,,2" as well as a leading or trailing comma; after a trailing comma the loop runs
    // once more with an empty item.
    if (item.empty()) throw CronError("invalid " + str(name) + " field " + quoted(field));

    std::string_view base = item;
    std::uint32_t step = 1;
    if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      const std::string_view step_text = item.substr(slash + 1);
      const auto parsed = read_u32(step_text);
      if (!parsed) {
        throw CronError("invalid step " + quoted(step_text) + " in " + str(name) + " field");
      }
      // A step of 0 would keep the loop below from ending.
      if (*parsed == 0 || *parsed > hi) {
        throw CronError("step " + std::to_string(*parsed) + " out of range in " + str(name) +
                        " field");
      }
      step = *parsed;
      base = item.substr(0, slash);
    }

    std::uint32_t first = lo;
    std::uint32_t last = hi;
    if (base == "*") {
      // every value from lo to hi
    } else if (const std::size_t hyphen = base.find('-'); hyphen != std::string_view::npos) {
      first = parse_cron_value(base.substr(0, hyphen), lo, hi, name, names);
      last = parse_cron_value(base.substr(hyphen + 1), lo, hi, name, names);
      // Ranges do not wrap around: "FRI-SUN" is 5-0 and is refused, while "FRI-7" covers Friday to
      // Sunday.
      if (first > last) {
        throw CronError("range " + std::to_string(first) + "-" + std::to_string(last) +
                        " is inverted in " + str(name) + " field");
      }
    } else {
      first = parse_cron_value(base, lo, hi, name, names);
      // The base is shorter than the item only when a step was cut off. So "5" means just 5, while
      // "5/15" in the minute field runs on to 59 and gives 5, 20, 35 and 50.
      last = base.size() == item.size() ? first : hi;
    }

    // Counted in 64 bits so that no step can wrap around; only bits 0-63 exist.
    for (std::uint64_t v = first; v <= last && v < 64; v += step) {
      result.values |= std::uint64_t{1} << v;
    }

    if (comma == std::string_view::npos) break;
    item_start = comma + 1;
  }

  // Reached when every value is 64 or more, which needs a caller whose hi exceeds 63; the ranges
  // used by parse_cron always set a bit.
  if (result.values == 0) throw CronError(str(name) + " field " + quoted(field) + " matches nothing");
  return result;
}

CronSchedule parse_cron(std::string_view text) {
  const std::vector<std::string_view> fields = split_white_space(text);
  if (fields.size() != 5) {
    throw CronError(
        "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got " +
        std::to_string(fields.size()));
  }
  const CronField minute = parse_cron_field(fields[0], 0, 59, "minute", {});
  const CronField hour = parse_cron_field(fields[1], 0, 23, "hour", {});
  const CronField day_of_month = parse_cron_field(fields[2], 1, 31, "day-of-month", {});
  const CronField month = parse_cron_field(fields[3], 1, 12, "month", kMonthNames);
  const CronField day_of_week = parse_cron_field(fields[4], 0, 7, "day-of-week", kDayOfWeekNames);

  std::uint64_t dow = day_of_week.values;
  // Both 0 and 7 mean Sunday, so bit 7 is copied to bit 0 and then dropped: "5-7" gives 0xE0,
  // which becomes 0x61 (Sunday, Friday, Saturday).
  if ((dow & (std::uint64_t{1} << 7)) != 0) dow |= 1;
  dow &= 0x7F;

  CronSchedule schedule;
  // The masks restate each field's range before the sets are narrowed. Days of the month and
  // months start at 1, so their bit 0 stays clear.
  schedule.minutes = minute.values & ((std::uint64_t{1} << 60) - 1);
  schedule.hours = static_cast<std::uint32_t>(hour.values & 0xFFFFFF);
  schedule.days_of_month = static_cast<std::uint32_t>(day_of_month.values & 0xFFFFFFFE);
  schedule.months = static_cast<std::uint16_t>(month.values & 0x1FFE);
  schedule.days_of_week = static_cast<std::uint8_t>(dow);
  // Kept apart from the sets because "*" and "1-31" set the same bits and could not be told apart
  // afterwards.
  schedule.day_of_month_is_star = day_of_month.is_star;
  schedule.day_of_week_is_star = day_of_week.is_star;
  return schedule;
}

}  // namespace hv::core
