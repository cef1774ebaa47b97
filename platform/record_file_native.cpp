// The native record-file driver: one SQLite database per record file, one table per record
// table, an index per key, the declaration and the owner verifier in meta tables. It never
// writes a file that is not a record file of ours (another program's database, random bytes)
// and never leaves a half-made table behind. The format and its decisions are in
// docs/record-files.md; the shared layout helpers in record_file_native_internal.h; the
// common RecordFile checks in record_file.cpp.
//
// Design notes
//  1. A NativeDriver is closed (db_ == nullptr) or open on one connection and one table
//     (table_); open() enters that state only after the file, the owner, the stored fields and
//     every declared index have been checked, close() leaves it and finalizes every statement.
//  2. Reading keeps a position (anchor_): the start of the order, key values (setPosition),
//     or the last row read. next()/previous() continue from it; a streaming statement
//     (cursor_) stays prepared and stepping while reads go the same way, so a sequential read
//     costs one sqlite3_step per record. A seek is split into phases (equal prefix and one
//     range term each) because SQLite cannot seek an index with a collated row value.
//  3. cursor_ holds a read snapshot while it steps. Every write, transaction change and order
//     change resets it first (resetCursor()): a connection that writes while holding an older
//     snapshot would fail at once with SQLITE_BUSY_SNAPSHOT, and a reader must see its own
//     writes. The position survives a reset because it is kept as values, not as the cursor.
//  4. The current record (current_) is the rowid that put()/erase() act on; reads and get()
//     set it, add() sets it to the new row, erase() clears it. get() does not move the
//     reading position.
//  5. A row is decoded into scratch_ and swapped into the buffer only when every value fits
//     the declaration, so a failed read (kInvalidValue) leaves the buffer as it was.
//     decodeRow() decodes on the fast path (decodeRowFast(): each column's limits taken once at
//     open into decoders_, values stored without the Record setters) and hands a row it is not
//     sure of (NULL, a value that does not fit, a record with null marks) to the setters
//     (decodeRecord()). The fast path never refuses a row itself, so every refusal and its
//     text are the setters' own; its limits are proven against the setters at open, and a
//     declaration with a column whose limits do not prove always takes the setters
//     (fastRows_ false). Every value's storage class is checked, in STRICT tables too: STRICT
//     holds only while a record is intact, and a damaged record in a file without page checks
//     must not pass a text off as a number.
//  6. The connection's page cache is kReadCacheKiB from open() and kWriteCacheKiB from the
//     first operation that writes (useWriteCache() sets writeCache_); it does not shrink back
//     while the file is open.
//  7. A file is never seen half-made under its own name. create() makes a missing file whole
//     under a temporary name and gives it its name with a rename that never replaces a file
//     (createNew(), placeNew()); it adds a table to an existing file, or finishes a file that
//     holds nothing at all (FileKind::Empty: what a create of an earlier version left when
//     killed), in one transaction (createIn()). open() reports such an empty file missing
//     (kFileNotFound), so the guarded open creates it as it creates a missing one.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>
#include <variant>

#include "platform/calendar.h"
#include "platform/path.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_native_internal.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::rf {

namespace native {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Compares two UTF-8 texts by text::foldCase. ASCII runs are compared in place; the rest of
// both texts is folded only from the first non-ASCII byte on, which keeps ordinary keys
// free of allocations. Equal folds compare equal, so "AÇÃO" and "ação" are one key value.
int compareNoCase(void*, int lengthA, const void* dataA, int lengthB, const void* dataB) {
    const auto* a = static_cast<const unsigned char*>(dataA);
    const auto* b = static_cast<const unsigned char*>(dataB);
    // Not std::tolower: it consults the locale on every call, and this runs for every key
    // comparison of every index search.
    auto lowerByte = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    int i = 0;
    while (i < lengthA && i < lengthB && a[i] < 0x80 && b[i] < 0x80) {
        int ca = lowerByte(a[i]);
        int cb = lowerByte(b[i]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++i;
    }
    if (i == lengthA || i == lengthB) {
        return (lengthA - i) - (lengthB - i) < 0 ? -1 : (lengthA == lengthB ? 0 : 1);
    }
    int c = text::compareIgnoreCase(
        std::string_view(reinterpret_cast<const char*>(a + i), static_cast<std::size_t>(lengthA - i)),
        std::string_view(reinterpret_cast<const char*>(b + i), static_cast<std::size_t>(lengthB - i)));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The expression of a key component in index, order and comparison: the quoted column with
// the case-insensitive collation when the key asks for it and the field is a text.
std::string componentExpr(const FileDecl& decl, const KeyDecl& key, std::size_t component) {
    const FieldDecl& f =
        decl.fields[static_cast<std::size_t>(decl.fieldIndex(key.components[component]))];
    std::string expr = quoteId(f.columnName());
    if (key.noCase && f.isText()) {
        expr += std::string(" COLLATE ") + kNoCaseCollation;
    }
    return expr;
}

// "NOT (every component blank)": the partial-index condition of a key that leaves blank
// entries out. Must be textually the same in the index and in the queries, or SQLite will
// not use the partial index.
std::string notBlankExpr(const FileDecl& decl, const KeyDecl& key) {
    std::string expr = "NOT (";
    for (std::size_t i = 0; i < key.components.size(); ++i) {
        const FieldDecl& f =
            decl.fields[static_cast<std::size_t>(decl.fieldIndex(key.components[i]))];
        std::string column = quoteId(f.columnName());
        if (i > 0) {
            expr += " AND ";
        }
        if (f.type == FieldType::String) {
            expr += column + " = ''";  // stored clipped
        } else if (f.type == FieldType::CString) {
            expr += "rtrim(" + column + ", ' ') = ''";
        } else {
            expr += column + " = 0";
        }
    }
    return expr + ")";
}

std::string_view sqlType(const FieldDecl& f) {
    switch (f.type) {
        case FieldType::Real:
            return "REAL";
        case FieldType::String:
        case FieldType::CString:
            return "TEXT";
        default:
            return "INTEGER";
    }
}

}  // namespace

std::string quoteId(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

Location locate(std::string_view name) {
    std::string converted = path::fromWindows(name);
    Location loc;
    std::size_t bang = converted.rfind("/!");
    if (bang != std::string::npos && converted.find('/', bang + 2) == std::string::npos) {
        loc.table = lowerAscii(converted.substr(bang + 2));
        converted.erase(bang);
    }
    loc.file = path::findCaseInsensitive(converted);
    return loc;
}

int registerCollation(sqlite3* db) {
    return sqlite3_create_collation_v2(db, kNoCaseCollation, SQLITE_UTF8, nullptr, compareNoCase,
                                       nullptr);
}

int configureConnection(sqlite3* db) {
    sqlite3_extended_result_codes(db, 1);
    for (int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
        if (int rc = sqlite3_db_config(db, option, 0, nullptr); rc != SQLITE_OK) {
            return rc;
        }
    }
    return registerCollation(db);
}

std::string createTableSql(const FileDecl& decl, const std::string& table) {
    std::string sql = "CREATE TABLE " + quoteId(table) + " (";
    bool first = true;
    for (const FieldDecl& f : decl.fields) {
        for (int e = 0; e < f.dim; ++e) {
            sql += first ? "" : ", ";
            first = false;
            sql += quoteId(f.columnName(e)) + " " + std::string(sqlType(f)) + " NOT NULL DEFAULT " +
                   (f.isText() ? "''" : "0");
        }
    }
    return sql + ") STRICT";
}

std::string indexName(const std::string& table, const KeyDecl& key) {
    return table + "_" + lowerAscii(key.name);
}

std::string createIndexSql(const FileDecl& decl, const std::string& table, int keyIndex) {
    const KeyDecl& key = decl.keys[static_cast<std::size_t>(keyIndex)];
    std::string sql = std::string("CREATE ") + (key.unique || key.primary ? "UNIQUE " : "") +
                      "INDEX " + quoteId(indexName(table, key)) + " ON " + quoteId(table) + " (";
    for (std::size_t i = 0; i < key.components.size(); ++i) {
        sql += (i ? ", " : "") + componentExpr(decl, key, i);
    }
    sql += ")";
    if (key.excludeBlank) {
        sql += " WHERE " + notBlankExpr(decl, key);
    }
    return sql;
}

std::string fieldPart(std::string_view serialized) {
    std::string out;
    std::size_t start = 0;
    while (start < serialized.size()) {
        std::size_t end = serialized.find('\n', start);
        if (end == std::string_view::npos) {
            end = serialized.size();
        }
        std::string_view line = serialized.substr(start, end - start);
        if (line.substr(0, 6) == "field\t") {
            out.append(line).append("\n");
        }
        start = end + 1;
    }
    return out;
}

}  // namespace native

namespace {

using native::lowerAscii;
using native::quoteId;

// The name SQL uses for the row number; field columns may not take it (or its aliases).
constexpr char kRowid[] = "_rowid_";
// Key of the owner verifier and of the format number in the file table.
constexpr char kOwnerKey[] = "owner";
constexpr char kFormatKey[] = "format";
// Key and value in the file table of a file whose pages carry checks (record_file_checksum.h).
constexpr char kChecksKey[] = "checks";
constexpr char kChecksPages[] = "pages";
// The driver's text for a page that fails its check (SQLite's own says only "disk I/O error").
constexpr char kPageCheckFailed[] =
    "a page of the file does not match its check: it was changed outside the record-file "
    "driver or damaged on disk";
// Layout version of the meta tables, for a future change of them.
constexpr char kFormatVersion[] = "1";
constexpr char kVerifierScheme[] = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Page cache of an open file, in KiB: kReadCacheKiB from the open, kWriteCacheKiB from its first
// write on (NativeDriver::useWriteCache()). SQLite's default (2 MiB) makes a file of a few
// hundred thousand records with two or three indexes go back to the operating system for index
// pages on every add; 8 MiB keeps the upper levels of every index cached. The cache fills only
// as pages are used, so a small file costs no more than its size; the application keeps a few
// dozen files open at most. But filling it is not free: its pages are memory the process takes
// anew for every open (25-40 ms for 8 MiB on the development machine's virtual machine, about
// 4 % of reading a million records), and a file that is only read gains little from it: a scan
// reads no page twice, and the upper levels of the table and of an index of a million records
// (some 250 pages) fit in SQLite's default. Hence the default until the file is written.
constexpr int kReadCacheKiB = 2048;
constexpr int kWriteCacheKiB = 8192;

// --- SQLite handles -----------------------------------------------------------------------

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbDeleter>;

int prepare(sqlite3* db, const std::string& sql, Stmt& out, bool persistent = false) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
    out.reset(s);
    return rc;
}

int exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string columnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

// The runtime code for a SQLite result (see docs/record-files.md for the table).
int codeFor(int rc) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kFileLocked;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return kInvalidDataFile;
        case SQLITE_IOERR:
            return rc == SQLITE_IOERR_DATA ? kInvalidDataFile : kFileSystemError;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return kAccessDenied;
        case SQLITE_CONSTRAINT:
            if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
                return kDuplicateKey;
            }
            if (rc == SQLITE_CONSTRAINT_NOTNULL || rc == SQLITE_CONSTRAINT_DATATYPE) {
                return kInvalidValue;
            }
            return kFileSystemError;
        default:
            return kFileSystemError;
    }
}

