// The security store's declarations, the per-thread table instances, the open counts, the
// module's open routine with its "NoFile" message, and the creation of a table (store.h). Rows
// are never read or written here: the export and the import (transfer_file.*) do that.
#include "security/store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "common/file_open.h"
#include "platform/process.h"
#include "platform/sql.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace security {
namespace {

namespace text = platform::text;
namespace ui = platform::ui;
using rf::KeyDecl;

std::size_t index(Table table) {
    return static_cast<std::size_t>(table);
}

// ---- Declarations -----------------------------------------------------------------------------

// Names every column as the SQL form does: the prefix and the field name in lower case
// ("ope_login").
void nameColumns(rf::FileDecl& decl) {
    for (rf::FieldDecl& field : decl.fields) {
        field.column = text::foldCase(decl.prefix + "_" + field.name);
    }
}

// The form's skeleton: driver and, for SQL, column names, once the fields are in place.
rf::FileDecl finish(rf::FileDecl decl, StoreForm form) {
    if (form == StoreForm::Sql) {
        decl.driver = rf::DriverKind::Sql;
        nameColumns(decl);
    } else {
        decl.driver = rf::DriverKind::Native;
    }
    return decl;
}

// KeyDecl fields: name, components, unique, primary, noCase, excludeBlank.
rf::FileDecl operatorsDecl(StoreForm form) {
    const bool sql = form == StoreForm::Sql;
    // Wide enough for the field-cipher text (the marker and 128 letters) in the SQL form.
    const int secretChars = sql ? 129 : 12;
    rf::FileDecl d;
    d.prefix = "OPE";
    d.fields = {
        rf::Str("LOGIN", secretChars),      rf::Str("FIRSTNAME", 20), rf::Str("SURNAME", 20),
        rf::Str("PASSWORD", secretChars),   rf::Short("NUMBER"),      rf::Short("USERGROUP"),
        rf::Long("LASTPASSWORDCHANGEDATE"), rf::Long("HOOK1"),        rf::Str("HOOK2", 20)};
    d.keys = {KeyDecl{"LOGINKEY", {"LOGIN"}, true, true, true, !sql},
              // Unique only in the record-file form: the SQL form takes two operators named
              // alike.
              KeyDecl{"KEY", {"SURNAME", "FIRSTNAME"}, !sql, false, true, true}};
    return finish(std::move(d), form);
}

rf::FileDecl accessDecl(StoreForm form) {
    const bool sql = form == StoreForm::Sql;
    rf::FileDecl d;
    d.prefix = "ACC";
    d.fields = {rf::Short("APPLICATION"), rf::Short("OPERATOR"),  rf::Short("HASHNUMBER"),
                rf::Long("ACCESS"),       rf::Long("MOREACCESS"), rf::Long("EVENMOREACCESS")};
    d.keys = {KeyDecl{"KEY", {"APPLICATION", "OPERATOR", "HASHNUMBER"}, true, true, true, !sql}};
    return finish(std::move(d), form);
}

rf::FileDecl namesDecl(StoreForm form) {
    const bool sql = form == StoreForm::Sql;
    rf::FileDecl d;
    d.prefix = "NAM";
    d.fields = {rf::Short("APPNUMBER"), rf::Str("NAME", sql ? 129 : 43), rf::Short("HASHNUMBER")};
    d.keys = {KeyDecl{"KEY", {"APPNUMBER", "NAME"}, true, true, true, !sql}};
    return finish(std::move(d), form);
}

rf::FileDecl logDecl(StoreForm form) {
    rf::FileDecl d;
    d.prefix = "LOG";
    d.fields = {rf::Str("OPERATORCODE", 8), rf::Short("APPLICATION"),  rf::Short("WINDOWNUMBER"),
                rf::Short("ACTION"),        rf::Long("DATE"),          rf::Long("TIME"),
                rf::Str("MACHINENAME", 8),  rf::Str("DESCRIPTION", 40)};
    d.keys = {KeyDecl{"KEY", {"DATE", "TIME"}, false, false, true, false}};
    return finish(std::move(d), form);
}

using Declarations = std::array<rf::FileDecl, kTableCount>;

Declarations declarationsOf(StoreForm form) {
    return {operatorsDecl(form), accessDecl(form), namesDecl(form), logDecl(form)};
}

// ---- Open counts: the calling thread's list of counted files ---------------------------------

// Set when the thread's list is destroyed at thread exit, so that a counted file destroyed
// after it (a thread_local made later than the list) does not touch it. A trivially destructible
// thread_local stays usable until the thread is gone.
thread_local bool countedListGone = false;

struct CountedList {
    std::vector<CountedFile*> files;  // the thread's counted files, in the order made
    ~CountedList() { countedListGone = true; }
};

CountedList& countedList() {
    thread_local CountedList list;
    return list;
}

// ---- The thread's table instances -------------------------------------------------------------

struct ThreadTables {
    // Makes the counted-file list first, so that it outlives the tables at thread exit.
    ThreadTables() { countedList(); }

