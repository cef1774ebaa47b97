// The guarded open and the file-error messages; see file_open.h. The order of the attempts
// matters and is kept as the application always did it: the lock retry first, then the repair
// the error calls for, then one last upgrade attempt for the errors a layout change can cause,
// and only then the message that ends the program. Texts and exit codes: docs/file-errors.md.
#include "common/file_open.h"

#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace common {

namespace {

namespace ui = platform::ui;
namespace text = platform::text;

// How long (seconds) the retry after a lock waits for it: the driver command the application
// has always sent. Longer makes a user wait for a station that may never let go.
constexpr std::string_view kRecoverCommand = "Recover=10";

// The most characters the error text of a message holds (the runtime's buffer for it).
constexpr std::size_t kErrorTextChars = 512;

[[noreturn]] void endProgram(std::string_view haltText) {
    platform::process::halt(kFileErrorExitCode, haltText);
}

// The runtime's key rebuild. The file is closed afterwards whatever happened, so that the
// following open starts from the state every other attempt starts from.
bool rebuildKeys(rf::RecordFile& file) {
    bool rebuilt = file.rebuildKeys();
    if (file.isOpen()) {
        int code = rf::errorCode();
        std::string driverCode = rf::driverErrorCode();
        std::string driverText = rf::driverErrorText();
        file.close();
        rf::setError(code, std::move(driverCode), std::move(driverText));
    }
    return rebuilt;
}

// `CRIAARQUIVO`: creates the file empty with its declared layout and opens it. Returns only
// when it is open; any failure ends the program (kinds 4 and 5).
void CRIAARQUIVO(rf::RecordFile& file, int mode, FileOpener& opener) {
    if (!file.create()) {
        ERROARQUIVO(kCreationError, file.name());
    }
    if (!opener.open(file, mode)) {
        ERROARQUIVO(kOpenCreatedError, file.name());
    }
}

// Both routines. `securityMissing` is null for the application's routine; for the security
// tools' copy it points at their handler of a missing file, and nothing is upgraded.
void guardedOpen(rf::RecordFile& file, int create, int quiet, int mode, FileOpener& opener,
                 const MissingFileHandler* securityMissing) {
    const bool upgrades = securityMissing == nullptr;
    const std::string& name = file.name();

    opener.open(file, mode);
    if (rf::errorCode() == rf::kFileLocked) {
        file.send(kRecoverCommand);  // its answer tells nothing the next open does not
        opener.open(file, mode);
    }

    switch (rf::errorCode()) {
        case rf::kNoError:
        case rf::kFileAlreadyOpen:
            return;

        case rf::kFileNotFound:
            if (!upgrades) {
                if (*securityMissing) {
                    (*securityMissing)(file);
                }
                return;
            }
            opener.upgrade(file);
            if (opener.open(file, mode)) {
                return;
            }
            if (quiet == 0) {
                if (create != 1) {
                    ERROARQUIVO(kCreationError, name);  // ends the program
                } else if (rf::errorCode() == rf::kFileNotFound) {
                    // Creating replaces whatever is there: only a file still reported missing
                    // is created. One that appeared meanwhile (another station made it) is
                    // reported below instead of being wiped.
                    CRIAARQUIVO(file, mode, opener);
                    return;
                }
            }
            break;

        case rf::kInvalidRecordDeclaration:
            if (upgrades) {
                opener.upgrade(file);
                if (opener.open(file, mode)) {
                    return;
                }
            }
            ERROARQUIVO(kInvalidFile, name);
            break;  // not reached: kind 1 ends the program

        case rf::kKeyMustBeRebuilt:
            ERROARQUIVO(kInvalidKey, name);  // returns only when the user chose to rebuild
            if (!rebuildKeys(file)) {
                ERROARQUIVO(kKeyRebuildError, name);
            }
            opener.open(file, mode);
            break;

        default:
            break;
    }

    int code = rf::errorCode();
    if (code == rf::kNoError) {
        return;
    }
    if (upgrades && (code == rf::kInvalidDataFile || code == rf::kFileSystemError ||
                     code == rf::kInvalidKeyLength)) {
        opener.upgrade(file);
        if (opener.open(file, mode)) {
            return;
        }
    }
    if (ERROARQUIVO(kAccessError, name) != 0) {
        endProgram("Disk Error");
    }
}

}  // namespace

FileOpener& plainOpener() {
    static PlainOpener opener;
    return opener;
}

void ABREARQUIVO(rf::RecordFile& file, int create, int quiet, int accessMode, int shared,
                 FileOpener& opener) {
    guardedOpen(file, create, quiet, shared != 0 ? rf::kShared : accessMode, opener, nullptr);
}

void openSecurityFile(rf::RecordFile& file, int accessMode, int shared,
                      const MissingFileHandler& onMissing, FileOpener& opener) {
    guardedOpen(file, 1, 0, shared != 0 ? rf::kShared : accessMode, opener, &onMissing);
}

std::string fileErrorText(std::string_view alternative) {
    std::string result;
    int code = rf::errorCode();
    if (code == rf::kFileSystemError) {
        result = text::clip(rf::driverErrorText());
        std::string driverCode = text::clip(rf::driverErrorCode());
        if (!driverCode.empty()) {
            result += " (" + driverCode + ")";
        }
    } else {
        result = text::clip(rf::errorText()) + " (" + std::to_string(code) + ")";
    }
    result = text::clip(text::cut(result, kErrorTextChars));
    if (result.empty()) {
        result = text::clip(text::cut(alternative, kErrorTextChars));
    }
    return result;
}

int ERROARQUIVO(int kind, std::string_view fileName, std::string_view alternative) {
    const std::string e = fileErrorText(alternative);
    const std::string n = text::clip(fileName);
    const char* const kEnd = ".  Press OK to end this application.";

    switch (kind) {
        case kInvalidFile:
            ui::message("Error: (" + e + ") accessing " + n + kEnd, "Invalid File",
                        ui::Icon::Warning, ui::kOk);
            endProgram("Invalid File!");

        case kInvalidKey: {
            ui::Button answer =
                ui::message(n + " key file is invalid.  Do you " + "want to rebuild the key?",
                            "Invalid Key", ui::Icon::Question, ui::kYes | ui::kNo, ui::kYes);
            if (answer == ui::kNo) {
                endProgram("Invalid Key!");
            }
            return 2;
        }

        case kKeyRebuildError:
            ui::message("Error: (" + e + ") repairing key for " + n + kEnd, "Key Rebuild Error",
                        ui::Icon::Warning, ui::kOk);
            endProgram("Error Rebuilding Key!");

        case kCreationError:
            ui::message("Error: (" + e + ") creating " + n + kEnd, "File Creation Error",
                        ui::Icon::Warning, ui::kOk);
            endProgram("File Creation Error!");

        case kOpenCreatedError:
            ui::message("Error: (" + e + ") opening created " + "file:" + n + kEnd,
                        "File Creation Error", ui::Icon::Warning, ui::kOk);
            endProgram("File Creation Error!");

        case kAccessError:
            // The Button bits are the runtime's button numbers (OK 1, Yes 2, No 4, ...).
            return static_cast<int>(
                ui::message("File (" + n + ") could not be " + "opened.  Error: " + e + ".",
                            "File Access Error", ui::Icon::Warning, ui::kOk));

        default:
            return 0;
    }
}

}  // namespace common