// Sets the error state from a SQLite result; returns false for `return fail(...)`.
bool sqliteError(sqlite3* db, int rc) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (rc == SQLITE_IOERR_DATA ||
        (db != nullptr && sqlite3_extended_errcode(db) == SQLITE_IOERR_DATA)) {
        text = kPageCheckFailed;
    }
    setError(codeFor(rc), std::to_string(rc), text);
    return false;
}

bool failWith(int code, std::string text = {}) {
    setError(code, "", std::move(text));
    return false;
}

// The name SQLite is given for a file: a relative name gets "./" in front, so that names
// SQLite reads specially (":memory:", "file:...", "") always mean a file of that name.
std::string sqlitePath(const fs::path& file) {
    return file.is_absolute() ? file.string() : "./" + file.string();
}

// The folder SQLite makes a file's journals in.
fs::path folderOf(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// Whether this process can write `file` through SQLite: the file itself, and its folder, where
// the journals are made.
bool writable(const fs::path& file) {
    return ::access(file.c_str(), W_OK) == 0 && ::access(folderOf(file).c_str(), W_OK) == 0;
}

// Whether a read-only connection must tell SQLite the file is immutable. A WAL file cannot be
// read without its shared-memory file, which SQLite cannot make in a folder it may not write;
// in such a folder nobody can write the file either (a writer needs its journal there), so
// reading it as immutable gives what is in it, as long as no journal or WAL left beside it
// holds changes that reading it as immutable would miss.
bool readAsImmutable(const fs::path& file) {
    if (::access(folderOf(file).c_str(), W_OK) == 0) {
        return false;
    }
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (fs::exists(file.string() + suffix, ec) || ec) {
            return false;
        }
    }
    return true;
}

// A "file:" URI for `file` with `query`: every byte but unreserved ones and '/' percent-encoded,
// so that a name holding '?', '#' or '%' still means that file.
std::string fileUri(const fs::path& file, std::string_view query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    std::string uri = "file:";
    for (unsigned char c : (ec ? file : absolute).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + "?" + std::string(query);
}

// Opens a connection set up as every connection of ours must be (native::configureConnection)
// with the busy timeout. A read-only connection to a file in a folder this process cannot write
// reads it as immutable when that is safe (readAsImmutable). Sets the error state and returns
// null on failure.
Db openConnection(const fs::path& file, bool readOnly, bool create, int busyMs) {
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    std::string name = sqlitePath(file);
    if (readOnly && readAsImmutable(file)) {
        name = fileUri(file, "immutable=1");
        flags |= SQLITE_OPEN_URI;
    }
    if (int rc = native::installPageChecks(); rc != SQLITE_OK) {
        sqliteError(nullptr, rc);
        return nullptr;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        sqliteError(db.get(), rc);
        if (rc == SQLITE_CANTOPEN) {
            setError(fs::is_directory(file) ? kAccessDenied : kFileSystemError, std::to_string(rc),
                     db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
        }
        return nullptr;
    }
    rc = native::configureConnection(db.get());
    if (rc != SQLITE_OK) {
        sqliteError(db.get(), rc);
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), busyMs);
    return db;
}

// --- files made whole before they get their name -------------------------------------------
//
// A file this driver makes (a new record file, the upgrade's copy) is built under a temporary
// name beside it, "<name>.creating-<host>-<pid>-<8 hex>", and given its name only when whole:
// a process killed while making it leaves no half-made file that a later start would take for
// a damaged one. The temporary does not end in the file's extension, so nothing that looks for
// data files by pattern takes it for one; removeStaleTemporaries() clears those of processes
// of this machine that are gone.

constexpr char kTemporaryMark[] = ".creating-";

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "host";
    }
    std::string host(name);
    std::replace(host.begin(), host.end(), '/', '_');
    return host;
}

// Removes the temporaries (and their journals) that processes of this machine which no longer
// run left in `file`'s folder. One of another machine sharing the folder, or of a process
// still running, is left alone: it may be being made right now.
void removeStaleTemporaries(const fs::path& file) {
    const std::string host = hostName();
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(file), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        const std::size_t mark = name.find(kTemporaryMark);
        if (mark == std::string::npos) {
            continue;
        }
        std::string rest = name.substr(mark + std::strlen(kTemporaryMark));
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            const std::size_t n = std::strlen(suffix);
            if (rest.size() > n && rest.compare(rest.size() - n, n, suffix) == 0) {
                rest.resize(rest.size() - n);
                break;
            }
        }
        // <host>-<pid>-<8 hex>
        const std::size_t lastDash = rest.rfind('-');
        if (lastDash == std::string::npos || lastDash == 0 || rest.size() - lastDash != 9) {
            continue;
        }
        const std::size_t pidDash = rest.rfind('-', lastDash - 1);
        if (pidDash == std::string::npos || rest.compare(0, pidDash, host) != 0 ||
            pidDash != host.size()) {
            continue;
        }
        long pid = 0;
        const char* first = rest.data() + pidDash + 1;
        const char* last = rest.data() + lastDash;
        auto [end2, error] = std::from_chars(first, last, pid);
        if (error != std::errc() || end2 != last || pid <= 0 || pid == ::getpid() ||
            ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

// Flushes a folder's entries, so that a name just given survives a power cut. A file system
// that cannot sync folders is not an error: the file itself is on disk already.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Gives the whole file `from` the name `to` unless `to` exists; 0 or the errno (EEXIST when it
// exists). Never replaces a file: the rename refuses to, or, on a file system without that, a
// hard link does (then the temporary name goes). On one without either, the name is claimed
// empty with O_EXCL and the file renamed onto that claim: a process killed in between leaves
// an empty file, which create() finishes. Then the folder is flushed.
int placeNew(const fs::path& from, const fs::path& to) {
    int error = 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            error = 0;
            if (::link(from.c_str(), to.c_str()) == 0) {
                ::unlink(from.c_str());
            } else if (errno == EEXIST) {
                error = EEXIST;
            } else {
                int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (claim < 0) {
                    error = errno;
                } else {
                    ::close(claim);
                    if (::rename(from.c_str(), to.c_str()) != 0) {
                        error = errno;
                        ::unlink(to.c_str());
                    }
                }
            }
        }
    }
    if (error == 0) {
        syncFolder(folderOf(to));
    }
    return error;
}

// A temporary being made for `final` (see above). Removed with its journals when destroyed,
// unless placed().
class Temporary {
  public:
    fs::path path;

    Temporary(fs::path p, int fd) : path(std::move(p)), fd_(fd) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    Temporary(Temporary&& other) noexcept : path(std::move(other.path)), fd_(other.fd_) {
        other.fd_ = -1;
        other.placed_ = true;
    }
    ~Temporary() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!placed_) {
            std::error_code ec;
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                fs::remove(path.string() + suffix, ec);
            }
        }
    }

    // Once every connection to it is closed: checks that SQLite left no journal or WAL beside
    // it (whose content would be lost with the name) and flushes it to disk. False with the
    // error state set when either fails.
    bool finish() {
        std::error_code ec;
        fs::remove(path.string() + "-shm", ec);
        for (const char* suffix : {"-wal", "-journal"}) {
            if (fs::exists(path.string() + suffix, ec) || ec) {
                return failWith(kFileSystemError,
                                "SQLite left " + path.string() + suffix + " behind");
            }
        }
        if (::fsync(fd_) != 0) {
            int error = errno;
            return failWith(kFileSystemError,
                            "cannot flush " + path.string() + ": " + std::strerror(error));
        }
        return true;
    }
    void placed() { placed_ = true; }

  private:
    int fd_ = -1;
    bool placed_ = false;
};

// Makes an empty temporary for `final` with `mode` (the umask can only narrow it); nullopt
// with the error state set when the folder refuses it.
std::optional<Temporary> makeTemporary(const fs::path& final, unsigned mode) {
    static std::atomic<std::uint32_t> counter{0};
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint32_t random = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) {
            random = counter++ ^ static_cast<std::uint32_t>(::time(nullptr));
        }
        char tail[16];
        std::snprintf(tail, sizeof tail, "%08x", random);
        fs::path path = final.string() + kTemporaryMark + hostName() + "-" +
                        std::to_string(::getpid()) + "-" + tail;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return std::optional<Temporary>(std::in_place, std::move(path), fd);
        }
        if (errno != EEXIST) {
            int error = errno;
            failWith(error == EACCES || error == EPERM || error == EROFS ? kAccessDenied
                                                                         : kFileSystemError,
                     "cannot create " + final.string() + ": " + std::strerror(error));
            return std::nullopt;
        }
    }
    failWith(kFileSystemError, "cannot create " + final.string() + ": no free temporary name");
    return std::nullopt;
}

// --- the owner verifier -------------------------------------------------------------------

std::string hex(const unsigned char* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::optional<std::vector<unsigned char>> unhex(std::string_view text) {
    if (text.size() % 2) {
        return std::nullopt;
    }
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc() || end != text.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return out;
}

bool derive(const std::string& password, const unsigned char* salt, int saltBytes, int iterations,
            unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, saltBytes,
                             iterations, EVP_sha256(), kHashBytes, out) == 1;
}

// "pbkdf2-sha256$<rounds>$<salt hex>$<hash hex>"; nullopt when no random salt can be had.
std::optional<std::string> makeVerifier(const std::string& password) {
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt, kSaltBytes) != 1 ||
        !derive(password, salt, kSaltBytes, native::kOwnerIterations, hash)) {
        return std::nullopt;
    }
    return std::string(kVerifierScheme) + "$" + std::to_string(native::kOwnerIterations) + "$" +
           hex(salt, kSaltBytes) + "$" + hex(hash, kHashBytes);
}

// 1 when the password matches, 0 when not, -1 when the verifier is malformed.
int checkVerifier(const std::string& verifier, const std::string& password) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = verifier.find('$', start);
        parts.push_back(verifier.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 1;
    }
    int iterations = 0;
    if (parts.size() != 4 || parts[0] != kVerifierScheme ||
        std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations).ec !=
            std::errc() ||
        iterations < 1 || iterations > 10000000) {
        return -1;
    }
    auto salt = unhex(parts[2]);
    auto expected = unhex(parts[3]);
    if (!salt || salt->empty() || !expected || expected->size() != kHashBytes) {
        return -1;
    }
    unsigned char hash[kHashBytes];
    if (!derive(password, salt->data(), static_cast<int>(salt->size()), iterations, hash)) {
        return -1;
    }
    return CRYPTO_memcmp(hash, expected->data(), kHashBytes) == 0 ? 1 : 0;
}

// --- checks shared by open, create and the file-level functions ---------------------------

enum class FileKind { Record, Empty, Foreign };

// What the database holds: our meta tables, nothing at all, or something else. Empty is a
// database with no schema object at all (so no record either): 0 bytes, or what a create cut
// short leaves; create() finishes such a file. Sets the error state (kInvalidDataFile for
// random bytes, kFileLocked, ...) and returns nullopt on failure.
std::optional<FileKind> fileKind(sqlite3* db) {
    Stmt s;
    int rc = prepare(db,
                     "SELECT sum(type = 'table' AND name IN ('" +
                         std::string(native::kTablesTable) + "', '" + native::kFileTable +
                         "')), count(*) FROM sqlite_master",
                     s);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s.get());
    }
    if (rc != SQLITE_ROW) {
        sqliteError(db, rc);
        return std::nullopt;
    }
    std::int64_t ours = sqlite3_column_int64(s.get(), 0);
    std::int64_t all = sqlite3_column_int64(s.get(), 1);
    if (ours == 2) {
        return FileKind::Record;
    }
    return all == 0 ? FileKind::Empty : FileKind::Foreign;
}

