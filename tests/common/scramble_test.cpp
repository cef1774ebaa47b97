// Tests of common/scramble: the word rule of wx_ScrambleText and its toggle, the encoded form
// and the toggle of wx_CryptField (marker, letters, 64-byte limit, texts that start with the
// marker, other keys), the two together as an import uses them, calls from several threads, and
// the published vectors of docs/security-vectors.md. The block cipher alone:
// block_cipher_test.cpp.
#include "common/scramble.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace security {
namespace {

const std::string kBlanks256(256, ' ');

std::string padded(std::string text, std::size_t n = 256) {
    text.resize(n, ' ');
    return text;
}

std::string hex(std::string_view bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// ---- wx_ScrambleText ---------------------------------------------------------------------------

TEST(ScrambleText, CombinesEveryWordThatStartsInTheClippedText) {
    struct Case {
        std::string text;
        std::size_t scrambledBytes;  // bytes 1..n are combined, the rest stay as padded
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"     ", 0},
        {"A", 4},
        {"ABCD", 4},
        {"ABCD    ", 4},     // trailing blanks do not count
        {"ADMIN", 8},        // five characters: bytes 1 to 8
        {"    A", 8},        // leading blanks do
        {"AB CD EF G", 12},  // inner blanks too
        {std::string(256, 'x'), 256},
        {std::string(300, 'x'), 256},  // only 256 bytes are taken
    };
    const std::uint32_t value = scrambleValue();
    for (const Case& c : cases) {
        const std::string result = wx_ScrambleText(c.text);
        ASSERT_EQ(result.size(), 256u);
        const std::string expectedPlain = padded(c.text.substr(0, 256));
        for (std::size_t i = 0; i < 256; ++i) {
            const auto plain = static_cast<unsigned char>(expectedPlain[i]);
            const auto expected = i < c.scrambledBytes
                                      ? static_cast<unsigned char>(plain ^ (value >> (8 * (i % 4))))
                                      : plain;
            ASSERT_EQ(static_cast<unsigned char>(result[i]), expected)
                << "text \"" << c.text.substr(0, 12) << "\", byte " << i + 1;
        }
    }
}

TEST(ScrambleText, BlankTextGivesBlanks) {
    EXPECT_EQ(wx_ScrambleText(""), kBlanks256);
    EXPECT_EQ(wx_ScrambleText("   "), kBlanks256);
}

TEST(ScrambleText, TwiceGivesTheTextBack) {
    const std::vector<std::string> texts = {
        "",
        "ADMIN",
        "Jo\xE3o da Silva",  // cp1252 bytes above 127
        "senha#1 ",
        "ab",
        std::string("\x00\x01\x02\x7F", 4),
        std::string(128, 'Z'),
        std::string(256, '\xFF'),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(wx_ScrambleText(wx_ScrambleText(text)), padded(text)) << "text " << hex(text);
    }
}

// An import passes scrambled logins and passwords to wx_CryptField, which would take one that
// starts with the marker for an encoded text. The scramble value keeps that to texts starting
// with byte 0x8D, which cp1252 leaves undefined.
TEST(ScrambleText, ScrambledTextStartsWithTheMarkerOnlyFromAnUndefinedByte) {
    for (int first = 0; first < 256; ++first) {
        const std::string text = std::string(1, static_cast<char>(first)) + "LOGIN";
        const bool marker = static_cast<unsigned char>(wx_ScrambleText(text)[0]) == kEncodedMarker;
        EXPECT_EQ(marker, first == 0x8D) << "first byte " << first;
    }
}

// ---- wx_CryptField -----------------------------------------------------------------------------

TEST(CryptField, EncodesAsTheMarkerAnd128LettersThenBlanks) {
    const std::string encoded = wx_CryptField("ADMIN");
    ASSERT_EQ(encoded.size(), 256u);
    EXPECT_EQ(static_cast<unsigned char>(encoded[0]), kEncodedMarker);
    for (std::size_t i = 1; i < kEncodedChars; ++i) {
        EXPECT_TRUE(encoded[i] >= 'A' && encoded[i] <= 'P') << "character " << i + 1;
    }
    EXPECT_EQ(encoded.substr(kEncodedChars), std::string(127, ' '));
    EXPECT_EQ(wx_CryptField(encoded), padded("ADMIN"));
}

TEST(CryptField, DecodingGivesBackTheFirst64BytesPadded) {
    std::string allBytes;
    for (int b = 1; b <= 64; ++b) {
        allBytes += static_cast<char>(b * 4 - 1);
    }
    const std::vector<std::string> texts = {
        "", "ADMIN", "   leading", "Jo\xE3o da Silva", std::string(64, 'x'), allBytes,
    };
    for (const std::string& text : texts) {
        const std::string encoded = wx_CryptField(text);
        EXPECT_EQ(wx_CryptField(encoded), padded(text)) << "text " << hex(text);
        // Callers keep only the marker and the letters: that is all decoding reads.
        EXPECT_EQ(wx_CryptField(encoded.substr(0, kEncodedChars)), padded(text))
            << "text " << hex(text);
    }
}

TEST(CryptField, TextLongerThan64KeepsOnly64) {
    const std::string first64 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+";
    ASSERT_EQ(first64.size(), 64u);
    const std::string longer = first64 + "lost after the 64th character";
    EXPECT_EQ(wx_CryptField(longer), wx_CryptField(first64));
    EXPECT_EQ(wx_CryptField(wx_CryptField(longer)), padded(first64));
}

// A decoded result is 64 bytes and 192 blanks; an encoded one would be the marker, letters and
// 127 blanks. Any characters after the marker are accepted (taken modulo 256).
TEST(CryptField, TextStartingWithTheMarkerIsDecoded) {
    const std::string marker(1, static_cast<char>(kEncodedMarker));
    const std::vector<std::string> texts = {
        marker + "ADMIN",
        marker,
        marker + std::string(128, 'z'),
        marker + "ABCDEFGHIJKLMNOP",
    };
    for (const std::string& text : texts) {
        const std::string result = wx_CryptField(text);
        ASSERT_EQ(result.size(), 256u);
        EXPECT_EQ(result.substr(64), std::string(192, ' ')) << "text " << hex(text);
    }

    // Letters A-P after the marker decode to bytes that encode back to the same letters.
    std::string letters = marker;
    for (int i = 0; i < 8; ++i) {
        letters += "ABCDEFGHIJKLMNOP";
    }
    const std::string decoded = wx_CryptField(letters);
    ASSERT_NE(static_cast<unsigned char>(decoded[0]), kEncodedMarker);
    EXPECT_EQ(wx_CryptField(decoded), padded(letters));
}

TEST(CryptField, OtherKeyGivesOtherLettersAndNeedsTheSameKeyBack) {
    const std::string text = "operador";
    const std::string withOther = wx_CryptField(text, "chave de outra instala\xE7\xE3o");
    EXPECT_NE(withOther, wx_CryptField(text));
    EXPECT_EQ(wx_CryptField(withOther, "chave de outra instala\xE7\xE3o"), padded(text));
    EXPECT_NE(wx_CryptField(withOther), padded(text));
    EXPECT_EQ(wx_CryptField(text, defaultFieldKey()), wx_CryptField(text));
}

TEST(CryptField, DefaultKeyFitsItsLimit) {
    EXPECT_FALSE(defaultFieldKey().empty());
    EXPECT_LE(defaultFieldKey().size(), 40u);
}

// What an import stores for a login taken from the transfer file: the scrambled text, encoded.
TEST(CryptField, EncodesScrambledTextsAndGivesThemBack) {
    for (const std::string login : {"ADMIN", "maria", "Jo\xE3o", "x"}) {
        const std::string scrambled = wx_ScrambleText(login).substr(0, 128);
        const std::string stored = wx_CryptField(scrambled).substr(0, kEncodedChars);
        EXPECT_EQ(static_cast<unsigned char>(stored[0]), kEncodedMarker) << login;
        const std::string back = wx_CryptField(stored);
        EXPECT_EQ(wx_ScrambleText(back.substr(0, 64)), padded(login)) << login;
    }
}

// ---- Several threads ---------------------------------------------------------------------------

TEST(ScrambleAndCryptField, GiveTheSameResultsFromSeveralThreads) {
    const std::vector<std::string> texts = {"ADMIN", "maria", "Jo\xE3o", "supervisor", ""};
    std::vector<std::string> expectedScramble;
    std::vector<std::string> expectedCrypt;
    for (const std::string& t : texts) {
        expectedScramble.push_back(wx_ScrambleText(t));
        expectedCrypt.push_back(wx_CryptField(t));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::size_t k = (i + t) % texts.size();
                if (wx_ScrambleText(texts[k]) != expectedScramble[k] ||
                    wx_CryptField(texts[k]) != expectedCrypt[k]) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// ---- Published vectors -------------------------------------------------------------------------

// The same values as docs/security-vectors.md. They pin what the transfer file and the encoded
// SQL columns hold: if a change alters them, existing files and columns become unreadable.
constexpr const char* kScrambledAdminHex = "D318AAE8DC7CC781";  // bytes 1-8; the rest blanks
constexpr const char* kEncodedAdminLetters =
    "JKGCLOLJKBNGMPILFNEINFEEEGDGEFPBFNEINFEEEGDGEFPBFNEINFEEEGDGEFPBFNEINFEEEGDGEFPB"
    "FNEINFEEEGDGEFPBFNEINFEEEGDGEFPBBFOPLFKFEMKIFDMB";

TEST(ScrambleVectors, StillProducesThePublishedVectors) {
    const std::string scrambled = wx_ScrambleText("ADMIN");
    EXPECT_EQ(hex(scrambled.substr(0, 8)), kScrambledAdminHex);
    EXPECT_EQ(scrambled.substr(8), std::string(248, ' '));

    const std::string encoded = wx_CryptField("ADMIN");
    EXPECT_EQ(static_cast<unsigned char>(encoded[0]), kEncodedMarker);
    EXPECT_EQ(encoded.substr(1, 128), kEncodedAdminLetters);
}

TEST(ScrambleVectors, DocumentShowsTheSameVectors) {
    const auto doc =
        std::filesystem::path(TAVOLEN_SOURCE_DIR) / "docs/security-vectors.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << "cannot read " << doc;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(kScrambledAdminHex), std::string::npos);
    EXPECT_NE(text.str().find(kEncodedAdminLetters), std::string::npos);
}

}  // namespace
}  // namespace security
