// The fast implementation of BlockCipher (block_cipher.h). The rounds use no bit loops: E is a
// rotation plus byte masks and S and P are folded into eight combined tables built at compile
// time. The slow bit-by-bit form of the same algorithm lives only in
// tests/common/block_cipher_test.cpp, which checks this one against it; SetKey runs once per
// key and stays bit by bit here. Throughput is measured by bench/cipher_bench.cpp.
#include "common/block_cipher.h"

#include <bit>
#include <string>

namespace security {
namespace {

// Why this works (the state is kept rotated left by one bit, as r' = rotl(R, 1)):
// E gives group k (k = 1..8) the bits 4k-4 .. 4k+1 of R, counted from 1 and wrapping round (bit
// 0 is bit 32), lowest first; in r', counted from 0, those are the bits 4k-4 .. 4k+1. So groups 1,
// 3, 5, 7 sit at bits 0, 8, 16, 24 of r' and groups 2, 4, 6, 8 at the same places of rotr(r', 4).
// One XOR of each word with the round key's groups laid out the same way, and masks of 0x3F, give
// all eight S inputs. P is linear, so P of the whole S output is the XOR of P applied to each box's
// nibble alone: kSp[k][v] holds that, rotated left by one like the state, for box k and group value
// v.
using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr bool substitutionFitsNibbles() {
    for (std::uint8_t value : kSubstitution) {
        if (value > 15) {
            return false;
        }
    }
    return true;
}
static_assert(substitutionFitsNibbles(),
              "kSp folds the S outputs as nibbles; a value above 15 would carry into the next box");

constexpr SpTables buildSpTables() {
    SpTables tables{};
    for (int box = 0; box < 8; ++box) {
        for (std::uint32_t v = 0; v < 64; ++v) {
            const std::uint32_t column = (v >> 1) & 15;
            const std::uint32_t row = 2 * ((v >> 5) & 1) + (v & 1);
            const std::uint32_t nibble = kSubstitution[box * 64 + column * 4 + row];
            const std::uint32_t f = nibble << (4 * box);
            std::uint32_t permuted = 0;
            for (int j = 0; j < 32; ++j) {
                permuted |= ((f >> (kPermutation[j] - 1)) & 1u) << j;
            }
            tables[box][v] = std::rotl(permuted, 1);
        }
    }
    return tables;
}

constexpr SpTables kSp = buildSpTables();

// One round key laid out for the rotated state: `odd` holds groups 1, 3, 5, 7 at bytes 0-3 and
// `even` groups 2, 4, 6, 8.
struct RoundKey {
    std::uint32_t odd;
    std::uint32_t even;
};

using Schedule = std::array<RoundKey, BlockCipher::kRounds>;

RoundKey layOut(const BlockCipher::KeySlot& slot) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= std::uint64_t{slot[i]} << (8 * i);
    }
    std::uint32_t group[8];
    for (int k = 0; k < 8; ++k) {
        group[k] = static_cast<std::uint32_t>(bits >> (6 * k)) & 0x3F;
    }
    return {group[0] | group[2] << 8 | group[4] << 16 | group[6] << 24,
            group[1] | group[3] << 8 | group[5] << 16 | group[7] << 24};
}

// The keys in the order the rounds take them: K1..K16 to encrypt, K16..K1 to decrypt. Built on
// every call so that KEYS changed between calls always takes effect (design note 1); it costs
// about as much as one block.
Schedule schedule(const std::array<BlockCipher::KeySlot, BlockCipher::kRounds>& keys,
                  bool decrypt) {
    Schedule s;
    for (int i = 0; i < BlockCipher::kRounds; ++i) {
        s[i] = layOut(keys[decrypt ? BlockCipher::kRounds - 1 - i : i]);
    }
    return s;
}

