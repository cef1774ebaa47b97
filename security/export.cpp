// wx_ExportData (export.h): the store's tables through the open counts, a temporary transfer file
// beside wdxs2.bin, the rows through TransferWriter, and the rename into place. The group layouts
// and the writer's checks are transfer_file.cpp's; the messages of a missing or damaged store are
// store.cpp's and common/file_open.cpp's.
#include "security/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/path.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "security/setup.h"
#include "security/store.h"
#include "security/transfer_file.h"

namespace security {

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace text = platform::text;
namespace ui = platform::ui;

// The permission bits of the transfer file: it carries passwords that can be decrypted.
constexpr mode_t kTransferFileMode = 0600;

// The platform's error text of the thread's error state, with the driver's own text in
// parentheses when it gave one ("Access Denied (Permission denied)").
std::string platformError() {
    std::string message = rf::errorText();
    const std::string driver = rf::driverErrorText();
    if (!driver.empty()) {
        message += (message.empty() ? "" : " ") + ("(" + driver + ")");
    }
    return message;
}

// Sets the error state for a failed system call as the record-file drivers do and returns the
// error text.
std::string systemError(int error) {
    int code = rf::kFileSystemError;
    switch (error) {
        case ENOENT:
            code = rf::kPathNotFound;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            code = rf::kAccessDenied;
            break;
        default:
            break;
    }
    rf::setError(code, std::to_string(error), std::strerror(error));
    return platformError();
}

// Removes the temporary file on every path that does not rename it into place.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes a new empty file "<target>.XXXXXX" beside `target` with kTransferFileMode. Returns
    // "" on success, else the error text (nothing made).
    std::string make(const fs::path& target) {
        std::string pattern = target.string() + ".XXXXXX";
        const int fd = mkstemp(pattern.data());  // O_EXCL, mode 0600 whatever the umask
        if (fd < 0) {
            return systemError(errno);
        }
        path_ = pattern;
        // Explicit: the mode is the point of this file, not a detail of mkstemp.
        const int failed = fchmod(fd, kTransferFileMode) != 0 ? errno : 0;
        ::close(fd);
        return failed != 0 ? systemError(failed) : "";
    }

    const fs::path& path() const { return path_; }

    // Flushes the finished file to disk, renames it over `target` and flushes the folder, so
    // that after a crash `target` is either the old file or the whole new one. Returns "" on
    // success (the file is then no longer ours to remove), else the error text.
    std::string commit(const fs::path& target) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return systemError(errno);
        }
        const int failed = fsync(fd) != 0 ? errno : 0;
        ::close(fd);
        if (failed != 0) {
            return systemError(failed);
        }
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            return systemError(errno);
        }
        path_.clear();
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);  // the rename is done; a folder that cannot be flushed changes nothing
            ::close(dir);
        }
        return "";
    }

    void discard() {
        if (!path_.empty()) {
            std::error_code ignored;  // nothing more can be done if it cannot be removed
            fs::remove(path_, ignored);
            path_.clear();
        }
    }

  private:
    fs::path path_;  // the temporary file while it is ours; empty once renamed or removed
};

// The three tables the export reads, in the order of the transfer file.
constexpr Table kExportTables[] = {Table::AccessRights, Table::ProtectedNames, Table::Operators};

// One export in progress: the tables it opened, the wait window, the result.
class Export {
  public:
    ~Export() {
        for (std::size_t i = 0; i < opened_; ++i) {
            closeTable(kExportTables[i]);
        }
    }

    ExportResult run() {
        // The store first: a missing store ends the program here, before anything is created.
        for (Table table : kExportTables) {
            if (!openTable(table)) {
                // Only when a message of the open returned without ending the program.
                result_.message = platformError();
                return result_;
            }
            ++opened_;
        }

        const fs::path target = platform::path::findCaseInsensitive(
            platform::path::fromWindows(transfer::kDefaultFileName));
        if (std::string error = temporary_.make(target); !error.empty()) {
            return fail(kErrorCreating, error);
        }
        rf::RecordFile file(transfer::transferDeclaration(), temporary_.path().string());
        // Opened directly rather than through an open count: its open is not allowed to end
        // the program (as the counted open's messages do), which would leave the temporary file
        // behind. Nobody else can have it, and it is closed on every path out of here.
        if (!file.open(rf::kReadWrite | rf::kDenyAll)) {
            return fail(kErrorCreating, platformError());
        }
        transfer::TransferWriter writer(file);
        if (!writer.writeVersion()) {
            return fail(kErrorAdding, writer.error());
        }

        wait_ = ui::current().showWait(exportWaitLayout());
        if (!copyAccessRights(writer) || !copyNames(writer) || !copyOperators(writer)) {
            return result_;
        }
        file.close();
        // The checksum file beside it (transfer_file.h note 8) is made before either is renamed
        // into place and renamed last: after a crash between the two renames the new transfer
        // file meets the old checksum, and the import refuses the pair rather than trust it.
        const fs::path checksumTarget = platform::path::findCaseInsensitive(
            target.string() + std::string(transfer::kChecksumSuffix));
        if (std::string error = writeChecksum(target, checksumTarget); !error.empty()) {
            return fail(kErrorCreating, error);
        }
        if (std::string error = temporary_.commit(target); !error.empty()) {
            return fail(kErrorCreating, error);
        }
        if (std::string error = checksum_.commit(checksumTarget); !error.empty()) {
            return fail(kErrorCreating, error);
        }
        wait_.reset();
        result_.ok = true;
        return result_;
    }