    std::optional<StoreForm> form;  // the form the instances were made for; nullopt: none yet
    std::array<std::unique_ptr<rf::RecordFile>, kTableCount> files;  // the table instances
    std::array<std::unique_ptr<CountedFile>, kTableCount> counted;   // their open counts

    void clear() {
        for (std::size_t t = 0; t < kTableCount; ++t) {
            counted[t].reset();
            files[t].reset();  // closes it
        }
        form.reset();
    }
};

ThreadTables& threadTables() {
    thread_local ThreadTables tables;
    StoreForm form = storeForm();
    if (tables.form != form) {
        tables.clear();
        for (std::size_t t = 0; t < kTableCount; ++t) {
            tables.files[t] =
                std::make_unique<rf::RecordFile>(declaration(static_cast<Table>(t), form));
            tables.counted[t] = std::make_unique<CountedFile>(*tables.files[t]);
        }
        tables.form = form;
    }
    return tables;
}

void ensureSetUp() {
    if (tableName(Table::Operators).empty()) {
        wx_SetPath();
    }
}

// Gives the thread's instance of `table` its name and owner, as the set-up decided them.
rf::RecordFile& prepared(Table table) {
    ensureSetUp();
    rf::RecordFile& file = security::table(table);
    file.setName(tableName(table));
    file.setOwner(storeForm() == StoreForm::RecordFile ? ownerPassword() : std::string());
    return file;
}

// ---- SQL creation -----------------------------------------------------------------------------

using platform::sql::quoteIdentifier;

// Runs a statement of the creation; on failure sets the error state and returns false.
bool run(PGconn* conn, const std::string& statement) {
    const platform::sql::Result result = platform::sql::runStatement(conn, statement);
    if (!result) {
        rf::setError(rf::kFileSystemError, result.status.sqlstate, result.status.message);
    }
    return result.status.ok;
}

// Creates the SQL table through the driver and gives its keys the store's names. The driver
// names a key "<table>_<key>" (wdxs21_loginkey); the store's schema calls it "<prefix>_<key>"
// (ope_loginkey), so the keys are renamed in the same unit of work (platform/sql.h note 15).
// Should the driver ever name keys otherwise, the rename fails and nothing is created.
bool createSqlTable(rf::RecordFile& file, Table table) {
    platform::sql::Connection* connection = rf::sqlConnection();
    if (connection == nullptr || !connection->isOpen()) {
        return file.create();  // the driver reports the missing connection
    }
    // The key renames below reach the session directly: no other thread may send between them.
    const platform::sql::Connection::Use use(*connection);
    connection->settlePipeline();  // rows in flight go first (platform/sql.h note 10)
    PGconn* conn = connection->handle();
    platform::sql::Work work(conn, "security_create_table");
    if (!work.started()) {
        rf::setError(rf::kFileSystemError, work.begun().status.sqlstate,
                     work.begun().status.message);
        return false;
    }
    const std::string& name = file.name();
    const std::size_t dot = name.find('.');
    const std::string schema = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string tableOnly = dot == std::string::npos ? name : name.substr(dot + 1);
    const std::string qualifier = schema.empty() ? "" : quoteIdentifier(schema) + ".";

    bool ok = file.create();
    const std::vector<std::string> wanted = sqlIndexNames(table);
    const rf::FileDecl& decl = file.decl();
    for (std::size_t k = 0; ok && k < decl.keys.size(); ++k) {
        const rf::KeyDecl& key = decl.keys[k];
        const std::string driverName = tableOnly + "_" + text::foldCase(key.name);
        const std::string from = quoteIdentifier(driverName);
        const std::string to = quoteIdentifier(wanted[k]);
        // A primary key is a constraint (renaming it renames its index); the others are
        // indexes.
        const std::string statement =
            key.primary ? "ALTER TABLE " + qualifier + quoteIdentifier(tableOnly) +
                              " RENAME CONSTRAINT " + from + " TO " + to
                        : "ALTER INDEX " + qualifier + from + " RENAME TO " + to;
        ok = run(conn, statement);
    }
    if (ok) {
        const platform::sql::Result committed = work.commit();
        if (committed) {
            return true;
        }
        rf::setError(rf::kFileSystemError, committed.status.sqlstate, committed.status.message);
    }
    // The unit is rolled back as it goes out of scope; that touches no error state, so the
    // failure's stays.
    return false;
}

}  // namespace

