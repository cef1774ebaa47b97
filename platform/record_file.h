// Record files: open, create, read in physical or key order, get by key, add, put back,
// delete, key rebuild, driver commands and transactions over several files, with the
// runtime's error code and error text after every operation. One class for every driver; the
// drivers live in record_file_native.cpp (SQLite), record_file_flat.cpp and record_file_sql.cpp
// behind record_file_internal.h.
//
// Design notes
//  1. Every operation first clears the calling thread's error state and sets it again when it
//     fails, so errorCode() after a call always speaks of that call (0 = success).
//  2. A RecordFile is closed or open; open()/create() open it, close() and the destructor
//     close it. Operations on a closed file fail with kFileNotOpen and change nothing.
//  3. The record buffer belongs to the file: reads fill it, add()/put() write it, clear()
//     blanks it. A failed read leaves the buffer as it was.
//  4. Reading has one current order (physical or one key) and one current position; put()
//     and erase() act on the record last read or got.
//  5. Instances are not shared between threads; each thread declares its own (as the
//     application's per-thread files do). Several instances, in one process or several, may
//     open the same file in a shared mode at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record.h"

namespace platform::sql {
class Connection;
}

namespace platform::rf {

// Runtime error codes.
inline constexpr int kNoError = 0;
inline constexpr int kFileNotFound = 2;  // file, or table of a multi-table file
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;         // also: wrong owner password
inline constexpr int kFileLocked = 32;          // lock not had within the timeout
inline constexpr int kRecordNotAvailable = 33;  // next/previous past the end
inline constexpr int kRecordNotFound = 35;      // get by key found nothing
inline constexpr int kInvalidDataFile = 36;     // not a record file, or damaged
inline constexpr int kFileNotOpen = 37;
inline constexpr int kDuplicateKey = 40;              // add/put would duplicate a unique key
inline constexpr int kKeyMustBeRebuilt = 46;          // an index is damaged or missing
inline constexpr int kInvalidRecordDeclaration = 47;  // stored declaration differs
inline constexpr int kFileAlreadyOpen = 52;
inline constexpr int kNoCurrentRecord = 54;  // put/erase with nothing read
inline constexpr int kFunctionNotSupported = 80;
inline constexpr int kInvalidKeyLength = 88;  // a key stored differently from its declaration
inline constexpr int kFileSystemError = 90;   // details in driverErrorCode()/driverErrorText()
inline constexpr int kInvalidValue = 91;      // a stored value does not fit the declaration
inline constexpr int kNoTransaction = 92;     // commit/rollback without a transaction

// The runtime's English text for a code ("File Not Found"); "" for 0, "Unknown Error" for a
// code without text.
std::string_view errorTextFor(int code);

// The calling thread's error state, as the last record-file operation left it.
int errorCode();
std::string errorText();        // errorTextFor(errorCode())
std::string driverErrorCode();  // the driver's own code, with 90 (e.g. SQLite's "11")
std::string driverErrorText();  // the driver's own text, with 90
// Sets the error state (drivers, the upgrade kit and tests use it).
void setError(int code, std::string driverCode = {}, std::string driverText = {});
void clearError();

// Open modes: access in the low nibble, sharing in the high one.
inline constexpr int kReadOnly = 0x00;
inline constexpr int kWriteOnly = 0x01;
inline constexpr int kReadWrite = 0x02;
inline constexpr int kDenyAll = 0x10;
inline constexpr int kDenyWrite = 0x20;
inline constexpr int kDenyRead = 0x30;
inline constexpr int kDenyNone = 0x40;
inline constexpr int kShared = kReadWrite | kDenyNone;  // 66: read/write, others may too

class Driver;

class RecordFile {
  public:
    // `name` is the path the file is opened under (backslashes allowed); for the SQL driver
    // "schema.table". `decl` must outlive the file.
    explicit RecordFile(const FileDecl& decl, std::string name = {});
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    const FileDecl& decl() const { return *decl_; }
    Record& record() { return record_; }
    const Record& record() const { return record_; }

    const std::string& name() const { return name_; }
    // Changing the name of an open file takes effect at the next open.
    void setName(std::string name) { name_ = std::move(name); }
    // The owner password the file is protected with (native driver); never stored in clear.
    void setOwner(std::string password) { owner_ = std::move(password); }
    const std::string& owner() const { return owner_; }

    // Opens the file. Fails with kFileAlreadyOpen when this instance is open already (it stays
    // open), kFileNotFound, kAccessDenied, kFileLocked, kInvalidDataFile, kKeyMustBeRebuilt,
    // kInvalidRecordDeclaration, kInvalidKeyLength or kFileSystemError.
    bool open(int mode = kShared);
    // Creates the file empty with the declared layout (a table inside an existing multi-table
    // file) and leaves it closed, as the runtime's create does; an existing file or table is
    // replaced. kFileAlreadyOpen when this instance is open.
    bool create();
    void close();
    bool isOpen() const;

    // Read order: physical order from the start; a key's order from the start; a key's order
    // from the first record whose key is >= the buffer's key values.
    bool setOrder();
    bool setOrder(std::string_view key);
    bool setPosition(std::string_view key);
    // The next or previous record in the current order into the buffer (kRecordNotAvailable
    // past the end).
    bool next();
    bool previous();
    // The record whose `key` equals the buffer's key values (kRecordNotFound when none).
    bool get(std::string_view key);
    // Adds the buffer as a new record (kDuplicateKey when a unique key is taken).
    bool add();
    // Writes the buffer over the record last read or got.
    bool put();
    // Deletes the record last read or got.
    bool erase();
    // Number of records; nullopt (and the error) on failure.
    std::optional<std::int64_t> records();
    // Rebuilds the keys (drops and recreates every declared index). A closed native file is
    // rebuilt too (it is taken exclusively for the rebuild and left closed), since a file whose
    // keys must be rebuilt does not open; other drivers need the file open (kFileNotOpen).
    bool rebuildKeys();
    // A driver command; returns the driver's answer, "" for an unknown command or a failure
    // (with the error state set). Native files: "Recover=10" (wait up to 10 s for locks on the
    // next opens) answers "ok"; "Mark=<token>" records the token inside the file's active
    // record-file transaction, durable exactly when its changes are ("ok"); "Marked=<token>"
    // answers "yes" or "no". Tokens are 1-64 letters, digits, '-', '_', ':' or '.'.
    std::string send(std::string_view command);

    Driver& driver() { return *driver_; }

  private:
    const FileDecl* decl_;
    std::string name_;                // path (or schema.table) as given
    std::string owner_;               // owner password, "" for none
    Record record_;                   // the record buffer (note 3)
    std::unique_ptr<Driver> driver_;  // the driver of decl_->driver
};

// A transaction over several files (all of one driver): begin() takes every file's write lock,
// waiting at most `timeoutSeconds` for each (kFileLocked when one is not had: nothing is then
// held); commit() makes every change of the files since begin() durable; rollback() undoes
// them. A transaction still active when destroyed is rolled back. For native files each file
// commits on its own, in the order given: a crash between two commits can keep the first.
class Transaction {
  public:
    Transaction() = default;
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool begin(int timeoutSeconds, std::vector<RecordFile*> files);
    bool commit();
    bool rollback();
    bool active() const { return !files_.empty(); }

  private:
    std::vector<RecordFile*> files_;  // files of the active transaction, in begin() order
};

// The database connection the SQL driver uses (the shared library's one). Not owned; must
// outlive every open SQL file.
void setSqlConnection(sql::Connection* connection);
sql::Connection* sqlConnection();

}  // namespace platform::rf
