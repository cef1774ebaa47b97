// UTF-8 <-> cp1252 conversion and the character-level helpers declared in text.h.
// Pure functions only: no locale (iconv and the C library's multibyte functions depend on the
// process locale, which a desktop session does not guarantee), no files. Decisions about the
// undefined cp1252 bytes are explained in docs/text-encoding.md.
#include "platform/text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace platform::text {

namespace {

// The characters of cp1252 bytes 0x80..0x9F. The five bytes cp1252 does not define map to the C1
// control with the same number, which makes the conversion a bijection on all 256 bytes: a legacy
// file holding such a byte comes back unchanged after a round trip through UTF-8.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80..0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88..0x8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90..0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98..0x9F
};

// Decodes the well-formed UTF-8 sequence starting at `pos`. Returns its length in bytes and
// stores the code point in *cp, or returns 0 when the bytes there are ill-formed (overlong,
// surrogate, above U+10FFFF, truncated, or a stray continuation byte).
std::size_t decodeAt(std::string_view s, std::size_t pos, char32_t* cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t value;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return 0;  // continuation byte, C0/C1 (always overlong) or F5..FF
    }
    if (s.size() - pos < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *cp = value;
    return len;
}

// Length in bytes of the character at `pos` for the lenient helpers: a well-formed sequence
// counts whole, any other byte counts as one character on its own.
std::size_t charLengthAt(std::string_view s, std::size_t pos) {
    char32_t ignored;
    const std::size_t len = decodeAt(s, pos, &ignored);
    return len == 0 ? 1 : len;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The cp1252 byte of a code point, or -1 when cp1252 has none.
int cp1252ByteOf(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == cp) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

char32_t foldCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') {
        return cp + 0x20;
    }
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
        return cp + 0x20;
    }
    switch (cp) {
        case 0x0160:
            return 0x0161;  // Š
        case 0x017D:
            return 0x017E;  // Ž
        case 0x0152:
            return 0x0153;  // Œ
        case 0x0178:
            return 0x00FF;  // Ÿ
        default:
            return cp;
    }
}

// Byte offset just after the first n characters (s.size() when the text is shorter).
std::size_t offsetOfChar(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
        pos += charLengthAt(s, pos);
    }
    return pos;
}

}  // namespace

std::string fromCp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            appendUtf8(out, kHighControls[b - 0x80]);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

std::optional<std::string> toCp1252(std::string_view utf8, std::size_t* badOffset) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp;
        const std::size_t len = decodeAt(utf8, pos, &cp);
        const int byte = len == 0 ? -1 : cp1252ByteOf(cp);
        if (byte < 0) {
            if (badOffset != nullptr) {
                *badOffset = pos;
            }
            return std::nullopt;
        }
        out += static_cast<char>(byte);
        pos += len;
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t cp;
        const std::size_t len = decodeAt(bytes, pos, &cp);
        if (len == 0) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::size_t length(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); pos += charLengthAt(utf8, pos)) {
        ++count;
    }
    return count;
}

std::string clip(std::string_view utf8) {
    // A blank byte is never part of a multi-byte sequence, so trimming bytes is safe.
    const std::size_t end = utf8.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view()
                                                     : utf8.substr(0, end + 1));
}

std::string padRight(std::string_view utf8, std::size_t n) {
    std::string out(utf8);
    const std::size_t have = length(utf8);
    if (have < n) {
        out.append(n - have, ' ');
    }
    return out;
}

std::string cut(std::string_view utf8, std::size_t n) {
    return std::string(utf8.substr(0, offsetOfChar(utf8, n)));
}

std::string fixedWidth(std::string_view utf8, std::size_t n) {
    return padRight(cut(utf8, n), n);
}

std::string foldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp;
        const std::size_t len = decodeAt(utf8, pos, &cp);
        if (len == 0) {
            out += utf8[pos];  // ill-formed byte: kept, compared as itself
            ++pos;
            continue;
        }
        appendUtf8(out, foldCodePoint(cp));
        pos += len;
    }
    return out;
}

namespace {

// The bytes of foldCase(text), produced one at a time without building the folded copy.
class FoldedBytes {
public:
    explicit FoldedBytes(std::string_view text) : text_(text) {}

    // The next byte (0..255), or -1 at the end.
    int next() {
        if (at_ == size_) {
            if (pos_ == text_.size()) {
                return -1;
            }
            const auto first = static_cast<unsigned char>(text_[pos_]);
            if (first < 0x80) {  // the common case: one ASCII byte
                ++pos_;
                return first >= 'A' && first <= 'Z' ? first + 0x20 : first;
            }
            char32_t cp;
            const std::size_t len = decodeAt(text_, pos_, &cp);
            std::string folded;
            if (len == 0) {
                folded = text_[pos_];
                ++pos_;
            } else {
                appendUtf8(folded, foldCodePoint(cp));
                pos_ += len;
            }
            size_ = folded.size();
            std::copy(folded.begin(), folded.end(), buffer_);
            at_ = 0;
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;  // next unread byte of text_
    char buffer_[4] = {};  // folded bytes of the current character
    std::size_t size_ = 0;
    std::size_t at_ = 0;   // next byte of buffer_ to hand out
};

}  // namespace

int compareIgnoreCase(std::string_view a, std::string_view b) {
    FoldedBytes fa(a);
    FoldedBytes fb(b);
    while (true) {
        const int ca = fa.next();
        const int cb = fb.next();
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca < 0) {
            return 0;
        }
    }
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return compareIgnoreCase(a, b) == 0;
}

std::optional<std::size_t> cp1252Length(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++count) {
        // Eight ASCII bytes at a time: most stored texts are plain ASCII.
        while (pos + 8 <= utf8.size()) {
            std::uint64_t word;
            std::memcpy(&word, utf8.data() + pos, sizeof word);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            pos += 8;
            count += 8;
        }
        if (pos == utf8.size()) {
            break;
        }
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        const std::size_t len = decodeAt(utf8, pos, &cp);
        if (len == 0 || cp1252ByteOf(cp) < 0) {
            return std::nullopt;
        }
        pos += len;
    }
    return count;
}

std::string SOALFANUM(std::string_view text, std::size_t length) {
    std::string out;
    for (const char c : text) {
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum) {
            out += c;
            if (length > 0 && out.size() == length) {
                break;
            }
        }
    }
    return out;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;  // "+-1"
        }
    }
    std::int64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

}  // namespace platform::text
