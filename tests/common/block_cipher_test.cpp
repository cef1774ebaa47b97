// Tests of common/block_cipher: the fast cipher against a slow reference written bit by bit
// straight from the algorithm, the buffer mode (round trips, short buffers, the tail rule,
// chaining, FLAGS), SetKey's repeat and part rules, the layout of S, and the published Encrypt
// vectors of docs/security-vectors.md. The scramble and the field cipher: scramble_test.cpp.
// Nothing here may be made to pass by changing a vector: a new vector means every existing
// transfer file and encoded column breaks.
#include "common/block_cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace security {
namespace {

using Bytes = std::vector<unsigned char>;
using Keys = std::array<BlockCipher::KeySlot, BlockCipher::kRounds>;

// ---- Slow reference, one step of the algorithm text at a time ---------------------------------

// Bit k (k from 1) of a number: bit k - 1.
std::uint64_t bit(std::uint64_t value, int k) {
    return (value >> (k - 1)) & 1u;
}

std::uint32_t littleEndian32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

void putLittleEndian32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

void referenceBlock(unsigned char* block, const Keys& keys, bool decrypt) {
    std::uint32_t l = littleEndian32(block);
    std::uint32_t r = littleEndian32(block + 4);
    for (int i = 1; i <= 16; ++i) {
        const BlockCipher::KeySlot& key = keys[decrypt ? 16 - i : i - 1];
        std::uint64_t x = 0;
        for (int j = 1; j <= 48; ++j) {
            x |= bit(r, kExpansion[j - 1]) << (j - 1);
        }
        for (int b = 0; b < 6; ++b) {
            x ^= std::uint64_t{key[b]} << (8 * b);
        }
        unsigned n[9] = {};
        for (int k = 1; k <= 8; ++k) {
            unsigned v = 0;
            for (int t = 0; t < 6; ++t) {
                v |= static_cast<unsigned>(bit(x, 6 * k - 5 + t)) << t;
            }
            const unsigned column = (v >> 1) & 15;
            const unsigned row = 2 * ((v >> 5) & 1) + (v & 1);
            n[k] = kSubstitution[(k - 1) * 64 + column * 4 + row];
        }
        unsigned char fBytes[4];
        for (int m = 0; m < 4; ++m) {
            fBytes[m] = static_cast<unsigned char>((n[2 * m + 2] * 16 + n[2 * m + 1]) % 256);
        }
        const std::uint32_t f = littleEndian32(fBytes);
        std::uint32_t permuted = 0;
        for (int j = 1; j <= 32; ++j) {
            permuted |= static_cast<std::uint32_t>(bit(f, kPermutation[j - 1])) << (j - 1);
        }
        const std::uint32_t newR = l ^ permuted;
        l = r;
        r = newR;
    }
    putLittleEndian32(block, r);
    putLittleEndian32(block + 4, l);
}

// The mode, with 1-based positions as the algorithm states it.
void referenceMode(Bytes& buffer, int size, const Keys& keys, int flags, bool decrypt) {
    if (size <= 7) {
        return;
    }
    const bool chained = (flags & 1) != 0;
    if (decrypt) {
        referenceBlock(&buffer[size - 8], keys, true);
    }
    unsigned char previous[8] = {};
    for (int position = 1; position <= size - 7; position += 8) {
        unsigned char* block = &buffer[position - 1];
        unsigned char input[8];
        std::copy(block, block + 8, input);
        if (chained && !decrypt) {
            for (int i = 0; i < 8; ++i) {
                block[i] ^= previous[i];
            }
        }
        referenceBlock(block, keys, decrypt);
        if (chained && decrypt) {
            for (int i = 0; i < 8; ++i) {
                block[i] ^= previous[i];
            }
        }
        std::copy(decrypt ? input : block, (decrypt ? input : block) + 8, previous);
    }
    if (!decrypt) {
        referenceBlock(&buffer[size - 8], keys, false);
    }
}

// ---- Helpers -----------------------------------------------------------------------------------

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(n);
    for (auto& b : out) {
        b = static_cast<unsigned char>(byte(rng));
    }
    return out;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string hex(const Bytes& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Runs Encrypt or Decrypt on a copy of `input` and returns the result.
Bytes run(BlockCipher& cipher, Bytes input, bool decrypt) {
    cipher.BINDATA = input.data();
    cipher.SIZE = static_cast<std::int32_t>(input.size());
    EXPECT_TRUE(decrypt ? cipher.Decrypt() : cipher.Encrypt());
    cipher.BINDATA = nullptr;
    return input;
}

Bytes encrypt(BlockCipher& cipher, const Bytes& input) {
    return run(cipher, input, false);
}

Bytes decrypt(BlockCipher& cipher, const Bytes& input) {
    return run(cipher, input, true);
}

// ---- The fast cipher agrees with the reference -------------------------------------------------

TEST(BlockCipherReference, FastCodeMatchesTheBitByBitAlgorithm) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> sizes(0, 100);
    const std::int32_t flagChoices[] = {0, 1, 2, 3, -1, 0x7FFFFFFE};
    for (int trial = 0; trial < 400; ++trial) {
        BlockCipher cipher;
        if (trial % 5 != 0) {  // every fifth trial keeps the filler keys of the transfer file
            for (auto& slot : cipher.KEYS) {
                const Bytes random = randomBytes(rng, slot.size());
                std::copy(random.begin(), random.end(), slot.begin());
            }
        }
        cipher.FLAGS = flagChoices[trial % 6];
        const Bytes plain = randomBytes(rng, static_cast<std::size_t>(sizes(rng)));
        const int size = static_cast<int>(plain.size());

        Bytes expected = plain;
        referenceMode(expected, size, cipher.KEYS, cipher.FLAGS, false);
        const Bytes encrypted = encrypt(cipher, plain);
        ASSERT_EQ(hex(encrypted), hex(expected)) << "trial " << trial << ", size " << size;

        Bytes expectedBack = encrypted;
        referenceMode(expectedBack, size, cipher.KEYS, cipher.FLAGS, true);
        ASSERT_EQ(hex(expectedBack), hex(plain)) << "reference round trip, trial " << trial;
        ASSERT_EQ(hex(decrypt(cipher, encrypted)), hex(plain)) << "trial " << trial;
    }
}

// The round code folds S into nibbles through the layout "box, column, row"; the standard prints
// each box by row, then column. This copy is in the standard's layout.
// clang-format off
constexpr unsigned char kStandardBoxes[8][4][16] = {
    {{14,4,13,1,2,15,11,8,3,10,6,12,5,9,0,7}, {0,15,7,4,14,2,13,1,10,6,12,11,9,5,3,8},
     {4,1,14,8,13,6,2,11,15,12,9,7,3,10,5,0}, {15,12,8,2,4,9,1,7,5,11,3,14,10,0,6,13}},
    {{15,1,8,14,6,11,3,4,9,7,2,13,12,0,5,10}, {3,13,4,7,15,2,8,14,12,0,1,10,6,9,11,5},
     {0,14,7,11,10,4,13,1,5,8,12,6,9,3,2,15}, {13,8,10,1,3,15,4,2,11,6,7,12,0,5,14,9}},
    {{10,0,9,14,6,3,15,5,1,13,12,7,11,4,2,8}, {13,7,0,9,3,4,6,10,2,8,5,14,12,11,15,1},
     {13,6,4,9,8,15,3,0,11,1,2,12,5,10,14,7}, {1,10,13,0,6,9,8,7,4,15,14,3,11,5,2,12}},
    {{7,13,14,3,0,6,9,10,1,2,8,5,11,12,4,15}, {13,8,11,5,6,15,0,3,4,7,2,12,1,10,14,9},
     {10,6,9,0,12,11,7,13,15,1,3,14,5,2,8,4}, {3,15,0,6,10,1,13,8,9,4,5,11,12,7,2,14}},
    {{2,12,4,1,7,10,11,6,8,5,3,15,13,0,14,9}, {14,11,2,12,4,7,13,1,5,0,15,10,3,9,8,6},
     {4,2,1,11,10,13,7,8,15,9,12,5,6,3,0,14}, {11,8,12,7,1,14,2,13,6,15,0,9,10,4,5,3}},
    {{12,1,10,15,9,2,6,8,0,13,3,4,14,7,5,11}, {10,15,4,2,7,12,9,5,6,1,13,14,0,11,3,8},
     {9,14,15,5,2,8,12,3,7,0,4,10,1,13,11,6}, {4,3,2,12,9,5,15,10,11,14,1,7,6,0,8,13}},
    {{4,11,2,14,15,0,8,13,3,12,9,7,5,10,6,1}, {13,0,11,7,4,9,1,10,14,3,5,12,2,15,8,6},
     {1,4,11,13,12,3,7,14,10,15,6,8,0,5,9,2}, {6,11,13,8,1,4,10,7,9,5,0,15,14,2,3,12}},
    {{13,2,8,4,6,15,11,1,10,9,3,14,5,0,12,7}, {1,15,13,8,10,3,7,4,12,5,6,11,0,14,9,2},
     {7,11,4,1,9,12,14,2,0,6,10,13,15,3,5,8}, {2,1,14,7,4,10,8,13,15,12,9,0,3,5,6,11}},
};
// clang-format on

TEST(BlockCipherTables, SubstitutionLookupGivesTheStandardBoxEntry) {
    for (int box = 0; box < 8; ++box) {
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 16; ++column) {
                EXPECT_EQ(kSubstitution[box * 64 + column * 4 + row],
                          kStandardBoxes[box][row][column])
                    << "box " << box + 1 << ", row " << row << ", column " << column;
            }
        }
    }
}

