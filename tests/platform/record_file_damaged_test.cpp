// Damaged native record files: a deterministic corpus derived from one sound multi-table file
// (random bytes, truncations, bit and byte flips from a fixed-seed generator, another program's
// SQLite file, an empty file, a folder). Opening, reading everything and closing must never
// crash, must end in a runtime error code the application handles, and must leave the damaged
// file's bytes as they were. The driver's normal behaviour is tested in
// record_file_native_test.cpp; `tavolen rf check` (host/rf_command.cpp) relies on this.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_inspect.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_native_internal.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;

// Codes a failed open or read of a damaged file may end in: the ones the application's guarded
// open knows how to tell the user about.
const std::set<int> kDamageCodes = {rf::kNoError,
                                    rf::kFileNotFound,
                                    rf::kInvalidDataFile,
                                    rf::kKeyMustBeRebuilt,
                                    rf::kInvalidRecordDeclaration,
                                    rf::kInvalidKeyLength,
                                    rf::kFileSystemError};
// A read may also meet a record whose stored value no longer fits the declaration (a flipped
// bit in a text or a number): that record is refused with kInvalidValue, the file stays usable.
const std::set<int> kReadCodes = [] {
    std::set<int> codes = kDamageCodes;
    codes.insert(rf::kInvalidValue);
    return codes;
}();

// Fixed so every run sees the same corpus; a failure names the case, which replays it.
constexpr std::uint32_t kSeed = 20240611;

// SQLite's page size as the driver leaves it (the library default); offsets around page
// boundaries are where truncation and flips hurt most.
constexpr std::size_t kPage = 4096;

rf::FileDecl customerDecl() {
    rf::FileDecl decl;
    decl.prefix = "CLIENTE";
    decl.fields = {rf::Long("ID"), rf::Str("NOME", 30), rf::Str("CIDADE", 20),
                   rf::Dec("SALDO", 6, 2)};
    decl.keys = {{"KEYID", {"ID"}, true, true, false, false},
                 {"KEYNOME", {"NOME"}, false, false, true, false},
                 {"KEYCIDADE", {"CIDADE"}, false, false, true, true}};
    return decl;
}

rf::FileDecl orderDecl() {
    rf::FileDecl decl;
    decl.prefix = "PEDIDO";
    decl.fields = {rf::Long("NUM"),     rf::Long("CLIENTE"), rf::Date("DATA"),
                   rf::Time("HORA"),    rf::Real("VALOR"),   rf::Short("QTD", 4),
                   rf::CStr("OBS", 50), rf::Byte("SITUACAO")};
    decl.keys = {{"KEYNUM", {"NUM"}, true, false, false, false},
                 {"KEYCLIDATA", {"CLIENTE", "DATA"}, false, false, false, false}};
    return decl;
}

