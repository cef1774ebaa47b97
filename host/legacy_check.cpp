// Looking at the legacy files before a conversion: see legacy_check.h. A native file is opened
// with kReadOnly | kDenyNone so that the check neither waits for nor blocks a workstation that
// has it open.
#include "host/legacy_check.h"

#include <fstream>
#include <optional>
#include <system_error>

#include "platform/path.h"
#include "platform/record_file.h"
#include "platform/record_file_inspect.h"

namespace host {

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;

// The first bytes of every SQLite database file, NUL included.
constexpr char kNativeHeader[] = "SQLite format 3";

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

bool isNativeRecordFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[sizeof kNativeHeader] = {};
    if (!in.read(header, sizeof header)) {
        return false;
    }
    return std::string_view(header, sizeof header) ==
           std::string_view(kNativeHeader, sizeof kNativeHeader);
}

std::string notNativeAdvice(const LegacyFileCheck& check) {
    // rf load refuses to replace a file that is not a record file: it must be moved aside first.
    return check.path +
           " is not a record file of this system (a file of the old installation is not read "
           "here): move it aside, export it as CSV from the old system and load it with `tavolen "
           "rf load --as " +
           std::string(check.file->prefix) + " " + std::string(check.file->fileName()) + ".csv " +
           check.path + "` (a whole folder of exports: `tavolen rf load-folder`)";
}

std::vector<LegacyFileCheck> checkLegacyFiles() {
    std::vector<LegacyFileCheck> checks;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        LegacyFileCheck check;
        check.file = &file;
        check.path = legacy::legacyPath(file);
        const fs::path found =
            platform::path::findCaseInsensitive(platform::path::fromWindows(check.path));
        std::error_code ec;
        if (!fs::exists(found, ec)) {
            check.state = LegacyState::Missing;
        } else if (fs::is_regular_file(found, ec) && !isNativeRecordFile(found)) {
            check.state = LegacyState::NotNative;
        } else {
            rf::RecordFile records(file.declaration(), check.path);
            if (records.open(rf::kReadOnly | rf::kDenyNone)) {
                check.state = LegacyState::Found;
                check.declarationValid = true;
                check.records = records.records().value_or(0);
                records.close();
            } else if (rf::errorCode() == rf::kInvalidRecordDeclaration) {
                // The conversion brings such a file to its declaration first; what it holds is
                // counted through the declaration the file stores.
                check.state = LegacyState::Found;
                if (std::optional<rf::FileDecl> stored = rf::storedDeclaration(records)) {
                    stored->driver = rf::DriverKind::Native;
                    rf::RecordFile asStored(*stored, check.path);
                    if (asStored.open(rf::kReadOnly | rf::kDenyNone)) {
                        check.records = asStored.records().value_or(0);
                        asStored.close();
                    }
                }
            } else {
                check.state = LegacyState::Unreadable;
                check.detail =
                    oneLine("error " + std::to_string(rf::errorCode()) + ": " + rf::errorText() +
                            (rf::driverErrorText().empty() ? std::string()
                                                           : " (" + rf::driverErrorText() + ")"));
            }
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

}  // namespace host