// ---- The buffer mode ---------------------------------------------------------------------------

TEST(BlockCipher, NewInstanceHoldsTheFillerAndNoFlags) {
    const BlockCipher cipher;
    EXPECT_EQ(cipher.FLAGS, 0);
    EXPECT_EQ(cipher.SIZE, 0);
    EXPECT_EQ(cipher.BINDATA, nullptr);
    for (const auto& slot : cipher.KEYS) {
        for (unsigned char b : slot) {
            EXPECT_EQ(b, kKeyFiller);
        }
    }
}

TEST(BlockCipher, RoundTripsEverySizeWithAndWithoutChainingAndKey) {
    std::mt19937 rng(7);
    for (int size : {8, 24, 136, 912, 13}) {
        for (std::int32_t flags : {0, BlockCipher::kChained}) {
            for (bool keyed : {false, true}) {
                SCOPED_TRACE("size " + std::to_string(size) + ", flags " + std::to_string(flags) +
                             (keyed ? ", keyed" : ", filler keys"));
                BlockCipher cipher;
                cipher.FLAGS = flags;
                if (keyed) {
                    cipher.SetKey("chave de teste");
                }
                const Bytes plain = randomBytes(rng, static_cast<std::size_t>(size));
                const Bytes encrypted = encrypt(cipher, plain);
                if (keyed || size != 8) {  // see FillerKeysMakeTheTransformItsOwnInverse
                    EXPECT_NE(encrypted, plain);
                }
                EXPECT_EQ(decrypt(cipher, encrypted), plain);
            }
        }
    }
}