// The pages of the main database of `db`; -1 when they cannot be counted.
std::int64_t pageCount(sqlite3* db) {
    Stmt s;
    if (prepare(db, "PRAGMA page_count", s) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW) {
        return -1;
    }
    return sqlite3_column_int64(s.get(), 0);
}

// The driver's text for an empty file (FileKind::Empty) that open() reports missing.
constexpr char kHalfMade[] =
    "the file holds no table: its creation was cut short, and creating it finishes it";

// Checks that the file is a record file and that `owner` opens it. kInvalidDataFile for
// anything that is not one of our files; kAccessDenied for a wrong owner password. An empty
// file (FileKind::Empty) is kFileNotFound when `emptyIsMissing` (what open() reports, so that
// the guarded open creates it as it creates a missing file), else kInvalidDataFile; both with
// the text kHalfMade.
bool checkRecordFile(sqlite3* db, const std::string& owner, bool emptyIsMissing = false) {
    std::optional<FileKind> kind = fileKind(db);
    if (!kind) {
        return false;
    }
    if (*kind == FileKind::Empty) {
        return failWith(emptyIsMissing ? kFileNotFound : kInvalidDataFile, kHalfMade);
    }
    if (*kind != FileKind::Record) {
        return failWith(kInvalidDataFile, "not a record file");
    }
    Stmt s;
    int rc = prepare(db, "SELECT value FROM " + quoteId(native::kFileTable) + " WHERE key = ?1", s);
    if (rc != SQLITE_OK) {
        return sqliteError(db, rc);
    }
    // A file made with page checks must still reserve their room: a header changed to reserve
    // none would otherwise be read without them.
    sqlite3_bind_text(s.get(), 1, kChecksKey, -1, SQLITE_STATIC);
    rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW && columnText(s.get(), 0) == kChecksPages && !native::pageChecked(db)) {
        return failWith(kInvalidDataFile,
                        "the file was made with page checks, its header no longer keeps them");
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return sqliteError(db, rc);
    }
    sqlite3_reset(s.get());
    sqlite3_bind_text(s.get(), 1, kOwnerKey, -1, SQLITE_STATIC);
    rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) {
        return true;  // no verifier: any owner opens the file
    }
    if (rc != SQLITE_ROW) {
        return sqliteError(db, rc);
    }
    switch (checkVerifier(columnText(s.get(), 0), owner)) {
        case 1:
            return true;
        case 0:
            return failWith(kAccessDenied, "wrong owner password");
        default:
            return failWith(kInvalidDataFile, "owner verifier is damaged");
    }
}

struct TableInfo {
    std::string name;         // the table in the file
    std::string declaration;  // its stored declaration text
};

// The table `loc` names (or the declaration's prefix; or, when the file holds exactly one
// record table and none was named, that one). kFileNotFound when there is none.
std::optional<TableInfo> findTable(sqlite3* db, const native::Location& loc, const FileDecl& decl) {
    std::string wanted = loc.table.empty() ? lowerAscii(decl.prefix) : loc.table;
    Stmt s;
    int rc = prepare(db,
                     "SELECT name, declaration FROM " + quoteId(native::kTablesTable) +
                         " WHERE name = ?1 OR ?2 ORDER BY name = ?1 DESC LIMIT 2",
                     s);
    if (rc != SQLITE_OK) {
        sqliteError(db, rc);
        return std::nullopt;
    }
    sqlite3_bind_text(s.get(), 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.get(), 2, loc.table.empty() ? 1 : 0);
    std::vector<TableInfo> found;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        found.push_back({columnText(s.get(), 0), columnText(s.get(), 1)});
    }
    if (rc != SQLITE_DONE) {
        sqliteError(db, rc);
        return std::nullopt;
    }
    if (!found.empty() && (found[0].name == wanted || found.size() == 1)) {
        return found[0];
    }
    // A table the schema holds but the declarations do not list is damage, not a missing table:
    // the guarded open creates a missing table, which would put an empty one in its place.
    Stmt schema;
    rc = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = ?1",
                 schema);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(schema.get(), 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(schema.get());
    }
    if (rc == SQLITE_ROW) {
        failWith(kInvalidDataFile, "table " + wanted + " is in the file, its declaration is not");
    } else if (rc != SQLITE_DONE) {
        sqliteError(db, rc);
    } else {
        setError(kFileNotFound, "", "no table " + wanted + " in the file");
    }
    return std::nullopt;
}

// The stored SQL of an index, "" when it is missing; nullopt (error set) on failure.
std::optional<std::string> storedIndexSql(sqlite3* db, const std::string& name) {
    Stmt s;
    int rc = prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", s);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(s.get());
    }
    if (rc == SQLITE_ROW) {
        return columnText(s.get(), 0);
    }
    if (rc == SQLITE_DONE) {
        return std::string();
    }
    sqliteError(db, rc);
    return std::nullopt;
}

// Every declared key has its index, stored as the declaration makes it: kKeyMustBeRebuilt for
// a missing one, kInvalidKeyLength for one stored differently.
bool checkIndexes(sqlite3* db, const FileDecl& decl, const std::string& table) {
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
        if (decl.keys[k].components.empty()) {
            continue;  // a work key without components has no index
        }
        std::string name = native::indexName(table, decl.keys[k]);
        std::optional<std::string> stored = storedIndexSql(db, name);
        if (!stored) {
            return false;
        }
        if (stored->empty()) {
            return failWith(kKeyMustBeRebuilt, "index " + name + " is missing");
        }
        if (*stored != native::createIndexSql(decl, table, static_cast<int>(k))) {
            return failWith(kInvalidKeyLength, "index " + name + " differs from the declaration");
        }
    }
    return true;
}

// SQLite's affinity of a declared column type, by SQLite's own rules in their order: what
// decides the kind of value a column gives back.
enum class Affinity { Integer, Text, Blob, Real, Numeric };

Affinity affinityOf(std::string_view declared) {
    std::string type(declared);
    for (char& c : type) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
    if (has("INT")) {
        return Affinity::Integer;
    }
    if (has("CHAR") || has("CLOB") || has("TEXT")) {
        return Affinity::Text;
    }
    if (has("BLOB") || type.empty()) {
        return Affinity::Blob;
    }
    if (has("REAL") || has("FLOA") || has("DOUB")) {
        return Affinity::Real;
    }
    return Affinity::Numeric;
}

// Checks that `table` holds exactly the columns `decl` makes, each of the declared kind (by
// affinity, so that a table made by hand with "INT" or "VARCHAR(20)" passes). Read through the
// declaration, a missing column would come back blank (or, with SQLite's lenient quoting, as
// its own name), and a column the declaration does not know would be lost by the next upgrade:
// either fails with kInvalidRecordDeclaration and a text naming the column. A table that is
// not there at all is damage (kInvalidDataFile).
bool checkColumns(sqlite3* db, const std::string& table, const FileDecl& decl) {
    struct StoredColumn {
        std::string name;
        std::string type;
    };
    std::map<std::string, StoredColumn> stored;  // by lower-case name
    {
        Stmt s;
        int rc = prepare(db, "SELECT name, type FROM pragma_table_info(?1)", s);
        if (rc != SQLITE_OK) {
            return sqliteError(db, rc);
        }
        sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            std::string name = columnText(s.get(), 0);
            stored[lowerAscii(name)] = {name, columnText(s.get(), 1)};
        }
        if (rc != SQLITE_DONE) {
            return sqliteError(db, rc);
        }
    }
    if (stored.empty()) {
        return failWith(kInvalidDataFile, "table " + table + " is missing");
    }
    for (const FieldDecl& f : decl.fields) {
        for (int e = 0; e < f.dim; ++e) {
            const std::string column = f.columnName(e);
            const std::string what =
                "column " + column + " of " + table + " (field " + decl.prefix + ":" + f.name + ")";
            auto found = stored.find(lowerAscii(column));
            if (found == stored.end()) {
                return failWith(kInvalidRecordDeclaration, what + " is missing from the table");
            }
            const std::string_view wanted = native::sqlType(f);
            if (affinityOf(found->second.type) != affinityOf(wanted)) {
                return failWith(
                    kInvalidRecordDeclaration,
                    what + " is " + (found->second.type.empty() ? "untyped" : found->second.type) +
                        " in the table, " + std::string(wanted) + " in the declaration");
            }
            stored.erase(found);
        }
    }
    if (!stored.empty()) {
        return failWith(kInvalidRecordDeclaration, "column " + stored.begin()->second.name +
                                                       " of " + table +
                                                       " is not in the declaration");
    }
    return true;
}

// Why a declaration cannot be stored natively; nullopt when it can.
std::optional<std::string> declarationProblem(const FileDecl& decl) {
    if (std::optional<std::string> problem = decl.problem()) {
        return problem;
    }
    for (const FieldDecl& f : decl.fields) {
        for (int e = 0; e < f.dim; ++e) {
            std::string column = lowerAscii(f.columnName(e));
            if (column == "rowid" || column == "oid" || column == "_rowid_") {
                return "column name " + column + " is reserved: " + decl.prefix + ":" + f.name;
            }
        }
    }
    return std::nullopt;
}

bool reservedTable(const std::string& table) {
    return table.empty() || table == native::kTablesTable || table == native::kFileTable ||
           lowerAscii(table).rfind("sqlite_", 0) == 0;
}

// Drops every index of `table` (not SQLite's own) and creates the declared ones. Runs inside
// the caller's transaction.
int recreateIndexes(sqlite3* db, const FileDecl& decl, const std::string& table) {
    std::vector<std::string> names;
    {
        Stmt s;
        int rc = prepare(db,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 "
                         "AND sql IS NOT NULL",
                         s);
        if (rc != SQLITE_OK) {
            return rc;
        }
        sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            names.push_back(columnText(s.get(), 0));
        }
        if (rc != SQLITE_DONE) {
            return rc;
        }
    }
    for (const std::string& name : names) {
        if (int rc = exec(db, "DROP INDEX " + quoteId(name)); rc != SQLITE_OK) {
            return rc;
        }
    }
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
        if (decl.keys[k].components.empty()) {
            continue;  // a work key without components has no index
        }
        int rc = exec(db, native::createIndexSql(decl, table, static_cast<int>(k)));
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

int storeDeclaration(sqlite3* db, const std::string& table, const FileDecl& decl) {
    Stmt s;
    int rc = prepare(db,
                     "INSERT OR REPLACE INTO " + quoteId(native::kTablesTable) +
                         " (name, declaration) VALUES (?1, ?2)",
                     s);
    if (rc != SQLITE_OK) {
        return rc;
    }
    std::string text = decl.serialize();
    sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 2, text.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s.get());
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// --- values between records and columns ---------------------------------------------------

// A stored key value (for positions).
using KeyValue = std::variant<std::int64_t, double, std::string>;

struct Column {
    int field;
    int element;
};

