// Exact fixed-point numbers for the legacy DECIMAL(n bytes, p places) fields and their SQL
// text. No binary floating point is used for a Decimal: conversion arithmetic must be exact.
// Doubles (REAL fields) only pass through realToSql(). The record-file drivers store a Decimal
// as its scaled integer; SQL literals are built in platform/sql.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A value units / 10^scale with 0 <= scale <= 18. Several representations share one value
// (1.5 and 1.50); comparisons are by value, units() and scale() report the representation.
// Every operation either gives the exact result or refuses (nullopt); none rounds silently.
class Decimal {
  public:
    static constexpr int kMaxScale = 18;
    // parse() accepts at most this many significant digits, so every parsed text fits int64.
    static constexpr int kMaxDigits = 18;

    // Zero, scale 0.
    constexpr Decimal() = default;

    static Decimal fromInteger(std::int64_t value) { return Decimal(value, 0); }
    // nullopt when scale lies outside 0..18.
    static std::optional<Decimal> fromUnits(std::int64_t units, int scale);

    // Strict reading of a typed or stored number: optional blanks, optional '+' or '-',
    // digits, optional '.', digits, optional blanks; at least one digit ("5.", ".5" are fine).
    // No exponent, no grouping, no comma. nullopt for anything else, for more than 18
    // significant digits (leading zeros and trailing fraction zeros do not count) and for more
    // than 18 decimal places after dropping trailing zeros. The written places are kept when the
    // units still fit int64 with them ("1.50" has scale 2), else only the places that matter.
    static std::optional<Decimal> parse(std::string_view text);

    // Lenient reading of a database result as a number: whatever parse() accepts, integers up
    // to the int64 range, and longer fractions truncated toward zero at 18 places or where
    // int64 runs out. Empty text, text that is not a number in the form above (for example
    // "abc", "1e5", "12abc") and integer parts beyond int64 give 0. Used for "MAX(id)"-style
    // results, where no row or NULL arrives as "".
    static Decimal fromText(std::string_view text);

    std::int64_t units() const { return units_; }
    int scale() const { return scale_; }

    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

    // Exact sum and difference at the larger of the two scales (or fewer places when only
    // trailing zeros are dropped to make the result fit); nullopt when it does not fit int64.
    std::optional<Decimal> add(const Decimal& other) const;
    std::optional<Decimal> subtract(const Decimal& other) const;
    // Exact product at this scale; nullopt on overflow.
    std::optional<Decimal> multiply(std::int64_t factor) const;

    // The integer quotient value / divisor, truncated toward zero (INT(7.5 / 2) = 3,
    // INT(-7.5 / 2) = -3). Computed without rounding the value first. nullopt when divisor is
    // 0 or the quotient does not fit int64.
    std::optional<std::int64_t> divideTruncated(std::int64_t divisor) const;

    // The value cut toward zero to `places` decimals (negative places count as 0); a value
    // with no more places than that is returned unchanged.
    Decimal truncated(int places) const;

    // The integer part, toward zero (-2.7 gives -2).
    std::int64_t integerPart() const;

    bool isZero() const { return units_ == 0; }

    // The value with exactly `places` decimals when a DECIMAL(bytes, places) field holds it:
    // at most 2*bytes-1-places integer digits and no nonzero digit beyond `places`. nullopt
    // when it does not fit (a value is refused, never cut), when bytes < 1, when places lies
    // outside 0..min(18, 2*bytes-1), or when the rescaled value does not fit int64.
    std::optional<Decimal> fitField(int bytes, int places) const;

    // Plain SQL notation: '.' as decimal point, no grouping, no exponent, no trailing zeros in
    // the fraction, no point for whole numbers, "0." before values below 1, '-' for negatives,
    // "0" for zero: 12.5, 100, -3.75, 0.5.
    std::string toSql() const;

  private:
    constexpr Decimal(std::int64_t units, int scale) : units_(units), scale_(scale) {}

    std::int64_t units_ = 0;  // the value times 10^scale_
    int scale_ = 0;           // decimal places, 0..kMaxScale
};

// The shortest text that reads back as exactly the same double, in plain notation (no
// exponent, no trailing fraction zeros, no trailing point): 0.1 -> "0.1", 1e20 ->
// "100000000000000000000", 1.5e-7 -> "0.00000015", -0.0 -> "0". nullopt for NaN and
// infinities, which SQL has no plain literal for.
std::optional<std::string> realToSql(double value);

}  // namespace platform
