// The security module's settings, wx_SetPath, wx_LookupText, wx_SetDefaultFont and the built-in
// owner password (setup.h). Reads profile files and shows the "/SecDbg" reports; opens no store
// file (store.cpp does) and never shows or logs the owner password or the field key.
#include "security/setup.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/path.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "common/scramble.h"

namespace security {
namespace {

namespace fs = std::filesystem;
namespace profile = platform::profile;
namespace text = platform::text;
namespace ui = platform::ui;

// ---- State (guarded by moduleLock()) ----------------------------------------------------------

Settings settingsState;                       // every setting of the module
StoreForm formState = StoreForm::RecordFile;  // the store of this process
bool formFixed = false;                       // wx_SetPath() has formed names for formState
std::optional<std::vector<std::string>> commandLineWords;  // nullopt: /proc/self/cmdline

// ---- Built-in secrets -------------------------------------------------------------------------

// The owner password wdxs2.tps is protected with when win.ini names none. It is joined at run
// time from short pieces, so that it does not stand in the program as one text, and this is the
// only place that holds it. It must be the password the application's security service protects
// the file with: changing it makes every existing store unreadable to the export. Installations
// set their own in win.ini (docs/security-settings.md); this one only keeps an unconfigured
// machine working as before.
std::string builtInOwnerPassword() {
    static constexpr std::string_view kPieces[] = {"wX", "6-", "s2", "Tp", "#o", "Wn", "9r"};
    std::string password;
    for (std::string_view piece : kPieces) {
        password += piece;
    }
    return password;
}

// ---- Command line -----------------------------------------------------------------------------

std::vector<std::string> procCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    std::string word;
    while (std::getline(in, word, '\0')) {
        words.push_back(word);
    }
    return words;
}

// Called with moduleLock() held.
bool debugSwitchLocked() {
    if (!commandLineWords) {
        commandLineWords = procCommandLine();
    }
    const std::vector<std::string>& words = *commandLineWords;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (text::equalsIgnoreCase(words[i], kDebugSwitch)) {
            return true;
        }
    }
    return false;
}

// ---- Folders ----------------------------------------------------------------------------------

// The current folder, as the file system gives it (no trailing '/' except for the root); "" when
// it cannot be had (it was deleted, say). Windows used the short form of the name here; a Linux
// folder has only one form.
std::string currentFolder() {
    std::error_code error;
    fs::path folder = fs::current_path(error);
    return error ? std::string() : folder.string();
}

// The folder of the running program, ending in '/' (the program's full name with everything
// after its last separator removed); "" when /proc/self/exe cannot be read.
std::string programFolder() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    std::string name = exe.string();
    return name.substr(0, name.rfind('/') + 1);
}

bool endsInSeparator(std::string_view folder) {
    return !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
}

// "HERE" and "EXEDIR", in any case, stand for the current and the program folder.
std::string replaceKeyword(const std::string& folder, const std::string& current,
                           const std::string& program) {
    if (text::equalsIgnoreCase(folder, "HERE")) {
        return current;
    }
    if (text::equalsIgnoreCase(folder, "EXEDIR")) {
        return program;
    }
    return folder;
}

std::string readProfile(std::string_view file, std::string_view key) {
    return text::clip(profile::read(file, kProfileSection, key, ""));
}

// ---- Reports ----------------------------------------------------------------------------------

// One "/SecDbg" report. Ignore is the default button so that a run without a window system,
// where messages are answered with their default, goes on instead of stopping at the first one.
void report(const std::string& message) {
    ui::Button answer =
        ui::message(message, "Stop", ui::Icon::Error, ui::kAbort | ui::kIgnore, ui::kIgnore);
    if (answer == ui::kAbort) {
        platform::process::halt(kSetupAbortExitCode);
    }
}

// The table of each store table inside wdxs2.tps, and its SQL name after the prefix.
constexpr std::string_view kRecordFileTables[kTableCount] = {"ope", "access", "sna", "log"};
constexpr std::string_view kSqlTables[kTableCount] = {"wdxs21", "wdxs22", "wdxs23", "wdxs24"};

}  // namespace

bool setStoreForm(StoreForm form) {
    std::lock_guard<std::mutex> guard(moduleLock());
    if (formFixed && form != formState) {
        return false;
    }
    formState = form;
    return true;
}

StoreForm storeForm() {
    std::lock_guard<std::mutex> guard(moduleLock());
    return formState;
}

void setCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        words.emplace_back(argv[i]);
    }
    setCommandLine(std::move(words));
}

void setCommandLine(std::vector<std::string> words) {
    std::lock_guard<std::mutex> guard(moduleLock());
    commandLineWords = std::move(words);
}

