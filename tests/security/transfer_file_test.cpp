// Tests of security/transfer_file: the group layouts byte by byte, rows through a real file and
// back (the form the import stores), the record order, the writer's checks (order, bad rows,
// failed appends), the reader on odd files (unknown kinds, truncation), a deterministic corpus
// of damaged and random files that must never crash the reader, and the operator-record vector
// of docs/security-vectors.md. The ciphers alone: block_cipher_test.cpp, scramble_test.cpp.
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
#include <vector>

#include "platform/text.h"
#include "security/scramble.h"

namespace security::transfer {
namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace text = platform::text;

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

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
    bytes.resize(std::max(n, bytes.size()), ' ');
    return bytes;
}

std::string cp1252(const std::string& utf8) {
    std::optional<std::string> bytes = text::toCp1252(utf8);
    EXPECT_TRUE(bytes) << "not cp1252: " << utf8;
    return bytes.value_or("");
}

// The int32 at `at` of a plain group, little-endian.
std::int32_t int32At(std::string_view group, std::size_t at) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(group[at + i])) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

// True when `value` is the field-cipher form the import stores: the marker and 128 letters A-P.
bool isEncodedForm(const std::string& value) {
    if (value.size() != kEncodedChars || static_cast<unsigned char>(value[0]) != kEncodedMarker) {
        return false;
    }
    return value.find_first_not_of("ABCDEFGHIJKLMNOP", 1) == std::string::npos;
}

// What every row read must look like, whatever bytes it came from: valid UTF-8 of the widths
// of the SQL store, so that no insert fails on width or encoding.
void expectSqlShape(const NameRow& row) {
    EXPECT_TRUE(text::isValidUtf8(row.NAME));
    EXPECT_EQ(text::length(row.NAME), kEncodedChars);
}
void expectSqlShape(const OperatorRow& row) {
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
    std::vector<AccessRow> access;
    std::vector<NameRow> names;
    std::vector<OperatorRow> operators;
    std::vector<int> kinds;              // kind of each row handed out, in order
    std::vector<std::int64_t> progress;  // the counts passed to sink.record
    ReadResult result;
};

TransferSink collectInto(Collected& c) {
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
    sink.record = [&c](std::int64_t records) { c.progress.push_back(records); };
    return sink;
}

// ---- Rows used by several tests -----------------------------------------------------------------

OperatorRow makeOperator(std::string login, std::string firstName, std::string surname,
                         std::string password, std::int16_t number, std::int16_t userGroup,
                         std::int32_t date, std::int32_t hook1, std::string hook2) {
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
    return AccessRow{app, op, hash, access, more, evenMore};
}

