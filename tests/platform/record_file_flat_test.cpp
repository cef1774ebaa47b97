// The flat record-file driver: files of fixed-length records without header, read and written
// through RecordFile. The byte layout itself is tested in record_codec_test.cpp; these tests
// look at the file: what lands on disk, short and damaged records, missing files, share modes
// between instances and processes, and the operations a flat file does not have.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/record_codec.h"
#include "platform/record_file.h"

namespace {

using namespace platform::rf;
namespace fs = std::filesystem;

// Every test uses this flat item file. It has four fields and a key KEYID on ID, and the flat
// driver refuses to serve that key with kFunctionNotSupported.
FileDecl itemDecl() {
    FileDecl decl;
    decl.prefix = "ITEM";
    decl.driver = DriverKind::Flat;
    decl.fields = {Long("ID"), Str("NOME", 10), Dec("PRECO", 4, 2), Date("DATA")};
    decl.keys = {KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
    return decl;
}

// SetUp gives each test its own new temporary directory and TearDown removes it with everything in
// it, so no file survives from one test into the next.
class FlatFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "flat_test_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's own
        // writable buffer; on a null result the test stops before dir_ is set.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string pathOf(const std::string& name) const { return (dir_ / name).string(); }

    // Returns the file's raw bytes so tests can compare what landed on disk with the encodeRecord
    // output of the records they added.
    std::string contents(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Replaces the whole file with exactly these bytes, which lets a test plant short or damaged
    // records without going through the driver.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // Fills the buffer of `file` with an item.
    static void fill(RecordFile& file, int id, const std::string& name, const std::string& price) {
        // Each setter is asserted, but an ASSERT in a helper only returns from fill, so the
        // calling test carries on after a rejected value. DATA always gets the same date.
        Record& r = file.record();
        ASSERT_TRUE(r.setInt(r.field("ID"), id));
        ASSERT_TRUE(r.setText(r.field("NOME"), name));
        ASSERT_TRUE(r.setFromText(r.field("PRECO"), price));
        ASSERT_TRUE(r.setFromText(r.field("DATA"), "16/08/2012"));
    }

    // The ids of the records read by next() from the start.
    static std::vector<std::int64_t> idsOf(RecordFile& file) {
        // Reads from the start with next() until it fails. The loop must end on
        // kRecordNotAvailable (end of file), so any other error cuts the list short and is flagged
        // by the EXPECT below.
        std::vector<std::int64_t> ids;
        EXPECT_TRUE(file.setOrder());
        while (file.next()) {
            ids.push_back(file.record().integer("ID"));
        }
        EXPECT_EQ(errorCode(), kRecordNotAvailable);
        return ids;
    }

    const FileDecl decl_ = itemDecl();
    fs::path dir_;
};

TEST_F(FlatFileTest, AddedRecordsAreReadBackInBothDirections) {
    RecordFile file(decl_, pathOf("items.bin"));
    ASSERT_TRUE(file.create()) << errorCode() << " " << driverErrorText();
    EXPECT_FALSE(file.isOpen());
    ASSERT_TRUE(file.open(kShared)) << errorCode() << " " << driverErrorText();
    // expected collects the encoding of each buffer as it is added, so the file must hold exactly
    // those records back to back with nothing before them.
    std::string expected;
    for (int id : {1, 2, 3}) {
        fill(file, id, "item " + std::to_string(id), std::to_string(id) + ".25");
        ASSERT_TRUE(file.add()) << errorCode();
        expected += encodeRecord(file.record());
    }
    file.close();
    EXPECT_EQ(contents("items.bin"), expected);

    ASSERT_TRUE(file.open(kShared));
    EXPECT_EQ(file.records(), 3);
    EXPECT_EQ(idsOf(file), (std::vector<std::int64_t>{1, 2, 3}));
    // The failed next() at end of file does not clear the buffer, so record 3 is still there.
    EXPECT_EQ(file.record().integer("ID"), 3) << "a failed read keeps the buffer";

    // After setOrder(), previous() starts from the last record and walks back to the first.
    ASSERT_TRUE(file.setOrder());
    std::vector<std::int64_t> backwards;
    while (file.previous()) {
        backwards.push_back(file.record().integer("ID"));
    }
    EXPECT_EQ(errorCode(), kRecordNotAvailable);
    EXPECT_EQ(backwards, (std::vector<std::int64_t>{3, 2, 1}));

    // Turning round reads the neighbour of the record last read.
    ASSERT_TRUE(file.setOrder());
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.previous());
    EXPECT_EQ(file.record().integer("ID"), 1);
    EXPECT_EQ(file.record().text("NOME"), "item 1    ");
    EXPECT_EQ(file.record().decimal("PRECO").toSql(), "1.25");
}

TEST_F(FlatFileTest, PutRewritesTheRecordLastRead) {
    RecordFile file(decl_, pathOf("items.bin"));
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.open(kShared));
    for (int id : {1, 2, 3}) {
        fill(file, id, "x", "0");
        ASSERT_TRUE(file.add());
    }
    file.close();
    ASSERT_TRUE(file.open(kShared));
    // Reopening leaves no current record, so put() has nothing to rewrite.
    EXPECT_FALSE(file.put()) << "nothing read since the open";
    EXPECT_EQ(errorCode(), kNoCurrentRecord);

