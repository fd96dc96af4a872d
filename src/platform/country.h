// Country settings: the order in which dates are written.
//
// The order comes from the date format of the LC_TIME locale (LC_ALL, LC_TIME
// or LANG), read once per process. A locale that is not installed counts as
// the "C" locale, which writes month-day-year.
#pragma once

#include <string_view>

namespace zab::platform {

// Date orders, numbered as the DOS country information numbers them.
constexpr int kDateMonthDayYear = 0;
constexpr int kDateDayMonthYear = 1;
constexpr int kDateYearMonthDay = 2;

// The date order of the locale; the first call reads it, later calls return the same.
int DateOrder();

// The date order of a strftime date format such as "%d.%m.%Y" or "%Y-%m-%d":
// the first date field decides (%D counts as month-day-year, %F as
// year-month-day); a format without a date field gives month-day-year.
int DateOrderFromFormat(std::string_view format);

}  // namespace zab::platform
