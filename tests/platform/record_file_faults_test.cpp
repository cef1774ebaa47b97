// Tests of native record files when the disk fails: reads, writes and syncs made to fail by the
// page-check layer's FaultInjection (record_file_checksum.h), no process-wide limit needed.
// What must hold: the failure is reported with the driver's code and text, never taken for
// success, and the file stays as it was and readable. Damage (a page that fails its check) is
// in record_file_damaged_test.cpp; the driver's ordinary behaviour in record_file_native_test.cpp.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_inspect.h"

namespace rf = platform::rf;
namespace fs = std::filesystem;
using Fault = rf::native::FaultInjection;

namespace {

rf::FileDecl people(bool withCity = false) {
    rf::FileDecl decl;
    decl.prefix = "PES";
    decl.fields = {rf::Long("ID"), rf::Str("NOME", 20)};
    if (withCity) {
        decl.fields.push_back(rf::Str("CIDADE", 20));
    }
    decl.keys = {rf::KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
    return decl;
}

std::string describe() {
    return "error " + std::to_string(rf::errorCode()) + " (" + rf::driverErrorCode() + ": " +
           rf::driverErrorText() + ")";
}

class FileFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "faults_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // Makes p.tps with records 1 "Ana" and 2 "Bia".
    void makePeople() {
        rf::RecordFile f(decl_, at("p.tps"));
        ASSERT_TRUE(f.create()) << describe();
        ASSERT_TRUE(f.open()) << describe();
        for (auto [id, name] : {std::pair{1, "Ana"}, std::pair{2, "Bia"}}) {
            add(f, id, name);
        }
    }

    static void add(rf::RecordFile& f, int id, const std::string& name) {
        f.record().clear();
        f.record().setInt(f.record().field("ID"), id);
        f.record().setText(f.record().field("NOME"), name);
        ASSERT_TRUE(f.add()) << describe();
    }

    // "id name" of every record in physical order; stops at the first error, which it names.
    static std::vector<std::string> contents(rf::RecordFile& f) {
        std::vector<std::string> rows;
        if (!f.setOrder()) {
            return {describe()};
        }
        while (f.next()) {
            rows.push_back(std::to_string(f.record().integer("ID")) + " " +
                           f.record().text("NOME"));
        }
        if (rf::errorCode() != rf::kRecordNotAvailable) {
            rows.push_back(describe());
        }
        return rows;
    }

    // The error state is SQLite's `rc` reported as an I/O error (90) with SQLite's own text.
    static void expectIoError(int rc) {
        EXPECT_EQ(rf::errorCode(), rf::kFileSystemError) << describe();
        EXPECT_EQ(rf::driverErrorCode(), std::to_string(rc));
        EXPECT_EQ(rf::driverErrorText(), sqlite3_errstr(rc));
    }

    const std::vector<std::string> before_ = {"1 Ana                 ", "2 Bia                 "};
    rf::FileDecl decl_ = people();
    fs::path dir_;
};

// A write the disk refuses (an I/O error, a full disk) while a change is being committed
// rolls the whole change back: the file reads as before, on the same connection and after a
// new open, and its structure is sound.
TEST_F(FileFaults, FailedWriteLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        int result;          // what the disk answers
        bool inTransaction;  // the change is a record-file transaction (else one add())
    };
    const std::vector<Case> cases = {
        {"I/O error inside a transaction", SQLITE_IOERR_WRITE, true},
        {"disk full inside a transaction", SQLITE_FULL, true},
        {"disk full on a record added on its own", SQLITE_FULL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        makePeople();
        rf::RecordFile f(decl_, at("p.tps"));
        ASSERT_TRUE(f.open()) << describe();
        {
            Fault fault({Fault::Operation::Write, "p.tps", 1, 0, c.result});
            if (c.inTransaction) {
                rf::Transaction t;
                ASSERT_TRUE(t.begin(1, {&f})) << describe();
                add(f, 3, "Caio");
                f.record().setInt(f.record().field("ID"), 1);
                ASSERT_TRUE(f.get("KEYID")) << describe();
                f.record().setText(f.record().field("NOME"), "Changed");
                ASSERT_TRUE(f.put()) << describe();
                EXPECT_FALSE(t.commit());
                expectIoError(c.result);
                EXPECT_FALSE(t.active());
            } else {
                f.record().clear();
                f.record().setInt(f.record().field("ID"), 3);
                EXPECT_FALSE(f.add());
                expectIoError(c.result);
            }
            EXPECT_GE(fault.failed(), 1);
        }
        EXPECT_EQ(f.records(), 2) << describe();
        EXPECT_EQ(contents(f), before_);
        f.close();
        ASSERT_TRUE(f.open()) << describe();
        EXPECT_EQ(contents(f), before_);
        f.close();
        EXPECT_EQ(rf::native::structureProblems(at("p.tps"), false), std::vector<std::string>{});
    }
}

// A read the disk refuses is an I/O error (90), not damage (36): nothing is wrong with the
// file, and once the disk answers again the same open file reads on.
TEST_F(FileFaults, FailedReadIsAnIoErrorAndTheFileReadsAfterwards) {
    makePeople();
    rf::RecordFile f(decl_, at("p.tps"));
    ASSERT_TRUE(f.open()) << describe();
    {
        Fault fault({Fault::Operation::Read, "p.tps", 1, 0, SQLITE_IOERR_READ});
        ASSERT_TRUE(f.setOrder());
        EXPECT_FALSE(f.next());
        expectIoError(SQLITE_IOERR_READ);
        EXPECT_GE(fault.failed(), 1);
    }
    EXPECT_EQ(contents(f), before_);
}

// A sync the disk refuses when a change is committed fails the change: it is reported, never
// taken for success, and the file is as it was. (A record-file transaction's own commit does
// not sync: its files run with synchronous = NORMAL in WAL mode, which syncs at checkpoints.)
TEST_F(FileFaults, FailedSyncAtCommitIsReported) {
    // A new file's one transaction syncs its journal and the file: nothing is left under its
    // name, nor its temporary, and the next create makes it.
    {
        rf::RecordFile f(decl_, at("n.tps"));
        {
            Fault fault({Fault::Operation::Sync, "n.tps", 1, 0, SQLITE_IOERR_FSYNC});
            EXPECT_FALSE(f.create());
            expectIoError(SQLITE_IOERR_FSYNC);
            EXPECT_GE(fault.failed(), 1);
        }
        EXPECT_TRUE(fs::is_empty(dir_)) << fs::directory_iterator(dir_)->path();
        ASSERT_TRUE(f.create()) << describe();
        ASSERT_TRUE(f.open()) << describe();
        EXPECT_EQ(f.records(), 0);
    }
    // An upgrade commits in WAL mode with full syncs: a failed sync of the WAL at its commit
    // leaves the file with its stored declaration and records, and no copy beside it.
    makePeople();
    const rf::FileDecl newer = people(true);
    rf::RecordFile upgraded(newer, at("p.tps"));
    {
        Fault fault({Fault::Operation::Sync, "p.tps-wal", 1, 0, SQLITE_IOERR_FSYNC});
        EXPECT_FALSE(rf::upgradeNativeTable(upgraded));
        expectIoError(SQLITE_IOERR_FSYNC);
        EXPECT_GE(fault.failed(), 1);
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        for (const char* copy : {".before-upgrade-", ".upgrading", ".creating-"}) {
            EXPECT_EQ(name.find(copy), std::string::npos) << name;
        }
    }
    std::optional<rf::FileDecl> stored = rf::storedDeclaration(upgraded);
    ASSERT_TRUE(stored) << describe();
    EXPECT_EQ(stored->serialize(), decl_.serialize());
    rf::RecordFile f(decl_, at("p.tps"));
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_EQ(contents(f), before_);
}

// Armed for one file, the layer leaves every other file alone, and fails only the calls its
// rule names, counted from arming: here the first write of p.tps, so that its next add works.
TEST_F(FileFaults, OnlyTheNamedFileAndCallsFail) {
    makePeople();
    rf::RecordFile other(decl_, at("q.tps"));
    ASSERT_TRUE(other.create()) << describe();
    ASSERT_TRUE(other.open()) << describe();
    rf::RecordFile f(decl_, at("p.tps"));
    ASSERT_TRUE(f.open()) << describe();
    Fault fault({Fault::Operation::Write, "p.tps", 1, 1, SQLITE_FULL});
    add(other, 7, "Outra");
    EXPECT_EQ(fault.seen(), 0);
    f.record().clear();
    f.record().setInt(f.record().field("ID"), 3);
    EXPECT_FALSE(f.add());
    expectIoError(SQLITE_FULL);
    add(f, 4, "Duda");
    EXPECT_EQ(fault.failed(), 1);
    EXPECT_EQ(f.records(), 3);
}

}  // namespace