bool debugSwitch() {
    std::lock_guard<std::mutex> guard(moduleLock());
    return debugSwitchLocked();
}

// The numbered comments follow the steps of the set-up as the tools' documentation lists them
// (docs/security-settings.md), so that the order of the reports can be checked against it.
void wx_SetPath(std::optional<std::string> folder, std::optional<std::string> languageFile,
                std::optional<std::string> languageFolder) {
    std::lock_guard<std::mutex> guard(moduleLock());
    Settings& s = settingsState;
    const bool recordFile = formState == StoreForm::RecordFile;
    const bool debug = debugSwitchLocked();

    // 1. The owner password of the record file: win.ini's, else the built-in one. A blank
    // value counts as missing: a store protected by a password cannot be opened without one.
    if (recordFile && s.ownerPassword.empty()) {
        s.ownerPassword = readProfile(kSystemProfile, kOwnerKey);
        if (s.ownerPassword.empty()) {
            s.ownerPassword = builtInOwnerPassword();
        }
    }

    // 2, 3. Only the first call does the work.
    if (debug) {
        report("Pathsset = " + std::string(s.pathsSet ? "1" : "0"));
    }
    if (s.pathsSet) {
        return;
    }
    s.pathsSet = true;
    formFixed = true;
    bool reporting = debug;

    // 4.
    const bool folderGiven = folder.has_value();
    s.securityFolder = folderGiven ? text::clip(*folder) : std::string();
    if (languageFile) {
        s.languageFile = text::clip(*languageFile);
    }
    if (languageFolder) {
        s.languageFolder = text::clip(*languageFolder);
    }

    // 5, 6.
    const std::string current = currentFolder();
    const std::string program = programFolder();
    const std::string localProfile =
        current + (endsInSeparator(current) ? "" : "/") + std::string(kLocalProfile);
    if (reporting) {
        report("Looking for " + localProfile);
    }

    // 7. The local profile.
    if (s.securityFolder.empty() && !folderGiven) {
        s.securityFolder = readProfile(localProfile, kPathKey);
    }
    if (s.languageFile.empty()) {
        s.languageFile = readProfile(localProfile, kLanguageFileKey);
    }
    if (s.languageFolder.empty()) {
        s.languageFolder = readProfile(localProfile, kLanguagePathKey);
    }

    // 8.
    s.securityFolder = replaceKeyword(s.securityFolder, current, program);
    s.languageFolder = replaceKeyword(s.languageFolder, current, program);

    // 9. This also reports a folder that came as the argument, under the same words; the
    // report only tells which folder is in use from here on.
    if (!s.securityFolder.empty()) {
        if (reporting) {
            report("Using Wardex.ini setting of " + s.securityFolder);
        }
        reporting = false;
    }

    // 10. win.ini. Its values may hold the keywords as well: they are replaced here too (the
    // keyword is documented for the key wherever it is read, and a folder literally named
    // "HERE" is never meant).
    if (s.securityFolder.empty() && !folderGiven) {
        s.securityFolder = replaceKeyword(readProfile(kSystemProfile, kPathKey), current, program);
        if (!s.securityFolder.empty() && reporting) {
            report("Using Win.ini setting of " + s.securityFolder);
        }
    }
    if (s.languageFile.empty()) {
        s.languageFile = readProfile(kSystemProfile, kLanguageFileKey);
    }
    if (s.languageFolder.empty()) {
        s.languageFolder =
            replaceKeyword(readProfile(kSystemProfile, kLanguagePathKey), current, program);
    }

    // 11. The system folder stands for the Windows folder.
    const std::string systemFolder = profile::systemFolder().string();
    if (recordFile && s.securityFolder.empty() && !folderGiven) {
        s.securityFolder = systemFolder;
        if (reporting) {
            report("Using default setting of " + s.securityFolder);
        }
    }

    // 12.
    if (s.languageFile.empty()) {
        s.languageFile = std::string(kDefaultLanguageFile);
    }
    if (s.languageFolder.empty()) {
        s.languageFolder = systemFolder;
    }

    // 13. Folders end in '/' where the tools' folders ended in a backslash; backslashes of
    // configured values become '/' here, the one place a folder is brought to this system's form.
    // An empty record-file folder becomes "/", the root, as an empty folder meant the root of
    // the current drive. The SQL store's "folder" is a schema prefix: the separator added here
    // is taken off again in step 15, so only a separator it already ended in goes.
    if (recordFile) {
        s.securityFolder = platform::path::fromWindows(s.securityFolder);
        if (!endsInSeparator(s.securityFolder)) {
            s.securityFolder += '/';
        }
    }
    s.languageFolder = platform::path::fromWindows(s.languageFolder);
    if (!s.languageFolder.empty() && !endsInSeparator(s.languageFolder)) {
        s.languageFolder += '/';
    }

    // 14.
    if (debug) {
        report(recordFile ? "Using native record-file driver" : "Using odbc driver");
    }

    // 15. The table names, formed once.
    if (recordFile) {
        for (std::size_t t = 0; t < kTableCount; ++t) {
            // "\!" selects a table inside the multi-table record file; the native driver reads
            // it in this form (and converts the backslash itself).
            s.tableNames[t] = s.securityFolder + "wdxs2.tps\\!" + std::string(kRecordFileTables[t]);
        }
    } else {
        if (endsInSeparator(s.securityFolder)) {
            s.securityFolder.pop_back();
        }
        if (debug) {
            report("Using Unknown driver");
        }
        for (std::size_t t = 0; t < kTableCount; ++t) {
            s.tableNames[t] = s.securityFolder + std::string(kSqlTables[t]);
        }
    }
    // The owner setting may hold the store's password: the report says only whether it is set.
    if (debug) {
        report("opefilename = " + s.tableNames[static_cast<std::size_t>(Table::Operators)] +
               " owner1 = " + (s.ownerPassword.empty() ? "(empty)" : "(set)"));
    }
    // Lower-casing a Linux path would name another file, were it not that the record-file layer
    // matches every component of a file name without regard to case
    // (platform::path::findCaseInsensitive): "/srv/Dados/wdxs2.tps\!ope" becomes
    // "/srv/dados/..." and still opens /srv/Dados. (Should both /srv/Dados and /srv/dados exist,
    // the lower-case one is the one opened.) SQL names fold to lower case on the server anyway.
    for (std::string& name : s.tableNames) {
        name = text::clip(text::foldCase(name));
    }

    // 16, 17.
    if (s.fullLanguageFile.empty()) {
        s.fullLanguageFile = s.languageFolder + s.languageFile;
    }
    s.languageCode = text::clip(profile::read(s.fullLanguageFile, "Intl", "sLanguage", ""));
}

