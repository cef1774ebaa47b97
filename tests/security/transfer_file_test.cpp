// Tests of security/transfer_file: the group layouts byte by byte, rows through a real file and
// back (the form the import stores), the record order, the writer's checks (order, bad rows,
// failed appends), the reader on odd files (unknown kinds, truncation), the strict check the
// import relies on (every file the writer makes passes; damaged and foreign files, and every
// single-byte flip the check can see, are refused), a deterministic corpus of damaged and random
// files that must never crash the reader, and the operator-record vector of
// docs/security-vectors.md. The ciphers alone: block_cipher_test.cpp, scramble_test.cpp.
#include "security/transfer_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/text.h"
#include "common/scramble.h"

namespace security::transfer {
namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace text = platform::text;

// The extremes of int32, used to show that the wide access fields and the date and hook travel
// with every bit kept.
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Turns each byte into two upper-case hex digits, high nibble first, so 0xFE becomes "FE". The
// cast to unsigned char keeps bytes above 0x7F from shifting in sign bits.
std::string hex(std::string_view bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string padded(std::string bytes, std::size_t n) {
    // The size never shrinks: std::max keeps a longer input whole, so padded("abc", 2) stays
    // "abc". Only shorter inputs get blanks appended.
    bytes.resize(std::max(n, bytes.size()), ' ');
    return bytes;
}

// A record of any kind with `data` (padded with blanks), for files written by hand.
std::string rawRecord(std::uint8_t kind, std::string data = {}) {
    // Records on disk are one kind byte and kDataBytes of data. A longer `data` is cut to that
    // width and a shorter one is blank filled, so the result is always exactly one record.
    data.resize(kDataBytes, ' ');
    return std::string(1, static_cast<char>(kind)) + data;
}

std::string cp1252(const std::string& utf8) {
    // A text the converter cannot map fails the calling test but yields an empty string, so the
    // test runs on and reports any further mismatches too.
    std::optional<std::string> bytes = text::toCp1252(utf8);
    EXPECT_TRUE(bytes) << "not cp1252: " << utf8;
    return bytes.value_or("");
}

// The int32 at `at` of a plain group, little-endian.
std::int32_t int32At(std::string_view group, std::size_t at) {
    // Builds the value low byte first: byte at+i goes to bits 8*i. The unsigned char cast stops a
    // high byte from sign-extending before the shift. Bytes 00 80 FF FF give 0xFFFF8000, which is
    // -32768.
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(group[at + i])) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

// True when `value` is the field-cipher form the import stores: the marker and 128 letters A-P.
bool isEncodedForm(const std::string& value) {
    // The size test comes before value[0] is read, so an empty string returns false without
    // touching a missing byte.
    if (value.size() != kEncodedChars || static_cast<unsigned char>(value[0]) != kEncodedMarker) {
        return false;
    }
    // The search starts at 1 to pass over the marker. Every other character must be one of the
    // sixteen letters A to P.
    return value.find_first_not_of("ABCDEFGHIJKLMNOP", 1) == std::string::npos;
}

// What every row read must look like, whatever bytes it came from: valid UTF-8 of the widths
// of the SQL store, so that no insert fails on width or encoding.
void expectSqlShape(const NameRow& row) {
    // Width is measured with text::length, not in bytes. A multi-byte character still counts as
    // one against kEncodedChars.
    EXPECT_TRUE(text::isValidUtf8(row.NAME));
    EXPECT_EQ(text::length(row.NAME), kEncodedChars);
}
void expectSqlShape(const OperatorRow& row) {
    // LOGIN and PASSWORD are stored in the field-cipher form, so they share the encoded width. The
    // three plain texts that follow share the text width.
    for (const std::string* encoded : {&row.LOGIN, &row.PASSWORD}) {
        EXPECT_TRUE(text::isValidUtf8(*encoded));
        EXPECT_EQ(text::length(*encoded), kEncodedChars);
    }
    for (const std::string* plain : {&row.FIRSTNAME, &row.SURNAME, &row.HOOK2}) {
        EXPECT_TRUE(text::isValidUtf8(*plain));
        EXPECT_EQ(text::length(*plain), kTextChars);
    }
}

// Everything a read handed out, in order.
struct Collected {
    // Each vector is filled by the matching sink callback. `kinds` interleaves all three, so it
    // keeps the order across tables that the separate vectors lose.
    std::vector<AccessRow> access;
    std::vector<NameRow> names;
    std::vector<OperatorRow> operators;
    std::vector<int> kinds;              // kind of each row handed out, in order
    std::vector<std::int64_t> progress;  // the counts passed to sink.record
    ReadResult result;
};

TransferSink collectInto(Collected& c) {
    // The lambdas capture `c` by reference, so the Collected must outlive every use of the
    // returned sink. readAll keeps it alive for the length of the read.
    TransferSink sink;
    sink.access = [&c](const AccessRow& row) {
        c.access.push_back(row);
        c.kinds.push_back(kKindAccess);
    };
    sink.name = [&c](const NameRow& row) {
        c.names.push_back(row);
        c.kinds.push_back(kKindName);
    };
    sink.op = [&c](const OperatorRow& row) {
        c.operators.push_back(row);
        c.kinds.push_back(kKindOperator);
    };
    // Called once per record read, the version record included, with the running count. The order
    // tests compare this list against 1..n.
    sink.record = [&c](std::int64_t records) { c.progress.push_back(records); };
    return sink;
}

// ---- Rows used by several tests -----------------------------------------------------------------

OperatorRow makeOperator(std::string login, std::string firstName, std::string surname,
                         std::string password, std::int16_t number, std::int16_t userGroup,
                         std::int32_t date, std::int32_t hook1, std::string hook2) {
    // Builds a row field by field. The arguments follow the order of the store's columns, not the
    // layout of the operator group.
    OperatorRow row;
    row.LOGIN = std::move(login);
    row.FIRSTNAME = std::move(firstName);
    row.SURNAME = std::move(surname);
    row.PASSWORD = std::move(password);
    row.NUMBER = number;
    row.USERGROUP = userGroup;
    row.LASTPASSWORDCHANGEDATE = date;
    row.HOOK1 = hook1;
    row.HOOK2 = std::move(hook2);
    return row;
}

NameRow makeName(std::int16_t app, std::string name, std::int16_t hash) {
    NameRow row;
    row.APPNUMBER = app;
    row.NAME = std::move(name);
    row.HASHNUMBER = hash;
    return row;
}

AccessRow makeAccess(std::int16_t app, std::int16_t op, std::int16_t hash, std::int32_t access,
                     std::int32_t more, std::int32_t evenMore) {
    // Aggregate initialisation, so the argument order must match the declaration order of
    // AccessRow's fields.
    return AccessRow{app, op, hash, access, more, evenMore};
}

TransferRows sampleRows() {
    // The rows cover the extremes of every number and texts with multi-byte UTF-8 that maps to
    // cp1252. They include a name of exactly kNameChars, fields at their full widths (12-character
    // password, 20-character names and hook) and values with trailing blanks. Several tests take
    // prefixes of these vectors, so the order matters.
    TransferRows rows;
    // The second row puts int16 and int32 extremes in every field, to show sign extension and
    // read-back.
    rows.access = {
        makeAccess(1, 1, 1234, 0x1F, 0, 0),
        makeAccess(-32768, -1, 32767, kInt32Min, kInt32Max, -1),
        makeAccess(32767, 0, -32768, 0, 1, 2),
    };
    // The third name is exactly kNameChars long: the longest the encoder accepts.
    rows.names = {
        makeName(1, "Menu", 1234),
        makeName(-5, "Relat\xC3\xB3rio de vendas por vendedor", -32768),
        makeName(32767, std::string(kNameChars, 'N'), 0),
    };
    // The second operator has an empty password and int32 extremes. The last one carries trailing
    // blanks, which the strict decoder clips.
    rows.operators = {
        makeOperator("ADMIN", "Maria", "Silva", "senha", 1, -2, 77500, 0, ""),
        makeOperator("supervisor12", "Jo\xC3\xA3o", "Concei\xC3\xA7\xC3\xA3o", "", -1, -32768,
                     kInt32Min, kInt32Max, "\xE2\x82\xAC e \xC3\xA7"),
        makeOperator("x", "ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnopqrst", "123456789012", 32767, 0,
                     0, -1, "01234567890123456789"),
        makeOperator("padded      ", "Ana                 ", "Lima", "pw          ", 7, 3, 1, 2,
                     "h"),
    };
    return rows;
}

// ---- Fixture: a private folder ------------------------------------------------------------------

class TransferFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the writable buffer of
        // `pattern` is passed and then read back.
        std::string pattern = (fs::temp_directory_path() / "transfer_test_XXXXXX").string();
        // If no folder can be made, ASSERT ends SetUp and gtest skips the test body, so no test
        // runs against an unset dir_.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Removes the folder and everything the test wrote in it, so each test starts with an empty
    // folder.
    void TearDown() override { fs::remove_all(dir_); }

    std::string pathOf(const std::string& name) const { return (dir_ / name).string(); }

    std::string bytesOf(const std::string& name) const {
        // Reads the whole file as raw bytes. A missing file gives an empty string.
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    void writeBytes(const std::string& name, std::string_view bytes) const {
        // Truncates first, so a shorter write never leaves bytes of an earlier file behind.
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    Collected readAll(const std::string& name) const {
        Collected c;
        // Goes through the path-taking reader, which opens and closes the file itself.
        c.result = readTransferFile(pathOf(name), collectInto(c));
        return c;
    }

    // checkTransfer() on a file of the folder, with the built-in key.
    CheckedTransfer checked(const std::string& name) const {
        // Opens read-only without denying others, the way the import opens a file it only checks.
        rf::RecordFile file(transferDeclaration(), pathOf(name));
        // EXPECT rather than ASSERT, so checkTransfer still runs on a file that would not open and
        // its result can be inspected.
        EXPECT_TRUE(file.open(rf::kReadOnly | rf::kDenyNone)) << name;
        CheckedTransfer result = checkTransfer(file, defaultFieldKey());
        file.close();
        return result;
    }

    // The kind byte of every whole record of a file.
    std::vector<int> kindsOnDisk(const std::string& name) const {
        // Steps one whole record at a time. A partial record at the end is left out, matching the
        // reader's own counting.
        const std::string bytes = bytesOf(name);
        std::vector<int> kinds;
        for (std::size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
            kinds.push_back(static_cast<unsigned char>(bytes[at]));
        }
        return kinds;
    }

    fs::path dir_;
};

// ---- Groups, byte by byte -----------------------------------------------------------------------

TEST(TransferGroups, AccessGroupSignExtendsAndReadsBackTheLow16Bits) {
    // Each case pairs a row with the exact bytes of its 24-byte group: six little-endian int32
    // values.
    struct Case {
        AccessRow row;
        const char* groupHex;
    };
    // In the second case the 16-bit fields are sign-extended to 32 bits. For example -32768 is
    // 0xFFFF8000, written low byte first.
    const std::vector<Case> cases = {
        {makeAccess(1, 2, 3, 4, 5, 6), "010000000200000003000000040000000500000006000000"},
        {makeAccess(-1, -32768, 32767, -1, kInt32Min, kInt32Max),
         "FFFFFFFF0080FFFFFF7F0000FFFFFFFF00000080FFFFFF7F"},
    };
    for (const Case& c : cases) {
        const std::string group = encodeG4(c.row);
        EXPECT_EQ(hex(group), c.groupHex);
        // The round trip only holds when the 16-bit fields come back from the low half of each
        // word.
        EXPECT_EQ(decodeG4(group), c.row);
    }

    // Only the low 16 bits of the first three fields count on reading.
    struct Cut {
        std::int32_t stored;
        std::int16_t read;
    };
    // Each stored word keeps only its low 16 bits: 0x00012345 gives 0x2345, 0x0000FFFF gives -1,
    // 0x7FFF8000 gives -32768, and INT32_MIN gives 0.
    for (const Cut& cut : std::vector<Cut>{{0x00012345, 0x2345},
                                           {0x0000FFFF, -1},
                                           {0x7FFF8000, -32768},
                                           {kInt32Min, 0},
                                           {-2, -2}}) {
        std::string group = encodeG4(AccessRow{});
        // The same word is written into all three 16-bit fields (offsets 0, 4 and 8), leaving the
        // three access masks as encodeG4 wrote them.
        for (std::size_t at : {0u, 4u, 8u}) {
            for (std::size_t i = 0; i < 4; ++i) {
                group[at + i] =
                    static_cast<char>((static_cast<std::uint32_t>(cut.stored) >> (8 * i)) & 0xFF);
            }
        }
        // value() throws if decodeG4 refused the group. That fails the test, because the lenient
        // decoder must take any 24 bytes.
        const AccessRow row = decodeG4(group).value();
        EXPECT_EQ(row.APPLICATION, cut.read) << cut.stored;
        EXPECT_EQ(row.OPERATOR, cut.read) << cut.stored;
        EXPECT_EQ(row.HASHNUMBER, cut.read) << cut.stored;
    }
}

TEST(TransferGroups, NameGroupHoldsTheScrambledNameBetweenItsNumbers) {
    // The 136-byte name group is APPNUMBER (4 bytes), the scrambled NAME (128), then HASHNUMBER
    // (4).
    const std::string group = encodeG1(makeName(-5, "Menu", 1234)).value();
    ASSERT_EQ(group.size(), kG1Bytes);
    EXPECT_EQ(int32At(group, 0), -5);
    // The group holds the first 128 bytes of the scramble, so it is compared with the same cut.
    EXPECT_EQ(group.substr(4, 128), wx_ScrambleText("Menu").substr(0, 128));
    EXPECT_EQ(group.substr(12, 120), std::string(120, ' '));  // words after the name stay blank
    EXPECT_EQ(int32At(group, 132), 1234);
}

TEST(TransferGroups, OperatorGroupLaysOutEveryField) {
    // The first name holds a UTF-8 character that maps to one cp1252 byte, to show that plain
    // texts are stored in cp1252.
    const OperatorRow row =
        makeOperator("ADMIN", "Jo\xC3\xA3o", "Silva", "senha", -2, 300, 77500, -7, "gerente");
    // value() would throw, failing the test, if the encoder refused this row.
    const std::string group = encodeG2(row).value();
    ASSERT_EQ(group.size(), kG2Bytes);
    EXPECT_EQ(group.substr(0, 128), wx_ScrambleText("ADMIN").substr(0, 128));
    // The two UTF-8 bytes C3 A3 become the single cp1252 byte E3, and the field is blank-padded to
    // 128 bytes.
    EXPECT_EQ(group.substr(128, 128), padded("Jo\xE3o", 128));  // cp1252, blank padded
    EXPECT_EQ(group.substr(256, 128), padded("Silva", 128));
    EXPECT_EQ(group.substr(384, 128), wx_ScrambleText("senha").substr(0, 128));
    // A 16-bit number is stored as a sign-extended 32-bit word: -2 is 0xFFFFFFFE, written low byte
    // first.
    EXPECT_EQ(hex(group.substr(512, 4)), "FEFFFFFF");  // -2 sign-extended
    EXPECT_EQ(int32At(group, 516), 300);
    EXPECT_EQ(int32At(group, 520), 77500);
    EXPECT_EQ(int32At(group, 524), -7);
    EXPECT_EQ(group.substr(528, 128), padded("gerente", 128));
    // The group ends at 912 bytes: 656 plus the two blank 128-byte fields.
    EXPECT_EQ(group.substr(656, 256), std::string(256, ' '));  // EMAILADDRESS and HINT
}

TEST(TransferGroups, DecodersTakeOnlyTheirGroupSize) {
    // The sizes sit one below and one above each group size (24, 136, 912), plus 0 and a full
    // 1024, so an off-by-one in any size check fails here.
    for (std::size_t size : {0u, 23u, 25u, 135u, 137u, 911u, 913u, 1024u}) {
        const std::string bytes(size, 'A');
        EXPECT_EQ(decodeG4(bytes), std::nullopt) << size;
        EXPECT_EQ(decodeG1(bytes, defaultFieldKey()), std::nullopt) << size;
        EXPECT_EQ(decodeG2(bytes, defaultFieldKey()), std::nullopt) << size;
    }
    // 100 bytes is not a full data area, so openGroup gives nothing back, even for a size it
    // knows.
    EXPECT_EQ(openGroup(std::string(100, ' '), kG1Bytes), std::nullopt);
    // Sealing a group larger than a record's data area throws rather than truncating.
    EXPECT_THROW(sealGroup(std::string(kDataBytes + 1, ' ')), std::length_error);
}

// The reason string names the field first, as "TABLE:FIELD". reason.rfind(prefix, 0) == 0 is the
// idiom for "starts with".
TEST(TransferGroups, RowsThatDoNotFitTheStoreAreRefusedNamingTheField) {
    const OperatorRow good = makeOperator("ADMIN", "Maria", "Silva", "senha", 1, 1, 0, 0, "");
    struct Case {
        const char* what;
        const char* field;  // named in the reason
        std::function<void(OperatorRow&)> spoil;
    };
    // These cover width in characters, characters outside cp1252, ill-formed UTF-8, control
    // characters (tab, NUL) and a code point cp1252 leaves undefined. Each spoils one field of an
    // otherwise good row.
    const std::vector<Case> cases = {
        {"13-character login", "OPE:LOGIN", [](OperatorRow& r) { r.LOGIN = "supervisor123"; }},
        {"login outside cp1252", "OPE:LOGIN", [](OperatorRow& r) { r.LOGIN = "ok\xE2\x9C\x93"; }},
        {"ill-formed UTF-8", "OPE:SURNAME", [](OperatorRow& r) { r.SURNAME = "Silv\xC3"; }},
        {"21-character first name", "OPE:FIRSTNAME",
         [](OperatorRow& r) { r.FIRSTNAME = std::string(21, 'f'); }},
        {"13-character password", "OPE:PASSWORD",
         [](OperatorRow& r) { r.PASSWORD = "1234567890123"; }},
        {"21-character hook", "OPE:HOOK2", [](OperatorRow& r) { r.HOOK2 = std::string(21, 'h'); }},
        {"tab in a first name", "OPE:FIRSTNAME", [](OperatorRow& r) { r.FIRSTNAME = "Ma\tria"; }},
        {"byte cp1252 leaves undefined, in a hook", "OPE:HOOK2",
         [](OperatorRow& r) { r.HOOK2 = "a\xC2\x81"; }},
        {"NUL in a password", "OPE:PASSWORD",
         [](OperatorRow& r) { r.PASSWORD = std::string("se\0nha", 6); }},
    };
    for (const Case& c : cases) {
        OperatorRow row = good;
        c.spoil(row);
        std::string reason;
        EXPECT_EQ(encodeG2(row, &reason), std::nullopt) << c.what;
        EXPECT_EQ(reason.rfind(c.field, 0), 0u) << c.what << ": " << reason;
    }
    // 44 characters is one past kNameChars. C4 80 is a valid UTF-8 character with no cp1252 byte.
    // A lone FF is not UTF-8 at all.
    for (const std::string& name :
         {std::string(44, 'n'), std::string("\xC4\x80"), std::string("\xFF")}) {
        std::string reason;
        EXPECT_EQ(encodeG1(makeName(1, name, 1), &reason), std::nullopt) << name;
        EXPECT_EQ(reason.rfind("NAM:NAME", 0), 0u) << reason;
    }

    // Trailing blanks beyond the width are padding, not characters.
    OperatorRow paddedLogin = good;
    // 45 characters in all, but trailing blanks are dropped before the width check. The group must
    // be identical to the unpadded login's.
    paddedLogin.LOGIN = "ADMIN" + std::string(40, ' ');
    EXPECT_EQ(encodeG2(paddedLogin), encodeG2(good));
    // A full-width name plus three blanks is still accepted, for the same reason.
    EXPECT_TRUE(encodeG1(makeName(1, std::string(kNameChars, 'n') + "   ", 1)));
}

// ---- Strict decoders
// -----------------------------------------------------------------------------

// A row as the store holds it: texts without their trailing blanks.
OperatorRow clipped(OperatorRow row) {
    // Clips the five text fields of an operator row, the form checkG2 returns, so encoder input
    // can be compared with strict decoder output.
    for (std::string* t : {&row.LOGIN, &row.FIRSTNAME, &row.SURNAME, &row.PASSWORD, &row.HOOK2}) {
        *t = text::clip(*t);
    }
    return row;
}

TEST(TransferGroups, StrictDecodersGiveBackTheRowsTheEncoderTook) {
    // Access and name rows come back exactly, since none of the sample texts carry trailing
    // blanks. Operator rows are compared after clipping, since the sample includes padded values.
    const TransferRows rows = sampleRows();
    for (const AccessRow& row : rows.access) {
        EXPECT_EQ(checkG4(encodeG4(row)), row);
    }
    for (const NameRow& row : rows.names) {
        EXPECT_EQ(checkG1(encodeG1(row).value()), row) << row.NAME;
    }
    for (const OperatorRow& row : rows.operators) {
        EXPECT_EQ(checkG2(encodeG2(row).value()), clipped(row)) << row.LOGIN;
    }
    // A blank login and password travel as blanks.
    const OperatorRow blank = makeOperator("", "", "", "", 0, 0, 0, 0, "");
    // Every text is empty and every number zero, so clipping changes nothing and the row must come
    // back unchanged.
    EXPECT_EQ(checkG2(encodeG2(blank).value()), blank);
}

// Each case spoils one field of a group the encoder wrote, as a damaged record decrypts to.
TEST(TransferGroups, StrictDecodersRefuseWhatTheEncoderCannotWrite) {
    // Known-good groups. Each case below changes bytes in a copy, so the others stay untouched.
    const std::string g4 = encodeG4(makeAccess(1, 7, -300, 0x1F, 0, 0));
    const std::string g1 = encodeG1(makeName(1, "Menu", 1234)).value();
    const std::string g2 =
        encodeG2(makeOperator("ADMIN", "Maria", "Silva", "senha", 1, 2, 77500, 12, "gerente"))
            .value();
    // Writes `value` little-endian into four bytes at `at` of a copy. This is how the out-of-range
    // numbers are planted.
    const auto int32 = [](std::string group, std::size_t at, std::int32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            group[at + i] =
                static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
        }
        return group;
    };
    // Replaces a 128-byte text field with `bytes`, blank padded. Callers pass at most 128 bytes,
    // so the group keeps its size.
    const auto field = [](std::string group, std::size_t at, const std::string& bytes) {
        return group.replace(at, 128, padded(bytes, 128));
    };
    // The stored form of a scrambled field: its first 128 bytes.
    const auto scrambled = [](const std::string& plain) {
        return wx_ScrambleText(plain).substr(0, 128);
    };
    // "Menu" followed by a scrambled word of blanks: it unscrambles to a fine text, but the
    // scramble of that text has no second word.
    std::string menuAndScrambledBlanks = scrambled("Menu");
    // Rewrites only bytes 4 to 7 of the scrambled field. The first word is left as the scramble of
    // "Menu".
    for (std::size_t i = 0; i < 4; ++i) {
        menuAndScrambledBlanks[4 + i] =
            static_cast<char>(' ' ^ ((scrambleValue() >> (8 * i)) & 0xFF));
    }
    struct Case {
        const char* what;
        int kind;
        std::string group;
        std::string reason;  // the start of the reason
    };
    // Each reason is checked by its start. A reason names the field, then the rule broken.
    // Character positions count from 1, so the tab in "Me\tnu" is character 3.
    const std::vector<Case> cases = {
        {"application beyond 16 bits", kKindAccess, int32(g4, 0, 0x00012345),
         "ACC:APPLICATION: not a 16-bit number"},
        {"operator 32768", kKindAccess, int32(g4, 4, 32768), "ACC:OPERATOR: not a 16-bit number"},
        {"hash number -32769", kKindAccess, int32(g4, 8, -32769),
         "ACC:HASHNUMBER: not a 16-bit number"},
        {"access group of 25 bytes", kKindAccess, g4 + " ", "the group is 25 bytes, not 24"},
        {"application number 65536", kKindName, int32(g1, 0, 65536),
         "NAM:APPNUMBER: not a 16-bit number"},
        {"name of 44 characters", kKindName, field(g1, 4, scrambled(std::string(44, 'n'))),
         "NAM:NAME: 44 characters, the field holds 43"},
        {"name with a tab", kKindName, field(g1, 4, scrambled("Me\tnu")),
         "NAM:NAME: a control character at character 3"},
        {"name not scrambled as the export does", kKindName, field(g1, 4, menuAndScrambledBlanks),
         "NAM:NAME: not the scramble of a text"},
        {"hash number with a high half", kKindName, int32(g1, 132, 0x7FFF0001),
         "NAM:HASHNUMBER: not a 16-bit number"},
        {"login of 13 characters", kKindOperator, field(g2, 0, scrambled("supervisor123")),
         "OPE:LOGIN: 13 characters, the field holds 12"},
        {"first name with a control byte", kKindOperator, field(g2, 128, "Ma\x01ria"),
         "OPE:FIRSTNAME: a control character at character 3"},
        {"surname of 21 characters", kKindOperator, field(g2, 256, std::string(21, 's')),
         "OPE:SURNAME: 21 characters, the field holds 20"},
        {"password with DEL", kKindOperator, field(g2, 384, scrambled("sen\x7Fha")),
         "OPE:PASSWORD: a control character at character 4"},
        {"number 32768", kKindOperator, int32(g2, 512, 32768), "OPE:NUMBER: not a 16-bit number"},
        {"user group -40000", kKindOperator, int32(g2, 516, -40000),
         "OPE:USERGROUP: not a 16-bit number"},
        {"hook with a byte cp1252 leaves undefined", kKindOperator, field(g2, 528, "ab\x9D"),
         "OPE:HOOK2: a control character at character 3"},
        {"e-mail address not blank", kKindOperator, field(g2, 656, "a@b"),
         "OPE:EMAILADDRESS: not blank"},
        {"last byte of the hint not blank", kKindOperator, g2.substr(0, 911) + "x",
         "OPE:HINT: not blank"},
    };
    // A three-way choice of strict decoder by kind. Each is given a reason to fill.
    for (const Case& c : cases) {
        std::string reason;
        const bool passed = c.kind == kKindAccess ? checkG4(c.group, &reason).has_value()
                            : c.kind == kKindName ? checkG1(c.group, &reason).has_value()
                                                  : checkG2(c.group, &reason).has_value();
        EXPECT_FALSE(passed) << c.what;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
}

// ---- Records on disk ----------------------------------------------------------------------------

TEST_F(TransferFileTest, RecordsAreKindByteThenTheEncryptedGroupThenBlanks) {
    const TransferRows rows = sampleRows();
    // Eleven records: one version, three access rights, three names and four operators.
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), rows));
    const std::string bytes = bytesOf("wdxs2.bin");
    ASSERT_EQ(bytes.size(), kRecordBytes * (1 + 3 + 3 + 4));

