// The modules' wall clock: reading and writing RFC 3339 instants.
#include <date/date.h>

#include <chrono>
#include <cstdio>

#include "internal.hpp"

namespace hv::wasm {

namespace {

// Cursor over text it does not own, so the viewed characters must outlive it. A failed read throws
// a plain std::string holding the reason, which parse_default_time catches and wraps.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Exactly `n` digits.
  int digits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= s_.size()) fail("premature end of input");
      char c = s_[pos_];
      if (c < '0' || c > '9') fail("input contains invalid characters");
      v = v * 10 + (c - '0');
      ++pos_;
    }
    return v;
  }
  char next() {
    if (pos_ >= s_.size()) fail("premature end of input");
    return s_[pos_++];
  }
  void expect(char c) {
    if (next() != c) fail("input contains invalid characters");
  }
  bool peek_is(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool at_end() const { return pos_ >= s_.size(); }
  bool peek_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  [[noreturn]] void fail(const char* why) const { throw std::string(why); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Reads the fields strictly left to right and checks most ranges only once the whole text is
// consumed, so a syntax error is reported ahead of an out-of-range date or time.
Instant parse_rfc3339(std::string_view text) {
  Reader r(text);
  int year = r.digits(4);
  r.expect('-');
  int month = r.digits(2);
  r.expect('-');
  int day = r.digits(2);
  char sep = r.next();
  if (sep != 'T' && sep != 't' && sep != ' ') r.fail("input contains invalid characters");
  int hour = r.digits(2);
  r.expect(':');
  int minute = r.digits(2);
  r.expect(':');
  int second = r.digits(2);
  int64_t nanos = 0;
  if (r.peek_is('.')) {
    r.next();
    if (!r.peek_digit()) r.fail(r.at_end() ? "premature end of input" : "input contains invalid characters");
    int count = 0;
    while (r.peek_digit()) {
      int d = r.digits(1);
      // Digits past the ninth are still consumed but dropped, so finer fractions are cut off, not
      // rounded, and nanos stays below one billion.
      if (count < 9) nanos = nanos * 10 + d;
      ++count;
    }
    // Scales a short fraction up to nanoseconds: ".5" leaves nanos 5 and count 1, and eight more
    // multiplications give 500000000.
    for (; count < 9; ++count) nanos *= 10;
  }
  int offset = 0;
  char z = r.next();
  if (z == 'Z' || z == 'z') {
    offset = 0;
  } else if (z == '+' || z == '-') {
    int oh = r.digits(2);
    r.expect(':');
    int om = r.digits(2);
    if (oh > 23 || om > 59) r.fail("input is out of range");
    // Seconds east of UTC, subtracted below: 12:00:00+02:00 has offset 7200 and becomes 10:00:00
    // UTC.
    offset = (oh * 60 + om) * 60 * (z == '-' ? -1 : 1);
  } else {
    r.fail("input contains invalid characters");
  }
  if (!r.at_end()) r.fail("trailing input");

  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // A leap second (:60) is accepted and carries into the next second.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) r.fail("input is out of range");
  // The conversion to days relies on the ok() check above, since an impossible date such as
  // February 30 has no meaningful day count.
  int64_t days = date::sys_days(ymd).time_since_epoch().count();
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Four-digit years reach about 2.5e20 nanoseconds, beyond what 64 bits hold.
  __int128 total = static_cast<__int128>(secs) * 1'000'000'000 + nanos;
  // Truncated division: seconds and nanoseconds share the sign of the instant.
  Instant t;
  // Half a second before the epoch has secs -1 and nanos 500000000, so total is -500000000 and the
  // result is seconds 0, nanos -500000000.
  t.seconds = static_cast<int64_t>(total / 1'000'000'000);
  t.nanos = static_cast<int32_t>(total % 1'000'000'000);
  return t;
}

}  // namespace

Instant parse_default_time(std::string_view text) {
  try {
    return parse_rfc3339(text);
  } catch (const std::string& why) {
    throw WasmError::invalid_request("default_time " + std::string(text) + ": " + why);
  }
}

std::string format_rfc3339_utc(Instant t) {
  __int128 total = static_cast<__int128>(t.seconds) * 1'000'000'000 + t.nanos;
  __int128 secs = total / 1'000'000'000;
  __int128 frac = total % 1'000'000'000;
  // Turns the truncated split into a floored one, as the printed fraction counts forward: seconds
  // 0, nanos -500000000 becomes secs -1, frac 500000000, printed as 1969-12-31T23:59:59.5Z.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  int64_t s = static_cast<int64_t>(secs);
  int64_t days = s / 86400;
  int64_t rem = s % 86400;
  // Same flooring for days: s = -1 gives day -1 and rem 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  std::string out = buf;
  if (frac != 0) {
    // Padding to nine digits keeps leading zeros: 50000000 becomes "050000000", then ".05". As
    // frac is not zero, the trimming stops at a nonzero digit.
    std::snprintf(buf, sizeof buf, "%09d", static_cast<int>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

Instant now_instant() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return Instant{static_cast<int64_t>(ns / 1'000'000'000), static_cast<int32_t>(ns % 1'000'000'000)};
}

}  // namespace hv::wasm
