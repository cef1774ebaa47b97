// The whole-file functions tools call on native record files (record_file_inspect.h): the
// stored declaration, the upgrade to the program's declaration with its dated copy and note,
// and the read-only looks into a file (tables, notes, structure and page checks). They never
// keep a file open; the driver's state machine is record_file_native.cpp, what both share is
// record_file_native_store.h and record_file_native_codec.h.
#include "platform/record_file_inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/calendar.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_native_codec.h"
#include "platform/record_file_native_store.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::rf {

namespace {

using namespace native;

// Converts one stored value to a field of the new declaration: exactly when it can (a LONG
// into a DECIMAL, "12" into a LONG, a number into a text long enough), otherwise the field
// stays blank or zero.
void convertValue(Record& into, int field, int element, const Value& value) {
    const FieldDecl& f = into.decl().fields[static_cast<std::size_t>(field)];
    const auto* str = std::get_if<std::string>(&value);
    if (f.isText()) {
        std::string textValue;
        if (str) {
            textValue = *str;
        } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
            textValue = std::to_string(*i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            textValue = realToSql(*d).value_or("");
        } else {
            textValue = std::get<Decimal>(value).toSql();
        }
        if (f.type == FieldType::String) {
            textValue = text::clip(textValue);
        }
        into.setText(field, textValue, element);
    } else if (str) {
        into.setFromText(field, text::clip(*str), element);
    } else {
        into.setValue(field, value, element);
    }
}

// A stored value as its old field declared it; nullopt for NULL or a value of the wrong kind.
std::optional<Value> storedValue(sqlite3_stmt* s, int column, const FieldDecl& f) {
    int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL) {
        return std::nullopt;
    }
    switch (f.type) {
        case FieldType::String:
        case FieldType::CString:
            return Value(columnText(s, column));
        case FieldType::Real:
            return type == SQLITE_FLOAT || type == SQLITE_INTEGER
                       ? std::optional<Value>(sqlite3_column_double(s, column))
                       : std::nullopt;
        case FieldType::Decimal: {
            if (type != SQLITE_INTEGER) {
                return std::nullopt;
            }
            std::optional<Decimal> d =
                Decimal::fromUnits(sqlite3_column_int64(s, column), f.places);
            return d ? std::optional<Value>(*d) : std::nullopt;
        }
        default:
            return type == SQLITE_INTEGER
                       ? std::optional<Value>(std::int64_t{sqlite3_column_int64(s, column)})
                       : std::nullopt;
    }
}

