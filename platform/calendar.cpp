// Day and time number arithmetic, their texts, and the installed clock. Conversions are O(1)
// closed formulas (no loops over years or months) because record-file conversion calls them
// for every date of every record. Nothing here reads the locale; the system clock is the only
// place that touches the time zone. Interface and contracts: calendar.h.
#include "platform/calendar.h"

#include <atomic>
#include <ctime>

namespace platform::calendar {

namespace {

// The formulas count in eras of 400 years (146097 days, one full Gregorian cycle) whose years
// start on 1 March, so that the leap day is the last day of a counted year and the month
// lengths follow the 153-days-per-5-months pattern. Their count is shifted to the usual zero
// of 1 January 1970 (719468 days after 1 March of year 0); day numbers subtract kDayZero.
constexpr std::int64_t kDaysPerEra = 146'097;
constexpr std::int64_t kMarchZeroToUnix = 719'468;

constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;                        // [0, 399]
    const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;    // March = 0
    const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;  // [0, 365]
    const std::int64_t dayOfEra =
        yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;  // [0, 146096]
    return era * kDaysPerEra + dayOfEra - kMarchZeroToUnix;
}

struct Civil64 {
    std::int64_t year;
    int month;
    int day;
};

constexpr Civil64 civilFromDays(std::int64_t days) {
    days += kMarchZeroToUnix;
    const std::int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
    const std::int64_t dayOfEra = days - era * kDaysPerEra;  // [0, 146096]
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // [0, 399]
    const std::int64_t dayOfYear =
        dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // [0, 365]
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;         // March = 0
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Day 0 of the application, 28 December 1800, in the formula's own count.
constexpr std::int64_t kDayZero = daysFromCivil(1800, 12, 28);
static_assert(civilFromDays(kDayZero).year == 1800 && civilFromDays(kDayZero).month == 12 &&
              civilFromDays(kDayZero).day == 28);

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

constexpr bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(int year, int month) {
    constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kLengths[month - 1];
}

// Appends `value` in decimal with at least `width` digits (zero padded), '-' first when
// negative.
void appendPadded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) {
        out += '0';
    }
    while (count > 0) {
        out += digits[--count];
    }
}

// Reads exactly text[pos, pos+count) as decimal digits; nullopt if any is not a digit.
std::optional<int> readDigits(std::string_view text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

Civil64 civilOf(DayNumber day) {
    return civilFromDays(kDayZero + day);
}

}  // namespace

std::optional<DayNumber> dayNumber(int year, int month, int day) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    // Years 1..9999 lie within about +-3 million days of day 0: always an int32.
    return static_cast<DayNumber>(daysFromCivil(year, month, day) - kDayZero);
}

CivilDate civilDate(DayNumber day) {
    const Civil64 civil = civilOf(day);
    // An int32 day number spans less than six million years: the year fits an int.
    return {static_cast<int>(civil.year), civil.month, civil.day};
}

int weekday(DayNumber day) {
    const int remainder = day % 7;
    return remainder < 0 ? remainder + 7 : remainder;
}

std::optional<TimeNumber> timeNumber(int hours, int minutes, int seconds, int hundredths) {
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        hundredths < 0 || hundredths > 99) {
        return std::nullopt;
    }
    return hours * 360'000 + minutes * 6'000 + seconds * 100 + hundredths + 1;
}

ClockTime clockTime(TimeNumber time) {
    if (time == 0) {
        return {0, 0, 0, 0};
    }
    // 64 bits so that time - 1 cannot overflow for the most negative input.
    std::int64_t offset = (static_cast<std::int64_t>(time) - 1) % kHundredthsPerDay;
    if (offset < 0) {
        offset += kHundredthsPerDay;
    }
    const int hundredthsOfDay = static_cast<int>(offset);
    return {hundredthsOfDay / 360'000, hundredthsOfDay / 6'000 % 60, hundredthsOfDay / 100 % 60,
            hundredthsOfDay % 100};
}

std::string formatDmy(DayNumber day) {
    const Civil64 civil = civilOf(day);
    std::string out;
    out.reserve(10);
    appendPadded(out, civil.day, 2);
    out += '/';
    appendPadded(out, civil.month, 2);
    out += '/';
    appendPadded(out, civil.year, 4);
    return out;
}

std::string formatIso(DayNumber day) {
    const Civil64 civil = civilOf(day);
    std::string out;
    out.reserve(10);
    appendPadded(out, civil.year, 4);
    out += '-';
    appendPadded(out, civil.month, 2);
    out += '-';
    appendPadded(out, civil.day, 2);
    return out;
}

std::string formatHhMm(TimeNumber time) {
    const ClockTime parts = clockTime(time);
    std::string out;
    out.reserve(5);
    appendPadded(out, parts.hours, 2);
    out += ':';
    appendPadded(out, parts.minutes, 2);
    return out;
}

std::optional<DayNumber> parseDmy(std::string_view text) {
    if (text.size() != 10 || text[2] != '/' || text[5] != '/') {
        return std::nullopt;
    }
    const auto day = readDigits(text, 0, 2);
    const auto month = readDigits(text, 3, 2);
    const auto year = readDigits(text, 6, 4);
    if (!day || !month || !year) {
        return std::nullopt;
    }
    return dayNumber(*year, *month, *day);
}

std::optional<DayNumber> parseIso(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto year = readDigits(text, 0, 4);
    const auto month = readDigits(text, 5, 2);
    const auto day = readDigits(text, 8, 2);
    if (!day || !month || !year) {
        return std::nullopt;
    }
    return dayNumber(*year, *month, *day);
}

std::optional<TimeNumber> parseHhMm(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') {
        return std::nullopt;
    }
    const auto hours = readDigits(text, 0, 2);
    const auto minutes = readDigits(text, 3, 2);
    if (!hours || !minutes) {
        return std::nullopt;
    }
    return timeNumber(*hours, *minutes);
}

Clock::~Clock() = default;

namespace {

// Local broken-down time of `seconds`; false only if the C library cannot represent it.
bool localTime(std::time_t seconds, std::tm& out) {
    return localtime_r(&seconds, &out) != nullptr;
}

}  // namespace

DayNumber SystemClock::today() const {
    std::tm local{};
    if (!localTime(std::time(nullptr), local)) {
        return 0;  // cannot happen for a sane system time; 0 reads as "no date"
    }
    return static_cast<DayNumber>(
        daysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) - kDayZero);
}

TimeNumber SystemClock::now() const {
    std::timespec instant{};
    std::tm local{};
    if (std::timespec_get(&instant, TIME_UTC) == 0 || !localTime(instant.tv_sec, local)) {
        return 0;  // cannot happen for a sane system time; 0 reads as "no time"
    }
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    const int hundredths = static_cast<int>(instant.tv_nsec / 10'000'000);
    return local.tm_hour * 360'000 + local.tm_min * 6'000 + seconds * 100 + hundredths + 1;
}

namespace {

// nullptr means the system clock. Read with acquire so that a clock constructed by one thread
// and installed with setClock() is seen fully built by every other thread.
std::atomic<const Clock*> installedClock{nullptr};

const Clock& systemClock() {
    static const SystemClock instance;
    return instance;
}

}  // namespace

const Clock& clock() {
    const Clock* installed = installedClock.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : systemClock();
}

void setClock(const Clock* c) {
    installedClock.store(c, std::memory_order_release);
}

}  // namespace platform::calendar