std::string wx_LookupText(std::string_view section, std::string_view defaultText,
                          std::string_view key) {
    std::lock_guard<std::mutex> guard(moduleLock());
    const Settings& s = settingsState;
    if (s.fullLanguageFile.empty()) {
        return std::string(defaultText);
    }
    const std::string fullSection = text::clip(s.languageCode) + std::string(section);
    std::string value = profile::read(s.fullLanguageFile, fullSection, key, "");
    if (!text::clip(value).empty()) {
        return value;
    }
    // A failed write is not reported: the message is still shown, in its default text.
    profile::write(s.fullLanguageFile, fullSection, key, defaultText);
    return std::string(defaultText);
}

bool wx_SetDefaultFont(std::string_view face, int size, std::int32_t colour, int style) {
    const auto fits16 = [](int v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (text::length(face) > kFontFaceChars || !fits16(size) || !fits16(style)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(moduleLock());
    settingsState.defaultFont = DefaultFont{std::string(face), static_cast<std::int16_t>(size),
                                            colour, static_cast<std::int16_t>(style)};
    return true;
}

bool setAppNameDesc(std::string_view name) {
    if (text::length(name) > kAppNameChars) {
        return false;
    }
    std::lock_guard<std::mutex> guard(moduleLock());
    settingsState.AppNameDesc = std::string(name);
    return true;
}

Settings settings() {
    std::lock_guard<std::mutex> guard(moduleLock());
    return settingsState;
}

std::string tableName(Table table) {
    std::lock_guard<std::mutex> guard(moduleLock());
    return settingsState.tableNames[static_cast<std::size_t>(table)];
}

std::string ownerPassword() {
    std::lock_guard<std::mutex> guard(moduleLock());
    return settingsState.ownerPassword;
}

std::string fieldKey() {
    std::lock_guard<std::mutex> guard(moduleLock());
    std::string& key = settingsState.fieldKey;
    if (key.empty()) {
        const std::string configured = readProfile(kSystemProfile, kFieldKeyKey);
        if (configured.empty()) {
            key = std::string(defaultFieldKey());
        } else {
            key = text::toCp1252(configured).value_or(configured);
        }
    }
    return key;
}

void resetSetupForTests() {
    std::lock_guard<std::mutex> guard(moduleLock());
    settingsState = Settings{};
    formState = StoreForm::RecordFile;
    formFixed = false;
    commandLineWords.reset();
}

}  // namespace security