// Binds the buffer's value of one field element to a parameter in its stored form: STRING
// clipped, DECIMAL as units at the field's places. SQLITE_MISMATCH for a value SQLite cannot
// keep (NaN, which it would store as NULL).
int bindValue(sqlite3_stmt* s, int param, const Record& r, int field, int element) {
    const FieldDecl& f = r.decl().fields[static_cast<std::size_t>(field)];
    const Value& v = r.value(field, element);
    switch (f.type) {
        case FieldType::Real: {
            double d = r.getReal(field, element);
            if (std::isnan(d)) {
                return SQLITE_MISMATCH;
            }
            return sqlite3_bind_double(s, param, d);
        }
        case FieldType::Decimal: {
            std::optional<Decimal> fitted = r.getDecimal(field, element).fitField(f.size, f.places);
            if (!fitted) {
                return SQLITE_MISMATCH;
            }
            return sqlite3_bind_int64(s, param, fitted->units());
        }
        case FieldType::String:
        case FieldType::CString: {
            if (const auto* str = std::get_if<std::string>(&v)) {
                std::size_t n = str->size();
                if (f.type == FieldType::String) {
                    while (n > 0 && (*str)[n - 1] == ' ') {
                        --n;
                    }
                }
                return sqlite3_bind_text(s, param, str->data(), static_cast<int>(n),
                                         SQLITE_TRANSIENT);
            }
            return sqlite3_bind_text(s, param, "", 0, SQLITE_STATIC);
        }
        default:
            return sqlite3_bind_int64(s, param, r.getInt(field, element));
    }
}

int bindKeyValue(sqlite3_stmt* s, int param, const KeyValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return sqlite3_bind_int64(s, param, *i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return sqlite3_bind_double(s, param, *d);
    }
    const std::string& str = std::get<std::string>(v);
    return sqlite3_bind_text(s, param, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
}

void readKeyValue(sqlite3_stmt* s, int column, KeyValue& into) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            into = sqlite3_column_int64(s, column);
            break;
        case SQLITE_FLOAT:
            into = sqlite3_column_double(s, column);
            break;
        case SQLITE_NULL:
            into = std::int64_t{0};
            break;
        default: {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
            if (auto* str = std::get_if<std::string>(&into)) {
                str->assign(text ? text : "", n);
            } else {
                into = std::string(text ? text : "", n);
            }
        }
    }
}

// Decodes one stored value into `into`; false with the reason in *why when it does not fit
// the declaration (wrong storage class, out of range, too long, outside cp1252).
bool decodeValue(sqlite3_stmt* s, int column, Record& into, int field, int element,
                 std::string* why) {
    const FieldDecl& f = into.decl().fields[static_cast<std::size_t>(field)];
    int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL) {
        // Only a table made by hand holds NULL: read it as blank or zero.
        return f.isText() ? into.setText(field, "", element, why)
                          : into.setInt(field, 0, element, why);
    }
    switch (f.type) {
        case FieldType::Real:
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
                break;
            }
            return into.setReal(field, sqlite3_column_double(s, column), element, why);
        case FieldType::Decimal: {
            if (type != SQLITE_INTEGER) {
                break;
            }
            std::optional<Decimal> value =
                Decimal::fromUnits(sqlite3_column_int64(s, column), f.places);
            if (!value) {
                break;
            }
            return into.setDecimal(field, *value, element, why);
        }
        case FieldType::String:
        case FieldType::CString: {
            if (type != SQLITE_TEXT) {
                break;
            }
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
            return into.setText(field, std::string_view(text ? text : "", n), element, why);
        }
        default:
            if (type != SQLITE_INTEGER) {
                break;
            }
            return into.setInt(field, sqlite3_column_int64(s, column), element, why);
    }
    if (why) {
        *why = "stored value of the wrong kind for " + into.decl().prefix + ":" + f.name;
    }
    return false;
}

// The storage columns of a declaration, in order, and the SQL texts built from them.
struct Layout {
    std::vector<Column> columns;   // field elements in storage order
    std::vector<int> firstColumn;  // per field: index of its first column
    std::string columnList;        // "\"a\", \"b_1\", ..."
    std::string placeholders;      // "?1, ?2, ..."

    explicit Layout(const FileDecl& decl) {
        for (std::size_t f = 0; f < decl.fields.size(); ++f) {
            firstColumn.push_back(static_cast<int>(columns.size()));
            for (int e = 0; e < decl.fields[f].dim; ++e) {
                if (!columns.empty()) {
                    columnList += ", ";
                    placeholders += ", ";
                }
                columns.push_back({static_cast<int>(f), e});
                columnList += quoteId(decl.fields[f].columnName(e));
                placeholders += '?';
                placeholders += std::to_string(columns.size());
            }
        }
    }
};

// Binds every column of the record to parameters first..first+n-1.
int bindRecord(sqlite3_stmt* s, int first, const Record& r, const Layout& layout) {
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        int rc = bindValue(s, first + static_cast<int>(c), r, layout.columns[c].field,
                           layout.columns[c].element);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

// Decodes a row whose column `first` is the first storage column.
bool decodeRecord(sqlite3_stmt* s, int first, Record& into, const Layout& layout,
                  std::string* why) {
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        if (!decodeValue(s, first + static_cast<int>(c), into, layout.columns[c].field,
                         layout.columns[c].element, why)) {
            return false;
        }
    }
    return true;
}

// --- the fast row decoder -------------------------------------------------------------------
//
// Reading a record through the Record setters costs more than SQLite's own work for the row:
// each setter finds its field again, re-derives its limits and counts the text's characters
// through the general UTF-8 decoder. The fast decoder takes each column's limits once, when
// the file opens, checks each value against them (storage class, range, digits, length,
// cp1252) and stores it as the setter would. Anything it is not sure of (NULL, a value that
// does not fit, a character outside the texts it counts itself that text::cp1252Length
// refuses, a record carrying null marks) sends the whole row to the general decoder
// (decodeRecord), so every refusal, and its text, is the setters' own. Its limits are not
// copied from the setters but proven against them when the file opens
// (ColumnDecoder::proven); a declaration with a column whose limits do not prove is always
// decoded through the setters.

std::atomic<bool> fastDecoding{true};  // native::setFastRowDecoding()

// How the fast decoder takes one storage column.
struct ColumnDecoder {
    FieldType type = FieldType::Long;
    int field = 0;
    int element = 0;
    std::int64_t low = 0;   // integer types: the smallest value the field takes
    std::int64_t high = 0;  // ... and the largest
    // DECIMAL: stored units (at the field's places) must be below this in magnitude; 0 when
    // every 64-bit integer fits (19 digits or more).
    std::uint64_t unitsBound = 0;
    int places = 0;             // DECIMAL: the field's places, the scale of the value kept
    std::size_t textLimit = 0;  // texts: characters the field holds
    bool proven = false;        // the limits match the setters; false: they decode every row
};

// The bytes of the eight at `p` that have the high bit set or are zero, as their high bits.
// The lowest flagged byte is always one of them: a zero byte's borrow may flag bytes above it,
// never below.
inline std::uint64_t specialBytes(const unsigned char* p) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word | ((word - kOnes) & ~word)) & kHigh;
}

// The characters of a stored text when it is plain ASCII or holds, beside ASCII, only the
// two-byte characters U+00A0..U+00FF (the accented letters the application's texts hold),
// which are cp1252 characters one for one; nullopt for anything else (a zero byte, another
// character, malformed UTF-8), which the caller hands to text::cp1252Length. ASCII is skipped
// eight bytes at a time, the last few as part of the text's final eight.
std::optional<std::size_t> latinLength(const unsigned char* p, std::size_t n) {
    const bool words = std::endian::native == std::endian::little && n >= 8;
    std::size_t i = 0;
    std::size_t trailing = 0;  // second bytes of two-byte characters
    while (i < n) {
        if (words) {
            std::uint64_t special = 0;
            while (i + 8 <= n && (special = specialBytes(p + i)) == 0) {
                i += 8;
            }
            if (special == 0) {
                // Fewer than eight bytes left: the final eight, those before i shifted out
                // (they hold no zero byte, so no borrow reaches i).
                if (i == n || (special = specialBytes(p + n - 8) >> (8 * (i - (n - 8)))) == 0) {
                    break;
                }
            }
            i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
        }
        const unsigned char c = p[i];
        if (c != 0 && c < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 < n) {
            const unsigned char next = p[i + 1];
            if ((c == 0xC3 && (next & 0xC0) == 0x80) ||
                (c == 0xC2 && next >= 0xA0 && next <= 0xBF)) {
                i += 2;
                ++trailing;
                continue;
            }
        }
        return std::nullopt;
    }
    return n - trailing;
}

// Whether `probe` keeps the value of storage column c at &value(0, 0) + c for every column of
// `layout` (one array in declaration order), which lets the fast decoder find every value of a
// record of the same declaration from the first one's address.
bool slotsInOrder(const Record& probe, const Layout& layout) {
    if (layout.columns.empty()) {
        return false;
    }
    const Value* first = &probe.value(0, 0);
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        if (&probe.value(layout.columns[c].field, layout.columns[c].element) != first + c) {
            return false;
        }
    }
    return true;
}

// The setters' limits of each storage column of `decl`, each proven on `probe` (a record of
// `decl` whose values this changes): the values at the limits must be taken and the ones just
// past them refused, or the column is left to the setters.
std::vector<ColumnDecoder> planDecoders(const FileDecl& decl, const Layout& layout, Record& probe) {
    std::vector<ColumnDecoder> plan;
    for (const Column& column : layout.columns) {
        if (column.element > 0) {
            // The elements of a DIM field share its limits, proven on its first.
            plan.push_back(plan.back());
            plan.back().element = column.element;
            continue;
        }
        const FieldDecl& f = decl.fields[static_cast<std::size_t>(column.field)];
        ColumnDecoder d;
        d.type = f.type;
        d.field = column.field;
        d.element = column.element;
        const int fi = column.field;
        const int e = column.element;
        switch (f.type) {
            case FieldType::Real:
                d.proven = true;  // every double is taken
                break;
            case FieldType::Decimal: {
                d.places = f.places;
                const int digits = 2 * f.size - 1;
                auto fits = [&](std::int64_t units) {
                    std::optional<Decimal> value = Decimal::fromUnits(units, f.places);
                    return value && probe.setDecimal(fi, *value, e);
                };
                if (digits >= 19) {
                    d.unitsBound = 0;
                    d.proven = fits(std::numeric_limits<std::int64_t>::max()) &&
                               fits(std::numeric_limits<std::int64_t>::min());
                } else if (digits >= 1) {
                    std::int64_t bound = 1;
                    for (int i = 0; i < digits; ++i) {
                        bound *= 10;
                    }
                    d.unitsBound = static_cast<std::uint64_t>(bound);
                    d.proven =
                        fits(bound - 1) && fits(-(bound - 1)) && !fits(bound) && !fits(-bound);
                }
                break;
            }
            case FieldType::String:
            case FieldType::CString: {
                d.textLimit =
                    static_cast<std::size_t>(f.type == FieldType::String ? f.size : f.size - 1);
                d.proven = probe.setText(fi, std::string(d.textLimit, 'a'), e) &&
                           !probe.setText(fi, std::string(d.textLimit + 1, 'a'), e);
                break;
            }
            default: {
                std::int64_t low = 0;
                std::int64_t high = 0;
                switch (f.type) {
                    case FieldType::Byte:
                        high = 255;
                        break;
                    case FieldType::Short:
                        low = -32768;
                        high = 32767;
                        break;
                    case FieldType::Date:
                        low = calendar::dayNumber(1, 1, 1).value_or(1);
                        high = calendar::dayNumber(9999, 12, 31).value_or(0);
                        break;
                    case FieldType::Time:
                        high = calendar::kLastTime;
                        break;
                    default:
                        low = std::numeric_limits<std::int32_t>::min();
                        high = std::numeric_limits<std::int32_t>::max();
                }
                // The setters' range is one interval: its ends must be taken, the values just
                // past them refused.
                d.proven = low <= high && probe.setInt(fi, low, e) && probe.setInt(fi, high, e) &&
                           !probe.setInt(fi, low - 1, e) && !probe.setInt(fi, high + 1, e);
                d.low = low;
                d.high = high;
                break;
            }
        }
        plan.push_back(d);
    }
    probe.clear();
    return plan;
}

