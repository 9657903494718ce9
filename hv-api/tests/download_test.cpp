// Downloads: the body of a successful answer goes to its sink as it arrives, within its bound,
// and a download sent again starts again.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/core/byte_sink.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;
using testing::Answer;
using testing::ApiFixture;

// What a download's file would receive: every piece, how many there were, and how often it
// started again. It holds only what it is asked to keep.
struct Received final : hv::core::ByteSink {
  std::string bytes;
  std::size_t total = 0;
  std::size_t largest_piece = 0;
  int restarts = 0;
  bool keep = true;
  void write(std::string_view piece) override {
    total += piece.size();
    largest_piece = std::max(largest_piece, piece.size());
    if (keep) bytes.append(piece);
  }
  void restart() override {
    bytes.clear();
    total = 0;
    ++restarts;
  }
};

TEST(Download, TheBodyGoesToItsSinkAsItArrivesAndAnErrorAnswerDoesNot) {
  ApiFixture fx;
  // Bytes of any value, as they came.
  std::string bundle(3 << 20, 'z');
  bundle.replace(0, 3, "\x1f\x8b\xff");
  fx.platform.on("GET", "/api/v1/bundle", Answer::text(bundle, 200, "application/zip"));
  fx.platform.on("GET", "/api/v1/gone", Answer::problem(404, "Not Found", "no such bundle"));
  const auto client = fx.client();
  Received got;
  EXPECT_EQ(api_get_to(*client, "/api/v1/bundle", got), bundle.size());
  EXPECT_EQ(got.bytes, bundle);
  // In pieces, never the whole at once.
  EXPECT_LT(got.largest_piece, std::size_t{1} << 20);
  Received none;
  EXPECT_EQ(error_text([&] { api_get_to(*client, "/api/v1/gone", none); }), "404 no such bundle");
  EXPECT_EQ(none.total, 0u);
}

TEST(Download, ADownloadThatNeverEndsStopsAtItsBound) {
  ApiFixture fx;
  const auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  // A terabyte announced: to the client, an answer that never ends.
  Answer endless = Answer::repeated_json("", std::string(4096, 'b'), std::size_t{1} << 28, "");
  endless.repeated->sent = sent;
  fx.platform.on("GET", "/api/v1/archive", endless);
  Received got;
  got.keep = false;
  const std::size_t bound = std::size_t{200} << 20;
  EXPECT_EQ(error_text([&] { api_get_to(*fx.client(), "/api/v1/archive", got, bound); }),
            "GET " + fx.platform.http_url() + "/api/v1/archive: the answer is larger than " + std::to_string(bound) +
                " bytes");
  // Up to the piece that would pass it.
  EXPECT_LE(got.total, bound);
  EXPECT_GT(got.total, bound - (std::size_t{1} << 20));
  EXPECT_LT(sent->load(), bound + (std::size_t{64} << 20));
  // Waiting cannot make it shorter: asked once.
  EXPECT_EQ(fx.platform.requests().size(), 1u);
}

TEST(Download, ADownloadSentAgainStartsAgainButAFailureOfItsFileIsNotSentAgain) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/report", {Answer::dropped("<html>half", 200), Answer::text("<html>whole</html>")});
  Received got;
  EXPECT_EQ(api_get_to(*fx.client(), "/api/v1/report", got), 18u);
  EXPECT_EQ(got.bytes, "<html>whole</html>");
  EXPECT_EQ(got.restarts, 1);
  EXPECT_EQ(fx.pauses(), std::vector<long long>{500});

  // A file that cannot be written is this machine's failure: thrown as it is, never retried.
  struct FullDisk final : hv::core::ByteSink {
    void write(std::string_view) override { throw hv::IoError("junit.xml: No space left on device (os error 28)", ENOSPC); }
    void restart() override {}
  } full;
  fx.platform.clear_log();
  try {
    api_get_to(*fx.client(), "/api/v1/report", full);
    ADD_FAILURE() << "written";
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.full(), "junit.xml: No space left on device (os error 28)");
  }
  EXPECT_EQ(fx.platform.requests().size(), 1u);
}

}  // namespace
}  // namespace hv::cmd
