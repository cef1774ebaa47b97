// The page-check VFS of native record files (record_file_checksum.h): open wraps the file of the
// VFS below, reads and writes of the main database's pages compute or compare the check, every
// other call goes straight through (unless a test armed a FaultInjection).
#include "platform/record_file_checksum.h"

#include <endian.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace platform::rf::native {

namespace {

// Header fields of a SQLite database (page 1, first 100 bytes).
constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kPageSizeAt = 16;  // 2 bytes, big-endian; 1 means 65536
constexpr std::size_t kReserveAt = 20;   // 1 byte
constexpr std::size_t kSaltAt = 68;      // 4 bytes, big-endian: the application id (note 3)

std::atomic<bool> newFilesChecked{true};
thread_local int suspensions = 0;  // PageChecksSuspended alive on this thread

sqlite3_vfs* below = nullptr;  // the VFS the layer wraps
sqlite3_vfs layer;             // the layer itself

// One open file of the layer. SQLite allocates szOsFile bytes for it: this struct, then the
// wrapped file of the VFS below.
struct CheckedFile {
    sqlite3_file base;       // what SQLite sees; pMethods is one of ours
    sqlite3_file* inner;     // the file of the VFS below, right after this struct
    const char* name;        // SQLite's name of the file (valid while open); null: a temp file
    bool mainDb;             // the main database file (the only one checked)
    bool checked;            // its header reserves kPageCheckBytes
    std::uint32_t pageSize;  // from its header; 0 until the header was seen
    std::uint32_t salt;      // from its header (note 3); 0: an older file, or not seen yet
};

// ---- fault injection (note 5) -------------------------------------------------------------------

std::atomic<bool> faultArmed{false};  // a FaultInjection lives: the slow path below is taken

// The armed rule and its counts, under faultMutex.
struct FaultState {
    FaultInjection::Rule rule;  // what fails
    int seen = 0;               // matching calls so far
    int failed = 0;             // of them, failed
};
std::mutex faultMutex;
FaultState faultState;

// The result an armed FaultInjection gives `operation` on `f`: SQLITE_OK to go on to the file
// below, or the rule's error. Counts the call when it matches.
int injectedFault(const CheckedFile* f, FaultInjection::Operation operation);

// The same, after one relaxed load when nothing is armed (the only cost on every read, write
// and sync).
inline int faultFor(const CheckedFile* f, FaultInjection::Operation operation) {
    return faultArmed.load(std::memory_order_relaxed) ? injectedFault(f, operation) : SQLITE_OK;
}

constexpr std::size_t kInnerOffset = (sizeof(CheckedFile) + 7) & ~std::size_t{7};

int injectedFault(const CheckedFile* f, FaultInjection::Operation operation) {
    std::lock_guard lock(faultMutex);
    const FaultInjection::Rule& rule = faultState.rule;
    if (!faultArmed.load(std::memory_order_relaxed) || rule.operation != operation ||
        (!rule.fileNameContains.empty() &&
         (f->name == nullptr || std::strstr(f->name, rule.fileNameContains.c_str()) == nullptr))) {
        return SQLITE_OK;
    }
    const int n = ++faultState.seen;
    if (n < rule.failFrom || (rule.failCount > 0 && n >= rule.failFrom + rule.failCount)) {
        return SQLITE_OK;
    }
    ++faultState.failed;
    return rule.result;
}

CheckedFile* self(sqlite3_file* file) { return reinterpret_cast<CheckedFile*>(file); }
sqlite3_file* inner(sqlite3_file* file) { return self(file)->inner; }

// The salt in header bytes (note 3): the application id, big-endian.
std::uint32_t saltOf(const unsigned char* header) {
    return (std::uint32_t{header[kSaltAt]} << 24) | (std::uint32_t{header[kSaltAt + 1]} << 16) |
           (std::uint32_t{header[kSaltAt + 2]} << 8) | header[kSaltAt + 3];
}

// Takes the page size, the reserved bytes and the salt from header bytes read or about to be
// written.
void learnHeader(CheckedFile* f, const unsigned char* header) {
    std::uint32_t size = (std::uint32_t{header[kPageSizeAt]} << 8) | header[kPageSizeAt + 1];
    if (size == 1) {
        size = 65536;
    }
    const bool validSize = size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
    f->pageSize = validSize ? size : 0;
    f->checked = validSize && header[kReserveAt] == kPageCheckBytes;
    f->salt = saltOf(header);
}

// Whether the salt in the header on disk differs from the one `f` learned; takes it then (and
// nothing else of the header: a page that failed its check must not turn the checks off). A
// connection learns the salt when it reads or writes page 1 of the file; one that read the
// header of a file whose creation another process then finished (the only time a file with
// pages gets a salt: record_file_native.cpp, createIn()) may still hold the old one.
bool relearnSalt(CheckedFile* f) {
    unsigned char header[kHeaderBytes];
    if (f->inner->pMethods->xRead(f->inner, header, kHeaderBytes, 0) != SQLITE_OK) {
        return false;
    }
    const std::uint32_t salt = saltOf(header);
    if (salt == f->salt) {
        return false;
    }
    f->salt = salt;
    return true;
}

// Whether a read or write of `amount` bytes at `offset` is a whole page of a checked file.
bool wholeCheckedPage(const CheckedFile* f, int amount, sqlite3_int64 offset) {
    return f->mainDb && f->checked && f->pageSize != 0 &&
           static_cast<std::uint32_t>(amount) == f->pageSize && offset % f->pageSize == 0;
}

// The number of the page at `offset` (the first is 1), as SQLite counts them.
std::uint32_t pageNumber(const CheckedFile* f, sqlite3_int64 offset) {
    return static_cast<std::uint32_t>(offset / f->pageSize) + 1;
}

void storeCheck(unsigned char* at, std::uint64_t check) {
    for (int i = 0; i < kPageCheckBytes; ++i) {
        at[i] = static_cast<unsigned char>(check >> (8 * i));
    }
}

std::uint64_t loadCheck(const unsigned char* at) {
    std::uint64_t check = 0;
    for (int i = kPageCheckBytes - 1; i >= 0; --i) {
        check = (check << 8) | at[i];
    }
    return check;
}

// ---- io methods ---------------------------------------------------------------------------------

int fileClose(sqlite3_file* file) {
    sqlite3_file* in = inner(file);
    int rc = SQLITE_OK;
    if (in->pMethods != nullptr) {
        rc = in->pMethods->xClose(in);
        in->pMethods = nullptr;
    }
    return rc;
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    CheckedFile* f = self(file);
    if (const int fault = faultFor(f, FaultInjection::Operation::Read); fault != SQLITE_OK) {
        return fault;
    }
    const int rc = f->inner->pMethods->xRead(f->inner, buffer, amount, offset);
    if (rc != SQLITE_OK || !f->mainDb) {
        return rc;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (offset == 0 && amount >= static_cast<int>(kHeaderBytes)) {
        learnHeader(f, bytes);
    }
    if (suspensions == 0 && wholeCheckedPage(f, amount, offset)) {
        const std::size_t body = f->pageSize - kPageCheckBytes;
        const std::uint32_t number = pageNumber(f, offset);
        const std::uint64_t stored = loadCheck(bytes + body);
        if (pageCheck(bytes, body, number, f->salt) != stored &&
            (offset == 0 || !relearnSalt(f) ||
             pageCheck(bytes, body, number, f->salt) != stored)) {
            return SQLITE_IOERR_DATA;
        }
    }
    return rc;
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    CheckedFile* f = self(file);
    if (const int fault = faultFor(f, FaultInjection::Operation::Write); fault != SQLITE_OK) {
        return fault;
    }
    if (!f->mainDb) {
        return f->inner->pMethods->xWrite(f->inner, buffer, amount, offset);
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (offset == 0 && amount >= static_cast<int>(kHeaderBytes)) {
        learnHeader(f, bytes);
    }
    if (!wholeCheckedPage(f, amount, offset)) {
        return f->inner->pMethods->xWrite(f->inner, buffer, amount, offset);
    }
    // The page is SQLite's buffer: the check goes into a copy.
    thread_local std::vector<unsigned char> page;
    page.assign(bytes, bytes + amount);
    const std::size_t body = f->pageSize - kPageCheckBytes;
    storeCheck(page.data() + body, pageCheck(page.data(), body, pageNumber(f, offset), f->salt));
    return f->inner->pMethods->xWrite(f->inner, page.data(), amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return inner(file)->pMethods->xTruncate(inner(file), size);
}
int fileSync(sqlite3_file* file, int flags) {
    if (const int fault = faultFor(self(file), FaultInjection::Operation::Sync);
        fault != SQLITE_OK) {
        return fault;
    }
    return inner(file)->pMethods->xSync(inner(file), flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    return inner(file)->pMethods->xFileSize(inner(file), size);
}
int fileLock(sqlite3_file* file, int level) {
    return inner(file)->pMethods->xLock(inner(file), level);
}
int fileUnlock(sqlite3_file* file, int level) {
    return inner(file)->pMethods->xUnlock(inner(file), level);
}
int fileCheckReservedLock(sqlite3_file* file, int* out) {
    return inner(file)->pMethods->xCheckReservedLock(inner(file), out);
}
int fileControl(sqlite3_file* file, int op, void* arg) {
    return inner(file)->pMethods->xFileControl(inner(file), op, arg);
}
int fileSectorSize(sqlite3_file* file) {
    return inner(file)->pMethods->xSectorSize(inner(file));
}
int fileDeviceCharacteristics(sqlite3_file* file) {
    return inner(file)->pMethods->xDeviceCharacteristics(inner(file));
}
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return inner(file)->pMethods->xShmMap(inner(file), region, size, extend, out);
}
int fileShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return inner(file)->pMethods->xShmLock(inner(file), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* file) { inner(file)->pMethods->xShmBarrier(inner(file)); }
int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
    return inner(file)->pMethods->xShmUnmap(inner(file), deleteFlag);
}

// Version 2: with shared memory (WAL), without xFetch/xUnfetch (note 4).
const sqlite3_io_methods kMethodsWithShm = {
    2,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    nullptr,
    nullptr,
};

// Version 1, for a file of the VFS below that has no shared memory: the same calls without it.
constexpr sqlite3_io_methods withoutShm(sqlite3_io_methods methods) {
    methods.iVersion = 1;
    methods.xShmMap = nullptr;
    methods.xShmLock = nullptr;
    methods.xShmBarrier = nullptr;
    methods.xShmUnmap = nullptr;
    return methods;
}
const sqlite3_io_methods kMethodsPlain = withoutShm(kMethodsWithShm);

// ---- VFS methods --------------------------------------------------------------------------------

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = new (file) CheckedFile{};
    f->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kInnerOffset);
    std::memset(f->inner, 0, static_cast<std::size_t>(below->szOsFile));
    f->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    f->name = name;
    const int rc = below->xOpen(below, name, f->inner, flags, outFlags);
    // SQLite calls xClose when pMethods is set, even after a failed open: mirror the file below.
    const sqlite3_io_methods* methods = f->inner->pMethods;
    f->base.pMethods = methods == nullptr      ? nullptr
                       : methods->iVersion >= 2 ? &kMethodsWithShm
                                                : &kMethodsPlain;
    return rc;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return below->xDelete(below, name, syncDir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return below->xAccess(below, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return below->xFullPathname(below, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return below->xDlOpen(below, name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { below->xDlError(below, size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return below->xDlSym(below, handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) { below->xDlClose(below, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) {
    return below->xRandomness(below, size, out);
}
int vfsSleep(sqlite3_vfs*, int micros) { return below->xSleep(below, micros); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return below->xCurrentTime(below, out); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) {
    return below->xGetLastError != nullptr ? below->xGetLastError(below, size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    if (below->iVersion >= 2 && below->xCurrentTimeInt64 != nullptr) {
        return below->xCurrentTimeInt64(below, out);
    }
    double days = 0;
    const int rc = below->xCurrentTime(below, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

int install() {
    below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) {
        return SQLITE_ERROR;
    }
    layer = sqlite3_vfs{};
    layer.iVersion = 2;
    layer.szOsFile = static_cast<int>(kInnerOffset) + below->szOsFile;
    layer.mxPathname = below->mxPathname;
    layer.zName = "tavolen-page-checks";
    layer.xOpen = vfsOpen;
    layer.xDelete = vfsDelete;
    layer.xAccess = vfsAccess;
    layer.xFullPathname = vfsFullPathname;
    layer.xDlOpen = vfsDlOpen;
    layer.xDlError = vfsDlError;
    layer.xDlSym = vfsDlSym;
    layer.xDlClose = vfsDlClose;
    layer.xRandomness = vfsRandomness;
    layer.xSleep = vfsSleep;
    layer.xCurrentTime = vfsCurrentTime;
    layer.xGetLastError = vfsGetLastError;
    layer.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    return sqlite3_vfs_register(&layer, 1);
}

}  // namespace

std::uint64_t pageCheck(const unsigned char* page, std::size_t bytes, std::uint32_t number,
                        std::uint32_t salt) {
    // Two running sums over the page's 64-bit little-endian words, the second summing the first
    // (so a word's place counts, not only its value); a short tail counts as a zero-padded word.
    // The first starts from the file's salt (high half) and the page's number (low half), so a
    // sound page copied to another place, or from another file, fails (note 3).
    std::uint64_t first = (std::uint64_t{salt} << 32) | number;
    std::uint64_t second = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, page + i, 8);
        first += le64toh(word);
        second += first;
    }
    if (i < bytes) {
        std::uint64_t word = 0;
        for (std::size_t b = 0; i + b < bytes; ++b) {
            word |= std::uint64_t{page[i + b]} << (8 * b);
        }
        first += word;
        second += first;
    }
    return second + ((first << 32) | (first >> 32));
}

int installPageChecks() {
    static std::once_flag once;
    static int result = SQLITE_OK;
    std::call_once(once, [] { result = install(); });
    return result;
}

int reservePageChecks(sqlite3* db) {
    int reserve = kPageCheckBytes;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
}

namespace {

// The layer's file of the main database of `db`; null when it was not opened through the layer.
CheckedFile* checkedMain(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr ||
        (file->pMethods != &kMethodsWithShm && file->pMethods != &kMethodsPlain)) {
        return nullptr;
    }
    return self(file);
}

}  // namespace

bool pageChecked(sqlite3* db) {
    const CheckedFile* f = checkedMain(db);
    return f != nullptr && f->checked;
}

bool pageChecksSalted(sqlite3* db) {
    const CheckedFile* f = checkedMain(db);
    return f != nullptr && f->checked && f->salt != 0;
}

std::uint32_t newPageCheckSalt() {
    std::uint32_t salt = 0;
    while (salt == 0) {
        // SQLite's generator (seeded from the system's random source), not the C library's:
        // two files made in one second by two processes must not share a salt.
        sqlite3_randomness(sizeof salt, &salt);
    }
    return salt;
}

PageChecksSuspended::PageChecksSuspended() { ++suspensions; }
PageChecksSuspended::~PageChecksSuspended() { --suspensions; }

FaultInjection::FaultInjection(Rule rule) {
    std::lock_guard lock(faultMutex);
    faultState = FaultState{std::move(rule)};
    faultArmed.store(true, std::memory_order_relaxed);
}

FaultInjection::~FaultInjection() {
    std::lock_guard lock(faultMutex);
    faultArmed.store(false, std::memory_order_relaxed);
}

int FaultInjection::seen() const {
    std::lock_guard lock(faultMutex);
    return faultState.seen;
}

int FaultInjection::failed() const {
    std::lock_guard lock(faultMutex);
    return faultState.failed;
}

void setPageChecksForNewFiles(bool on) { newFilesChecked = on; }
bool pageChecksForNewFiles() { return newFilesChecked; }

}  // namespace platform::rf::native