const rf::FileDecl& declaration(Table table, StoreForm form) {
    static const Declarations recordFile = declarationsOf(StoreForm::RecordFile);
    static const Declarations sql = declarationsOf(StoreForm::Sql);
    return (form == StoreForm::Sql ? sql : recordFile)[index(table)];
}

std::vector<std::string> sqlIndexNames(Table table) {
    const rf::FileDecl& decl = declaration(table, StoreForm::Sql);
    std::vector<std::string> names;
    for (const rf::KeyDecl& key : decl.keys) {
        names.push_back(text::foldCase(decl.prefix + "_" + key.name));
    }
    return names;
}

CountedFile::CountedFile(rf::RecordFile& file) : file_(&file) {
    countedList().files.push_back(this);
}

CountedFile::~CountedFile() {
    if (!countedListGone) {
        std::vector<CountedFile*>& files = countedList().files;
        files.erase(std::remove(files.begin(), files.end(), this), files.end());
    }
}

bool CountedFile::open() {
    if (count_ > 0 && !file_->isOpen()) {
        count_ = 0;  // stale: the file was closed around the count
    }
    if (count_ == 0) {
        // Access mode 0 and shared 1: opened for reading and writing, shared with others.
        common::openSecurityFile(*file_, 0, 1, [](rf::RecordFile& missing) { noFile(missing); });
        if (!file_->isOpen()) {
            return false;
        }
    }
    ++count_;
    return true;
}

void CountedFile::close() {
    if (count_ == 0) {
        return;
    }
    if (--count_ == 0) {
        file_->close();
    }
}

void CountedFile::closeCompletely() {
    count_ = 0;
    file_->close();
}

void closeAll() {
    // A copy: closing never makes or destroys counted files, but the list is not ours to hold.
    const std::vector<CountedFile*> files = countedList().files;
    for (CountedFile* file : files) {
        file->closeCompletely();
    }
}

rf::RecordFile& table(Table table) {
    return *threadTables().files[index(table)];
}

CountedFile& countedTable(Table table) {
    return *threadTables().counted[index(table)];
}

bool openTable(Table table) {
    CountedFile& counted = countedTable(table);
    if (counted.count() == 0 || !counted.file().isOpen()) {
        prepared(table);
    }
    return counted.open();
}

void closeTable(Table table) {
    countedTable(table).close();
}

bool createTable(Table table) {
    rf::RecordFile& file = security::table(table);
    if (file.isOpen()) {
        rf::setError(rf::kFileAlreadyOpen);
        return false;
    }
    prepared(table);
    if (storeForm() == StoreForm::Sql) {
        return createSqlTable(file, table);
    }
    return file.create();
}

void noFile(rf::RecordFile& file) {
    // Taken first: the lookup below may write the language file.
    const std::string errorText = rf::errorText();
    const std::string name = text::clip(file.name());
    const std::string message = wx_LookupText("Messages", kNoFileDefault, "NoFile");
    if (debugSwitch()) {
        ui::message(text::clip(message) + errorText + " " + name, "Security ", ui::Icon::Warning,
                    ui::kOk);
    } else {
        ui::message(message, "Security", ui::Icon::Warning, ui::kOk);
    }
    platform::process::halt(kNoFileExitCode);
}

void resetStoreForTests() {
    threadTables().clear();
}

}  // namespace security
