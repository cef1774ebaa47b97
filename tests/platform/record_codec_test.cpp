// The legacy byte layout of records: exact bytes of known values, round trips of every type,
// and the refusal of bytes that hold no valid value. The layout is documented in
// platform/record_codec.h; the flat driver that stores these bytes is tested in
// record_file_flat_test.cpp.
#include "platform/record_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/calendar.h"
#include "platform/text.h"

namespace {

using namespace platform::rf;
using ::testing::HasSubstr;

// Lowercase hex, high nibble first, two digits per byte; the cast to unsigned char keeps bytes
// above 0x7F from indexing the table with a negative value.
std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Reads the hex in pairs; a lone last digit is dropped by the bound, and std::stoi throws on a
// pair that is not hex.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// A one-field flat-driver declaration with prefix "T", which is why the refusal cases expect
// errors such as "T:D" naming prefix and field.
FileDecl declOf(FieldDecl field) {
    FileDecl decl;
    decl.prefix = "T";
    decl.driver = DriverKind::Flat;
    decl.fields.push_back(std::move(field));
    return decl;
}

// One field set from a text (as a form would) and the bytes it must pack to.
struct Packing {
    FieldDecl field;
    // More than one text fills the field's elements in order, so the expected bytes are the
    // elements packed one after another.
    std::vector<std::string> texts;  // one per element
    std::string hex;
};

TEST(RecordCodec, PacksKnownValuesToTheLegacyBytes) {
    // Numbers are little-endian (4660 is 0x1234, giving 3412); Dec(bytes, decimals) puts a sign
    // nibble (0 or f) before the digits, so 12.34 at two decimals is 0|01234; a date is day,
    // month, then a 16-bit year (2012 is 0x07dc); a time is hundredths, seconds, minutes, hours;
    // Str pads with spaces in cp1252, while CStr ends with a NUL and fills the rest with NULs.
    const std::vector<Packing> cases = {
        {Byte("B"), {"0"}, "00"},
        {Byte("B"), {"255"}, "ff"},
        {Short("S"), {"-2"}, "feff"},
        {Short("S"), {"4660"}, "3412"},
        {Short("S"), {"-32768"}, "0080"},
        {Long("L"), {"-1"}, "ffffffff"},
        {Long("L"), {"305419896"}, "78563412"},
        {Real("R"), {"1"}, "000000000000f03f"},
        {Real("R"), {"-2.5"}, "00000000000004c0"},
        {Dec("D", 3, 2), {"12.34"}, "001234"},
        {Dec("D", 3, 2), {"-12.34"}, "f01234"},
        {Dec("D", 3, 2), {"0"}, "000000"},
        {Dec("D", 4, 2), {"0.05"}, "00000005"},
        {Dec("D", 2, 0), {"999"}, "0999"},
        {Dec("D", 1, 0), {"-5"}, "f5"},
        {Dec("D", 9, 3), {"-12345678901234.567"}, "f12345678901234567"},
        {Str("S", 5), {"Ação"}, "41e7e36f20"},
        {Str("S", 3), {""}, "202020"},
        {Str("S", 4), {"€ "}, "80202020"},
        {CStr("C", 5), {"ab"}, "6162000000"},
        {CStr("C", 3), {"ab"}, "616200"},
        {CStr("C", 2), {""}, "0000"},
        {Date("D"), {"16/08/2012"}, "1008dc07"},
        {Date("D"), {"01/01/0001"}, "01010100"},
        {Date("D"), {"31/12/9999"}, "1f0c0f27"},
        {Date("D"), {""}, "00000000"},
        {Time("T"), {"13:45:30"}, "001e2d0d"},
        {Time("T"), {"00:00:01"}, "00010000"},
        {Time("T"), {""}, "00000000"},
        {Short("S", 3), {"1", "-1", "2"}, "0100ffff0200"},
        {Str("S", 2, 2), {"a", "bc"}, "61206263"},
    };
    for (const Packing& c : cases) {
        FileDecl decl = declOf(c.field);
        Record record(decl);
        for (std::size_t e = 0; e < c.texts.size(); ++e) {
            std::string error;
            // The third argument is the element index; an element after the first must not fail
            // for lack of the earlier ones.
            ASSERT_TRUE(record.setFromText(0, c.texts[e], static_cast<int>(e), &error)) << error;
        }
        std::string bytes = encodeRecord(record);
        EXPECT_EQ(toHex(bytes), c.hex) << typeName(c.field.type) << " " << c.texts[0];

        Record back(decl);
        std::string error;
        ASSERT_TRUE(decodeRecord(bytes, back, &error)) << error;
        // Each packing must decode back to an equal record, so the table tests both directions.
        EXPECT_EQ(back, record) << c.hex;
    }
}

TEST(RecordCodec, PacksHundredthsOfATime) {
    FileDecl decl = declOf(Time("T"));
    Record record(decl);
    // The 25 hundredths land in the first byte (0x19); the result of timeNumber is dereferenced,
    // so the time must be valid.
    ASSERT_TRUE(record.setInt(0, *platform::calendar::timeNumber(13, 45, 30, 25)));
    EXPECT_EQ(toHex(encodeRecord(record)), "191e2d0d");
    ASSERT_TRUE(record.setInt(0, platform::calendar::kLastTime));
    EXPECT_EQ(toHex(encodeRecord(record)), "633b3b17");  // 23:59:59.99
}

// Bytes the program never writes but the old runtime's files may hold.
TEST(RecordCodec, ReadsEveryNonzeroSignNibbleAsNegative) {
    // Nibbles 1 and d count as negative like f; an f sign over all-zero digits reads as plain "0",
    // not a negative zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"101234", "-12.34"},
        {"d01234", "-12.34"},
        {"f00000", "0"},
    };
    FileDecl decl = declOf(Dec("D", 3, 2));
    for (const auto& [hex, value] : cases) {
        Record record(decl);
        ASSERT_TRUE(decodeRecord(fromHex(hex), record));
        EXPECT_EQ(record.getText(0), value) << hex;
    }
}

