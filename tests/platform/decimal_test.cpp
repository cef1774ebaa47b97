// Tests of exact decimals and of the plain SQL text of numbers (platform/decimal.h): the text
// rules, strict and lenient reading, exact arithmetic and its overflow refusals, fitting a
// value into a DECIMAL(bytes, places) field, and round trips of doubles through their text.
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Decimal units(std::int64_t value, int scale) {
    return Decimal::fromUnits(value, scale).value();
}

Decimal number(std::string_view text) {
    return Decimal::parse(text).value();
}

TEST(DecimalText, ToSqlWritesPlainNotation) {
    const struct {
        Decimal value;
        const char* text;
    } cases[] = {
        {units(125, 1), "12.5"},
        {units(1250, 2), "12.5"},  // trailing zeros dropped
        {units(100, 0), "100"},
        {units(10000, 2), "100"},  // whole number: no point
        {units(-375, 2), "-3.75"},
        {units(0, 0), "0"},
        {units(0, 4), "0"},
        {units(-5, 1), "-0.5"},
        {units(5, 2), "0.05"},
        {units(1, 18), "0.000000000000000001"},
        {units(-1, 18), "-0.000000000000000001"},
        {units(123456789012345678, 4), "12345678901234.5678"},
        {units(kMax, 0), "9223372036854775807"},
        {units(kMin, 0), "-9223372036854775808"},
        {units(kMin, 18), "-9.223372036854775808"},
        {units(kMax, 18), "9.223372036854775807"},
        {Decimal(), "0"},
        {Decimal::fromInteger(-42), "-42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.toSql(), c.text) << c.value.units() << " scale " << c.value.scale();
    }
}

TEST(DecimalText, ParseAcceptsPlainNumbers) {
    const struct {
        const char* text;
        std::int64_t units;
        int scale;
    } cases[] = {
        {"12.5", 125, 1},
        {"  -3.75 ", -375, 2},
        {"\t+7\t", 7, 0},
        {"1.50", 150, 2},  // the written places are kept
        {".5", 5, 1},
        {"5.", 5, 0},
        {"0", 0, 0},
        {"-0", 0, 0},
        {"-0.00", 0, 2},
        {"007", 7, 0},
        {"123456789012345678", 123456789012345678, 0},               // 18 significant digits
        {"-0.000000000000000001", -1, 18},                           // 18 places
        {"000000000000000000000012.5", 125, 1},                      // leading zeros do not count
        {"1.000000000000000000000", 1'000'000'000'000'000'000, 18},  // places kept up to 18
        {"123456789012345678.000", 123456789012345678, 0},  // zeros kept only while they fit
    };
    for (const auto& c : cases) {
        const auto parsed = Decimal::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(parsed->units(), c.units) << '"' << c.text << '"';
        EXPECT_EQ(parsed->scale(), c.scale) << '"' << c.text << '"';
    }
    EXPECT_EQ(number("-0").toSql(), "0");
}

TEST(DecimalText, ParseRefusesEverythingElse) {
    const std::vector<std::string> cases = {
        "",
        "   ",
        "-",
        "+",
        ".",
        "-.",
        "1e5",
        "1E5",
        "1,5",
        "1.000,00",
        "1 000",
        "--1",
        "+-1",
        "1.2.3",
        "12a",
        "a12",
        "0x10",
        "- 1",
        "1. 5",
        "inf",
        "nan",
        "1234567890123456789",    // 19 significant digits
        "0.0000000000000000001",  // 19 places
        "123456789.0123456789",   // 19 significant digits across the point
        std::string("12\0", 3),
        "\xD9\xA1",  // a non-ASCII digit
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(Decimal::parse(text).has_value()) << '"' << text << '"';
    }
}

TEST(DecimalText, FromTextReadsDatabaseResultsLeniently) {
    const struct {
        const char* text;
        std::int64_t units;
        int scale;
    } cases[] = {
        {"", 0, 0},  // no row, or NULL
        {"abc", 0, 0},
        {"12abc", 0, 0},
        {"1e5", 0, 0},
        {"42", 42, 0},
        {" 9999 ", 9999, 0},
        {"12.50", 125, 1},
        {"9223372036854775807", kMax, 0},  // a bigint maximum: 19 digits
        {"-9223372036854775808", kMin, 0},
        {"9223372036854775808", 0, 0},  // beyond int64
        {"100000000000000000000", 0, 0},
        {"3.33333333333333333333", 3333333333333333333, 18},  // cut at 18 places
        {"98765432109876543.21", 987654321098765432, 1},      // cut where int64 runs out
        {"-98765432109876543.29", -987654321098765432, 1},    // toward zero
    };
    for (const auto& c : cases) {
        const Decimal value = Decimal::fromText(c.text);
        EXPECT_EQ(value.units(), c.units) << '"' << c.text << '"';
        EXPECT_EQ(value.scale(), c.scale) << '"' << c.text << '"';
    }
}

TEST(DecimalCompare, ByValueAcrossScales) {
    EXPECT_EQ(number("1.50"), number("1.5"));
    EXPECT_EQ(number("100"), units(10000, 2));
    EXPECT_EQ(number("-0.0"), Decimal());
    EXPECT_NE(number("1.5"), number("1.51"));
    // An ascending list whose neighbours differ in scale, sign and magnitude.
    const std::vector<Decimal> ascending = {
        units(kMin, 0), units(kMin, 18), number("-1.5"), number("-0.000000000000000001"),
        Decimal(),      units(1, 18),    number("0.5"),  number("1.499"),
        number("1.5"),  units(kMax, 18), number("10"),   units(kMax, 0),
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(ascending[i], ascending[i + 1]) << i;
        EXPECT_GT(ascending[i + 1], ascending[i]) << i;
        EXPECT_EQ(ascending[i] <=> ascending[i], std::strong_ordering::equal) << i;
    }
}

TEST(DecimalArithmetic, AddAndSubtractAreExact) {
    const struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
    } cases[] = {
        {"0.1", "0.2", "0.3", "-0.1"},
        {"1.5", "2.25", "3.75", "-0.75"},
        {"99999.99", "0.01", "100000", "99999.98"},
        {"-3.75", "3.75", "0", "-7.5"},
        {"0.000000000000000001", "1", "1.000000000000000001", "-0.999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        const auto sum = number(c.a).add(number(c.b));
        const auto difference = number(c.a).subtract(number(c.b));
        ASSERT_TRUE(sum && difference);
        EXPECT_EQ(sum->toSql(), c.sum);
        EXPECT_EQ(difference->toSql(), c.difference);
    }
    EXPECT_EQ(number("1.5").add(number("2.25"))->scale(), 2);
}

TEST(DecimalArithmetic, OverflowIsRefused) {
    EXPECT_FALSE(units(kMax, 0).add(units(1, 0)).has_value());
    EXPECT_FALSE(units(kMin, 0).subtract(units(1, 0)).has_value());
    EXPECT_FALSE(units(kMax, 0).add(units(1, 1)).has_value());  // needs places it cannot hold
    EXPECT_FALSE(units(kMax, 0).multiply(2).has_value());
    EXPECT_FALSE(units(kMin, 0).multiply(-1).has_value());
    EXPECT_FALSE(units(kMax / 10 + 1, 17).multiply(10).has_value());
    // Aligning 9223372036854775807 to one place overflows, but the sum needs no place.
    const auto sum = units(kMax, 0).add(units(0, 1));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(*sum, units(kMax, 0));
    EXPECT_EQ(units(kMin + 1, 0).subtract(units(1, 0)), units(kMin, 0));
}

TEST(DecimalArithmetic, MultiplyKeepsTheScale) {
    const auto product = number("12.50").multiply(3);
    ASSERT_TRUE(product.has_value());
    EXPECT_EQ(product->scale(), 2);
    EXPECT_EQ(product->toSql(), "37.5");
    EXPECT_EQ(number("-0.05").multiply(-20)->toSql(), "1");
    EXPECT_TRUE(number("7").multiply(0)->isZero());
}

TEST(DecimalArithmetic, TruncationAndIntegerPartGoTowardZero) {
    const struct {
        const char* value;
        int places;
        const char* truncated;
        std::int64_t integer;
    } cases[] = {
        {"2.789", 2, "2.78", 2}, {"-2.789", 2, "-2.78", -2}, {"2.789", 0, "2", 2},
        {"-2.7", 0, "-2", -2},   {"2.789", 5, "2.789", 2},   {"2.789", -1, "2", 2},
        {"0.99", 1, "0.9", 0},   {"-0.99", 0, "0", 0},       {"123", 2, "123", 123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.places));
        EXPECT_EQ(number(c.value).truncated(c.places).toSql(), c.truncated);
        EXPECT_EQ(number(c.value).integerPart(), c.integer);
    }
    EXPECT_EQ(number("2.789").truncated(5).scale(), 3);  // not padded
    EXPECT_EQ(units(kMin, 18).integerPart(), -9);
}

