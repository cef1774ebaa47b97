// Day numbers, time numbers and the one clock the application asks for "today" and "now".
// Pure arithmetic and text conversion: no locale, no time zone handling beyond the system
// clock's use of local time. Tests pin the date with tests/support/common/fixed_clock.h; the
// legacy record-file drivers store these numbers as they are (platform/record files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::calendar {

// Days counted from 28 December 1800 (day 0, a Sunday); earlier dates are negative. The
// calendar is proleptic Gregorian. 0 doubles as "no date" in legacy data: callers that can
// receive an empty date check for 0 before converting.
using DayNumber = std::int32_t;

// Hundredths of a second after midnight plus 1: 1 is 00:00:00.00 and 8640000 is 23:59:59.99.
// 0 means "no time"; callers check for it.
using TimeNumber = std::int32_t;

inline constexpr TimeNumber kFirstTime = 1;
inline constexpr TimeNumber kLastTime = 8'640'000;
inline constexpr TimeNumber kHundredthsPerDay = 8'640'000;

struct CivilDate {
    int year;   // 1..9999 for dates that dayNumber() accepts
    int month;  // 1..12
    int day;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct ClockTime {
    int hours;       // 0..23
    int minutes;     // 0..59
    int seconds;     // 0..59
    int hundredths;  // 0..99
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// The day number of a date, or nullopt when the date does not exist (month 13, 30 February,
// 29 February of a year that is not a leap year) or the year lies outside 1..9999.
std::optional<DayNumber> dayNumber(int year, int month, int day);

// The date of a day number; the inverse of dayNumber() for every day of years 1..9999. Outside
// that range the result continues the proleptic Gregorian calendar with astronomical year
// numbering (year 0 is 1 BC, then -1, ...) and is never rejected; such a date is not accepted
// back by dayNumber().
CivilDate civilDate(DayNumber day);

// 0 = Sunday ... 6 = Saturday, for any day number (negative ones included).
int weekday(DayNumber day);

// The time number of a clock time, or nullopt when a part is out of range (hours 0..23,
// minutes and seconds 0..59, hundredths 0..99).
std::optional<TimeNumber> timeNumber(int hours, int minutes, int seconds = 0, int hundredths = 0);

// The clock time of a time number. 0 ("no time") gives 00:00:00.00. Any other value outside
// 1..8640000 is reduced modulo one day (8640001 is midnight again, -1 is 23:59:59.98): legacy
// data may hold such values and a conversion must produce a valid time from them rather than
// fail or write an impossible one.
ClockTime clockTime(TimeNumber time);

// "dd/mm/yyyy" and "yyyy-mm-dd". For days outside years 1..9999 the year is written with at
// least four digits and a leading '-' when negative; such texts are not accepted by the
// parsers.
std::string formatDmy(DayNumber day);
std::string formatIso(DayNumber day);

// "hh:mm", 24-hour, two-digit hours; seconds and hundredths are dropped. 0 gives "00:00";
// other values are reduced modulo one day as clockTime() does.
std::string formatHhMm(TimeNumber time);

// Strict parsers of exactly the texts the formatters write: "dd/mm/yyyy", "yyyy-mm-dd" and
// "hh:mm" with every digit present and nothing around them (no blanks, no signs). Nullopt for
// any other text and for dates or times that do not exist.
std::optional<DayNumber> parseDmy(std::string_view text);
std::optional<DayNumber> parseIso(std::string_view text);
std::optional<TimeNumber> parseHhMm(std::string_view text);

// Where "today" and "now" come from. Implementations must be safe to call from any thread.
class Clock {
  public:
    virtual ~Clock();
    virtual DayNumber today() const = 0;
    virtual TimeNumber now() const = 0;
};

// Local date and time of the machine (the process's TZ), read on every call.
class SystemClock final : public Clock {
  public:
    DayNumber today() const override;
    TimeNumber now() const override;
};

// The installed clock: the system clock unless setClock() installed another one.
const Clock& clock();

// Installs `c` as the clock every caller of clock() sees; nullptr restores the system clock.
// The clock is not owned: it must outlive its installation. Safe against concurrent clock()
// calls (a caller sees either the old or the new clock).
void setClock(const Clock* c);

}  // namespace platform::calendar