// Decodes the row `s` stands on (its column `first` the first storage column) into `into`
// without the setters: each value is checked against its column's limits and stored as the
// field's setter stores it (STRING padded with blanks to its size, DECIMAL at the field's
// places). False as soon as a value needs the setters (NULL, a value that does not fit) or
// `into` carries a null mark; `into` then holds part of the row. It writes through
// Record::value()'s reference: `into` is the driver's own record, and each value is of the
// alternative the field's setter keeps. `inOrder`: the record keeps its values one after the
// other in storage-column order (slotsInOrder()), so that one look-up finds them all.
bool decodeRowFast(sqlite3_stmt* s, int first, Record& into, const std::vector<ColumnDecoder>& plan,
                   bool inOrder) {
    const ColumnDecoder* const decoders = plan.data();
    const std::size_t columns = plan.size();
    // A null mark is cleared only by a setter.
    if (into.hasNullMarks()) {
        return false;
    }
    Value* const firstValue = inOrder ? &into.uncheckedValue(0, 0) : nullptr;
    for (std::size_t c = 0; c < columns; ++c) {
        const ColumnDecoder& d = decoders[c];
        // One column call per value: the value calls on it skip the statement's checks that
        // every sqlite3_column_* call repeats. The value is unprotected, which needs no mutex
        // on our connections (SQLITE_OPEN_NOMUTEX).
        sqlite3_value* v = sqlite3_column_value(s, first + static_cast<int>(c));
        const int type = sqlite3_value_type(v);
        Value& slot = inOrder ? firstValue[c] : into.uncheckedValue(d.field, d.element);
        switch (d.type) {
            case FieldType::Real:
                if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
                    return false;
                }
                slot = sqlite3_value_double(v);
                break;
            case FieldType::Decimal: {
                if (type != SQLITE_INTEGER) {
                    return false;
                }
                const std::int64_t units = sqlite3_value_int64(v);
                const std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units)
                                                          : static_cast<std::uint64_t>(units);
                if (d.unitsBound != 0 && magnitude >= d.unitsBound) {
                    return false;
                }
                slot = *Decimal::fromUnits(units, d.places);  // places proven valid
                break;
            }
            case FieldType::String:
            case FieldType::CString: {
                if (type != SQLITE_TEXT) {
                    return false;
                }
                const unsigned char* bytes = sqlite3_value_text(v);
                if (bytes == nullptr) {
                    return false;
                }
                const auto length = static_cast<std::size_t>(sqlite3_value_bytes(v));
                std::optional<std::size_t> characters = latinLength(bytes, length);
                if (!characters) {
                    // The rarer characters (€, Œ, ...) and zero bytes: setText's own rules.
                    const std::string_view view(reinterpret_cast<const char*>(bytes), length);
                    characters = text::cp1252Length(view);
                    if (!characters || (d.type == FieldType::CString &&
                                        view.find('\0') != std::string_view::npos)) {
                        return false;
                    }
                }
                if (*characters > d.textLimit) {
                    return false;
                }
                // The slot's string is reused, so reading record after record does not
                // allocate; resize() and copies rather than assign() and append(): a STRING's
                // length barely changes from record to record, and the generic replace is slower.
                std::string* text = std::get_if<std::string>(&slot);
                if (text == nullptr) {
                    slot = std::string();
                    text = &std::get<std::string>(slot);
                }
                const std::size_t blanks =
                    d.type == FieldType::String ? d.textLimit - *characters : 0;
                text->resize(length + blanks);
                if (length > 0) {
                    std::memcpy(text->data(), bytes, length);
                }
                std::memset(text->data() + length, ' ', blanks);
                break;
            }
            default: {
                if (type != SQLITE_INTEGER) {
                    return false;
                }
                const std::int64_t value = sqlite3_value_int64(v);
                if (value < d.low || value > d.high) {
                    return false;
                }
                slot = value;
            }
        }
    }
    return true;
}

// --- whole-file operations: key rebuild, stored declaration, upgrade -------------------

struct ExistingFile {
    Db db;                 // the connection (exclusive when opened for writing)
    native::Location loc;  // where the file is
    TableInfo table;       // the table the name selects
    FileDecl stored;       // its stored declaration
};

// Opens an existing record file for an operation on the whole file (rebuild of a closed
// file, upgrade, reading the stored declaration): checks it is a record file, the owner, and
// finds the table. `write` takes the file exclusively for the connection's life (kFileLocked
// when others have it open past the timeout). Sets the error state and returns nullopt on
// failure.
std::optional<ExistingFile> openExisting(RecordFile& file, int busyMs, bool write) {
    ExistingFile existing;
    existing.loc = native::locate(file.name());
    std::error_code ec;
    if (fs::is_directory(existing.loc.file, ec)) {
        failWith(kAccessDenied, existing.loc.file.string() + " is a folder");
        return std::nullopt;
    }
    if (!fs::exists(existing.loc.file, ec)) {
        failWith(kFileNotFound, existing.loc.file.string());
        return std::nullopt;
    }
    existing.db = openConnection(existing.loc.file, !write, false, busyMs);
    if (!existing.db) {
        return std::nullopt;
    }
    sqlite3* db = existing.db.get();
    if (write) {
        if (int rc = exec(db, "PRAGMA locking_mode = EXCLUSIVE"); rc != SQLITE_OK) {
            sqliteError(db, rc);
            return std::nullopt;
        }
    }
    if (!checkRecordFile(db, file.owner())) {
        return std::nullopt;
    }
    std::optional<TableInfo> table = findTable(db, existing.loc, file.decl());
    if (!table) {
        return std::nullopt;
    }
    std::optional<FileDecl> stored = parseDeclaration(table->declaration);
    if (!stored) {
        failWith(kInvalidDataFile, "stored declaration of " + table->name + " is damaged");
        return std::nullopt;
    }
    if (write) {
        if (int rc = exec(db, "BEGIN EXCLUSIVE; COMMIT"); rc != SQLITE_OK) {
            sqliteError(db, rc);
            return std::nullopt;
        }
    }
    existing.table = std::move(*table);
    existing.stored = std::move(*stored);
    return existing;
}

// Runs `work` in a write transaction; on failure sets the error state from its result, rolls
// back and returns the result.
template <typename Work>
int inTransaction(sqlite3* db, Work work) {
    int rc = exec(db, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
        rc = work();
        if (rc == SQLITE_OK) {
            rc = exec(db, "COMMIT");
        }
    }
    if (rc != SQLITE_OK) {
        sqliteError(db, rc);
        int code = errorCode();
        std::string driverCode = driverErrorCode();
        std::string driverText = driverErrorText();
        if (!sqlite3_get_autocommit(db)) {
            exec(db, "ROLLBACK");
        }
        setError(code, driverCode, driverText);
    }
    return rc;
}

// Takes every index of `table` out of the schema without reading it (DROP INDEX walks the
// index's pages and fails on a damaged one) and lets VACUUM rewrite the file without their
// pages. Bumping the schema version makes every connection reread the schema.
int forgetIndexes(sqlite3* db, const std::string& table) {
    return inTransaction(db, [&]() -> int {
        std::int64_t version = 0;
        {
            Stmt s;
            int rc = prepare(db, "PRAGMA schema_version", s);
            if (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) != SQLITE_ROW) {
                return rc;
            }
            if (rc != SQLITE_ROW) {
                return rc;
            }
            version = sqlite3_column_int64(s.get(), 0);
        }
        int rc = exec(db, "PRAGMA writable_schema = ON");
        if (rc == SQLITE_OK) {
            Stmt s;
            rc = prepare(db,
                         "DELETE FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 "
                         "AND sql IS NOT NULL",
                         s);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
                rc = sqlite3_step(s.get());
                rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            }
        }
        if (rc == SQLITE_OK) {
            rc = exec(db, "PRAGMA schema_version = " + std::to_string(version + 1));
        }
        exec(db, "PRAGMA writable_schema = OFF");
        return rc;
    });
}