TEST(DecimalArithmetic, DivideTruncatedGivesTheIntegerQuotient) {
    const struct {
        Decimal value;
        std::int64_t divisor;
        std::optional<std::int64_t> quotient;
    } cases[] = {
        {number("7.5"), 2, 3},
        {number("-7.5"), 2, -3},
        {number("7.5"), -2, -3},
        {number("0.0001"), 1, 0},
        {number("99999.9999"), 10000, 9},
        {number("100000"), 10000, 10},
        {units(kMax, 18), 1, 9},
        {units(kMax, 0), kMin, 0},
        {units(kMin, 0), kMin, 1},
        {units(kMin, 0), -1, std::nullopt},  // 2^63 does not fit
        {number("5"), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.divideTruncated(c.divisor), c.quotient)
            << c.value.toSql() << " / " << c.divisor;
    }
}

// New ids start above the highest id in use, at the next multiple of 10000 (so a table with
// ids up to 9999 continues at 10000, one with 10000 at 20000), and at 0 for an empty table.
std::int64_t idOffset(std::string_view maxIdResult) {
    const Decimal highest = Decimal::fromText(maxIdResult);
    if (highest.isZero()) {
        return 0;
    }
    return (highest.divideTruncated(10000).value() + 1) * 10000;
}

TEST(DecimalArithmetic, IdOffsetFromTheHighestId) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"", 0},
        {"0", 0},
        {"1", 10000},
        {"9999", 10000},
        {"10000", 20000},
        {"10001", 20000},
        {"19999", 20000},
        {"123456", 130000},
        {"9999.99", 10000},
        {"20000.00", 30000},
    };
    for (const auto& [text, offset] : cases) {
        EXPECT_EQ(idOffset(text), offset) << '"' << text << '"';
    }
}

