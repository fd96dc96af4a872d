// Country settings from the locale.
#include "platform/country.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace zab::platform {
namespace {

enum class Field { None, Day, Month, Year };

// The date field a conversion letter stands for; the composite %D and %F
// give their first field.
Field FieldOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e':
      return Field::Day;
    case 'm':
    case 'b':
    case 'B':
    case 'h':
    case 'D':
      return Field::Month;
    case 'y':
    case 'Y':
    case 'C':
    case 'F':
    case 'G':
    case 'g':
      return Field::Year;
    default:
      return Field::None;
  }
}

// The date format of the environment's LC_TIME locale, "%m/%d/%y" when it
// cannot be had.
std::string LocaleDateFormat() {
  std::string format = "%m/%d/%y";
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return format;
  const char* text = nl_langinfo_l(D_FMT, locale);
  if (text != nullptr && *text != '\0') format = text;
  freelocale(locale);
  return format;
}

}  // namespace

int DateOrderFromFormat(std::string_view format) {
  Field first = Field::None;
  for (size_t i = 0; i + 1 < format.size(); i++) {
    if (format[i] != '%') continue;
    size_t at = i + 1;
    // Flags and modifiers between "%" and the letter (%-d, %Ey, %Od, ...).
    while (at < format.size() &&
           (format[at] == '-' || format[at] == '_' || format[at] == '0' || format[at] == '^' ||
            format[at] == '#' || format[at] == 'E' || format[at] == 'O')) {
      at++;
    }
    if (at >= format.size()) break;
    i = at;
    Field field = FieldOf(format[at]);
    if (field != Field::None) {
      first = field;
      break;
    }
  }
  if (first == Field::Year) return kDateYearMonthDay;
  if (first == Field::Month) return kDateMonthDayYear;
  if (first == Field::Day) return kDateDayMonthYear;
  return kDateMonthDayYear;
}

int DateOrder() {
  static const int order = DateOrderFromFormat(LocaleDateFormat());
  return order;
}

}  // namespace zab::platform