// Rebuilds `table` in the new layout inside the caller's transaction: a new table receives
// every row (rowid kept, so the physical order stays), the old one is dropped and the new one
// takes its name; then the keys and the declaration.
int convertTable(sqlite3* db, const std::string& table, const FileDecl& from, const FileDecl& to) {
    std::string work = table + "__upgrading";
    int rc = exec(db, "DROP TABLE IF EXISTS " + quoteId(work));
    if (rc == SQLITE_OK) {
        rc = exec(db, native::createTableSql(to, work));
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    Layout fromLayout(from);
    Layout toLayout(to);
    Stmt read;
    Stmt write;
    rc = prepare(db,
                 std::string("SELECT ") + kRowid + ", " + fromLayout.columnList + " FROM " +
                     quoteId(table) + " ORDER BY " + kRowid,
                 read);
    if (rc == SQLITE_OK) {
        rc = prepare(db,
                     "INSERT INTO " + quoteId(work) + " (" + kRowid + ", " + toLayout.columnList +
                         ") VALUES (?" + std::to_string(toLayout.columns.size() + 1) + ", " +
                         toLayout.placeholders + ")",
                     write);
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    Record record(to);
    int rowParam = static_cast<int>(toLayout.columns.size()) + 1;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        record.clear();
        for (std::size_t f = 0; f < to.fields.size(); ++f) {
            int old = from.fieldIndex(to.fields[f].name);
            if (old < 0) {
                continue;
            }
            const FieldDecl& oldField = from.fields[static_cast<std::size_t>(old)];
            int elements = std::min(oldField.dim, to.fields[f].dim);
            for (int e = 0; e < elements; ++e) {
                int column = 1 + fromLayout.firstColumn[static_cast<std::size_t>(old)] + e;
                if (std::optional<Value> value = storedValue(read.get(), column, oldField)) {
                    convertValue(record, static_cast<int>(f), e, *value);
                }
            }
        }
        rc = bindRecord(write.get(), 1, record, toLayout);
        if (rc == SQLITE_OK) {
            rc = sqlite3_bind_int64(write.get(), rowParam, sqlite3_column_int64(read.get(), 0));
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(write.get());
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        sqlite3_reset(write.get());
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    if (rc != SQLITE_DONE) {
        return rc;
    }
    read.reset();
    write.reset();
    rc = exec(db, "DROP TABLE " + quoteId(table));
    if (rc == SQLITE_OK) {
        rc = exec(db, "ALTER TABLE " + quoteId(work) + " RENAME TO " + quoteId(table));
    }
    if (rc == SQLITE_OK) {
        rc = recreateIndexes(db, to, table);
    }
    if (rc == SQLITE_OK) {
        rc = storeDeclaration(db, table, to);
    }
    return rc;
}

// Copies the whole database to `to`, made with `mode`, with SQLite's backup (a consistent
// copy whatever the WAL holds); SQLite's result code. The copy is made under a temporary name
// and given its name only when whole and on disk (see makeTemporary()), so a copy cut short
// never lies under the name the upgrade's note gives; a file left under `to` by an earlier
// attempt is removed first.
int copyDatabase(sqlite3* from, const fs::path& to, unsigned mode) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(to.string() + suffix, ec);
    }
    removeStaleTemporaries(to);
    std::optional<Temporary> temporary = makeTemporary(to, mode);
    if (!temporary) {
        return SQLITE_CANTOPEN;
    }
    if (int rc = native::installPageChecks(); rc != SQLITE_OK) {
        return rc;
    }
    {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(sqlitePath(temporary->path).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        Db copy(raw);
        if (rc == SQLITE_OK) {
            rc = native::configureConnection(copy.get());
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", from, "main");
        if (!backup) {
            return sqlite3_extended_errcode(copy.get());
        }
        rc = sqlite3_backup_step(backup, -1);
        int finish = sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            return rc;
        }
        if (finish != SQLITE_OK) {
            return finish;
        }
    }
    if (!temporary->finish()) {
        return SQLITE_IOERR;
    }
    if (placeNew(temporary->path, to) != 0) {
        return SQLITE_CANTOPEN;
    }
    temporary->placed();
    return SQLITE_OK;
}

void removeCopy(const fs::path& copy) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(copy.string() + suffix, ec);
    }
}

// The mode bits of `file`, for a copy of it; kRecordFileMode when they cannot be read.
unsigned modeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777)
                                          : native::kRecordFileMode;
}

