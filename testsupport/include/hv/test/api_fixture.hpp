// A platform double and API clients pointed at it, with a fake sleeper so that no test
// waits for retry pauses or polls.
#pragma once

#include <memory>
#include <string>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/core/runtime.hpp"
#include "hv/test/platform_double.hpp"

namespace hv::cmd::testing {

using hv::test::Answer;
using hv::test::PlatformDouble;

struct ApiFixture {
  PlatformDouble platform;
  std::shared_ptr<hv::core::FakeSleeper> sleeper = std::make_shared<hv::core::FakeSleeper>();

  std::shared_ptr<ApiClient> client_for(std::optional<std::string> server,
                                        std::optional<std::string> token = "hvt_test",
                                        std::optional<std::filesystem::path> ca = std::nullopt) {
    return std::make_shared<ApiClient>(
        std::make_shared<HttpTransport>(std::move(server), std::move(token), std::move(ca)), sleeper);
  }
  // Plain HTTP, token "hvt_test".
  std::shared_ptr<ApiClient> client() { return client_for(platform.http_url()); }

  // The pauses so far, in milliseconds.
  std::vector<long long> pauses() const {
    std::vector<long long> out;
    for (auto d : sleeper->sleeps()) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    return out;
  }
};

}  // namespace hv::cmd::testing