TransferRows sampleRows() {
    TransferRows rows;
    rows.access = {
        makeAccess(1, 1, 1234, 0x1F, 0, 0),
        makeAccess(-32768, -1, 32767, kInt32Min, kInt32Max, -1),
        makeAccess(32767, 0, -32768, 0, 1, 2),
    };
    rows.names = {
        makeName(1, "Menu", 1234),
        makeName(-5, "Relat\xC3\xB3rio de vendas por vendedor", -32768),
        makeName(32767, std::string(kNameChars, 'N'), 0),
    };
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
        std::string pattern = (fs::temp_directory_path() / "transfer_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string pathOf(const std::string& name) const { return (dir_ / name).string(); }

    std::string bytesOf(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    void writeBytes(const std::string& name, std::string_view bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    Collected readAll(const std::string& name) const {
        Collected c;
        c.result = readTransferFile(pathOf(name), collectInto(c));
        return c;
    }

    // The kind byte of every whole record of a file.
    std::vector<int> kindsOnDisk(const std::string& name) const {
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
    struct Case {
        AccessRow row;
        const char* groupHex;
    };
    const std::vector<Case> cases = {
        {makeAccess(1, 2, 3, 4, 5, 6), "010000000200000003000000040000000500000006000000"},
        {makeAccess(-1, -32768, 32767, -1, kInt32Min, kInt32Max),
         "FFFFFFFF0080FFFFFF7F0000FFFFFFFF00000080FFFFFF7F"},
    };
    for (const Case& c : cases) {
        const std::string group = encodeG4(c.row);
        EXPECT_EQ(hex(group), c.groupHex);
        EXPECT_EQ(decodeG4(group), c.row);
    }

    // Only the low 16 bits of the first three fields count on reading.
    struct Cut {
        std::int32_t stored;
        std::int16_t read;
    };
    for (const Cut& cut : std::vector<Cut>{{0x00012345, 0x2345},
                                           {0x0000FFFF, -1},
                                           {0x7FFF8000, -32768},
                                           {kInt32Min, 0},
                                           {-2, -2}}) {
        std::string group = encodeG4(AccessRow{});
        for (std::size_t at : {0u, 4u, 8u}) {
            for (std::size_t i = 0; i < 4; ++i) {
                group[at + i] =
                    static_cast<char>((static_cast<std::uint32_t>(cut.stored) >> (8 * i)) & 0xFF);
            }
        }
        const AccessRow row = decodeG4(group).value();
        EXPECT_EQ(row.APPLICATION, cut.read) << cut.stored;
        EXPECT_EQ(row.OPERATOR, cut.read) << cut.stored;
        EXPECT_EQ(row.HASHNUMBER, cut.read) << cut.stored;
    }
}

TEST(TransferGroups, NameGroupHoldsTheScrambledNameBetweenItsNumbers) {
    const std::string group = encodeG1(makeName(-5, "Menu", 1234)).value();
    ASSERT_EQ(group.size(), kG1Bytes);
    EXPECT_EQ(int32At(group, 0), -5);
    EXPECT_EQ(group.substr(4, 128), wx_ScrambleText("Menu").substr(0, 128));
    EXPECT_EQ(group.substr(12, 120), std::string(120, ' '));  // words after the name stay blank
    EXPECT_EQ(int32At(group, 132), 1234);
}

TEST(TransferGroups, OperatorGroupLaysOutEveryField) {
    const OperatorRow row =
        makeOperator("ADMIN", "Jo\xC3\xA3o", "Silva", "senha", -2, 300, 77500, -7, "gerente");
    const std::string group = encodeG2(row).value();
    ASSERT_EQ(group.size(), kG2Bytes);
    EXPECT_EQ(group.substr(0, 128), wx_ScrambleText("ADMIN").substr(0, 128));
    EXPECT_EQ(group.substr(128, 128), padded("Jo\xE3o", 128));  // cp1252, blank padded
    EXPECT_EQ(group.substr(256, 128), padded("Silva", 128));
    EXPECT_EQ(group.substr(384, 128), wx_ScrambleText("senha").substr(0, 128));
    EXPECT_EQ(hex(group.substr(512, 4)), "FEFFFFFF");  // -2 sign-extended
    EXPECT_EQ(int32At(group, 516), 300);
    EXPECT_EQ(int32At(group, 520), 77500);
    EXPECT_EQ(int32At(group, 524), -7);
    EXPECT_EQ(group.substr(528, 128), padded("gerente", 128));
    EXPECT_EQ(group.substr(656, 256), std::string(256, ' '));  // EMAILADDRESS and HINT
}

TEST(TransferGroups, DecodersTakeOnlyTheirGroupSize) {
    for (std::size_t size : {0u, 23u, 25u, 135u, 137u, 911u, 913u, 1024u}) {
        const std::string bytes(size, 'A');
        EXPECT_EQ(decodeG4(bytes), std::nullopt) << size;
        EXPECT_EQ(decodeG1(bytes, defaultFieldKey()), std::nullopt) << size;
        EXPECT_EQ(decodeG2(bytes, defaultFieldKey()), std::nullopt) << size;
    }
    EXPECT_EQ(openGroup(std::string(100, ' '), kG1Bytes), std::nullopt);
    EXPECT_THROW(sealGroup(std::string(kDataBytes + 1, ' ')), std::length_error);
}

TEST(TransferGroups, RowsThatDoNotFitTheStoreAreRefusedNamingTheField) {
    const OperatorRow good = makeOperator("ADMIN", "Maria", "Silva", "senha", 1, 1, 0, 0, "");
    struct Case {
        const char* what;
        const char* field;  // named in the reason
        std::function<void(OperatorRow&)> spoil;
    };
    const std::vector<Case> cases = {
        {"13-character login", "OPE:LOGIN", [](OperatorRow& r) { r.LOGIN = "supervisor123"; }},
        {"login outside cp1252", "OPE:LOGIN", [](OperatorRow& r) { r.LOGIN = "ok\xE2\x9C\x93"; }},
        {"ill-formed UTF-8", "OPE:SURNAME", [](OperatorRow& r) { r.SURNAME = "Silv\xC3"; }},
        {"21-character first name", "OPE:FIRSTNAME",
         [](OperatorRow& r) { r.FIRSTNAME = std::string(21, 'f'); }},
        {"13-character password", "OPE:PASSWORD",
         [](OperatorRow& r) { r.PASSWORD = "1234567890123"; }},
        {"21-character hook", "OPE:HOOK2", [](OperatorRow& r) { r.HOOK2 = std::string(21, 'h'); }},
    };
    for (const Case& c : cases) {
        OperatorRow row = good;
        c.spoil(row);
        std::string reason;
        EXPECT_EQ(encodeG2(row, &reason), std::nullopt) << c.what;
        EXPECT_EQ(reason.rfind(c.field, 0), 0u) << c.what << ": " << reason;
    }
    for (const std::string& name :
         {std::string(44, 'n'), std::string("\xC4\x80"), std::string("\xFF")}) {
        std::string reason;
        EXPECT_EQ(encodeG1(makeName(1, name, 1), &reason), std::nullopt) << name;
        EXPECT_EQ(reason.rfind("NAM:NAME", 0), 0u) << reason;
    }

    // Trailing blanks beyond the width are padding, not characters.
    OperatorRow paddedLogin = good;
    paddedLogin.LOGIN = "ADMIN" + std::string(40, ' ');
    EXPECT_EQ(encodeG2(paddedLogin), encodeG2(good));
    EXPECT_TRUE(encodeG1(makeName(1, std::string(kNameChars, 'n') + "   ", 1)));
}

// ---- Records on disk ----------------------------------------------------------------------------

TEST_F(TransferFileTest, RecordsAreKindByteThenTheEncryptedGroupThenBlanks) {
    const TransferRows rows = sampleRows();
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), rows));
    const std::string bytes = bytesOf("wdxs2.bin");
    ASSERT_EQ(bytes.size(), kRecordBytes * (1 + 3 + 3 + 4));

    // The version record: kind 0, "2", blanks, not encrypted.
    EXPECT_EQ(bytes.substr(0, kRecordBytes), std::string(1, '\0') + "2" + std::string(1023, ' '));

    struct Case {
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
        EXPECT_NE(encrypted, c.plainGroup) << c.record;
        EXPECT_EQ(openGroup(record.substr(1), size), c.plainGroup) << c.record;
        EXPECT_EQ(record.substr(1 + size), std::string(kDataBytes - size, ' ')) << c.record;
        EXPECT_EQ(record.substr(1), sealGroup(c.plainGroup)) << c.record;
    }
}

TEST_F(TransferFileTest, EmailAndHintAreBlankInEveryOperatorRecord) {
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows()));
    const std::string bytes = bytesOf("wdxs2.bin");
    int operators = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kRecordBytes) {
        if (bytes[at] != kKindOperator) {
            continue;
        }
        ++operators;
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
    EXPECT_EQ(c.result.records, 11);
    EXPECT_EQ(c.result.rows, 10);
    EXPECT_EQ(c.result.skipped, 0);

    // Access rights come back exactly, extremes included.
    EXPECT_EQ(c.access, rows.access);

    // Encoded texts: the field cipher of the scrambled text; the field cipher of the value read
    // gives the scramble back, and the scramble of that the original, padded.
    auto expectEncodedOf = [](const std::string& read, const std::string& original,
                              const std::string& what) {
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
        std::size_t access, names, operators;
        std::vector<int> kinds;  // on disk
    };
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
        std::vector<int> rowKinds(c.kinds.begin() + 1, c.kinds.end());
        EXPECT_EQ(read.kinds, rowKinds) << c.what;
        EXPECT_EQ(read.result.errorCode, 0) << c.what;
        EXPECT_EQ(read.result.records, static_cast<std::int64_t>(c.kinds.size())) << c.what;

        // The progress count goes up by one per record, up to the count the bar is set to.
        std::vector<std::int64_t> expected;
        for (std::size_t i = 1; i <= c.kinds.size(); ++i) {
            expected.push_back(static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(read.progress, expected) << c.what;
        EXPECT_EQ(recordCount(pathOf("wdxs2.bin")), static_cast<std::int64_t>(c.kinds.size()));
    }
}

// The writer keeps the order itself: what it refuses is not written, and writing goes on.
TEST_F(TransferFileTest, WriterRefusesRecordsOutOfOrder) {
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
            EXPECT_EQ(writer.error().empty(), ok) << c.what << ": " << writer.error();
            if (!ok) {
                EXPECT_EQ(rf::errorCode(), rf::kInvalidValue) << c.what;
            }
        }
        EXPECT_EQ(writer.written(), static_cast<std::int64_t>(c.kinds.size())) << c.what;
        file.close();
        EXPECT_EQ(kindsOnDisk("order.bin"), c.kinds) << c.what;
    }
}

