// The native record-file driver's storage layout on SQLite, shared by the driver's sources
// (record_file_native*.cpp, record_file_inspect.cpp), benchmarks and the tests that inspect or
// damage files on purpose; tools use record_file_inspect.h instead. Nothing here opens a
// RecordFile; the Driver interface is in record_file_internal.h, what the driver's sources share
// beyond the layout in record_file_native_store.h and record_file_native_codec.h, and the format
// is written up in docs/record-files.md.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record.h"

struct sqlite3;

namespace platform::rf::native {

// Meta tables every native file holds: one row per record table with its declaration
// (FileDecl::serialize()), and file-wide settings (the owner verifier, the format number).
inline constexpr char kTablesTable[] = "tavolen_tables";
inline constexpr char kFileTable[] = "tavolen_file";
// The collation of case-insensitive key components (text::foldCase of both sides).
inline constexpr char kNoCaseCollation[] = "TAVOLEN_NOCASE";

// How long an operation waits for another connection's lock before failing with kFileLocked.
// Writers hold the lock only while a statement or a record-file transaction runs, normally
// well under a second; 5 s rides out a long transaction of another workstation, yet a user
// facing a lock that is not coming back sees the error message instead of a frozen window.
// "Recover=N" changes it per file.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

// PBKDF2-HMAC-SHA256 rounds of the owner verifier. The verifier does not encrypt the data (the
// sqlite3 command reads any file); it only keeps the owner password from being recovered
// from the file, which matters because people reuse passwords. 100,000 rounds cost about
// 30-60 ms per open of a protected file on an ordinary desktop, which the application pays a
// handful of times per session, while every guess costs an attacker the same. The count is
// stored in the verifier, so raising it later keeps old files readable.
inline constexpr int kOwnerIterations = 100000;

// Where a record-file name points: the file (backslashes converted, letter case matched
// against the file system) and the table named after "\!" (lower-case; "" when none).
struct Location {
    std::filesystem::path file;
    std::string table;
};
Location locate(std::string_view name);

// Modes (before the umask) of the files create() makes; SQLite gives a file's journals the
// file's own mode. A file protected by an owner password (the security store, which holds the
// operators) is its owner's alone; other record files may also be read by the owner's group,
// which is how an installation lets its backup and support accounts read the data folder.
// SQLite's own default (0644) would let every account of the machine read a company's data.
inline constexpr unsigned kProtectedFileMode = 0600;
inline constexpr unsigned kRecordFileMode = 0640;

// Registers TAVOLEN_NOCASE on a connection; returns SQLite's result code. A connection that
// writes a table with a case-insensitive key must have it, or SQLite refuses the statement.
int registerCollation(sqlite3* db);

// Sets up a connection as every connection to a record file must be: extended result codes,
// double-quoted names that are no column refused instead of read as string literals (SQLite's
// default would read a column missing from a damaged table as its own name in every row), and
// the collation. Returns SQLite's result code.
int configureConnection(sqlite3* db);

// Whether reads decode rows on the fast path (default true): each column's limits taken once
// at open, the row checked whole, then stored into the buffer without the Record setters. Off,
// every row goes through the setters, as the rows the fast path is not sure of always do. For
// the tests that prove both decode alike and for benchmarks; process-wide.
void setFastRowDecoding(bool on);
bool fastRowDecoding();

// The statements that make a table and its indexes. Index names are "<table>_<key lower>";
// the open compares the index SQL stored in the file with createIndexSql() (kInvalidKeyLength
// when they differ, kKeyMustBeRebuilt when the index is missing).
std::string createTableSql(const FileDecl& decl, const std::string& table);
std::string indexName(const std::string& table, const KeyDecl& key);
std::string createIndexSql(const FileDecl& decl, const std::string& table, int key);

// The field lines of a serialized declaration (what kInvalidRecordDeclaration compares).
std::string fieldPart(std::string_view serialized);

// SQL identifier quoting: "name" with inner quotes doubled.
std::string quoteId(std::string_view name);

}  // namespace platform::rf::native
