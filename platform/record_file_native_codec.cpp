// The row codec's parts that are not on the hot read path (record_file_native_codec.h): binding
// a record, the setters' decoding, the storage layout and the fast decoder's plan, proven on a
// probe record when a file opens. The fast decoder itself lives in the header so that the
// driver inlines it; nothing here touches a file.
#include "platform/record_file_native_codec.h"

#include <cmath>
#include <limits>

#include "platform/calendar.h"
#include "platform/record_file_native_internal.h"

namespace platform::rf::native {

std::atomic<bool> fastDecoding{true};

// Binds the buffer's value of one field element to a parameter in its stored form: STRING
// clipped, DECIMAL as units at the field's places. SQLITE_MISMATCH for a value SQLite cannot
// keep (NaN, which it would store as NULL).
int bindValue(sqlite3_stmt* s, int param, const Record& r, int field, int element) {
    const FieldDecl& f = r.decl().fields[static_cast<std::size_t>(field)];
    const Value& v = r.value(field, element);
    switch (f.type) {
        case FieldType::Real: {
            double d = r.getReal(field, element);
            if (std::isnan(d)) {
                return SQLITE_MISMATCH;
            }
            return sqlite3_bind_double(s, param, d);
        }
        case FieldType::Decimal: {
            std::optional<Decimal> fitted = r.getDecimal(field, element).fitField(f.size, f.places);
            if (!fitted) {
                return SQLITE_MISMATCH;
            }
            return sqlite3_bind_int64(s, param, fitted->units());
        }
        case FieldType::String:
        case FieldType::CString: {
            if (const auto* str = std::get_if<std::string>(&v)) {
                std::size_t n = str->size();
                if (f.type == FieldType::String) {
                    while (n > 0 && (*str)[n - 1] == ' ') {
                        --n;
                    }
                }
                return sqlite3_bind_text(s, param, str->data(), static_cast<int>(n),
                                         SQLITE_TRANSIENT);
            }
            return sqlite3_bind_text(s, param, "", 0, SQLITE_STATIC);
        }
        default:
            return sqlite3_bind_int64(s, param, r.getInt(field, element));
    }
}

int bindKeyValue(sqlite3_stmt* s, int param, const KeyValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return sqlite3_bind_int64(s, param, *i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return sqlite3_bind_double(s, param, *d);
    }
    const std::string& str = std::get<std::string>(v);
    return sqlite3_bind_text(s, param, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
}

// Decodes one stored value into `into`; false with the reason in *why when it does not fit
// the declaration (wrong storage class, out of range, too long, outside cp1252).
bool decodeValue(sqlite3_stmt* s, int column, Record& into, int field, int element,
                 std::string* why) {
    const FieldDecl& f = into.decl().fields[static_cast<std::size_t>(field)];
    int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL) {
        // Only a table made by hand holds NULL: read it as blank or zero.
        return f.isText() ? into.setText(field, "", element, why)
                          : into.setInt(field, 0, element, why);
    }
    switch (f.type) {
        case FieldType::Real:
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
                break;
            }
            return into.setReal(field, sqlite3_column_double(s, column), element, why);
        case FieldType::Decimal: {
            if (type != SQLITE_INTEGER) {
                break;
            }
            std::optional<Decimal> value =
                Decimal::fromUnits(sqlite3_column_int64(s, column), f.places);
            if (!value) {
                break;
            }
            return into.setDecimal(field, *value, element, why);
        }
        case FieldType::String:
        case FieldType::CString: {
            if (type != SQLITE_TEXT) {
                break;
            }
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
            return into.setText(field, std::string_view(text ? text : "", n), element, why);
        }
        default:
            if (type != SQLITE_INTEGER) {
                break;
            }
            return into.setInt(field, sqlite3_column_int64(s, column), element, why);
    }
    if (why) {
        *why = "stored value of the wrong kind for " + into.decl().prefix + ":" + f.name;
    }
    return false;
}

Layout::Layout(const FileDecl& decl) {
    for (std::size_t f = 0; f < decl.fields.size(); ++f) {
        firstColumn.push_back(static_cast<int>(columns.size()));
        for (int e = 0; e < decl.fields[f].dim; ++e) {
            if (!columns.empty()) {
                columnList += ", ";
                placeholders += ", ";
            }
            columns.push_back({static_cast<int>(f), e});
            columnList += quoteId(decl.fields[f].columnName(e));
            placeholders += '?';
            placeholders += std::to_string(columns.size());
        }
    }
}

