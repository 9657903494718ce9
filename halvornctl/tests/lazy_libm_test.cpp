// The maths functions the program takes from libm on first use: each reaches the library's
// own function with its arguments in place, and errors come back as the library reports them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>

namespace {

TEST(LazyMathLibrary, EachFunctionIsTheLibrarysOwn) {
  // volatile: computed at run time, through the functions, not folded by the compiler.
  volatile double two = 2.0;
  volatile double ten = 10.0;
  EXPECT_EQ(std::pow(two, ten), 1024.0);
  EXPECT_EQ(std::pow(ten, -two), 0.01);
  EXPECT_EQ(std::log(two * 0.5), 0.0);
  EXPECT_DOUBLE_EQ(std::log(ten), 2.302585092994046);
  EXPECT_EQ(std::fmod(7.5 * (two / 2), two), 1.5);
  int exponent = 0;
  EXPECT_EQ(std::frexp(ten, &exponent), 0.625);
  EXPECT_EQ(exponent, 4);
  EXPECT_EQ(std::ldexp(0.75 * (two / 2), 4), 12.0);
  double whole = 0;
  EXPECT_EQ(std::modf(ten + 0.25, &whole), 0.25);
  EXPECT_EQ(whole, 10.0);

  errno = 0;
  EXPECT_TRUE(std::isnan(std::fmod(two, two - 2)));
  EXPECT_EQ(errno, EDOM);
}

TEST(LazyMathLibrary, RoundingModeIsSetAndRead) {
  const int before = std::fegetround();
  volatile double one = 1.0;
  const double nearest = one / 3.0;
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  const double upward = one / 3.0;
  ASSERT_EQ(std::fesetround(before), 0);
  EXPECT_GT(upward, nearest);  // the processor's mode changed, not only a stored value
  EXPECT_EQ(std::fegetround(), before);
  EXPECT_NE(std::fesetround(0x1234), 0);  // not a mode
}

}  // namespace
