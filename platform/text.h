// Text helpers: conversion between the internal UTF-8 and the legacy cp1252 bytes, and the
// character-level operations legacy fixed-width strings need (length, clip, pad, cut, case fold).
// Everything here is pure: no files, no locale, no global state. File-name handling lives in
// path.h, profile (INI) files in profile.h; the cp1252 decisions are written up in
// docs/text-encoding.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Converts cp1252 bytes to UTF-8. Every byte value has a character: the five bytes cp1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls U+0081, U+008D,
// U+008F, U+0090, U+009D, so toCp1252(fromCp1252(b)) == b for every byte string b.
std::string fromCp1252(std::string_view bytes);

// Converts UTF-8 text to cp1252 bytes. Returns nullopt when the input is not valid UTF-8 or holds
// a character cp1252 cannot represent; then *badOffset (when given) receives the byte offset of
// the first offending character. *badOffset is not touched on success.
std::optional<std::string> toCp1252(std::string_view utf8, std::size_t* badOffset = nullptr);

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated or stray sequences.
bool isValidUtf8(std::string_view bytes);

// The helpers below count characters (code points), not bytes. They accept ill-formed input
// without failing: each byte that does not start a well-formed sequence counts as one character
// and is kept as it is.

// Number of characters.
std::size_t length(std::string_view utf8);

// The text without its trailing blanks (' ' only; tabs and other spaces are kept).
std::string clip(std::string_view utf8);

// The text followed by blanks up to n characters; a longer text is returned whole.
std::string padRight(std::string_view utf8, std::size_t n);

// The first n characters (the whole text when it is shorter). Never splits a character.
std::string cut(std::string_view utf8, std::size_t n);

// Exactly n characters: cut to n, then padded with blanks to n.
std::string fixedWidth(std::string_view utf8, std::size_t n);

// Folds to lower case for comparing names (profile sections and keys, file names): ASCII
// letters, the Latin-1 capitals U+00C0..U+00DE except U+00D7 (the multiplication sign), and the
// cp1252 capitals Š, Ž, Œ, Ÿ. Every other character, and any ill-formed byte, stays as it is, so
// the result is for comparing, not for showing.
std::string foldCase(std::string_view utf8);

// foldCase(a) == foldCase(b).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// foldCase(a).compare(foldCase(b)) reduced to -1, 0 or 1, without building the folded copies
// (indexes compare keys with it on every search).
int compareIgnoreCase(std::string_view a, std::string_view b);

// The number of characters of a text whose every character has a cp1252 byte; nullopt when it
// is not valid UTF-8 or holds a character outside cp1252. Allocates nothing.
std::optional<std::size_t> cp1252Length(std::string_view utf8);

// Keeps only the ASCII letters and digits of the text, in order ("12.345.678/0001-90" ->
// "12345678000190"); when length > 0 the result is cut to its first `length` characters.
// The result never holds anything but [A-Za-z0-9]: callers place it between single quotes in SQL
// without escaping, so this guarantee must not be weakened.
std::string SOALFANUM(std::string_view text, std::size_t length = 0);

// The value of a whole decimal number as settings and parameters hold it: blanks and tabs around
// it and one leading '+' or '-' allowed. nullopt for an empty text, any other character in it
// ("12a", "1.5") or a value outside 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view text);

}  // namespace platform::text
