// Tests of the date order taken from a locale's date format.
#include "platform/country.h"

#include <gtest/gtest.h>

namespace zab::platform {
namespace {

TEST(CountryTest, DateOrderFromTheLocalesDateFormat) {
  struct Case {
    const char* format;
    int order;
  };
  const Case cases[] = {
      {"%m/%d/%y", kDateMonthDayYear},  // C, en_US
      {"%d.%m.%Y", kDateDayMonthYear},  // de_DE
      {"%d/%m/%y", kDateDayMonthYear},  // en_GB
      {"%Y-%m-%d", kDateYearMonthDay},  // sv_SE
      {"%Y年%m月%d日", kDateYearMonthDay},
      {"%e.%-m.%Y", kDateDayMonthYear},
      {"%D", kDateMonthDayYear},
      {"%F", kDateYearMonthDay},
      {"%Ey", kDateYearMonthDay},
      {"%a %b %e %Y", kDateMonthDayYear},  // a weekday name is no date field
      {"", kDateMonthDayYear},
      {"%", kDateMonthDayYear},
  };
  for (const Case& c : cases) EXPECT_EQ(DateOrderFromFormat(c.format), c.order) << c.format;
}

TEST(CountryTest, DateOrderIsReadOnce) {
  int first = DateOrder();
  EXPECT_GE(first, kDateMonthDayYear);
  EXPECT_LE(first, kDateYearMonthDay);
  EXPECT_EQ(DateOrder(), first);
}

}  // namespace
}  // namespace zab::platform