// ---- Writer failures ----------------------------------------------------------------------------

TEST_F(TransferFileTest, FailedAppendIsReportedWithThePlatformsText) {
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), TransferRows{}));
    const std::string before = bytesOf("wdxs2.bin");

    rf::RecordFile file(transferDeclaration(), pathOf("wdxs2.bin"));
    ASSERT_TRUE(file.open(rf::kReadOnly | rf::kDenyNone));
    TransferWriter writer(file);
    EXPECT_FALSE(writer.writeVersion());
    EXPECT_EQ(rf::errorCode(), rf::kAccessDenied);
    EXPECT_EQ(writer.error().rfind(std::string(rf::errorTextFor(rf::kAccessDenied)), 0), 0u)
        << writer.error();
    EXPECT_EQ(writer.written(), 0);
    file.close();
    EXPECT_EQ(bytesOf("wdxs2.bin"), before);

    // A file declared otherwise is refused before anything is written.
    rf::FileDecl other = transferDeclaration();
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
    ASSERT_TRUE(holder.open(rf::kReadOnly | rf::kDenyWrite));
    EXPECT_FALSE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows(), &error));
    EXPECT_EQ(error.rfind(std::string(rf::errorTextFor(rf::kFileLocked)), 0), 0u) << error;
    holder.close();
    EXPECT_EQ(bytesOf("wdxs2.bin"), before);
}