TEST(RecordCodec, IgnoresWhatFollowsTheEndOfACString) {
    FileDecl decl = declOf(CStr("C", 5));
    Record record(decl);
    // The 7a7a after the NUL is dropped on reading, and writing the field again fills that room
    // with NULs.
    ASSERT_TRUE(decodeRecord(fromHex("6162007a7a"), record));
    EXPECT_EQ(record.getText(0), "ab");
    EXPECT_EQ(toHex(encodeRecord(record)), "6162000000");
}

TEST(RecordCodec, MidnightPacksLikeNoTime) {
    // The old layout has one form for both; reading it gives "no time".
    FileDecl decl = declOf(Time("T"));
    Record record(decl);
    ASSERT_TRUE(record.setInt(0, platform::calendar::kFirstTime));
    EXPECT_EQ(toHex(encodeRecord(record)), "00000000");
    // The record is both the source of the bytes and the target of the decode; the value it gets
    // back is 0, not kFirstTime.
    ASSERT_TRUE(decodeRecord(encodeRecord(record), record));
    EXPECT_EQ(record.getInt(0), 0);
}

TEST(RecordCodec, RoundTripsEveryTypeAtItsLimits) {
    FileDecl decl;
    decl.prefix = "ALL";
    // The fourth argument of Dec and the second of the other numeric types give an element count,
    // so each field here takes more than one element.
    decl.fields = {Byte("B"),      Short("S", 2),  Long("L", 2),     Real("R", 3),
                   Dec("D", 9, 4), Dec("E", 1, 1), Str("T", 256),    CStr("C", 4),
                   Date("DT", 2),  Time("TM", 2),  Dec("F", 5, 0, 2)};
    // gtest streams the message only when the assertion fails, so *problem() is read only when a
    // problem exists.
    ASSERT_FALSE(decl.problem()) << *decl.problem();
    std::string every;
    // All 256 byte values, set as cp1252 text; the check at the substr below shows that the field
    // stores each one as the very same byte.
    for (int b = 0; b < 256; ++b) {
        every += static_cast<char>(b);
    }
    using platform::Decimal;
    Record record(decl);
    ASSERT_TRUE(record.setInt(record.field("B"), 255));
    ASSERT_TRUE(record.setInt(record.field("S"), -32768, 0));
    ASSERT_TRUE(record.setInt(record.field("S"), 32767, 1));
    ASSERT_TRUE(record.setInt(record.field("L"), std::numeric_limits<std::int32_t>::min(), 0));
    ASSERT_TRUE(record.setInt(record.field("L"), std::numeric_limits<std::int32_t>::max(), 1));
    ASSERT_TRUE(record.setReal(record.field("R"), 0.1, 0));
    // Negative infinity and the smallest denormal must survive bit for bit, not just
    // approximately.
    ASSERT_TRUE(record.setReal(record.field("R"), -std::numeric_limits<double>::infinity(), 1));
    ASSERT_TRUE(record.setReal(record.field("R"), std::numeric_limits<double>::denorm_min(), 2));
    ASSERT_TRUE(record.setDecimal(record.field("D"), *Decimal::parse("-9999999999999.9999")));
    ASSERT_TRUE(record.setDecimal(record.field("E"), *Decimal::parse("0.9")));
    ASSERT_TRUE(record.setText(record.field("T"), platform::text::fromCp1252(every)));
    ASSERT_TRUE(record.setText(record.field("C"), "çÇ€"));
    ASSERT_TRUE(record.setInt(record.field("DT"), *platform::calendar::dayNumber(1, 1, 1), 0));
    ASSERT_TRUE(record.setInt(record.field("DT"), *platform::calendar::dayNumber(9999, 12, 31), 1));
    // A value other than kFirstTime, whose bytes decode as 0 and would break the equality at the
    // end.
    ASSERT_TRUE(record.setInt(record.field("TM"), 2, 0));
    ASSERT_TRUE(record.setInt(record.field("TM"), platform::calendar::kLastTime, 1));
    ASSERT_TRUE(record.setDecimal(record.field("F"), *Decimal::parse("-999999999"), 1));

    std::string bytes = encodeRecord(record);
    // The packed record is exactly as long as the declaration says, with no padding between
    // fields.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(decl.recordBytes()));
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(decl.fieldOffset(record.field("T"))), 256),
              every);

    Record back(decl);
    std::string error;
    ASSERT_TRUE(decodeRecord(bytes, back, &error)) << error;
    EXPECT_EQ(back, record);
    // Re-encoding the decoded record gives the same bytes, so decoding loses nothing at these
    // limits.
    EXPECT_EQ(encodeRecord(back), bytes);
}

