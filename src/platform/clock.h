// Wall-clock and monotonic time readings.
#pragma once

#include <cstdint>

namespace zab::platform {

struct TimeOfDay {
  int hours, minutes, seconds, hundredths;
};

// The local time of day now.
TimeOfDay LocalTimeOfDay();

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t MonotonicMilliseconds();

// The current local date and time as a DOS date/time (date high, time low).
uint32_t CurrentDosDateTime();

}  // namespace zab::platform
