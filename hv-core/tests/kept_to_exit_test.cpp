#include "hv/core/kept_to_exit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>


namespace hv::core {
namespace {

struct Counted {
  int* destroyed;
  explicit Counted(int* d) : destroyed(d) {}
  Counted(Counted&& o) noexcept : destroyed(o.destroyed) { o.destroyed = nullptr; }
  ~Counted() {
    if (destroyed != nullptr) ++*destroyed;
  }
};

// A structure handed over is destroyed at once in a process that goes on after the command,
// and kept (never destroyed, its owner left empty) in one that ends with it.
TEST(KeptToExit, DestroyedAtOnceUnlessTheProcessEndsWithTheCommand) {
  int destroyed = 0;
  ASSERT_FALSE(process_ends_with_command());
  Counted now(&destroyed);
  release_at_exit(std::move(now));
  EXPECT_EQ(destroyed, 1);

  std::map<std::string, std::string> tree = {{"layers/a.toml", std::string(100, 'a')}};
  set_process_ends_with_command(true);
  Counted kept(&destroyed);
  release_at_exit(std::move(kept));
  release_at_exit(std::move(tree));
  set_process_ends_with_command(false);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(tree.empty());
}

}  // namespace
}  // namespace hv::core
