// The row codec of the native record-file driver: a record's values bound to statement
// parameters in their stored form, and rows decoded back into records, through the Record
// setters or on the fast path. Shared by record_file_native.cpp (reads and writes) and
// record_file_inspect.cpp (the upgrade's conversion); the non-hot parts are in
// record_file_native_codec.cpp. The fast decoder's functions are defined here so that the
// driver's read loop inlines them: keep them in this header. Nothing here touches a file.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/record.h"
#include "platform/text.h"

namespace platform::rf::native {

// --- values between records and columns ---------------------------------------------------

// A stored key value (for positions).
using KeyValue = std::variant<std::int64_t, double, std::string>;

struct Column {
    int field;    // the field of the declaration
    int element;  // its element (0 unless DIM)
};

// Binds the buffer's value of one field element to a parameter in its stored form: STRING
// clipped, DECIMAL as units at the field's places. SQLITE_MISMATCH for a value SQLite cannot
// keep (NaN, which it would store as NULL).
int bindValue(sqlite3_stmt* s, int param, const Record& r, int field, int element);

// Binds a key value kept for a position.
int bindKeyValue(sqlite3_stmt* s, int param, const KeyValue& v);

// Reads a key value of the row `s` stands on into `into` (its string reused); NULL reads as 0.
inline void readKeyValue(sqlite3_stmt* s, int column, KeyValue& into) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            into = sqlite3_column_int64(s, column);
            break;
        case SQLITE_FLOAT:
            into = sqlite3_column_double(s, column);
            break;
        case SQLITE_NULL:
            into = std::int64_t{0};
            break;
        default: {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
            if (auto* str = std::get_if<std::string>(&into)) {
                str->assign(text ? text : "", n);
            } else {
                into = std::string(text ? text : "", n);
            }
        }
    }
}

// Decodes one stored value into `into`; false with the reason in *why when it does not fit
// the declaration (wrong storage class, out of range, too long, outside cp1252).
bool decodeValue(sqlite3_stmt* s, int column, Record& into, int field, int element,
                 std::string* why);

// The storage columns of a declaration, in order, and the SQL texts built from them.
struct Layout {
    std::vector<Column> columns;   // field elements in storage order
    std::vector<int> firstColumn;  // per field: index of its first column
    std::string columnList;        // "\"a\", \"b_1\", ..."
    std::string placeholders;      // "?1, ?2, ..."

    explicit Layout(const FileDecl& decl);
};

// Binds every column of the record to parameters first..first+n-1.
int bindRecord(sqlite3_stmt* s, int first, const Record& r, const Layout& layout);

// Decodes a row whose column `first` is the first storage column.
bool decodeRecord(sqlite3_stmt* s, int first, Record& into, const Layout& layout,
                  std::string* why);

// --- the fast row decoder -------------------------------------------------------------------
//
// Reading a record through the Record setters costs more than SQLite's own work for the row:
// each setter finds its field again, re-derives its limits and counts the text's characters
// through the general UTF-8 decoder. The fast decoder takes each column's limits once, when
// the file opens, checks each value against them (storage class, range, digits, length,
// cp1252) and stores it as the setter would. Anything it is not sure of (NULL, a value that
// does not fit, a character outside the texts it counts itself that text::cp1252Length
// refuses, a record carrying null marks) sends the whole row to the general decoder
// (decodeRecord), so every refusal, and its text, is the setters' own. Its limits are not
// copied from the setters but proven against them when the file opens
// (ColumnDecoder::proven); a declaration with a column whose limits do not prove is always
// decoded through the setters.

// Whether reads take the fast path (native::setFastRowDecoding()); read with a relaxed load.
extern std::atomic<bool> fastDecoding;

// How the fast decoder takes one storage column.
struct ColumnDecoder {
    FieldType type = FieldType::Long;  // the field's type
    int field = 0;                     // the field of the declaration
    int element = 0;                   // its element (0 unless DIM)
    std::int64_t low = 0;   // integer types: the smallest value the field takes
    std::int64_t high = 0;  // ... and the largest
    // DECIMAL: stored units (at the field's places) must be below this in magnitude; 0 when
    // every 64-bit integer fits (19 digits or more).
    std::uint64_t unitsBound = 0;
    int places = 0;             // DECIMAL: the field's places, the scale of the value kept
    std::size_t textLimit = 0;  // texts: characters the field holds
    bool proven = false;        // the limits match the setters; false: they decode every row
};

// The bytes of the eight at `p` that have the high bit set or are zero, as their high bits.
// The lowest flagged byte is always one of them: a zero byte's borrow may flag bytes above it,
// never below.
inline std::uint64_t specialBytes(const unsigned char* p) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word | ((word - kOnes) & ~word)) & kHigh;
}

