// The wrappers through which the program calls the maths library it opens on first use: each
// reaches the library function of its own name, and opening the library leaves errno alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>

extern "C" {
double __wrap_pow(double, double);
double __wrap_log(double);
double __wrap_fmod(double, double);
double __wrap_frexp(double, int*);
double __wrap_ldexp(double, int);
double __wrap_modf(double, double*);
int __wrap_fegetround();
int __wrap_fesetround(int);
}

namespace {

TEST(MathsOnFirstUse, EachWrapperReachesItsOwnFunction) {
  errno = EDOM;
  EXPECT_EQ(__wrap_pow(2.0, 10.0), 1024.0);
  EXPECT_EQ(errno, EDOM) << "opening the library changed errno";
  EXPECT_EQ(__wrap_log(1.0), 0.0);
  EXPECT_EQ(__wrap_fmod(7.5, 2.0), 1.5);
  int exponent = 0;
  EXPECT_EQ(__wrap_frexp(8.0, &exponent), 0.5);
  EXPECT_EQ(exponent, 4);
  EXPECT_EQ(__wrap_ldexp(0.75, 3), 6.0);
  double whole = 0;
  EXPECT_EQ(__wrap_modf(2.25, &whole), 0.25);
  EXPECT_EQ(whole, 2.0);

  const int before = __wrap_fegetround();
  ASSERT_EQ(__wrap_fesetround(FE_DOWNWARD), 0);
  EXPECT_EQ(__wrap_fegetround(), FE_DOWNWARD);
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  __wrap_fesetround(before);
}

}  // namespace
