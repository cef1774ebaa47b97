// The native record-file driver's state machine: one SQLite database per record file, one table
// per record table, an index per key. It never writes a file that is not a record file of ours
// and never leaves a half-made table behind. The format is docs/record-files.md; the row codec
// is record_file_native_codec.h, the file's storage side (connections, checks, new files, key
// rebuild) record_file_native_store.h, the whole-file functions tools call
// record_file_inspect.cpp, the common RecordFile checks record_file.cpp.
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

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>

#include "platform/record_file_checksum.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_native_codec.h"
#include "platform/record_file_native_internal.h"
#include "platform/record_file_native_store.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::rf {

namespace {

using namespace native;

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

}  // namespace

std::unique_ptr<Driver> makeNativeDriver(RecordFile& file) {
    return std::make_unique<NativeDriver>(file);
}

int native::busyTimeoutOf(RecordFile& file) {
    auto* driver = dynamic_cast<NativeDriver*>(&file.driver());
    return driver ? driver->busyTimeoutMs() : native::kDefaultBusyTimeoutMs;
}

}  // namespace platform::rf
