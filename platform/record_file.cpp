// RecordFile: the error state, the open/closed checks and the dispatch to the drivers; see
// record_file.h. Storage itself is the drivers' (record_file_native.cpp, record_file_flat.cpp,
// record_file_sql.cpp).
#include "platform/record_file.h"

#include <atomic>
#include <utility>

#include "platform/record_file_internal.h"

namespace platform::rf {

namespace {

// Keeps the per-thread error state that each public operation here clears first and sets on
// failure, so errorCode() speaks of the calling thread's latest call. RecordFile checks that the
// file is open, then forwards each operation to the driver that the declaration selects at
// construction. Transaction drives several files' begin, commit and rollback in list order and,
// when one step fails, rolls back the affected files while keeping the failing file's error. The
// SQL connection pointer is shared by the whole process, unlike the error state.
struct ErrorState {
    int code = 0;
    std::string driverCode;
    std::string driverText;
};

// thread_local gives each thread its own error state, so setting it needs no lock.
thread_local ErrorState threadError;
// Atomic so that one thread may set the connection while others read it; the pointer is not owned
// here.
std::atomic<sql::Connection*> sharedConnection{nullptr};

}  // namespace

std::string_view errorTextFor(int code) {
    switch (code) {
        case kNoError:
            return "";
        case kFileNotFound:
            return "File Not Found";
        case kPathNotFound:
            return "Path Not Found";
        case 4:
            return "Too Many Open Files";
        case kAccessDenied:
            return "Access Denied";
        case 8:
            return "Insufficient Memory";
        case kFileLocked:
            return "File Is Already Locked";
        case kRecordNotAvailable:
            return "Record Not Available";
        case kRecordNotFound:
            return "Record Not Found";
        case kInvalidDataFile:
            return "Invalid Data File";
        case kFileNotOpen:
            return "File Not Open";
        case kDuplicateKey:
            return "Creates Duplicate Key";
        case kKeyMustBeRebuilt:
            return "Key File Must Be Rebuilt";
        case kInvalidRecordDeclaration:
            return "Invalid Record Declaration";
        case kFileAlreadyOpen:
            return "File Already Open";
        case kNoCurrentRecord:
            return "No Current Record";
        case kFunctionNotSupported:
            return "Function Not Supported";
        case kInvalidKeyLength:
            return "Invalid Key Length";
        case kFileSystemError:
            return "File System Error";
        case kInvalidValue:
            return "Invalid Field Value";
        case kNoTransaction:
            return "No Transaction Active";
        default:
            return "Unknown Error";
    }
}

int errorCode() {
    return threadError.code;
}
std::string errorText() {
    return std::string(errorTextFor(threadError.code));
}
std::string driverErrorCode() {
    return threadError.driverCode;
}
std::string driverErrorText() {
    return threadError.driverText;
}

// Replaces all three fields at once, so driver text from an earlier failure never survives into a
// new error.
void setError(int code, std::string driverCode, std::string driverText) {
    threadError = ErrorState{code, std::move(driverCode), std::move(driverText)};
}

void clearError() {
    threadError = ErrorState{};
}

void setSqlConnection(sql::Connection* connection) {
    sharedConnection.store(connection);
}
sql::Connection* sqlConnection() {
    return sharedConnection.load();
}

namespace {

// Runs once, from the constructor; the driver kind cannot change afterwards.
std::unique_ptr<Driver> makeDriver(RecordFile& file) {
    switch (file.decl().driver) {
        case DriverKind::Native:
            return makeNativeDriver(file);
        case DriverKind::Flat:
            return makeFlatDriver(file);
        case DriverKind::Sql:
            return makeSqlDriver(file);
    }
    // Reached only for a kind outside the listed cases, which then falls back to the native
    // driver.
    return makeNativeDriver(file);
}

}  // namespace

// driver_ is declared last, so makeDriver(*this) sees decl_, name_ and record_ already
// initialised.
RecordFile::RecordFile(const FileDecl& decl, std::string name)
    : decl_(&decl), name_(std::move(name)), record_(decl), driver_(makeDriver(*this)) {}

RecordFile::~RecordFile() {
    if (driver_->isOpen()) {
        driver_->close();
    }
}

bool RecordFile::isOpen() const {
    return driver_->isOpen();
}

bool RecordFile::open(int mode) {
    clearError();
    // A second open() leaves the open file and its driver untouched and only reports
    // kFileAlreadyOpen.
    if (driver_->isOpen()) {
        setError(kFileAlreadyOpen);
        return false;
    }
    return driver_->open(mode);
}

bool RecordFile::create() {
    clearError();
    if (driver_->isOpen()) {
        setError(kFileAlreadyOpen);
        return false;
    }
    return driver_->create();
}

void RecordFile::close() {
    clearError();
    // Closing a file that is already closed is not an error; the error state stays 0.
    if (driver_->isOpen()) {
        driver_->close();
    }
}

// Runs a driver operation on an open file (note 2 of record_file.h).
#define TAVOLEN_WHEN_OPEN(call) \
    clearError();               \
    if (!driver_->isOpen()) {   \
        setError(kFileNotOpen); \
        return {};              \
    }                           \
    return call

namespace {

// The index of `key` in an open file's declaration; -1, with the error state set, when the file
// is closed or has no such key.
int openKeyIndex(const Driver& driver, const FileDecl& decl, std::string_view key) {
    // Clears the error state itself, so the key-based operations below call no clearError() of
    // their own.
    clearError();
    if (!driver.isOpen()) {
        setError(kFileNotOpen);
        return -1;
    }
    int index = decl.keyIndex(key);
    if (index < 0) {
        // An unknown key name is reported as kFunctionNotSupported, with the key name in the
        // driver text.
        setError(kFunctionNotSupported, "", "no key " + std::string(key));
    }
    return index;
}

}  // namespace

bool RecordFile::setOrder() {
    TAVOLEN_WHEN_OPEN(driver_->setOrder());
}

bool RecordFile::setOrder(std::string_view key) {
    int index = openKeyIndex(*driver_, *decl_, key);
    // `false` reads in key order from the start; setPosition() passes `true` to begin at the
    // buffer's key values. When the index is negative, && skips the driver call, so the error
    // already set stands.
    return index >= 0 && driver_->setOrder(index, false);
}

bool RecordFile::setPosition(std::string_view key) {
    int index = openKeyIndex(*driver_, *decl_, key);
    return index >= 0 && driver_->setOrder(index, true);
}

bool RecordFile::next() {
    TAVOLEN_WHEN_OPEN(driver_->next());
}
bool RecordFile::previous() {
    TAVOLEN_WHEN_OPEN(driver_->previous());
}

bool RecordFile::get(std::string_view key) {
    int index = openKeyIndex(*driver_, *decl_, key);
    return index >= 0 && driver_->get(index);
}

bool RecordFile::add() {
    TAVOLEN_WHEN_OPEN(driver_->add());
}
bool RecordFile::put() {
    TAVOLEN_WHEN_OPEN(driver_->put());
}
bool RecordFile::erase() {
    TAVOLEN_WHEN_OPEN(driver_->erase());
}
std::optional<std::int64_t> RecordFile::records() {
    // The macro's `return {}` yields nullopt here and false in the bool operations.
    TAVOLEN_WHEN_OPEN(driver_->records());
}
bool RecordFile::rebuildKeys() {
    clearError();
    // A native file whose keys must be rebuilt does not open (kKeyMustBeRebuilt), so the
    // native driver also rebuilds a closed file; the other drivers need an open one.
    if (!driver_->isOpen() && decl_->driver != DriverKind::Native) {
        setError(kFileNotOpen);
        return false;
    }
    return driver_->rebuildKeys();
}

#undef TAVOLEN_WHEN_OPEN

// There is no open check; what a command does on a closed file is left to the driver.
std::string RecordFile::send(std::string_view command) {
    clearError();
    return driver_->send(command);
}

Transaction::~Transaction() {
    if (active()) {
        rollback();
    }
}

bool Transaction::begin(int timeoutSeconds, std::vector<RecordFile*> files) {
    clearError();
    if (active()) {
        setError(kFunctionNotSupported, "", "a transaction is already active");
        return false;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A closed file fails the begin just as a driver's refusal does, and both paths roll back
        // what was already taken.
        if (!files[i]->isOpen()) {
            setError(kFileNotOpen);
        } else if (files[i]->driver().beginTransaction(timeoutSeconds)) {
            continue;
        }
        // Give back what was taken, keeping the error of the file that failed.
        int code = errorCode();
        std::string driverCode = driverErrorCode();
        std::string driverText = driverErrorText();
        for (std::size_t j = 0; j < i; ++j) {
            files[j]->driver().rollbackTransaction();
        }
        setError(code, driverCode, driverText);
        return false;
    }
    // files_ is filled only after every file has begun, so a failed begin leaves active() false.
    // An empty list returns true and also leaves active() false.
    files_ = std::move(files);
    return true;
}

bool Transaction::commit() {
    clearError();
    if (!active()) {
        setError(kNoTransaction);
        return false;
    }
    // files_ is emptied before any commit, so the transaction is no longer active whether the
    // commit succeeds or fails.
    std::vector<RecordFile*> files = std::exchange(files_, {});
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i]->driver().commitTransaction()) {
            int code = errorCode();
            std::string driverCode = driverErrorCode();
            std::string driverText = driverErrorText();
            // Starts at i, so the failing file and those after it are rolled back, while the files
            // before i stay committed.
            for (std::size_t j = i; j < files.size(); ++j) {
                files[j]->driver().rollbackTransaction();
            }
            setError(code, driverCode, driverText);
            return false;
        }
    }
    return true;
}

bool Transaction::rollback() {
    clearError();
    if (!active()) {
        setError(kNoTransaction);
        return false;
    }
    bool ok = true;
    for (RecordFile* file : std::exchange(files_, {})) {
        // `&& ok` is on the right so every file's rollback runs even after an earlier one has
        // failed.
        ok = file->driver().rollbackTransaction() && ok;
    }
    return ok;
}

}  // namespace platform::rf
