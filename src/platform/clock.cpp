// Clock readings from clock_gettime and time.
#include "platform/clock.h"

#include <ctime>

#include "platform/files.h"

namespace zab::platform {

uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Nanoseconds are cut, not rounded: 2 s and 999999 ns give 2000.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t CurrentDosDateTime() { return DosTimeFromUnix(std::time(nullptr)); }

DosDateTime SplitDosDateTime(uint32_t packed) {
  const unsigned date = packed >> 16;
  const unsigned time = packed & 0xFFFF;
  // The date half holds 7 bits of year, 4 of month and 5 of day: 0x5A21 gives 45, 1 and 1, so
  // 2025-01-01.
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
          time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

const char* MonthAbbreviation(unsigned month) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The range test guards the subtraction: month 0 less 1 would wrap to a huge unsigned index.
  return kMonths[month >= 1 && month <= 12 ? month - 1 : 0];
}

}  // namespace zab::platform