  private:
    // Fills the temporary checksum file with the digest of the finished temporary transfer file
    // under the name `target` will have. Returns "" or the error text.
    std::string writeChecksum(const fs::path& target, const fs::path& checksumTarget) {
        std::string error;
        const std::optional<std::string> digest =
            transfer::fileDigest(temporary_.path().string(), &error);
        if (!digest) {
            return error;
        }
        if (error = checksum_.make(checksumTarget); !error.empty()) {
            return error;
        }
        std::ofstream out(checksum_.path(), std::ios::binary | std::ios::trunc);
        out << transfer::checksumText(*digest, target.filename().string());
        out.close();
        return out ? "" : systemError(errno != 0 ? errno : EIO);
    }

    // Closes the wait window, removes the temporary files and shows `text` + `error`.
    ExportResult fail(std::string_view text, const std::string& error) {
        wait_.reset();
        temporary_.discard();
        checksum_.discard();
        result_.ok = false;
        result_.message = std::string(text) + error;
        ui::message(result_.message, "", ui::Icon::None, ui::kOk);
        return result_;
    }

    // Reads `table` from its first record in stored order, handing each record to `copy`, which
    // returns false after a failed write (its message shown). Returns false when a write or a
    // read failed.
    template <typename Copy>
    bool eachRecord(Table table, Copy copy) {
        rf::RecordFile& file = security::table(table);
        if (!file.setOrder()) {
            return readFailed(file);
        }
        while (file.next()) {
            if (!copy(file.record())) {
                return false;
            }
        }
        if (rf::errorCode() != rf::kRecordNotAvailable) {
            return readFailed(file);
        }
        return true;
    }

    bool readFailed(const rf::RecordFile& file) {
        const std::string error = platformError();
        fail(kErrorReading, text::clip(file.name()) + ": " + error);
        return false;
    }

    bool written(transfer::TransferWriter& writer, bool ok, std::int64_t& count) {
        if (!ok) {
            fail(kErrorAdding, writer.error());
            return false;
        }
        ++count;
        return true;
    }

    static std::int16_t int16(const rf::Record& r, const char* field) {
        return static_cast<std::int16_t>(r.integer(field));  // SHORT fields: always in range
    }
    static std::int32_t int32(const rf::Record& r, const char* field) {
        return static_cast<std::int32_t>(r.integer(field));  // LONG fields: always in range
    }

    bool copyAccessRights(transfer::TransferWriter& writer) {
        return eachRecord(Table::AccessRights, [&](const rf::Record& r) {
            transfer::AccessRow row;
            row.APPLICATION = int16(r, "APPLICATION");
            row.OPERATOR = int16(r, "OPERATOR");
            row.HASHNUMBER = int16(r, "HASHNUMBER");
            row.ACCESS = int32(r, "ACCESS");
            row.MOREACCESS = int32(r, "MOREACCESS");
            row.EVENMOREACCESS = int32(r, "EVENMOREACCESS");
            return written(writer, writer.write(row), result_.accessRows);
        });
    }

    bool copyNames(transfer::TransferWriter& writer) {
        return eachRecord(Table::ProtectedNames, [&](const rf::Record& r) {
            transfer::NameRow row;
            row.APPNUMBER = int16(r, "APPNUMBER");
            row.NAME = r.text("NAME");
            row.HASHNUMBER = int16(r, "HASHNUMBER");
            return written(writer, writer.write(row), result_.nameRows);
        });
    }

    bool copyOperators(transfer::TransferWriter& writer) {
        return eachRecord(Table::Operators, [&](const rf::Record& r) {
            transfer::OperatorRow row;
            row.LOGIN = r.text("LOGIN");
            row.FIRSTNAME = r.text("FIRSTNAME");
            row.SURNAME = r.text("SURNAME");
            row.PASSWORD = r.text("PASSWORD");
            row.NUMBER = int16(r, "NUMBER");
            row.USERGROUP = int16(r, "USERGROUP");
            row.LASTPASSWORDCHANGEDATE = int32(r, "LASTPASSWORDCHANGEDATE");
            row.HOOK1 = int32(r, "HOOK1");
            row.HOOK2 = r.text("HOOK2");
            return written(writer, writer.write(row), result_.operatorRows);
        });
    }

    std::size_t opened_ = 0;                // tables of kExportTables opened, from the first
    TemporaryFile temporary_;               // the new transfer file until it is renamed
    TemporaryFile checksum_;                // its checksum file until it is renamed
    std::unique_ptr<ui::WaitWindow> wait_;  // the wait window while rows are copied
    ExportResult result_;
};

}  // namespace

ui::WindowLayout exportWaitLayout() {
    ui::WindowLayout layout;
    layout.title = "Exporting";
    layout.font = ui::Font{"Tahoma", 0};
    layout.width = 151;
    layout.height = 15;
    layout.background = ui::Colour{238, 238, 238};
    layout.controls = {ui::text(0, "Please Wait", 58, 3)};
    return layout;
}

ExportResult wx_ExportData() {
    Export run;
    return run.run();
}

}  // namespace security