TEST(DecimalField, FitFieldAcceptsOnlyWhatTheFieldHolds) {
    const struct {
        const char* value;
        int bytes;
        int places;
        std::optional<std::int64_t> units;  // at exactly `places` decimals
    } cases[] = {
        // DECIMAL(4,2): 7 digits, 5 before the point.
        {"99999.99", 4, 2, 9999999},
        {"-99999.99", 4, 2, -9999999},
        {"100000.00", 4, 2, std::nullopt},
        {"1.005", 4, 2, std::nullopt},  // would lose a digit
        {"1.0050", 4, 2, std::nullopt},
        {"1.0000", 4, 2, 100},  // only zeros beyond the places
        {"1.5", 4, 2, 150},     // padded to the places
        {"0", 4, 2, 0},
        // DECIMAL(3,2): 999.99 at most.
        {"999.99", 3, 2, 99999},
        {"1000", 3, 2, std::nullopt},
        // DECIMAL(8,4): 15 digits, 11 before the point.
        {"99999999999.9999", 8, 4, 999999999999999},
        {"100000000000", 8, 4, std::nullopt},
        {"0.0001", 8, 4, 1},
        {"0.00001", 8, 4, std::nullopt},
        // DECIMAL(8,2): 13 before the point.
        {"9999999999999", 8, 2, 999999999999900},
        {"10000000000000", 8, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " in DECIMAL(" + std::to_string(c.bytes) + "," +
                     std::to_string(c.places) + ")");
        const auto fitted = number(c.value).fitField(c.bytes, c.places);
        ASSERT_EQ(fitted.has_value(), c.units.has_value());
        if (fitted) {
            EXPECT_EQ(fitted->units(), *c.units);
            EXPECT_EQ(fitted->scale(), c.places);
        }
    }
}