    // The version record: kind 0, "2", blanks, not encrypted.
    EXPECT_EQ(bytes.substr(0, kRecordBytes), std::string(1, '\0') + "2" + std::string(1023, ' '));

    struct Case {
        // The record's 0-based place: 1 is the first access right, 4 the first name, 7 the first
        // operator.
        std::size_t record;  // from 0
        int kind;
        std::string plainGroup;
    };
    const std::vector<Case> cases = {
        {1, kKindAccess, encodeG4(rows.access[0])},
        {4, kKindName, encodeG1(rows.names[0]).value()},
        {7, kKindOperator, encodeG2(rows.operators[0]).value()},
    };
    for (const Case& c : cases) {
        const std::string record = bytes.substr(c.record * kRecordBytes, kRecordBytes);
        const std::size_t size = c.plainGroup.size();
        EXPECT_EQ(static_cast<unsigned char>(record[0]), c.kind) << c.record;
        const std::string encrypted = record.substr(1, size);
        // The stored bytes must differ from the plain group, which shows that the group is
        // enciphered.
        EXPECT_NE(encrypted, c.plainGroup) << c.record;
        EXPECT_EQ(openGroup(record.substr(1), size), c.plainGroup) << c.record;
        EXPECT_EQ(record.substr(1 + size), std::string(kDataBytes - size, ' ')) << c.record;
        // sealGroup of the same plain group gives the same bytes as the file, so sealing is
        // deterministic. The published vector below depends on that.
        EXPECT_EQ(record.substr(1), sealGroup(c.plainGroup)) << c.record;
    }
}

