// The legacy byte layout of records; the layout itself is described in record_codec.h. Values
// go through the Record's own setters on the way in, so a decoded record obeys the same limits
// as one filled by the program.
#include "platform/record_codec.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/calendar.h"
#include "platform/text.h"

namespace platform::rf {

namespace {

// Turns a Record into the fixed-length legacy bytes and back, one field element at a time in
// declaration order. encodeRecord() reads each element through the Record's getters and appends it
// with the little-endian, packed-decimal, text, date and time helpers below. decodeRecord() cuts
// the input into slices of each element's elementBytes() and hands every slice to decodeElement(),
// which parses it and stores it through the Record's setters, so a setter's refusal fails the
// whole decode too. Decoding fills a copy of the record that replaces the caller's one only after
// every element has been accepted, and none of the helpers keeps state between calls.
void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Walks the bytes from the last to the first, so in[0] ends up as the lowest byte: 0x34 0x12 gives
// 0x1234. Callers narrow the result to the field's signed type, so 0xFE 0xFF read as a SHORT
// becomes -2.
std::uint64_t getLittleEndian(std::string_view in) {
    std::uint64_t value = 0;
    for (std::size_t i = in.size(); i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

// The cast keeps bytes above 0x7F positive, which the date and decimal arithmetic below relies on.
unsigned char byteAt(std::string_view in, std::size_t i) {
    return static_cast<unsigned char>(in[i]);
}

// Always appends exactly field.size bytes.
void encodeDecimal(std::string& out, const FieldDecl& field, const Decimal& value) {
    // The record holds the value at exactly `places` decimals; fitField() only re-states that.
    std::int64_t units = value.fitField(field.size, field.places).value_or(Decimal()).units();
    bool negative = units < 0;
    // Negating in unsigned arithmetic keeps the magnitude of the most negative int64
    // representable, where negating the signed value would overflow.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    // Digits from the last nibble backwards; nibble 0 is the sign.
    std::vector<unsigned char> packed(static_cast<std::size_t>(field.size), 0);
    // Worked example for DECIMAL(3,2) -12.34: units -1234, and nibbles 5 down to 1 receive 4, 3,
    // 2, 1, 0, giving bytes 0x00 0x12 0x34 before the sign is added.
    for (int nibble = 2 * field.size - 1; nibble >= 1; --nibble) {
        auto digit = static_cast<unsigned char>(magnitude % 10);
        magnitude /= 10;
        // An odd nibble is the low half of byte nibble/2 and an even one the high half, so the
        // most significant digit lands nearest the sign.
        packed[static_cast<std::size_t>(nibble / 2)] |=
            static_cast<unsigned char>(nibble % 2 ? digit : digit << 4);
    }
    // The loop stops at nibble 1, so the high half of byte 0 is still zero here; for the example
    // it becomes 0xF0.
    if (negative) {
        packed[0] |= 0xF0;
    }
    out.append(packed.begin(), packed.end());
}

// Writes day number 0 as four zero bytes, the "no date" pattern that decodeElement() maps back to
// 0.
void encodeDate(std::string& out, std::int64_t day) {
    calendar::CivilDate date = calendar::civilDate(static_cast<calendar::DayNumber>(day));
    if (day == 0 || date.year < 1 || date.year > 9999) {
        // Record::setInt admits only years 1..9999 for a DATE, so only 0 comes here.
        out.append(4, '\0');
        return;
    }
    // Byte order is day, month, then the year as two little-endian bytes.
    out += static_cast<char>(date.day);
    out += static_cast<char>(date.month);
    putLittleEndian(out, static_cast<std::uint64_t>(date.year), 2);
}

void encodeTime(std::string& out, std::int64_t time) {
    // Time number 0 is checked before clockTime() so that "no time" always packs as four zero
    // bytes.
    if (time == 0) {
        out.append(4, '\0');
        return;
    }
    calendar::ClockTime clock = calendar::clockTime(static_cast<calendar::TimeNumber>(time));
    // Bytes run from hundredths up to hours, the reverse of how the time is read aloud.
    out += static_cast<char>(clock.hundredths);
    out += static_cast<char>(clock.seconds);
    out += static_cast<char>(clock.minutes);
    out += static_cast<char>(clock.hours);
}

// Reads one element into `record`; false with *why set when the bytes hold no valid value.
bool decodeElement(std::string_view in, const FieldDecl& field, int index, int element,
                   Record& record, std::string* why) {
    // `in` is exactly elementBytes() long for `field`, so each fixed-width read below covers the
    // whole element.
    switch (field.type) {
        case FieldType::Byte:
            // A BYTE is read unsigned, 0..255, and never sign-extended.
            return record.setInt(index, byteAt(in, 0), element, why);
        case FieldType::Short:
            return record.setInt(index, static_cast<std::int16_t>(getLittleEndian(in)), element,
                                 why);
        case FieldType::Long:
            return record.setInt(index, static_cast<std::int32_t>(getLittleEndian(in)), element,
                                 why);
        case FieldType::Real:
            // The eight bytes are the double's bit pattern, so a NaN or infinity is passed to
            // setReal() as stored.
            return record.setReal(index, std::bit_cast<double>(getLittleEndian(in)), element, why);
        case FieldType::Decimal: {
            std::int64_t units = 0;
            // Starts at nibble 1 to skip the sign. For 0xF0 0x12 0x34 the digits 0, 1, 2, 3, 4
            // accumulate to 1234, and the sign nibble 0xF then makes it -1234.
            for (std::size_t nibble = 1; nibble < 2 * in.size(); ++nibble) {
                unsigned char byte = byteAt(in, nibble / 2);
                unsigned digit = nibble % 2 ? (byte & 0x0F) : (byte >> 4);
                if (digit > 9) {
                    *why = "packed decimal holds the nibble " + std::to_string(digit) +
                           " at digit " + std::to_string(nibble);
                    return false;
                }
                units = units * 10 + digit;
            }
            if ((byteAt(in, 0) >> 4) != 0) {
                units = -units;
            }
            // The integer is taken as units of field.places decimals, so -1234 with 2 places is
            // -12.34.
            return record.setDecimal(index, *Decimal::fromUnits(units, field.places), element, why);
        }
        case FieldType::String:
            // The whole slice, blank padding included, is passed to setText().
            return record.setText(index, text::fromCp1252(in), element, why);
        case FieldType::CString: {
            // The first zero byte ends the text; anything after it is dropped unread.
            std::size_t end = in.find('\0');
            if (end == std::string_view::npos) {
                *why = "CSTRING has no terminating zero byte";
                return false;
            }
            return record.setText(index, text::fromCp1252(in.substr(0, end)), element, why);
        }
        case FieldType::Date: {
            // The all-zero test comes first because day 0 and month 0 would not form a date.
            if (getLittleEndian(in) == 0) {
                return record.setInt(index, 0, element, why);
            }
            // Bytes 2 and 3 combine low byte first into the year.
            int year = static_cast<int>(byteAt(in, 2) | (byteAt(in, 3) << 8));
            std::optional<calendar::DayNumber> day =
                calendar::dayNumber(year, byteAt(in, 1), byteAt(in, 0));
            if (!day) {
                *why = "packed date " + std::to_string(byteAt(in, 0)) + "/" +
                       std::to_string(byteAt(in, 1)) + "/" + std::to_string(year) +
                       " does not exist";
                return false;
            }
            return record.setInt(index, *day, element, why);
        }
        case FieldType::Time: {
            if (getLittleEndian(in) == 0) {
                return record.setInt(index, 0, element, why);
            }
            std::optional<calendar::TimeNumber> time =
                calendar::timeNumber(byteAt(in, 3), byteAt(in, 2), byteAt(in, 1), byteAt(in, 0));
            if (!time) {
                *why = "packed time " + std::to_string(byteAt(in, 3)) + ":" +
                       std::to_string(byteAt(in, 2)) + ":" + std::to_string(byteAt(in, 1)) + "." +
                       std::to_string(byteAt(in, 0)) + " is not a time of day";
                return false;
            }
            return record.setInt(index, *time, element, why);
        }
    }
    *why = "unknown field type";
    return false;
}

}  // namespace

// Appends every element in the same order decodeRecord() reads them, so the result's length is the
// sum of the elementBytes() values; reserving recordBytes() up front avoids regrowing the string.
std::string encodeRecord(const Record& record) {
    const FileDecl& decl = record.decl();
    std::string out;
    out.reserve(static_cast<std::size_t>(decl.recordBytes()));
    for (std::size_t i = 0; i < decl.fields.size(); ++i) {
        const FieldDecl& field = decl.fields[i];
        const int index = static_cast<int>(i);
        for (int e = 0; e < field.dim; ++e) {
            switch (field.type) {
                case FieldType::Byte:
                    // Casting a negative value keeps its two's-complement low bytes: -2 written as
                    // a SHORT is 0xFE 0xFF.
                    putLittleEndian(out, static_cast<std::uint64_t>(record.getInt(index, e)), 1);
                    break;
                case FieldType::Short:
                    putLittleEndian(out, static_cast<std::uint64_t>(record.getInt(index, e)), 2);
                    break;
                case FieldType::Long:
                    putLittleEndian(out, static_cast<std::uint64_t>(record.getInt(index, e)), 4);
                    break;
                case FieldType::Real:
                    putLittleEndian(out, std::bit_cast<std::uint64_t>(record.getReal(index, e)), 8);
                    break;
                case FieldType::Decimal:
                    encodeDecimal(out, field, record.getDecimal(index, e));
                    break;
                case FieldType::String:
                case FieldType::CString: {
                    // The setters admit only cp1252 texts that fit, so the conversion succeeds
                    // and the text is short enough; a CSTRING keeps room for its zero byte.
                    std::string bytes = text::toCp1252(record.getText(index, e)).value_or("");
                    bool isString = field.type == FieldType::String;
                    // For example, STRING(5) "ab" becomes "ab   ", while CSTRING(5) "ab" keeps at
                    // most 4 text bytes and becomes "ab" followed by three zero bytes.
                    std::size_t room = static_cast<std::size_t>(field.size) - (isString ? 0 : 1);
                    bytes.resize(std::min(bytes.size(), room));
                    bytes.resize(static_cast<std::size_t>(field.size), isString ? ' ' : '\0');
                    out += bytes;
                    break;
                }
                case FieldType::Date:
                    encodeDate(out, record.getInt(index, e));
                    break;
                case FieldType::Time:
                    encodeTime(out, record.getInt(index, e));
                    break;
            }
        }
    }
    return out;
}

bool decodeRecord(std::string_view bytes, Record& record, std::string* error) {
    const FileDecl& decl = record.decl();
    const auto size = static_cast<std::size_t>(decl.recordBytes());
    // The length is checked first so that every substr() below lies inside `bytes`.
    if (bytes.size() != size) {
        if (error) {
            *error = "record of " + std::to_string(bytes.size()) + " bytes where " + decl.prefix +
                     " has " + std::to_string(size);
        }
        return false;
    }
    Record decoded =
        record;  // filled completely, then swapped in: `record` changes only on success
    std::size_t offset = 0;
    for (std::size_t i = 0; i < decl.fields.size(); ++i) {
        const FieldDecl& field = decl.fields[i];
        const auto elementBytes = static_cast<std::size_t>(field.elementBytes());
        for (int e = 0; e < field.dim; ++e) {
            std::string why;
            // `why` is always passed, because decodeElement() writes *why without checking for
            // null; only `error` is optional.
            if (!decodeElement(bytes.substr(offset, elementBytes), field, static_cast<int>(i), e,
                               decoded, &why)) {
                if (error) {
                    std::string where = decl.prefix + ":" + field.name;
                    // `e` counts from 0, so the third element of a DIM field is named "[3]".
                    if (field.dim > 1) {
                        where += "[" + std::to_string(e + 1) + "]";
                    }
                    *error = where + ": " + why;
                }
                return false;
            }
            offset += elementBytes;
        }
    }
    record = std::move(decoded);
    return true;
}

}  // namespace platform::rf
