// `tavolen backup` run as a scheduled job runs it: the built program as a subprocess in a
// temporary installation (working folder with tavolen.cfg, data folder beside it) against a
// private database. Covers a backup made and recorded, one refused by an unreachable server, and
// one made whose day cannot be recorded.
// The archive's contents and restore are tested in tests/support/backup/backup_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif

namespace {

namespace fs = std::filesystem;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

class BackupCommandTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tavolen-backupcmd-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const char* folder : {"work", "dados", "system"}) {
            fs::create_directories(root_ / folder);
        }
        std::ofstream(root_ / "dados" / "grupo.tps") << "registros";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        DatabaseTest::TearDown();
    }

    void writeConfig(const std::string& server) {
        platform::sql::ConnectionSettings settings = database().settings();
        settings.host = server;
        tavolen_test::writeTavolenCfg(root_ / "work", settings);
    }
    ChildOutcome run(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> words{TAVOLEN_PATH, "backup", "--workdir",
                                       (root_ / "work").string(), "--company", "3"};
        words.insert(words.end(), extra.begin(), extra.end());
        ChildProcess child(words, root_, {{"TAVOLEN_SYSTEM_DIR", (root_ / "system").string()}},
                           std::to_string(++runs_));
        return child.wait();
    }
    std::string recorded() const {
        return platform::profile::read((root_ / "work" / "tavolen.cfg").string(),
                                       "Copia de seguranca", "data_000003", "");
    }
    int archives() const {
        int count = 0;
        if (fs::exists(root_ / "backup")) {
            for (const auto& entry : fs::directory_iterator(root_ / "backup")) {
                count += entry.path().extension() == ".tar" ? 1 : 0;
            }
        }
        return count;
    }

    fs::path root_;
    int runs_ = 0;
};

TEST_F(BackupCommandTest, MakesTheArchiveAndRecordsTheDay) {
    writeConfig(database().settings().host);
    const ChildOutcome outcome = run();
    ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("Backup tavolen_000003 made."), std::string::npos) << outcome.out;
    EXPECT_EQ(archives(), 1);
    EXPECT_FALSE(recorded().empty());
    EXPECT_EQ(
        platform::profile::read((root_ / "work" / "backup.cfg").string(), "Backup", "Database", ""),
        database().name());
}

TEST_F(BackupCommandTest, UnreachableServerFailsAndRecordsNothing) {
    writeConfig((root_ / "no-server-here").string());
    const ChildOutcome outcome = run();
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE(outcome.err.find("Cópia de Segurança"), std::string::npos) << outcome.err;
    EXPECT_EQ(archives(), 0);
    EXPECT_EQ(recorded(), "");
}

// The backup is made, but tavolen.cfg cannot be written: the run must say so and fail, or a
// scheduled job would report a backup the reminder keeps asking for.
TEST_F(BackupCommandTest, ABackupWhoseDayCannotBeRecordedFails) {
    // tavolen.cfg is a link to a file whose name is so long that the temporary file written
    // beside it to replace it cannot be made (its name would pass the file-name limit): the file
    // reads, but cannot be written, whoever runs the test (root writes read-only folders).
    writeConfig(database().settings().host);
    const fs::path real = root_ / std::string(250, 'c');
    fs::rename(root_ / "work" / "tavolen.cfg", real);
    fs::create_symlink(real, root_ / "work" / "tavolen.cfg");

    const ChildOutcome outcome = run();
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    EXPECT_EQ(archives(), 1);
    EXPECT_NE(outcome.out.find("Backup tavolen_000003 made."), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("was made, but its day could not be recorded"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("data_000003"), std::string::npos) << outcome.err;
    EXPECT_EQ(recorded(), "");
}

// A scheduled job keeps a fixed number of archives: the oldest of this company's go, and nothing
// else in the folder is touched.
TEST_F(BackupCommandTest, KeepRemovesOnlyTheOldestArchivesOfTheCompany) {
    writeConfig(database().settings().host);
    fs::create_directories(root_ / "backup");
    const char* const older[] = {"tavolen_000003-20200101-000000.tar",
                                 "tavolen_000003-20210101-000000.tar",
                                 "tavolen_000003-20220101-000000.tar"};
    const char* const others[] = {"tavolen_000004-20190101-000000.tar", "tavolen_000003-copia.tar",
                                  "tavolen_000003-20190101-000000.tar.partial", "notas.txt"};
    for (const char* name : older) {
        std::ofstream(root_ / "backup" / name) << "old";
    }
    for (const char* name : others) {
        std::ofstream(root_ / "backup" / name) << "other";
    }

    const ChildOutcome outcome = run({"--keep", "2"});
    ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("Removed the old backup tavolen_000003-20200101-000000.tar."),
              std::string::npos)
        << outcome.out;
    EXPECT_FALSE(fs::exists(root_ / "backup" / older[0]));
    EXPECT_FALSE(fs::exists(root_ / "backup" / older[1]));
    EXPECT_TRUE(fs::exists(root_ / "backup" / older[2]));
    for (const char* name : others) {
        EXPECT_TRUE(fs::exists(root_ / "backup" / name)) << name;
    }
    EXPECT_EQ(archives(), 4);  // the new one, the newest old one, the two foreign .tar files

    const ChildOutcome refused = run({"--keep", "0"});
    EXPECT_NE(refused.code, 0);
    EXPECT_EQ(archives(), 4);
}

}  // namespace