// With no key loaded all 16 round keys are equal, so decrypting a block is the same as
// encrypting it and transforming a block twice gives it back. The tail rule transforms the last
// block of a buffer whose size is a multiple of 8 twice: its last 8 bytes come out as they went
// in, and an 8-byte buffer is not changed at all. The transfer file relies on this format as it
// is (no key), so this is pinned here rather than "fixed".
TEST(BlockCipher, FillerKeysMakeTheTransformItsOwnInverse) {
    std::mt19937 rng(11);
    for (int size : {8, 16, 24, 136, 912}) {
        const Bytes plain = randomBytes(rng, static_cast<std::size_t>(size));
        BlockCipher filler;
        const Bytes encrypted = encrypt(filler, plain);
        EXPECT_EQ(Bytes(encrypted.end() - 8, encrypted.end()), Bytes(plain.end() - 8, plain.end()))
            << "size " << size;
        if (size > 8) {
            EXPECT_NE(Bytes(encrypted.begin(), encrypted.end() - 8),
                      Bytes(plain.begin(), plain.end() - 8))
                << "size " << size;
        }
        EXPECT_EQ(decrypt(filler, plain), encrypted) << "size " << size;

        BlockCipher keyed;
        keyed.SetKey("chave");
        const Bytes keyedOut = encrypt(keyed, plain);
        EXPECT_NE(Bytes(keyedOut.end() - 8, keyedOut.end()), Bytes(plain.end() - 8, plain.end()))
            << "size " << size;
    }
}