TEST_F(TransferFileTest, WholeFileWriteReplacesTheFileAndTakesWindowsNames) {
    writeBytes("WDXS2.BIN", std::string(5 * kRecordBytes + 7, 'x'));
    TransferRows one;
    one.operators = {sampleRows().operators[0]};
    ASSERT_TRUE(writeTransferFile((dir_ / "wdxs2.bin").string(), one));
    EXPECT_FALSE(fs::exists(dir_ / "wdxs2.bin"));  // the existing file, matched without case
    EXPECT_EQ(kindsOnDisk("WDXS2.BIN"), (std::vector<int>{0, 2}));
    EXPECT_EQ(fs::file_size(dir_ / "WDXS2.BIN"), 2 * kRecordBytes);
}

// ---- Reader -------------------------------------------------------------------------------------

// Every kind byte once, each record carrying a payload valid for every group: only 1, 2 and 4
// give rows, 0 and the others are counted and passed over.
TEST_F(TransferFileTest, EveryKindByteIsReadOrSkipped) {
    const std::string payload = sealGroup(encodeG2(sampleRows().operators[0]).value());
    std::string bytes;
    for (int kind = 0; kind < 256; ++kind) {
        bytes += static_cast<char>(kind);
        bytes += payload;
    }
    writeBytes("kinds.bin", bytes);
    const Collected c = readAll("kinds.bin");
    EXPECT_EQ(c.result.errorCode, 0);
    EXPECT_EQ(c.result.records, 256);
    EXPECT_EQ(c.result.rows, 3);
    EXPECT_EQ(c.result.skipped, 252);
    EXPECT_EQ(c.kinds, (std::vector<int>{kKindName, kKindOperator, kKindAccess}));
    EXPECT_EQ(c.progress.size(), 256u);
    ASSERT_EQ(c.operators.size(), 1u);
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
        EXPECT_EQ(read.kinds, std::vector<int>(whole.kinds.begin(), whole.kinds.begin() + rows))
            << c.size;
    }
}

