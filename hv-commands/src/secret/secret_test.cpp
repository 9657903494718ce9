/*
 * Checks how read_secret_value gets a value from standard input or a file, and which errors it
 * raises. Each test sets the input, the terminal flag or the working directory on a Capture's
 * context and then reads. Captured output is compared too, since a prompt may appear only at a
 * terminal and the value must not be shown.
 */
#include "secret/secret.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/error_text.hpp"
#include "hv/core/error.hpp"
#include "hv/test/temp_dir.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::secret {
namespace {

using testing::Capture;
using testing::error_text;

// A reader that fails the test when it is read.
class UntouchedReader : public hv::core::Reader {
 public:
  std::size_t read_some(std::string&, std::size_t) override {
    ADD_FAILURE() << "standard input was read";
    return 0;
  }
};

TEST(SecretValue, StandardInputLosesOneLineEnding) {
  struct Case {
    std::string input;
    std::string value;  // empty: the usage error
  };
  // Only one ending is removed, either "\n" or "\r\n": "a\r\n\r\n" keeps its first one, and a lone
  // "\r" is no line ending. Input that is nothing but one ending becomes empty and so an error.
  const std::vector<Case> cases = {
      {"abc\r\n", "abc"}, {"abc\n\n", "abc\n"}, {"abc\r", "abc\r"}, {"abc", "abc"},
      {"a\r\n\r\n", "a\r\n"}, {"\n", ""}, {"", ""}, {"\r\n", ""},
  };
  for (const Case& c : cases) {
    Capture cap;
    cap.ctx.stdin_ = std::make_unique<hv::core::StringReader>(c.input);
    if (c.value.empty()) {
      try {
        read_secret_value(cap.ctx, Set{"db"});
        ADD_FAILURE() << "no error for " << ::testing::PrintToString(c.input);
      } catch (const hv::UsageError& e) {
        EXPECT_EQ(e.message(), "empty secret value");
      }
    } else {
      EXPECT_EQ(read_secret_value(cap.ctx, Set{"db"}), c.value) << ::testing::PrintToString(c.input);
    }
    // Not a terminal: no prompt.
    EXPECT_EQ(cap.err->text(), "");
  }
}

TEST(SecretValue, PromptsOnlyAtATerminalAndRefusesBadInput) {
  Capture cap;
  cap.ctx.stdin_is_terminal = true;
  cap.ctx.stdin_ = std::make_unique<hv::core::StringReader>("s3cr\x1b[t\n");
  // The escape character stays in the returned value; only the name in the prompt is escaped.
  EXPECT_EQ(read_secret_value(cap.ctx, Set{"db\x1b"}), "s3cr\x1b[t");
  // The name is escaped; the value appears nowhere.
  EXPECT_EQ(cap.err->text(), "value of db\\u{1b} (end with Ctrl-D):\n");
  EXPECT_EQ(cap.text(), "");

  // The earlier reader is used up, so each further read gets a new one.
  cap.ctx.stdin_ = std::make_unique<hv::core::StringReader>("\xff\n");
  EXPECT_EQ(error_text([&] { read_secret_value(cap.ctx, Set{"db"}); }), "stream did not contain valid UTF-8");
  // One byte over the limit: 1048576 + 1, with no line ending that could be removed.
  cap.ctx.stdin_ = std::make_unique<hv::core::StringReader>(std::string(kMaxSecretValueBytes + 1, 'a'));
  EXPECT_EQ(error_text([&] { read_secret_value(cap.ctx, Set{"db"}); }),
            "the secret value is longer than 1048576 bytes");
}

TEST(SecretValue, FileIsTakenAsItIsRelativeToTheWorkingDirectory) {
  hv::test::TempDir dir;
  std::ofstream(dir.path() / "v.txt", std::ios::binary) << "abc\n";
  std::ofstream(dir.path() / "empty.txt", std::ios::binary) << "";
  // 0xC3 starts a two-byte UTF-8 character whose second byte is absent.
  std::ofstream(dir.path() / "bad.txt", std::ios::binary) << "a\xc3";
  Capture cap;
  cap.ctx.cwd = dir.path();
  // With a terminal and a reader that fails when used, any prompt or read of standard input would
  // show up in the file cases.
  cap.ctx.stdin_is_terminal = true;
  cap.ctx.stdin_ = std::make_unique<UntouchedReader>();
  EXPECT_EQ(read_secret_value(cap.ctx, Set{"db", "v.txt"}), "abc\n");
  EXPECT_EQ(read_secret_value(cap.ctx, Set{"db", (dir.path() / "v.txt").string()}), "abc\n");
  EXPECT_EQ(cap.err->text(), "");

  const std::string base = dir.path().string();
  EXPECT_EQ(error_text([&] { read_secret_value(cap.ctx, Set{"db", "empty.txt"}); }), "empty secret value");
  EXPECT_EQ(error_text([&] { read_secret_value(cap.ctx, Set{"db", "none.txt"}); }),
            base + "/none.txt: No such file or directory (os error 2)");
  EXPECT_EQ(error_text([&] { read_secret_value(cap.ctx, Set{"db", "bad.txt"}); }),
            base + "/bad.txt: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace hv::cmd::secret