TEST(BlockCipher, BuffersOfSevenBytesOrLessAreLeftUnchanged) {
    const Bytes original = bytesOf("ABCDEFGH");
    for (std::int32_t size : {0, 1, 7, -1, -8}) {
        for (bool decrypting : {false, true}) {
            Bytes buffer = original;
            BlockCipher cipher;
            cipher.BINDATA = buffer.data();
            cipher.SIZE = size;
            EXPECT_TRUE(decrypting ? cipher.Decrypt() : cipher.Encrypt());
            EXPECT_EQ(buffer, original) << "size " << size << (decrypting ? " decrypt" : "");
        }
    }
}

TEST(BlockCipher, MissingBufferIsRefused) {
    BlockCipher cipher;
    cipher.SIZE = 8;
    EXPECT_FALSE(cipher.Encrypt());
    EXPECT_FALSE(cipher.Decrypt());
    cipher.SIZE = 7;  // nothing to do, so nothing is missing
    EXPECT_TRUE(cipher.Encrypt());
}

TEST(BlockCipher, TouchesOnlySizeBytes) {
    Bytes buffer = bytesOf("ADMINISTRADOR-and-more");
    const Bytes original = buffer;
    BlockCipher cipher;
    cipher.BINDATA = buffer.data();
    cipher.SIZE = 13;
    ASSERT_TRUE(cipher.Encrypt());
    EXPECT_EQ(Bytes(buffer.begin() + 13, buffer.end()),
              Bytes(original.begin() + 13, original.end()));
    ASSERT_TRUE(cipher.Decrypt());
    EXPECT_EQ(buffer, original);
}

TEST(BlockCipher, LastWholeBlockIsTransformedTwice) {
    const Bytes half = bytesOf("OPERADOR");
    Bytes twoHalves = half;
    twoHalves.insert(twoHalves.end(), half.begin(), half.end());
    BlockCipher cipher;
    const Bytes out = encrypt(cipher, twoHalves);
    const Bytes first(out.begin(), out.begin() + 8);
    const Bytes second(out.begin() + 8, out.end());
    EXPECT_NE(first, second);

    Bytes once = half;
    referenceBlock(once.data(), cipher.KEYS, false);
    EXPECT_EQ(first, once);
    Bytes twice = once;
    referenceBlock(twice.data(), cipher.KEYS, false);
    EXPECT_EQ(second, twice);
    // An 8-byte buffer is one block plus its tail: the same block twice.
    EXPECT_EQ(encrypt(cipher, half), twice);
}

TEST(BlockCipher, ChainingCombinesEachBlockWithThePreviousOutput) {
    const Bytes block = bytesOf("12345678");
    Bytes equalBlocks;
    for (int i = 0; i < 3; ++i) {
        equalBlocks.insert(equalBlocks.end(), block.begin(), block.end());
    }
    BlockCipher plainMode;
    BlockCipher chainedMode;
    chainedMode.FLAGS = BlockCipher::kChained;
    const Bytes unchained = encrypt(plainMode, equalBlocks);
    const Bytes chained = encrypt(chainedMode, equalBlocks);
    auto blockOf = [](const Bytes& b, int n) {
        return Bytes(b.begin() + 8 * n, b.begin() + 8 * n + 8);
    };
    // Without chaining equal blocks give equal outputs (the last one is transformed twice).
    EXPECT_EQ(blockOf(unchained, 0), blockOf(unchained, 1));
    // With chaining the first block is combined with zero, so it matches; the second does not.
    EXPECT_EQ(blockOf(chained, 0), blockOf(unchained, 0));
    EXPECT_NE(blockOf(chained, 1), blockOf(chained, 0));
}

