// The value rules of the row statements (step.h note 9): the values a step writes, as literals
// or as typed parameters that store what their literal stored. No database here: what is built
// is sent by step.cpp.
#include <algorithm>
#include <charconv>
#include <optional>

#include "main/conversion/step.h"
#include "platform/text.h"
#include "support/tav00/tav00.h"

namespace conversion {

namespace calendar = platform::calendar;

// ---- Value rules --------------------------------------------------------------------------------

namespace {

// Type OIDs of the server's catalogue, for the kinds of literal a row statement holds.
constexpr unsigned kInt4 = 23;
constexpr unsigned kInt8 = 20;
constexpr unsigned kNumeric = 1700;

// The type the server gives a numeric literal (note 9): int4 when its digits fit, else int8,
// else numeric, and numeric with a point or an exponent; 0 when `literal` is no number.
unsigned numberType(std::string_view literal) {
    std::size_t i = 0;
    if (i < literal.size() && literal[i] == '-') {
        ++i;
    }
    std::size_t digits = 0;
    bool point = false;
    bool exponent = false;
    std::size_t integerDigits = 0;
    for (; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (!point) {
                ++integerDigits;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
            ++i;
        }
        if (i == start) {
            return 0;
        }
    }
    if (i != literal.size()) {
        return 0;
    }
    if (point || exponent) {
        return kNumeric;
    }
    std::string_view magnitude = literal.substr(literal[0] == '-' ? 1 : 0);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    (void)end;
    if (ec != std::errc()) {
        return kNumeric;
    }
    if (value <= 2147483647u) {
        return kInt4;
    }
    return value <= 9223372036854775807u ? kInt8 : kNumeric;
}

// The text of a quoted literal ('...' with no quote or backslash inside, or TXTSQL's E'...'),
// or nullopt for any other SQL.
std::optional<std::string> quotedText(std::string_view literal) {
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        std::string_view inner = literal.substr(1, literal.size() - 2);
        if (inner.find_first_of("'\\") != std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(inner);
    }
    if (literal.size() >= 3 && (literal[0] == 'E' || literal[0] == 'e') && literal[1] == '\'' &&
        literal.back() == '\'') {
        std::string_view inner = literal.substr(2, literal.size() - 3);
        std::string text;
        text.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            if (c == '\'' || c == '\\') {
                if (i + 1 >= inner.size() || inner[i + 1] != c) {
                    return std::nullopt;  // an escape TXTSQL never writes
                }
                ++i;
            }
            text += c;
        }
        return text;
    }
    return std::nullopt;
}

bool isNullLiteral(std::string_view literal) {
    return literal.size() == 4 && (literal[0] | 0x20) == 'n' && (literal[1] | 0x20) == 'u' &&
           (literal[2] | 0x20) == 'l' && (literal[3] | 0x20) == 'l';
}

// A text value as a parameter: every character kept, a NUL (which no database text holds, and
// which would end the parameter) as a blank, as TXTSQL writes it.
void assignText(std::string& out, std::string_view value) {
    out.assign(value);
    std::replace(out.begin(), out.end(), '\0', ' ');
}

}  // namespace

RowStatement& RowStatement::operator=(std::string_view head) {
    shape_.assign(head);
    used_ = 0;
    keepText_ = tav00::statementObserved();
    text_.clear();
    if (keepText_) {
        text_.assign(head);
    }
    return *this;
}

RowStatement& RowStatement::operator+=(std::string_view sql) {
    shape_ += sql;
    if (keepText_) {
        text_ += sql;
    }
    return *this;
}

platform::sql::Parameter& RowStatement::nextParameter() {
    if (used_ == parameters_.size()) {
        parameters_.emplace_back();
    }
    platform::sql::Parameter& parameter = parameters_[used_++];
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, used_);
    (void)ec;
    shape_ += '$';
    shape_.append(digits, end);
    parameter.null = false;
    parameter.type = 0;
    return parameter;
}

void ValueList::separate() {
    if (!first_) {
        if (row_ != nullptr) {
            *row_ += ", ";
        } else {
            *out_ += ", ";
        }
    }
    first_ = false;
}

void ValueList::parameter(unsigned type, std::string_view value, std::string_view literal) {
    separate();
    if (row_ == nullptr) {
        *out_ += literal;
        return;
    }
    platform::sql::Parameter& p = row_->nextParameter();
    p.type = type;
    p.value.assign(value);
    if (row_->keepText_) {
        row_->text_ += literal;
    }
}

void ValueList::nullValue(std::string_view literal) {
    separate();
    if (row_ == nullptr) {
        *out_ += literal;
        return;
    }
    row_->nextParameter().null = true;
    if (row_->keepText_) {
        row_->text_ += literal;
    }
}

void ValueList::literalValue(std::string_view literal, bool numeric) {
    if (row_ == nullptr) {
        separate();
        *out_ += literal;
        return;
    }
    if (isNullLiteral(literal)) {
        nullValue(literal);
    } else if (const unsigned type = numberType(literal); type != 0) {
        parameter(numeric ? kNumeric : type, literal, literal);
    } else if (std::optional<std::string> text = quotedText(literal)) {
        parameter(0, *text, literal);
    } else {
        separate();
        *row_ += literal;  // SQL of the step's own, part of the statement's shape
    }
}

ValueList& ValueList::integer(std::int64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 characters hold every int64
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    const bool small = value >= -2147483647 && value <= 2147483647;
    parameter(small ? kInt4 : kInt8, text, text);
    return *this;
}

ValueList& ValueList::decimal(const platform::Decimal& value) {
    literalValue(value.toSql(), true);
    return *this;
}

ValueList& ValueList::real(double value) {
    literalValue(platform::realToSql(value).value_or("NULL"), true);
    return *this;
}

ValueList& ValueList::text(std::string_view value) {
    if (row_ == nullptr) {
        separate();
        *out_ += tav00::TXTSQL(value);
        return *this;
    }
    separate();
    platform::sql::Parameter& p = row_->nextParameter();
    assignText(p.value, value);
    if (row_->keepText_) {
        row_->text_ += tav00::TXTSQL(value);
    }
    return *this;
}

ValueList& ValueList::date(calendar::DayNumber day) {
    if (day == 0) {
        nullValue("NULL");
        return *this;
    }
    const std::string iso = calendar::formatIso(day);
    parameter(0, iso, "'" + iso + "'");
    return *this;
}

ValueList& ValueList::timeOfDay(calendar::TimeNumber time) {
    const std::string hhmm = calendar::formatHhMm(time);
    parameter(0, hhmm, "'" + hhmm + "'");
    return *this;
}

ValueList& ValueList::timeOrNull(calendar::TimeNumber time) {
    if (time == 0) {
        return literal("NULL");
    }
    return timeOfDay(time);
}

ValueList& ValueList::zeroIsNull(std::string_view numberText) {
    literalValue(tav00::ZEROISNULL(numberText), true);
    return *this;
}

ValueList& ValueList::zeroIsNullCode(std::string_view code) {
    const std::string clipped = platform::text::clip(code);
    const bool none = clipped.find_first_not_of(' ') == std::string::npos || clipped == "0";
    if (none) {
        nullValue("NULL");
        return *this;
    }
    return text(code);
}

ValueList& ValueList::literal(std::string_view sql) {
    literalValue(sql, false);
    return *this;
}

ValueList& ValueList::constant(std::string_view sql) {
    separate();
    if (row_ == nullptr) {
        *out_ += sql;
    } else {
        *row_ += sql;
    }
    return *this;
}

}  // namespace conversion
