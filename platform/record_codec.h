// The legacy byte layout of a record: how the values of a Record become the fixed-length bytes
// the old runtime wrote (the flat driver's files, the legacy data the conversion reads) and
// back. Pure functions over bytes: no files here (the flat driver is record_file_flat.cpp), and
// no value is ever cut or guessed: bytes that do not hold a valid value are refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/record.h"

namespace platform::rf {

// Layout of one record: FileDecl::recordBytes() bytes, the fields in declaration order with no
// gaps or padding, the elements of a DIM field one after the other.
//
//   BYTE        1 byte, unsigned 0..255.
//   SHORT       2 bytes, signed, little-endian.
//   LONG        4 bytes, signed, little-endian.
//   REAL        8 bytes, IEEE 754 double, little-endian.
//   DECIMAL     n bytes of packed BCD: 2n nibbles, high nibble of each byte first. The first
//   (n, p)      nibble is the sign (written 0x0 for zero and positive values, 0xF for negative
//               ones; read: 0 positive, any other value negative), then 2n-1 decimal digits,
//               most significant first, the last p of them after the decimal point.
//               Example DECIMAL(3,2) -12.34: 0xF0 0x12 0x34.
//   STRING(n)   n cp1252 bytes, blank (0x20) padded. Every byte value is kept, zero included.
//   CSTRING(n)  the cp1252 bytes of the text, a zero byte, then zero bytes up to n. Read: the
//               bytes before the first zero byte; what follows it is ignored.
//   DATE        4 bytes [day][month][year low byte][year high byte]; all zero is "no date"
//               (day number 0). Other bytes must form a date of years 1..9999.
//   TIME        4 bytes [hundredths][seconds][minutes][hours]; all zero is "no time" (time
//               number 0). Other bytes must form a time of day (hours 0..23, minutes and
//               seconds 0..59, hundredths 0..99); its time number is the hundredths after
//               midnight plus 1. Midnight itself (time number 1) packs as all zeros too, so it
//               reads back as "no time": the old layout cannot tell them apart.

// The bytes of `record` in the layout above, always record.decl().recordBytes() long. Never
// fails: the Record's setters admit only values the layout can hold.
std::string encodeRecord(const Record& record);

// Reads `bytes` (laid out as above for record.decl()) into `record`. Returns false and leaves
// the record unchanged when the length is not recordBytes(), a DECIMAL holds a nibble above 9,
// a DATE or TIME holds no valid date or time, or a CSTRING has no zero byte; *error (when
// given) then names the field ("PREFIX:FIELD", with "[element]" for DIM fields, counted from
// 1) and what is wrong with it.
bool decodeRecord(std::string_view bytes, Record& record, std::string* error = nullptr);

}  // namespace platform::rf
