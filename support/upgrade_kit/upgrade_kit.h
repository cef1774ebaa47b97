// The file-upgrade kit: brings a registered native record file whose layout on disk is older
// than its declaration to the declared layout when it is opened. The conversion itself is the
// native driver's (rf::upgradeNativeTable in platform/record_file_inspect.h); this unit only
// keeps the process-wide registrations and decides when to convert. It never creates or deletes
// a data file (the driver makes the dated copy of note 5). The guarded open that uses it lives
// in common/file_open.h.
//
// Design notes
//  1. Registration is process-wide and guarded by one mutex: files are per-thread instances
//     that share one static FileDecl, so a file is registered by the identity (address) of its
//     declaration plus its label, and every instance of that declaration on any thread is then
//     covered. A declaration must outlive its registration (the application's are static).
//  2. Only native files are converted, and only when a driver of the native kind was added
//     (wx_AddDriver). Conversions within the process run one at a time; across processes the
//     driver's transaction keeps them apart.
//  3. The options are recorded and can be read back (settings()); their meaning here:
//       "BadFile"   0: a file that cannot be converted is left exactly as it was and the open
//                      reports its error. Other values are accepted and mean the same: the kit
//                      never repairs or discards data it cannot read.
//       "SPCreate"  1: accepted, no effect. The kit never creates files; a missing file is the
//                      guarded open's business (it creates it when its caller allows).
//       wx_IgnoreDriver("AllFiles", 1): accepted, no effect. What the kit converts is decided by
//                      wx_UsingFile alone; files not registered are never touched.
//       wx_UsingFile's number (201): recorded with the registration, no effect.
//       wx_SetUPGPath: recorded, no effect. Every file is found by its own name; the copy of a
//                      file being converted is kept beside it, not in that folder (note 5).
//  4. A file whose table disagrees with its own stored declaration (a column missing, renamed,
//     of another kind, or not declared) is never converted: the driver refuses it with 47
//     naming the column, and the file stays as it was. Converting it would read blanks for the
//     missing column or drop the undeclared one with its data.
//  5. A conversion of records keeps the original file beside the converted one as a dated copy
//     ("<file>.before-upgrade-YYYYMMDD-HHMMSS") until a person removes it. Its note (when,
//     fields dropped and added, the copy's name) is stored in the file (`tavolen rf info` shows
//     it), written to standard error, which is the conversion's log, and kept in notes().
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_open.h"
#include "platform/record_file.h"

namespace upgrade_kit {

namespace rf = platform::rf;

// Given to the kit by the application before anything else; the kit here needs no handle.
// Returns 0 (its result is not used).
int wx_PassHandleForUpgrading();

// Records the folder of the legacy files (see note 3).
void wx_SetUPGPath(std::string_view folder);

// Records an option (see note 3); a later call replaces the value.
void wx_SetOption(std::string_view name, long value);

// Adds a driver the kit may convert files of, described by a dummy declaration of that driver;
// `flags` is recorded. Only the native driver can be converted: another kind is refused
// (returns false, *slot untouched). On success *slot (when given) receives the driver's number
// (1 for the first driver added, the same number when the name is added again). Driver names
// match ignoring case.
bool wx_AddDriver(std::string_view name, const rf::FileDecl& dummy, int flags, long* slot);

// Records a driver name to ignore (see note 3).
void wx_IgnoreDriver(std::string_view name, int flags);

// Registers `file`'s declaration under `label` so that later opens through the kit convert it
// (note 1). `prefix` (the record prefix, any case) and `flags` are recorded. Registering the
// same declaration and label again changes nothing. Returns false, registering nothing, when the
// label is empty or the prefix does not match the declaration's.
bool wx_UsingFile(rf::RecordFile& file, std::string_view prefix, std::string_view label, int flags);

// Opens `file` like rf::RecordFile::open(mode). When that fails with 47 or 88 and the file is a
// registered native file, converts it (rf::upgradeNativeTable, notes 4 and 5) and opens it
// again; when the conversion fails the error state says why and the file is unchanged. An
// unregistered file keeps the open's error (a layout mismatch stays 47). Returns true when the
// file is open.
bool wx_FileOpen(rf::RecordFile& file, int mode);

// Converts the closed, registered, native `file` on disk to its declared layout when the
// declaration stored with it differs. Does nothing for an open, unregistered or missing file or
// one whose declaration cannot be read. Returns true when it converted the file; the error state
// is what the last step left (callers open the file next and look at that).
bool wx_UpGradeFile(rf::RecordFile& file);

// The kit as the guarded open sees it: open = wx_FileOpen, upgrade = wx_UpGradeFile.
class KitOpener final : public common::FileOpener {
  public:
    bool open(rf::RecordFile& file, int mode) override { return wx_FileOpen(file, mode); }
    void upgrade(rf::RecordFile& file) override { wx_UpGradeFile(file); }
};

// A process-wide KitOpener (it has no state of its own).
common::FileOpener& kitOpener();

// One registration of wx_UsingFile.
struct FileRegistration {
    const rf::FileDecl* decl = nullptr;  // identity of the registered declaration
    std::string prefix;                  // as given
    std::string label;                   // as given
    int flags = 0;                       // as given (201)
};

// What the kit has been told so far, for inspection (tests, diagnostics).
struct Settings {
    std::string upgradePath;              // wx_SetUPGPath, "" until set
    std::map<std::string, long> options;  // wx_SetOption, by name as given
    std::vector<std::string> drivers;     // wx_AddDriver names, in order (slot = index + 1)
    std::vector<std::string> ignored;     // wx_IgnoreDriver names, in order, once each
    std::vector<FileRegistration> files;  // wx_UsingFile, in order, once each
};

// A copy of the current settings.
Settings settings();

// True when `decl` is registered (under any label).
bool isRegistered(const rf::FileDecl& decl);

// The notes of the conversions of records this process made, in order, each "<file name>:
// <note>" (note 5).
std::vector<std::string> notes();

}  // namespace upgrade_kit
