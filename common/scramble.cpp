// wx_ScrambleText, wx_CryptField and the module lock (scramble.h). Works on bytes only and
// keeps no state between calls besides the lock; the cipher itself is in block_cipher.cpp.
// The values below are shared with the other tool and the security service: see the notes.
#include "common/scramble.h"

#include <algorithm>

#include "common/block_cipher.h"

namespace security {
namespace {

// ---- Format constants -------------------------------------------------------------------------
// The scramble value is built at run time as the sum of these three numbers (modulo 2^32), as
// the format prescribes; it keeps the value out of plain sight in the program, nothing more.
// It is part of the transfer-file format: changing any of the three makes every existing
// transfer file unreadable and every column encoded after an import wrong.
//
// Why this sum, 0xA1E75C92: its low byte 0x92 makes a scrambled text start with the field
// cipher's marker 0x1F only when the text starts with 0x8D, and its high byte 0xA1 makes a last
// word scramble to four blanks (which would break "twice gives back the text") only when that
// word holds 0x81; cp1252 leaves both bytes undefined, so no real text hits either case.
constexpr std::uint32_t kScrambleParts[3] = {0x6D2B49E3u, 0x1F8C3A55u, 0x152FD85Au};

// The built-in field-cipher key text, joined at run time from two pieces (up to 40 characters;
// SetKey uses the first 24, so these are exactly 24). It decides what the encoded SQL columns
// hold: the security service must use the same text, and changing it makes every encoded
// login, password and protected name unreadable. Callers may pass another key (a setting).
constexpr std::string_view kFieldKeyPieces[2] = {"Qm7#vRt2Lx9@", "pKd4!Wz8Hn3$"};

constexpr unsigned char kBlank = ' ';

// The text cut or blank-padded to 256 bytes.
std::string padded256(std::string_view text) {
    std::string buffer(text.substr(0, kScrambledBytes));
    buffer.resize(kScrambledBytes, static_cast<char>(kBlank));
    return buffer;
}

unsigned char byteAt(const std::string& s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

}  // namespace

std::mutex& moduleLock() {
    static std::mutex lock;
    return lock;
}

std::uint32_t scrambleValue() {
    std::uint32_t value = 0;
    for (std::uint32_t part : kScrambleParts) {
        value += part;
    }
    return value;
}

std::string_view defaultFieldKey() {
    static const std::string key =
        std::string(kFieldKeyPieces[0]) + std::string(kFieldKeyPieces[1]);
    return key;
}

std::string wx_ScrambleText(std::string_view text) {
    std::lock_guard<std::mutex> guard(moduleLock());
    std::string buffer = padded256(text);
    const std::size_t last = buffer.find_last_not_of(static_cast<char>(kBlank));
    const std::size_t significant = last == std::string::npos ? 0 : last + 1;
    const std::uint32_t value = scrambleValue();
    // Words start at multiples of 4 and 256 is one, so a started word never runs past the end.
    for (std::size_t word = 0; word < significant; word += 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            buffer[word + i] = static_cast<char>(byteAt(buffer, word + i) ^ (value >> (8 * i)));
        }
    }
    return buffer;
}

std::string wx_CryptField(std::string_view text, std::string_view keyText) {
    std::lock_guard<std::mutex> guard(moduleLock());
    const std::string buffer = padded256(text);
    BlockCipher cipher;
    cipher.SetKey(keyText);
    cipher.SIZE = static_cast<std::int32_t>(kFieldPlainBytes);
    cipher.FLAGS = 0;

    std::string result(kScrambledBytes, static_cast<char>(kBlank));
    auto* bytes = reinterpret_cast<unsigned char*>(result.data());
    if (byteAt(buffer, 0) == kEncodedMarker) {
        for (std::size_t i = 0; i < kFieldPlainBytes; ++i) {
            const unsigned low = byteAt(buffer, 2 * i + 1) - unsigned{'A'};
            const unsigned high = byteAt(buffer, 2 * i + 2) - unsigned{'A'};
            bytes[i] = static_cast<unsigned char>(low + 16 * high);
        }
        cipher.BINDATA = bytes;
        cipher.Decrypt();  // cannot fail: a buffer is bound and SIZE is 64
        return result;
    }

    unsigned char plain[kFieldPlainBytes];
    std::copy_n(buffer.begin(), kFieldPlainBytes, plain);
    cipher.BINDATA = plain;
    cipher.Encrypt();  // cannot fail: a buffer is bound and SIZE is 64
    bytes[0] = kEncodedMarker;
    for (std::size_t i = 0; i < kFieldPlainBytes; ++i) {
        bytes[1 + 2 * i] = static_cast<unsigned char>('A' + (plain[i] & 0x0F));
        bytes[2 + 2 * i] = static_cast<unsigned char>('A' + (plain[i] >> 4));
    }
    return result;
}

}  // namespace security