rf::FileDecl noteDecl() {
    rf::FileDecl decl;
    decl.prefix = "NOTA";
    decl.fields = {rf::Long("SEQ"), rf::CStr("TEXTO", 200)};
    return decl;  // no keys: physical order only
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The corpus, built once: the sound file's bytes and the declarations it was written with.
class DamagedFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() /
                            ("tavolen_rf_damaged_" + std::to_string(getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        decls_ = new std::vector<rf::FileDecl>{customerDecl(), orderDecl(), noteDecl()};
        sound_ = new std::string(buildSoundFile());
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete decls_;
        delete sound_;
    }

    static std::string tableName(const fs::path& file, const rf::FileDecl& decl) {
        return file.string() + "\\!" + decl.prefix;
    }

    // Writes the three tables, enough records for a dozen pages, and returns the file's bytes.
    static std::string buildSoundFile() {
        fs::path file = *dir_ / "sound.tps";
        for (const rf::FileDecl& decl : *decls_) {
            rf::RecordFile table(decl, tableName(file, decl));
            EXPECT_TRUE(table.create()) << decl.prefix << ": " << rf::errorCode();
            EXPECT_TRUE(table.open()) << decl.prefix << ": " << rf::errorCode();
            rf::Transaction transaction;
            EXPECT_TRUE(transaction.begin(5, {&table}));
            for (int i = 0; i < kRecords; ++i) {
                rf::Record& r = table.record();
                r.clear();
                if (decl.prefix == "CLIENTE") {
                    r.setInt(0, i + 1);
                    r.setText(1, "Cliente " + std::to_string(i * 7919 % kRecords));
                    r.setText(2, i % 5 == 0 ? "" : "Cidade " + std::to_string(i % 13));
                    r.setFromText(3, std::to_string(i * 37 % 100000) + ".25");
                } else if (decl.prefix == "PEDIDO") {
                    r.setInt(0, i + 1);
                    r.setInt(1, i % 40 + 1);
                    r.setInt(2, 80000 + i);
                    r.setInt(3, 1 + i * 100);
                    r.setReal(4, i * 1.5);
                    for (int e = 0; e < 4; ++e) {
                        r.setInt(5, i + e, e);
                    }
                    r.setText(6, "Observação " + std::to_string(i));
                    r.setInt(7, i % 3);
                } else {
                    r.setInt(0, i);
                    r.setText(1, std::string(static_cast<std::size_t>(i % 150), 'n'));
                }
                EXPECT_TRUE(table.add()) << decl.prefix << " " << i << ": " << rf::errorCode();
            }
            EXPECT_TRUE(transaction.commit());
            table.close();
        }
        return readBytes(file);
    }

    // Opens every table, reads it in physical order and in each key's order, counts it, gets a
    // record by key, reads the stored declaration and closes; also lists the file's tables.
    // Every operation that fails must leave a code of kDamageCodes, or `alsoAllowed` (reads:
    // kReadCodes, and the end of the file, kRecordNotAvailable). Returns the number of records
    // read.
    static std::int64_t exercise(const fs::path& file, int alsoAllowed = rf::kNoError) {
        std::int64_t read = 0;
        auto expectHandled = [&](const char* what, const std::string& table,
                                 const std::set<int>& codes = kDamageCodes) {
            EXPECT_TRUE(codes.count(rf::errorCode()) || rf::errorCode() == alsoAllowed)
                << what << " of " << table << " ended in " << rf::errorCode() << " "
                << rf::errorText() << " (" << rf::driverErrorCode() << ": " << rf::driverErrorText()
                << ")";
        };
        if (!rf::nativeTables(file.string())) {
            expectHandled("listing the tables", "the file");
        }
        for (const rf::FileDecl& decl : *decls_) {
            rf::RecordFile probe(decl, tableName(file, decl));
            if (!rf::storedDeclaration(probe)) {
                expectHandled("reading the declaration", decl.prefix);
            }
            rf::RecordFile table(decl, tableName(file, decl));
            if (!table.open(rf::kShared)) {
                expectHandled("open", decl.prefix);
                continue;
            }
            // Physical order, then every key; a bound on the loop turns a read that never
            // reaches the end into a failure instead of a hung test.
            for (int order = -1; order < static_cast<int>(decl.keys.size()); ++order) {
                bool ok = order < 0
                              ? table.setOrder()
                              : table.setOrder(decl.keys[static_cast<std::size_t>(order)].name);
                int steps = 0;
                while (ok && (ok = table.next())) {
                    ++read;
                    if (++steps > 10 * kRecords) {
                        ADD_FAILURE() << "reading " << decl.prefix << " never ends";
                        break;
                    }
                }
                if (rf::errorCode() != rf::kRecordNotAvailable) {
                    expectHandled("reading", decl.prefix, kReadCodes);
                }
            }
            if (!table.records()) {
                expectHandled("counting", decl.prefix);
            }
            if (!decl.keys.empty()) {
                table.record().clear();
                table.record().setInt(0, 1);
                if (!table.get(decl.keys[0].name) && rf::errorCode() != rf::kRecordNotFound) {
                    expectHandled("get", decl.prefix, kReadCodes);
                }
            }
            table.close();
        }
        return read;
    }

    // Writes `bytes` as a fresh file (no sidecar files left from an earlier case), exercises
    // it and checks that its bytes did not change. Returns the number of records read.
    static std::int64_t runCase(const std::string& label, const std::string& bytes) {
        SCOPED_TRACE(label);
        fs::path caseDir = *dir_ / "case";
        fs::remove_all(caseDir);
        fs::create_directories(caseDir);
        fs::path file = caseDir / "damaged.tps";
        writeBytes(file, bytes);
        std::int64_t read = exercise(file);
        EXPECT_TRUE(readBytes(file) == bytes) << "the damaged file was changed";
        return read;
    }

    static constexpr int kRecords = 150;
    static fs::path* dir_;                     // the suite's private folder
    static std::vector<rf::FileDecl>* decls_;  // the sound file's tables
    static std::string* sound_;                // the sound file's bytes
};

fs::path* DamagedFileTest::dir_ = nullptr;
std::vector<rf::FileDecl>* DamagedFileTest::decls_ = nullptr;
std::string* DamagedFileTest::sound_ = nullptr;

// The baseline: without damage everything is read, so the cases below really read records.
TEST_F(DamagedFileTest, SoundFileReadsCompletely) {
    ASSERT_GT(sound_->size(), 4 * kPage);
    // The header's page size (big-endian at offset 16), which the truncation lengths follow.
    ASSERT_EQ((static_cast<unsigned char>((*sound_)[16]) << 8) |
                  static_cast<unsigned char>((*sound_)[17]),
              static_cast<int>(kPage));
    fs::path file = *dir_ / "baseline.tps";
    writeBytes(file, *sound_);
    std::int64_t perTable = kRecords;
    // CLIENTE: physical + 3 keys (KEYCIDADE leaves out the blank cities, every fifth record);
    // PEDIDO: physical + 2 keys; NOTA: physical.
    std::int64_t expected = perTable * 4 - perTable / 5 + perTable * 3 + perTable;
    EXPECT_EQ(exercise(file), expected);
    EXPECT_EQ(rf::errorCode(), rf::kNoError);
}

TEST_F(DamagedFileTest, RandomBytes) {
    std::mt19937 random(kSeed);
    const std::string magic("SQLite format 3\0", 16);
    for (std::size_t size : {1u, 15u, 16u, 100u, 512u, 4096u, 4097u, 3u * 4096u, 65536u}) {
        for (bool withMagic : {false, true}) {
            if (withMagic && size < magic.size()) {
                continue;
            }
            std::string bytes(size, '\0');
            for (char& b : bytes) {
                b = static_cast<char>(random() & 0xFF);
            }
            if (withMagic) {
                bytes.replace(0, magic.size(), magic);
                if (size >= 100) {
                    // A plausible header: page size 4096, so SQLite goes on to the pages.
                    bytes[16] = 0x10;
                    bytes[17] = 0x00;
                }
            }
            runCase("random " + std::to_string(size) + (withMagic ? " with header" : ""), bytes);
        }
    }
}

TEST_F(DamagedFileTest, TruncatedFile) {
    std::mt19937 random(kSeed + 1);
    std::set<std::size_t> lengths = {1, 16, 99, 100, 101, 1024};
    for (std::size_t page = kPage; page < sound_->size(); page += kPage) {
        lengths.insert({page - 1, page, page + 1, page + kPage / 2});
    }
    for (int i = 0; i < 24; ++i) {
        lengths.insert(random() % sound_->size());
    }
    for (std::size_t length : lengths) {
        if (length < sound_->size()) {
            runCase("truncated to " + std::to_string(length), sound_->substr(0, length));
        }
    }
}

TEST_F(DamagedFileTest, SingleBitFlips) {
    std::mt19937 random(kSeed + 2);
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 100; ++at) {
        offsets.push_back(at);  // every byte of the database header
    }
    for (int i = 0; i < 250; ++i) {
        offsets.push_back(random() % sound_->size());
    }
    std::int64_t read = 0;
    for (std::size_t at : offsets) {
        int bit = static_cast<int>(random() % 8);
        std::string bytes = *sound_;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
        read += runCase("bit " + std::to_string(bit) + " of byte " + std::to_string(at), bytes);
    }
    // Most flips land in records and indexes, past the open: the reads above really ran.
    EXPECT_GT(read, 0);
}

