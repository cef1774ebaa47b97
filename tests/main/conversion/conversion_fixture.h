// The scene of a conversion test: a fresh database reached through tav00's connection, a folder
// tree work/ + dados/ + system/ with the working folder in work/ (so the legacy paths
// "../dados/<name>.tps" land in this test's dados/), the scripted ui, a fixed clock, the
// statements sent recorded through tav00's observer, and the program halt turned into a Halted
// exception. Header-only; used by conversion_test.cpp and steps_test.cpp.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/conversion/conversion.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "support/tav00/tav00.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/fixed_clock.h"
#include "tests/support/common/halted.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace conversion_test {

namespace fs = std::filesystem;
namespace rf = platform::rf;

using tavolen_test::Halted;

// The values of one legacy record, by field name, as text (dates as dd/mm/yyyy).
using Fields = std::vector<std::pair<std::string, std::string>>;

class ConversionTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("conversion-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "dados");
        previousFolder_ = fs::current_path();
        fs::current_path(root_ / "work");
        systemFolder_.emplace(root_ / "system");

        platform::sql::Status status = tav00::connect(database().settings());
        ASSERT_TRUE(status.ok) << status.message;
        tav00::glo::id_empresa = 1;
        tav00::glo::id_empmatriz = 1;
        tav00::setStatementObserver(
            [this](std::string_view statement) { sent_.emplace_back(statement); });
    }

    void TearDown() override {
        tav00::setStatementObserver({});
        conversion::setProgressObserver({});
        tav00::disconnect();
        fs::current_path(previousFolder_);
        systemFolder_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        DatabaseTest::TearDown();
    }

    fs::path dados() const { return root_ / "dados"; }
    fs::path system() const { return root_ / "system"; }

    // Writes the legacy file `name`.tps into dados/ with `records`, in that physical order, in
    // one transaction. Every value must fit its field.
    void writeLegacy(const rf::FileDecl& decl, const std::string& name,
                     const std::vector<Fields>& records) {
        rf::RecordFile file(decl, (dados() / (name + ".tps")).string());
        ASSERT_TRUE(file.create()) << rf::errorCode() << " " << rf::driverErrorText();
        ASSERT_TRUE(file.open()) << rf::errorCode();
        rf::Transaction transaction;
        ASSERT_TRUE(transaction.begin(10, {&file}));
        for (const Fields& fields : records) {
            file.record().clear();
            for (const auto& [field, value] : fields) {
                std::string error;
                ASSERT_TRUE(file.record().setFromText(file.record().field(field), value, 0, &error))
                    << field << "=" << value << ": " << error;
            }
            ASSERT_TRUE(file.add()) << rf::errorCode() << " " << rf::driverErrorText();
        }
        ASSERT_TRUE(transaction.commit());
        file.close();
    }

    // Runs `sql` on the legacy file at `path` as an outside program would (SQLite itself, the
    // page checks kept true): for records the driver would never have written.
    static void changeLegacyFile(const fs::path& path, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        const std::string why = message != nullptr ? message : "";
        sqlite3_free(message);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
    }

    // Flips one bit of a record's bytes on the table page of the legacy file at `path` that
    // holds `text`, as a disk would: the page then fails its check when it is read.
    static void damagePageHolding(const fs::path& path, std::string_view text) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file) << path;
        file.seekg(16);
        unsigned char size[2];
        file.read(reinterpret_cast<char*>(size), 2);
        const std::size_t pageSize = size[0] << 8 | size[1];
        const std::size_t pages = fs::file_size(path) / pageSize;
        for (std::size_t page = 1; page < pages; ++page) {
            std::string bytes(pageSize, '\0');
            file.seekg(static_cast<std::streamoff>(page * pageSize));
            file.read(bytes.data(), static_cast<std::streamsize>(pageSize));
            const std::size_t at = bytes.find(text);
            if (bytes[0] == 0x0D && at != std::string::npos) {
                file.seekp(static_cast<std::streamoff>(page * pageSize + at));
                const char changed = static_cast<char>(bytes[at] ^ 0x20);
                file.write(&changed, 1);
                return;
            }
        }
        FAIL() << "no table page of " << path << " holds " << text;
    }

    // Runs `body`, which must halt the program; returns what the halt said (halted.h).
    static Halted halted(const std::function<void()>& body) { return tavolen_test::halted(body); }

    // The rows of a query on the test's own connection (committed data only).
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& query) {
        platform::sql::Status status;
        platform::sql::Rows result = db().query(query, &status);
        EXPECT_TRUE(status.ok) << status.message << "\nin: " << query;
        return result.rows;
    }

    std::string value(const std::string& query) { return db().QUERYSQL(query); }

    // The rows of `query` as "a|b|c" lines, NULL as "null".
    std::vector<std::string> lines(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& row : rows(query)) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += (i ? "|" : "") + row[i].value_or("null");
            }
            out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> sent_;  // statements sent through QUERYSQL and the pass-through
    tavolen_test::FakeUi ui_;
    tavolen_test::ScopedUi scopedUi_{ui_};
    tavolen_test::FixedClock clock_;  // 16/08/2012 10:30
    tavolen_test::ScopedClock scopedClock_{clock_};

  private:
    fs::path root_;
    fs::path previousFolder_;
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // root_/system
    tavolen_test::ScopedHaltThrows haltThrows_;
};

}  // namespace conversion_test
