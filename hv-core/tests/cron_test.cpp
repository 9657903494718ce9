#include "hv/core/cron.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::core {
namespace {

constexpr std::uint64_t bits(std::initializer_list<int> values) {
  std::uint64_t out = 0;
  for (int v : values) out |= std::uint64_t{1} << v;
  return out;
}

TEST(ParseCron, FiveStarsMatchEverything) {
  const CronSchedule s = parse_cron(" *\t*  * *\n* ");
  EXPECT_EQ(s.minutes, (std::uint64_t{1} << 60) - 1);
  EXPECT_EQ(s.hours, 0xFFFFFFu);
  EXPECT_EQ(s.days_of_month, 0xFFFFFFFEu);
  EXPECT_EQ(s.months, 0x1FFE);
  EXPECT_EQ(s.days_of_week, 0x7F);
  EXPECT_TRUE(s.day_of_month_is_star);
  EXPECT_TRUE(s.day_of_week_is_star);
}

TEST(ParseCron, Fields) {
  struct Case {
    std::string text;
    std::uint64_t minutes;
    std::uint32_t hours;
    std::uint32_t days_of_month;
    std::uint16_t months;
    std::uint8_t days_of_week;
    bool dom_star;
    bool dow_star;
  };
  const std::uint32_t all_days = 0xFFFFFFFEu;
  const std::vector<Case> cases = {
      {"0 0 * * 7", bits({0}), bits({0}), all_days, 0x1FFE, bits({0}), true, false},
      {"0 0 * * 5-7", bits({0}), bits({0}), all_days, 0x1FFE, bits({0, 5, 6}), true, false},
      {"0 0 * * 1/2", bits({0}), bits({0}), all_days, 0x1FFE, bits({0, 1, 3, 5}), true, false},
      {"5/15 */6 */1 JAN/3 MON-FRI", bits({5, 20, 35, 50}), bits({0, 6, 12, 18}), all_days,
       bits({1, 4, 7, 10}), bits({1, 2, 3, 4, 5}), false, false},
      {"59 23 31 dec sun", bits({59}), bits({23}), bits({31}), bits({12}), bits({0}), false, false},
      {"+5 05 1,15,1-3 Feb,mAr 0", bits({5}), bits({5}), bits({1, 2, 3, 15}), bits({2, 3}),
       bits({0}), false, false},
      {"1-10/3,58 * 2-30/7 * Mon-Fri", bits({1, 4, 7, 10, 58}), 0xFFFFFF, bits({2, 9, 16, 23, 30}),
       0x1FFE, bits({1, 2, 3, 4, 5}), false, false},
      {"\xC2\xA0" "0\xE2\x80\x83" "0 * * *", bits({0}), bits({0}), all_days, 0x1FFE, 0x7F, true,
       true},  // Unicode white space separates fields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CronSchedule s = parse_cron(c.text);
    EXPECT_EQ(s.minutes, c.minutes);
    EXPECT_EQ(s.hours, c.hours);
    EXPECT_EQ(s.days_of_month, c.days_of_month);
    EXPECT_EQ(s.months, c.months);
    EXPECT_EQ(s.days_of_week, c.days_of_week);
    EXPECT_EQ(s.day_of_month_is_star, c.dom_star);
    EXPECT_EQ(s.day_of_week_is_star, c.dow_star);
  }
}

TEST(ParseCron, Errors) {
  const std::string fields = "cron expression must have 5 fields (minute hour day-of-month "
                             "month day-of-week), got ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", fields + "0"},
      {"   ", fields + "0"},
      {"* * * *", fields + "4"},
      {"* * * * * *", fields + "6"},
      {"60 * * * *", "minute value 60 out of range 0..=59"},
      {"* 24 * * *", "hour value 24 out of range 0..=23"},
      {"* * 0 * *", "day-of-month value 0 out of range 1..=31"},
      {"* * * 13 *", "month value 13 out of range 1..=12"},
      {"* * * * 8", "day-of-week value 8 out of range 0..=7"},
      {"4294967295 * * * *", "minute value 4294967295 out of range 0..=59"},
      {"4294967296 * * * *", R"(invalid minute value "4294967296")"},
      {"* * * * MONDAY", R"(invalid day-of-week value "MONDAY")"},
      {"MON * * * *", R"(invalid minute value "MON")"},
      {"* * * JANUARY *", R"(invalid month value "JANUARY")"},
      {"* * * * SUN-JAN", R"(invalid day-of-week value "JAN")"},
      {"-5 * * * *", R"(invalid minute value "")"},
      {"++5 * * * *", R"(invalid minute value "++5")"},
      {"+ * * * *", R"(invalid minute value "+")"},
      {"* 5-1 * * *", "range 5-1 is inverted in hour field"},
      {"* 1-2-3 * * *", R"(invalid hour value "2-3")"},
      {"*/0 * * * *", "step 0 out of range in minute field"},
      {"*/60 * * * *", "step 60 out of range in minute field"},
      {"* * * * */8", "step 8 out of range in day-of-week field"},
      {"*/x * * * *", R"(invalid step "x" in minute field)"},
      {"*/ * * * *", R"(invalid step "" in minute field)"},
      {"*/-1 * * * *", R"(invalid step "-1" in minute field)"},
      {"*/1/2 * * * *", R"(invalid step "1/2" in minute field)"},
      {"*/99999999999 * * * *", R"(invalid step "99999999999" in minute field)"},
      {"x/0 * * * *", "step 0 out of range in minute field"},
      {"/5 * * * *", R"(invalid minute value "")"},
      {"1,,2 * * * *", R"(invalid minute field "1,,2")"},
      {",1 * * * *", R"(invalid minute field ",1")"},
      {"1, * * * *", R"(invalid minute field "1,")"},
      {"1 60,x * * *", "hour value 60 out of range 0..=23"},  // first problem wins
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_cron(text);
      ADD_FAILURE() << "no error";
    } catch (const CronError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(ParseCronField, StarFlagAndEmptyField) {
  EXPECT_TRUE(parse_cron_field("*", 1, 31, "day-of-month", {}).is_star);
  const CronField every = parse_cron_field("*/1", 1, 31, "day-of-month", {});
  EXPECT_FALSE(every.is_star);
  EXPECT_EQ(every.values, 0xFFFFFFFEu);
  EXPECT_FALSE(parse_cron_field("*,5", 0, 59, "minute", {}).is_star);
  try {
    parse_cron_field("", 0, 59, "minute", {});
    ADD_FAILURE() << "no error";
  } catch (const CronError& e) {
    EXPECT_EQ(e.message(), "empty minute field");
  }
}

TEST(ParseCronValue, NumbersAndNames) {
  EXPECT_EQ(parse_cron_value("+7", 0, 7, "day-of-week", cron_day_of_week_names()), 7u);
  EXPECT_EQ(parse_cron_value("0012", 1, 12, "month", cron_month_names()), 12u);
  EXPECT_EQ(parse_cron_value("oCt", 1, 12, "month", cron_month_names()), 10u);
  EXPECT_THROW(parse_cron_value("O", 1, 12, "month", cron_month_names()), CronError);
  EXPECT_THROW(parse_cron_value(" 1", 0, 59, "minute", {}), CronError);
}

}  // namespace
}  // namespace hv::core
