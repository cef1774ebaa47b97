// The security transfer file: group layouts, record payloads, the writer and the reader (see the
// design notes in transfer_file.h). Only bytes and the flat driver here: no messages, no store
// tables; the export and import tools decide what the user sees.
#include "security/transfer_file.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "platform/path.h"
#include "platform/text.h"
#include "common/block_cipher.h"
#include "common/scramble.h"
#include "security/setup.h"

namespace security::transfer {

namespace rf = platform::rf;
namespace text = platform::text;

namespace {

// Width of every text field of G1 and G2.
constexpr std::size_t kGroupText = 128;

// Offsets in G1.
constexpr std::size_t kG1AppNumber = 0;
// The name field follows the 4-byte application number and runs 128 bytes to 132, where the 4-byte
// hash number starts; the asserts below then make G1 136 bytes.
constexpr std::size_t kG1Name = 4;
constexpr std::size_t kG1HashNumber = 132;

// Offsets in G2.
constexpr std::size_t kG2Login = 0;
// G2 holds four 128-byte texts (login 0, first name 128, surname 256, password 384), then four
// 4-byte integers from 512 to 528, then three more 128-byte texts (hook 2, e-mail address, hint).
// That makes 912 bytes in all.
constexpr std::size_t kG2FirstName = 128;
constexpr std::size_t kG2Surname = 256;
constexpr std::size_t kG2Password = 384;
constexpr std::size_t kG2Number = 512;
constexpr std::size_t kG2UserGroup = 516;
constexpr std::size_t kG2LastPasswordChangeDate = 520;
constexpr std::size_t kG2Hook1 = 524;
constexpr std::size_t kG2Hook2 = 528;
// checkG2 refuses a group whose bytes here are anything but blanks.
constexpr std::size_t kG2EmailAddress = 656;  // always blanks
constexpr std::size_t kG2Hint = 784;          // always blanks

// Offsets in G4.
constexpr std::size_t kG4Application = 0;
// G4 is six 4-byte integers, 24 bytes in all: three key fields that hold 16-bit values, then three
// 32-bit masks.
constexpr std::size_t kG4Operator = 4;
constexpr std::size_t kG4HashNumber = 8;
constexpr std::size_t kG4Access = 12;
constexpr std::size_t kG4MoreAccess = 16;
constexpr std::size_t kG4EvenMoreAccess = 20;

// Each field ends where the next one begins, so the groups have no gaps or overlaps and end
// exactly at the sizes the header declares.
static_assert(kG1HashNumber + 4 == kG1Bytes && kG1Name + kGroupText == kG1HashNumber);
static_assert(kG2Hint + kGroupText == kG2Bytes && kG2EmailAddress + kGroupText == kG2Hint);
static_assert(kG2Hook2 + kGroupText == kG2EmailAddress && kG2Hook1 + 4 == kG2Hook2);
static_assert(kG4EvenMoreAccess + 4 == kG4Bytes);
// The cipher works on 8-byte blocks. G1 is 17 blocks, G2 is 114 and G4 is 3, so sealGroup encrypts
// a whole group with no partial block.
static_assert(kG1Bytes % 8 == 0 && kG2Bytes % 8 == 0 && kG4Bytes % 8 == 0,
              "groups are whole cipher blocks");
// The largest group fits XFR:DATA. A record is DATA plus the one-byte TABLE field, so a record is
// 1025 bytes; checkTransfer relies on this when it checks the file size.
static_assert(kG2Bytes <= kDataBytes && kRecordBytes == kDataBytes + 1);

// Writes the two's-complement bits least significant byte first. For example, -2 becomes the bytes
// FE FF FF FF.
void putInt32(std::string& group, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        group[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
}

// Reverses putInt32. Each byte goes through unsigned char so that a byte such as 0xFE is not
// sign-extended before the shift; FE FF FF FF reads back as -2.
std::int32_t getInt32(std::string_view group, std::size_t at) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(group[at + i])) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

// The low 16 bits of a group integer, as the signed store field takes them back.
std::int16_t low16(std::int32_t value) {
    // Only the low 16 bits are kept, so a value written sign-extended comes back whole: 0xFFFFFFFE
    // gives 0xFFFE, which is -2. A value out of range is cut without notice: 0x00010005 gives 5.
    // Only the check* readers refuse such values.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

// True for a byte that is a text character of the transfer file (note 6 of the header).
bool isTextCharacter(unsigned char byte) {
    // Refuses 0x7F and the five listed bytes above 0x80, and every byte below 0x20. Every other
    // byte counts as a text character.
    switch (byte) {
        case 0x7F:
        case 0x81:
        case 0x8D:
        case 0x8F:
        case 0x90:
        case 0x9D:
            return false;
        default:
            return byte >= 0x20;
    }
}

// The cp1252 bytes of a row text without its trailing blanks; nullopt with the reason (naming
// `field`) when the text is not valid UTF-8, holds a character outside cp1252 or a control
// character, or is longer than `maxChars`.
std::optional<std::string> sourceText(std::string_view utf8, const char* field,
                                      std::size_t maxChars, std::string* error) {
    // Writes "field: reason" only when the caller asked for a reason. Every failure below returns
    // through this lambda, so the message always names the field.
    auto fail = [&](std::string reason) -> std::optional<std::string> {
        if (error != nullptr) {
            *error = std::string(field) + ": " + reason;
        }
        return std::nullopt;
    };
    if (!text::isValidUtf8(utf8)) {
        return fail("not valid UTF-8");
    }
    std::size_t bad = 0;
    std::optional<std::string> bytes = text::toCp1252(utf8, &bad);
    if (!bytes) {
        // `bad` is a zero-based byte offset into the UTF-8 text; the message shows it counted from
        // 1.
        return fail("a character at byte " + std::to_string(bad + 1) + " has no cp1252 form");
    }
    // Trailing blanks are dropped before the length check, so "AB   " fits a 2-character field. A
    // text of only blanks gives find_last_not_of == npos and becomes empty.
    const std::size_t used = bytes->find_last_not_of(' ');
    bytes->resize(used == std::string::npos ? 0 : used + 1);
    // The length is counted in cp1252 bytes, one per character, not in UTF-8 bytes. For example,
    // "é" is 2 UTF-8 bytes but counts as 1.
    if (bytes->size() > maxChars) {
        return fail(std::to_string(bytes->size()) + " characters, the field holds " +
                    std::to_string(maxChars));
    }
    // Runs on the trimmed text, so a leading tab is caught but the removed trailing blanks never
    // are. The position is reported from 1.
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        if (!isTextCharacter(static_cast<unsigned char>((*bytes)[i]))) {
            return fail("a control character at character " + std::to_string(i + 1));
        }
    }
    return bytes;
}

// Group text fields: plain (blank padded) or scrambled (the first 128 bytes of the scramble).
void putText(std::string& group, std::size_t at, std::string_view bytes) {
    // Overwrites only the text's own bytes. The encoders build the group filled with blanks, and
    // sourceText has already limited the text's length.
    group.replace(at, bytes.size(), bytes);  // the rest of the field is blank already
}
void putScrambled(std::string& group, std::size_t at, std::string_view bytes) {
    // Replaces the 128-byte field with the first 128 bytes of the scramble of the trimmed text.
    // checkedScrambled expects exactly this layout.
    group.replace(at, kGroupText, wx_ScrambleText(bytes), 0, kGroupText);
}

// Reading: the first `chars` bytes of a field as UTF-8; an encoded field through the field
// cipher, of which the SQL store keeps kEncodedChars characters.
std::string plainText(std::string_view group, std::size_t at, std::size_t chars) {
    // Converts the first `chars` bytes as they stand, with no checks and no trimming. The strict
    // reader is checkedPlain.
    return text::fromCp1252(group.substr(at, chars));
}
std::string encodedText(std::string_view group, std::size_t at, std::string_view key) {
    // Passes the 128 stored bytes through wx_CryptField with the given key and keeps kEncodedChars
    // of the result. The row therefore holds that form, not the text checkedScrambled recovers.
    return text::fromCp1252(std::string_view(wx_CryptField(group.substr(at, kGroupText), key))
                                .substr(0, kEncodedChars));
}

// ---- Strict reading (note 5 of the header) ----
// Each helper reads one field of a plain group and returns false, with the reason in *problem,
// when the export could not have written those bytes.

void setProblem(std::string* problem, std::string reason) {
    // A null `problem` is allowed; the reason is then dropped and only the false result remains.
    if (problem != nullptr) {
        *problem = std::move(reason);
    }
}

// A 16-bit store field, sign-extended on writing: the int32 must be within 16 bits.
bool checkedInt16(std::string_view group, std::size_t at, const char* field, std::int16_t& out,
                  std::string* problem) {
    // encodeG4 and encodeG2 write 16-bit fields sign-extended, so only -32768..32767 can come from
    // an export. For example, -2 (FE FF FF FF) passes, while 65535 (FF FF 00 00) is refused.
    const std::int32_t value = getInt32(group, at);
    if (value < INT16_MIN || value > INT16_MAX) {
        setProblem(problem, std::string(field) + ": not a 16-bit number");
        return false;
    }
    out = static_cast<std::int16_t>(value);
    return true;
}

// A plain text field: its text within `maxChars` text characters, blanks after it.
bool checkedPlain(std::string_view group, std::size_t at, const char* field, std::size_t maxChars,
                  std::string& out, std::string* problem) {
    // Reads the whole 128-byte field, not just maxChars bytes. Trailing blanks are trimmed, and
    // any other byte past maxChars fails the length check. The bytes go to UTF-8 because
    // sourceText takes UTF-8 and converts back to cp1252 itself.
    const std::optional<std::string> bytes =
        sourceText(text::fromCp1252(group.substr(at, kGroupText)), field, maxChars, problem);
    if (!bytes) {
        return false;
    }
    out = text::fromCp1252(*bytes);
    return true;
}

// A scrambled text field: the scramble of a text within `maxChars` text characters, exactly as
// putScrambled() lays it down.
bool checkedScrambled(std::string_view group, std::size_t at, const char* field,
                      std::size_t maxChars, std::string& out, std::string* problem) {
    // The stored bytes are passed through wx_ScrambleText, and the first 128 bytes of the result
    // are taken as the text to check.
    const std::string_view stored = group.substr(at, kGroupText);
    const std::string plain = wx_ScrambleText(stored).substr(0, kGroupText);
    const std::optional<std::string> bytes =
        sourceText(text::fromCp1252(plain), field, maxChars, problem);
    if (!bytes) {
        return false;
    }
    // The trimmed text must scramble back to exactly the stored 128 bytes. Any stored field that
    // putScrambled would not lay down for that text is refused, even when the text itself is
    // valid.
    if (std::string_view(wx_ScrambleText(*bytes)).substr(0, kGroupText) != stored) {
        setProblem(problem, std::string(field) + ": not the scramble of a text");
        return false;
    }
    out = text::fromCp1252(*bytes);
    return true;
}

// A field without source: blanks.
bool checkedBlank(std::string_view group, std::size_t at, const char* field, std::string* problem) {
    // All 128 bytes must be 0x20; a single other byte refuses the group.
    if (group.substr(at, kGroupText).find_first_not_of(' ') != std::string_view::npos) {
        setProblem(problem, std::string(field) + ": not blank");
        return false;
    }
    return true;
}

// The last word on a checked group: encoding the row again must give the same bytes. The field
// checks above already make sure of it; this catches a field they would miss.
template <typename Row>
std::optional<Row> sameWhenEncoded(Row row, const std::optional<std::string>& encoded,
                                   std::string_view group, const char* table,
                                   std::string* problem) {
    // A row the encoder refuses (an empty optional) counts as a mismatch as well. The row is taken
    // by value and returned unchanged when the bytes agree.
    if (!encoded || *encoded != group) {
        setProblem(problem, std::string(table) + ": the row does not encode back to its bytes");
        return std::nullopt;
    }
    return row;
}

// Returns true on a mismatch so that it can lead an || chain of checks; a 100-byte G1 gives "the
// group is 100 bytes, not 136".
bool wrongSize(std::string_view group, std::size_t size, std::string* problem) {
    if (group.size() == size) {
        return false;
    }
    setProblem(problem, "the group is " + std::to_string(group.size()) + " bytes, not " +
                            std::to_string(size));
    return true;
}

// The platform's error text, with the driver's own text when it gave one.
std::string platformError() {
    // For example "<error text> (<driver text>)". The brackets are left out when the driver gave
    // no text of its own.
    std::string message = rf::errorText();
    const std::string driver = rf::driverErrorText();
    if (!driver.empty()) {
        message += " (" + driver + ")";
    }
    return message;
}

// A flat file of one-byte TABLE kinds and kDataBytes-long DATA strings, so each record is 1 + 1024
// bytes, as asserted above.
rf::FileDecl makeTransferDeclaration() {
    rf::FileDecl decl;
    decl.prefix = "XFR";
    decl.driver = rf::DriverKind::Flat;
    decl.fields = {rf::Byte("TABLE"), rf::Str("DATA", static_cast<int>(kDataBytes))};
    return decl;
}

}  // namespace

// ---- Declaration --------------------------------------------------------------------------------

const rf::FileDecl& transferDeclaration() {
    // Built once, on first call, and kept at one address for the program's life.
    // isTransferDeclaration tests that address first.
    static const rf::FileDecl decl = makeTransferDeclaration();
    return decl;
}

bool isTransferDeclaration(const rf::FileDecl& decl) {
    const rf::FileDecl& ours = transferDeclaration();
    // A separate declaration also passes if it uses the flat driver and serializes the same way,
    // so a copy of this declaration is accepted too.
    return &decl == &ours ||
           (decl.driver == rf::DriverKind::Flat && decl.serialize() == ours.serialize());
}

// ---- Groups -------------------------------------------------------------------------------------

std::string encodeG4(const AccessRow& row) {
    // The group is filled with zeros rather than blanks because every G4 field is an integer that
    // is written in full.
    std::string group(kG4Bytes, '\0');
    putInt32(group, kG4Application, row.APPLICATION);  // sign-extended by the conversion
    putInt32(group, kG4Operator, row.OPERATOR);
    putInt32(group, kG4HashNumber, row.HASHNUMBER);
    putInt32(group, kG4Access, row.ACCESS);
    putInt32(group, kG4MoreAccess, row.MOREACCESS);
    putInt32(group, kG4EvenMoreAccess, row.EVENMOREACCESS);
    return group;
}

// The name is checked and trimmed before anything is built, so a refused name leaves no group and
// its reason is named "NAM:NAME".
std::optional<std::string> encodeG1(const NameRow& row, std::string* error) {
    std::optional<std::string> name = sourceText(row.NAME, "NAM:NAME", kNameChars, error);
    if (!name) {
        return std::nullopt;
    }
    std::string group(kG1Bytes, ' ');
    putInt32(group, kG1AppNumber, row.APPNUMBER);
    putScrambled(group, kG1Name, *name);
    putInt32(group, kG1HashNumber, row.HASHNUMBER);
    return group;
}

// The five texts are checked in field order and the first failure ends the call. Its reason names
// only that field, and no group is built.
std::optional<std::string> encodeG2(const OperatorRow& row, std::string* error) {
    std::optional<std::string> login = sourceText(row.LOGIN, "OPE:LOGIN", kLoginChars, error);
    if (!login) {
        return std::nullopt;
    }
    std::optional<std::string> firstName =
        sourceText(row.FIRSTNAME, "OPE:FIRSTNAME", kTextChars, error);
    if (!firstName) {
        return std::nullopt;
    }
    std::optional<std::string> surname = sourceText(row.SURNAME, "OPE:SURNAME", kTextChars, error);
    if (!surname) {
        return std::nullopt;
    }
    std::optional<std::string> password =
        sourceText(row.PASSWORD, "OPE:PASSWORD", kLoginChars, error);
    if (!password) {
        return std::nullopt;
    }
    std::optional<std::string> hook2 = sourceText(row.HOOK2, "OPE:HOOK2", kTextChars, error);
    if (!hook2) {
        return std::nullopt;
    }
    std::string group(kG2Bytes, ' ');  // EMAILADDRESS and HINT have no source: blanks
    // Login and password are stored scrambled; first name, surname and hook 2 are stored as plain
    // cp1252.
    putScrambled(group, kG2Login, *login);
    putText(group, kG2FirstName, *firstName);
    putText(group, kG2Surname, *surname);
    putScrambled(group, kG2Password, *password);
    putInt32(group, kG2Number, row.NUMBER);
    putInt32(group, kG2UserGroup, row.USERGROUP);
    putInt32(group, kG2LastPasswordChangeDate, row.LASTPASSWORDCHANGEDATE);
    putInt32(group, kG2Hook1, row.HOOK1);
    putText(group, kG2Hook2, *hook2);
    return group;
}

// The lenient decoder: only the size is checked. Key fields keep their low 16 bits even when the
// higher bits are not a sign extension; checkG4 refuses such groups.
std::optional<AccessRow> decodeG4(std::string_view group) {
    if (group.size() != kG4Bytes) {
        return std::nullopt;
    }
    AccessRow row;
    row.APPLICATION = low16(getInt32(group, kG4Application));
    row.OPERATOR = low16(getInt32(group, kG4Operator));
    row.HASHNUMBER = low16(getInt32(group, kG4HashNumber));
    row.ACCESS = getInt32(group, kG4Access);
    row.MOREACCESS = getInt32(group, kG4MoreAccess);
    row.EVENMOREACCESS = getInt32(group, kG4EvenMoreAccess);
    return row;
}

// NAME comes out through encodedText in its field-cipher form; checkG1 gives the plain name
// instead.
std::optional<NameRow> decodeG1(std::string_view group, std::string_view fieldKey) {
    if (group.size() != kG1Bytes) {
        return std::nullopt;
    }
    NameRow row;
    row.APPNUMBER = low16(getInt32(group, kG1AppNumber));
    row.NAME = encodedText(group, kG1Name, fieldKey);
    row.HASHNUMBER = low16(getInt32(group, kG1HashNumber));
    return row;
}

// First name, surname and hook 2 are read as kTextChars plain bytes without trimming. Login and
// password come out in field-cipher form; e-mail address and hint are ignored.
std::optional<OperatorRow> decodeG2(std::string_view group, std::string_view fieldKey) {
    if (group.size() != kG2Bytes) {
        return std::nullopt;
    }
    OperatorRow row;
    row.LOGIN = encodedText(group, kG2Login, fieldKey);
    row.FIRSTNAME = plainText(group, kG2FirstName, kTextChars);
    row.SURNAME = plainText(group, kG2Surname, kTextChars);
    row.PASSWORD = encodedText(group, kG2Password, fieldKey);
    row.NUMBER = low16(getInt32(group, kG2Number));
    row.USERGROUP = low16(getInt32(group, kG2UserGroup));
    row.LASTPASSWORDCHANGEDATE = getInt32(group, kG2LastPasswordChangeDate);
    row.HOOK1 = getInt32(group, kG2Hook1);
    row.HOOK2 = plainText(group, kG2Hook2, kTextChars);
    return row;  // EMAILADDRESS and HINT are not read
}

// Checks the size, then the three key fields in order; the first failure supplies the reason. Any
// value is a valid mask. The final round trip compares all 24 bytes.
std::optional<AccessRow> checkG4(std::string_view group, std::string* problem) {
    AccessRow row;
    if (wrongSize(group, kG4Bytes, problem) ||
        !checkedInt16(group, kG4Application, "ACC:APPLICATION", row.APPLICATION, problem) ||
        !checkedInt16(group, kG4Operator, "ACC:OPERATOR", row.OPERATOR, problem) ||
        !checkedInt16(group, kG4HashNumber, "ACC:HASHNUMBER", row.HASHNUMBER, problem)) {
        return std::nullopt;
    }
    row.ACCESS = getInt32(group, kG4Access);  // every 32-bit value is a mask
    row.MOREACCESS = getInt32(group, kG4MoreAccess);
    row.EVENMOREACCESS = getInt32(group, kG4EvenMoreAccess);
    return sameWhenEncoded(row, encodeG4(row), group, "ACC", problem);
}

// The row returned holds the plain NAME that checkedScrambled recovered, whereas checkTransfer
// keeps the decodeG1 form for the rows it accepts.
std::optional<NameRow> checkG1(std::string_view group, std::string* problem) {
    NameRow row;
    if (wrongSize(group, kG1Bytes, problem) ||
        !checkedInt16(group, kG1AppNumber, "NAM:APPNUMBER", row.APPNUMBER, problem) ||
        !checkedScrambled(group, kG1Name, "NAM:NAME", kNameChars, row.NAME, problem) ||
        !checkedInt16(group, kG1HashNumber, "NAM:HASHNUMBER", row.HASHNUMBER, problem)) {
        return std::nullopt;
    }
    return sameWhenEncoded(row, encodeG1(row), group, "NAM", problem);
}

// The checks run in field order, and the first failing field names the problem. The date and hook
// 1 accept any 32-bit value.
std::optional<OperatorRow> checkG2(std::string_view group, std::string* problem) {
    OperatorRow row;
    if (wrongSize(group, kG2Bytes, problem) ||
        !checkedScrambled(group, kG2Login, "OPE:LOGIN", kLoginChars, row.LOGIN, problem) ||
        !checkedPlain(group, kG2FirstName, "OPE:FIRSTNAME", kTextChars, row.FIRSTNAME, problem) ||
        !checkedPlain(group, kG2Surname, "OPE:SURNAME", kTextChars, row.SURNAME, problem) ||
        !checkedScrambled(group, kG2Password, "OPE:PASSWORD", kLoginChars, row.PASSWORD, problem) ||
        !checkedInt16(group, kG2Number, "OPE:NUMBER", row.NUMBER, problem) ||
        !checkedInt16(group, kG2UserGroup, "OPE:USERGROUP", row.USERGROUP, problem) ||
        !checkedPlain(group, kG2Hook2, "OPE:HOOK2", kTextChars, row.HOOK2, problem) ||
        !checkedBlank(group, kG2EmailAddress, "OPE:EMAILADDRESS", problem) ||
        !checkedBlank(group, kG2Hint, "OPE:HINT", problem)) {
        return std::nullopt;
    }
    row.LASTPASSWORDCHANGEDATE = getInt32(group, kG2LastPasswordChangeDate);  // copied as it is
    row.HOOK1 = getInt32(group, kG2Hook1);
    return sameWhenEncoded(row, encodeG2(row), group, "OPE", problem);
}

// ---- Record payloads ----------------------------------------------------------------------------

std::string sealGroup(std::string_view plainGroup) {
    // None of the three group sizes can reach this throw, because the static_assert bounds G2, the
    // largest, by kDataBytes.
    if (plainGroup.size() > kDataBytes) {
        throw std::length_error("transfer group of " + std::to_string(plainGroup.size()) +
                                " bytes does not fit XFR:DATA");
    }
    // The group is encrypted in place in this copy; the caller's bytes stay plain.
    std::string data(plainGroup);
    BlockCipher cipher;  // filler keys, FLAGS 0: the transfer file loads no key
    cipher.BINDATA = reinterpret_cast<unsigned char*>(data.data());
    // SIZE is the group's length, a whole number of 8-byte blocks by the static_assert.
    cipher.SIZE = static_cast<std::int32_t>(data.size());
    cipher.Encrypt();
    // The blanks are added after encryption, so they stay in plain text. For G4 that gives 24
    // encrypted bytes followed by 1000 blanks, and checkTransfer demands exactly these blanks.
    data.resize(kDataBytes, ' ');
    return data;
}

std::optional<std::string> openGroup(std::string_view data, std::size_t groupBytes) {
    // Refuses DATA shorter than the group and a group longer than DATA; anything after the group
    // in DATA is ignored.
    if (data.size() < groupBytes || groupBytes > kDataBytes) {
        return std::nullopt;
    }
    // Only the group's bytes are decrypted, with the same default cipher that sealGroup used.
    std::string group(data.substr(0, groupBytes));
    BlockCipher cipher;
    cipher.BINDATA = reinterpret_cast<unsigned char*>(group.data());
    cipher.SIZE = static_cast<std::int32_t>(group.size());
    cipher.Decrypt();
    return group;
}

std::string versionData() {
    // The version record is kVersionText padded with blanks and is not encrypted. checkTransfer
    // compares the first record against this value byte for byte.
    std::string data(kVersionText);
    data.resize(kDataBytes, ' ');
    return data;
}

// ---- Writing ------------------------------------------------------------------------------------

bool TransferWriter::refuse(std::string reason) {
    // Keeps the reason both in error_ and in the platform error state (kInvalidValue), and returns
    // false so that callers can write `return refuse(...)`.
    error_ = std::move(reason);
    rf::setError(rf::kInvalidValue, "", error_);
    return false;
}

// Stages: 1 version, 2 access rights, 3 protected names, 4 operators (note 2 of the header).
bool TransferWriter::checkOrder(int stage) {
    // Indexed by stage; entry 0 is never shown because stage 0 is only a state, never a request.
    static const char* const kWhat[] = {"", "the version record", "an access right",
                                        "a protected name", "an operator"};
    // Before the version record, every other stage is refused.
    if (stage_ == 0 && stage != 1) {
        return refuse(std::string(kWhat[stage]) + " cannot come before the version record");
    }
    // The version record can only be written while nothing has been written, so there is at most
    // one.
    if (stage == 1 && stage_ != 0) {
        return refuse("the version record is written already");
    }
    // Staying at a stage or moving forward is allowed. For example, after a protected name (3)
    // another name or an operator is accepted, but an access right (2) is refused. The callers
    // advance stage_ only after a successful append, so a failed write does not move the stage.
    if (stage < stage_) {
        return refuse(std::string(kWhat[stage]) + " cannot follow " + kWhat[stage_] +
                      ": access rights come first, then protected names, then operators");
    }
    return true;
}

bool TransferWriter::append(std::uint8_t kind, std::string_view data) {
    // The declaration is checked on every append, so a writer over a file with some other layout
    // never adds a record.
    if (!isTransferDeclaration(file_.decl())) {
        return refuse("the file " + file_.name() + " is not declared as a transfer file");
    }
    rf::Record& record = file_.record();
    record.clear();
    std::string reason;
    // DATA is given as UTF-8 made from the cp1252 payload; readTransfer and checkTransfer turn it
    // back into the same 1024 bytes.
    if (!record.setInt(record.field("TABLE"), kind, 0, &reason) ||
        !record.setText(record.field("DATA"), text::fromCp1252(data), 0, &reason)) {
        return refuse("XFR: " + reason);  // cannot happen for the payloads built here
    }
    // A driver failure keeps the driver's own error state; only error_ is replaced by its text.
    if (!file_.add()) {
        error_ = platformError();
        return false;
    }
    // written_ counts only records that were added. A success clears any earlier error text.
    ++written_;
    error_.clear();
    return true;
}

bool TransferWriter::writeVersion() {
    // The stage becomes 1 only after the record has been added, so a failed first write can be
    // retried.
    if (!checkOrder(1) || !append(kKindVersion, versionData())) {
        return false;
    }
    stage_ = 1;
    return true;
}

bool TransferWriter::write(const AccessRow& row) {
    // encodeG4 cannot refuse a row, so only the order check or the add itself can fail here.
    if (!checkOrder(2) || !append(kKindAccess, sealGroup(encodeG4(row)))) {
        return false;
    }
    stage_ = 2;
    return true;
}

bool TransferWriter::write(const NameRow& row) {
    // The order is checked before the text, so a name out of order reports the order, not its
    // text.
    if (!checkOrder(3)) {
        return false;
    }
    std::string reason;
    std::optional<std::string> group = encodeG1(row, &reason);
    if (!group) {
        return refuse(reason);
    }
    if (!append(kKindName, sealGroup(*group))) {
        return false;
    }
    stage_ = 3;
    return true;
}

bool TransferWriter::write(const OperatorRow& row) {
    // As for names: order first, then the text checks of encodeG2, then the add.
    if (!checkOrder(4)) {
        return false;
    }
    std::string reason;
    std::optional<std::string> group = encodeG2(row, &reason);
    if (!group) {
        return refuse(reason);
    }
    if (!append(kKindOperator, sealGroup(*group))) {
        return false;
    }
    stage_ = 4;
    return true;
}

bool writeTransferFile(const std::string& fileName, const TransferRows& rows, std::string* error) {
    // Leaves *error unchanged on success; on failure it holds exactly one reason.
    auto fail = [&](std::string reason) {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return false;
    };
    // Every row is encoded once before the file is touched, so a bad row changes nothing.
    std::string reason;
    // Encodes and discards each row only to check it. Access rows are not checked because encodeG4
    // cannot fail. The message numbers rows from 1.
    for (std::size_t i = 0; i < rows.names.size(); ++i) {
        if (!encodeG1(rows.names[i], &reason)) {
            return fail("protected name " + std::to_string(i + 1) + ": " + reason);
        }
    }
    for (std::size_t i = 0; i < rows.operators.size(); ++i) {
        if (!encodeG2(rows.operators[i], &reason)) {
            return fail("operator " + std::to_string(i + 1) + ": " + reason);
        }
    }

    // create() makes the empty file; open() then takes it with exclusive access while the records
    // are written.
    rf::RecordFile file(transferDeclaration(), fileName);
    if (!file.create()) {
        return fail(platformError());
    }
    TransferWriter writer(file);
    // If open fails, writeVersion is not called and ok is false; the message then comes from the
    // platform error.
    bool ok = file.open(rf::kReadWrite | rf::kDenyAll) && writer.writeVersion();
    // Each loop tests ok first, so writing stops at the first failure.
    for (std::size_t i = 0; ok && i < rows.access.size(); ++i) {
        ok = writer.write(rows.access[i]);
    }
    for (std::size_t i = 0; ok && i < rows.names.size(); ++i) {
        ok = writer.write(rows.names[i]);
    }
    for (std::size_t i = 0; ok && i < rows.operators.size(); ++i) {
        ok = writer.write(rows.operators[i]);
    }
    if (ok) {
        file.close();
        return true;
    }
    // While the file is open the writer knows the reason; otherwise the open itself failed and the
    // platform error holds it.
    const std::string message = file.isOpen() ? writer.error() : platformError();
    file.close();
    std::error_code ignored;  // nothing more to do if it cannot be removed either
    // A failed write leaves no partial file. The name is converted to a local path and matched
    // regardless of case. A failed removal is ignored so that the reported message stays the write
    // error.
    std::filesystem::remove(
        platform::path::findCaseInsensitive(platform::path::fromWindows(fileName)), ignored);
    return fail(message);
}

// ---- Reading ------------------------------------------------------------------------------------

ReadResult readTransfer(rf::RecordFile& file, const TransferSink& sink) {
    // The lenient reader: after the declaration and order checks it decodes each record, passes
    // each row to the sink and counts unknown kinds as skipped. Only a bad DATA length or a driver
    // error stops it, and the counts reached so far are returned.
    ReadResult result;
    // The key is fetched once for the whole file instead of once per row.
    const std::string key = fieldKey();  // the installation's field-cipher key
    // Copies the current error code and text into the result; the row and record counts already
    // reached are kept.
    auto stop = [&result] {
        result.errorCode = rf::errorCode();
        result.error = platformError();
        return result;
    };
    if (!isTransferDeclaration(file.decl())) {
        rf::setError(rf::kInvalidRecordDeclaration, "",
                     "the file " + file.name() + " is not declared as a transfer file");
        return stop();
    }
    if (!file.setOrder()) {
        return stop();
    }
    const int tableField = file.record().field("TABLE");
    const int dataField = file.record().field("DATA");
    while (file.next()) {
        const rf::Record& record = file.record();
        // DATA came from cp1252 bytes, so it always goes back to 1024 of them.
        std::optional<std::string> data = text::toCp1252(record.getText(dataField));
        // A record that does not give 1024 bytes ends the whole read. The message names it by its
        // position counted from 1.
        if (!data || data->size() != kDataBytes) {
            rf::setError(rf::kInvalidDataFile, "",
                         file.name() + ", record " + std::to_string(result.records + 1) +
                             ": XFR:DATA is not " + std::to_string(kDataBytes) + " bytes");
            return stop();
        }
        ++result.records;
        // A version record is accepted at any position and is not counted as a row.
        switch (record.getInt(tableField)) {
            case kKindVersion:  // the version text is not examined
                break;
            case kKindAccess:
                // openGroup cannot fail here because DATA is 1024 bytes. decodeG4 refuses only a
                // wrong size, so every access record counts as a row.
                if (std::optional<AccessRow> row = decodeG4(*openGroup(*data, kG4Bytes))) {
                    ++result.rows;
                    if (sink.access) {
                        sink.access(*row);
                    }
                }
                break;
            case kKindName:
                if (std::optional<NameRow> row = decodeG1(*openGroup(*data, kG1Bytes), key)) {
                    ++result.rows;
                    if (sink.name) {
                        sink.name(*row);
                    }
                }
                break;
            case kKindOperator:
                if (std::optional<OperatorRow> row = decodeG2(*openGroup(*data, kG2Bytes), key)) {
                    ++result.rows;
                    if (sink.op) {
                        sink.op(*row);
                    }
                }
                break;
            default:
                ++result.skipped;
                break;
        }
        // Called after every record with the running count, whether the record gave a row, was
        // skipped, or was the version.
        if (sink.record) {
            sink.record(result.records);
        }
    }
    // next() stops at the end of the file with kRecordNotAvailable; any other code is a read
    // error, which is returned with the counts so far.
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        return stop();
    }
    // A complete read leaves no error state behind for the caller.
    rf::clearError();
    return result;
}