TEST(BlockCipher, OnlyBitZeroOfFlagsHasAMeaning) {
    const Bytes plain = bytesOf("0123456789abcdefghijklmnopq");
    struct Case {
        std::int32_t flags;
        std::int32_t sameAs;
    };
    const std::vector<Case> cases = {{2, 0}, {0x7FFFFFFE, 0}, {3, 1}, {-1, 1}};
    for (const Case& c : cases) {
        BlockCipher odd;
        odd.FLAGS = c.flags;
        BlockCipher plainFlags;
        plainFlags.FLAGS = c.sameAs;
        EXPECT_EQ(encrypt(odd, plain), encrypt(plainFlags, plain)) << "FLAGS " << c.flags;
    }
}

TEST(BlockCipher, OnlyTheFirstSixBytesOfASlotTakePart) {
    const Bytes plain = bytesOf("LOGIN123");
    BlockCipher reference;
    const Bytes expected = encrypt(reference, plain);

    BlockCipher unusedBytesChanged;
    for (auto& slot : unusedBytesChanged.KEYS) {
        std::fill(slot.begin() + 6, slot.end(), 0x00);
    }
    EXPECT_EQ(encrypt(unusedBytesChanged, plain), expected);

    BlockCipher lastRoundChanged;
    lastRoundChanged.KEYS[15][5] ^= 0x80;
    EXPECT_NE(encrypt(lastRoundChanged, plain), expected);
}

// ---- SetKey ------------------------------------------------------------------------------------

Keys keysFor(std::string_view keyText) {
    BlockCipher cipher;
    cipher.SetKey(keyText);
    return cipher.KEYS;
}

