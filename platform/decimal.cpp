// Decimal arithmetic, parsing and SQL text, and the plain text of doubles. Every intermediate
// result is computed in 128 bits, wide enough for any int64 scaled by 10^18, so that overflow
// is detected on the exact value instead of after a wrap. Interface and contracts: decimal.h.
#include "platform/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ typedef __int128 Wide;

constexpr Wide kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr Wide kInt64Max = std::numeric_limits<std::int64_t>::max();

constexpr bool fitsInt64(Wide value) {
    return value >= kInt64Min && value <= kInt64Max;
}

// 10^exponent for 0 <= exponent <= 38 (10^38 is the largest power below 2^127).
constexpr Wide powerOfTen(int exponent) {
    Wide result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

constexpr Wide absolute(Wide value) {
    return value < 0 ? -value : value;
}

// The value's units at `scale` (>= the value's own scale), exactly.
Wide unitsAt(const Decimal& value, int scale) {
    return static_cast<Wide>(value.units()) * powerOfTen(scale - value.scale());
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The parts of "[blanks][sign]digits[.digits][blanks]"; nullopt when the text has another
// shape or no digit at all.
struct ScannedNumber {
    bool negative = false;
    std::string_view integerDigits;
    std::string_view fractionDigits;
};

std::optional<ScannedNumber> scanNumber(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    ScannedNumber scanned;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        scanned.negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t integerStart = pos;
    while (pos < text.size() && isDigit(text[pos])) {
        ++pos;
    }
    scanned.integerDigits = text.substr(integerStart, pos - integerStart);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t fractionStart = pos;
        while (pos < text.size() && isDigit(text[pos])) {
            ++pos;
        }
        scanned.fractionDigits = text.substr(fractionStart, pos - fractionStart);
    }
    if (pos != text.size() || (scanned.integerDigits.empty() && scanned.fractionDigits.empty())) {
        return std::nullopt;
    }
    return scanned;
}

std::string_view withoutLeadingZeros(std::string_view digits) {
    while (!digits.empty() && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return digits;
}

std::string_view withoutTrailingZeros(std::string_view digits) {
    while (!digits.empty() && digits.back() == '0') {
        digits.remove_suffix(1);
    }
    return digits;
}

// Appends digits to a magnitude; the caller bounds the count so that it cannot overflow.
Wide appendDigits(Wide magnitude, std::string_view digits) {
    for (const char c : digits) {
        magnitude = magnitude * 10 + (c - '0');
    }
    return magnitude;
}

// The result of an exact sum at `scale`, giving up trailing zero places only when that is
// needed to fit int64.
std::optional<Decimal> fromWide(Wide units, int scale) {
    while (!fitsInt64(units) && scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    if (!fitsInt64(units)) {
        return std::nullopt;
    }
    return Decimal::fromUnits(static_cast<std::int64_t>(units), scale);
}

}  // namespace

std::optional<Decimal> Decimal::fromUnits(std::int64_t units, int scale) {
    if (scale < 0 || scale > kMaxScale) {
        return std::nullopt;
    }
    return Decimal(units, scale);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    const std::optional<ScannedNumber> scanned = scanNumber(text);
    if (!scanned) {
        return std::nullopt;
    }
    const std::string_view fraction = withoutTrailingZeros(scanned->fractionDigits);
    if (fraction.size() > static_cast<std::size_t>(kMaxScale)) {
        return std::nullopt;
    }
    // Significant digits: from the first nonzero digit to the last digit that matters.
    const std::string_view integer = withoutLeadingZeros(scanned->integerDigits);
    std::size_t significant = integer.size() + fraction.size();
    if (integer.empty()) {
        significant = withoutLeadingZeros(fraction).size();
    }
    if (significant > static_cast<std::size_t>(kMaxDigits)) {
        return std::nullopt;
    }
    // At most 18 significant digits plus leading fraction zeros: below 10^18, fits int64.
    Wide units = appendDigits(appendDigits(0, integer), fraction);
    int scale = static_cast<int>(fraction.size());
    // Keep the written places ("1.50") when they fit; otherwise only the places that matter.
    const int writtenScale = static_cast<int>(
        std::min(scanned->fractionDigits.size(), static_cast<std::size_t>(kMaxScale)));
    if (const Wide padded = units * powerOfTen(writtenScale - scale); fitsInt64(padded)) {
        units = padded;
        scale = writtenScale;
    }
    return Decimal(static_cast<std::int64_t>(scanned->negative ? -units : units), scale);
}

Decimal Decimal::fromText(std::string_view text) {
    const std::optional<ScannedNumber> scanned = scanNumber(text);
    if (!scanned) {
        return Decimal();
    }
    // The most negative int64 has one more unit of magnitude than the most positive.
    const Wide limit = scanned->negative ? -kInt64Min : kInt64Max;
    const std::string_view integer = withoutLeadingZeros(scanned->integerDigits);
    if (integer.size() > 19) {
        return Decimal();
    }
    Wide magnitude = appendDigits(0, integer);
    if (magnitude > limit) {
        return Decimal();
    }
    int scale = 0;
    for (const char c : withoutTrailingZeros(scanned->fractionDigits)) {
        const Wide next = magnitude * 10 + (c - '0');
        if (scale == kMaxScale || next > limit) {
            break;  // truncation toward zero: the remaining digits are dropped
        }
        magnitude = next;
        ++scale;
    }
    return Decimal(static_cast<std::int64_t>(scanned->negative ? -magnitude : magnitude), scale);
}

bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int scale = std::max(a.scale_, b.scale_);
    const Wide left = unitsAt(a, scale);
    const Wide right = unitsAt(b, scale);
    return left < right
               ? std::strong_ordering::less
               : (left > right ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::optional<Decimal> Decimal::add(const Decimal& other) const {
    const int scale = std::max(scale_, other.scale_);
    return fromWide(unitsAt(*this, scale) + unitsAt(other, scale), scale);
}

std::optional<Decimal> Decimal::subtract(const Decimal& other) const {
    const int scale = std::max(scale_, other.scale_);
    return fromWide(unitsAt(*this, scale) - unitsAt(other, scale), scale);
}

std::optional<Decimal> Decimal::multiply(std::int64_t factor) const {
    const Wide product = static_cast<Wide>(units_) * factor;
    if (!fitsInt64(product)) {
        return std::nullopt;
    }
    return Decimal(static_cast<std::int64_t>(product), scale_);
}

std::optional<std::int64_t> Decimal::divideTruncated(std::int64_t divisor) const {
    if (divisor == 0) {
        return std::nullopt;
    }
    // units / (divisor * 10^scale): one exact integer division, truncating toward zero.
    const Wide quotient =
        static_cast<Wide>(units_) / (static_cast<Wide>(divisor) * powerOfTen(scale_));
    if (!fitsInt64(quotient)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(quotient);
}

Decimal Decimal::truncated(int places) const {
    const int kept = std::max(places, 0);
    if (kept >= scale_) {
        return *this;
    }
    return Decimal(static_cast<std::int64_t>(units_ / powerOfTen(scale_ - kept)), kept);
}

std::int64_t Decimal::integerPart() const {
    return static_cast<std::int64_t>(units_ / powerOfTen(scale_));
}

std::optional<Decimal> Decimal::fitField(int bytes, int places) const {
    // 64 bits: a careless byte count must not overflow the digit count.
    const std::int64_t fieldDigits = 2 * static_cast<std::int64_t>(bytes) - 1;
    if (bytes < 1 || places < 0 || places > kMaxScale || places > fieldDigits) {
        return std::nullopt;
    }
    if (truncated(places) != *this) {
        return std::nullopt;  // a nonzero digit beyond the field's places
    }
    const std::int64_t integerDigits = fieldDigits - places;
    // Beyond 38 digits nothing an int64 holds can exceed the field (and 10^39 overflows Wide).
    if (integerDigits <= 38 &&
        absolute(integerPart()) >= powerOfTen(static_cast<int>(integerDigits))) {
        return std::nullopt;
    }
    const Wide units =
        places >= scale_ ? unitsAt(*this, places) : units_ / powerOfTen(scale_ - places);
    if (!fitsInt64(units)) {
        return std::nullopt;
    }
    return Decimal(static_cast<std::int64_t>(units), places);
}

std::string Decimal::toSql() const {
    std::int64_t units = units_;
    int scale = scale_;
    while (scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    // Magnitude as unsigned so that the most negative int64 has one.
    const std::uint64_t magnitude =
        units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        if (digits.size() <= static_cast<std::size_t>(scale)) {
            digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    }
    return units < 0 ? "-" + digits : digits;
}

std::optional<std::string> realToSql(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    if (value == 0) {
        return "0";  // also for -0.0: SQL has no negative zero literal worth keeping
    }
    // The largest double has 309 integer digits; the smallest subnormal needs 324 places
    // after "0.": both fit, with the sign.
    char buffer[400];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) {
        return std::nullopt;  // cannot happen with the buffer above
    }
    return std::string(buffer, result.ptr);
}

}  // namespace platform
