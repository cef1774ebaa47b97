// What the tests of the two transfer tools share: a scene with its own system folder, current
// folder and store folder, a fresh security module, the scripted ui and a halt that throws; the
// sample rows that exercise the edges of the format; building a record-file store from rows; and
// reading an encoded SQL column back to its plain text. Header-only, used by the tests in this
// folder only; the module's own tests have theirs in tests/security.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/profile.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "common/scramble.h"
#include "security/setup.h"
#include "security/store.h"
#include "security/transfer_file.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/halted.h"
#include "tests/support/common/scratch_system_folder.h"

namespace tools_test {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace transfer = security::transfer;

using tavolen_test::Halted;

// A temporary root holding the system folder (TAVOLEN_SYSTEM_DIR), the current folder and the
// store's folder; the module reset to `form`, the command line {"tool"}, the fake ui installed
// and the halt throwing Halted. Everything is put back, and the root removed, at the end.
class ToolScene {
  public:
    explicit ToolScene(security::StoreForm form) {
        std::string pattern = (fs::temp_directory_path() / "Tavolen-Tools-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
        fs::create_directories(workFolder());
        systemFolder_.emplace(systemFolder());
        savedCurrent_ = fs::current_path();
        fs::current_path(workFolder());
        security::resetSetupForTests();
        security::setStoreForm(form);
        security::resetStoreForTests();
        security::setCommandLine({"tool"});
    }

    ~ToolScene() {
        security::closeAll();
        security::resetStoreForTests();
        security::resetSetupForTests();
        fs::current_path(savedCurrent_);
        systemFolder_.reset();
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    ToolScene(const ToolScene&) = delete;
    ToolScene& operator=(const ToolScene&) = delete;

    fs::path systemFolder() const { return root / "Sys"; }
    fs::path workFolder() const { return root / "Work"; }
    // Capitals on purpose: the module lower-cases the names it opens.
    fs::path storeFolder() const { return root / "Dados"; }

    fs::path root;
    tavolen_test::FakeUi ui;

  private:
    tavolen_test::ScopedUi scopedUi_{ui};
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // root/Sys
    fs::path savedCurrent_;
    tavolen_test::ScopedHaltThrows haltThrows_;
};

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Rows with the edges that matter: a login of exactly 12 characters, a blank password, negative
// 16- and 32-bit numbers, the extremes of int32, a name of exactly 43 characters and texts with
// characters outside ASCII. In the record-file form (the export's input).
inline transfer::TransferRows sampleRows() {
    transfer::TransferRows rows;
    rows.access = {
        {1, 7, -300, kInt32Min, kInt32Max, 5},
        {2, -5, 12, -1, 0, 3},
    };
    rows.names = {
        {1, "Cadastro de clientes", -300},
        {-2, std::string(43, 'N'), 12},
        {3, "Emiss\xC3\xA3o de notas", 32767},
    };
    rows.operators = {
        {"ABCDEFGHIJKL", "Ana", "Silva", "segredo", 7, 2, 77000, -1, "Jo\xC3\xA3o"},
        {"bia", "Beatriz", "Souza", "", -5, -2, -77, kInt32Min, ""},
    };
    return rows;
}

// Creates the record-file store wdxs2.tps in `folder` (made when missing) holding `rows`, through
// the module (set up with `folder` when nobody has), and leaves its tables closed.
inline void createStore(const fs::path& folder, const transfer::TransferRows& rows) {
    using security::Table;
    fs::create_directories(folder);
    security::wx_SetPath(folder.string());
    for (Table t :
         {Table::Operators, Table::AccessRights, Table::ProtectedNames, Table::AccessLog}) {
        ASSERT_TRUE(security::createTable(t)) << rf::errorCode() << " " << rf::driverErrorText();
    }
    const auto add = [](Table t, auto fill) {
        rf::RecordFile& file = security::table(t);
        rf::Record& r = file.record();
        r.clear();
        fill(r);
        ASSERT_TRUE(file.add()) << rf::errorCode() << " " << rf::driverErrorText();
    };
    const auto setInt = [](rf::Record& r, const char* field, std::int64_t value) {
        ASSERT_TRUE(r.setInt(r.field(field), value)) << field;
    };
    const auto setText = [](rf::Record& r, const char* field, const std::string& value) {
        ASSERT_TRUE(r.setText(r.field(field), value)) << field;
    };
    ASSERT_TRUE(security::openTable(Table::AccessRights));
    for (const transfer::AccessRow& row : rows.access) {
        add(Table::AccessRights, [&](rf::Record& r) {
            setInt(r, "APPLICATION", row.APPLICATION);
            setInt(r, "OPERATOR", row.OPERATOR);
            setInt(r, "HASHNUMBER", row.HASHNUMBER);
            setInt(r, "ACCESS", row.ACCESS);
            setInt(r, "MOREACCESS", row.MOREACCESS);
            setInt(r, "EVENMOREACCESS", row.EVENMOREACCESS);
        });
    }
    security::closeTable(Table::AccessRights);
    ASSERT_TRUE(security::openTable(Table::ProtectedNames));
    for (const transfer::NameRow& row : rows.names) {
        add(Table::ProtectedNames, [&](rf::Record& r) {
            setInt(r, "APPNUMBER", row.APPNUMBER);
            setText(r, "NAME", row.NAME);
            setInt(r, "HASHNUMBER", row.HASHNUMBER);
        });
    }
    security::closeTable(Table::ProtectedNames);
    ASSERT_TRUE(security::openTable(Table::Operators));
    for (const transfer::OperatorRow& row : rows.operators) {
        add(Table::Operators, [&](rf::Record& r) {
            setText(r, "LOGIN", row.LOGIN);
            setText(r, "FIRSTNAME", row.FIRSTNAME);
            setText(r, "SURNAME", row.SURNAME);
            setText(r, "PASSWORD", row.PASSWORD);
            setInt(r, "NUMBER", row.NUMBER);
            setInt(r, "USERGROUP", row.USERGROUP);
            setInt(r, "LASTPASSWORDCHANGEDATE", row.LASTPASSWORDCHANGEDATE);
            setInt(r, "HOOK1", row.HOOK1);
            setText(r, "HOOK2", row.HOOK2);
        });
    }
    security::closeTable(Table::Operators);
}

// The plain text behind an encoded column or field (the marker and 128 letters, UTF-8 as stored):
// the field cipher with `key` undone, then the scramble, trailing blanks dropped.
inline std::string plainText(const std::string& encoded, std::string_view key) {
    const std::optional<std::string> bytes = platform::text::toCp1252(encoded);
    if (!bytes) {
        ADD_FAILURE() << "not cp1252: " << encoded;
        return "";
    }
    const std::string scrambled =
        security::wx_CryptField(*bytes, key).substr(0, security::kFieldPlainBytes);
    return platform::text::clip(platform::text::fromCp1252(security::wx_ScrambleText(scrambled)));
}

inline std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The entries of a folder by name, sorted.
inline std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits of a file.
inline unsigned modeOf(const fs::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot stat " << file;
        return 0;
    }
    return status.st_mode & 07777;
}

// A transfer record of any kind with `data` (padded with blanks), for files written by hand.
inline std::string rawRecord(std::uint8_t kind, std::string data = {}) {
    data.resize(transfer::kDataBytes, ' ');
    return std::string(1, static_cast<char>(kind)) + data;
}

}  // namespace tools_test