TEST_F(TransferFileTest, EmailAndHintAreBlankInEveryOperatorRecord) {
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows()));
    const std::string bytes = bytesOf("wdxs2.bin");
    int operators = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kRecordBytes) {
        // Compares the raw kind byte. Non-operator records, the version included, are passed over.
        if (bytes[at] != kKindOperator) {
            continue;
        }
        ++operators;
        // Deciphers the operator group from the record's 1024 data bytes, then checks bytes 656 to
        // 911, where EMAILADDRESS and HINT lie.
        const std::string group = openGroup(bytes.substr(at + 1, kDataBytes), kG2Bytes).value();
        EXPECT_EQ(group.substr(656, 256), std::string(256, ' ')) << "record at " << at;
    }
    EXPECT_EQ(operators, 4);
}

// ---- Round trip ---------------------------------------------------------------------------------

TEST_F(TransferFileTest, RowsComeBackInTheFormTheSqlStoreKeeps) {
    const TransferRows rows = sampleRows();
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), rows));
    const Collected c = readAll("wdxs2.bin");
    EXPECT_EQ(c.result.errorCode, 0) << c.result.error;
    // 11 records read, 10 of them rows: the version record is counted as a record but gives no
    // row.
    EXPECT_EQ(c.result.records, 11);
    EXPECT_EQ(c.result.rows, 10);
    EXPECT_EQ(c.result.skipped, 0);

    // Access rights come back exactly, extremes included.
    EXPECT_EQ(c.access, rows.access);

    // Encoded texts: the field cipher of the scrambled text; the field cipher of the value read
    // gives the scramble back, and the scramble of that the original, padded.
    auto expectEncodedOf = [](const std::string& read, const std::string& original,
                              const std::string& what) {
        // The check works in three steps. The read value must be in the stored form. wx_CryptField
        // must turn it back into the scramble of the cp1252 text. Scrambling the first
        // kFieldPlainBytes of that must give the original padded to kScrambledBytes, which works
        // because scrambling the scramble gives the text back.
        EXPECT_TRUE(isEncodedForm(read)) << what << ": " << read;
        const std::string decoded = wx_CryptField(read);
        EXPECT_EQ(decoded, wx_ScrambleText(cp1252(original))) << what;
        EXPECT_EQ(wx_ScrambleText(decoded.substr(0, kFieldPlainBytes)),
                  padded(cp1252(original), kScrambledBytes))
            << what;
    };

    ASSERT_EQ(c.names.size(), rows.names.size());
    for (std::size_t i = 0; i < rows.names.size(); ++i) {
        EXPECT_EQ(c.names[i].APPNUMBER, rows.names[i].APPNUMBER);
        EXPECT_EQ(c.names[i].HASHNUMBER, rows.names[i].HASHNUMBER);
        expectEncodedOf(c.names[i].NAME, rows.names[i].NAME, "name " + rows.names[i].NAME);
    }

    ASSERT_EQ(c.operators.size(), rows.operators.size());
    for (std::size_t i = 0; i < rows.operators.size(); ++i) {
        const OperatorRow& in = rows.operators[i];
        const OperatorRow& out = c.operators[i];
        expectEncodedOf(out.LOGIN, in.LOGIN, "login " + in.LOGIN);
        expectEncodedOf(out.PASSWORD, in.PASSWORD, "password of " + in.LOGIN);
        // Plain texts come back at a fixed width of kTextChars characters, as the store's columns
        // hold them.
        EXPECT_EQ(out.FIRSTNAME, text::fixedWidth(in.FIRSTNAME, kTextChars));
        EXPECT_EQ(out.SURNAME, text::fixedWidth(in.SURNAME, kTextChars));
        EXPECT_EQ(out.HOOK2, text::fixedWidth(in.HOOK2, kTextChars));
        EXPECT_EQ(out.NUMBER, in.NUMBER);
        EXPECT_EQ(out.USERGROUP, in.USERGROUP);
        EXPECT_EQ(out.LASTPASSWORDCHANGEDATE, in.LASTPASSWORDCHANGEDATE);
        EXPECT_EQ(out.HOOK1, in.HOOK1);
    }

    // A blank password travels as blanks and is stored encoded like any other.
    EXPECT_EQ(c.operators[1].PASSWORD, wx_CryptField(std::string(128, ' ')).substr(0, 129));
}