// The characters of a stored text when it is plain ASCII or holds, beside ASCII, only the
// two-byte characters U+00A0..U+00FF (the accented letters the application's texts hold),
// which are cp1252 characters one for one; nullopt for anything else (a zero byte, another
// character, malformed UTF-8), which the caller hands to text::cp1252Length. ASCII is skipped
// eight bytes at a time, the last few as part of the text's final eight.
inline std::optional<std::size_t> latinLength(const unsigned char* p, std::size_t n) {
    const bool words = std::endian::native == std::endian::little && n >= 8;
    std::size_t i = 0;
    std::size_t trailing = 0;  // second bytes of two-byte characters
    while (i < n) {
        if (words) {
            std::uint64_t special = 0;
            while (i + 8 <= n && (special = specialBytes(p + i)) == 0) {
                i += 8;
            }
            if (special == 0) {
                // Fewer than eight bytes left: the final eight, those before i shifted out
                // (they hold no zero byte, so no borrow reaches i).
                if (i == n || (special = specialBytes(p + n - 8) >> (8 * (i - (n - 8)))) == 0) {
                    break;
                }
            }
            i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
        }
        const unsigned char c = p[i];
        if (c != 0 && c < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 < n) {
            const unsigned char next = p[i + 1];
            if ((c == 0xC3 && (next & 0xC0) == 0x80) ||
                (c == 0xC2 && next >= 0xA0 && next <= 0xBF)) {
                i += 2;
                ++trailing;
                continue;
            }
        }
        return std::nullopt;
    }
    return n - trailing;
}

// Whether `probe` keeps the value of storage column c at &value(0, 0) + c for every column of
// `layout` (one array in declaration order), which lets the fast decoder find every value of a
// record of the same declaration from the first one's address.
bool slotsInOrder(const Record& probe, const Layout& layout);

// The setters' limits of each storage column of `decl`, each proven on `probe` (a record of
// `decl` whose values this changes): the values at the limits must be taken and the ones just
// past them refused, or the column is left to the setters.
std::vector<ColumnDecoder> planDecoders(const FileDecl& decl, const Layout& layout, Record& probe);

// Decodes the row `s` stands on (its column `first` the first storage column) into `into`
// without the setters: each value is checked against its column's limits and stored as the
// field's setter stores it (STRING padded with blanks to its size, DECIMAL at the field's
// places). False as soon as a value needs the setters (NULL, a value that does not fit) or
// `into` carries a null mark; `into` then holds part of the row. It writes through
// Record::value()'s reference: `into` is the driver's own record, and each value is of the
// alternative the field's setter keeps. `inOrder`: the record keeps its values one after the
// other in storage-column order (slotsInOrder()), so that one look-up finds them all.
inline bool decodeRowFast(sqlite3_stmt* s, int first, Record& into, const std::vector<ColumnDecoder>& plan,
                   bool inOrder) {
    const ColumnDecoder* const decoders = plan.data();
    const std::size_t columns = plan.size();
    // A null mark is cleared only by a setter.
    if (into.hasNullMarks()) {
        return false;
    }
    Value* const firstValue = inOrder ? &into.uncheckedValue(0, 0) : nullptr;
    for (std::size_t c = 0; c < columns; ++c) {
        const ColumnDecoder& d = decoders[c];
        // One column call per value: the value calls on it skip the statement's checks that
        // every sqlite3_column_* call repeats. The value is unprotected, which needs no mutex
        // on our connections (SQLITE_OPEN_NOMUTEX).
        sqlite3_value* v = sqlite3_column_value(s, first + static_cast<int>(c));
        const int type = sqlite3_value_type(v);
        Value& slot = inOrder ? firstValue[c] : into.uncheckedValue(d.field, d.element);
        switch (d.type) {
            case FieldType::Real:
                if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
                    return false;
                }
                slot = sqlite3_value_double(v);
                break;
            case FieldType::Decimal: {
                if (type != SQLITE_INTEGER) {
                    return false;
                }
                const std::int64_t units = sqlite3_value_int64(v);
                const std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units)
                                                          : static_cast<std::uint64_t>(units);
                if (d.unitsBound != 0 && magnitude >= d.unitsBound) {
                    return false;
                }
                slot = *Decimal::fromUnits(units, d.places);  // places proven valid
                break;
            }
            case FieldType::String:
            case FieldType::CString: {
                if (type != SQLITE_TEXT) {
                    return false;
                }
                const unsigned char* bytes = sqlite3_value_text(v);
                if (bytes == nullptr) {
                    return false;
                }
                const auto length = static_cast<std::size_t>(sqlite3_value_bytes(v));
                std::optional<std::size_t> characters = latinLength(bytes, length);
                if (!characters) {
                    // The rarer characters (€, Œ, ...) and zero bytes: setText's own rules.
                    const std::string_view view(reinterpret_cast<const char*>(bytes), length);
                    characters = text::cp1252Length(view);
                    if (!characters || (d.type == FieldType::CString &&
                                        view.find('\0') != std::string_view::npos)) {
                        return false;
                    }
                }
                if (*characters > d.textLimit) {
                    return false;
                }
                // The slot's string is reused, so reading record after record does not
                // allocate; resize() and copies rather than assign() and append(): a STRING's
                // length barely changes from record to record, and the generic replace is slower.
                std::string* text = std::get_if<std::string>(&slot);
                if (text == nullptr) {
                    slot = std::string();
                    text = &std::get<std::string>(slot);
                }
                const std::size_t blanks =
                    d.type == FieldType::String ? d.textLimit - *characters : 0;
                text->resize(length + blanks);
                if (length > 0) {
                    std::memcpy(text->data(), bytes, length);
                }
                std::memset(text->data() + length, ' ', blanks);
                break;
            }
            default: {
                if (type != SQLITE_INTEGER) {
                    return false;
                }
                const std::int64_t value = sqlite3_value_int64(v);
                if (value < d.low || value > d.high) {
                    return false;
                }
                slot = value;
            }
        }
    }
    return true;
}

}  // namespace platform::rf::native
