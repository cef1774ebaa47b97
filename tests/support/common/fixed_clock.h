// A clock that tests set by hand, and an RAII guard that installs a clock for one scope.
// Test-only and header-only: production code reads the clock through
// platform::calendar::clock() and never names these types (platform/calendar.h).
#pragma once

#include <atomic>

#include "platform/calendar.h"

namespace tavolen_test {

// Reports the day and time it was given until told otherwise. Setting and reading may happen
// on different threads (a timer task reading "now" while the test moves the clock on).
class FixedClock : public platform::calendar::Clock {
  public:
    // Defaults to 16/08/2012 at 10:30, a Thursday morning: an ordinary working day.
    FixedClock() : FixedClock(*platform::calendar::dayNumber(2012, 8, 16), kTenThirty) {}
    FixedClock(platform::calendar::DayNumber day, platform::calendar::TimeNumber time)
        : day_(day), time_(time) {}

    platform::calendar::DayNumber today() const override { return day_.load(); }
    platform::calendar::TimeNumber now() const override { return time_.load(); }

    void setToday(platform::calendar::DayNumber day) { day_.store(day); }
    void setNow(platform::calendar::TimeNumber time) { time_.store(time); }

    // Convenience for tests that think in calendar dates; the date must exist.
    void setDate(int year, int month, int day) {
        setToday(platform::calendar::dayNumber(year, month, day).value());
    }
    void setTime(int hours, int minutes, int seconds = 0) {
        setNow(platform::calendar::timeNumber(hours, minutes, seconds).value());
    }

  private:
    static constexpr platform::calendar::TimeNumber kTenThirty = 10 * 360'000 + 30 * 6'000 + 1;

    std::atomic<platform::calendar::DayNumber> day_;
    std::atomic<platform::calendar::TimeNumber> time_;
};

// Installs `clock` for the lifetime of the guard and puts back whatever clock was installed
// before. The clock must outlive the guard. Guards nest; destroy them in reverse order.
class ScopedClock {
  public:
    explicit ScopedClock(const platform::calendar::Clock& clock)
        : previous_(&platform::calendar::clock()) {
        platform::calendar::setClock(&clock);
    }
    ~ScopedClock() { platform::calendar::setClock(previous_); }

    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    const platform::calendar::Clock* previous_;  // the clock to put back (possibly the system's)
};

}  // namespace tavolen_test