// The date and time of the application's clock, as "YYYYMMDD-HHMMSS" (`compact`) or
// "YYYY-MM-DD HH:MM:SS".
std::string clockStamp(bool compact) {
    const calendar::CivilDate date = calendar::civilDate(calendar::clock().today());
    const calendar::ClockTime time = calendar::clockTime(calendar::clock().now());
    char text[40];
    std::snprintf(text, sizeof text,
                  compact ? "%04d%02d%02d-%02d%02d%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                  date.year, date.month, date.day, time.hours, time.minutes, time.seconds);
    return text;
}

// Where an upgrade that converts records keeps the original file:
// "<file>.before-upgrade-YYYYMMDD-HHMMSS", with "-2", "-3", ... after it when that name is
// taken. The name does not end in the file's own extension, so nothing that looks for data
// files by pattern (the application, the backup's "*.tps") takes the copy for one.
fs::path keptCopyName(const fs::path& file) {
    const std::string base = file.string() + ".before-upgrade-" + clockStamp(true);
    std::error_code ec;
    fs::path name = base;
    for (int n = 2; fs::exists(name, ec) || fs::exists(name.string() + "-wal", ec); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

// The note of an upgrade that converts `table` from `from` to `to`: when, which fields went
// and came, and where the original is kept.
std::string upgradeNote(const std::string& table, const FileDecl& from, const FileDecl& to,
                        const fs::path& copy) {
    auto missingFrom = [](const FileDecl& in, const FileDecl& other) {
        std::string names;
        for (const FieldDecl& f : in.fields) {
            if (other.fieldIndex(f.name) < 0) {
                names += (names.empty() ? "" : ", ") + f.name;
            }
        }
        return names.empty() ? std::string("none") : names;
    };
    return clockStamp(false) + ": table " + table +
           " converted from its stored declaration to the program's (fields dropped: " +
           missingFrom(from, to) + "; fields added: " + missingFrom(to, from) +
           "); the original file is kept as " + copy.filename().string() +
           " until a person removes it";
}

// Key of a note in the file table: "note:" and the name of the copy it speaks of, which no
// other upgrade of the file shares.
constexpr char kNotePrefix[] = "note:";

int storeNote(sqlite3* db, const std::string& key, const std::string& note) {
    Stmt s;
    int rc = prepare(
        db, "INSERT OR REPLACE INTO " + quoteId(native::kFileTable) + " VALUES (?1, ?2)", s);
    if (rc != SQLITE_OK) {
        return rc;
    }
    sqlite3_bind_text(s.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 2, note.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s.get());
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

thread_local std::string lastNote;  // native::lastUpgradeNote()

}  // namespace

std::optional<FileDecl> storedDeclaration(RecordFile& file) {
    clearError();
    if (file.isOpen()) {
        setError(kFileAlreadyOpen);
        return std::nullopt;
    }
    std::optional<ExistingFile> existing = openExisting(file, busyTimeoutOf(file), false);
    if (!existing) {
        return std::nullopt;
    }
    return std::move(existing->stored);
}

bool upgradeNativeTable(RecordFile& file) {
    clearError();
    lastNote.clear();
    if (file.isOpen()) {
        return failWith(kFileAlreadyOpen);
    }
    const FileDecl& decl = file.decl();
    if (std::optional<std::string> problem = declarationProblem(decl)) {
        return failWith(kInvalidRecordDeclaration, *problem);
    }
    std::optional<ExistingFile> existing = openExisting(file, busyTimeoutOf(file), true);
    if (!existing) {
        return false;
    }
    sqlite3* db = existing->db.get();
    const std::string& table = existing->table.name;
    // The conversion reads the columns the stored declaration names: a table that holds others,
    // or lacks some, would lose data or convert blanks. Such a file is left as it is.
    if (!checkColumns(db, table, existing->stored)) {
        return false;
    }
    bool sameFields =
        native::fieldPart(existing->stored.serialize()) == native::fieldPart(decl.serialize());
    if (sameFields && existing->table.declaration == decl.serialize()) {
        if (checkIndexes(db, decl, table)) {
            return true;  // nothing to do
        }
        clearError();
    }
    // Rebuilding keys changes no value, so its copy only guards the transaction and goes with
    // it. A conversion of records drops fields and turns values that do not convert exactly
    // into blanks: its copy of the original stays, dated, until a person removes it.
    const fs::path copy = sameFields ? fs::path(existing->loc.file.string() + ".upgrading")
                                     : keptCopyName(existing->loc.file);
    if (int rc = copyDatabase(db, copy, modeOf(existing->loc.file)); rc != SQLITE_OK) {
        removeCopy(copy);
        setError(kFileSystemError, std::to_string(rc),
                 "cannot copy the file to " + copy.string() + ": " + sqlite3_errstr(rc));
        return false;
    }
    const std::string note =
        sameFields ? std::string() : upgradeNote(table, existing->stored, decl, copy);
    int rc = exec(db, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
        rc = sameFields ? recreateIndexes(db, decl, table)
                        : convertTable(db, table, existing->stored, decl);
        if (rc == SQLITE_OK && sameFields) {
            rc = storeDeclaration(db, table, decl);
        }
        if (rc == SQLITE_OK && !sameFields) {
            rc = storeNote(db, kNotePrefix + copy.filename().string(), note);
        }
        if (rc == SQLITE_OK) {
            rc = exec(db, "COMMIT");
        }
    }
    if (rc != SQLITE_OK) {
        sqliteError(db, rc);
        int code = errorCode();
        std::string driverCode = driverErrorCode();
        std::string driverText = driverErrorText();
        exec(db, "ROLLBACK");
        existing->db.reset();
        removeCopy(copy);  // the rollback left the original as it was
        setError(code, driverCode, driverText);
        return false;
    }
    existing->db.reset();
    if (sameFields) {
        removeCopy(copy);
    } else {
        lastNote = note;
    }
    return true;
}

namespace {

// A read-only connection to the record file `path` opened by `owner`, for the functions that
// look into a file without its declaration; null with the error state set on failure.
Db openForLooking(const std::string& path, const std::string& owner) {
    clearError();
    native::Location loc = native::locate(path);
    std::error_code ec;
    if (fs::is_directory(loc.file, ec)) {
        failWith(kAccessDenied, loc.file.string() + " is a folder");
        return nullptr;
    }
    if (!fs::exists(loc.file, ec)) {
        failWith(kFileNotFound, loc.file.string());
        return nullptr;
    }
    Db db = openConnection(loc.file, true, false, native::kDefaultBusyTimeoutMs);
    if (!db || !checkRecordFile(db.get(), owner)) {
        return nullptr;
    }
    return db;
}

}  // namespace

std::optional<std::vector<std::string>> nativeTables(const std::string& path,
                                                     const std::string& owner) {
    Db db = openForLooking(path, owner);
    if (!db) {
        return std::nullopt;
    }
    Stmt s;
    int rc = prepare(db.get(),
                     "SELECT name FROM " + quoteId(native::kTablesTable) + " ORDER BY name", s);
    std::vector<std::string> names;
    while (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        names.push_back(columnText(s.get(), 0));
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        sqliteError(db.get(), rc);
        return std::nullopt;
    }
    return names;
}

namespace native {

std::vector<std::string> structureProblems(std::string_view name, bool quick, int limit) {
    const Location loc = locate(name);
    std::vector<std::string> problems;
    Db db = openConnection(loc.file, true, false, kDefaultBusyTimeoutMs);
    if (!db) {
        problems.push_back("SQLite error " + driverErrorCode() + ": " + driverErrorText());
        return problems;
    }
    Stmt s;
    int rc = prepare(db.get(),
                     std::string(quick ? "PRAGMA quick_check(" : "PRAGMA integrity_check(") +
                         std::to_string(std::max(limit, 1)) + ")",
                     s);
    while (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::string line = columnText(s.get(), 0);
        if (line != "ok") {
            problems.push_back(std::move(line));
        }
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        problems.push_back("SQLite error " + std::to_string(sqlite3_extended_errcode(db.get())) +
                           ": " + sqlite3_errmsg(db.get()));
    }
    return problems;
}

std::optional<std::vector<std::string>> fileNotes(const std::string& path,
                                                  const std::string& owner) {
    Db db = openForLooking(path, owner);
    if (!db) {
        return std::nullopt;
    }
    Stmt s;
    int rc = prepare(db.get(),
                     "SELECT value FROM " + quoteId(kFileTable) +
                         " WHERE substr(key, 1, length(?1)) = ?1 ORDER BY rowid",
                     s);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s.get(), 1, kNotePrefix, -1, SQLITE_STATIC);
    }
    std::vector<std::string> notes;
    while (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        notes.push_back(columnText(s.get(), 0));
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        sqliteError(db.get(), rc);
        return std::nullopt;
    }
    return notes;
}

std::optional<PageCheckKind> pageCheckKind(const std::string& path, const std::string& owner) {
    Db db = openForLooking(path, owner);  // it has read the header: the layer knows the salt
    if (!db) {
        return std::nullopt;
    }
    if (!pageChecked(db.get())) {
        return PageCheckKind::None;
    }
    return pageChecksSalted(db.get()) ? PageCheckKind::Salted : PageCheckKind::Older;
}

std::string lastUpgradeNote() {
    return lastNote;
}

}  // namespace native

}  // namespace platform::rf
