#include "hv/cmd/api/request.hpp"

#include <gtest/gtest.h>

namespace hv::cmd {
namespace {

using hv::core::Json;

TEST(EncodePathSegment, FormEncodingWithSpacesAsPercent20) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b/c+d", "a%20b%2Fc%2Bd"}, {"a*b-c.d_e", "a*b-c.d_e"}, {"x~y", "x%7Ey"},
      {"\xc3\xa9", "%C3%A9"},       {"", ""},                   {".", "%2E"},
      {"..", "%2E%2E"},             {"...", "..."},             {"a..b", "a..b"},
      {"?#%", "%3F%23%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(ReshapesPath, DotSegmentsAndPathDelimiters) {
  for (const char* id : {".", "..", "a/b", "a?b", "x#", "/"}) EXPECT_TRUE(reshapes_path(id)) << id;
  for (const char* id : {"", "...", ".a", "a.b", "a%2Fb", "a b"}) EXPECT_FALSE(reshapes_path(id)) << id;
}

TEST(WithQuery, KeepsPairsWithValues) {
  using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(with_query("/api/v1/hosts", Pairs{{"selector", "env=prod"}, {"kind", std::nullopt}, {"sort", "name"}}),
            "/api/v1/hosts?selector=env%3Dprod&sort=name");
  EXPECT_EQ(with_query("/api/v1/hosts", Pairs{{"q", "a b"}}), "/api/v1/hosts?q=a+b");
  EXPECT_EQ(with_query("/api/v1/hosts", Pairs{{"a", std::nullopt}}), "/api/v1/hosts");
  EXPECT_EQ(with_query("/api/v1/hosts", Pairs{{"a", ""}, {"b", std::nullopt}}), "/api/v1/hosts?a=");
  EXPECT_EQ(with_query("/api/v1/hosts", Pairs{}), "/api/v1/hosts");
}

TEST(ApiRequest, HeadersAppendAndJsonBodyReplaces) {
  ApiRequest r = ApiRequest::make(HttpMethod::Post, "/api/v1/x").header("a", "1").header_owned("a", "2");
  with_json_body(r, Json{{"b", 1}});
  with_json_body(r, Json{{"z", Json::array()}, {"a", "é"}});
  EXPECT_EQ(r.body, R"({"a":"é","z":[]})");
  EXPECT_EQ(r.headers, (HeaderList{{"a", "1"}, {"a", "2"}, {"content-type", "application/json"},
                                   {"content-type", "application/json"}}));
  EXPECT_FALSE(r.agent.has_value());
}

TEST(FindHeader, FirstMatchWithoutRegardToCase) {
  ApiResponse r;
  r.headers = {{"etag", "\"1\""}, {"retry-after", "5"}, {"retry-after", "7"}, {"x-bin", ""}};
  EXPECT_EQ(find_header(r, "Retry-After"), "5");
  EXPECT_EQ(find_header(r, "ETAG"), "\"1\"");
  EXPECT_EQ(find_header(r, "x-bin"), "");
  EXPECT_EQ(find_header(r, "retry"), std::nullopt);
}

TEST(ReadBodyJson, ExactlyOneValue) {
  EXPECT_EQ(read_body_json(" {\"a\":1} \r\n\t"), Json({{"a", 1}}));
  EXPECT_THROW(read_body_json("{} {}"), hv::Error);
  EXPECT_THROW(read_body_json(std::string(129, '[') + std::string(129, ']')), hv::Error);
}

}  // namespace
}  // namespace hv::cmd
