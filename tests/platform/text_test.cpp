// Tests of platform/text: cp1252 conversion in both directions (all 256 bytes, the undefined
// bytes, refusals with their offsets), UTF-8 validation, the character-counting helpers, case
// folding and SOALFANUM. No files are touched here; profile files are tested in profile_test.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::text {
namespace {

TEST(TextCp1252, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string utf8 = fromCp1252(all);
    EXPECT_TRUE(isValidUtf8(utf8));
    EXPECT_EQ(length(utf8), 256u);
    const auto back = toCp1252(utf8);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(TextCp1252, MapsBytesToTheirCharacters) {
    struct Case {
        std::string cp1252;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Configura\xE7\xE3o", "Configuração"},
        {"Usu\xE1rio", "Usuário"},
        {"\x80", "€"},
        {"\x8A\x8C\x8E\x9A\x9C\x9E\x9F", "ŠŒŽšœžŸ"},
        {"\x93x\x94 \x96 \x85", "“x” – …"},
        {"\xA0\xFF", "\u00A0ÿ"},
        // The five bytes cp1252 leaves undefined become the C1 control of the same number.
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromCp1252(c.cp1252), c.utf8) << c.utf8;
        EXPECT_EQ(toCp1252(c.utf8), c.cp1252) << c.utf8;
    }
}

TEST(TextCp1252, RefusesWhatItCannotHoldAndSaysWhere) {
    struct Case {
        std::string utf8;
        std::size_t offset;
    };
    const std::vector<Case> cases = {
        {"ok ✓", 3},           // outside the repertoire
        {"ação \u0080", 7},    // C1 control whose byte means '€' in cp1252
        {"ab\u0100", 2},       // Ā: Latin Extended, not in cp1252
        {"😀", 0},              // outside the BMP
        {"abc\xFF", 3},        // not UTF-8 at all
        {"é\xC3", 2},          // truncated sequence
        {"\xC0\x80", 0},       // overlong NUL
        {"x\xED\xA0\x80", 1},  // surrogate
    };
    for (const Case& c : cases) {
        std::size_t offset = 999;
        EXPECT_FALSE(toCp1252(c.utf8, &offset).has_value()) << c.utf8;
        EXPECT_EQ(offset, c.offset) << c.utf8;
    }
    std::size_t untouched = 42;
    EXPECT_TRUE(toCp1252("São Paulo", &untouched).has_value());
    EXPECT_EQ(untouched, 42u);
}

TEST(TextUtf8, ValidatesStrictly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII", true},
        {"ção €", true},
        {"\xF0\x9F\x98\x80", true},     // U+1F600
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF, the last code point
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xC1\xBF", false},            // overlong 2-byte
        {"\xE0\x9F\xBF", false},        // overlong 3-byte
        {"\xF0\x8F\xBF\xBF", false},    // overlong 4-byte
        {"\xED\xBF\xBF", false},        // surrogate
        {"\x80", false},                // stray continuation
        {"\xE2\x82", false},            // truncated at the end
        {"\xE2\x82x", false},           // truncated in the middle
        {"Configura\xE7\xE3o", false},  // cp1252 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(TextChars, CountCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string cut;
        std::string padded;
        std::string fixed;
    };
    const std::vector<Case> cases = {
        {"ação", 3, "açã", "ação", "açã"},
        {"ação", 6, "ação", "ação  ", "ação  "},
        {"ação", 4, "ação", "ação", "ação"},
        {"", 2, "", "  ", "  "},
        {"€uro", 1, "€", "€uro", "€"},
        {"abc", 0, "", "abc", ""},
        // An ill-formed byte counts as one character and is kept.
        {"a\xFF"
         "b",
         2, "a\xFF",
         "a\xFF"
         "b",
         "a\xFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cut(c.text, c.n), c.cut) << c.text << " " << c.n;
        EXPECT_EQ(padRight(c.text, c.n), c.padded) << c.text << " " << c.n;
        EXPECT_EQ(fixedWidth(c.text, c.n), c.fixed) << c.text << " " << c.n;
    }
    EXPECT_EQ(length("São Paulo"), 9u);
    EXPECT_EQ(length("😀x"), 2u);
    EXPECT_EQ(length("a\xFF\xC3"), 3u);
}

TEST(TextChars, ClipDropsTrailingBlanksOnly) {
    EXPECT_EQ(clip("Usuário   "), "Usuário");
    EXPECT_EQ(clip("  lead kept  "), "  lead kept");
    EXPECT_EQ(clip("tab\t"), "tab\t");
    EXPECT_EQ(clip("nbsp\u00A0"), "nbsp\u00A0");
    EXPECT_EQ(clip("    "), "");
    EXPECT_EQ(clip(""), "");
}

TEST(TextCase, FoldsAsciiLatin1AndCp1252Capitals) {
    struct Case {
        std::string in;
        std::string folded;
    };
    const std::vector<Case> cases = {
        {"TavolenP.INI", "tavolenp.ini"},
        {"CONFIGURAÇÃO", "configuração"},
        {"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ", "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ"},
        {"×", "×"},  // the multiplication sign is not a letter
        {"ß", "ß"},  // no capital in Latin-1
        {"ŠŽŒŸ", "šžœÿ"},
        {"Ā", "Ā"},  // outside the folded range: kept
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldCase(c.in), c.folded) << c.in;
    }
    EXPECT_TRUE(equalsIgnoreCase("Usuário", "USUÁRIO"));
    EXPECT_TRUE(equalsIgnoreCase("DataBase", "database"));
    EXPECT_FALSE(equalsIgnoreCase("Usuario", "Usuário"));
    EXPECT_FALSE(equalsIgnoreCase("key", "key "));
}