// Bytes that hold no valid value: refused, naming the field, the record left as it was.
struct Corrupt {
    FileDecl decl;
    std::string hex;
    // A piece of the error text, so the message may add detail beyond the field name or byte
    // count.
    std::string errorPart;
};

TEST(RecordCodec, RefusesBytesThatHoldNoValidValue) {
    FileDecl pair;
    pair.prefix = "P";
    // Four bytes of ID then two elements of two bytes each: the corrupt case below is 8 bytes
    // whose third pair, the second VALOR element, holds the non-digit nibble f, reported as
    // VALOR[2].
    pair.fields = {Long("ID"), Dec("VALOR", 2, 1, 2)};
    // The wrong record lengths name the byte count; 0x1a and 0x0a hold a digit nibble above 9; the
    // CStr case fills all 3 bytes with no NUL left to end it.
    const std::vector<Corrupt> cases = {
        {declOf(Long("L")), "010203", "3 bytes"},
        {declOf(Long("L")), "0102030405", "5 bytes"},
        {declOf(Dec("D", 2, 1)), "001a", "T:D"},
        {declOf(Dec("D", 2, 1)), "0a10", "nibble 10"},
        {pair,
         "01000000"
         "0012"
         "00f0",
         "P:VALOR[2]"},
        {declOf(Date("D")), "1f02dc07", "T:D"},  // 31 February
        {declOf(Date("D")), "01010000", "T:D"},  // year 0
        {declOf(Date("D")), "000c0100", "T:D"},  // day 0 of a month
        {declOf(Date("D")), "010d0100", "T:D"},  // month 13
        {declOf(Time("T")), "00000018", "T:T"},  // hour 24
        {declOf(Time("T")), "00003c00", "T:T"},  // minute 60
        {declOf(Time("T")), "64000000", "T:T"},  // 100 hundredths
        {declOf(CStr("C", 3)), "616263", "T:C"},
    };
    for (const Corrupt& c : cases) {
        Record record(c.decl);
        // A known nonzero value, so a decode that wrote part of the record before failing would
        // show in the comparison below.
        ASSERT_TRUE(record.setFromText(0, "7"));
        const Record before = record;
        std::string error;
        EXPECT_FALSE(decodeRecord(fromHex(c.hex), record, &error)) << c.hex;
        EXPECT_THAT(error, HasSubstr(c.errorPart)) << c.hex;
        // For the pair this checks that ID, decoded before VALOR fails, was not stored: decoding
        // is all or nothing.
        EXPECT_EQ(record, before) << c.hex;
    }
}

}  // namespace
