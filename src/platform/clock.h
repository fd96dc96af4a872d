// Wall-clock and monotonic time readings.
#pragma once

#include <cstdint>

namespace zab::platform {

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t MonotonicMilliseconds();

// The current local date and time as a DOS date/time (date high, time low).
uint32_t CurrentDosDateTime();

// A DOS date/time taken apart. The fields are as stored: a damaged stamp may
// hold a month of 0 or 13..15, a day of 0 and a second of 60 or 62.
struct DosDateTime {
  unsigned year;   // 1980..2107
  unsigned month;  // 1..12 when valid
  unsigned day;    // 1..31 when valid
  unsigned hour;
  unsigned minute;
  unsigned second;  // even: the stamp counts two-second steps
};
DosDateTime SplitDosDateTime(uint32_t packed);

// "Jan" .. "Dec"; a month out of 1..12 gives "Jan".
const char* MonthAbbreviation(unsigned month);

}  // namespace zab::platform
