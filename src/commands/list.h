// List and verbose list (l, v): ListCommand is declared in commands/commands.h.
#pragma once

#include <cstdint>
#include <string>

namespace zab {

// The five two-digit fields of a DOS time stamp as one 10-character string:
// the date in the given order (platform/country.h: 0 month-day-year,
// 2 year-month-day, any other day-month-year), then hour and minute.
std::string FormatDate(uint32_t fileTime, int dateFormat);

// The same in the date order of the locale.
std::string FormatDate(uint32_t fileTime);

}  // namespace zab