inline std::uint32_t load32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void store32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The round function on the rotated state.
inline std::uint32_t roundF(std::uint32_t r, const RoundKey& key) {
    const std::uint32_t a = r ^ key.odd;
    const std::uint32_t b = std::rotr(r, 4) ^ key.even;
    return kSp[0][a & 0x3F] ^ kSp[2][(a >> 8) & 0x3F] ^ kSp[4][(a >> 16) & 0x3F] ^
           kSp[6][(a >> 24) & 0x3F] ^ kSp[1][b & 0x3F] ^ kSp[3][(b >> 8) & 0x3F] ^
           kSp[5][(b >> 16) & 0x3F] ^ kSp[7][(b >> 24) & 0x3F];
}

// The 16 rounds on a block given as its two little-endian halves; the result is written back
// into the same two words in output order (R first, then L). Two rounds per step so that the
// halves never need swapping.
inline void transformWords(std::uint32_t& first, std::uint32_t& second, const Schedule& keys) {
    std::uint32_t l = std::rotl(first, 1);
    std::uint32_t r = std::rotl(second, 1);
    for (int i = 0; i < BlockCipher::kRounds; i += 2) {
        l ^= roundF(r, keys[i]);
        r ^= roundF(l, keys[i + 1]);
    }
    first = std::rotr(r, 1);
    second = std::rotr(l, 1);
}

// Two independent blocks at once: each round of one block waits on its table loads, and the
// other block's round fills that time: about 1.6 times the throughput of one block at a time.
inline void transformPair(unsigned char* p, const Schedule& keys) {
    std::uint32_t l1 = std::rotl(load32(p), 1);
    std::uint32_t r1 = std::rotl(load32(p + 4), 1);
    std::uint32_t l2 = std::rotl(load32(p + 8), 1);
    std::uint32_t r2 = std::rotl(load32(p + 12), 1);
    for (int i = 0; i < BlockCipher::kRounds; i += 2) {
        l1 ^= roundF(r1, keys[i]);
        l2 ^= roundF(r2, keys[i]);
        r1 ^= roundF(l1, keys[i + 1]);
        r2 ^= roundF(l2, keys[i + 1]);
    }
    store32(p, std::rotr(r1, 1));
    store32(p + 4, std::rotr(l1, 1));
    store32(p + 8, std::rotr(r2, 1));
    store32(p + 12, std::rotr(l2, 1));
}

inline void transformAt(unsigned char* p, const Schedule& keys) {
    std::uint32_t first = load32(p);
    std::uint32_t second = load32(p + 4);
    transformWords(first, second, keys);
    store32(p, first);
    store32(p + 4, second);
}

// `count` unchained blocks from p on, in pairs.
void transformBlocks(unsigned char* p, std::int32_t count, const Schedule& keys) {
    std::int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        transformPair(p + i * BlockCipher::kBlockBytes, keys);
    }
    if (i < count) {
        transformAt(p + i * BlockCipher::kBlockBytes, keys);
    }
}

}  // namespace

BlockCipher::BlockCipher() {
    for (KeySlot& slot : KEYS) {
        slot.fill(kKeyFiller);
    }
}

bool BlockCipher::Encrypt() {
    if (SIZE < kBlockBytes) {
        return true;
    }
    if (BINDATA == nullptr) {
        return false;
    }
    const Schedule keys = schedule(KEYS, false);
    const bool chained = (FLAGS & kChained) != 0;
    if (chained) {
        std::uint32_t previousFirst = 0;
        std::uint32_t previousSecond = 0;
        for (std::int32_t at = 0; at <= SIZE - kBlockBytes; at += kBlockBytes) {
            unsigned char* p = BINDATA + at;
            std::uint32_t first = load32(p) ^ previousFirst;
            std::uint32_t second = load32(p + 4) ^ previousSecond;
            transformWords(first, second, keys);
            store32(p, first);
            store32(p + 4, second);
            previousFirst = first;
            previousSecond = second;
        }
    } else {
        transformBlocks(BINDATA, SIZE / kBlockBytes, keys);
    }
    transformAt(BINDATA + (SIZE - kBlockBytes), keys);
    return true;
}