TEST(BlockCipherSetKey, ShortKeysAreRepeatedTo24Characters) {
    struct Case {
        std::string key;
        std::string equivalent;
    };
    const std::string k24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const std::vector<Case> cases = {
        {"ABC", "ABCABCABCABCABCABCABCABC"},
        {"ABC   ", "ABCABCABCABCABCABCABCABC"},                // trailing blanks are clipped
        {"AB CD", "AB CDAB CDAB CDAB CDAB C"},                 // inner blanks are kept
        {"ABCDEFGHIJKLMNOPQRSTUVW", k24.substr(0, 23) + "A"},  // 23 characters
        {k24 + "beyond", k24},                                 // only 24 characters count
        {"", std::string(24, ' ')},                            // blank: taken as 24 blanks
        {"   ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysFor(c.key), keysFor(c.equivalent)) << "key \"" << c.key << '"';
    }
    EXPECT_NE(keysFor("ABC"), keysFor("ABD"));
}

// The first 6 bytes of the 16 round-key slots, in hex, slot after slot.
std::string roundKeyHex(std::string_view keyText) {
    std::string out;
    for (const BlockCipher::KeySlot& slot : keysFor(keyText)) {
        out += hex(Bytes(slot.begin(), slot.begin() + 6));
    }
    return out;
}

// Keys that always gave round keys keep exactly these: an installation's FieldKey decides what
// its encoded columns hold, so no change to SetKey may move them.
TEST(BlockCipherSetKey, KeysThatAlwaysWorkedKeepTheirRoundKeys) {
    struct Case {
        const char* what;
        std::string key;
        std::string roundKeys;
    };
    const std::vector<Case> cases = {
        {"blank", "",
         "083420000000083421000000881411000000981091000000"
         "D08091000000083421000000881411000000981091000000"
         "D80091000000F08091000000083421000000881411000000"
         "981091000000D08091000000F08290000000F08288000000"},
        {"1 character", "Z",
         "67CBCE22815267CB4E628142276B6E6480C2076D6E6484C1"
         "0F7D644404E167CB4E628142276B6E6480C2076D6E6484C1"
         "077D664484C10F7D644C04A167CB4E628142276B6E6480C2"
         "076D6E6484C10F7D644404E10F75650C04A10B75750844A1"},
        {"12 characters", "Chave-12-car",
         "0876A40953344A3C68BA032C28751190784A9F1419A5B11C"
         "D030D5421D4E483669A10138A4153382124A9E18D8B4120C"
         "DD5083318A84E188F5502A516B3429A9A13CA8341DC2594A"
         "9C1499A5129ED490F1329C4DF483D0443A74F1D28D7C23B4"},
        {"23 characters", "Chave da Empresa 23 car",
         "0836240942050A3C28B0100C08741188384C9D141104591C"
         "D010D5031C1608B625AB2A2088160318C1588818B3C7F202"
         "DC04118502DEF410D1369C094896238A8040AC1A13CC4008"
         "9848DB01D488D1C991411005F7C284080AA472C3C8183404"},
        {"24 characters (the built-in key)", "Qm7#vRt2Lx9@pKd4!Wz8Hn3$",
         "28B68CB34B526A322AC3F90E282C1B61999E9C5C19629AD7"
         "D550C1760AF52A206488915008253946C20E9A1421711C80"
         "181C9024AE0958D03150157029B56723A268861F0D541340"
         "8A70F294A68615ADB1702D09DAD6540831F2BB90C84A0730"},
        {"25 characters", "Chave da Empresa 25 cars!",
         "0836240942050A3C28B0100C08741188384C9D141104591C"
         "D010D5031C1608B625AB2A2088160318C1588818B3C7F202"
         "DC04118502DEF410D1369C0948B6218A8940AC1613CC401A"
         "9818DB23D488D0C991411045F7C2900C8AA4F0C3C81834C4"},
        {"3 blanks, then 3 characters", "   abc",
         "28B42000002028362108400088141B014000981891010000"
         "D4C09100020008342B014000881C110900009C5091004200"
         "D840D1801004F1819100080C48BC21090000AC5611084000"
         "9910DB014200D08995110000F6C290002200F0E2C8001014"},
        {"2 blanks, then 16 characters", "  Chave da Empresa",
         "09A4280A50002035238012228A1C18B0000C187091803848"
         "D5841104111C09A421134016881615AB2A0098108310C358"
         "582091E21944F48411040ADE483E61410128A05513801282"
         "9B1898B0020D50E095103868F58610043114B0E388124390"},
        {"blank inside and at the end", "ab cd   ",
         "48362201022008B42908400C8C16110158009C10D3010014"
         "D089D1020A00283C2988300888541908510C9D1091015806"
         "D84991902208F3C09110B108683C23900000A85C19882008"
         "995099005108D58095011006F482D4200804F3E28810B000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundKeyHex(c.key), c.roundKeys) << c.what;
    }
}

// SetKey's steps after the repeat, bit by bit: the round keys of a text that is already the 24
// characters the key is taken as. Part p (0-2) gives rounds 1-5, 6-10 and 11-16.
Keys referenceKeysOf24(std::string_view text24) {
    EXPECT_EQ(text24.size(), 24u);
    Keys keys;
    for (BlockCipher::KeySlot& slot : keys) {
        slot.fill(kKeyFiller);
    }
    int round = 0;
    for (int part = 0; part < 3; ++part) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text24.data() + 8 * part);
        const std::uint64_t block =
            std::uint64_t{littleEndian32(bytes)} | std::uint64_t{littleEndian32(bytes + 4)} << 32;
        std::uint64_t c = 0;
        std::uint64_t d = 0;
        for (int i = 1; i <= 28; ++i) {
            c |= bit(block, kInitialPermutation[i - 1]) << (i - 1);
            d |= bit(block, kInitialPermutation[28 + i - 1]) << (i - 1);
        }
        const int last = part == 0 ? 5 : part == 1 ? 10 : 16;
        for (; round < last; ++round) {
            for (int s = 0; s < kShiftSchedule[round]; ++s) {
                c = ((c << 1) | bit(c, 28)) & 0x0FFFFFFF;
                d = ((d << 1) | bit(d, 28)) & 0x0FFFFFFF;
            }
            const std::uint64_t cd = c | d << 28;
            std::uint64_t subkey = 0;
            for (int j = 1; j <= 48; ++j) {
                subkey |= bit(cd, kPermutedChoice2[j - 1]) << (j - 1);
            }
            for (int b = 0; b < 6; ++b) {
                keys[round][b] = static_cast<unsigned char>(subkey >> (8 * b));
            }
        }
    }
    return keys;
}