// True when every row of `table` reads without its indexes: damage met while using the table
// then lies in an index (or outside the table), which a key rebuild can repair.
bool tableReadable(sqlite3* db, const std::string& table) {
    Stmt scan;
    int rc = prepare(db, "SELECT * FROM " + quoteId(table) + " NOT INDEXED", scan);
    while (rc == SQLITE_OK && (rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
        rc = SQLITE_OK;  // stepping builds the whole row, overflow pages included
    }
    return rc == SQLITE_DONE;
}

// Reads every page of every table and index the schema names (SQLite's quick check), so a page
// that fails its check fails here; the findings of the check itself (pages no longer used, say)
// are not looked at. SQLite's result code.
int readEveryPageInUse(sqlite3* db) {
    Stmt check;
    int rc = prepare(db, "PRAGMA quick_check", check);
    while (rc == SQLITE_OK && (rc = sqlite3_step(check.get())) == SQLITE_ROW) {
        rc = SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Drops and recreates every index of `table` as `decl` declares them and stores `decl`. An
// index too damaged to drop is taken out of the schema and the file vacuumed first; when the
// table itself is damaged that fails with kInvalidDataFile. Sets the error state on failure.
bool rebuildIndexes(sqlite3* db, const std::string& table, const FileDecl& decl) {
    auto rebuild = [&]() -> int {
        int rc = recreateIndexes(db, decl, table);
        return rc == SQLITE_OK ? storeDeclaration(db, table, decl) : rc;
    };
    int rc = inTransaction(db, rebuild);
    if ((rc & 0xff) != SQLITE_CORRUPT && rc != SQLITE_IOERR_DATA) {
        return rc == SQLITE_OK;
    }
    if (!tableReadable(db, table)) {
        return false;  // the rows themselves are damaged: kInvalidDataFile, nothing changed
    }
    rc = forgetIndexes(db, table);
    if (rc == SQLITE_OK) {
        // VACUUM reads each page it overwrites, the forgotten index's damaged pages among them:
        // every page still in use is read with its check first, then the checks rest while
        // VACUUM writes the whole file anew, each page with a new check.
        rc = readEveryPageInUse(db);
        if (rc == SQLITE_OK) {
            native::PageChecksSuspended suspended;
            rc = exec(db, "VACUUM");
        }
        if (rc != SQLITE_OK) {
            sqliteError(db, rc);
        }
    }
    if (rc == SQLITE_OK) {
        rc = inTransaction(db, rebuild);
    }
    return rc == SQLITE_OK;
}

// --- the driver ---------------------------------------------------------------------------

class NativeDriver final : public Driver {
  public:
    explicit NativeDriver(RecordFile& file) : Driver(file), scratch_(file.decl()) {}
    ~NativeDriver() override { close(); }

    bool open(int mode) override;
    bool create() override;
    void close() override;
    bool isOpen() const override { return db_ != nullptr; }

    bool setOrder() override;
    bool setOrder(int key, bool fromBuffer) override;
    bool next() override { return step(true); }
    bool previous() override { return step(false); }
    bool get(int key) override;
    bool add() override;
    bool put() override;
    bool erase() override;
    std::optional<std::int64_t> records() override;
    bool rebuildKeys() override;
    std::string send(std::string_view command) override;
    std::string mark(std::string_view token, bool write);

    bool beginTransaction(int timeoutSeconds) override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    int busyTimeoutMs() const { return busyMs_; }

  private:
    enum class Anchor {
        Start,   // before the first (next) or after the last (previous) record of the order
        Values,  // at the key values anchorValues_ (inclusive)
        Row,     // at the row anchorValues_ = key values + rowid (exclusive)
    };
    // Statement kinds of the read cache; phase statements are keyed by their phase too.
    enum StatementKind { kStart, kPhaseStrict, kPhaseInclusive, kGet };
    // The other statements, one each.
    enum WriteKind { kInsert, kUpdate, kDelete, kCount, kWriteKinds };

    bool fail(int rc);
    bool failCorrupt(int rc);
    sqlite3_stmt* statement(int order, bool forward, int kind, int phase);
    sqlite3_stmt* writeStatement(WriteKind kind);
    std::string writeSql(WriteKind kind) const;
    std::string selectSql(int order, bool forward, int kind, int phase) const;
    std::vector<std::string> orderComponents(int order) const;
    void resetCursor();
    void useWriteCache();
    bool startCursor(bool forward);
    bool step(bool forward);
    bool acceptRow(sqlite3_stmt* s);
    bool decodeRow(sqlite3_stmt* s, std::int64_t rowid);
    enum class Made { Yes, Taken, No };
    Made createNew(const fs::path& file, const std::string& table);
    bool createIn(const fs::path& file, const std::string& table, bool fresh);

    // Connection and table (note 1).
    Db db_;                                       // the open connection; null when closed
    std::string table_;                           // the record table in the file
    std::optional<Layout> layout_;                // columns of the declaration, while open
    std::vector<ColumnDecoder> decoders_;         // per column of layout_, while open (note 5)
    bool fastRows_ = false;      // every column of decoders_ proven: rows take the fast path
    bool slotsInOrder_ = false;  // slotsInOrder() of the declaration's records
    int busyMs_ = native::kDefaultBusyTimeoutMs;  // lock wait of every operation ("Recover")
    bool writeCache_ = false;  // the page cache is kWriteCacheKiB (useWriteCache())

    // Prepared statements, finalized on close.
    std::map<std::tuple<int, bool, int, int>, Stmt> cache_;  // (order, forward, kind, phase)
    std::array<Stmt, kWriteKinds> write_;                    // by WriteKind, prepared on use

    // Reading (notes 2-4).
    int order_ = -1;                       // -1 physical, else the key
    Anchor anchor_ = Anchor::Start;        // where next()/previous() continue
    std::vector<KeyValue> anchorValues_;   // key values (+ rowid for Row)
    sqlite3_stmt* cursor_ = nullptr;       // the stepping statement (in cache_), or null
    bool cursorForward_ = true;            // the direction cursor_ steps
    int cursorPhase_ = -1;                 // phase of cursor_; its later phases follow
    std::optional<std::int64_t> current_;  // rowid put()/erase() act on
    Record scratch_;                       // row being decoded (note 5)
};

bool NativeDriver::fail(int rc) {
    // A page that fails its check (record_file_checksum.h) is damage like a broken b-tree.
    if ((rc & 0xff) == SQLITE_CORRUPT || rc == SQLITE_IOERR_DATA) {
        return failCorrupt(rc);
    }
    return sqliteError(db_.get(), rc);
}

// Corruption met while reading or writing: when the table's rows still read without the
// indexes the damage is in an index, which a key rebuild repairs (kKeyMustBeRebuilt);
// otherwise the data itself is damaged (kInvalidDataFile).
bool NativeDriver::failCorrupt(int rc) {
    std::string text = rc == SQLITE_IOERR_DATA ? kPageCheckFailed : sqlite3_errmsg(db_.get());
#ifdef SQLITE_CORRUPT_INDEX
    if (rc == SQLITE_CORRUPT_INDEX) {
        setError(kKeyMustBeRebuilt, std::to_string(rc), text);
        return false;
    }
#endif
    resetCursor();
    setError(tableReadable(db_.get(), table_) ? kKeyMustBeRebuilt : kInvalidDataFile,
             std::to_string(rc), text);
    return false;
}

std::vector<std::string> NativeDriver::orderComponents(int order) const {
    std::vector<std::string> components;
    if (order >= 0) {
        const KeyDecl& key = decl().keys[static_cast<std::size_t>(order)];
        for (std::size_t i = 0; i < key.components.size(); ++i) {
            components.push_back(native::componentExpr(decl(), key, i));
        }
    }
    components.push_back(kRowid);
    return components;
}

// SELECT of a read: the rowid and every column, in `order`, going forward or backward;
// kStart from the end, a phase statement with equality on the components before `phase` and
// a range term on component `phase`, or kGet (equality on every key component).
std::string NativeDriver::selectSql(int order, bool forward, int kind, int phase) const {
    std::vector<std::string> components = orderComponents(order);
    std::string sql =
        std::string("SELECT ") + kRowid + ", " + layout_->columnList + " FROM " + quoteId(table_);
    std::vector<std::string> terms;
    if (order >= 0 && decl().keys[static_cast<std::size_t>(order)].excludeBlank) {
        terms.push_back(native::notBlankExpr(decl(), decl().keys[static_cast<std::size_t>(order)]));
    }
    int equal = kind == kGet ? static_cast<int>(components.size()) - 1 : std::max(phase, 0);
    for (int i = 0; i < equal && (kind == kGet || kind != kStart); ++i) {
        terms.push_back(components[static_cast<std::size_t>(i)] + " = ?" + std::to_string(i + 1));
    }
    if (kind == kPhaseStrict || kind == kPhaseInclusive) {
        std::string op = forward ? ">" : "<";
        if (kind == kPhaseInclusive) {
            op += "=";
        }
        terms.push_back(components[static_cast<std::size_t>(phase)] + " " + op + " ?" +
                        std::to_string(phase + 1));
    }
    for (std::size_t i = 0; i < terms.size(); ++i) {
        sql += (i ? " AND " : " WHERE ") + terms[i];
    }
    if (kind == kGet) {
        const KeyDecl& key = decl().keys[static_cast<std::size_t>(order)];
        // A unique key has one match at most; ordering would only cost a sort.
        return sql + (key.unique || key.primary ? "" : std::string(" ORDER BY ") + kRowid) +
               " LIMIT 1";
    }
    sql += " ORDER BY ";
    for (std::size_t i = 0; i < components.size(); ++i) {
        sql += (i ? ", " : "") + components[i] + (forward ? "" : " DESC");
    }
    return sql;
}

sqlite3_stmt* NativeDriver::statement(int order, bool forward, int kind, int phase) {
    Stmt& slot = cache_[{order, forward, kind, phase}];
    if (!slot) {
        int rc = prepare(db_.get(), selectSql(order, forward, kind, phase), slot, true);
        if (rc != SQLITE_OK) {
            fail(rc);
            return nullptr;
        }
    }
    return slot.get();
}

// The statements of add() (parameters: the columns), put() (the columns, then the rowid),
// erase() (the rowid) and records().
std::string NativeDriver::writeSql(WriteKind kind) const {
    const std::string table = quoteId(table_);
    switch (kind) {
        case kInsert:
            return "INSERT INTO " + table + " (" + layout_->columnList + ") VALUES (" +
                   layout_->placeholders + ")";
        case kUpdate: {
            std::string sql = "UPDATE " + table + " SET ";
            for (std::size_t c = 0; c < layout_->columns.size(); ++c) {
                const Column& col = layout_->columns[c];
                sql += (c ? ", " : "") +
                       quoteId(decl().fields[static_cast<std::size_t>(col.field)].columnName(
                           col.element)) +
                       " = ?" + std::to_string(c + 1);
            }
            return sql + " WHERE " + kRowid + " = ?" + std::to_string(layout_->columns.size() + 1);
        }
        case kDelete:
            return "DELETE FROM " + table + " WHERE " + kRowid + " = ?1";
        default:
            return "SELECT count(*) FROM " + table;
    }
}

sqlite3_stmt* NativeDriver::writeStatement(WriteKind kind) {
    Stmt& slot = write_[static_cast<std::size_t>(kind)];
    if (!slot) {
        int rc = prepare(db_.get(), writeSql(kind), slot, true);
        if (rc != SQLITE_OK) {
            fail(rc);
            return nullptr;
        }
    }
    return slot.get();
}

void NativeDriver::resetCursor() {
    if (cursor_) {
        sqlite3_reset(cursor_);
        cursor_ = nullptr;
    }
}

// Gives the connection the writers' page cache (kWriteCacheKiB), once; every operation that
// writes calls it first.
void NativeDriver::useWriteCache() {
    if (!writeCache_) {
        exec(db_.get(), "PRAGMA cache_size = -" + std::to_string(kWriteCacheKiB));
        writeCache_ = true;
    }
}

bool NativeDriver::open(int mode) {
    if (std::optional<std::string> problem = declarationProblem(decl())) {
        return failWith(kInvalidRecordDeclaration, *problem);
    }
    native::Location loc = native::locate(file().name());
    std::error_code ec;
    if (fs::is_directory(loc.file, ec)) {
        return failWith(kAccessDenied, loc.file.string() + " is a folder");
    }
    if (!fs::exists(loc.file, ec)) {
        return failWith(kFileNotFound, loc.file.string());
    }
    bool readOnly = (mode & 0x0f) == kReadOnly;
    bool exclusive = (mode & 0xf0) == kDenyAll;
    // A file this process cannot write (or whose folder it cannot write) is opened read-only
    // whatever the mode asks: it reads as any other, and a write fails with 5, where a
    // read/write connection would fail to read a WAL file or to make a journal. An exclusive
    // WAL connection must be able to lock the file for writing, so read-only access with
    // kDenyAll opens read/write and refuses writes with query_only instead.
    bool readOnlyConnection = !exclusive && (readOnly || !writable(loc.file));
    Db db = openConnection(loc.file, readOnlyConnection, false, busyMs_);
    if (!db) {
        return false;
    }
    if (exclusive) {
        if (int rc = exec(db.get(), "PRAGMA locking_mode = EXCLUSIVE"); rc != SQLITE_OK) {
            return sqliteError(db.get(), rc);
        }
    }
    if (!checkRecordFile(db.get(), file().owner(), true)) {
        return false;
    }
    std::optional<TableInfo> table = findTable(db.get(), loc, decl());
    if (!table) {
        return false;
    }
    std::optional<FileDecl> stored = parseDeclaration(table->declaration);
    if (!stored) {
        return failWith(kInvalidDataFile, "stored declaration of " + table->name + " is damaged");
    }
    if (native::fieldPart(stored->serialize()) != native::fieldPart(decl().serialize())) {
        return failWith(kInvalidRecordDeclaration,
                        "fields of " + table->name + " differ from the declaration");
    }
    if (!checkColumns(db.get(), table->name, decl()) ||
        !checkIndexes(db.get(), decl(), table->name)) {
        return false;
    }
    Layout layout(decl());
    {
        // Proves the columns read: a table whose schema SQLite cannot use fails here.
        Stmt probe;
        int rc = prepare(db.get(),
                         std::string("SELECT ") + kRowid + ", " + layout.columnList + " FROM " +
                             quoteId(table->name) + " LIMIT 0",
                         probe);
        if (rc != SQLITE_OK) {
            int code = (rc & 0xff) == SQLITE_ERROR ? kInvalidDataFile : codeFor(rc);
            setError(code, std::to_string(rc), sqlite3_errmsg(db.get()));
            return false;
        }
    }
    if (exclusive) {
        // Takes the exclusive lock now, so that others are kept out from the open on.
        int rc = exec(db.get(), "BEGIN EXCLUSIVE; COMMIT");
        if (rc == SQLITE_OK && readOnly) {
            rc = exec(db.get(), "PRAGMA query_only = ON");
        }
        if (rc != SQLITE_OK) {
            return sqliteError(db.get(), rc);
        }
    }
    if (!readOnly && !readOnlyConnection) {
        // Files are made in WAL mode; a file made by hand is brought to it. synchronous=NORMAL
        // is crash-safe in WAL mode and saves an fsync per record written outside a
        // transaction; a power cut may lose the last commits, never the file.
        exec(db.get(), "PRAGMA journal_mode = WAL");
        exec(db.get(), "PRAGMA synchronous = NORMAL");
    }
    exec(db.get(), "PRAGMA cache_size = -" + std::to_string(kReadCacheKiB));
    writeCache_ = false;
    db_ = std::move(db);
    table_ = table->name;
    layout_.emplace(decl());
    decoders_ = planDecoders(decl(), *layout_, scratch_);
    fastRows_ = std::all_of(decoders_.begin(), decoders_.end(),
                            [](const ColumnDecoder& d) { return d.proven; });
    slotsInOrder_ = slotsInOrder(scratch_, *layout_);
    order_ = -1;
    anchor_ = Anchor::Start;
    anchorValues_.clear();
    current_.reset();
    return true;
}

// Creates the table (create() in record_file_internal.h). A missing file is made whole under
// a temporary name and put in place (createNew()), so that no process ever sees it half-made
// under its own name; an existing file, or one another process put in place meanwhile, gets
// the table in one transaction (createIn()), which also finishes an empty file that a create of
// an earlier version left when it was cut short.
bool NativeDriver::create() {
    if (std::optional<std::string> problem = declarationProblem(decl())) {
        return failWith(kInvalidRecordDeclaration, *problem);
    }
    native::Location loc = native::locate(file().name());
    std::string table = loc.table.empty() ? lowerAscii(decl().prefix) : loc.table;
    if (reservedTable(table)) {
        return failWith(kFileSystemError, "table name " + table + " is reserved");
    }
    if (loc.file.empty()) {
        return failWith(kFileNotFound, "no file name");
    }
    std::error_code ec;
    fs::path folder = folderOf(loc.file);
    if (!fs::is_directory(folder, ec)) {
        return failWith(kPathNotFound, folder.string());
    }
    if (fs::is_directory(loc.file, ec)) {
        return failWith(kAccessDenied, loc.file.string() + " is a folder");
    }
    if (!fs::exists(loc.file, ec)) {
        switch (createNew(loc.file, table)) {
            case Made::Yes:
                return true;
            case Made::No:
                return false;
            case Made::Taken:
                break;  // another made it meanwhile: it is checked below, never replaced
        }
        clearError();
    }
    return createIn(loc.file, table, false);
}

// Makes the missing `file` with `table`: under a temporary name in its folder, with our mode,
// filled and committed by createIn(), brought to WAL mode, closed (which checkpoints and
// removes the WAL), flushed to disk, and only then given its name by placeNew(), which never
// replaces a file. Yes: the file is in place; Taken: a file of that name appeared meanwhile
// (nothing was changed; the error state says so); No: the error state says why. No outcome
// leaves the temporary behind, and none leaves anything under the file's name.
NativeDriver::Made NativeDriver::createNew(const fs::path& file, const std::string& table) {
    removeStaleTemporaries(file);
    unsigned mode = this->file().owner().empty() ? native::kRecordFileMode
                                                 : native::kProtectedFileMode;
    std::optional<Temporary> temporary = makeTemporary(file, mode);
    if (!temporary) {
        return Made::No;
    }
    if (!createIn(temporary->path, table, true)) {
        return Made::No;
    }
    if (!temporary->finish()) {
        return Made::No;
    }
    switch (int error = placeNew(temporary->path, file)) {
        case 0:
            temporary->placed();
            return Made::Yes;
        case EEXIST:
            failWith(kFileSystemError, file.string() + " appeared while it was being made");
            return Made::Taken;
        default:
            failWith(error == EACCES || error == EPERM || error == EROFS ? kAccessDenied
                                                                         : kFileSystemError,
                     "cannot create " + file.string() + ": " + std::strerror(error));
            return Made::No;
    }
}

// Adds `table` (declared by decl()) to `file` in one transaction: the meta tables, the page
// checks' salt and the owner first when the file is empty (FileKind::Empty: `fresh`, the
// temporary of createNew(), or a file an earlier create left unfinished), an existing table of
// that name replaced by an empty one. What the file holds is judged inside the transaction, so
// a file another process finished meanwhile gets only the table. A file holding anything but
// our meta tables is refused with kInvalidDataFile and left as it was; any failure rolls back.
bool NativeDriver::createIn(const fs::path& file, const std::string& table, bool fresh) {
    Db db = openConnection(file, false, false, busyMs_);
    if (!db) {
        return false;
    }
    std::optional<FileKind> kind = fileKind(db.get());
    if (!kind) {
        return false;
    }
    // Only a file without pages takes the reserved bytes, before its first write fixes the
    // page layout. One with pages keeps its own: SQLite accepts the request there but does not
    // apply it, and the file would claim checks its header has no room for.
    const bool reserved = *kind == FileKind::Empty && native::pageChecksForNewFiles() &&
                          pageCount(db.get()) == 0 &&
                          native::reservePageChecks(db.get()) == SQLITE_OK;
    int rc = exec(db.get(), "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        return sqliteError(db.get(), rc);
    }
    auto rollback = [&](bool result) {
        int code = errorCode();
        std::string driverCode = driverErrorCode();
        std::string driverText = driverErrorText();
        exec(db.get(), "ROLLBACK");
        setError(code, driverCode, driverText);
        return result;
    };
    kind = fileKind(db.get());  // again, now that no other writer can change it
    if (!kind) {
        return rollback(false);
    }
    if (*kind == FileKind::Foreign || (fresh && *kind != FileKind::Empty)) {
        failWith(kInvalidDataFile, file.string() + " is not a record file");
        return rollback(false);
    }
    if (*kind == FileKind::Record && !checkRecordFile(db.get(), this->file().owner())) {
        return rollback(false);
    }
    auto run = [&]() -> int {
        if (*kind == FileKind::Empty) {
            int r = exec(db.get(), "CREATE TABLE IF NOT EXISTS " + quoteId(native::kTablesTable) +
                                       " (name TEXT PRIMARY KEY, declaration TEXT NOT NULL)");
            if (r == SQLITE_OK) {
                r = exec(db.get(), "CREATE TABLE IF NOT EXISTS " + quoteId(native::kFileTable) +
                                       " (key TEXT PRIMARY KEY, value)");
            }
            if (r == SQLITE_OK) {
                r = exec(db.get(), "INSERT OR REPLACE INTO " + quoteId(native::kFileTable) +
                                       " VALUES ('" + kFormatKey + "', '" + kFormatVersion + "')");
            }
            const bool checked = reserved || native::pageChecked(db.get());
            if (r == SQLITE_OK && checked) {
                r = exec(db.get(), "INSERT OR REPLACE INTO " + quoteId(native::kFileTable) +
                                       " VALUES ('" + kChecksKey + "', '" + kChecksPages + "')");
            }
            if (r == SQLITE_OK && checked && !native::pageChecksSalted(db.get())) {
                // The file's own salt (record_file_checksum.h, note 3), in this transaction:
                // no page but page 1 reaches the file before it.
                const auto salt = static_cast<std::int32_t>(native::newPageCheckSalt());
                r = exec(db.get(), "PRAGMA application_id = " + std::to_string(salt));
            }
            if (r == SQLITE_OK && !this->file().owner().empty()) {
                std::optional<std::string> verifier = makeVerifier(this->file().owner());
                if (!verifier) {
                    return SQLITE_ERROR;
                }
                Stmt s;
                r = prepare(
                    db.get(),
                    "INSERT OR REPLACE INTO " + quoteId(native::kFileTable) + " VALUES (?1, ?2)",
                    s);
                if (r == SQLITE_OK) {
                    sqlite3_bind_text(s.get(), 1, kOwnerKey, -1, SQLITE_STATIC);
                    sqlite3_bind_text(s.get(), 2, verifier->c_str(), -1, SQLITE_TRANSIENT);
                    r = sqlite3_step(s.get());
                    r = r == SQLITE_DONE ? SQLITE_OK : r;
                }
            }
            if (r != SQLITE_OK) {
                return r;
            }
        }
        int r = exec(db.get(), "DROP TABLE IF EXISTS " + quoteId(table));
        if (r == SQLITE_OK) {
            r = exec(db.get(), native::createTableSql(decl(), table));
        }
        if (r == SQLITE_OK) {
            r = recreateIndexes(db.get(), decl(), table);
        }
        if (r == SQLITE_OK) {
            r = storeDeclaration(db.get(), table, decl());
        }
        return r == SQLITE_OK ? exec(db.get(), "COMMIT") : r;
    };
    rc = run();
    if (rc != SQLITE_OK) {
        sqliteError(db.get(), rc);
        return rollback(false);
    }
    // Files are kept in WAL mode. Made after the commit, so that a new file is one rollback-
    // journal transaction from empty to whole; a file others have open stays as it is, and its
    // next read/write open switches it.
    exec(db.get(), "PRAGMA journal_mode = WAL");
    return true;
}

void NativeDriver::close() {
    resetCursor();
    cache_.clear();
    for (Stmt& s : write_) {
        s.reset();
    }
    db_.reset();  // rolls back a transaction still open
    layout_.reset();
    decoders_.clear();
    fastRows_ = false;
    current_.reset();
}

bool NativeDriver::setOrder() {
    resetCursor();
    order_ = -1;
    anchor_ = Anchor::Start;
    anchorValues_.clear();
    return true;
}

bool NativeDriver::setOrder(int key, bool fromBuffer) {
    resetCursor();
    order_ = key;
    anchorValues_.clear();
    anchor_ = fromBuffer ? Anchor::Values : Anchor::Start;
    if (fromBuffer) {
        // The key values as stored, taken now: later changes of the buffer do not move the
        // position.
        const KeyDecl& k = decl().keys[static_cast<std::size_t>(key)];
        for (const std::string& component : k.components) {
            int field = decl().fieldIndex(component);
            const FieldDecl& f = decl().fields[static_cast<std::size_t>(field)];
            const Record& r = buffer();
            switch (f.type) {
                case FieldType::Real:
                    anchorValues_.emplace_back(r.getReal(field));
                    break;
                case FieldType::Decimal: {
                    std::optional<Decimal> fitted = r.getDecimal(field).fitField(f.size, f.places);
                    anchorValues_.emplace_back(fitted ? fitted->units() : std::int64_t{0});
                    break;
                }
                case FieldType::String:
                    anchorValues_.emplace_back(text::clip(r.getText(field)));
                    break;
                case FieldType::CString:
                    anchorValues_.emplace_back(r.getText(field));
                    break;
                default:
                    anchorValues_.emplace_back(r.getInt(field));
            }
        }
    }
    return true;
}

// Prepares cursor_ to read from the anchor in `forward` direction (note 2).
bool NativeDriver::startCursor(bool forward) {
    resetCursor();
    int phase = -1;
    int kind = kStart;
    if (anchor_ != Anchor::Start) {
        phase = static_cast<int>(anchorValues_.size()) - 1;
        kind = anchor_ == Anchor::Values ? kPhaseInclusive : kPhaseStrict;
    }
    sqlite3_stmt* s = statement(order_, forward, kind, phase);
    if (!s) {
        return false;
    }
    for (int i = 0; i <= phase; ++i) {
        bindKeyValue(s, i + 1, anchorValues_[static_cast<std::size_t>(i)]);
    }
    cursor_ = s;
    cursorForward_ = forward;
    cursorPhase_ = phase;
    return true;
}

bool NativeDriver::step(bool forward) {
    if (!cursor_ || cursorForward_ != forward) {
        if (!startCursor(forward)) {
            return false;
        }
    }
    while (true) {
        int rc = sqlite3_step(cursor_);
        if (rc == SQLITE_ROW) {
            return acceptRow(cursor_);
        }
        if (rc != SQLITE_DONE) {
            resetCursor();
            return fail(rc);
        }
        // This phase is exhausted: the next shallower one continues with a strict range on
        // its component and equality on the ones before it.
        sqlite3_reset(cursor_);
        if (cursorPhase_ <= 0) {
            cursor_ = nullptr;
            return failWith(kRecordNotAvailable);
        }
        int phase = cursorPhase_ - 1;
        sqlite3_stmt* s = statement(order_, forward, kPhaseStrict, phase);
        if (!s) {
            cursor_ = nullptr;
            return false;
        }
        for (int i = 0; i <= phase; ++i) {
            bindKeyValue(s, i + 1, anchorValues_[static_cast<std::size_t>(i)]);
        }
        cursor_ = s;
        cursorPhase_ = phase;
    }
}

// Takes the row cursor_ stands on: the position moves to it even when it cannot be read, so
// that the next read goes past a damaged row; buffer and current record change only when it
// decodes.
bool NativeDriver::acceptRow(sqlite3_stmt* s) {
    std::int64_t rowid = sqlite3_column_int64(s, 0);
    std::size_t keyCount = 0;
    if (order_ >= 0) {
        const KeyDecl& key = decl().keys[static_cast<std::size_t>(order_)];
        keyCount = key.components.size();
        // The anchor's values are the phase parameters of the cursor; rewriting them is safe
        // because the bound copies are SQLite's (SQLITE_TRANSIENT).
        anchorValues_.resize(keyCount + 1);
        for (std::size_t i = 0; i < keyCount; ++i) {
            int field = decl().fieldIndex(key.components[i]);
            readKeyValue(s, 1 + layout_->firstColumn[static_cast<std::size_t>(field)],
                         anchorValues_[i]);
        }
    } else {
        anchorValues_.resize(1);
    }
    anchorValues_[keyCount] = rowid;
    anchor_ = Anchor::Row;
    if (!decodeRow(s, rowid)) {
        return false;
    }
    current_ = rowid;
    return true;
}

// Decodes the row `s` stands on (the rowid, then the storage columns) into the buffer, on the
// fast path when it can (note 5). False with kInvalidValue, the buffer unchanged, when a value
// does not fit the declaration.
bool NativeDriver::decodeRow(sqlite3_stmt* s, std::int64_t rowid) {
    if (!fastRows_ || !fastDecoding.load(std::memory_order_relaxed) ||
        !decodeRowFast(s, 1, scratch_, decoders_, slotsInOrder_)) {
        std::string why;
        if (!decodeRecord(s, 1, scratch_, *layout_, &why)) {
            return failWith(kInvalidValue, "row " + std::to_string(rowid) + ": " + why);
        }
    }
    std::swap(buffer(), scratch_);
    return true;
}

bool NativeDriver::get(int key) {
    sqlite3_stmt* s = statement(key, true, kGet, -1);
    if (!s) {
        return false;
    }
    const KeyDecl& k = decl().keys[static_cast<std::size_t>(key)];
    for (std::size_t i = 0; i < k.components.size(); ++i) {
        int field = decl().fieldIndex(k.components[i]);
        if (int rc = bindValue(s, static_cast<int>(i) + 1, buffer(), field, 0); rc != SQLITE_OK) {
            sqlite3_reset(s);
            return failWith(kRecordNotFound);
        }
    }
    int rc = sqlite3_step(s);
    bool ok = false;
    if (rc == SQLITE_ROW) {
        std::int64_t rowid = sqlite3_column_int64(s, 0);
        if (decodeRow(s, rowid)) {
            current_ = rowid;
            ok = true;
        }
    } else if (rc == SQLITE_DONE) {
        setError(kRecordNotFound);
    } else {
        sqlite3_reset(s);
        return fail(rc);
    }
    sqlite3_reset(s);
    return ok;
}

bool NativeDriver::add() {
    resetCursor();
    useWriteCache();
    sqlite3_stmt* s = writeStatement(kInsert);
    if (!s) {
        return false;
    }
    if (bindRecord(s, 1, buffer(), *layout_) != SQLITE_OK) {
        sqlite3_reset(s);
        return failWith(kInvalidValue, "a value of the record cannot be stored");
    }
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        return fail(rc);
    }
    current_ = sqlite3_last_insert_rowid(db_.get());
    return true;
}

bool NativeDriver::put() {
    if (!current_) {
        return failWith(kNoCurrentRecord);
    }
    resetCursor();
    useWriteCache();
    int rowParam = static_cast<int>(layout_->columns.size()) + 1;
    sqlite3_stmt* s = writeStatement(kUpdate);
    if (!s) {
        return false;
    }
    if (bindRecord(s, 1, buffer(), *layout_) != SQLITE_OK) {
        sqlite3_reset(s);
        return failWith(kInvalidValue, "a value of the record cannot be stored");
    }
    sqlite3_bind_int64(s, rowParam, *current_);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        return fail(rc);
    }
    if (sqlite3_changes(db_.get()) == 0) {
        current_.reset();
        return failWith(kRecordNotAvailable, "the record was deleted by another user");
    }
    return true;
}

bool NativeDriver::erase() {
    if (!current_) {
        return failWith(kNoCurrentRecord);
    }
    resetCursor();
    useWriteCache();
    sqlite3_stmt* s = writeStatement(kDelete);
    if (!s) {
        return false;
    }
    sqlite3_bind_int64(s, 1, *current_);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        return fail(rc);
    }
    bool gone = sqlite3_changes(db_.get()) == 0;
    current_.reset();
    if (gone) {
        return failWith(kRecordNotAvailable, "the record was deleted by another user");
    }
    return true;
}