bool BlockCipher::Decrypt() {
    if (SIZE < kBlockBytes) {
        return true;
    }
    if (BINDATA == nullptr) {
        return false;
    }
    const Schedule keys = schedule(KEYS, true);
    const bool chained = (FLAGS & kChained) != 0;
    transformAt(BINDATA + (SIZE - kBlockBytes), keys);
    if (!chained) {
        transformBlocks(BINDATA, SIZE / kBlockBytes, keys);
        return true;
    }
    std::uint32_t previousFirst = 0;
    std::uint32_t previousSecond = 0;
    for (std::int32_t at = 0; at <= SIZE - kBlockBytes; at += kBlockBytes) {
        unsigned char* p = BINDATA + at;
        const std::uint32_t cipherFirst = load32(p);
        const std::uint32_t cipherSecond = load32(p + 4);
        std::uint32_t first = cipherFirst;
        std::uint32_t second = cipherSecond;
        transformWords(first, second, keys);
        store32(p, first ^ previousFirst);
        store32(p + 4, second ^ previousSecond);
        previousFirst = cipherFirst;
        previousSecond = cipherSecond;
    }
    return true;
}

namespace {

constexpr std::size_t kKeyTextChars = 24;
constexpr std::size_t kPartChars = 8;

std::size_t clippedLength(const std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? 0 : last + 1;
}

// Bit `k` (1-based, design note 2) of an 8-byte key part.
std::uint32_t keyBit(const unsigned char* part, int k) {
    return (part[(k - 1) / 8] >> ((k - 1) % 8)) & 1u;
}

std::uint32_t rotateLeft28(std::uint32_t half, int count) {
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFFu;
}

}  // namespace

void BlockCipher::SetKey(std::string_view keyText) {
    std::string key(keyText.substr(0, kKeyTextChars));
    key.resize(kKeyTextChars, ' ');
    // Each round appends the text's first (24 - length) characters after its clipped text. When
    // those are all blanks (a text led by enough blanks: twelve blanks and "x", or a FieldKey
    // written in quotes) the round gives back the very same text, so the repeat used to spin for
    // ever; it stops there and the key is taken as it stands. A blank key never grows either.
    // Keys whose repeat reached 24 before go through exactly the same rounds as they always did.
    std::size_t length = clippedLength(key);
    while (length > 0 && length < kKeyTextChars) {
        key = key.substr(0, length) + key;
        key.resize(kKeyTextChars);
        const std::size_t grown = clippedLength(key);
        if (grown == length) {
            break;
        }
        length = grown;
    }

    // Rounds 1-5, 6-10 and 11-16 (0-based: up to 4, 9 and 15) take parts 1, 2 and 3.
    constexpr std::array<int, 3> kLastRoundOfPart = {4, 9, 15};
    int round = 0;
    for (std::size_t part = 0; part < 3; ++part) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(key.data() + part * kPartChars);
        std::uint32_t c = 0;
        std::uint32_t d = 0;
        for (int i = 0; i < 28; ++i) {
            c |= keyBit(bytes, kInitialPermutation[i]) << i;
            d |= keyBit(bytes, kInitialPermutation[28 + i]) << i;
        }
        for (; round <= kLastRoundOfPart[part]; ++round) {
            c = rotateLeft28(c, kShiftSchedule[round]);
            d = rotateLeft28(d, kShiftSchedule[round]);
            const std::uint64_t cd = std::uint64_t{c} | std::uint64_t{d} << 28;
            std::uint64_t subkey = 0;
            for (int j = 0; j < 48; ++j) {
                subkey |= ((cd >> (kPermutedChoice2[j] - 1)) & 1u) << j;
            }
            for (int i = 0; i < 6; ++i) {
                KEYS[round][i] = static_cast<unsigned char>(subkey >> (8 * i));
            }
        }
    }
}

}  // namespace security