TEST(DecimalField, FitFieldRefusesImpossibleFieldsAndUnrepresentableResults) {
    const Decimal one = number("1");
    EXPECT_FALSE(one.fitField(0, 0).has_value());
    EXPECT_FALSE(one.fitField(3, -1).has_value());
    EXPECT_FALSE(one.fitField(3, 6).has_value());               // 5 digits cannot have 6 places
    EXPECT_FALSE(one.fitField(20, 19).has_value());             // beyond the scale a Decimal holds
    EXPECT_TRUE(number("0.12345").fitField(3, 5).has_value());  // all digits are places
    EXPECT_FALSE(one.fitField(3, 5).has_value());
    // Wide fields: the digit count is fine but the rescaled units would overflow int64.
    EXPECT_FALSE(units(kMax, 0).fitField(12, 4).has_value());
    EXPECT_FALSE(units(kMax, 0).fitField(10, 2).has_value());  // 19 digits, 17 integer
    EXPECT_EQ(Decimal::fromInteger(10'000'000'000'000'000).fitField(10, 2)->units(),
              1'000'000'000'000'000'000);
    EXPECT_EQ(units(kMin, 0).fitField(std::numeric_limits<int>::max(), 0)->units(), kMin);
}

TEST(DecimalReal, RealToSqlWritesTheShortestPlainText) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {-0.0, "0"},
        {0.0, "0"},
        {100.0, "100"},
        {-3.75, "-3.75"},
        {12.5, "12.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.78, "123456.78"},
        {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realToSql(c.value), c.text) << c.value;
    }
    for (const double special :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(realToSql(special).has_value()) << special;
    }
}

// The text must read back as the very same double and follow the plain-notation rules.
void expectPlainRoundTrip(double value) {
    const std::optional<std::string> text = realToSql(value);
    ASSERT_TRUE(text.has_value()) << value;
    double back = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), back);
    ASSERT_EQ(ec, std::errc()) << *text;
    ASSERT_EQ(end, text->data() + text->size()) << *text;
    ASSERT_EQ(back, value) << *text;
    ASSERT_EQ(text->find_first_of("eE+"), std::string::npos) << *text;
    if (text->find('.') != std::string::npos) {
        ASSERT_NE(text->back(), '0') << *text;
        ASSERT_NE(text->back(), '.') << *text;
    }
}

TEST(DecimalReal, RealToSqlRoundTripsRandomDoubles) {
    std::mt19937_64 random(20120816);
    // Any finite bit pattern: the whole exponent range, subnormals included.
    for (int i = 0; i < 20'000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) {
            expectPlainRoundTrip(value);
        }
    }
    // Amounts as they occur in business data: a few decimals, moderate magnitudes.
    std::uniform_int_distribution<std::int64_t> cents(-100'000'000'000, 100'000'000'000);
    for (int i = 0; i < 20'000; ++i) {
        const double value = static_cast<double>(cents(random)) / 100.0;
        expectPlainRoundTrip(value);
        // Such an amount has at most two places, so its shortest text has no more.
        const Decimal read = Decimal::parse(realToSql(value).value()).value();
        ASSERT_EQ(read.truncated(2), read) << read.toSql();
    }
    for (const double edge :
         {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
          std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
          -std::numeric_limits<double>::denorm_min()}) {
        expectPlainRoundTrip(edge);
    }
}

}  // namespace
}  // namespace platform
