// Record-file declarations and records: the fields (types, sizes, DIM), the keys and the driver
// of a file, and the typed values of one record. Values are checked against the declaration
// and refused with a clear error, never cut: callers that want "the first n characters" cut
// themselves. Storage lives in the drivers (record_file*.cpp); the legacy byte layout in
// record_codec.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/decimal.h"

namespace platform::rf {

enum class FieldType {
    Byte,     // unsigned 0..255, 1 byte
    Short,    // signed 16 bits
    Long,     // signed 32 bits
    Real,     // IEEE double, 8 bytes
    Decimal,  // packed decimal of `size` bytes: 2*size-1 digits, `places` of them decimals
    String,   // `size` characters, blank padded
    CString,  // at most `size`-1 characters, zero terminated
    Date,     // day number of years 1..9999 (0 = no date); packed in 4 bytes in the legacy layout
    Time,     // time number 0..8640000 (0 = no time); packed in 4 bytes in the legacy layout
};

// The declaration text of a type ("LONG", "DECIMAL", "STRING", ...).
std::string_view typeName(FieldType type);

struct FieldDecl {
    std::string name;  // as the program spells it, without prefix ("NUM_PAUTA")
    FieldType type = FieldType::Long;
    int size = 0;        // String, CString, Decimal: bytes; other types: 0
    int places = 0;      // Decimal: decimal places
    int dim = 1;         // elements of a DIM array (1: a plain field)
    std::string column;  // external name (SQL column); "" means lower-case `name`

    // Bytes of one element in the legacy layout (BYTE 1, SHORT 2, LONG/DATE/TIME 4, REAL 8,
    // the others `size`).
    int elementBytes() const;
    int bytes() const { return elementBytes() * dim; }
    // The storage column of element `element` (0-based): `column` (or the lower-case name), with
    // "_1" ... "_n" appended for DIM arrays.
    std::string columnName(int element = 0) const;
    bool isText() const { return type == FieldType::String || type == FieldType::CString; }
    bool isInteger() const;  // Byte, Short, Long, Date, Time
};

// Builders that keep declarations readable: Str("NOME", 40), Dec("TAXA", 4, 2), Long("ID").
FieldDecl Byte(std::string name, int dim = 1);
FieldDecl Short(std::string name, int dim = 1);
FieldDecl Long(std::string name, int dim = 1);
FieldDecl Real(std::string name, int dim = 1);
FieldDecl Dec(std::string name, int bytes, int places, int dim = 1);
FieldDecl Str(std::string name, int size, int dim = 1);
FieldDecl CStr(std::string name, int size, int dim = 1);
FieldDecl Date(std::string name, int dim = 1);
FieldDecl Time(std::string name, int dim = 1);

struct KeyDecl {
    std::string name;                     // as the program spells it ("KEYID")
    std::vector<std::string> components;  // field names, in order
    bool unique = false;                  // duplicates refused
    bool primary = false;                 // the file's primary key (implies unique)
    bool noCase = false;                  // texts compare without regard to case
    bool excludeBlank = false;  // a record whose components are all blank/zero is left out
};

enum class DriverKind {
    Native,  // an SQLite file per record file ("path\!table" selects a table)
    Flat,    // fixed-length binary records, no header
    Sql,     // a table of the application database ("schema.table")
};

struct FileDecl {
    std::string prefix;             // record prefix ("PAUTA"); also the default table name
    std::vector<FieldDecl> fields;  // in declaration order
    std::vector<KeyDecl> keys;      // in declaration order
    DriverKind driver = DriverKind::Native;

    // Index of a field or key by name (case-insensitive); -1 when absent.
    int fieldIndex(std::string_view name) const;
    int keyIndex(std::string_view name) const;
    // Bytes of one record in the legacy layout.
    int recordBytes() const;
    // Byte offset of a field in the legacy layout.
    int fieldOffset(int field) const;
    // Why the declaration cannot be used (duplicate names, a key naming a missing field or a
    // DIM field, sizes out of range); nullopt when it is sound.
    std::optional<std::string> problem() const;

    // A canonical text of the declaration (fields and keys, not the driver) that drivers store
    // beside the data and compare on open; parseDeclaration() reads it back.
    std::string serialize() const;
};

std::optional<FileDecl> parseDeclaration(std::string_view text);

// One value: integers (BYTE, SHORT, LONG, DATE, TIME), REAL, DECIMAL or text (UTF-8).
using Value = std::variant<std::int64_t, double, Decimal, std::string>;

// The typed values of one record of a declaration. A new or cleared record holds blank texts
// and zero numbers. Setters check the value against the field and refuse it (returning false
// with the reason in *error, the record unchanged) when it does not fit: an integer out of the
// type's range, a decimal with more digits than the field holds, a text longer than the field
// or with a character outside cp1252. Getters never fail for a valid field index; a wrong
// index or name is a programming error (std::out_of_range).
//
// A field element may also be marked null (SQL NULL, for the columns where "none" is NULL and
// not 0): setNull() marks it and blanks its value, so getters read the blank text or zero; every
// setter that succeeds clears the mark of the element it sets, and clear() clears them all. A
// null and a zero are different records for operator==. Only the SQL driver gives the marks a
// meaning (it writes NULL and marks the NULLs it reads); the native and flat drivers store the
// blank value of a marked element and never mark what they read.
class Record {
  public:
    explicit Record(const FileDecl& decl);  // `decl` must outlive the record