    ASSERT_TRUE(file.setOrder());
    // The second next() makes record 2 current. put() replaces it in place, so the count stays 3
    // and the order reads 1, 20, 3.
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.next());
    fill(file, 20, "changed", "-7.5");
    ASSERT_TRUE(file.put()) << errorCode();
    EXPECT_EQ(file.records(), 3);
    EXPECT_EQ(idsOf(file), (std::vector<std::int64_t>{1, 20, 3}));

    ASSERT_TRUE(file.setOrder());
    EXPECT_FALSE(file.put()) << "setOrder() leaves no current record";
    EXPECT_EQ(errorCode(), kNoCurrentRecord);

    // An added record is current; adding does not move the reading position.
    ASSERT_TRUE(file.next());
    fill(file, 4, "four", "4");
    ASSERT_TRUE(file.add());
    fill(file, 40, "forty", "4");
    ASSERT_TRUE(file.put());
    ASSERT_TRUE(file.next());
    EXPECT_EQ(file.record().integer("ID"), 20);
    EXPECT_EQ(idsOf(file), (std::vector<std::int64_t>{1, 20, 3, 40}));
}

TEST_F(FlatFileTest, AShortLastRecordIsNoRecordAndTheNextAddOverwritesIt) {
    RecordFile file(decl_, pathOf("items.bin"));
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.open(kShared));
    fill(file, 1, "one", "1");
    std::string one = encodeRecord(file.record());
    file.close();
    // The file gets one whole record plus its first 5 bytes. records() counts only the whole
    // record, and reading stops after id 1.
    write("items.bin", one + one.substr(0, 5));

    ASSERT_TRUE(file.open(kShared));
    EXPECT_EQ(file.records(), 1);
    EXPECT_EQ(idsOf(file), (std::vector<std::int64_t>{1}));
    fill(file, 2, "two", "2");
    ASSERT_TRUE(file.add());
    std::string two = encodeRecord(file.record());
    file.close();
    // The add writes at the end of the last whole record and so covers the 5 stray bytes, leaving
    // exactly two records.
    EXPECT_EQ(contents("items.bin"), one + two);
}

TEST_F(FlatFileTest, ADamagedRecordFailsWithoutTouchingTheBufferAndReadingGoesOn) {
    RecordFile file(decl_, pathOf("items.bin"));
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.open(kShared));
    fill(file, 1, "one", "1");
    std::string one = encodeRecord(file.record());
    fill(file, 3, "three", "3");
    std::string three = encodeRecord(file.record());
    std::string damaged = one;
    // fieldOffset gives PRECO's byte position in an encoded record. Overwriting that byte in the
    // middle copy makes it fail to decode, and the error text names ITEM:PRECO.
    damaged[static_cast<std::size_t>(decl_.fieldOffset(decl_.fieldIndex("PRECO")))] = '\x0A';
    file.close();
    write("items.bin", one + damaged + three);

    ASSERT_TRUE(file.open(kShared));
    ASSERT_TRUE(file.next());
    // This copy of the buffer after record 1 proves that the failed read of the damaged record
    // leaves the buffer untouched.
    const Record before = file.record();
    EXPECT_FALSE(file.next());
    EXPECT_EQ(errorCode(), kInvalidDataFile);
    EXPECT_THAT(driverErrorText(), ::testing::HasSubstr("ITEM:PRECO"));
    EXPECT_EQ(file.record(), before);
    EXPECT_FALSE(file.put()) << "a record that could not be read is not current";
    EXPECT_EQ(errorCode(), kNoCurrentRecord);
    // Reading goes on past the damaged record to record 3.
    ASSERT_TRUE(file.next());
    EXPECT_EQ(file.record().integer("ID"), 3);
}

