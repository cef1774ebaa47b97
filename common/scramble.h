// The text scramble and the field cipher of the security format, and the security module's one
// lock. Both functions work on cp1252 bytes and return 256 bytes; converting from and to UTF-8 is
// the callers' job (platform/text.h). They live in common/ and depend on nothing, because the
// security service (support/) and the security module (security/) must both produce the same
// encoded columns byte for byte: the reference vectors are in docs/security-vectors.md. The
// block cipher they build on is in block_cipher.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace security {

// Bytes of every result of wx_ScrambleText and wx_CryptField.
inline constexpr std::size_t kScrambledBytes = 256;
// The first byte of an encoded field; the 128 letters "A".."P" follow it.
inline constexpr unsigned char kEncodedMarker = 0x1F;
// Characters of an encoded field that callers keep: the marker and the 128 letters.
inline constexpr std::size_t kEncodedChars = 129;
// Bytes of plain text the field cipher keeps: anything after them is lost.
inline constexpr std::size_t kFieldPlainBytes = 64;

// The one module lock: guards the security module's shared settings and working buffers.
// wx_ScrambleText and wx_CryptField hold it while they run, so never call them while holding
// it (it is not recursive). Cipher instances need no lock: each thread keeps its own.
std::mutex& moduleLock();

// The 32-bit value wx_ScrambleText combines texts with (a constant of the format, see
// scramble.cpp).
std::uint32_t scrambleValue();

// The built-in field-cipher key text, cp1252 bytes (see scramble.cpp). The view stays valid for
// the life of the program.
std::string_view defaultFieldKey();

// Copies `text` (cp1252 bytes; only the first 256 count) into 256 bytes padded with blanks and
// combines every 4-byte word that begins within the text without its trailing blanks with
// scrambleValue(), both as little-endian numbers; the other bytes stay blank. Applying it twice
// gives back the text padded to 256, except for a text whose last scrambled word is exactly the
// scramble value's bytes each combined with a blank (it needs byte 0x81, which cp1252 leaves
// undefined, in that word). Never fails.
std::string wx_ScrambleText(std::string_view text);

// The field cipher, a toggle on cp1252 bytes (only the first 256 count), keyed by `keyText`
// through BlockCipher::SetKey:
//  - a text whose first byte is kEncodedMarker is decoded: the 128 characters after the marker
//    give 64 bytes, low nibble first (each character minus "A", modulo 256, so any byte is
//    accepted), which are decrypted; the result is those 64 bytes and 192 blanks;
//  - any other text is encoded: its first 64 bytes (blank padded) are encrypted and the result
//    is the marker, two letters "A" + low nibble and "A" + high nibble per byte, and 127 blanks.
// Encoding then decoding with the same key gives back the first 64 bytes, blank padded. A plain
// text that happens to start with the marker is decoded, not encoded. Never fails.
std::string wx_CryptField(std::string_view text, std::string_view keyText = defaultFieldKey());

}  // namespace security