TEST_F(DamagedFileTest, SingleByteChanges) {
    std::mt19937 random(kSeed + 3);
    std::int64_t read = 0;
    for (int i = 0; i < 250; ++i) {
        std::size_t at = random() % sound_->size();
        std::string bytes = *sound_;
        // Never the value it had, and the extremes as often as the rest.
        char value = static_cast<char>(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0xFF : random() & 0xFF);
        if (value == bytes[at]) {
            value = static_cast<char>(~value);
        }
        bytes[at] = value;
        std::ostringstream label;
        label << "byte " << at << " set to " << (static_cast<int>(value) & 0xFF);
        read += runCase(label.str(), bytes);
    }
    EXPECT_GT(read, 0);
}

// A database of some other program, including one whose table happens to carry our table's
// name: the driver must not take either for a record file.
TEST_F(DamagedFileTest, AnotherProgramsSqliteFile) {
    struct Case {
        const char* label;
        const char* sql;
    };
    const std::vector<Case> cases = {
        {"contacts",
         "CREATE TABLE contacts(id INTEGER PRIMARY KEY, name TEXT, phone TEXT);"
         "INSERT INTO contacts(name, phone) VALUES ('Ana', '555'), ('Rui', NULL);"},
        {"same table names",
         "CREATE TABLE cliente(id, nome);"
         "CREATE TABLE pedido(x BLOB);"
         "INSERT INTO cliente VALUES ('um', x'00ff'), (NULL, 3.5);"},
        {"empty database", "PRAGMA user_version = 7;"},
    };
    for (const Case& c : cases) {
        fs::path file = *dir_ / "other.db";
        fs::remove(file);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.label;
        sqlite3_close(db);
        runCase(std::string("another program's file: ") + c.label, readBytes(file));
    }
}