TEST_F(TransferFileTest, ReadingReportsWhatStoppedIt) {
    const Collected missing = readAll("none.bin");
    EXPECT_EQ(missing.result.errorCode, rf::kFileNotFound);
    EXPECT_EQ(missing.result.records, 0);
    EXPECT_EQ(recordCount(pathOf("none.bin")), std::nullopt);

    // A file opened without a transfer declaration is not read.
    ASSERT_TRUE(writeTransferFile(pathOf("wdxs2.bin"), sampleRows()));
    rf::FileDecl other = transferDeclaration();
    other.fields[1].size = 1023;
    rf::RecordFile wrong(other, pathOf("wdxs2.bin"));
    ASSERT_TRUE(wrong.open(rf::kReadOnly | rf::kDenyNone));
    const ReadResult result = readTransfer(wrong, TransferSink{});
    EXPECT_EQ(result.errorCode, rf::kInvalidRecordDeclaration);
    EXPECT_EQ(result.records, 0);
    EXPECT_EQ(recordCount(wrong), std::nullopt);

    // A closed file: the platform's error, nothing read.
    rf::RecordFile closed(transferDeclaration(), pathOf("wdxs2.bin"));
    EXPECT_EQ(readTransfer(closed, TransferSink{}).errorCode, rf::kFileNotOpen);

    // An open one is read from its first record, without a sink at all too.
    rf::RecordFile file(transferDeclaration(), pathOf("wdxs2.bin"));
    ASSERT_TRUE(file.open(rf::kShared));
    EXPECT_EQ(recordCount(file), 11);
    for (int pass = 0; pass < 2; ++pass) {
        const ReadResult again = readTransfer(file, TransferSink{});
        EXPECT_EQ(again.errorCode, 0) << again.error;
        EXPECT_EQ(again.records, 11);
        EXPECT_EQ(again.rows, 10);
    }
    EXPECT_EQ(rf::errorCode(), 0);
}

// ---- Deterministic corpus: no bytes may crash the reader ----------------------------------------