    const FileDecl& decl() const { return *decl_; }
    void clear();

    // Field index by name, throwing std::out_of_range for an unknown name.
    int field(std::string_view name) const;

    bool setInt(int field, std::int64_t value, int element = 0, std::string* error = nullptr);
    bool setReal(int field, double value, int element = 0, std::string* error = nullptr);
    bool setDecimal(int field, const Decimal& value, int element = 0, std::string* error = nullptr);
    bool setText(int field, std::string_view utf8, int element = 0, std::string* error = nullptr);
    // Reads a value written as text: integers and decimals in plain notation, REAL as a C
    // number, DATE as dd/mm/yyyy or yyyy-mm-dd ("" = no date), TIME as hh:mm[:ss] ("" = no
    // time), texts as they are.
    bool setFromText(int field, std::string_view text, int element = 0,
                     std::string* error = nullptr);
    // Stores a value of the field's own kind without conversion checks beyond the field's
    // limits (used by drivers when reading back stored rows).
    bool setValue(int field, Value value, int element = 0, std::string* error = nullptr);

    // Integer fields as they are; DECIMAL and REAL truncated toward zero; texts 0.
    std::int64_t getInt(int field, int element = 0) const;
    double getReal(int field, int element = 0) const;
    // Exact for integers and decimals; REAL through its shortest text; texts 0.
    Decimal getDecimal(int field, int element = 0) const;
    // STRING: all its characters, trailing blanks included; CSTRING: up to its end; numbers:
    // their plain text (the SQL notation; dates and times as numbers).
    std::string getText(int field, int element = 0) const;
    const Value& value(int field, int element = 0) const;
    // For a record-file driver decoding a stored row whose limits it has proven against the
    // setters (record_file_native.cpp note 6): the element's value, to write without the
    // setters' checks. Everything else writes through the setters.
    Value& uncheckedValue(int field, int element = 0) { return values_[slot(field, element)]; }
    // Whether any element is marked null (setNull); only a setter clears a mark.
    bool hasNullMarks() const;

    // Marks the element null and gives it the blank value clear() gives (blank text, zero).
    // True for any valid element (a wrong index throws, as for the setters).
    bool setNull(int field, int element = 0);
    bool isNull(int field, int element = 0) const {
        const std::size_t at = slot(field, element);
        return !nulls_.empty() && nulls_[at];
    }

    // Name-based shorthands for readable code: rec.text("NOME"), rec.integer("ID").
    std::string text(std::string_view name, int element = 0) const {
        return getText(field(name), element);
    }
    std::int64_t integer(std::string_view name, int element = 0) const {
        return getInt(field(name), element);
    }
    Decimal decimal(std::string_view name, int element = 0) const {
        return getDecimal(field(name), element);
    }
    double real(std::string_view name, int element = 0) const {
        return getReal(field(name), element);
    }

    // True when every component of `key` is blank (texts) or zero (numbers).
    bool keyIsBlank(int key) const;

    // Equal values and equal null marks (nulls_ is empty whenever nothing is marked, so the
    // vectors compare as they are).
    friend bool operator==(const Record& a, const Record& b) {
        return a.values_ == b.values_ && a.nulls_ == b.nulls_;
    }

  private:
    // The index in values_ of a field element; throws std::out_of_range for a wrong one.
    // Inline: drivers go through it for every value of every record they read.
    std::size_t slot(int field, int element) const {
        const auto f = static_cast<std::size_t>(field);
        if (f < firstSlot_.size() && element >= 0) {
            const std::size_t at = firstSlot_[f] + static_cast<std::size_t>(element);
            const std::size_t end = f + 1 < firstSlot_.size() ? firstSlot_[f + 1] : values_.size();
            if (at < end) {
                return at;
            }
        }
        outOfRange(field, element);
    }
    [[noreturn]] void outOfRange(int field, int element) const;
    // Clears the null mark of a slot a setter has just stored; inline and a single test when
    // nothing is marked, which is nearly always.
    void unmark(std::size_t at) {
        if (!nulls_.empty()) {
            unmarkMarked(at);
        }
    }
    void unmarkMarked(std::size_t at);

    const FileDecl* decl_;
    std::vector<std::size_t> firstSlot_;  // per field, the index of its first element in values_
    std::vector<Value> values_;           // one per field element, in declaration order
    // The null marks, one per slot of values_, or empty when no element is marked: a record
    // without nulls (nearly every record) carries no marks to copy or compare, and the
    // emptiness is kept canonical (emptied when the last mark goes) so operator== can compare
    // the vectors directly.
    std::vector<bool> nulls_;
    std::size_t nullCount_ = 0;  // marks set in nulls_
};

}  // namespace platform::rf
