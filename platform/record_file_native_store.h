// What the native driver's sources share about the file itself: SQLite handles and connections,
// files made whole before they get their name, the owner verifier, the checks of a file against
// a declaration and the whole-file helpers (key rebuild). Defined in record_file_native_store.cpp
// (busyTimeoutOf() in record_file_native.cpp). Only record_file_native*.cpp and
// record_file_inspect.cpp include this; it never reads or writes records (the row codec is
// record_file_native_codec.h).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/record_file.h"
#include "platform/record_file_native_internal.h"

namespace platform::rf::native {

// --- names and texts of the file ---------------------------------------------------------

// The name SQL uses for the row number; field columns may not take it (or its aliases).
inline constexpr char kRowid[] = "_rowid_";
// Key of the owner verifier and of the format number in the file table.
inline constexpr char kOwnerKey[] = "owner";
inline constexpr char kFormatKey[] = "format";
// Key and value in the file table of a file whose pages carry checks (record_file_checksum.h).
inline constexpr char kChecksKey[] = "checks";
inline constexpr char kChecksPages[] = "pages";
// The driver's text for a page that fails its check (SQLite's own says only "disk I/O error").
inline constexpr char kPageCheckFailed[] =
    "a page of the file does not match its check: it was changed outside the record-file "
    "driver or damaged on disk";
// Layout version of the meta tables, for a future change of them.
inline constexpr char kFormatVersion[] = "1";

// ASCII letters of `s` in lower case (table and column names).
std::string lowerAscii(std::string_view s);
// The SQL of key component `component` of `key`, with its collation; and the term that leaves
// out the records whose every component of `key` is blank (excludeBlank keys).
std::string componentExpr(const FileDecl& decl, const KeyDecl& key, std::size_t component);
std::string notBlankExpr(const FileDecl& decl, const KeyDecl& key);
// The column type of a field in the STRICT table.
std::string_view sqlType(const FieldDecl& f);

// --- SQLite handles ----------------------------------------------------------------------

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbDeleter>;

// Prepares `sql` into `out` (SQLITE_PREPARE_PERSISTENT when `persistent`); SQLite's result.
int prepare(sqlite3* db, const std::string& sql, Stmt& out, bool persistent = false);
// Runs `sql` (one or more statements); SQLite's result.
int exec(sqlite3* db, const std::string& sql);
// The text of `column` of the row `s` stands on; "" for NULL.
std::string columnText(sqlite3_stmt* s, int column);

// The runtime code for a SQLite result (see docs/record-files.md for the table).
int codeFor(int rc);
// Sets the error state from a SQLite result (and `db`'s message); returns false.
bool sqliteError(sqlite3* db, int rc);
// Sets the error state to `code` with `text` as the driver's text; returns false.
bool failWith(int code, std::string text = {});

// The name SQLite is given for `file` ("./" before a relative name).
std::string sqlitePath(const std::filesystem::path& file);
// The folder SQLite makes `file`'s journals in.
std::filesystem::path folderOf(const std::filesystem::path& file);
// Whether this process can write `file` and its folder.
bool writable(const std::filesystem::path& file);
// A connection set up as every connection of ours must be, with the busy timeout; null with
// the error state set on failure.
Db openConnection(const std::filesystem::path& file, bool readOnly, bool create, int busyMs);

// --- files made whole before they get their name ----------------------------------------

// Removes the temporaries that gone processes of this machine left beside `file`.
void removeStaleTemporaries(const std::filesystem::path& file);
// Gives the whole file `from` the name `to` unless `to` exists; 0 or the errno (EEXIST).
int placeNew(const std::filesystem::path& from, const std::filesystem::path& to);

// A temporary being made for a file. Removed with its journals when destroyed, unless
// placed().
class Temporary {
  public:
    std::filesystem::path path;  // the temporary's own name

    Temporary(std::filesystem::path p, int fd) : path(std::move(p)), fd_(fd) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    Temporary(Temporary&& other) noexcept;
    ~Temporary();

    // Once every connection to it is closed: checks that SQLite left no journal or WAL beside
    // it (whose content would be lost with the name) and flushes it to disk. False with the
    // error state set when either fails.
    bool finish();
    void placed() { placed_ = true; }

  private:
    int fd_ = -1;          // the temporary, open since it was made (for the flush)
    bool placed_ = false;  // given its final name: the destructor leaves it
};

// Makes an empty temporary for `final` with `mode`; nullopt with the error state set.
std::optional<Temporary> makeTemporary(const std::filesystem::path& final, unsigned mode);

// --- the owner verifier ------------------------------------------------------------------

// "pbkdf2-sha256$<rounds>$<salt hex>$<hash hex>"; nullopt when no random salt can be had.
std::optional<std::string> makeVerifier(const std::string& password);

// --- checks of a file against a declaration ---------------------------------------------

enum class FileKind { Record, Empty, Foreign };

// What the database holds; nullopt with the error state set on failure.
std::optional<FileKind> fileKind(sqlite3* db);
// The pages of the main database of `db`; -1 when they cannot be counted.
std::int64_t pageCount(sqlite3* db);
// Checks that the file is a record file and that `owner` opens it (see the definition).
bool checkRecordFile(sqlite3* db, const std::string& owner, bool emptyIsMissing = false);

struct TableInfo {
    std::string name;         // the table in the file
    std::string declaration;  // its stored declaration text
};

// The table `loc` names; nullopt with the error state set (kFileNotFound when there is none).
std::optional<TableInfo> findTable(sqlite3* db, const Location& loc, const FileDecl& decl);
// Every declared key has its index, stored as the declaration makes it.
bool checkIndexes(sqlite3* db, const FileDecl& decl, const std::string& table);
// `table` holds exactly the columns `decl` makes, each of the declared kind.
bool checkColumns(sqlite3* db, const std::string& table, const FileDecl& decl);
// Why a declaration cannot be stored natively; nullopt when it can.
std::optional<std::string> declarationProblem(const FileDecl& decl);
// Whether `table` may not name a record table (the meta tables, SQLite's own).
bool reservedTable(const std::string& table);
// Drops every index of `table` and creates the declared ones, in the caller's transaction.
int recreateIndexes(sqlite3* db, const FileDecl& decl, const std::string& table);
// Stores `decl` as `table`'s declaration; SQLite's result.
int storeDeclaration(sqlite3* db, const std::string& table, const FileDecl& decl);

// --- whole-file helpers ----------------------------------------------------------------

struct ExistingFile {
    Db db;           // the connection (exclusive when opened for writing)
    Location loc;    // where the file is
    TableInfo table; // the table the name selects
    FileDecl stored; // its stored declaration
};

// Opens an existing record file for an operation on the whole file; nullopt with the error
// state set on failure.
std::optional<ExistingFile> openExisting(RecordFile& file, int busyMs, bool write);
// True when every row of `table` reads without its indexes.
bool tableReadable(sqlite3* db, const std::string& table);
// Drops and recreates every index of `table` as `decl` declares them and stores `decl`; false
// with the error state set on failure.
bool rebuildIndexes(sqlite3* db, const std::string& table, const FileDecl& decl);

// The lock wait of `file`'s native driver ("Recover=N"), kDefaultBusyTimeoutMs for a file of
// another driver. In record_file_native.cpp.
int busyTimeoutOf(RecordFile& file);

}  // namespace platform::rf::native