// ---- Record order -------------------------------------------------------------------------------

TEST_F(TransferFileTest, RecordsFollowTheOrderVersionRightsNamesOperators) {
    struct Case {
        const char* what;
        // How many leading rows of each table the sample contributes.
        std::size_t access, names, operators;
        std::vector<int> kinds;  // on disk
    };
    // Kind bytes 0, 4, 1 and 2 are the version, access right, protected name and operator records.
    // The order on disk is version, then all access rights, then names, then operators; empty
    // tables are simply absent.
    const std::vector<Case> cases = {
        {"full store", 2, 2, 2, {0, 4, 4, 1, 1, 2, 2}},
        {"no access rights", 0, 1, 2, {0, 1, 2, 2}},
        {"no rights, no names", 0, 0, 1, {0, 2}},
        {"only rights", 3, 0, 0, {0, 4, 4, 4}},
        {"empty store: only the version record", 0, 0, 0, {0}},
    };
    const TransferRows sample = sampleRows();
    for (const Case& c : cases) {
        TransferRows rows;
        rows.access.assign(sample.access.begin(), sample.access.begin() + c.access);
        rows.names.assign(sample.names.begin(), sample.names.begin() + c.names);
        rows.operators.assign(sample.operators.begin(), sample.operators.begin() + c.operators);
        ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), rows)) << c.what;
        EXPECT_EQ(kindsOnDisk("wdxs2.bin"), c.kinds) << c.what;

        const Collected read = readAll("wdxs2.bin");
        // The sink never sees the version record, so the row kinds are the disk kinds without the
        // first.
        std::vector<int> rowKinds(c.kinds.begin() + 1, c.kinds.end());
        EXPECT_EQ(read.kinds, rowKinds) << c.what;
        EXPECT_EQ(read.result.errorCode, 0) << c.what;
        EXPECT_EQ(read.result.records, static_cast<std::int64_t>(c.kinds.size())) << c.what;

        // The progress count goes up by one per record, up to the count the bar is set to.
        std::vector<std::int64_t> expected;
        // The progress counts run 1..n, one per record, the version record included.
        for (std::size_t i = 1; i <= c.kinds.size(); ++i) {
            expected.push_back(static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(read.progress, expected) << c.what;
        // recordCount on the path gives the same number of whole records the read reported.
        EXPECT_EQ(recordCount(pathOf("wdxs2.bin")), static_cast<std::int64_t>(c.kinds.size()));
    }
}

// The writer keeps the order itself: what it refuses is not written, and writing goes on.
TEST_F(TransferFileTest, WriterRefusesRecordsOutOfOrder) {
    // Each step tries one record. The order rule is version first and once only, then kinds in the
    // order access, name, operator, never going back.
    enum Step { Version, Access, Name, Operator };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<bool> accepted;
        std::vector<int> kinds;  // on disk afterwards
    };
    const std::vector<Case> cases = {
        {"row before the version", {Access, Version, Access}, {false, true, true}, {0, 4}},
        {"version twice", {Version, Version, Operator}, {true, false, true}, {0, 2}},
        {"right after a name", {Version, Name, Access, Name}, {true, true, false, true}, {0, 1, 1}},
        {"name after an operator",
         {Version, Operator, Name, Operator},
         {true, true, false, true},
         {0, 2, 2}},
        {"tables may be empty", {Version, Operator}, {true, true}, {0, 2}},
    };
    const TransferRows sample = sampleRows();
    for (const Case& c : cases) {
        // Each case writes a fresh order.bin, created and opened shared, through a TransferWriter
        // bound to the open file.
        rf::RecordFile file(transferDeclaration(), pathOf("order.bin"));
        ASSERT_TRUE(file.create());
        ASSERT_TRUE(file.open(rf::kShared));
        TransferWriter writer(file);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            bool ok = false;
            switch (c.steps[i]) {
                case Version:
                    ok = writer.writeVersion();
                    break;
                case Access:
                    ok = writer.write(sample.access[0]);
                    break;
                case Name:
                    ok = writer.write(sample.names[0]);
                    break;
                case Operator:
                    ok = writer.write(sample.operators[0]);
                    break;
            }
            EXPECT_EQ(ok, c.accepted[i]) << c.what << ", step " << i + 1;
            // A refused write leaves an error text and an accepted one clears it, so the error
            // state always tracks the last call.
            EXPECT_EQ(writer.error().empty(), ok) << c.what << ": " << writer.error();
            if (!ok) {
                // An order refusal also sets the platform's error code to kInvalidValue.
                EXPECT_EQ(rf::errorCode(), rf::kInvalidValue) << c.what;
            }
        }
        // written() counts only the accepted records, so it must equal the number of kinds left on
        // disk.
        EXPECT_EQ(writer.written(), static_cast<std::int64_t>(c.kinds.size())) << c.what;
        file.close();
        EXPECT_EQ(kindsOnDisk("order.bin"), c.kinds) << c.what;
    }
}

// ---- Writer failures ----------------------------------------------------------------------------

