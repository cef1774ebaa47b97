// Tests of day and time numbers, their texts and the installed clock (platform/calendar.h).
// Expected day numbers were computed independently of the code under test; the long-range
// walk checks the closed formulas against plain month-by-month counting.
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/fixed_clock.h"

namespace platform::calendar {
namespace {

// Day numbers count days from 28/12/1800, which is day 0 and a Sunday, so every other test's
// expected numbers are offsets from this anchor.
TEST(CalendarDayNumber, DayZeroIsSunday28December1800) {
    EXPECT_EQ(dayNumber(1800, 12, 28), 0);
    EXPECT_EQ(civilDate(0), (CivilDate{1800, 12, 28}));
    EXPECT_EQ(weekday(0), 0);
    EXPECT_EQ(formatDmy(0), "28/12/1800");
}

TEST(CalendarDayNumber, KnownDatesAndWeekdays) {
    struct Case {
        CivilDate date;
        DayNumber day;
        int weekday;  // 0 = Sunday
    };
    const std::vector<Case> cases = {
        {{2012, 8, 16}, 77298, 4},     // a Thursday
        {{1970, 1, 1}, 61730, 4},      // a Thursday
        {{2000, 2, 29}, 72746, 2},     // leap day of a year divisible by 400
        {{1900, 3, 1}, 36222, 4},      // day after 28/02/1900: 1900 has no leap day
        {{1800, 12, 27}, -1, 6},       // day before day 0 is a Saturday
        {{1600, 1, 1}, -73410, 6},     // negative day number, negative remainder
        {{1, 1, 1}, -657432, 1},       // first day accepted
        {{9999, 12, 31}, 2994626, 5},  // last day accepted
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure in the loop with the ISO text of the expected day, so a
        // broken case can be told apart from the others.
        SCOPED_TRACE(formatIso(c.day));
        EXPECT_EQ(dayNumber(c.date.year, c.date.month, c.date.day), c.day);
        EXPECT_EQ(civilDate(c.day), c.date);
        EXPECT_EQ(weekday(c.day), c.weekday);
    }
}

// weekday must keep 0..6 even though C++ `%` gives a negative remainder for negative days: -8 % 7
// is -1, and adding 7 gives 6 (Saturday). Likewise, -700'001 is -100000·7 - 1, so it is also 6,
// and -7 gives 0.
TEST(CalendarDayNumber, WeekdayOfNegativeDaysStaysInRange) {
    const std::vector<std::pair<DayNumber, int>> cases = {{-1, 6},       {-6, 1}, {-7, 0}, {-8, 6},
                                                          {-700'001, 6}, {7, 0},  {13, 6}};
    for (const auto& [day, expected] : cases) {
        EXPECT_EQ(weekday(day), expected) << "day " << day;
    }
}

// Walks every day from 1 January 1600 to 31 December 2400 counting months by hand, so a
// mistake in the closed formulas at any month, leap day or century boundary shows up.
TEST(CalendarDayNumber, EveryDayFrom1600To2400MatchesPlainCounting) {
    // The Gregorian leap rule, written out here independently of the code under test: 2000 and
    // 1600 are leap years, 1900 and 2100 are not.
    auto isLeap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    // The walk starts at the same day number and weekday that KnownDatesAndWeekdays expects for
    // 01/01/1600, so both tests share one anchor.
    DayNumber expectedDay = -73410;  // 01/01/1600
    int expectedWeekday = 6;         // a Saturday
    for (int year = 1600; year <= 2400; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // February gets 29 days only in leap years, and every other month takes its length
            // from the table.
            const int length = month == 2 && isLeap(year) ? 29 : lengths[month - 1];
            for (int day = 1; day <= length; ++day) {
                const auto number = dayNumber(year, month, day);
                // ASSERT rather than EXPECT returns from the test at the first mismatch, so one
                // wrong formula cannot flood the output over roughly 290000 days.
                ASSERT_EQ(number, expectedDay) << year << '-' << month << '-' << day;
                ASSERT_EQ(civilDate(expectedDay), (CivilDate{year, month, day}));
                ASSERT_EQ(weekday(expectedDay), expectedWeekday);
                ++expectedDay;
                // The weekday cycles 0..6, going from Saturday (6) back to Sunday (0).
                expectedWeekday = (expectedWeekday + 1) % 7;
            }
            // The day just past each month's end must be refused, for example 29/02/1900 and
            // 32/01. Without this, a lenient dayNumber that rolls over into the next month would
            // pass.
            EXPECT_FALSE(dayNumber(year, month, length + 1).has_value())
                << year << '-' << month << '-' << length + 1;
        }
    }
}

TEST(CalendarDayNumber, LeapYears) {
    const std::vector<std::pair<int, bool>> cases = {{2000, true},  {1900, false}, {2024, true},
                                                     {2023, false}, {1600, true},  {2100, false}};
    for (const auto& [year, leap] : cases) {
        EXPECT_EQ(dayNumber(year, 2, 29).has_value(), leap) << year;
        ASSERT_TRUE(dayNumber(year, 3, 1).has_value());
        // 1 March minus 28 February is 2 days when 29 February lies between them and 1 day
        // otherwise.
        EXPECT_EQ(*dayNumber(year, 3, 1) - *dayNumber(year, 2, 28), leap ? 2 : 1) << year;
    }
}

TEST(CalendarDayNumber, InvalidDatesAreRefused) {
    const std::vector<CivilDate> cases = {
        {2012, 13, 1}, {2012, 0, 1},  {2012, 2, 30}, {1900, 2, 29}, {2012, 4, 31},
        {2012, 1, 0},  {2012, 1, 32}, {0, 12, 31},   {10000, 1, 1}, {-5, 1, 1},
        {2012, -1, 1}, {2012, 1, -1}, {2023, 2, 29},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(dayNumber(c.year, c.month, c.day).has_value())
            << c.year << '-' << c.month << '-' << c.day;
    }
}

// civilDate converts any day number, but dayNumber and parseIso accept only years 1..9999. A day
// just outside that range therefore formats as year 0 yet does not parse back.
TEST(CalendarDayNumber, DaysOutsideYears1To9999StillConvert) {
    // One day before 01/01/0001 is 31/12 of year 0 in astronomical numbering.
    EXPECT_EQ(civilDate(-657433), (CivilDate{0, 12, 31}));
    // 2994627 is one past the last accepted day (31/12/9999), so it lands on 01/01/10000.
    EXPECT_EQ(civilDate(2994627), (CivilDate{10000, 1, 1}));
    EXPECT_EQ(formatIso(-657433), "0000-12-31");
    EXPECT_FALSE(parseIso(formatIso(-657433)).has_value());
    // The extremes of the type still give a month and a day (and no overflow under UBSan).
    for (const DayNumber extreme : {INT32_MIN, INT32_MAX}) {
        const CivilDate date = civilDate(extreme);
        EXPECT_TRUE(date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31);
        // A positive day number gives a positive year and a negative one a year of zero or below,
        // so the sign of the year follows the sign of the day.
        EXPECT_EQ(date.year > 0, extreme > 0);
    }
    // The expected value repeats the normalising step: take the remainder, add 7, then take the
    // remainder again.
    EXPECT_EQ(weekday(INT32_MIN), ((INT32_MIN % 7) + 7) % 7);
}

TEST(CalendarTimeNumber, Edges) {
    // Time numbers count hundredths of a second starting at 1, which leaves 0 free to mean "no
    // time". Midnight is therefore 1.
    EXPECT_EQ(timeNumber(0, 0), 1);
    EXPECT_EQ(timeNumber(23, 59, 59, 99), 8'640'000);
    // 12:30:15.50 is 4320000 + 180000 + 1500 + 50 hundredths, plus 1, giving 4501551.
    EXPECT_EQ(timeNumber(12, 30, 15, 50), 12 * 360'000 + 30 * 6'000 + 15 * 100 + 50 + 1);
    EXPECT_EQ(clockTime(1), (ClockTime{0, 0, 0, 0}));
    EXPECT_EQ(clockTime(8'640'000), (ClockTime{23, 59, 59, 99}));
    EXPECT_EQ(formatHhMm(1), "00:00");
    EXPECT_EQ(formatHhMm(8'640'000), "23:59");
}

// Apart from 0, a value appears to wrap modulo 8'640'000 after subtracting 1. For example, -1
// becomes -2, which is 8639998 hundredths, or 23:59:59.98. 0 maps to 00:00:00.00 instead.
TEST(CalendarTimeNumber, NoTimeAndOutOfDayValuesFormatAsValidTimes) {
    const std::vector<std::pair<TimeNumber, std::string>> cases = {
        {0, "00:00"},                        // "no time"
        {8'640'001, "00:00"},                // one past the last hundredth of the day
        {8'640'000 + 360'001, "01:00"},      // next day, 01:00
        {3 * 8'640'000 + 6'001, "00:01"},    // several days on
        {-1, "23:59"},                       // before midnight
        {-359'999, "23:00"},                 // 23:00:00.00 reached from below
        {INT32_MIN, formatHhMm(INT32_MIN)},  // must not overflow
        {INT32_MAX, formatHhMm(INT32_MAX)},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(formatHhMm(time), text) << time;
        const ClockTime parts = clockTime(time);
        // The parts that clockTime returns for any input must always be accepted by timeNumber, so
        // a formatted time is always a valid one.
        EXPECT_TRUE(timeNumber(parts.hours, parts.minutes, parts.seconds, parts.hundredths))
            << time;
    }
    EXPECT_EQ(clockTime(-1), (ClockTime{23, 59, 59, 98}));
    EXPECT_EQ(clockTime(0), (ClockTime{0, 0, 0, 0}));
}

TEST(CalendarTimeNumber, InvalidPartsAreRefused) {
    const std::vector<ClockTime> cases = {
        {24, 0, 0, 0}, {-1, 0, 0, 0}, {0, 60, 0, 0},  {0, -1, 0, 0},
        {0, 0, 60, 0}, {0, 0, -1, 0}, {0, 0, 0, 100}, {0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(timeNumber(c.hours, c.minutes, c.seconds, c.hundredths).has_value())
            << c.hours << ':' << c.minutes << ':' << c.seconds << '.' << c.hundredths;
    }
}

TEST(CalendarText, FormatsKnownDates) {
    const struct {
        CivilDate date;
        const char* dmy;
        const char* iso;
    } cases[] = {
        {{2012, 8, 16}, "16/08/2012", "2012-08-16"},
        {{1, 1, 1}, "01/01/0001", "0001-01-01"},
        {{9999, 12, 31}, "31/12/9999", "9999-12-31"},
        {{1600, 2, 29}, "29/02/1600", "1600-02-29"},
    };
    for (const auto& c : cases) {
        // .value() throws if dayNumber refuses the date, which turns a bad table entry into an
        // error instead of a silent skip.
        const DayNumber day = dayNumber(c.date.year, c.date.month, c.date.day).value();
        EXPECT_EQ(formatDmy(day), c.dmy);
        EXPECT_EQ(formatIso(day), c.iso);
        EXPECT_EQ(parseDmy(c.dmy), day);
        EXPECT_EQ(parseIso(c.iso), day);
    }
}

TEST(CalendarText, DateRoundTripsOverTheWholeRange) {
    const DayNumber first = dayNumber(1, 1, 1).value();
    const DayNumber last = dayNumber(9999, 12, 31).value();
    // A prime step visits every day of the month and every month over the range.
    for (DayNumber day = first; day <= last; day += 97) {
        // Each day is checked by formatting it and parsing it back in both text forms.
        ASSERT_EQ(parseDmy(formatDmy(day)), day) << formatDmy(day);
        ASSERT_EQ(parseIso(formatIso(day)), day) << formatIso(day);
    }
    // The range spans 3652058 days, which is 97·37650 + 8, so the loop stops 8 days short of
    // 31/12/9999. The last day is therefore checked separately.
    EXPECT_EQ(parseDmy(formatDmy(last)), last);
}

TEST(CalendarText, TimeRoundTripsEveryMinute) {
    for (int hours = 0; hours < 24; ++hours) {
        for (int minutes = 0; minutes < 60; ++minutes) {
            const TimeNumber time = timeNumber(hours, minutes).value();
            ASSERT_EQ(parseHhMm(formatHhMm(time)), time) << formatHhMm(time);
        }
    }
    // Seconds and hundredths are cut off, not rounded: 09:05:59.99 still shows as 09:05.
    EXPECT_EQ(formatHhMm(timeNumber(9, 5, 59, 99).value()), "09:05");
}

TEST(CalendarText, InvalidDateTextsAreRefused) {
    const std::vector<std::string> dmy = {
        "",           "1/8/2012",     "16/8/2012",   "16-08-2012",
        "16/08/12",   " 16/08/2012",  "16/08/2012 ", "31/04/2012",
        "29/02/1900", "00/01/2000",   "16/13/2012",  "16/00/2012",
        "+6/08/2012", "16/08/0000",   "aa/bb/cccc",  "16/08/2012x",
        "16/08/-012", "16\\08\\2012",
    };
    for (const auto& text : dmy) {
        // A date must be exactly two-digit day, slash, two-digit month, slash, four-digit year. No
        // sign, blanks or extra text are allowed, and the date itself must exist.
        EXPECT_FALSE(parseDmy(text).has_value()) << '"' << text << '"';
    }
    const std::vector<std::string> iso = {
        "",           "2012-8-16",   "2012/08/16", "0000-01-01",  "2012-02-30",
        "12-08-16",   "2012-08-16T", "2012-13-01", " 2012-08-16", "20120816",
        "2012-08-1a", "+012-08-16",
    };
    for (const auto& text : iso) {
        // ISO text must be exactly four digits, dash, two digits, dash, two digits, with the same
        // rules on signs, blanks, year 0 and impossible days.
        EXPECT_FALSE(parseIso(text).has_value()) << '"' << text << '"';
    }
    // Embedded NUL: the length counts, not the C string.
    EXPECT_FALSE(parseIso(std::string_view("2012-08-16\0", 11)).has_value());
}

TEST(CalendarText, InvalidTimeTextsAreRefused) {
    const std::vector<std::string> cases = {
        "",      "24:00",    "12:60", "1:30",  "12:3",   "12.30", "-1:00",
        " 1:00", "12:30:00", "1230",  "ab:cd", "12:30 ", "+1:00",
    };
    for (const auto& text : cases) {
        // Only exactly "HH:MM" is accepted, with hours 00..23 and minutes 00..59.
        EXPECT_FALSE(parseHhMm(text).has_value()) << '"' << text << '"';
    }
    // Parsing returns a time number, so "00:00" is 1 and not 0.
    EXPECT_EQ(parseHhMm("00:00"), 1);
    EXPECT_EQ(parseHhMm("23:59"), timeNumber(23, 59));
}

// Every test below leaves the system clock installed, whatever happens inside.
class CalendarClock : public ::testing::Test {
  protected:
    // setClock(nullptr) reinstalls the system clock, so a clock installed by one test cannot leak
    // into the next.
    void TearDown() override { setClock(nullptr); }
};

TEST_F(CalendarClock, SystemClockIsTheDefault) {
    // When no clock has been installed, clock() returns a SystemClock.
    EXPECT_NE(dynamic_cast<const SystemClock*>(&clock()), nullptr);
}

TEST_F(CalendarClock, SystemClockReportsTheLocalDateAndAValidTime) {
    auto localIso = [] {
        const std::time_t seconds = std::time(nullptr);
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    // Read the C library's date around the clock's so that a midnight in between is no fault.
    const std::string before = localIso();
    const std::string today = formatIso(clock().today());
    const std::string after = localIso();
    // The clock's date must equal the C library's local date either just before or just after it
    // is read.
    EXPECT_TRUE(today == before || today == after) << today;

    const TimeNumber now = clock().now();
    EXPECT_GE(now, kFirstTime);
    EXPECT_LE(now, kLastTime);
}

TEST_F(CalendarClock, InstalledClockIsSeenAndNullRestoresSystem) {
    tavolen_test::FixedClock fixed(dayNumber(2012, 8, 16).value(), timeNumber(10, 30).value());
    setClock(&fixed);
    // clock() hands back the installed object itself, as the matching address shows.
    EXPECT_EQ(&clock(), &fixed);
    EXPECT_EQ(formatDmy(clock().today()), "16/08/2012");
    EXPECT_EQ(formatHhMm(clock().now()), "10:30");

    // Changes to the installed FixedClock show through clock() without calling setClock again.
    fixed.setDate(2024, 2, 29);
    fixed.setTime(23, 59);
    EXPECT_EQ(formatIso(clock().today()), "2024-02-29");
    EXPECT_EQ(formatHhMm(clock().now()), "23:59");

    setClock(nullptr);
    EXPECT_NE(dynamic_cast<const SystemClock*>(&clock()), nullptr);
}

TEST_F(CalendarClock, ScopedClocksNestAndRestore) {
    tavolen_test::FixedClock outer;
    tavolen_test::FixedClock inner(dayNumber(1999, 12, 31).value(), kLastTime);
    {
        // Each ScopedClock installs its clock while it lives and reinstalls the previous one when
        // it goes out of scope: outer after inner, then the system clock after outer.
        tavolen_test::ScopedClock outerScope(outer);
        EXPECT_EQ(&clock(), &outer);
        EXPECT_EQ(formatDmy(clock().today()), "16/08/2012");  // the documented default
        {
            tavolen_test::ScopedClock innerScope(inner);
            EXPECT_EQ(&clock(), &inner);
        }
        EXPECT_EQ(&clock(), &outer);
    }
    EXPECT_NE(dynamic_cast<const SystemClock*>(&clock()), nullptr);
}

// Readers on other threads must always see a whole clock, old or new, while it is swapped.
TEST_F(CalendarClock, SwappingWhileOtherThreadsReadIsSafe) {
    // The two clocks report distinct days, 100 and 200, so a reader that sees any other value has
    // read a clock that is neither the old one nor the new one.
    tavolen_test::FixedClock first(100, 1);
    tavolen_test::FixedClock second(200, 2);
    setClock(&first);
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const DayNumber day = clock().today();
                if (day != 100 && day != 200) {
                    ++badReads;
                }
            }
        });
    }
    // The main thread alternates the installed clock 20000 times while both readers call today()
    // in a loop until stop is set.
    for (int i = 0; i < 20'000; ++i) {
        setClock(i % 2 == 0 ? &second : &first);
    }
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    // badReads is atomic because both readers increment it, and it is read only after both threads
    // have joined.
    EXPECT_EQ(badReads.load(), 0);
}

}  // namespace
}  // namespace platform::calendar