std::optional<std::int64_t> NativeDriver::records() {
    sqlite3_stmt* s = writeStatement(kCount);
    if (!s) {
        return std::nullopt;
    }
    int rc = sqlite3_step(s);
    std::int64_t count = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW) {
        fail(rc);
        return std::nullopt;
    }
    return count;
}

// Whether `token` may name a mark: letters, digits, '-', '_', ':' and '.', 1 to 64 of them.
bool markToken(std::string_view token) {
    if (token.empty() || token.size() > 64) {
        return false;
    }
    return std::all_of(token.begin(), token.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
               c == '.';
    });
}

std::string NativeDriver::send(std::string_view command) {
    std::size_t eq = command.find('=');
    if (eq == std::string_view::npos) {
        return {};
    }
    std::string_view name = command.substr(0, eq);
    std::string_view value = command.substr(eq + 1);
    if (text::equalsIgnoreCase(name, "Mark") || text::equalsIgnoreCase(name, "Marked")) {
        return mark(value, text::equalsIgnoreCase(name, "Mark"));
    }
    if (!text::equalsIgnoreCase(name, "Recover")) {
        return {};
    }
    int seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 0 ||
        seconds > 24 * 3600) {
        return {};
    }
    busyMs_ = seconds * 1000;
    if (db_) {
        sqlite3_busy_timeout(db_.get(), busyMs_);
    }
    return "ok";
}

