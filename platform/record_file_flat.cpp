// The flat record-file driver: a file of fixed-length binary records in the legacy layout
// (record_codec.h), no header, read and written in physical order only (the shutdown marker
// VOAR.SYS, the security transfer file wdxs2.bin). It has no keys, no deletion and no
// transactions: those answer kFunctionNotSupported. The interface is record_file_internal.h.
//
// Design notes
//  1. Record n (from 0) lies at byte n * recordBytes(). A trailing piece shorter than a record
//     (a write cut short by a crash) is no record: it is neither read nor counted, and the next
//     add() writes over it so that the records stay aligned.
//  2. Share modes are emulated with open-file-description locks (F_OFD_SETLK) on four marker
//     bytes far beyond any data: each open holds a shared lock on "reading", "writing",
//     "denying reading" and "denying writing" as its mode says, then looks for the locks of
//     others that conflict with it (F_OFD_GETLK) and gives up with kFileLocked when it finds
//     one. Two opens racing may both give up, never both succeed against each other. OFD locks
//     belong to the open file, so two instances in one process exclude each other too, and the
//     locks vanish with the descriptor, whatever way the process ends.
//  3. Appending holds an exclusive lock on a fifth marker byte while it finds the end and
//     writes, so that two writers never pick the same place.
//  4. position_ is where next()/previous() continue from (nullopt: before the first record for
//     next(), after the last for previous()); current_ is the record put() rewrites: the one
//     last read or added. open(), setOrder() and a failed read leave no record current; add()
//     does not move position_. State changes are in open(), setOrder(), readAt() and add().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/path.h"
#include "platform/record_codec.h"
#include "platform/record_file_internal.h"