ReadResult readTransferFile(const std::string& fileName, const TransferSink& sink) {
    rf::RecordFile file(transferDeclaration(), fileName);
    // Read-only and sharing nothing exclusively, so others may have the file open. An open failure
    // returns zero counts with the error.
    if (!file.open(rf::kReadOnly | rf::kDenyNone)) {
        ReadResult result;
        result.errorCode = rf::errorCode();
        result.error = platformError();
        return result;
    }
    ReadResult result = readTransfer(file, sink);
    file.close();
    return result;
}

// ---- Checking a whole file ----------------------------------------------------------------------

namespace {

// Keys the store's unique keys leave out ("blank entries"), of which it may hold any number.
bool isBlankKey(const AccessRow& row) {
    // A key of three zeros is a blank entry; checkTransfer keeps any number of these without
    // checking them for duplicates.
    return row.APPLICATION == 0 && row.OPERATOR == 0 && row.HASHNUMBER == 0;
}
bool isBlankKey(const NameRow& row) {
    // Application 0 with an empty name is a blank entry, for the same reason.
    return row.APPNUMBER == 0 && row.NAME.empty();
}

}  // namespace

std::int64_t CheckedTransfer::rowRecords() const {
    // For example, 10 records beginning with a valid version record hold 9 row records. Without a
    // valid first version record all 10 count.
    return records - (versionFirst ? 1 : 0);
}