// The repeat ends for every key, and a key that stops growing (its leading blanks fill every
// place the repeat would add to) is taken as it stands. Before, such keys (twelve blanks and "x",
// a FieldKey written in quotes) made SetKey loop for ever. Keys that always worked are in the
// table too, so the reference above is checked against the pinned round keys' rule.
TEST(BlockCipherSetKey, EveryKeyEndsTakenAsTheTwentyFourCharactersItGrowsTo) {
    struct Case {
        const char* what;
        std::string key;
        std::string takenAs;  // 24 characters
    };
    const std::string blanks12(12, ' ');
    const std::vector<Case> cases = {
        {"blank", "", std::string(24, ' ')},
        {"30 blanks", std::string(30, ' '), std::string(24, ' ')},
        {"1 character", "Z", std::string(24, 'Z')},
        {"12 characters", "Chave-12-car", "Chave-12-carChave-12-car"},
        {"23 characters", "Chave da Empresa 23 car", "Chave da Empresa 23 carC"},
        {"24 characters", "Qm7#vRt2Lx9@pKd4!Wz8Hn3$", "Qm7#vRt2Lx9@pKd4!Wz8Hn3$"},
        {"25 characters", "Chave da Empresa 25 cars!", "Chave da Empresa 25 cars"},
        {"blank-led, 6 characters", "   abc", "   abc   abc   abc   abc"},
        {"blank-led, 12 characters", "   Chave-123", "   Chave-123   Chave-123"},
        {"blank-led, 24 characters", "  Chave da Empresa 24 ca", "  Chave da Empresa 24 ca"},
        {"blank-led, 25 characters", " Chave da Empresa 25 cars", " Chave da Empresa 25 car"},
        // These never ended before.
        {"twelve blanks and x", blanks12 + "x", blanks12 + "x" + std::string(11, ' ')},
        {"twelve blanks and x, padded", blanks12 + "x" + blanks12,
         blanks12 + "x" + std::string(11, ' ')},
        {"blank-led, 23 characters", " Chave da Empresa 23 ca", " Chave da Empresa 23 ca "},
        {"blank-led, 20 characters", std::string(10, ' ') + "Chave-0123",
         std::string(10, ' ') + "Chave-0123" + std::string(4, ' ')},
        {"grows, then stops", "    x", "    x    x    x    x    "},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.takenAs.size(), 24u) << c.what;
        EXPECT_EQ(keysFor(c.key), referenceKeysOf24(c.takenAs)) << c.what;
    }
}

TEST(BlockCipherSetKey, BlankKeyStillReplacesTheFiller) {
    const Keys blank = keysFor("");
    const BlockCipher fresh;
    for (int round = 0; round < 16; ++round) {
        EXPECT_NE(Bytes(blank[round].begin(), blank[round].begin() + 6),
                  Bytes(fresh.KEYS[round].begin(), fresh.KEYS[round].begin() + 6))
            << "slot " << round + 1;
    }
}

TEST(BlockCipherSetKey, WritesOnlyTheFirstSixBytesOfEachSlot) {
    for (const auto& slot : keysFor("qualquer chave")) {
        for (int i = 6; i < BlockCipher::kSlotBytes; ++i) {
            EXPECT_EQ(slot[i], kKeyFiller);
        }
    }
}