TEST_F(TransferFileTest, FailedAppendIsReportedWithThePlatformsText) {
    // An empty store gives a valid one-record file: the version record alone.
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), TransferRows{}));
    const std::string before = bytesOf("wdxs2.bin");

    rf::RecordFile file(transferDeclaration(), pathOf("wdxs2.bin"));
    // Opened read-only, so the append fails inside the platform rather than in the writer's own
    // checks.
    ASSERT_TRUE(file.open(rf::kReadOnly | rf::kDenyNone));
    TransferWriter writer(file);
    EXPECT_FALSE(writer.writeVersion());
    EXPECT_EQ(rf::errorCode(), rf::kAccessDenied);
    // The writer's error text starts with the platform's own text for the error code.
    EXPECT_EQ(writer.error().rfind(std::string(rf::errorTextFor(rf::kAccessDenied)), 0), 0u)
        << writer.error();
    EXPECT_EQ(writer.written(), 0);
    file.close();
    EXPECT_EQ(bytesOf("wdxs2.bin"), before);

    // A file declared otherwise is refused before anything is written.
    rf::FileDecl other = transferDeclaration();
    // Changing the size of field 1 makes the declaration differ from transferDeclaration(), so the
    // writer refuses before any append and the file stays 0 bytes.
    other.fields[1].size = 100;
    rf::RecordFile wrong(other, pathOf("other.bin"));
    ASSERT_TRUE(wrong.create());
    ASSERT_TRUE(wrong.open(rf::kShared));
    TransferWriter refused(wrong);
    EXPECT_FALSE(refused.writeVersion());
    EXPECT_NE(refused.error().find("not declared as a transfer file"), std::string::npos);
    wrong.close();
    EXPECT_EQ(fs::file_size(dir_ / "other.bin"), 0u);
}

TEST_F(TransferFileTest, WholeFileWriteFailsCleanly) {
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows()));
    const std::string before = bytesOf("wdxs2.bin");

    // A bad row is found before the file is touched: the existing file stays as it was.
    TransferRows bad = sampleRows();
    // The third operator gets a login far past its 12 characters. The error names it 1-based, as
    // "operator 3".
    bad.operators[2].LOGIN = "much too long a login";
    std::string error;
    EXPECT_FALSE(writeTransferFile(pathOf("wdxs2.bin"), bad, &error));
    EXPECT_NE(error.find("operator 3: OPE:LOGIN"), std::string::npos) << error;
    EXPECT_EQ(bytesOf("wdxs2.bin"), before);

    // A file that cannot be created leaves nothing behind.
    EXPECT_FALSE(writeTransferFile(pathOf("missing/wdxs2.bin"), sampleRows(), &error));
    EXPECT_EQ(error.rfind(std::string(rf::errorTextFor(rf::kPathNotFound)), 0), 0u) << error;
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    // A file that is open elsewhere cannot be replaced under its reader.
    rf::RecordFile holder(transferDeclaration(), pathOf("wdxs2.bin"));
    // kDenyWrite held by another open keeps the whole-file writer from replacing the file, and the
    // error starts with the kFileLocked text.
    ASSERT_TRUE(holder.open(rf::kReadOnly | rf::kDenyWrite));
    EXPECT_FALSE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows(), &error));
    EXPECT_EQ(error.rfind(std::string(rf::errorTextFor(rf::kFileLocked)), 0), 0u) << error;
    holder.close();
    EXPECT_EQ(bytesOf("wdxs2.bin"), before);
}

TEST_F(TransferFileTest, WholeFileWriteReplacesTheFileAndTakesWindowsNames) {
    // A file in capitals holding 5132 bytes of junk (five records and seven bytes).
    writeBytes("WDXS2.BIN", std::string(5 * kRecordBytes + 7, 'x'));
    TransferRows one;
    one.operators = {sampleRows().operators[0]};
    ASSERT_TRUE(writeTransferFile((dir_ / "wdxs2.bin").string(), one));
    // The lower-case name is not created; the existing capital-letter file is rewritten instead.
    EXPECT_FALSE(fs::exists(dir_ / "wdxs2.bin"));  // the existing file, matched without case
    EXPECT_EQ(kindsOnDisk("WDXS2.BIN"), (std::vector<int>{0, 2}));
    // Version plus one operator: 2 records, 2050 bytes. Nothing of the old 5132 bytes is left.
    EXPECT_EQ(fs::file_size(dir_ / "WDXS2.BIN"), 2 * kRecordBytes);
}

// ---- Reader -------------------------------------------------------------------------------------

// Every kind byte once, each record carrying a payload valid for every group: only 1, 2 and 4
// give rows, 0 and the others are counted and passed over.
TEST_F(TransferFileTest, EveryKindByteIsReadOrSkipped) {
    // One sealed operator group reused as the data of all 256 records. Each row kind then opens
    // its own group size from the same bytes.
    const std::string payload = sealGroup(encodeG2(sampleRows().operators[0]).value());
    std::string bytes;
    for (int kind = 0; kind < 256; ++kind) {
        bytes += static_cast<char>(kind);
        bytes += payload;
    }
    writeBytes("kinds.bin", bytes);
    const Collected c = readAll("kinds.bin");
    EXPECT_EQ(c.result.errorCode, 0);
    // 256 records = 3 rows + 252 skipped + the record of kind 0.
    EXPECT_EQ(c.result.records, 256);
    EXPECT_EQ(c.result.rows, 3);
    EXPECT_EQ(c.result.skipped, 252);
    // Rows come in file order, kinds 1, 2 and 4. Kind 4 yields an access row from the first 24
    // bytes of the operator payload.
    EXPECT_EQ(c.kinds, (std::vector<int>{kKindName, kKindOperator, kKindAccess}));
    EXPECT_EQ(c.progress.size(), 256u);
    ASSERT_EQ(c.operators.size(), 1u);
    // The kind-2 record decodes back to the sample operator that made the payload.
    EXPECT_EQ(c.operators[0].FIRSTNAME, text::fixedWidth("Maria", kTextChars));
}

TEST_F(TransferFileTest, OnlyWholeRecordsAreReadAndCounted) {
    ASSERT_TRUE(writeTransferFile(pathOf("full.bin"), sampleRows()));
    const std::string full = bytesOf("full.bin");
    const Collected whole = readAll("full.bin");
    struct Case {
        std::size_t size;
        std::int64_t records;
    };
    // Sizes around record boundaries. 8 * 1025 - 1 bytes holds 7 whole records, and the cut eighth
    // is not counted at all.
    const std::vector<Case> cases = {
        {0, 0},
        {1, 0},
        {kRecordBytes - 1, 0},
        {kRecordBytes, 1},
        {kRecordBytes + 1, 1},
        {8 * kRecordBytes - 1, 7},  // the last operator record cut short by one byte
        {8 * kRecordBytes + 500, 8},
    };
    for (const Case& c : cases) {
        writeBytes("cut.bin", std::string_view(full).substr(0, c.size));
        const Collected read = readAll("cut.bin");
        EXPECT_EQ(read.result.errorCode, 0) << c.size;
        EXPECT_EQ(read.result.records, c.records) << c.size;
        EXPECT_EQ(recordCount(pathOf("cut.bin")), c.records) << c.size;
        // The whole records read exactly as in the full file.
        const std::size_t rows = static_cast<std::size_t>(std::max<std::int64_t>(c.records - 1, 0));
        // The kinds read from a cut file must be a prefix of those of the full file.
        EXPECT_EQ(read.kinds, std::vector<int>(whole.kinds.begin(), whole.kinds.begin() + rows))
            << c.size;
    }
}

TEST_F(TransferFileTest, ReadingReportsWhatStoppedIt) {
    // A missing file reports kFileNotFound, reads nothing, and recordCount has no number for it.
    const Collected missing = readAll("none.bin");
    EXPECT_EQ(missing.result.errorCode, rf::kFileNotFound);
    EXPECT_EQ(missing.result.records, 0);
    EXPECT_EQ(recordCount(pathOf("none.bin")), std::nullopt);

    // A file opened without a transfer declaration is not read.
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows()));
    rf::FileDecl other = transferDeclaration();
    // Field 1 at 1023 bytes instead of the transfer size: readTransfer refuses the open file with
    // kInvalidRecordDeclaration and reads no record.
    other.fields[1].size = 1023;
    rf::RecordFile wrong(other, pathOf("wdxs2.bin"));
    ASSERT_TRUE(wrong.open(rf::kReadOnly | rf::kDenyNone));
    const ReadResult result = readTransfer(wrong, TransferSink{});
    EXPECT_EQ(result.errorCode, rf::kInvalidRecordDeclaration);
    EXPECT_EQ(result.records, 0);
    EXPECT_EQ(recordCount(wrong), std::nullopt);

    // A closed file: the platform's error, nothing read.
    rf::RecordFile closed(transferDeclaration(), pathOf("wdxs2.bin"));
    // A RecordFile never opened gives the platform's kFileNotOpen.
    EXPECT_EQ(readTransfer(closed, TransferSink{}).errorCode, rf::kFileNotOpen);

    // An open one is read from its first record, without a sink at all too.
    rf::RecordFile file(transferDeclaration(), pathOf("wdxs2.bin"));
    ASSERT_TRUE(file.open(rf::kShared));
    EXPECT_EQ(recordCount(file), 11);
    // Two passes over one open file give the same counts, so each readTransfer call starts from
    // the first record. An empty TransferSink, with no callbacks set, reads all the same.
    for (int pass = 0; pass < 2; ++pass) {
        const ReadResult again = readTransfer(file, TransferSink{});
        EXPECT_EQ(again.errorCode, 0) << again.error;
        EXPECT_EQ(again.records, 11);
        EXPECT_EQ(again.rows, 10);
    }
    // A clean read leaves the platform's error code at 0.
    EXPECT_EQ(rf::errorCode(), 0);
}