// The strict check: it records the first whole-file problem in fileProblem and every bad record in
// badRecords. It keeps at most kProblemsKept messages, and returns rows only when the whole file
// passes.
CheckedTransfer checkTransfer(rf::RecordFile& file, std::string_view fieldKey) {
    CheckedTransfer out;
    const auto refuseFile = [&out](std::string why) {
        // Only the first file problem is kept; later ones are dropped.
        if (out.fileProblem.empty()) {
            out.fileProblem = std::move(why);
        }
    };
    // The message reads, for example, "record 7 (operator): ...", where the number is out.records
    // at the time of the call. badRecords counts every bad record, even past the kept messages.
    const auto refuseRecord = [&out](const char* what, const std::string& why) {
        ++out.badRecords;
        if (out.problems.size() < kProblemsKept) {
            out.problems.push_back("record " + std::to_string(out.records) +
                                   (what == nullptr ? "" : std::string(" (") + what + ")") + ": " +
                                   why);
        }
    };
    if (!isTransferDeclaration(file.decl())) {
        rf::setError(rf::kInvalidRecordDeclaration, "",
                     "the file " + file.name() + " is not declared as a transfer file");
        refuseFile(platformError());
        return out;
    }

    // The flat driver does not read a piece shorter than a record, so the size tells of it.
    std::error_code sizeError;
    // The size comes from the file system, because the driver would not show a trailing partial
    // record; -1 means the size is unknown and no size check is made.
    const std::uintmax_t size = std::filesystem::file_size(
        platform::path::findCaseInsensitive(platform::path::fromWindows(file.name())), sizeError);
    out.bytes = sizeError ? -1 : static_cast<std::int64_t>(size);
    if (out.bytes == 0) {
        refuseFile("the file is empty, so it does not begin with a version record");
    } else if (out.bytes > 0 && size % kRecordBytes != 0) {
        refuseFile("the file is " + std::to_string(size) + " bytes long, not a whole number of " +
                   std::to_string(kRecordBytes) + "-byte records (a piece of " +
                   std::to_string(size % kRecordBytes) + " bytes is left at its end)");
    }

    if (!file.setOrder()) {
        refuseFile("the file cannot be read: " + platformError());
        return out;
    }
    const rf::Record& record = file.record();
    const int tableField = record.field("TABLE");
    const int dataField = record.field("DATA");
    // Advances only on records that are in order, just as TransferWriter::checkOrder does.
    int stage = 0;  // the table reached: 2 access rights, 3 protected names, 4 operators
    // The keys seen so far, each with its record: the SQL store's primary keys, compared exactly
    // (the store compares them without regard to case, so it never holds two of these).
    std::map<std::tuple<std::int16_t, std::int16_t, std::int16_t>, std::int64_t> accessKeys;
    std::map<std::pair<std::int16_t, std::string>, std::int64_t> nameKeys;
    std::map<std::string, std::int64_t> logins;
    while (file.next()) {
        // Counted before any check, so every message cites the record counted from 1, including
        // records that are then refused.
        ++out.records;
        // DATA came from cp1252 bytes, so it always goes back to 1024 of them.
        const std::optional<std::string> data = text::toCp1252(record.getText(dataField));
        if (!data || data->size() != kDataBytes) {
            refuseRecord(nullptr, "XFR:DATA is not " + std::to_string(kDataBytes) + " bytes");
            continue;
        }
        const std::int64_t kind = record.getInt(tableField);
        // The first record is only ever treated as the version record. An access right placed
        // first is refused and is not kept as a row.
        if (out.records == 1) {
            if (kind != kKindVersion) {
                refuseRecord(nullptr, "the file does not begin with a version record (kind " +
                                          std::to_string(kind) + ")");
            } else if (*data != versionData()) {
                refuseRecord("version", "XFR:DATA is not \"" + std::string(kVersionText) +
                                            "\" followed by blanks");
            } else {
                out.versionFirst = true;
            }
            continue;
        }
        const char* what = nullptr;
        int kindStage = 0;
        std::size_t groupBytes = 0;
        switch (kind) {
            case kKindAccess:
                what = "access right";
                kindStage = 2;
                groupBytes = kG4Bytes;
                break;
            case kKindName:
                what = "protected name";
                kindStage = 3;
                groupBytes = kG1Bytes;
                break;
            case kKindOperator:
                what = "operator";
                kindStage = 4;
                groupBytes = kG2Bytes;
                break;
            // A version record after the first is refused.
            case kKindVersion:
                refuseRecord("version", "a second version record: the export writes one, first");
                continue;
            default:
                refuseRecord(nullptr,
                             "kind " + std::to_string(kind) + " is not one the export writes");
                continue;
        }
        // A refused out-of-order record leaves the stage unchanged, so later records are judged
        // against the last accepted stage.
        if (kindStage < stage) {
            refuseRecord(what,
                         "out of order: the export writes access rights, then protected names, "
                         "then operators");
            continue;
        }
        stage = kindStage;
        // sealGroup pads after encrypting, so the bytes after the group must be plain blanks.
        if (data->find_first_not_of(' ', groupBytes) != std::string::npos) {
            refuseRecord(what, "XFR:DATA is not blank after the row's " +
                                   std::to_string(groupBytes) + " bytes");
            continue;
        }
        // openGroup cannot fail here because DATA is exactly 1024 bytes.
        const std::string group = *openGroup(*data, groupBytes);
        std::string why;
        const bool keep = out.ok();  // rows of a file already refused are not kept
        // A key the file holds already: the store's unique keys never let the export write one
        // twice, and the import would skip the second row as present.
        const auto again = [&](auto& seen, auto key, const char* which) {
            // emplace keeps the first record that held the key. The duplicate is refused with that
            // record's number. The lambda returns true for a duplicate.
            const auto [at, isNew] = seen.emplace(std::move(key), out.records);
            if (!isNew) {
                refuseRecord(what, std::string(which) + " record " + std::to_string(at->second) +
                                       ": the export writes each key once");
            }
            return !isNew;
        };
        switch (kind) {
            case kKindAccess: {
                const std::optional<AccessRow> row = checkG4(group, &why);
                if (!row) {
                    // When the else branch applies, blank keys skip duplicate tracking entirely,
                    // so the store's many blank entries all pass.
                    refuseRecord(what, why);
                } else if (isBlankKey(*row) ||
                           !again(accessKeys,
                                  std::make_tuple(row->APPLICATION, row->OPERATOR, row->HASHNUMBER),
                                  "its application, operator and hash number are those of")) {
                    if (keep) {
                        // The row is kept in its decodeG4 form, paired with its record number.
                        out.rows.push_back({out.records, *decodeG4(group)});
                    }
                }
                break;
            }
            case kKindName: {
                const std::optional<NameRow> row = checkG1(group, &why);
                if (!row) {
                    refuseRecord(what, why);
                } else if (isBlankKey(*row) ||
                           !again(nameKeys, std::make_pair(row->APPNUMBER, row->NAME),
                                  "its application and name are those of")) {
                    if (keep) {
                        // The kept name is the decodeG1 form with its field-cipher NAME, not the
                        // plain name checkG1 checked.
                        out.rows.push_back({out.records, *decodeG1(group, fieldKey)});
                    }
                }
                break;
            }
            default: {
                // Only operators reach the default branch, because every other kind ended the
                // record in the switch above.
                const std::optional<OperatorRow> row = checkG2(group, &why);
                if (!row) {
                    refuseRecord(what, why);
                } else if (row->LOGIN.empty() ||
                           !again(logins, row->LOGIN, "its login is that of")) {
                    if (keep) {
                        out.rows.push_back({out.records, *decodeG2(group, fieldKey)});
                    }
                }
                break;
            }
        }
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        // The record named is the one after the last record counted, which is the one the driver
        // failed to give.
        refuseFile("reading stopped at record " + std::to_string(out.records + 1) + ": " +
                   platformError());
    } else {
        rf::clearError();
    }
    // For example, a file shorter than 1025 bytes gives no record at all.
    if (out.records == 0) {
        refuseFile("the file holds no whole record, so it does not begin with a version record");
    }
    // Rows are dropped whenever any problem was found, so a caller never receives part of a
    // refused file.
    if (!out.ok()) {
        out.rows.clear();
    }
    return out;
}