// Each 8-character part feeds only its own rounds.
TEST(BlockCipherSetKey, EachPartGivesItsOwnRounds) {
    const std::string base = "AAAAAAAABBBBBBBBCCCCCCCC";
    for (int part = 0; part < 3; ++part) {
        std::string changed = base;
        changed[part * 8 + 3] = 'Z';
        const Keys a = keysFor(base);
        const Keys b = keysFor(changed);
        const int first = part == 0 ? 0 : part == 1 ? 5 : 10;
        const int last = part == 0 ? 4 : part == 1 ? 9 : 15;
        bool anyOwnSlotChanged = false;
        for (int round = 0; round < 16; ++round) {
            if (round < first || round > last) {
                EXPECT_EQ(a[round], b[round]) << "part " << part + 1 << ", slot " << round + 1;
            } else {
                anyOwnSlotChanged = anyOwnSlotChanged || a[round] != b[round];
            }
        }
        EXPECT_TRUE(anyOwnSlotChanged) << "part " << part + 1;
    }
}

// With three equal parts a slot depends only on the rotation reached within its part: the
// schedule's running sums are 1 2 4 6 8 | 2 4 6 7 9 | 2 4 6 8 10 11.
TEST(BlockCipherSetKey, EachPartRestartsTheRotation) {
    const Keys keys = keysFor("Segredo1");  // repeated: three equal parts
    const std::vector<std::pair<int, int>> equalSlots = {{6, 2},  {7, 3},  {8, 4}, {11, 2},
                                                         {12, 3}, {13, 4}, {14, 5}};
    for (auto [slot, same] : equalSlots) {
        EXPECT_EQ(keys[slot - 1], keys[same - 1]) << "slot " << slot << " vs " << same;
    }
    EXPECT_NE(keys[8], keys[7]);  // slot 9 (running sum 7) is new
    EXPECT_NE(keys[15], keys[14]);
}

TEST(BlockCipherSetKey, KeyedCipherDiffersFromTheFillerAndRoundTrips) {
    const Bytes plain = bytesOf("senha secreta 123");
    BlockCipher filler;
    BlockCipher keyed;
    keyed.SetKey("outra chave");
    const Bytes encrypted = encrypt(keyed, plain);
    EXPECT_NE(encrypted, encrypt(filler, plain));
    EXPECT_EQ(decrypt(keyed, encrypted), plain);
    EXPECT_NE(decrypt(filler, encrypted), plain);
}

// ---- Published vectors -------------------------------------------------------------------------

// The same values as docs/security-vectors.md (filler keys, FLAGS 0). They pin the format: if a
// change to the cipher alters them, every existing transfer file becomes unreadable.
struct Vector {
    const char* name;
    Bytes input;
    const char* encryptedHex;
};

const std::vector<Vector>& publishedVectors() {
    static const std::vector<Vector> vectors = {
        // Unchanged: with filler keys a block transformed twice comes back (see
        // FillerKeysMakeTheTransformItsOwnInverse); the 16-byte vector pins the rounds.
        {"8-byte block", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
        {"16-byte buffer",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32,
          0x10},
         "D6026E66CE43B4C1FEDCBA9876543210"},
        {"13-byte buffer", bytesOf("ADMINISTRADOR"), "2650E768A84E0202D46C7D7560"},
    };
    return vectors;
}

TEST(BlockCipherVectors, EncryptStillProducesThePublishedVectors) {
    for (const Vector& v : publishedVectors()) {
        BlockCipher cipher;
        const Bytes encrypted = encrypt(cipher, v.input);
        EXPECT_EQ(hex(encrypted), v.encryptedHex) << v.name;
        EXPECT_EQ(decrypt(cipher, encrypted), v.input) << v.name;
    }
}

TEST(BlockCipherVectors, DocumentShowsTheSameVectors) {
    const auto doc =
        std::filesystem::path(TAVOLEN_SOURCE_DIR) / "docs/security-vectors.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << "cannot read " << doc;
    std::stringstream text;
    text << in.rdbuf();
    for (const Vector& v : publishedVectors()) {
        EXPECT_NE(text.str().find(v.encryptedHex), std::string::npos) << v.name;
        EXPECT_NE(text.str().find(hex(v.input)), std::string::npos) << v.name;
    }
}

}  // namespace
}  // namespace security
