// The security format's block cipher (in common/ with the field cipher, see scramble.h): 16 rounds on 8-byte blocks and the buffer mode with its
// tail rule. The transfer file encrypts its rows with it (no key, no chaining); the field cipher
// (scramble.h) uses it keyed on 64-byte buffers. It works on bytes only: converting texts to and
// from cp1252 is the callers' job (platform/text.h). No locks here: an instance belongs to one
// thread. The reference vectors are in docs/security-vectors.md.
//
// Design notes
//  1. The properties `BINDATA`, `SIZE`, `FLAGS` and `KEYS` are plain public members, as the
//     application's code sets them one by one before calling `Encrypt`/`Decrypt`. Nothing is
//     cached from them between calls: changing `KEYS` takes effect at the next call.
//  2. Bit k of a byte string (k from 1) is bit (k - 1) mod 8, counted from the least significant
//     bit, of byte (k - 1) div 8; 32- and 48-bit values are little-endian. Every table below
//     selects bits with that numbering.
//  3. No initial or final permutation is applied to data blocks; the initial permutation only
//     picks key bits in `SetKey`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace security {

// ---- Format constants -------------------------------------------------------------------------
// These values are part of the transfer-file format and of the encoded SQL columns: both tools and
// the security service must use the same ones. Changing any of them makes every existing transfer
// file and every encoded column unreadable.

// The byte every key slot of a new cipher holds. The transfer file loads no key, so its 16 round
// keys are six of these bytes each.
inline constexpr unsigned char kKeyFiller = 0x5A;

// The substitution table S: 8 boxes x 16 columns x 4 rows, stored box by box, column by column,
// row by row, so the entry for box k (0-7), column c, row r is kSubstitution[k * 64 + c * 4 + r].
// The values are the eight S-boxes of the Data Encryption Standard (FIPS 46-3), S[k][c][r] being
// the standard's entry in row r, column c of box k+1. Every value is below 16; the round code
// relies on that (it builds its combined tables from nibbles).
// clang-format off
inline constexpr std::array<std::uint8_t, 512> kSubstitution = {
    // box 1: columns 0-3, 4-7, 8-11, 12-15, four rows each
    14,  0,  4, 15,  4, 15,  1, 12, 13,  7, 14,  8,  1,  4,  8,  2,
     2, 14, 13,  4, 15,  2,  6,  9, 11, 13,  2,  1,  8,  1, 11,  7,
     3, 10, 15,  5, 10,  6, 12, 11,  6, 12,  9,  3, 12, 11,  7, 14,
     5,  9,  3, 10,  9,  5, 10,  0,  0,  3,  5,  6,  7,  8,  0, 13,
    // box 2
    15,  3,  0, 13,  1, 13, 14,  8,  8,  4,  7, 10, 14,  7, 11,  1,
     6, 15, 10,  3, 11,  2,  4, 15,  3,  8, 13,  4,  4, 14,  1,  2,
     9, 12,  5, 11,  7,  0,  8,  6,  2,  1, 12,  7, 13, 10,  6, 12,
    12,  6,  9,  0,  0,  9,  3,  5,  5, 11,  2, 14, 10,  5, 15,  9,
    // box 3
    10, 13, 13,  1,  0,  7,  6, 10,  9,  0,  4, 13, 14,  9,  9,  0,
     6,  3,  8,  6,  3,  4, 15,  9, 15,  6,  3,  8,  5, 10,  0,  7,
     1,  2, 11,  4, 13,  8,  1, 15, 12,  5,  2, 14,  7, 14, 12,  3,
    11, 12,  5, 11,  4, 11, 10,  5,  2, 15, 14,  2,  8,  1,  7, 12,
    // box 4
     7, 13, 10,  3, 13,  8,  6, 15, 14, 11,  9,  0,  3,  5,  0,  6,
     0,  6, 12, 10,  6, 15, 11,  1,  9,  0,  7, 13, 10,  3, 13,  8,
     1,  4, 15,  9,  2,  7,  1,  4,  8,  2,  3,  5,  5, 12, 14, 11,
    11,  1,  5, 12, 12, 10,  2,  7,  4, 14,  8,  2, 15,  9,  4, 14,
    // box 5
     2, 14,  4, 11, 12, 11,  2,  8,  4,  2,  1, 12,  1, 12, 11,  7,
     7,  4, 10,  1, 10,  7, 13, 14, 11, 13,  7,  2,  6,  1,  8, 13,
     8,  5, 15,  6,  5,  0,  9, 15,  3, 15, 12,  0, 15, 10,  5,  9,
    13,  3,  6, 10,  0,  9,  3,  4, 14,  8,  0,  5,  9,  6, 14,  3,
    // box 6
    12, 10,  9,  4,  1, 15, 14,  3, 10,  4, 15,  2, 15,  2,  5, 12,
     9,  7,  2,  9,  2, 12,  8,  5,  6,  9, 12, 15,  8,  5,  3, 10,
     0,  6,  7, 11, 13,  1,  0, 14,  3, 13,  4,  1,  4, 14, 10,  7,
    14,  0,  1,  6,  7, 11, 13,  0,  5,  3, 11,  8, 11,  8,  6, 13,
    // box 7
     4, 13,  1,  6, 11,  0,  4, 11,  2, 11, 11, 13, 14,  7, 13,  8,
    15,  4, 12,  1,  0,  9,  3,  4,  8,  1,  7, 10, 13, 10, 14,  7,
     3, 14, 10,  9, 12,  3, 15,  5,  9,  5,  6,  0,  7, 12,  8, 15,
     5,  2,  0, 14, 10, 15,  5,  2,  6,  8,  9,  3,  1,  6,  2, 12,
    // box 8
    13,  1,  7,  2,  2, 15, 11,  1,  8, 13,  4, 14,  4,  8,  1,  7,
     6, 10,  9,  4, 15,  3, 12, 10, 11,  7, 14,  8,  1,  4,  2, 13,
    10, 12,  0, 15,  9,  5,  6, 12,  3,  6, 10,  9, 14, 11, 13,  0,
     5,  0, 15,  3,  0, 14,  3,  5, 12,  9,  5,  6,  7,  2,  8, 11,
};
// clang-format on