// ---- Checking a whole file ----------------------------------------------------------------------

TEST_F(TransferFileTest, CheckTakesEveryFileTheWriterMakes) {
    const TransferRows sample = sampleRows();
    struct Case {
        const char* what;
        std::size_t access, names, operators;  // the first rows of `from`
        // A reference to the rows the case takes its prefix from, so the same case table serves
        // the sample and the blank-key set.
        const TransferRows& from;
    };
    // Keys the store leaves out of its unique keys, so it may hold them more than once.
    TransferRows blankKeys;
    // All keys are zero or blank and repeated. The check must accept these duplicates, while the
    // damaged-file test shows that duplicate non-blank keys are refused.
    blankKeys.access = {makeAccess(0, 0, 0, 1, 0, 0), makeAccess(0, 0, 0, 2, 0, 0)};
    blankKeys.names = {makeName(0, "", 5), makeName(0, "", 6)};
    blankKeys.operators = {makeOperator("", "Ana", "Lima", "a", 1, 0, 0, 0, ""),
                           makeOperator("", "Bia", "Lima", "b", 2, 0, 0, 0, "")};
    const std::vector<Case> cases = {
        {"full store", 3, 3, 4, sample},
        {"no access rights", 0, 2, 1, sample},
        {"only rights", 2, 0, 0, sample},
        {"only the version record", 0, 0, 0, sample},
        {"blank keys, twice each", 2, 2, 2, blankKeys},
    };
    for (const Case& c : cases) {
        TransferRows rows;
        rows.access.assign(c.from.access.begin(), c.from.access.begin() + c.access);
        rows.names.assign(c.from.names.begin(), c.from.names.begin() + c.names);
        rows.operators.assign(c.from.operators.begin(), c.from.operators.begin() + c.operators);
        ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), rows)) << c.what;

        const CheckedTransfer check = checked("wdxs2.bin");
        EXPECT_TRUE(check.ok()) << c.what << ": " << check.fileProblem
                                << (check.problems.empty() ? "" : check.problems[0]);
        const std::size_t total = c.access + c.names + c.operators;
        // One version record plus the rows. The size is the record count times 1025.
        EXPECT_EQ(check.records, static_cast<std::int64_t>(1 + total)) << c.what;
        EXPECT_EQ(check.bytes, static_cast<std::int64_t>((1 + total) * kRecordBytes)) << c.what;
        EXPECT_TRUE(check.versionFirst) << c.what;
        EXPECT_EQ(check.rowRecords(), static_cast<std::int64_t>(total)) << c.what;

        // The same rows, in the same SQL form and order, as the reader hands out.
        const Collected read = readAll("wdxs2.bin");
        Collected fromCheck;
        ASSERT_EQ(check.rows.size(), total) << c.what;
        for (std::size_t i = 0; i < total; ++i) {
            // Record numbers count from 1 and the version is record 1, so row i comes from record
            // i + 2.
            EXPECT_EQ(check.rows[i].record, static_cast<std::int64_t>(i + 2)) << c.what;
            // Sorts the checked rows into the three tables by the variant's alternative, to
            // compare them with what the reader's sink collected.
            if (const auto* a = std::get_if<AccessRow>(&check.rows[i].row)) {
                fromCheck.access.push_back(*a);
            } else if (const auto* n = std::get_if<NameRow>(&check.rows[i].row)) {
                fromCheck.names.push_back(*n);
            } else {
                fromCheck.operators.push_back(std::get<OperatorRow>(check.rows[i].row));
            }
        }
        EXPECT_EQ(fromCheck.access, read.access) << c.what;
        EXPECT_EQ(fromCheck.names, read.names) << c.what;
        EXPECT_EQ(fromCheck.operators, read.operators) << c.what;
    }
}

// Damaged and foreign files, built from a good one (records: 1 version, 2-4 access rights, 5-7
// protected names, 8-11 operators). Each is refused whole: no row is handed out.
TEST_F(TransferFileTest, CheckRefusesFilesTheExportCannotWrite) {
    ASSERT_TRUE(writeTransferFile(pathOf("valid.bin"), sampleRows()));
    const std::string valid = bytesOf("valid.bin");
    // Byte offset of `offset` within 1-based record `record`. For example at(8, 147) = 7 * 1025 +
    // 147.
    const auto at = [](std::size_t record, std::size_t offset) {
        return (record - 1) * kRecordBytes + offset;
    };
    // A copy of the valid file with one byte set.
    const auto with = [&](std::size_t position, char byte) {
        std::string bytes = valid;
        bytes[position] = byte;
        return bytes;
    };
    const auto flipped = [&](std::size_t position) {
        // XOR with 0x01 changes exactly one bit, so the byte always differs from the valid one.
        return with(position, static_cast<char>(valid[position] ^ 0x01));
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string fileProblem;            // part of it; "" when the file as a whole is fine
        std::vector<std::string> problems;  // each the start of one, in order
    };
    // The valid file is 11 * 1025 = 11275 bytes. Cutting one byte leaves 11274, ten records and a
    // piece of 1024 bytes. Adding 100 bytes gives 11375.
    const std::vector<Case> cases = {
        {"empty file", "", "the file is empty", {}},
        {"shorter than one record",
         valid.substr(0, 500),
         "500 bytes long, not a whole number of 1025-byte records",
         {}},
        {"last record cut by one byte",
         valid.substr(0, valid.size() - 1),
         "11274 bytes long, not a whole number of 1025-byte records (a piece of 1024 bytes",
         {}},
        {"bytes after the last record",
         valid + std::string(100, ' '),
         "11375 bytes long, not a whole number",
         {}},
        {"no version record",
         valid.substr(kRecordBytes),
         "",
         {"record 1: the file does not begin with a version record (kind 4)"}},
        {"version text changed",
         with(at(1, 1), '3'),
         "",
         {"record 1 (version): XFR:DATA is not \"2\" followed by blanks"}},
        {"a second version record",
         valid + rawRecord(kKindVersion, "2"),
         "",
         {"record 12 (version): a second version record"}},
        {"a kind the export does not write",
         with(at(9, 0), 3),
         "",
         {"record 9: kind 3 is not one the export writes"}},
        {"an operator turned access right",
         with(at(8, 0), kKindAccess),
         "",
         {"record 8 (access right): out of order"}},
        {"the last access right turned name",
         with(at(4, 0), kKindName),
         "",
         {"record 4 (protected name): "}},
        {"a byte after the row",
         with(at(2, 1 + 500), 'x'),
         "",
         {"record 2 (access right): XFR:DATA is not blank after the row's 24 bytes"}},
        {"a flipped byte in an operator's first name",
         flipped(at(8, 1 + 146)),
         "",
         {"record 8 (operator): OPE:FIRSTNAME: "}},
        {"two damaged records",
         flipped(at(6, 1 + 60)).replace(at(11, 1 + 600), 1, "x"),
         "",
         {"record 6 (protected name): ", "record 11 (operator): "}},
        {"a record written twice",
         valid.substr(0, at(4, 0)) + valid.substr(at(3, 0), kRecordBytes) + valid.substr(at(4, 0)),
         "",
         {"record 4 (access right): its application, operator and hash number are those of "
          "record 3: the export writes each key once"}},
        {"a name pasted over another",
         std::string(valid).replace(at(6, 1), kDataBytes, valid, at(5, 1), kDataBytes),
         "",
         {"record 6 (protected name): its application and name are those of record 5"}},
        {"an operator pasted over another",
         std::string(valid).replace(at(11, 1), kDataBytes, valid, at(9, 1), kDataBytes),
         "",
         {"record 11 (operator): its login is that of record 9"}},
    };
    for (const Case& c : cases) {
        writeBytes("damaged.bin", c.bytes);
        const CheckedTransfer check = checked("damaged.bin");
        EXPECT_FALSE(check.ok()) << c.what;
        // A refused file hands out no row at all, not even those of its good records.
        EXPECT_TRUE(check.rows.empty()) << c.what;
        // An empty expected text means the check must report no problem with the file as a whole.
        if (c.fileProblem.empty()) {
            EXPECT_EQ(check.fileProblem, "") << c.what;
        } else {
            EXPECT_NE(check.fileProblem.find(c.fileProblem), std::string::npos)
                << c.what << ": " << check.fileProblem;
        }
        EXPECT_EQ(check.badRecords, static_cast<std::int64_t>(c.problems.size())) << c.what;
        ASSERT_EQ(check.problems.size(), c.problems.size()) << c.what;
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_EQ(check.problems[i].rfind(c.problems[i], 0), 0u)
                << c.what << ": " << check.problems[i];
        }
    }
}