namespace platform::rf {

namespace {

// The marker bytes of note 2 and 3, at the top of the offset range where no record can lie.
constexpr off_t kMarkerBase = std::numeric_limits<off_t>::max() - 8;
enum Marker : off_t {
    kReading = 0,
    kWriting = 1,
    kDenyingRead = 2,
    kDenyingWrite = 3,
    kAppend = 4
};

bool lockMarker(int fd, Marker marker, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return fcntl(fd, command, &lock) == 0;
}

// True when another open file holds a lock on the marker (our own locks never conflict).
bool othersHold(int fd, Marker marker) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

struct ShareMode {
    bool read = false;
    bool write = false;
    bool denyRead = false;
    bool denyWrite = false;
};

// Takes the marker locks of `mode` and checks the others' (note 2); false when they conflict
// or a lock cannot be taken.
bool claimShare(int fd, const ShareMode& mode) {
    const std::pair<bool, Marker> mine[] = {{mode.read, kReading},
                                            {mode.write, kWriting},
                                            {mode.denyRead, kDenyingRead},
                                            {mode.denyWrite, kDenyingWrite}};
    for (const auto& [wanted, marker] : mine) {
        if (wanted && !lockMarker(fd, marker, F_RDLCK, F_OFD_SETLK)) {
            return false;
        }
    }
    return !((mode.read && othersHold(fd, kDenyingRead)) ||
             (mode.write && othersHold(fd, kDenyingWrite)) ||
             (mode.denyRead && othersHold(fd, kReading)) ||
             (mode.denyWrite && othersHold(fd, kWriting)));
}

// Sets the error state for a failed system call on `file` and returns false.
bool systemFailure(int error, const std::filesystem::path& file) {
    switch (error) {
        case ENOENT: {
            std::error_code ignored;
            std::filesystem::path folder = file.parent_path();
            bool folderExists = folder.empty() || std::filesystem::is_directory(folder, ignored);
            setError(folderExists ? kFileNotFound : kPathNotFound, std::to_string(error),
                     std::strerror(error));
            return false;
        }
        case ENOTDIR:
            setError(kPathNotFound, std::to_string(error), std::strerror(error));
            return false;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            setError(kAccessDenied, std::to_string(error), std::strerror(error));
            return false;
        default:
            setError(kFileSystemError, std::to_string(error),
                     std::string(std::strerror(error)) + ": " + file.string());
            return false;
    }
}

// Reads up to `size` bytes at `offset`, going on after interruptions and short reads; the
// number read (less than `size` only at the end of the file), or -1 with errno set.
ssize_t readFully(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Writes all of `bytes` at `offset`; false with errno set on failure (part may be written).
bool writeFully(int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool notSupported(std::string what) {
    setError(kFunctionNotSupported, "", "flat files have no " + what);
    return false;
}

class FlatDriver final : public Driver {
  public:
    explicit FlatDriver(RecordFile& file) : Driver(file) {}
    ~FlatDriver() override { close(); }

    bool open(int mode) override {
        if (!checkDeclaration()) {
            return false;
        }
        ShareMode share;
        int access = mode & 0x0F;
        if (access != kReadOnly && access != kWriteOnly && access != kReadWrite) {
            setError(kFileSystemError, "", "invalid open mode " + std::to_string(mode));
            return false;
        }
        share.read = access != kWriteOnly;
        share.write = access != kReadOnly;
        switch (mode & 0xF0) {
            case kDenyAll:
                share.denyRead = share.denyWrite = true;
                break;
            case kDenyWrite:
                share.denyWrite = true;
                break;
            case kDenyRead:
                share.denyRead = true;
                break;
            default:  // kDenyNone, and 0 (no sharing given) as the old runtime's files did
                break;
        }
        // Write-only opens read too: the shared marker locks need a readable descriptor.
        int fd = openFile(access == kReadOnly ? O_RDONLY : O_RDWR);
        if (fd < 0) {
            return false;
        }
        if (!claimShare(fd, share)) {
            ::close(fd);
            setError(kFileLocked, "", "another open of " + path_.string() + " excludes this one");
            return false;
        }
        fd_ = fd;
        share_ = share;
        position_.reset();
        current_.reset();
        return true;
    }

    // Creates the file or empties an existing one, as an exclusive open would: an open by
    // someone else makes it fail with kFileLocked and leaves the file as it was. A flat file has
    // no header, so the empty file is already whole (no records): a process killed here leaves
    // no file or a whole one, and needs no temporary name as a native file does.
    bool create() override {
        if (!checkDeclaration()) {
            return false;
        }
        int fd = openFile(O_RDWR | O_CREAT);
        if (fd < 0) {
            return false;
        }
        bool ok = claimShare(fd, ShareMode{true, true, true, true});
        if (!ok) {
            setError(kFileLocked, "", "another open of " + path_.string() + " excludes this one");
        } else if (ftruncate(fd, 0) != 0) {
            ok = systemFailure(errno, path_);
        }
        ::close(fd);
        return ok;
    }

    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool isOpen() const override { return fd_ >= 0; }

    bool setOrder() override {
        position_.reset();
        current_.reset();
        return true;
    }
    bool setOrder(int, bool) override { return notSupported("keys"); }

    bool next() override {
        std::optional<std::int64_t> count = records();
        if (!count) {
            return false;
        }
        std::int64_t at = position_ ? *position_ + 1 : 0;
        if (at >= *count) {
            setError(kRecordNotAvailable);
            return false;
        }
        return readAt(at);
    }

    bool previous() override {
        std::optional<std::int64_t> count = records();
        if (!count) {
            return false;
        }
        std::int64_t at = position_ ? std::min(*position_, *count) - 1 : *count - 1;
        if (at < 0) {
            setError(kRecordNotAvailable);
            return false;
        }
        return readAt(at);
    }

    bool get(int) override { return notSupported("keys"); }

    bool add() override {
        if (!share_.write) {
            setError(kAccessDenied, "", path_.string() + " is open for reading only");
            return false;
        }
        std::string bytes = encodeRecord(buffer());
        if (!lockMarker(fd_, kAppend, F_WRLCK, F_OFD_SETLKW)) {
            return systemFailure(errno, path_);
        }
        bool ok = true;
        struct stat status {};
        if (fstat(fd_, &status) != 0) {
            ok = systemFailure(errno, path_);
        } else {
            off_t end = status.st_size / recordBytes() * recordBytes();  // note 1
            if (writeFully(fd_, bytes, end)) {
                current_ = end / recordBytes();
            } else {
                int error = errno;
                // Take back a partial record so that no half-written one is ever read.
                if (ftruncate(fd_, end) != 0) {
                    // Nothing more can be done; the short piece is not read (note 1).
                }
                ok = systemFailure(error, path_);
            }
        }
        lockMarker(fd_, kAppend, F_UNLCK, F_OFD_SETLK);
        return ok;
    }

    bool put() override {
        if (!share_.write) {
            setError(kAccessDenied, "", path_.string() + " is open for reading only");
            return false;
        }
        if (!current_) {
            setError(kNoCurrentRecord);
            return false;
        }
        std::optional<std::int64_t> count = records();
        if (!count) {
            return false;
        }
        if (*current_ >= *count) {
            setError(kRecordNotAvailable, "", "the record was cut off the file by another user");
            return false;
        }
        if (!writeFully(fd_, encodeRecord(buffer()), *current_ * recordBytes())) {
            return systemFailure(errno, path_);
        }
        return true;
    }

    bool erase() override { return notSupported("deletion"); }

    std::optional<std::int64_t> records() override {
        struct stat status {};
        if (fstat(fd_, &status) != 0) {
            systemFailure(errno, path_);
            return std::nullopt;
        }
        return status.st_size / recordBytes();
    }

    bool rebuildKeys() override { return notSupported("keys"); }
    std::string send(std::string_view) override { return ""; }
    bool beginTransaction(int) override { return notSupported("transactions"); }
    bool commitTransaction() override { return notSupported("transactions"); }
    bool rollbackTransaction() override { return notSupported("transactions"); }

  private:
    off_t recordBytes() const { return decl().recordBytes(); }

    bool checkDeclaration() {
        if (std::optional<std::string> problem = decl().problem()) {
            setError(kInvalidRecordDeclaration, "", *problem);
            return false;
        }
        return true;
    }

    // Opens the named file with `flags`; the descriptor, or -1 with the error state set.
    int openFile(int flags) {
        path_ = path::findCaseInsensitive(path::fromWindows(file().name()));
        if (path_.empty()) {
            setError(kFileNotFound, "", "no file name given");
            return -1;
        }
        int fd = ::open(path_.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            systemFailure(errno, path_);
        }
        return fd;
    }

    // Reads record `at` into the buffer. A record whose bytes hold no valid value fails with
    // kInvalidDataFile and leaves the buffer as it was; the position still moves onto it so
    // that reading can go on past it, but it does not become current (note 4).
    bool readAt(std::int64_t at) {
        if (!share_.read) {
            setError(kAccessDenied, "", path_.string() + " is open for writing only");
            return false;
        }
        std::string bytes(static_cast<std::size_t>(recordBytes()), '\0');
        ssize_t n = readFully(fd_, bytes.data(), bytes.size(), at * recordBytes());
        if (n < 0) {
            return systemFailure(errno, path_);
        }
        if (static_cast<std::size_t>(n) < bytes.size()) {
            setError(kRecordNotAvailable);  // cut off by another user since records() was read
            return false;
        }
        position_ = at;
        std::string error;
        if (!decodeRecord(bytes, buffer(), &error)) {
            current_.reset();
            setError(kInvalidDataFile, "",
                     path_.string() + ", record " + std::to_string(at + 1) + ": " + error);
            return false;
        }
        current_ = at;
        return true;
    }

    int fd_ = -1;                           // open descriptor, -1 when closed
    std::filesystem::path path_;            // the file as found at the last open/create
    ShareMode share_;                       // what this open may do (note 2)
    std::optional<std::int64_t> position_;  // where reading continues (note 4)
    std::optional<std::int64_t> current_;   // the record put() rewrites (note 4)
};

}  // namespace

std::unique_ptr<Driver> makeFlatDriver(RecordFile& file) {
    return std::make_unique<FlatDriver>(file);
}

}  // namespace platform::rf