// ---- Published tables of the Data Encryption Standard (FIPS 46-3) -----------------------------
// Entries are 1-based bit numbers (note 2). The rounds use E and P (the fast code folds them into
// its own tables); the shift schedule, PC-2 and IP are used only by SetKey.

// clang-format off
inline constexpr std::array<std::uint8_t, 48> kExpansion = {
    32,  1,  2,  3,  4,  5,   4,  5,  6,  7,  8,  9,   8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,  16, 17, 18, 19, 20, 21,  20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,  28, 29, 30, 31, 32,  1,
};
inline constexpr std::array<std::uint8_t, 32> kPermutation = {
    16,  7, 20, 21, 29, 12, 28, 17,   1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,  19, 13, 30,  6, 22, 11,  4, 25,
};
inline constexpr std::array<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10,  2,  60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6,  64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1,  59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5,  63, 55, 47, 39, 31, 23, 15,  7,
};
inline constexpr std::array<std::uint8_t, 48> kPermutedChoice2 = {
    14, 17, 11, 24,  1,  5,   3, 28, 15,  6, 21, 10,  23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,  41, 52, 31, 37, 47, 55,  30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,  46, 42, 50, 36, 29, 32,
};
inline constexpr std::array<std::uint8_t, 16> kShiftSchedule = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};
// clang-format on

// The 16-round cipher and its buffer mode. A new instance has FLAGS 0, no buffer and every key
// slot filled with kKeyFiller.
class BlockCipher {
  public:
    static constexpr int kRounds = 16;
    static constexpr int kSlotBytes = 16;  // bytes of a key slot; only the first 6 take part
    static constexpr int kBlockBytes = 8;
    static constexpr std::int32_t kChained = 1;  // FLAGS bit 0; no other bit has a meaning

    using KeySlot = std::array<unsigned char, kSlotBytes>;

    BlockCipher();

    // Transforms SIZE bytes of BINDATA in place: the whole blocks at offsets 0, 8, 16, ... (each
    // first combined with the previous output block when FLAGS has kChained), then once more,
    // unchained, the last 8 bytes of the buffer. That last step covers a tail shorter than a
    // block; when SIZE is a multiple of 8 it encrypts the last block a second time.
    // A SIZE of 7 or less (0 and negative included) leaves the buffer unchanged and returns true.
    // Returns false, touching nothing, when BINDATA is null and SIZE is above 7. The caller
    // guarantees that BINDATA holds SIZE bytes.
    bool Encrypt();

    // The exact inverse of Encrypt for the same SIZE, FLAGS and KEYS: first the last 8 bytes
    // backwards, unchained, then the whole blocks from the start, undoing the chaining. Same
    // returns and same untouched cases as Encrypt.
    bool Decrypt();

    // Fills the 16 round-key slots from a key text of cp1252 bytes. The text is taken into 24
    // characters (cut, or padded with blanks); a text that is not blank is repeated (its clipped
    // text followed by itself, cut to 24) until its clipped length reaches 24 or a repeat no
    // longer lengthens it (a text led by blanks), and is then used as it stands. The three
    // 8-character parts give the keys of rounds 1-5, 6-10 and 11-16; each part's two 28-bit
    // halves are picked by the first 56 entries of IP and rotated for every round of the part
    // (rotation restarts with each part). Only the first 6 bytes of each slot are written; bytes
    // 7-16 keep what they held. Never fails.
    void SetKey(std::string_view keyText);

    unsigned char* BINDATA = nullptr;   // the buffer to transform in place (not owned)
    std::int32_t SIZE = 0;              // bytes of BINDATA to transform
    std::int32_t FLAGS = 0;             // bit 0 (kChained): blocks are chained
    std::array<KeySlot, kRounds> KEYS;  // round r (1-16) uses KEYS[r - 1]
};

}  // namespace security
