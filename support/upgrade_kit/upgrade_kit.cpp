// The file-upgrade kit's registrations and its open; see upgrade_kit.h (design notes there).
// The conversion of a table is the native driver's; nothing here reads or writes file contents.
#include "support/upgrade_kit/upgrade_kit.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/record_file_inspect.h"
#include "platform/text.h"

namespace upgrade_kit {

namespace {

namespace text = platform::text;

// Process-wide state of the kit. `mutex` covers the settings and the notes. `conversionMutex` is
// held only around a conversion, so registrations and reads are not held up while a table is being
// converted.
struct Kit {
    std::mutex mutex;                // guards `settings` and `notes` (note 1)
    Settings settings;               // everything the kit was told
    std::vector<std::string> notes;  // of the conversions made (note 5)
    std::mutex conversionMutex;      // one conversion at a time in this process (note 2)
};

// A function-local static: built on first use, and its construction is thread-safe, so callers on
// any thread share one instance.
Kit& kit() {
    static Kit instance;
    return instance;
}

// Whether `file` is one the kit converts: registered, native, and a native driver added.
bool converts(const rf::RecordFile& file) {
    // The driver kind is read from the declaration before locking, because it needs no kit state.
    if (file.decl().driver != rf::DriverKind::Native) {
        return false;
    }
    std::lock_guard lock(kit().mutex);
    const Settings& settings = kit().settings;
    // With no driver added, nothing is converted, even a registered native file.
    if (settings.drivers.empty()) {  // only native drivers are ever added
        return false;
    }
    // Matching is by the declaration's address alone. Any label matches, and so does every
    // instance that shares that declaration.
    return std::any_of(settings.files.begin(), settings.files.end(),
                       [&](const FileRegistration& r) { return r.decl == &file.decl(); });
}

bool convert(rf::RecordFile& file) {
    // Locks are taken as conversionMutex, then mutex (for the notes). converts() releases mutex
    // before convert() runs, so neither waits on the other in reverse.
    std::lock_guard lock(kit().conversionMutex);
    if (!rf::upgradeNativeTable(file)) {
        return false;
    }
    // The note is read only after a successful conversion. An empty note writes nothing to
    // standard error and adds nothing to notes().
    const std::string note = rf::native::lastUpgradeNote();
    if (!note.empty()) {
        const std::string line = file.name() + ": " + note;
        std::fprintf(stderr, "%s\n", line.c_str());
        std::lock_guard notesLock(kit().mutex);
        kit().notes.push_back(line);
    }
    return true;
}

}  // namespace

int wx_PassHandleForUpgrading() {
    return 0;
}

void wx_SetUPGPath(std::string_view folder) {
    std::lock_guard lock(kit().mutex);
    kit().settings.upgradePath = std::string(folder);
}

void wx_SetOption(std::string_view name, long value) {
    std::lock_guard lock(kit().mutex);
    kit().settings.options[std::string(name)] = value;
}

// The slot is the name's 1-based position in drivers. If "native" is added first and "NATIVE"
// later, the second call finds the first entry and gives slot 1 again.
bool wx_AddDriver(std::string_view name, const rf::FileDecl& dummy, int /*flags*/, long* slot) {
    if (dummy.driver != rf::DriverKind::Native || name.empty()) {
        return false;
    }
    std::lock_guard lock(kit().mutex);
    std::vector<std::string>& drivers = kit().settings.drivers;
    auto found = std::find_if(drivers.begin(), drivers.end(), [&](const std::string& known) {
        return text::equalsIgnoreCase(known, name);
    });
    if (found == drivers.end()) {
        found = drivers.insert(drivers.end(), std::string(name));
    }
    if (slot != nullptr) {
        *slot = static_cast<long>(found - drivers.begin()) + 1;
    }
    return true;
}

// Names are kept once each, ignoring case. Nothing in the kit reads this list when deciding what
// to convert.
void wx_IgnoreDriver(std::string_view name, int /*flags*/) {
    std::lock_guard lock(kit().mutex);
    std::vector<std::string>& ignored = kit().settings.ignored;
    if (std::none_of(ignored.begin(), ignored.end(), [&](const std::string& known) {
            return text::equalsIgnoreCase(known, name);
        })) {
        ignored.emplace_back(name);
    }
}

// Registrations are told apart by declaration address plus the exact label. One declaration under
// two labels makes two entries, and converts() accepts either.
bool wx_UsingFile(rf::RecordFile& file, std::string_view prefix, std::string_view label,
                  int flags) {
    if (label.empty() || !text::equalsIgnoreCase(prefix, file.decl().prefix)) {
        return false;
    }
    std::lock_guard lock(kit().mutex);
    std::vector<FileRegistration>& files = kit().settings.files;
    const rf::FileDecl* decl = &file.decl();
    bool known = std::any_of(files.begin(), files.end(), [&](const FileRegistration& r) {
        return r.decl == decl && r.label == label;
    });
    if (!known) {
        files.push_back(FileRegistration{decl, std::string(prefix), std::string(label), flags});
    }
    return true;
}

// Only errors 47 and 88, on a file converts() accepts, lead to a conversion. Any other failure
// returns false with the open's error state untouched. After a conversion, the result comes from a
// second open with the same mode.
bool wx_FileOpen(rf::RecordFile& file, int mode) {
    if (file.open(mode)) {
        return true;
    }
    int code = rf::errorCode();
    if ((code != rf::kInvalidRecordDeclaration && code != rf::kInvalidKeyLength) ||
        !converts(file)) {
        return false;
    }
    if (!convert(file)) {
        return false;  // the conversion's error says why; the file is as it was
    }
    return file.open(mode);
}

// It returns false if the stored declaration is missing or serializes the same as the current one,
// since then there is nothing to convert.
bool wx_UpGradeFile(rf::RecordFile& file) {
    if (file.isOpen() || !converts(file)) {
        return false;
    }
    std::optional<rf::FileDecl> stored = rf::storedDeclaration(file);
    if (!stored || stored->serialize() == file.decl().serialize()) {
        return false;
    }
    return convert(file);
}

// One static instance serves every caller, since KitOpener holds no state.
common::FileOpener& kitOpener() {
    static KitOpener opener;
    return opener;
}

// The copy is taken under the lock, so callers can inspect it without holding the lock.
Settings settings() {
    std::lock_guard lock(kit().mutex);
    return kit().settings;
}

std::vector<std::string> notes() {
    std::lock_guard lock(kit().mutex);
    return kit().notes;
}

bool isRegistered(const rf::FileDecl& decl) {
    std::lock_guard lock(kit().mutex);
    const std::vector<FileRegistration>& files = kit().settings.files;
    return std::any_of(files.begin(), files.end(),
                       [&](const FileRegistration& r) { return r.decl == &decl; });
}

}  // namespace upgrade_kit