TEST_F(FlatFileTest, MissingFilesAndFoldersAreReported) {
    struct Case {
        std::string name;
        int code;
    };
    fs::create_directory(dir_ / "Dados");
    write("Dados/VOAR.SYS", "");
    const std::vector<Case> cases = {
        {pathOf("absent.bin"), kFileNotFound},
        {pathOf("nofolder/absent.bin"), kPathNotFound},
        {pathOf("dados\\voar.sys"), kNoError},  // Windows separators, other letter case
        {"", kFileNotFound},
    };
    // open() succeeds only in the kNoError case. Backslashes and a different letter case still
    // find Dados/VOAR.SYS, and an empty name is reported as a missing file.
    for (const Case& c : cases) {
        RecordFile file(decl_, c.name);
        EXPECT_EQ(file.open(kShared), c.code == kNoError) << c.name;
        EXPECT_EQ(errorCode(), c.code) << c.name;
    }
    // create() in a folder that does not exist fails like an open there, with kPathNotFound.
    RecordFile file(decl_, pathOf("nofolder/new.bin"));
    EXPECT_FALSE(file.create());
    EXPECT_EQ(errorCode(), kPathNotFound);
}

TEST_F(FlatFileTest, KeysDeletionAndTransactionsAreNotSupported) {
    RecordFile file(decl_, pathOf("items.bin"));
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.open(kShared));
    fill(file, 1, "one", "1");
    ASSERT_TRUE(file.add());
    ASSERT_TRUE(file.next());
    Transaction transaction;
    const std::vector<std::pair<std::string, std::function<bool()>>> operations = {
        {"setOrder(key)", [&] { return file.setOrder("KEYID"); }},
        {"setPosition", [&] { return file.setPosition("KEYID"); }},
        {"get", [&] { return file.get("KEYID"); }},
        {"erase", [&] { return file.erase(); }},
        {"rebuildKeys", [&] { return file.rebuildKeys(); }},
        {"begin", [&] { return transaction.begin(1, {&file}); }},
    };
    // Each keyed operation, erase, and begin fails with kFunctionNotSupported. The transaction
    // stays inactive and the one record is untouched.
    for (const auto& [name, operation] : operations) {
        EXPECT_FALSE(operation()) << name;
        EXPECT_EQ(errorCode(), kFunctionNotSupported) << name;
    }
    EXPECT_FALSE(transaction.active());
    EXPECT_EQ(file.records(), 1);
}

// A read-only open refuses add() with kAccessDenied. A write-only open allows add() but refuses
// next(), while records() still counts the record it added.
TEST_F(FlatFileTest, AccessModeLimitsWhatAnOpenMayDo) {
    RecordFile file(decl_, pathOf("items.bin"));
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(file.open(kReadOnly | kDenyNone));
    fill(file, 1, "one", "1");
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kAccessDenied);
    file.close();

    ASSERT_TRUE(file.open(kWriteOnly | kDenyNone));
    ASSERT_TRUE(file.add());
    EXPECT_FALSE(file.next());
    EXPECT_EQ(errorCode(), kAccessDenied);
    EXPECT_EQ(file.records(), 1);
}

TEST_F(FlatFileTest, TwoSharedInstancesSeeEachOthersRecords) {
    RecordFile writer(decl_, pathOf("items.bin"));
    RecordFile reader(decl_, pathOf("items.bin"));
    ASSERT_TRUE(writer.create());
    ASSERT_TRUE(writer.open(kShared));
    ASSERT_TRUE(reader.open(kShared));
    for (int id : {1, 2}) {
        fill(writer, id, "w", "1");
        ASSERT_TRUE(writer.add());
        fill(reader, id + 10, "r", "1");
        ASSERT_TRUE(reader.add());
    }
    // The adds alternate between the two instances, and both read 1, 11, 2, 12. Each add lands at
    // the current end of the shared file, where the other instance sees it at once.
    EXPECT_EQ(idsOf(reader), (std::vector<std::int64_t>{1, 11, 2, 12}));
    EXPECT_EQ(idsOf(writer), (std::vector<std::int64_t>{1, 11, 2, 12}));
}

