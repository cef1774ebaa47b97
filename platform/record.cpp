// Declarations and records; see record.h.
#include "platform/record.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "platform/calendar.h"
#include "platform/text.h"

namespace platform::rf {

namespace {

// The largest DECIMAL the exact type holds: 2*9-1 = 17 digits fit an int64.
constexpr int kMaxDecimalBytes = 9;
// The largest size problem() accepts for a STRING or CSTRING; setText keeps one byte of a CSTRING
// back, so a CSTRING of this size holds at most 65534 characters.
constexpr int kMaxTextBytes = 65535;

// A name is an identifier when it is not empty, does not start with a digit and holds only
// letters, digits and underscores: "_x1" passes, "1x" and "a-b" do not. problem() applies it to
// field names, column names and key names.
bool isIdentifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// Lowercases byte by byte; columnName uses it to turn a field name into its default column name.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Stores the message only when the caller asked for one, and always returns false, so that a
// setter can end with return fail(...).
bool fail(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
    return false;
}

// Fills only the parts the builders below set; the column stays empty, so columnName falls back to
// the field name. Fixed-size types get size 0 and places 0, which problem() requires of them.
FieldDecl makeField(std::string name, FieldType type, int size, int places, int dim) {
    FieldDecl field;
    field.name = std::move(name);
    field.type = type;
    field.size = size;
    field.places = places;
    field.dim = dim;
    return field;
}

// The inclusive range setInt checks before storing a value in an integer-typed field.
std::pair<std::int64_t, std::int64_t> integerRange(FieldType type) {
    switch (type) {
        case FieldType::Byte:
            return {0, 255};
        case FieldType::Short:
            return {-32768, 32767};
        case FieldType::Date: {
            // Dates of years 1..9999 (0, "no date", lies inside): what the packed layout, the
            // calendar's texts and an SQL date can all hold. Computed once: drivers call this
            // for every date they read.
            static const std::pair<std::int64_t, std::int64_t> kDates{
                *calendar::dayNumber(1, 1, 1), *calendar::dayNumber(9999, 12, 31)};
            return kDates;
        }
        case FieldType::Time:
            return {0, calendar::kLastTime};
        // LONG, and any other type that reaches here, gets the 32-bit range even though values are
        // kept as int64.
        default:
            return {std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max()};
    }
}

// The value of a new or cleared element of `field`: blank text or zero.
Value blankValue(const FieldDecl& field) {
    // STRING is kept padded to its full size (setText pads it), so a blank STRING is `size`
    // spaces, while a blank CSTRING is empty. A blank DECIMAL is zero carried with the field's
    // places; a blank integer, DATE or TIME is 0.
    switch (field.type) {
        case FieldType::Real:
            return 0.0;
        case FieldType::Decimal:
            return *Decimal::fromUnits(0, field.places);
        case FieldType::String:
            return std::string(static_cast<std::size_t>(field.size), ' ');
        case FieldType::CString:
            return std::string();
        default:
            return std::int64_t{0};
    }
}

}  // namespace

// These spellings are what serialize writes and what parseDeclaration matches to read a type back;
// "?" is returned only for a value outside the enum.
std::string_view typeName(FieldType type) {
    switch (type) {
        case FieldType::Byte:
            return "BYTE";
        case FieldType::Short:
            return "SHORT";
        case FieldType::Long:
            return "LONG";
        case FieldType::Real:
            return "REAL";
        case FieldType::Decimal:
            return "DECIMAL";
        case FieldType::String:
            return "STRING";
        case FieldType::CString:
            return "CSTRING";
        case FieldType::Date:
            return "DATE";
        case FieldType::Time:
            return "TIME";
    }
    return "?";
}

// The bytes one element takes in the packed record. For DECIMAL, STRING and CSTRING the declared
// size is itself the byte count, so Dec("x", 5, 2) takes 5 bytes.
int FieldDecl::elementBytes() const {
    switch (type) {
        case FieldType::Byte:
            return 1;
        case FieldType::Short:
            return 2;
        case FieldType::Long:
        case FieldType::Date:
        case FieldType::Time:
            return 4;
        case FieldType::Real:
            return 8;
        case FieldType::Decimal:
        case FieldType::String:
        case FieldType::CString:
            return size;
    }
    return 0;
}

// Uses the explicit column when there is one, else the lowercased field name; an array gets a
// 1-based suffix. For a field "Price" with DIM 3, element 0 gives "price_1".
std::string FieldDecl::columnName(int element) const {
    std::string base = column.empty() ? lower(name) : column;
    return dim > 1 ? base + "_" + std::to_string(element + 1) : base;
}

// DATE and TIME count as integers: their values are day and time numbers kept as int64,
// range-checked by integerRange.
bool FieldDecl::isInteger() const {
    return type == FieldType::Byte || type == FieldType::Short || type == FieldType::Long ||
           type == FieldType::Date || type == FieldType::Time;
}

// Each builder fixes the type. Only Dec, Str and CStr take a size, and only Dec takes places; the
// rest pass 0, which problem() expects for fixed-size types.
FieldDecl Byte(std::string name, int dim) {
    return makeField(std::move(name), FieldType::Byte, 0, 0, dim);
}
FieldDecl Short(std::string name, int dim) {
    return makeField(std::move(name), FieldType::Short, 0, 0, dim);
}
FieldDecl Long(std::string name, int dim) {
    return makeField(std::move(name), FieldType::Long, 0, 0, dim);
}
FieldDecl Real(std::string name, int dim) {
    return makeField(std::move(name), FieldType::Real, 0, 0, dim);
}
FieldDecl Dec(std::string name, int bytes, int places, int dim) {
    return makeField(std::move(name), FieldType::Decimal, bytes, places, dim);
}
FieldDecl Str(std::string name, int size, int dim) {
    return makeField(std::move(name), FieldType::String, size, 0, dim);
}
FieldDecl CStr(std::string name, int size, int dim) {
    return makeField(std::move(name), FieldType::CString, size, 0, dim);
}
FieldDecl Date(std::string name, int dim) {
    return makeField(std::move(name), FieldType::Date, 0, 0, dim);
}
FieldDecl Time(std::string name, int dim) {
    return makeField(std::move(name), FieldType::Time, 0, 0, dim);
}

// A linear, case-insensitive search that returns the first match, or -1. problem() relies on the
// first match winning to find duplicate names.
int FileDecl::fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (text::equalsIgnoreCase(fields[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The same first-match, case-insensitive search over keys, with -1 when no key has the name.
int FileDecl::keyIndex(std::string_view name) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (text::equalsIgnoreCase(keys[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The packed record size: the sum of each field's bytes().
int FileDecl::recordBytes() const {
    int total = 0;
    for (const FieldDecl& field : fields) {
        total += field.bytes();
    }
    return total;
}

// The byte offset of `field` is the total of the fields before it. There is no bounds check, so
// `field` must be at most fields.size().
int FileDecl::fieldOffset(int field) const {
    int offset = 0;
    for (int i = 0; i < field; ++i) {
        offset += fields[static_cast<std::size_t>(i)].bytes();
    }
    return offset;
}

// Checks the fields in order and then the keys, and returns the first problem found as a message
// naming prefix:name; nullopt means the declaration is usable.
std::optional<std::string> FileDecl::problem() const {
    if (fields.empty()) {
        return "declaration " + prefix + " has no fields";
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDecl& f = fields[i];
        std::string where = prefix + ":" + f.name;
        if (!isIdentifier(f.name) || (!f.column.empty() && !isIdentifier(f.column))) {
            return "field name is not an identifier: " + where;
        }
        // Because fieldIndex returns the first case-insensitive match, a later "AMOUNT" after
        // "amount" finds the earlier index and is reported here.
        if (fieldIndex(f.name) != static_cast<int>(i)) {
            return "field declared twice: " + where;
        }
        if (f.dim < 1 || f.dim > 9999) {
            return "DIM out of range for " + where;
        }
        switch (f.type) {
            case FieldType::Decimal:
                // A DECIMAL of n bytes holds 2n-1 digits, and places may use all of them: size 5
                // allows places 0 to 9.
                if (f.size < 1 || f.size > kMaxDecimalBytes || f.places < 0 ||
                    f.places > 2 * f.size - 1) {
                    return "DECIMAL size or places out of range for " + where;
                }
                break;
            case FieldType::String:
                if (f.size < 1 || f.size > kMaxTextBytes) {
                    return "STRING size out of range for " + where;
                }
                break;
            case FieldType::CString:
                // setText keeps one byte for the terminator, so size 2 is the smallest that still
                // holds one character.
                if (f.size < 2 || f.size > kMaxTextBytes) {
                    return "CSTRING size out of range for " + where;
                }
                break;
            default:
                // Fixed-size types take their size from elementBytes, so any size or places given
                // for them is an error.
                if (f.size != 0 || f.places != 0) {
                    return "size given for a fixed-size type: " + where;
                }
        }
    }
    int primaryKeys = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyDecl& k = keys[i];
        std::string where = prefix + ":" + k.name;
        // The count is raised only for primary keys, because && stops early for the others.
        if (k.primary && ++primaryKeys > 1) {
            return "a second primary key: " + where;
        }
        // Duplicate key names are found the same way as duplicate fields: keyIndex returns the
        // first case-insensitive match.
        if (!isIdentifier(k.name) || keyIndex(k.name) != static_cast<int>(i)) {
            return "key name missing, not an identifier or declared twice: " + where;
        }
        // A key without components (a work key the program fills at run time) orders nothing
        // and is not indexed; only a unique or primary one is meaningless.
        if (k.components.empty() && (k.unique || k.primary)) {
            return "unique key without components: " + where;
        }
        for (const std::string& component : k.components) {
            int index = fieldIndex(component);
            if (index < 0) {
                return "key " + where + " names a missing field " + component;
            }
            // A key component must be a single-element field; keyIsBlank and key ordering read
            // only element 0.
            if (fields[static_cast<std::size_t>(index)].dim != 1) {
                return "key " + where + " names the DIM field " + component;
            }
        }
    }
    return std::nullopt;
}

// Writes one tab-separated line for the prefix, one per field in order, then one per key with its
// flags as letters (p primary, u unique, c noCase, b excludeBlank) and its components joined by
// commas. A primary unique key "byCode" on "code" becomes "key", "byCode", "pu", "code".
// parseDeclaration reads this form back.
std::string FileDecl::serialize() const {
    std::ostringstream out;
    out << "prefix\t" << prefix << '\n';
    for (const FieldDecl& f : fields) {
        out << "field\t" << f.name << '\t' << typeName(f.type) << '\t' << f.size << '\t' << f.places
            << '\t' << f.dim << '\t' << f.column << '\n';
    }
    for (const KeyDecl& k : keys) {
        std::string flags;
        if (k.primary)
            flags += 'p';
        if (k.unique)
            flags += 'u';
        if (k.noCase)
            flags += 'c';
        if (k.excludeBlank)
            flags += 'b';
        out << "key\t" << k.name << '\t' << flags << '\t';
        for (std::size_t i = 0; i < k.components.size(); ++i) {
            out << (i ? "," : "") << k.components[i];
        }
        out << '\n';
    }
    return out.str();
}

// The inverse of serialize. An unknown or malformed line, a bad number, an unknown type or an
// unknown flag rejects the whole text; blank lines are skipped; and the result must still pass
// problem().
std::optional<FileDecl> parseDeclaration(std::string_view text) {
    FileDecl decl;
    std::istringstream in{std::string(text)};
    std::string line;
    // Keeps empty parts: "a,,b" gives three parts and "" gives one empty part. That is why
    // parts[0] can always be read.
    auto split = [](const std::string& s, char sep) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t at = s.find(sep, start);
            // When no separator is left, substr with npos takes the rest of the text.
            parts.push_back(s.substr(start, at == std::string::npos ? at : at - start));
            if (at == std::string::npos) {
                return parts;
            }
            start = at + 1;
        }
    };
    // The whole text must be an int: "12x" and "" both fail.
    auto number = [](const std::string& s) -> std::optional<int> {
        int value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (ec != std::errc() || end != s.data() + s.size()) {
            return std::nullopt;
        }
        return value;
    };
    while (std::getline(in, line)) {
        std::vector<std::string> parts = split(line, '\t');
        // A later prefix line replaces an earlier one.
        if (parts[0] == "prefix" && parts.size() == 2) {
            decl.prefix = parts[1];
        } else if (parts[0] == "field" && parts.size() == 7) {
            FieldDecl f;
            f.name = parts[1];
            bool known = false;
            for (FieldType t : {FieldType::Byte, FieldType::Short, FieldType::Long, FieldType::Real,
                                FieldType::Decimal, FieldType::String, FieldType::CString,
                                FieldType::Date, FieldType::Time}) {
                if (typeName(t) == parts[2]) {
                    f.type = t;
                    known = true;
                }
            }
            auto size = number(parts[3]);
            auto places = number(parts[4]);
            auto dim = number(parts[5]);
            if (!known || !size || !places || !dim) {
                return std::nullopt;
            }
            f.size = *size;
            f.places = *places;
            f.dim = *dim;
            // An empty column is kept as empty, so columnName falls back to the lowercased field
            // name.
            f.column = parts[6];
            decl.fields.push_back(std::move(f));
        } else if (parts[0] == "key" && parts.size() == 4) {
            KeyDecl k;
            k.name = parts[1];
            for (char flag : parts[2]) {
                switch (flag) {
                    case 'p':
                        k.primary = true;
                        break;
                    case 'u':
                        k.unique = true;
                        break;
                    case 'c':
                        k.noCase = true;
                        break;
                    case 'b':
                        k.excludeBlank = true;
                        break;
                    default:
                        return std::nullopt;
                }
            }
            // Empty component text means a key without components (a work key), not one empty
            // component name, which problem() would reject as a missing field.
            if (!parts[3].empty()) {
                k.components = split(parts[3], ',');
            }
            decl.keys.push_back(std::move(k));
        } else if (!line.empty()) {
            return std::nullopt;
        }
    }
    if (decl.problem()) {
        return std::nullopt;
    }
    return decl;
}

// The record keeps a pointer to `decl`, which must outlive it. Values are stored flat, and
// firstSlot_ gives each field's first slot, one slot per element. With DIMs 1, 3 and 1, firstSlot_
// is 0, 1 and 4, and values_ has 5 slots.
Record::Record(const FileDecl& decl) : decl_(&decl) {
    for (const FieldDecl& field : decl.fields) {
        firstSlot_.push_back(values_.size());
        values_.resize(values_.size() + static_cast<std::size_t>(std::max(field.dim, 1)));
    }
    // Until clear runs, the slots hold default-constructed Values rather than blanks of their
    // types.
    clear();
}

void Record::clear() {
    for (std::size_t f = 0; f < decl_->fields.size(); ++f) {
        const FieldDecl& field = decl_->fields[f];
        const Value blank = blankValue(field);
        for (int e = 0; e < std::max(field.dim, 1); ++e) {
            values_[firstSlot_[f] + static_cast<std::size_t>(e)] = blank;
        }
    }
    // An empty nulls_ is the only form of "no null marks"; unmarkMarked restores it.
    nulls_.clear();
    nullCount_ = 0;
}

// Blanks the element and marks it null. nulls_ is allocated with one flag per slot on the first
// mark, and nullCount_ counts the marked slots so that unmarking the last one can drop the vector.
// Marking an element twice counts it once. An invalid index is left to slot.
bool Record::setNull(int field, int element) {
    const std::size_t at = slot(field, element);
    values_[at] = blankValue(decl_->fields[static_cast<std::size_t>(field)]);
    if (nulls_.empty()) {
        nulls_.resize(values_.size());
    }
    if (!nulls_[at]) {
        nulls_[at] = true;
        ++nullCount_;
    }
    return true;
}

// Indexes nulls_ directly, so it needs the marks vector to be allocated.
void Record::unmarkMarked(std::size_t at) {
    if (nulls_[at]) {
        nulls_[at] = false;
        if (--nullCount_ == 0) {
            nulls_.clear();  // keeps "no marks" one representation (operator==)
        }
    }
}

// Unlike FileDecl::fieldIndex, an unknown name throws std::out_of_range instead of returning -1.
int Record::field(std::string_view name) const {
    int index = decl_->fieldIndex(name);
    if (index < 0) {
        throw std::out_of_range("no field " + std::string(name) + " in " + decl_->prefix);
    }
    return index;
}

// Always throws. It reports the field index when that is invalid, and otherwise the element of a
// valid field.
void Record::outOfRange(int field, int element) const {
    if (field < 0 || static_cast<std::size_t>(field) >= firstSlot_.size()) {
        throw std::out_of_range("field index " + std::to_string(field) + " out of range in " +
                                decl_->prefix);
    }
    throw std::out_of_range("element " + std::to_string(element) + " out of range for " +
                            decl_->prefix + ":" +
                            decl_->fields[static_cast<std::size_t>(field)].name);
}

// Integer-typed fields are range-checked (300 for a BYTE fails); REAL takes the value converted;
// DECIMAL goes through setDecimal; text fields refuse it. Every successful store clears the
// element's null mark.
bool Record::setInt(int field, std::int64_t value, int element, std::string* error) {
    // slot runs first, so a bad index fails before any type check.
    std::size_t at = slot(field, element);
    const FieldDecl& f = decl_->fields[static_cast<std::size_t>(field)];
    auto where = [&] { return decl_->prefix + ":" + f.name; };
    if (f.isInteger()) {
        auto [low, high] = integerRange(f.type);
        if (value < low || value > high) {
            return fail(error, "value " + std::to_string(value) + " out of range for " + where());
        }
        values_[at] = value;
        unmark(at);
        return true;
    }
    if (f.type == FieldType::Real) {
        values_[at] = static_cast<double>(value);
        unmark(at);
        return true;
    }
    if (f.type == FieldType::Decimal) {
        return setDecimal(field, Decimal::fromInteger(value), element, error);
    }
    return fail(error, "a number given for the text field " + where());
}

bool Record::setReal(int field, double value, int element, std::string* error) {
    std::size_t at = slot(field, element);
    const FieldDecl& f = decl_->fields[static_cast<std::size_t>(field)];
    auto where = [&] { return decl_->prefix + ":" + f.name; };
    if (f.type == FieldType::Real) {
        values_[at] = value;
        unmark(at);
        return true;
    }
    if (f.isInteger()) {
        // Only whole numbers within ±9e15 pass, well inside the exactly representable doubles, so
        // the cast is exact; setInt then applies the type's own range. For a SHORT, 3.0 is stored
        // and 2.5 is refused.
        if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > 9.0e15) {
            return fail(error, "value is not a whole number within range for " + where());
        }
        return setInt(field, static_cast<std::int64_t>(value), element, error);
    }
    if (f.type == FieldType::Decimal) {
        // The double reaches an exact decimal through its SQL text; setDecimal then checks it
        // against the field's size and places.
        std::optional<std::string> text = realToSql(value);
        std::optional<Decimal> exact = text ? Decimal::parse(*text) : std::nullopt;
        if (!exact) {
            return fail(error, "value has no exact decimal form for " + where());
        }
        return setDecimal(field, *exact, element, error);
    }
    return fail(error, "a number given for the text field " + where());
}

bool Record::setDecimal(int field, const Decimal& value, int element, std::string* error) {
    std::size_t at = slot(field, element);
    const FieldDecl& f = decl_->fields[static_cast<std::size_t>(field)];
    auto where = [&] { return decl_->prefix + ":" + f.name; };
    if (f.type == FieldType::Decimal) {
        // fitField decides whether the value fits DECIMAL(size, places) and gives the form that is
        // stored.
        std::optional<Decimal> fitted = value.fitField(f.size, f.places);
        if (!fitted) {
            return fail(error, "value " + value.toSql() + " does not fit DECIMAL(" +
                                   std::to_string(f.size) + "," + std::to_string(f.places) +
                                   ") of " + where());
        }
        values_[at] = *fitted;
        unmark(at);
        return true;
    }
    if (f.isInteger()) {
        // A value whose fraction is not zero is refused; a whole value goes on to setInt's range
        // check.
        if (value.truncated(0) != value) {
            return fail(error, "value " + value.toSql() + " is not a whole number for " + where());
        }
        return setInt(field, value.integerPart(), element, error);
    }
    if (f.type == FieldType::Real) {
        double real = 0;
        std::string text = value.toSql();
        // If from_chars fails, `real` keeps its value, so the field gets 0.
        std::from_chars(text.data(), text.data() + text.size(), real);
        values_[at] = real;
        unmark(at);
        return true;
    }
    return fail(error, "a number given for the text field " + where());
}

// Text fields only. The length is counted in cp1252 characters and may reach size for a STRING or
// size-1 for a CSTRING. A CSTRING also refuses zero bytes. The text is stored as UTF-8, and a
// STRING is padded with spaces to its size: Str size 5 given "ab" stores "ab   ".
bool Record::setText(int field, std::string_view utf8, int element, std::string* error) {
    std::size_t at = slot(field, element);
    const FieldDecl& f = decl_->fields[static_cast<std::size_t>(field)];
    auto where = [&] { return decl_->prefix + ":" + f.name; };
    if (!f.isText()) {
        return fail(error, "a text given for the number field " + where());
    }
    std::optional<std::size_t> counted = text::cp1252Length(utf8);
    if (!counted) {
        std::size_t bad = 0;
        // This call is made only to learn the byte offset of the first character cp1252 cannot
        // hold, for the message.
        text::toCp1252(utf8, &bad);
        return fail(error, "text holds a character outside cp1252 at byte " + std::to_string(bad) +
                               " for " + where());
    }
    std::size_t length = *counted;
    std::size_t limit = static_cast<std::size_t>(f.type == FieldType::String ? f.size : f.size - 1);
    if (length > limit) {
        return fail(error, "text of " + std::to_string(length) + " characters is longer than " +
                               std::to_string(limit) + " for " + where());
    }
    if (f.type == FieldType::CString && utf8.find('\0') != std::string_view::npos) {
        return fail(error, "text holds a zero byte for the CSTRING " + where());
    }
    // Reuse the slot's string so that reading record after record does not allocate.
    std::string* slotText = std::get_if<std::string>(&values_[at]);
    if (slotText == nullptr) {
        values_[at] = std::string();
        slotText = &std::get<std::string>(values_[at]);
    }
    slotText->assign(utf8);
    if (f.type == FieldType::String) {
        slotText->append(limit - length, ' ');
    }
    unmark(at);
    return true;
}

// Parses user input for any field type. Text fields take it unchanged through setText. Other input
// is clipped and left-trimmed, and empty input stores 0. A DATE tries day-month-year and then ISO
// form; a TIME takes "HH:MM" or "HH:MM:SS"; a REAL must parse completely as a double; everything
// else is parsed as a Decimal and stored through setDecimal.
bool Record::setFromText(int field, std::string_view input, int element, std::string* error) {
    // Called only for its index check, before the declaration is read.
    slot(field, element);
    const FieldDecl& f = decl_->fields[static_cast<std::size_t>(field)];
    auto where = [&] { return decl_->prefix + ":" + f.name; };
    if (f.isText()) {
        return setText(field, input, element, error);
    }
    std::string trimmed = text::clip(input);
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    if (f.type == FieldType::Date) {
        if (trimmed.empty()) {
            return setInt(field, 0, element, error);
        }
        std::optional<calendar::DayNumber> day = calendar::parseDmy(trimmed);
        if (!day) {
            day = calendar::parseIso(trimmed);
        }
        if (day) {
            return setInt(field, *day, element, error);
        }
    } else if (f.type == FieldType::Time) {
        if (trimmed.empty()) {
            return setInt(field, 0, element, error);
        }
        // substr(0, 5) is safe on a shorter text; the length checks below decide which form was
        // given.
        std::optional<calendar::TimeNumber> time = calendar::parseHhMm(trimmed.substr(0, 5));
        if (time && trimmed.size() == 8 && trimmed[5] == ':' &&
            std::isdigit(static_cast<unsigned char>(trimmed[6])) &&
            std::isdigit(static_cast<unsigned char>(trimmed[7]))) {
            // The seconds are added as seconds*100 to the HH:MM number: "10:30:15" stores
            // parseHhMm("10:30") + 1500.
            int seconds = (trimmed[6] - '0') * 10 + (trimmed[7] - '0');
            if (seconds < 60) {
                return setInt(field, *time + seconds * 100, element, error);
            }
        } else if (time && trimmed.size() == 5) {
            return setInt(field, *time, element, error);
        }
    } else if (f.type == FieldType::Real) {
        double value = 0;
        auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
        if (ec == std::errc() && end == trimmed.data() + trimmed.size() && !trimmed.empty()) {
            return setReal(field, value, element, error);
        }
        return fail(error, "\"" + std::string(input) + "\" is not a number for " + where());
    }
    // A DATE or TIME text that neither form above accepts falls through to here, so a plain number
    // is taken as the raw day or time number and still goes through setInt's range check.
    if (trimmed.empty()) {
        return setInt(field, 0, element, error);
    }
    std::optional<Decimal> number = Decimal::parse(trimmed);
    if (!number) {
        return fail(error, "\"" + std::string(input) + "\" is not a valid " +
                               std::string(typeName(f.type)) + " for " + where());
    }
    return setDecimal(field, *number, element, error);
}

// Dispatches on the alternative the Value holds, so conversion and range rules are those of the
// matching setter.
bool Record::setValue(int field, Value value, int element, std::string* error) {
    if (auto* i = std::get_if<std::int64_t>(&value)) {
        return setInt(field, *i, element, error);
    }
    if (auto* d = std::get_if<double>(&value)) {
        return setReal(field, *d, element, error);
    }
    if (auto* dec = std::get_if<Decimal>(&value)) {
        return setDecimal(field, *dec, element, error);
    }
    return setText(field, std::get<std::string>(value), element, error);
}

// Reads any element as an integer. A double is truncated toward zero, and one that is not finite
// or lies beyond about ±9.2e18 (outside int64) gives 0. A Decimal gives its integer part, and text
// gives 0.
std::int64_t Record::getInt(int field, int element) const {
    const Value& v = values_[slot(field, element)];
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    if (auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) {
            return 0;
        }
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    if (auto* dec = std::get_if<Decimal>(&v)) {
        return dec->integerPart();
    }
    return 0;
}

// Integers convert directly, and a Decimal goes through its SQL text; text and a failed parse both
// give 0.
double Record::getReal(int field, int element) const {
    const Value& v = values_[slot(field, element)];
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*i);
    }
    if (auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    if (auto* dec = std::get_if<Decimal>(&v)) {
        double real = 0;
        std::string text = dec->toSql();
        std::from_chars(text.data(), text.data() + text.size(), real);
        return real;
    }
    return 0;
}

// A double goes through realToSql and Decimal::fromText; when it has no SQL text, the result is a
// default Decimal, as it is for text.
Decimal Record::getDecimal(int field, int element) const {
    const Value& v = values_[slot(field, element)];
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        return Decimal::fromInteger(*i);
    }
    if (auto* d = std::get_if<double>(&v)) {
        std::optional<std::string> text = realToSql(*d);
        return text ? Decimal::fromText(*text) : Decimal();
    }
    if (auto* dec = std::get_if<Decimal>(&v)) {
        return *dec;
    }
    return Decimal();
}

// A STRING comes back as stored, with its padding. Numbers come back in their text or SQL form,
// and a double without an SQL form gives "".
std::string Record::getText(int field, int element) const {
    const Value& v = values_[slot(field, element)];
    if (auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (auto* d = std::get_if<double>(&v)) {
        return realToSql(*d).value_or("");
    }
    return std::get<Decimal>(v).toSql();
}

const Value& Record::value(int field, int element) const {
    return values_[slot(field, element)];
}

// nulls_ is empty when there are no marks, so the scan is then immediate.
bool Record::hasNullMarks() const {
    return std::find(nulls_.begin(), nulls_.end(), true) != nulls_.end();
}

// A key is blank when each component's element 0 is all spaces, or zero, or a zero Decimal, so a
// key without components counts as blank. keys.at throws for a bad key index, and field() throws
// if a component names no field, which problem() rules out for a checked declaration.
bool Record::keyIsBlank(int key) const {
    const KeyDecl& k = decl_->keys.at(static_cast<std::size_t>(key));
    for (const std::string& component : k.components) {
        const Value& v = values_[slot(this->field(component), 0)];
        if (auto* s = std::get_if<std::string>(&v)) {
            if (s->find_first_not_of(' ') != std::string::npos) {
                return false;
            }
        } else if (auto* i = std::get_if<std::int64_t>(&v)) {
            if (*i != 0) {
                return false;
            }
        } else if (auto* d = std::get_if<double>(&v)) {
            if (*d != 0) {
                return false;
            }
        } else if (!std::get<Decimal>(v).isZero()) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::rf
