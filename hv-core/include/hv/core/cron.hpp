// Five-field cron expressions (minute hour day-of-month month day-of-week), checked and
// turned into bit sets. No run times are computed here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"

namespace hv::core {

struct CronSchedule {
  std::uint64_t minutes = 0;        // bits 0-59
  std::uint32_t hours = 0;          // bits 0-23
  std::uint32_t days_of_month = 0;  // bits 1-31
  std::uint16_t months = 0;         // bits 1-12, January = 1
  std::uint8_t days_of_week = 0;    // bits 0-6, Sunday = 0 (a written 7 is bit 0)
  bool day_of_month_is_star = false;
  bool day_of_week_is_star = false;

  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

// A cron text that does not parse; the message names the field and the offending text.
class CronError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(CronError)
};

// A three-letter name a field accepts in place of a number (matched ignoring ASCII case).
struct CronName {
  std::string_view name;  // upper case
  std::uint32_t value;
};

// The name tables of the month and day-of-week fields.
std::span<const CronName> cron_month_names();
std::span<const CronName> cron_day_of_week_names();

// Splits at Unicode white space into exactly five fields and reads each one.
// Throws CronError.
CronSchedule parse_cron(std::string_view text);

struct CronField {
  std::uint64_t values = 0;  // bit v set when value v matches
  bool is_star = false;      // the field was exactly "*"
};

// One field: comma-separated items, each "*", a value, or a range "a-b", optionally
// followed by "/step". `name` is the field's name in messages; `names` may be empty.
// Only values up to 63 fit the set, so `hi` is expected to be at most 63.
// Throws CronError.
CronField parse_cron_field(std::string_view field, std::uint32_t lo, std::uint32_t hi,
                           std::string_view name, std::span<const CronName> names);

// One value: an unsigned 32-bit decimal number (one leading '+' allowed) or a name of
// `names`, within lo..=hi. Throws CronError.
std::uint32_t parse_cron_value(std::string_view value, std::uint32_t lo, std::uint32_t hi,
                               std::string_view name, std::span<const CronName> names);

}  // namespace hv::core