// Share modes as the old runtime's files had them: what the first open allows the second.
TEST_F(FlatFileTest, ShareModesDecideWhetherASecondOpenSucceeds) {
    // Each case gives the first open's mode, the second open's mode, and whether the second open
    // succeeds. For example, kReadWrite|kDenyRead admits a write-only second open but not a
    // read-only one.
    struct Case {
        int first;
        int second;
        bool secondOpens;
    };
    const std::vector<Case> cases = {
        {kShared, kShared, true},
        {kReadOnly | kDenyNone, kReadWrite | kDenyNone, true},
        {kReadWrite | kDenyWrite, kShared, false},
        {kReadWrite | kDenyWrite, kReadOnly | kDenyNone, true},
        {kReadOnly | kDenyWrite, kReadOnly | kDenyWrite, true},
        {kShared, kReadOnly | kDenyWrite, false},
        {kReadWrite | kDenyAll, kReadOnly | kDenyNone, false},
        {kReadOnly | kDenyNone, kReadWrite | kDenyAll, false},
        {kReadWrite | kDenyRead, kWriteOnly | kDenyNone, true},
        {kReadWrite | kDenyRead, kReadOnly | kDenyNone, false},
    };
    RecordFile maker(decl_, pathOf("items.bin"));
    ASSERT_TRUE(maker.create());
    for (const Case& c : cases) {
        RecordFile first(decl_, pathOf("items.bin"));
        RecordFile second(decl_, pathOf("items.bin"));
        ASSERT_TRUE(first.open(c.first)) << c.first;
        EXPECT_EQ(second.open(c.second), c.secondOpens) << c.first << " then " << c.second;
        // A successful open sets errorCode() to kNoError; a refused one sets kFileLocked.
        EXPECT_EQ(errorCode(), c.secondOpens ? kNoError : kFileLocked);
        first.close();
        // Once the first instance closes, the second must either already be open or be able to
        // open now.
        EXPECT_TRUE(second.isOpen() || second.open(c.second)) << "free again once closed";
    }
}

TEST_F(FlatFileTest, CreateWhileAnotherHasTheFileOpenKeepsItsRecords) {
    RecordFile holder(decl_, pathOf("items.bin"));
    ASSERT_TRUE(holder.create());
    ASSERT_TRUE(holder.open(kShared));
    fill(holder, 1, "one", "1");
    ASSERT_TRUE(holder.add());

    RecordFile other(decl_, pathOf("items.bin"));
    // While another instance holds the file open, create() is refused with kFileLocked and the
    // holder's record survives. After the holder closes, create() empties the file.
    EXPECT_FALSE(other.create());
    EXPECT_EQ(errorCode(), kFileLocked);
    EXPECT_EQ(holder.records(), 1);
    holder.close();
    EXPECT_TRUE(other.create());
    ASSERT_TRUE(other.open(kShared));
    EXPECT_EQ(other.records(), 0);
}

// The shutdown marker's use: one frame holds the file, another process probes it.
TEST_F(FlatFileTest, AnotherProcessSharesTheFileOrIsKeptOut) {
    RecordFile holder(decl_, pathOf("items.bin"));
    ASSERT_TRUE(holder.create());
    ASSERT_TRUE(holder.open(kShared));
    fill(holder, 1, "one", "1");
    ASSERT_TRUE(holder.add());

    // The child's exit status: its open's error code, then 100 + its record count.
    auto inChild = [&](int mode) {
        pid_t child = fork();
        if (child == 0) {
            RecordFile probe(decl_, pathOf("items.bin"));
            if (!probe.open(mode)) {
                _exit(errorCode());
            }
            fill(probe, 2, "child", "2");
            probe.add();
            // records() yields an optional, and an empty one counts as 0. So 102 means the
            // holder's record plus the child's own add.
            _exit(100 + static_cast<int>(probe.records().value_or(0)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child that did not exit normally gives -1, which matches no expected value.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(inChild(kShared), 102);
    // The parent's open instance sees the record the child added.
    EXPECT_EQ(holder.records(), 2);
    EXPECT_EQ(inChild(kReadWrite | kDenyAll), kFileLocked);
    holder.close();
    // Reopened with kDenyWrite, the holder keeps out a kShared open from another process, just as
    // it does in-process in the share-mode cases.
    ASSERT_TRUE(holder.open(kReadWrite | kDenyWrite));
    EXPECT_EQ(inChild(kShared), kFileLocked);
}

}  // namespace