std::optional<std::int64_t> recordCount(rf::RecordFile& file) {
    // The count is taken only through the transfer declaration; any other declaration sets the
    // error and returns nothing.
    if (!isTransferDeclaration(file.decl())) {
        rf::setError(rf::kInvalidRecordDeclaration, "",
                     "the file " + file.name() + " is not declared as a transfer file");
        return std::nullopt;
    }
    return file.records();
}

std::optional<std::int64_t> recordCount(const std::string& fileName) {
    rf::RecordFile file(transferDeclaration(), fileName);
    // Opened read-only with sharing so that counting does not disturb other users. An open failure
    // returns nothing and leaves the error state set.
    if (!file.open(rf::kReadOnly | rf::kDenyNone)) {
        return std::nullopt;
    }
    std::optional<std::int64_t> count = file.records();
    file.close();
    return count;
}

// ---- Checksum file ----------------------------------------------------------------------------

std::optional<std::string> fileDigest(const std::string& path, std::string* error) {
    // Hashes the file with SHA-256 in 64 KiB reads and returns 64 lowercase hex digits; on failure
    // it gives nothing, with the reason in *error when one is asked for.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return std::nullopt;
    }
    // The context is freed on every return, the early ones included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        if (error != nullptr) {
            *error = "the SHA-256 digest is not available";
        }
        return std::nullopt;
    }
    char buffer[1 << 16];
    // The last read hits the end of the file and sets eof and fail, but gcount still gives the
    // bytes it read, so they are hashed. bad() then separates a read error from a normal end.
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got)) != 1) {
            if (error != nullptr) {
                *error = "the SHA-256 digest failed";
            }
            return std::nullopt;
        }
    }
    if (in.bad()) {
        if (error != nullptr) {
            *error = "read error";
        }
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        if (error != nullptr) {
            *error = "the SHA-256 digest failed";
        }
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two lowercase digits, high digit first: 0x3A gives "3a".
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

std::string checksumText(std::string_view digest, std::string_view fileName) {
    // The line layout that compareChecksum reads back: the digest, two blanks, the name, then a
    // newline.
    return std::string(digest) + "  " + std::string(fileName) + "\n";
}

// Returns Absent when there is no checksum file, Refused with a problem when the file is
// malformed, names another file or does not match, and Matches otherwise.
ChecksumCheck compareChecksum(const std::string& transferPath) {
    namespace fs = std::filesystem;
    ChecksumCheck check;
    const fs::path transfer(transferPath);
    // The checksum file's name is the transfer path with the suffix added, found regardless of
    // case.
    const fs::path checksum =
        platform::path::findCaseInsensitive(transfer.string() + std::string(kChecksumSuffix));
    std::error_code failed;
    // A failing exists() call also leaves the result Absent.
    if (!fs::exists(checksum, failed)) {
        return check;  // Absent
    }
    check.checksumFile = checksum.string();
    // From here on any early return leaves the outcome Refused; only a matching digest changes it.
    check.outcome = ChecksumCheck::Outcome::Refused;
    const std::string shown = checksum.filename().string();
    auto refuse = [&](const std::string& why) {
        check.problem = "its checksum file " + shown + " " + why;
        return check;
    };

    // One line of at most a name's length: read a little more to see a longer file.
    std::ifstream in(checksum, std::ios::binary);
    if (!in) {
        return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    // Reads up to 4096 bytes. Anything longer makes the line longer and is then caught by the name
    // comparison.
    std::string content(4096, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        return refuse("cannot be read");
    }
    // Removes one trailing LF, then one CR, so both LF and CRLF line endings pass.
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
    }
    if (!content.empty() && content.back() == '\r') {
        content.pop_back();
    }
    const std::string_view line(content);
    // The line needs 64 hex digits in either case, two blanks, and at least one name character, so
    // its length must be over 66.
    const bool hexDigest =
        line.size() > 66 && line.substr(64, 2) == "  " &&
        line.substr(0, 64).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    // A newline left in the line means there is more than one line.
    if (!hexDigest || line.find('\n') != std::string_view::npos) {
        return refuse("is not one line \"<SHA-256>  <file name>\"");
    }
    std::string named(line.substr(66));
    if (!named.empty() && named.front() == '*') {  // sha256sum's mark of a binary read
        named.erase(0, 1);
    }
    // Only the final component of the transfer path is compared with the name, ignoring case.
    if (!text::equalsIgnoreCase(named, transfer.filename().string())) {
        return refuse("names another file");
    }
    std::string error;
    const std::optional<std::string> digest = fileDigest(transferPath, &error);
    if (!digest) {
        return refuse("could not be compared: the transfer file cannot be read (" + error + ")");
    }
    // fileDigest gives lowercase digits, so an uppercase digest in the checksum file still
    // matches.
    std::string expected(line.substr(0, 64));
    for (char& c : expected) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // On a mismatch only the problem is set; the outcome stays Refused.
    if (*digest != expected) {
        check.problem = "it does not match its checksum file " + shown +
                        ": it was changed, cut or added to after the export";
        return check;
    }
    check.outcome = ChecksumCheck::Outcome::Matches;
    return check;
}

}  // namespace security::transfer