// Every single-byte change of every row record of a small file. A change is refused whenever
// the bytes it garbles hold something the check can see: a 16-bit number, a blank field, text
// past its width, the padding after the group, the kind. A flipped byte of an encrypted block
// garbles its whole 8 bytes; the group's last 8 bytes travel in the clear (the filler keys
// transform them twice), so a flip there changes that byte alone, and where those bytes hold
// values that may be anything (the last two access masks, the low half of a hash number) the
// file passes: the limit of what the format lets a reader see.
TEST_F(TransferFileTest, EveryByteFlipIsRefusedWhereverTheCheckCanSeeIt) {
    TransferRows rows;
    // One row of each kind. Record 2 is the access right, 3 the name and 4 the operator.
    rows.access = {makeAccess(1, 7, -300, 0x1F, 0, 0)};
    rows.names = {makeName(1, "Menu", 1234)};
    rows.operators = {makeOperator("ADMIN", "Maria", "Silva", "senha", 1, 2, 77500, 12, "gerente")};
    ASSERT_TRUE(writeTransferFile(pathOf("valid.bin"), rows));
    const std::string valid = bytesOf("valid.bin");

    // Bytes of each plain group whose every value the check accepts (the rest it guards).
    struct Open {
        std::size_t from, to;  // [from, to)
    };
    struct Group {
        std::size_t record;  // from 1
        std::size_t size;
        std::vector<Open> open;
    };
    // Open ranges are group bytes where every value passes the strict check. For the name, that is
    // the 43 bytes a text within its width can scramble to, and the two low bytes of HASHNUMBER. A
    // byte outside these is guarded.
    const std::vector<Group> groups = {
        {2, kG4Bytes, {{12, 24}}},                 // ACCESS, MOREACCESS, EVENMOREACCESS
        {3, kG1Bytes, {{4, 4 + 43}, {132, 134}}},  // NAME within 43, the low half of HASHNUMBER
        // LOGIN, FIRSTNAME, SURNAME and PASSWORD within their widths, the date and HOOK1, HOOK2
        // within its width.
        {4, kG2Bytes, {{0, 12}, {128, 148}, {256, 276}, {384, 396}, {520, 528}, {528, 548}}},
    };
    // True only when every byte of [from, to) lies in one of the group's open ranges.
    const auto isOpen = [](const Group& g, std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) {
            bool inside = false;
            for (const Open& o : g.open) {
                inside = inside || (b >= o.from && b < o.to);
            }
            if (!inside) {
                return false;
            }
        }
        return true;
    };
    const auto flippedAt = [&valid](std::size_t position) {
        std::string bytes = valid;
        bytes[position] = static_cast<char>(bytes[position] ^ 0x01);
        return bytes;
    };
    int passedInTheClear = 0;
    for (const Group& g : groups) {
        const std::size_t start = (g.record - 1) * kRecordBytes;
        // The kind byte and the padding after the group, through the whole file's check.
        for (std::size_t offset : {std::size_t{0}, 1 + g.size, kDataBytes}) {
            writeBytes("flipped.bin", flippedAt(start + offset));
            EXPECT_FALSE(checked("flipped.bin").ok())
                << "record " << g.record << ", byte " << offset << ": the kind or the padding";
        }
        // Every byte of the group, through the group's own check.
        for (std::size_t inGroup = 0; inGroup < g.size; ++inGroup) {
            // Flips one group byte in the file, then deciphers the data area, giving the plain
            // group as a damaged record decrypts to.
            const std::string data = flippedAt(start + 1 + inGroup).substr(start + 1, kDataBytes);
            const std::string group = openGroup(data, g.size).value();
            const bool passed = g.size == kG4Bytes   ? checkG4(group).has_value()
                                : g.size == kG1Bytes ? checkG1(group).has_value()
                                                     : checkG2(group).has_value();
            const std::string where =
                "record " + std::to_string(g.record) + ", group byte " + std::to_string(inGroup);
            // The last 8 bytes of each group pass through unchanged, so a flip there changes one
            // plain byte. Elsewhere it garbles the whole 8-byte block, which for group byte 13 is
            // bytes 8 to 15.
            const bool clear = inGroup >= g.size - 8;
            const std::size_t from = clear ? inGroup : inGroup / 8 * 8;
            const std::size_t to = clear ? inGroup + 1 : from + 8;
            // If any garbled byte is guarded the group must be refused. For open bytes inside an
            // enciphered block nothing is asserted, since the garbled block may or may not pass.
            if (!isOpen(g, from, to)) {
                EXPECT_FALSE(passed) << where << ": garbles bytes the check guards";
            } else if (clear) {
                EXPECT_TRUE(passed) << where << ": a value in the clear that may be anything";
                passedInTheClear += passed ? 1 : 0;
            }
        }
    }
    // Of the clear bytes, all 8 of the access group (bytes 16 to 23, inside the open masks) pass.
    // For the name group only bytes 132 and 133 pass. The operator group's clear bytes 904 to 911
    // are hint and always refused.
    EXPECT_EQ(passedInTheClear, 8 + 2);  // two access masks, the low half of a hash number
}

// ---- Deterministic corpus: no bytes may crash the reader ----------------------------------------

// std::mt19937's output is fixed by the standard, so the corpus is the same on every machine
// (the distributions are not, hence the plain modulo).
class Corpus {
  public:
    explicit Corpus(std::uint32_t seed) : engine_(seed) {}
    // Plain modulo of the raw draw, so the numbers depend only on the engine, not on the library's
    // distributions.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
    std::string bytes(std::size_t n) {
        std::string out(n, '\0');
        for (char& c : out) {
            // One draw per byte, keeping its low 8 bits.
            c = static_cast<char>(engine_() & 0xFF);
        }
        return out;
    }

  private:
    std::mt19937 engine_;
};

void expectSaneRead(const Collected& c, std::int64_t records, const std::string& what) {
    // Whatever the bytes, the read must end without an error. Every whole record is counted once
    // in progress. Rows handed out equal the callbacks made, and rows plus skipped never exceed
    // the records.
    EXPECT_EQ(c.result.errorCode, 0) << what << ": " << c.result.error;
    EXPECT_EQ(c.result.records, records) << what;
    EXPECT_EQ(c.progress.size(), static_cast<std::size_t>(records)) << what;
    EXPECT_EQ(c.result.rows, static_cast<std::int64_t>(c.kinds.size())) << what;
    EXPECT_LE(c.result.rows + c.result.skipped, records) << what;
    for (const NameRow& row : c.names) {
        expectSqlShape(row);
    }
    for (const OperatorRow& row : c.operators) {
        expectSqlShape(row);
    }
}

TEST_F(TransferFileTest, CorpusOfRandomFilesOfManySizes) {
    Corpus corpus(20240611);
    // Fixed sizes sit around record boundaries (1024, 1025, 1026, 2049 to 2051, 3074 to 3076) and
    // up to ten records.
    std::vector<std::size_t> sizes = {0,    1,    2,    7,    8,    1023, 1024, 1025,
                                      1026, 2049, 2050, 2051, 3074, 3075, 3076, 10250};
    for (int i = 0; i < 40; ++i) {
        // Forty more sizes drawn below 20 records (20500 bytes).
        sizes.push_back(corpus.below(20 * kRecordBytes));
    }
    for (std::size_t size : sizes) {
        std::string bytes = corpus.bytes(size);
        // Half of the records get a kind the reader acts on, so the groups are decoded too.
        for (std::size_t at = 0; at < size; at += kRecordBytes) {
            if (corpus.below(2) == 0) {
                static const char kKinds[] = {kKindVersion, kKindName, kKindOperator, kKindAccess};
                bytes[at] = kKinds[corpus.below(4)];
            }
        }
        writeBytes("random.bin", bytes);
        expectSaneRead(readAll("random.bin"), static_cast<std::int64_t>(size / kRecordBytes),
                       "random file of " + std::to_string(size) + " bytes");
        // None of the random files may pass the strict check.
        EXPECT_FALSE(checked("random.bin").ok()) << "random file of " << size << " bytes";
    }
}

TEST_F(TransferFileTest, CorpusOfValidFilesWithFlippedBytes) {
    ASSERT_TRUE(writeTransferFile(pathOf("valid.bin"), sampleRows()));
    const std::string valid = bytesOf("valid.bin");
    Corpus corpus(7);
    for (int trial = 0; trial < 150; ++trial) {
        std::string bytes = valid;
        // 1 to 24 changes per trial, each XOR value between 1 and 255, so every chosen byte
        // changes. The same place may be hit twice.
        const std::uint32_t flips = 1 + corpus.below(24);
        for (std::uint32_t i = 0; i < flips; ++i) {
            const std::size_t at = corpus.below(static_cast<std::uint32_t>(bytes.size()));
            bytes[at] = static_cast<char>(bytes[at] ^ (1 + corpus.below(255)));
        }
        writeBytes("flipped.bin", bytes);
        // Changing bytes never changes the length, so every trial still holds 11 whole records.
        expectSaneRead(readAll("flipped.bin"), 11, "trial " + std::to_string(trial));
        checked("flipped.bin");  // must not crash either way
    }
}

TEST_F(TransferFileTest, CorpusOfTruncatedFiles) {
    ASSERT_TRUE(writeTransferFile(pathOf("valid.bin"), sampleRows()));
    const std::string valid = bytesOf("valid.bin");
    Corpus corpus(99);
    std::vector<std::size_t> sizes;
    // Every record boundary of the 11275-byte file, and three bytes either side, within 0 and the
    // file size.
    for (std::size_t record = 0; record <= 11; ++record) {
        for (int delta = -3; delta <= 3; ++delta) {
            const std::int64_t size = static_cast<std::int64_t>(record * kRecordBytes) + delta;
            if (size >= 0 && static_cast<std::size_t>(size) <= valid.size()) {
                sizes.push_back(static_cast<std::size_t>(size));
            }
        }
    }
    for (int i = 0; i < 40; ++i) {
        // Forty more cut points drawn below the file size.
        sizes.push_back(corpus.below(static_cast<std::uint32_t>(valid.size())));
    }
    for (std::size_t size : sizes) {
        writeBytes("cut.bin", std::string_view(valid).substr(0, size));
        expectSaneRead(readAll("cut.bin"), static_cast<std::int64_t>(size / kRecordBytes),
                       "cut at " + std::to_string(size));
        // Cut at a record boundary the file is one the export could have written for fewer rows:
        // no check can tell (note 7 of the header). Cut anywhere else it is refused.
        EXPECT_EQ(checked("cut.bin").ok(), size > 0 && size % kRecordBytes == 0)
            << "cut at " << size;
    }
}

