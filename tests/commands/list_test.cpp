// Tests of the list command's date fields.
#include "commands/list.h"

#include <gtest/gtest.h>

#include "platform/country.h"

namespace zab {
namespace {

// Packs a date and time into a 32-bit DOS stamp, with years counted from 1980 and seconds halved,
// so that FormatDate's ten digits can be checked for each field order.
constexpr uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16) |
         static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(FormatDateTest, FieldsInTheCountrysOrder) {
  struct Case {
    uint32_t time;
    int order;
    const char* text;
  };
  // Each field takes two digits and the seconds are dropped: 3 February 2001, 04:05:06, day first,
  // gives 03 02 01 04 05. The year 2107 is the last that fits, as 7 bits reach 127, and shows as
  // 07.
  const Case cases[] = {
      {DosTime(1995, 12, 31, 23, 5, 0), platform::kDateYearMonthDay, "9512312305"},
      {DosTime(1995, 12, 31, 23, 5, 0), platform::kDateMonthDayYear, "1231952305"},
      {DosTime(1995, 12, 31, 23, 5, 0), platform::kDateDayMonthYear, "3112952305"},
      {DosTime(1995, 12, 31, 23, 5, 0), 7, "3112952305"},  // any other order: day first
      {DosTime(2001, 2, 3, 4, 5, 6), platform::kDateDayMonthYear, "0302010405"},
      {DosTime(1980, 1, 1, 0, 0, 0), platform::kDateMonthDayYear, "0101800000"},
      {DosTime(2107, 12, 31, 23, 59, 58), platform::kDateYearMonthDay, "0712312359"},
      {0, platform::kDateYearMonthDay, "8000000000"},  // a zero stamp: no day, no month
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDate(c.time, c.order), c.text) << c.text;
}

}  // namespace
}  // namespace zab