TEST(TextSoalfanum, KeepsOnlyAsciiLettersAndDigits) {
    struct Case {
        std::string in;
        std::size_t length;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"12.345.678/0001-90", 0, "12345678000190"}, {"123.456.789-09", 0, "12345678909"},
        {"12.345.678/0001-90", 8, "12345678"},       {"ab", 5, "ab"},
        {"São João 'x'; DROP", 0, "SoJooxDROP"},     {"", 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SOALFANUM(c.in, c.length), c.out) << c.in;
    }
}

TEST(TextSoalfanum, NeverLetsAnythingElseThrough) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(SOALFANUM(all), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(SOALFANUM(fromCp1252(all)),
              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace
}  // namespace platform::text

namespace {

// The allocation-free comparison must order exactly as comparing the folded copies does,
// including ill-formed bytes and characters outside cp1252.
TEST(CompareIgnoreCase, AgreesWithComparingFoldedCopies) {
    const std::vector<std::string> samples = {
        "", "a", "A", "ab", "aB", "Ab", "b", "José", "JOSÉ", "josé", "Jose", "ÇÃO", "ção",
        "Œuvre", "œuvre", "ŠŽŸ", "šžÿ", "zeta", "Zeta", "\xC3", "\xC3\x80", "\xFF", "€", "✓",
        "a b", "a\tb", "ÀÉÎÕÜ", "àéîõü"};
    for (const std::string& a : samples) {
        for (const std::string& b : samples) {
            const int folded = platform::text::foldCase(a).compare(platform::text::foldCase(b));
            const int expected = folded < 0 ? -1 : (folded > 0 ? 1 : 0);
            EXPECT_EQ(platform::text::compareIgnoreCase(a, b), expected) << a << " vs " << b;
        }
    }
}

TEST(Cp1252Length, CountsCharactersOrRefuses) {
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"", 0},        {"abc", 3},       {"São José", 8},  {"€‰", 2},
        {"✓", std::nullopt}, {"\xC3", std::nullopt}, {"\xC2\x80", std::nullopt},
        {"\xC2\x81", 1},  // U+0081 stands for the undefined byte 0x81
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(platform::text::cp1252Length(text), expected) << text;
    }
}

TEST(WholeNumber, AcceptsOnlyAWholeDecimalNumberWithBlanksAround) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {" 77000 ", 77000},
        {"\t-12", -12},
        {"+5", 5},
        {"9223372036854775807", INT64_MAX},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(platform::text::wholeNumber(text), value) << '"' << text << '"';
    }
}

}  // namespace
