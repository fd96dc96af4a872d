// DOS date/time stamps taken apart, as the listings and the logs print them.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace zab::platform {
namespace {

// date = (year - 1980) << 9 | month << 5 | day; time = hour << 11 | minute << 5 | second / 2.
constexpr uint32_t Stamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                         unsigned minute, unsigned halfSeconds) {
  return ((year - 1980) << 9 | month << 5 | day) << 16 | (hour << 11 | minute << 5 | halfSeconds);
}

TEST(DosDateTimeTest, SplitsEveryFieldAndNamesTheMonth) {
  struct Case {
    uint32_t packed;
    DosDateTime expected;
    const char* month;
  };
  const Case cases[] = {
      {Stamp(1980, 1, 1, 0, 0, 0), {1980, 1, 1, 0, 0, 0}, "Jan"},
      {Stamp(2026, 12, 25, 14, 4, 22), {2026, 12, 25, 14, 4, 44}, "Dec"},
      {Stamp(2107, 6, 31, 23, 59, 29), {2107, 6, 31, 23, 59, 58}, "Jun"},
      // Damaged stamps keep their fields as stored; a month out of 1..12 is named "Jan".
      {Stamp(1999, 0, 0, 31, 63, 31), {1999, 0, 0, 31, 63, 62}, "Jan"},
      {Stamp(1999, 13, 5, 1, 2, 3), {1999, 13, 5, 1, 2, 6}, "Jan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    DosDateTime got = SplitDosDateTime(c.packed);
    EXPECT_EQ(got.year, c.expected.year);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.second, c.expected.second);
    EXPECT_EQ(std::string(MonthAbbreviation(got.month)), c.month);
  }
}

}  // namespace
}  // namespace zab::platform
