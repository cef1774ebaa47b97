// What the conversion would read, looked at before anything is written: each legacy file of the
// working folder (main/legacy/legacy_files.h, at the path its setting or ../dados gives), found or
// missing, its records, whether its stored declaration is the one the conversion expects, and a
// file that is not a native record file of this system at all (one copied from an old
// installation), with what to do about it. Only reads; `tavolen migrate` prints and acts on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "main/legacy/legacy_files.h"

namespace host {

// How one legacy file looks to the conversion.
enum class LegacyState {
    Found,      // opened with its declaration (or one the conversion upgrades)
    Missing,    // no file: the conversion creates it empty and converts nothing from it
    NotNative,  // a file, but not a native record file of this system: export it as CSV
    Unreadable  // a native file that does not open: damaged, locked, protected, no access
};

struct LegacyFileCheck {
    const legacy::LegacyFile* file = nullptr;  // its declaration and default name
    std::string path;                          // where it is read from, as configured
    LegacyState state = LegacyState::Missing;
    std::int64_t records = 0;       // with Found
    bool declarationValid = false;  // with Found: stored declaration equals the conversion's
    std::string detail;             // with Unreadable: the record-file error as one line
};

// True when `file` is a regular file starting with the header every native record file has
// (they are SQLite databases). A missing or unreadable file gives false.
bool isNativeRecordFile(const std::filesystem::path& file);

// The one line that tells what to do with `check`'s file when it is not native: export it as
// CSV from the old system and load it with `tavolen rf load` (the command given in full).
std::string notNativeAdvice(const LegacyFileCheck& check);

// Looks at every legacy file, relative to the current folder (the working folder), in
// legacy::legacyFiles() order. Opens them read-only and closes them again; never creates,
// upgrades or changes a file. Leaves the record-file error state as the last open set it.
std::vector<LegacyFileCheck> checkLegacyFiles();

}  // namespace host