// Binds every column of the record to parameters first..first+n-1.
int bindRecord(sqlite3_stmt* s, int first, const Record& r, const Layout& layout) {
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        int rc = bindValue(s, first + static_cast<int>(c), r, layout.columns[c].field,
                           layout.columns[c].element);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

// Decodes a row whose column `first` is the first storage column.
bool decodeRecord(sqlite3_stmt* s, int first, Record& into, const Layout& layout,
                  std::string* why) {
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        if (!decodeValue(s, first + static_cast<int>(c), into, layout.columns[c].field,
                         layout.columns[c].element, why)) {
            return false;
        }
    }
    return true;
}

// Whether `probe` keeps the value of storage column c at &value(0, 0) + c for every column of
// `layout` (one array in declaration order), which lets the fast decoder find every value of a
// record of the same declaration from the first one's address.
bool slotsInOrder(const Record& probe, const Layout& layout) {
    if (layout.columns.empty()) {
        return false;
    }
    const Value* first = &probe.value(0, 0);
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        if (&probe.value(layout.columns[c].field, layout.columns[c].element) != first + c) {
            return false;
        }
    }
    return true;
}

// The setters' limits of each storage column of `decl`, each proven on `probe` (a record of
// `decl` whose values this changes): the values at the limits must be taken and the ones just
// past them refused, or the column is left to the setters.
std::vector<ColumnDecoder> planDecoders(const FileDecl& decl, const Layout& layout, Record& probe) {
    std::vector<ColumnDecoder> plan;
    for (const Column& column : layout.columns) {
        if (column.element > 0) {
            // The elements of a DIM field share its limits, proven on its first.
            plan.push_back(plan.back());
            plan.back().element = column.element;
            continue;
        }
        const FieldDecl& f = decl.fields[static_cast<std::size_t>(column.field)];
        ColumnDecoder d;
        d.type = f.type;
        d.field = column.field;
        d.element = column.element;
        const int fi = column.field;
        const int e = column.element;
        switch (f.type) {
            case FieldType::Real:
                d.proven = true;  // every double is taken
                break;
            case FieldType::Decimal: {
                d.places = f.places;
                const int digits = 2 * f.size - 1;
                auto fits = [&](std::int64_t units) {
                    std::optional<Decimal> value = Decimal::fromUnits(units, f.places);
                    return value && probe.setDecimal(fi, *value, e);
                };
                if (digits >= 19) {
                    d.unitsBound = 0;
                    d.proven = fits(std::numeric_limits<std::int64_t>::max()) &&
                               fits(std::numeric_limits<std::int64_t>::min());
                } else if (digits >= 1) {
                    std::int64_t bound = 1;
                    for (int i = 0; i < digits; ++i) {
                        bound *= 10;
                    }
                    d.unitsBound = static_cast<std::uint64_t>(bound);
                    d.proven =
                        fits(bound - 1) && fits(-(bound - 1)) && !fits(bound) && !fits(-bound);
                }
                break;
            }
            case FieldType::String:
            case FieldType::CString: {
                d.textLimit =
                    static_cast<std::size_t>(f.type == FieldType::String ? f.size : f.size - 1);
                d.proven = probe.setText(fi, std::string(d.textLimit, 'a'), e) &&
                           !probe.setText(fi, std::string(d.textLimit + 1, 'a'), e);
                break;
            }
            default: {
                std::int64_t low = 0;
                std::int64_t high = 0;
                switch (f.type) {
                    case FieldType::Byte:
                        high = 255;
                        break;
                    case FieldType::Short:
                        low = -32768;
                        high = 32767;
                        break;
                    case FieldType::Date:
                        low = calendar::dayNumber(1, 1, 1).value_or(1);
                        high = calendar::dayNumber(9999, 12, 31).value_or(0);
                        break;
                    case FieldType::Time:
                        high = calendar::kLastTime;
                        break;
                    default:
                        low = std::numeric_limits<std::int32_t>::min();
                        high = std::numeric_limits<std::int32_t>::max();
                }
                // The setters' range is one interval: its ends must be taken, the values just
                // past them refused.
                d.proven = low <= high && probe.setInt(fi, low, e) && probe.setInt(fi, high, e) &&
                           !probe.setInt(fi, low - 1, e) && !probe.setInt(fi, high + 1, e);
                d.low = low;
                d.high = high;
                break;
            }
        }
        plan.push_back(d);
    }
    probe.clear();
    return plan;
}

void setFastRowDecoding(bool on) {
    fastDecoding.store(on, std::memory_order_relaxed);
}

bool fastRowDecoding() {
    return fastDecoding.load(std::memory_order_relaxed);
}

}  // namespace platform::rf::native