// "Mark=<token>" writes the mark inside the file's record-file transaction, so that it is
// durable exactly when the transaction's changes are; "Marked=<token>" tells whether it is
// there. Marks live in the file table under "mark:<token>"; a file never loses them.
std::string NativeDriver::mark(std::string_view token, bool write) {
    if (!db_ || !markToken(token)) {
        failWith(!db_ ? kFileNotOpen : kInvalidValue, "not a mark: " + std::string(token));
        return {};
    }
    if (write && sqlite3_get_autocommit(db_.get())) {
        failWith(kNoTransaction, "a mark is written inside a transaction");
        return {};
    }
    resetCursor();
    const std::string key = "mark:" + std::string(token);
    Stmt s;
    int rc = prepare(db_.get(),
                     write ? "INSERT OR REPLACE INTO " + quoteId(native::kFileTable) +
                                 " VALUES (?1, datetime('now'))"
                           : "SELECT 1 FROM " + quoteId(native::kFileTable) + " WHERE key = ?1",
                     s);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(s.get());
    }
    if (rc == SQLITE_ROW) {
        return "yes";
    }
    if (rc == SQLITE_DONE) {
        return write ? "ok" : "no";
    }
    fail(rc);
    return {};
}

bool NativeDriver::beginTransaction(int timeoutSeconds) {
    resetCursor();
    if (!sqlite3_get_autocommit(db_.get())) {
        return failWith(kFunctionNotSupported, "a transaction is already active");
    }
    useWriteCache();
    sqlite3_busy_timeout(db_.get(), std::max(timeoutSeconds, 0) * 1000);
    int rc = exec(db_.get(), "BEGIN IMMEDIATE");
    sqlite3_busy_timeout(db_.get(), busyMs_);
    return rc == SQLITE_OK || fail(rc);
}

bool NativeDriver::commitTransaction() {
    if (sqlite3_get_autocommit(db_.get())) {
        return failWith(kNoTransaction);
    }
    int rc = exec(db_.get(), "COMMIT");
    return rc == SQLITE_OK || fail(rc);
}

bool NativeDriver::rollbackTransaction() {
    resetCursor();
    if (sqlite3_get_autocommit(db_.get())) {
        return failWith(kNoTransaction);
    }
    int rc = exec(db_.get(), "ROLLBACK");
    return rc == SQLITE_OK || fail(rc);
}

bool NativeDriver::rebuildKeys() {
    if (db_) {
        resetCursor();
        useWriteCache();
        return rebuildIndexes(db_.get(), table_, decl());
    }
    // A closed file (one that did not open with kKeyMustBeRebuilt, say) is taken exclusively
    // for the rebuild.
    if (std::optional<std::string> problem = declarationProblem(decl())) {
        return failWith(kInvalidRecordDeclaration, *problem);
    }
    std::optional<ExistingFile> existing = openExisting(file(), busyMs_, true);
    if (!existing) {
        return false;
    }
    if (native::fieldPart(existing->stored.serialize()) != native::fieldPart(decl().serialize())) {
        return failWith(kInvalidRecordDeclaration,
                        "fields of " + existing->table.name + " differ from the declaration");
    }
    if (!checkColumns(existing->db.get(), existing->table.name, decl())) {
        return false;
    }
    return rebuildIndexes(existing->db.get(), existing->table.name, decl());
}

int busyTimeoutOf(RecordFile& file) {
    auto* driver = dynamic_cast<NativeDriver*>(&file.driver());
    return driver ? driver->busyTimeoutMs() : native::kDefaultBusyTimeoutMs;
}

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

std::unique_ptr<Driver> makeNativeDriver(RecordFile& file) {
    return std::make_unique<NativeDriver>(file);
}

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

void setFastRowDecoding(bool on) {
    fastDecoding.store(on, std::memory_order_relaxed);
}

bool fastRowDecoding() {
    return fastDecoding.load(std::memory_order_relaxed);
}

}  // namespace native

}  // namespace platform::rf
