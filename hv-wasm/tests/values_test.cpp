// Error texts, duration texts and default times.
#include "support.hpp"

namespace hv::wasm::test {
namespace {

// The text uses the largest of s, ms, µs and ns whose whole part is not zero, and writes the rest
// as a fraction without trailing zeros: 1'500 ns gives "1.5µs", 1'000'001 ns gives "1.000001ms".
// Seconds are the largest unit, so 90 s stays "90s", and zero falls through to "0ns".
TEST(WasmValuesTest, DurationShortText) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {Duration::from_seconds(5), "5s"},         {Duration{1, 500'000'000}, "1.5s"},
      {Duration{0, 250'000'000}, "250ms"},       {Duration::from_millis(5), "5ms"},
      {Duration{0, 1'500}, "1.5µs"},             {Duration{0, 7}, "7ns"},
      {Duration{0, 0}, "0ns"},                   {Duration{1, 1}, "1.000000001s"},
      {Duration{0, 1'000'001}, "1.000001ms"},    {Duration{90, 0}, "90s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_short_text(c.d), c.text);
}

TEST(WasmValuesTest, ErrorTextsAndDebugForms) {
  struct Case {
    WasmError error;
    const char* text;
    const char* debug;
  };
  ModuleId id = module_id_of({});
  const Case cases[] = {
      {WasmError::compile("bad magic"), "compiling the module: bad magic", "Compile(\"bad magic\")"},
      {WasmError::instantiate("x"), "instantiating the module: x", "Instantiate(\"x\")"},
      {WasmError::timeout(Duration::from_seconds(5)), "the module ran longer than 5s", "Timeout(5s)"},
      {WasmError::out_of_fuel(), "the module ran out of fuel", "OutOfFuel"},
      {WasmError::trap("RuntimeError: x", "e\n"), "the module trapped: RuntimeError: x; stderr: e\n",
       "Trap { message: \"RuntimeError: x\", stderr: \"e\\n\" }"},
      {WasmError::invalid_request("r"), "invalid request: r", "InvalidRequest(\"r\")"},
      {WasmError::rejected("no such parser"), "no such parser", "Rejected(\"no such parser\")"},
      {WasmError::response("no results"), "invalid module response: no results", "Response(\"no results\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.full(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    // A null cause holds for the kinds in this table, which are built from plain texts, a duration
    // or nothing.
    EXPECT_EQ(c.error.cause(), nullptr);
  }
  // Kept out of the table because its expected texts are built from the id at run time, so the
  // test does not pin the id's own spelling.
  WasmError nl = WasmError::not_loaded(id);
  EXPECT_EQ(nl.full(), "module " + id.to_string() + " is not loaded");
  EXPECT_EQ(nl.debug(), "NotLoaded(" + id.debug() + ")");

  WasmError cache = WasmError::cache("/c/x", IoError(13));
  EXPECT_EQ(cache.full(), "module cache /c/x: Permission denied (os error 13)");
  EXPECT_EQ(cache.debug(), "Cache { path: \"/c/x\", source: \"Permission denied (os error 13)\" }");
  // Found as a WasmError anywhere in a chain.
  Error wrapped = with_context("running the tool", cache);
  // ASSERT ends the test on null, so the dereference below is never reached with a null pointer.
  ASSERT_NE(wrapped.find<WasmError>(), nullptr);
  EXPECT_EQ(wrapped.find<WasmError>()->kind(), WasmError::Kind::Cache);
}

TEST(WasmValuesTest, ParseDefaultTime) {
  struct Case {
    const char* text;
    Instant at;
  };
  // Both fields of an Instant before 1970 carry the minus sign: 23:59:58.5 is 1.5 s before the
  // epoch, hence {-1, -500'000'000}. An offset is subtracted, so 10:09:10+02:00 equals 08:09:10Z.
  // Digits past the ninth are cut, and second 60 lands on the next midnight.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0}},
      {"2024-05-01T08:09:10.25Z", {1714550950, 250'000'000}},
      {"2024-05-01T10:09:10.25+02:00", {1714550950, 250'000'000}},
      {"2024-05-01t08:09:10z", {1714550950, 0}},
      {"2024-05-01T08:09:10.123456789123Z", {1714550950, 123'456'789}},
      {"1969-12-31T23:59:59.5Z", {0, -500'000'000}},
      {"1969-12-31T23:59:58.5Z", {-1, -500'000'000}},
      {"2016-12-31T23:59:60Z", {1483228800, 0}},  // leap second
      {"0000-01-01T00:00:00Z", {-62167219200, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_default_time(c.text), c.at) << c.text;

  // Each text breaks one rule, such as a missing offset, February 29 in a common year, hour 24,
  // trailing text or a one-digit offset hour.
  for (const char* bad : {"", "2024-05-01", "2024-05-01T08:09:10", "2024-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T08:09:10Z x",
                          "2024-05-01T08:09:10+2:00", "yesterday"}) {
    WasmError e = error_of([&] { parse_default_time(bad); });
    EXPECT_EQ(e.kind(), WasmError::Kind::InvalidRequest) << bad;
    // rfind from position 0 matches only at the start, so the prefix is fixed while the reason
    // after it may vary.
    EXPECT_EQ(e.full().rfind("invalid request: default_time " + std::string(bad) + ": ", 0), 0u) << e.full();
  }
}

TEST(WasmValuesTest, FormatRfc3339) {
  EXPECT_EQ(format_rfc3339_utc({1714550950, 250'000'000}), "2024-05-01T08:09:10.25Z");
  EXPECT_EQ(format_rfc3339_utc({1714550950, 0}), "2024-05-01T08:09:10Z");
  EXPECT_EQ(format_rfc3339_utc({0, 1}), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(format_rfc3339_utc({-1, 0}), "1969-12-31T23:59:59Z");
  Instant now = now_instant();
  // The round trip must keep every nanosecond, or the two instants would differ.
  EXPECT_EQ(parse_default_time(format_rfc3339_utc(now)), now);
}

}  // namespace
}  // namespace hv::wasm::test