// std::mt19937's output is fixed by the standard, so the corpus is the same on every machine
// (the distributions are not, hence the plain modulo).
class Corpus {
  public:
    explicit Corpus(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
    std::string bytes(std::size_t n) {
        std::string out(n, '\0');
        for (char& c : out) {
            c = static_cast<char>(engine_() & 0xFF);
        }
        return out;
    }

  private:
    std::mt19937 engine_;
};

void expectSaneRead(const Collected& c, std::int64_t records, const std::string& what) {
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
    std::vector<std::size_t> sizes = {0,    1,    2,    7,    8,    1023, 1024, 1025,
                                      1026, 2049, 2050, 2051, 3074, 3075, 3076, 10250};
    for (int i = 0; i < 40; ++i) {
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
    }
}

TEST_F(TransferFileTest, CorpusOfValidFilesWithFlippedBytes) {
    ASSERT_TRUE(writeTransferFile(pathOf("valid.bin"), sampleRows()));
    const std::string valid = bytesOf("valid.bin");
    Corpus corpus(7);
    for (int trial = 0; trial < 150; ++trial) {
        std::string bytes = valid;
        const std::uint32_t flips = 1 + corpus.below(24);
        for (std::uint32_t i = 0; i < flips; ++i) {
            const std::size_t at = corpus.below(static_cast<std::uint32_t>(bytes.size()));
            bytes[at] = static_cast<char>(bytes[at] ^ (1 + corpus.below(255)));
        }
        writeBytes("flipped.bin", bytes);
        expectSaneRead(readAll("flipped.bin"), 11, "trial " + std::to_string(trial));
    }
}

TEST_F(TransferFileTest, CorpusOfTruncatedFiles) {
    ASSERT_TRUE(writeTransferFile(pathOf("valid.bin"), sampleRows()));
    const std::string valid = bytesOf("valid.bin");
    Corpus corpus(99);
    std::vector<std::size_t> sizes;
    for (std::size_t record = 0; record <= 11; ++record) {
        for (int delta = -3; delta <= 3; ++delta) {
            const std::int64_t size = static_cast<std::int64_t>(record * kRecordBytes) + delta;
            if (size >= 0 && static_cast<std::size_t>(size) <= valid.size()) {
                sizes.push_back(static_cast<std::size_t>(size));
            }
        }
    }
    for (int i = 0; i < 40; ++i) {
        sizes.push_back(corpus.below(static_cast<std::uint32_t>(valid.size())));
    }
    for (std::size_t size : sizes) {
        writeBytes("cut.bin", std::string_view(valid).substr(0, size));
        expectSaneRead(readAll("cut.bin"), static_cast<std::int64_t>(size / kRecordBytes),
                       "cut at " + std::to_string(size));
    }
}

// The decoders alone, on groups of random bytes, including ones whose encoded fields start with
// the field cipher's marker (and are therefore decoded, not encoded).
TEST(TransferGroups, CorpusOfRandomGroups) {
    Corpus corpus(4242);
    for (int trial = 0; trial < 300; ++trial) {
        std::string g1 = corpus.bytes(kG1Bytes);
        std::string g2 = corpus.bytes(kG2Bytes);
        if (trial % 3 == 0) {
            g1[4] = static_cast<char>(kEncodedMarker);
            g2[0] = static_cast<char>(kEncodedMarker);
            g2[384] = static_cast<char>(kEncodedMarker);
        }
        expectSqlShape(decodeG1(g1, defaultFieldKey()).value());
        expectSqlShape(decodeG2(g2, defaultFieldKey()).value());
        EXPECT_TRUE(decodeG4(corpus.bytes(kG4Bytes)));
        for (std::size_t size : {kG1Bytes, kG2Bytes, kG4Bytes}) {
            const std::string group = corpus.bytes(size);
            EXPECT_EQ(openGroup(sealGroup(group), size), group);
        }
    }
}

// ---- Published vector ---------------------------------------------------------------------------

// The operator record of docs/security-vectors.md: XFR:DATA's first 912 bytes for this row, 32
// bytes a line. It pins the whole chain (layout, scramble, cipher); if it changes, files written
// before cannot be read.
OperatorRow vectorOperator() {
    return makeOperator("ADMIN", "Maria", "Silva", "senha", 1, -2, 77500, 12, "gerente");
}

const std::vector<std::string>& vectorLines() {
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
    const std::string data = sealGroup(encodeG2(vectorOperator()).value());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < kG2Bytes; at += 32) {
        lines.push_back(
            hex(std::string_view(data).substr(at, std::min<std::size_t>(32, kG2Bytes - at))));
    }
    EXPECT_EQ(lines, vectorLines());
    EXPECT_EQ(data.substr(kG2Bytes), std::string(kDataBytes - kG2Bytes, ' '));
}

TEST(TransferVector, DocumentShowsTheSameBytes) {
    const auto doc =
        std::filesystem::path(__FILE__).parent_path() / "../../docs/security-vectors.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << "cannot read " << doc;
    std::stringstream content;
    content << in.rdbuf();
    std::string block;
    for (const std::string& line : vectorLines()) {
        block += line + "\n";
    }
    EXPECT_NE(content.str().find("```\n" + block + "```"), std::string::npos)
        << "the document should show, as one block:\n"
        << block;
}

}  // namespace
}  // namespace security::transfer
