// The head of a JSON value's compact text, as a message quotes an answer of any size.
#include <gtest/gtest.h>

#include <string>

#include "hv/core/json.hpp"

namespace {

using hv::core::Json;

TEST(CompactJsonHead, IsTheWholeTextOrItsBeginningAndReadsNoFurther) {
  const std::string huge(std::size_t{60} << 20, 'x');
  const struct {
    Json value;
    std::size_t max;
    std::string head;
  } cases[] = {
      {Json{{"a", 1}, {"b", {true, nullptr}}}, 100, R"({"a":1,"b":[true,null]})"},
      {Json{{"a", 1}, {"b", {true, nullptr}}}, 8, R"({"a":1,"b")"},
      {Json{{"a", 1}, {"b", {true, nullptr}}}, 14, R"({"a":1,"b":[true)"},
      // A string is cut within, without its closing quote.
      {Json{{"detail", "0123456789"}}, 15, R"({"detail":"01234)"},
      {Json::array({"ab", Json::array({"cd", "ef"}), "gh"}), 12, R"(["ab",["cd",)"},
      {Json("a\nb"), 2, R"("a\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(hv::core::compact_json_head(c.value, c.max), c.head);
  }
  // Sixty megabytes of a string cost about the head's size.
  const std::string head = hv::core::compact_json_head(Json{{"name", huge}}, 804);
  EXPECT_EQ(head, R"({"name":")" + std::string(804 - 8, 'x'));
}

}  // namespace
