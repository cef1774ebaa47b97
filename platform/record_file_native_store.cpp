// The storage side of the native record-file driver that its sources share
// (record_file_native_store.h): the layout helpers, SQLite connections set up our way, new files
// made whole under a temporary name, the owner verifier, the checks that a file is one of ours
// and matches a declaration, and the key rebuild. It never decodes a record (the row codec is
// record_file_native_codec.cpp) and keeps no state of an open file (record_file_native.cpp).
#include "platform/record_file_native_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <vector>

#include "platform/path.h"
#include "platform/record_file_checksum.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::rf::native {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

namespace {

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

}  // namespace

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

// --- SQLite handles -----------------------------------------------------------------------

int prepare(sqlite3* db, const std::string& sql, Stmt& out, bool persistent) {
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

bool failWith(int code, std::string text) {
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// Flushes a folder's entries, so that a name just given survives a power cut. A file system
// that cannot sync folders is not an error: the file itself is on disk already.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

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

Temporary::Temporary(Temporary&& other) noexcept : path(std::move(other.path)), fd_(other.fd_) {
    other.fd_ = -1;
    other.placed_ = true;
}

Temporary::~Temporary() {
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

bool Temporary::finish() {
    std::error_code ec;
    fs::remove(path.string() + "-shm", ec);
    for (const char* suffix : {"-wal", "-journal"}) {
        if (fs::exists(path.string() + suffix, ec) || ec) {
            return failWith(kFileSystemError, "SQLite left " + path.string() + suffix + " behind");
        }
    }
    if (::fsync(fd_) != 0) {
        int error = errno;
        return failWith(kFileSystemError,
                        "cannot flush " + path.string() + ": " + std::strerror(error));
    }
    return true;
}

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

namespace {

constexpr char kVerifierScheme[] = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// The driver's text for an empty file (FileKind::Empty) that open() reports missing.
constexpr char kHalfMade[] =
    "the file holds no table: its creation was cut short, and creating it finishes it";

}  // namespace

// Checks that the file is a record file and that `owner` opens it. kInvalidDataFile for
// anything that is not one of our files; kAccessDenied for a wrong owner password. An empty
// file (FileKind::Empty) is kFileNotFound when `emptyIsMissing` (what open() reports, so that
// the guarded open creates it as it creates a missing file), else kInvalidDataFile; both with
// the text kHalfMade.
bool checkRecordFile(sqlite3* db, const std::string& owner, bool emptyIsMissing) {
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

// --- whole-file helpers: the existing file, the key rebuild ----------------------------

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace platform::rf::native