TEST_F(DamagedFileTest, EmptyFile) {
    runCase("empty file", "");
}

TEST_F(DamagedFileTest, FolderInPlaceOfTheFile) {
    fs::path folder = *dir_ / "folder.tps";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Opening a folder as a file is refused as the original platform refuses it: access
    // denied, the one code beyond the damage codes that this case may give.
    exercise(folder, rf::kAccessDenied);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

// ---- Page checks ----------------------------------------------------------------------------------

// The CLIENTE records of a copy of the sound file, in physical order, with the read's last code.
struct ReadBack {
    std::vector<std::string> names;
    int code = rf::kNoError;
    std::string driverText;
};

ReadBack readCustomers(const fs::path& file) {
    ReadBack back;
    static const rf::FileDecl decl = customerDecl();
    rf::RecordFile table(decl, file.string() + "\\!CLIENTE");
    if (!table.open(rf::kShared)) {
        back.code = rf::errorCode();
        back.driverText = rf::driverErrorText();
        return back;
    }
    bool ok = table.setOrder();
    while (ok && (ok = table.next())) {
        back.names.push_back(platform::text::clip(table.record().text("NOME")));
    }
    back.code = rf::errorCode() == rf::kRecordNotAvailable ? rf::kNoError : rf::errorCode();
    back.driverText = rf::driverErrorText();
    table.close();
    return back;
}

// A value changed inside a record (a digit of a customer's name, which still fits the
// declaration) is seen only by the page checks: with them the read fails as damage naming the
// cause, without them the changed name is read as if it were true. The header must keep the
// room for the checks, and a program of this process that writes the file with SQLite itself
// keeps the checks true.
TEST_F(DamagedFileTest, PageChecksSeeAValueChangedInsideARecord) {
    ASSERT_EQ(static_cast<unsigned char>((*sound_)[20]), rf::native::kPageCheckBytes)
        << "new files reserve the room for their checks";

    rf::native::setPageChecksForNewFiles(false);
    const fs::path uncheckedDir = *dir_ / "unchecked";
    fs::create_directories(uncheckedDir);
    const fs::path unchecked = uncheckedDir / "sound.tps";
    {
        const rf::FileDecl decl = customerDecl();
        rf::RecordFile table(decl, unchecked.string() + "\\!CLIENTE");
        EXPECT_TRUE(table.create());
        EXPECT_TRUE(table.open());
        table.record().clear();
        table.record().setInt(0, 1);
        table.record().setText(1, "Cliente 4711");
        EXPECT_TRUE(table.add());
        table.close();
    }
    rf::native::setPageChecksForNewFiles(true);
    const std::string uncheckedBytes = readBytes(unchecked);
    ASSERT_EQ(uncheckedBytes[20], '\0');

    // A customer's name changed to another of the same length wherever it is stored (its
    // record and its key), as damage that keeps the file's structure would change it.
    auto changeName = [](std::string bytes, const std::string& from, const std::string& to) {
        std::size_t found = 0;
        for (std::size_t at = bytes.find(from); at != std::string::npos;
             at = bytes.find(from, at + to.size())) {
            bytes.replace(at, to.size(), to);
            ++found;
        }
        EXPECT_GT(found, 0u) << from;
        return bytes;
    };
    std::string headerWithoutRoom = *sound_;
    headerWithoutRoom[20] = '\0';

    struct Case {
        const char* what;
        std::string bytes;
        int code;                  // of the open or the read
        const char* text;          // part of the driver's text
        const char* changedName;   // a name read back only when the change went unseen
    };
    const std::vector<Case> cases = {
        {"checked file, a digit of a name changed",
         changeName(*sound_, "Cliente 119", "Cliente 118"), rf::kInvalidDataFile,
         "does not match its check", ""},
        {"checked file whose header no longer reserves the room", headerWithoutRoom,
         rf::kInvalidDataFile, "", ""},
        {"file made without checks, a digit changed",
         changeName(uncheckedBytes, "Cliente 4711", "Cliente 4712"), rf::kNoError, "",
         "Cliente 4712"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path caseDir = *dir_ / "checks";
        fs::remove_all(caseDir);
        fs::create_directories(caseDir);
        const fs::path file = caseDir / "damaged.tps";
        writeBytes(file, c.bytes);
        const ReadBack back = readCustomers(file);
        EXPECT_EQ(back.code, c.code) << back.driverText;
        EXPECT_NE(back.driverText.find(c.text), std::string::npos) << back.driverText;
        if (*c.changedName != '\0') {
            EXPECT_EQ(back.names, std::vector<std::string>{c.changedName});
        }
        if (c.code != rf::kNoError) {
            EXPECT_FALSE(rf::native::structureProblems(file.string(), false).empty())
                << "`tavolen rf check` reports it too";
        }
        EXPECT_EQ(readBytes(file), c.bytes) << "the damaged file was changed";
    }

    // SQLite opened directly in this process writes through the same layer.
    const fs::path rawDir = *dir_ / "raw";
    fs::create_directories(rawDir);
    const fs::path raw = rawDir / "sound.tps";
    writeBytes(raw, *sound_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(raw.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(rf::native::registerCollation(db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE cliente SET nome = 'Outro' WHERE rowid = 1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    EXPECT_TRUE(rf::native::pageChecked(db));
    sqlite3_close(db);
    const ReadBack back = readCustomers(raw);
    EXPECT_EQ(back.code, rf::kNoError) << back.driverText;
    ASSERT_EQ(back.names.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(back.names[0], "Outro");
}

// The file as a version before the salt made it: application id 0, and every page's check
// seeded with the page's number only.
std::string withoutSalt(std::string bytes) {
    const std::size_t size = (std::size_t{static_cast<unsigned char>(bytes[16])} << 8) |
                             static_cast<unsigned char>(bytes[17]);
    std::fill(bytes.begin() + 68, bytes.begin() + 72, '\0');
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        auto* page = reinterpret_cast<unsigned char*>(bytes.data() + at);
        const std::size_t body = size - rf::native::kPageCheckBytes;
        std::uint64_t check =
            rf::native::pageCheck(page, body, static_cast<std::uint32_t>(at / size + 1));
        for (int i = 0; i < rf::native::kPageCheckBytes; ++i, check >>= 8) {
            page[body + static_cast<std::size_t>(i)] = static_cast<unsigned char>(check);
        }
    }
    return bytes;
}

// The customers of a one-table file without keys, in physical order: ids and names.
rf::FileDecl plainCustomerDecl() {
    rf::FileDecl decl;
    decl.prefix = "CLIENTE";
    decl.fields = {rf::Long("ID"), rf::Str("NOME", 30)};
    return decl;
}

// Every page of a file carries its file's own salt: a page copied from the same place of a
// sibling file — the same declaration, the same customers added in the other order, so the
// same layout page for page with other records on it — fails its check, where the check seeded
// with the page number alone let it pass and the sibling's customers be read as this file's.
// A file made before the salt keeps reading as it did.
TEST_F(DamagedFileTest, APageFromASiblingFileFailsItsCheck) {
    const rf::FileDecl decl = plainCustomerDecl();
    const fs::path folder = *dir_ / "siblings";
    fs::create_directories(folder);
    auto make = [&](const std::string& name, bool ascending) {
        const fs::path file = folder / name;
        rf::RecordFile table(decl, file.string());
        EXPECT_TRUE(table.create());
        EXPECT_TRUE(table.open());
        for (int i = 0; i < 600; ++i) {
            const int id = ascending ? 1000 + i : 1599 - i;  // all of one size when stored
            table.record().clear();
            table.record().setInt(0, id);
            table.record().setText(1, "Cliente " + std::to_string(id));
            EXPECT_TRUE(table.add());
        }
        table.close();
        return readBytes(file);
    };
    const std::string ours = make("ours.tps", true);
    const std::string sibling = make("sibling.tps", false);
    ASSERT_EQ(ours.size(), sibling.size()) << "the same layout page for page";

    // The first page past page 1 whose records differ (the bytes before its check).
    const std::size_t body = kPage - rf::native::kPageCheckBytes;
    std::size_t differing = 0;
    for (std::size_t at = kPage; at < ours.size(); at += kPage) {
        if (ours.compare(at, body, sibling, at, body) != 0) {
            differing = at;
            break;
        }
    }
    ASSERT_NE(differing, 0u);
    ASSERT_NE(sibling.substr(differing, body).find("Cliente"), std::string::npos);

    struct Ids {
        std::vector<std::int64_t> read;
        int code = rf::kNoError;  // of the open or the read
        std::string driverText;
    };
    auto readIds = [&](const fs::path& file) {
        Ids back;
        rf::RecordFile table(decl, file.string());
        if (table.open(rf::kShared)) {
            bool ok = table.setOrder();
            while (ok && (ok = table.next())) {
                back.read.push_back(table.record().integer("ID"));
            }
        }
        back.code = rf::errorCode() == rf::kRecordNotAvailable ? rf::kNoError : rf::errorCode();
        back.driverText = rf::driverErrorText();
        return back;
    };
    auto withSiblingPage = [&](std::string into, const std::string& from) {
        into.replace(differing, kPage, from, differing, kPage);
        return into;
    };
    const fs::path file = folder / "copied.tps";

    writeBytes(file, withSiblingPage(ours, sibling));
    const Ids copied = readIds(file);
    EXPECT_EQ(copied.code, rf::kInvalidDataFile)
        << copied.read.size() << " customers read, the sibling's among them";
    EXPECT_NE(copied.driverText.find("does not match its check"), std::string::npos)
        << copied.driverText;

    // Files made before the salt: read as before, and still blind to a sibling's page.
    const std::string oldOurs = withoutSalt(ours);
    writeBytes(file, oldOurs);
    const Ids old = readIds(file);
    EXPECT_EQ(old.code, rf::kNoError) << old.driverText;
    EXPECT_EQ(old.read.size(), 600u);
    EXPECT_EQ(rf::native::pageCheckKind(file.string()), rf::native::PageCheckKind::Older);
    writeBytes(file, withSiblingPage(oldOurs, withoutSalt(sibling)));
    EXPECT_EQ(readIds(file).code, rf::kNoError) << "the older check sees no sibling's page";
    EXPECT_EQ(rf::native::pageCheckKind((folder / "ours.tps").string()),
              rf::native::PageCheckKind::Salted);
}

// A changed byte, two words swapped, a run of bytes lost to zeros and the same bytes at another
// page's place each change the check.
TEST(PageCheck, ChangesWithEveryKindOfDamage) {
    std::vector<unsigned char> page(4088);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    const std::uint64_t sound = rf::native::pageCheck(page.data(), page.size(), 5);
    std::vector<unsigned char> flipped = page;
    flipped[1000] ^= 0x01;
    std::vector<unsigned char> swapped = page;
    std::swap_ranges(swapped.begin() + 8, swapped.begin() + 16, swapped.begin() + 16);
    std::vector<unsigned char> zeroed = page;
    std::fill(zeroed.begin() + 512, zeroed.begin() + 1024, 0);
    for (const auto* damaged : {&flipped, &swapped, &zeroed}) {
        EXPECT_NE(rf::native::pageCheck(damaged->data(), damaged->size(), 5), sound);
    }
    EXPECT_NE(rf::native::pageCheck(page.data(), page.size(), 6), sound) << "another place";
    EXPECT_EQ(rf::native::pageCheck(page.data(), page.size(), 5), sound)
        << "the same bytes at the same place, the same check";
    EXPECT_EQ(rf::native::pageCheck(page.data(), page.size(), 5, 0), sound)
        << "a file without a salt is checked as before the salt";
    EXPECT_NE(rf::native::pageCheck(page.data(), page.size(), 5, 0x9e3779b9u), sound)
        << "another file's salt";
    EXPECT_NE(rf::native::pageCheck(page.data(), page.size(), 5, 0x9e3779b9u),
              rf::native::pageCheck(page.data(), page.size(), 5, 0x9e3779bau))
        << "salts one apart";
}

}  // namespace