// The decoders alone, on groups of random bytes, including ones whose encoded fields start with
// the field cipher's marker (and are therefore decoded, not encoded).
TEST(TransferGroups, CorpusOfRandomGroups) {
    Corpus corpus(4242);
    for (int trial = 0; trial < 300; ++trial) {
        // Random groups of the exact sizes. Every third trial plants the field cipher's marker at
        // the start of NAME (byte 4), LOGIN (0) and PASSWORD (384).
        std::string g1 = corpus.bytes(kG1Bytes);
        std::string g2 = corpus.bytes(kG2Bytes);
        if (trial % 3 == 0) {
            g1[4] = static_cast<char>(kEncodedMarker);
            g2[0] = static_cast<char>(kEncodedMarker);
            g2[384] = static_cast<char>(kEncodedMarker);
        }
        // value() throws if the lenient decoder refuses a group, so this also asserts that any
        // bytes of the right size decode.
        expectSqlShape(decodeG1(g1, defaultFieldKey()).value());
        expectSqlShape(decodeG2(g2, defaultFieldKey()).value());
        EXPECT_TRUE(decodeG4(corpus.bytes(kG4Bytes)));
        for (std::size_t size : {kG1Bytes, kG2Bytes, kG4Bytes}) {
            const std::string group = corpus.bytes(size);
            // Sealing and opening are inverses for random bytes of every group size.
            EXPECT_EQ(openGroup(sealGroup(group), size), group);
        }
    }
}

// ---- Published vector ---------------------------------------------------------------------------

// The operator record of docs/security-vectors.md: XFR:DATA's first 912 bytes for this row, 32
// bytes a line. It pins the whole chain (layout, scramble, cipher); if it changes, files written
// before cannot be read.
OperatorRow vectorOperator() {
    // The row whose operator group the vector pins. Its texts carry no trailing blanks, so the
    // strict decoder gives it back unclipped.
    return makeOperator("ADMIN", "Maria", "Silva", "senha", 1, -2, 77500, 12, "gerente");
}

const std::vector<std::string>& vectorLines() {
    // 29 lines of hex, 32 bytes each except the last, which holds 16, for 28 * 32 + 16 = 912
    // bytes: one sealed operator group.
    static const std::vector<std::string> lines = {
        "391B4846C59D753A3A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "5F678C9FD4518E983A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "5580003CED9CF43E3A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "88C6534C3E552DB43A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "F093E8FC3EF2630530CDBE7C59182B87F29759D3293448C53A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143863A6F9B570EB143863A6F9B570EB143863A6F9B570EB14386",
        "3A6F9B570EB143862020202020202020",
    };
    return lines;
}

TEST(TransferVector, OperatorRecordStillMatchesThePublishedBytes) {
    // The sealed data area of the vector row: the enciphered group followed by blank padding.
    const std::string data = sealGroup(encodeG2(vectorOperator()).value());
    std::vector<std::string> lines;
    // Cuts the first kG2Bytes into 32-byte lines, the last one shorter, in the layout vectorLines
    // uses.
    for (std::size_t at = 0; at < kG2Bytes; at += 32) {
        lines.push_back(
            hex(std::string_view(data).substr(at, std::min<std::size_t>(32, kG2Bytes - at))));
    }
    EXPECT_EQ(lines, vectorLines());
    // After the group come kDataBytes - kG2Bytes = 112 blanks.
    EXPECT_EQ(data.substr(kG2Bytes), std::string(kDataBytes - kG2Bytes, ' '));
}

// A file made of the published bytes, as a transfer file written before any of today's code
// holds them, passes the import's check and gives the row back.
TEST_F(TransferFileTest, FileOfThePublishedBytesPassesTheCheck) {
    std::string data;
    for (const std::string& line : vectorLines()) {
        // Two hex digits per byte, parsed in base 16, giving back the 912 data bytes.
        for (std::size_t i = 0; i < line.size(); i += 2) {
            data += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
    }
    // rawRecord blank-fills the data to 1024 bytes, as the writer pads after a group.
    writeBytes("old.bin", rawRecord(kKindVersion, "2") + rawRecord(kKindOperator, data));
    const CheckedTransfer check = checked("old.bin");
    ASSERT_TRUE(check.ok()) << check.fileProblem
                            << (check.problems.empty() ? "" : check.problems[0]);
    ASSERT_EQ(check.rows.size(), 1u);
    const OperatorRow& row = std::get<OperatorRow>(check.rows[0].row);
    EXPECT_EQ(row.FIRSTNAME, text::fixedWidth("Maria", kTextChars));
    EXPECT_EQ(row.HOOK1, 12);
    // openGroup needs the full data area, so the bytes are blank-padded to kDataBytes before the
    // group is opened and strictly decoded.
    EXPECT_EQ(
        checkG2(openGroup(data + std::string(kDataBytes - data.size(), ' '), kG2Bytes).value()),
        vectorOperator());
}

TEST(TransferVector, DocumentShowsTheSameBytes) {
    const auto doc =
        std::filesystem::path(TAVOLEN_SOURCE_DIR) / "docs/security-vectors.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << "cannot read " << doc;
    std::stringstream content;
    content << in.rdbuf();
    std::string block;
    for (const std::string& line : vectorLines()) {
        block += line + "\n";
    }
    // The vector must appear as one fenced block: each line followed by a newline, with the
    // opening and closing fences directly around them.
    EXPECT_NE(content.str().find("```\n" + block + "```"), std::string::npos)
        << "the document should show, as one block:\n"
        << block;
}

// ---- Checksum file ------------------------------------------------------------------------------

// The digest is the standard SHA-256 (the value `sha256sum` prints for the same bytes).
TEST_F(TransferFileTest, DigestIsTheStandardSha256) {
    writeBytes("abc", "abc");
    // The digest of the three bytes "abc", written as lower-case hex.
    EXPECT_EQ(fileDigest(pathOf("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string error;
    EXPECT_FALSE(fileDigest(pathOf("missing"), &error).has_value());
    // A missing file gives no digest and puts the system's text for a missing file in `error`.
    EXPECT_EQ(error, "No such file or directory");
}

// What the import makes of the checksum file beside a transfer file.
TEST_F(TransferFileTest, ChecksumFileDecidesWhetherTheFileIsTheExportedOne) {
    const std::string bytes = versionData();
    // Computes the digest of the version data once, through a probe file, as the export would
    // write it beside the transfer file.
    const std::string digest = *[&] {
        writeBytes("probe", bytes);
        return fileDigest(pathOf("probe"));
    }();
    // An all-capitals copy, to show that hex digits are matched without case.
    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    using O = ChecksumCheck::Outcome;
    struct Case {
        const char* what;
        std::string transfer;        // the transfer file's bytes
        const char* checksumName;    // "" for none
        std::string checksum;        // its text
        O outcome;
        const char* problem;         // the start of the problem's text
    };
    // An empty expected start matches any text, so cases with "" do not test the problem's
    // wording.
    const std::vector<Case> cases = {
        {"none beside it", bytes, "", "", O::Absent, ""},
        {"as the export writes it", bytes, "wdxs2.bin.sha256", checksumText(digest, "wdxs2.bin"),
         O::Matches, ""},
        {"in capitals, name and digest, with the binary mark and CR LF", bytes,
         "WDXS2.BIN.SHA256", upper + "  *WDXS2.BIN\r\n", O::Matches, ""},
        {"a record lost", bytes.substr(0, 1000), "wdxs2.bin.sha256",
         checksumText(digest, "wdxs2.bin"), O::Refused,
         "it does not match its checksum file wdxs2.bin.sha256"},
        {"a byte changed", "3" + bytes.substr(1), "wdxs2.bin.sha256",
         checksumText(digest, "wdxs2.bin"), O::Refused, "it does not match"},
        {"empty", bytes, "wdxs2.bin.sha256", "", O::Refused,
         "its checksum file wdxs2.bin.sha256 is not one line"},
        {"a digest cut short", bytes, "wdxs2.bin.sha256", digest.substr(1) + "  wdxs2.bin\n",
         O::Refused, "its checksum file wdxs2.bin.sha256 is not one line"},
        {"two lines", bytes, "wdxs2.bin.sha256",
         checksumText(digest, "wdxs2.bin") + checksumText(digest, "wdxs2.bin"), O::Refused,
         "its checksum file wdxs2.bin.sha256 is not one line"},
        {"naming another file", bytes, "wdxs2.bin.sha256", checksumText(digest, "other.bin"),
         O::Refused, "its checksum file wdxs2.bin.sha256 names another file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so a checksum file of an earlier case cannot be
        // found beside this one.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        writeBytes("wdxs2.bin", c.transfer);
        // A case with an empty name writes no checksum file, giving the Absent outcome.
        if (*c.checksumName != '\0') {
            writeBytes(c.checksumName, c.checksum);
        }
        const ChecksumCheck check = compareChecksum(pathOf("wdxs2.bin"));
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.problem.rfind(c.problem, 0), 0u) << check.problem;
        // No problem text may contain the digest.
        EXPECT_EQ(check.problem.find(digest), std::string::npos) << "never shows a digest";
        // Checking reads the transfer file but never changes it.
        EXPECT_EQ(bytesOf("wdxs2.bin"), c.transfer) << "never changes the file";
    }
}

}  // namespace
}  // namespace security::transfer
