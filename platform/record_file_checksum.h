// Page checks of native record files: a thin SQLite VFS of our own that keeps a check value in
// the last 8 bytes of every page of a file made with them, and refuses a page read from disk
// whose bytes no longer match it. SQLite's structure checks see a broken b-tree; only this sees a
// changed value inside a record. The driver (record_file_native.cpp) installs the layer before
// its first connection and asks for the reserved bytes when it makes a file.
//
// Design notes
//  1. The layer wraps the VFS that was the default when it was installed and becomes the
//     process's default, so every connection of the process (the driver's, and one a program
//     or test opens itself to look into a file) keeps the checks true. A program outside this
//     system (the sqlite3 command) reads such a file normally but leaves stale checks on any
//     page it writes: the next read of that page through the driver fails as damage.
//  2. A file carries checks when its header reserves exactly kPageCheckBytes per page (header
//     byte 20, fixed when the file is made). Only the main database file is checked: each page
//     written to it gets its check, each page read back is compared. Journals and the WAL pass
//     through untouched (their pages reach the database file, and so get their checks, when
//     they are written there; a page read from the WAL was written by this process's kind).
//     The record file also states in its file table that it carries checks, so a header whose
//     byte 20 was changed is refused at open instead of being read unchecked.
//  3. The check is two 64-bit running sums over the page's little-endian 64-bit words (the
//     second summing the first, so a word's place counts), stored little-endian: a changed,
//     moved or lost word changes it; it costs two adds per 8 bytes and is computed only when a
//     page comes from disk, not from SQLite's cache. The first sum starts from the page's
//     number (low half) and the file's salt (high half), so a sound page copied to another
//     place of its file, or from any other file, fails: two files made with the same
//     declaration and the same records in another order hold different records at the same
//     page number, and a page of one passed for the other before the salt. The salt is a random
//     nonzero 32-bit number the driver gives each file when it makes it, kept as SQLite's
//     application id (header bytes 68-71): the layer reads it with the page size before any
//     other page, SQLite copies it in VACUUM and backups, and no other header field is both
//     ours and kept (bytes 72-91 are SQLite's, zeroed by VACUUM). Page 1 carries the salt and
//     is checked with it: a page 1 from another file passes alone, and then every other page
//     fails. A salt is never changed on a file with records (every page's check would go
//     stale: the driver never does it, and `PRAGMA application_id` by hand breaks the file);
//     the only file with pages that gets one is a half-made one holding page 1 alone, which a
//     connection opened earlier may still read with the old salt: a page that fails its check
//     is compared once more with the salt on disk (relearnSalt()) before it is refused. A copy
//     of the whole file (the upgrade's dated copy, `cp`) keeps the salt, so its pages pass in
//     the original: it is the same file at another time. Files without a salt (made before it:
//     application id 0) are checked with the page number only, as before, and `tavolen rf
//     check` says so; files made before the layer, or with setPageChecksForNewFiles(false),
//     have no reserved bytes and are read as before.
//  4. A failed comparison is SQLITE_IOERR_DATA, which the driver reports as a damaged file (36).
//     The layer gives SQLite no memory-mapped reads (it offers no xFetch), so every page read
//     goes through the comparison.
//  5. Every file of the process passes through the layer, so it is also where tests make the
//     disk fail (FaultInjection): a read, write or sync of a chosen file answers a chosen
//     error as the file system would, without touching the file. Unarmed, it costs one relaxed
//     atomic load per read, write and sync.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::rf::native {

// Bytes reserved at the end of each page for its check.
inline constexpr int kPageCheckBytes = 8;

// Makes the page-check layer the process's default SQLite VFS, once (thread-safe); later calls
// return the first result. SQLITE_OK, or SQLite's error when it cannot be registered.
int installPageChecks();

// Asks the empty database of `db` for kPageCheckBytes reserved bytes per page; call before the
// first write, and only on a database without pages: SQLite's answer for one with pages (where
// the request is not applied) is not to be relied on.
int reservePageChecks(sqlite3* db);

// Whether the main database of `db` is read and written with page checks: opened through the
// layer, and its header reserves kPageCheckBytes.
bool pageChecked(sqlite3* db);

// Whether the main database of `db` is page-checked with a salt of its own (note 3); false for
// a file without checks or with the older checks seeded with the page number only. Meaningful
// once the connection has read the file (any statement).
bool pageChecksSalted(sqlite3* db);

// A random nonzero salt for a new file (note 3), to be set with `PRAGMA application_id` in the
// transaction that makes the file, before any page but page 1 reaches it.
std::uint32_t newPageCheckSalt();

// Whether the driver makes new files with page checks (default true). For benchmarks that
// measure what the checks cost, and tests of files made without them.
void setPageChecksForNewFiles(bool on);
bool pageChecksForNewFiles();

// While one lives, page reads of this thread are not compared with their checks (writes still
// get theirs). Only for a VACUUM that rewrites a file whose pages in use were just read with
// their checks: it reads the pages it overwrites, damaged pages no longer in use among them.
class PageChecksSuspended {
  public:
    PageChecksSuspended();
    ~PageChecksSuspended();
    PageChecksSuspended(const PageChecksSuspended&) = delete;
    PageChecksSuspended& operator=(const PageChecksSuspended&) = delete;
};

// The check of the `bytes` bytes at `page` (a page without its last kPageCheckBytes), page
// number `number` (the first is 1) of the file with `salt` (0: an older file without one).
std::uint64_t pageCheck(const unsigned char* page, std::size_t bytes, std::uint32_t number,
                        std::uint32_t salt = 0);

// For tests only: while one lives, the layer fails the read, write or sync operations of the
// files whose name contains `fileNameContains` (the main file, its journal and its WAL alike:
// "x.tps-wal" contains "x.tps"), from the `failFrom`-th matching operation on, `failCount`
// of them (0: every one from there), with `result` (SQLITE_IOERR_WRITE, SQLITE_FULL, ...)
// and without calling the file below, as SQLite's own test VFS does. One is armed at a time,
// process-wide (operations of every thread count); arming another replaces it, and the
// destructor disarms whichever is armed. Operations of connections opened before it count too.
class FaultInjection {
  public:
    enum class Operation { Read, Write, Sync };
    struct Rule {
        Operation operation = Operation::Write;  // which calls fail
        std::string fileNameContains;             // "" matches every file
        int failFrom = 1;   // the first matching call that fails (1: the first after arming)
        int failCount = 0;  // calls that fail from there on; 0: every one
        int result = SQLITE_IOERR;  // what a failing call answers
    };

    explicit FaultInjection(Rule rule);
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    // Matching calls seen so far, and how many of them failed.
    int seen() const;
    int failed() const;
};

}  // namespace platform::rf::native
