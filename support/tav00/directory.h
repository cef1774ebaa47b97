// The directory record `$diret` of the shared library: where every legacy file of the earlier,
// file-based generation lives, each path a CSTRING field at the byte offset the old record gave
// it, and how a path is found (the default data folder, or a setting of tavolen.ini). The legacy
// files' declarations are main/legacy's, which finds a file's path here by its prefix; loading
// the record for a process is loadDirectory() in tav00.h.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/record.h"

namespace tav00 {

namespace rf = platform::rf;

// One path field of the directory record.
struct DirectoryEntry {
    std::string_view prefix;    // the legacy file's record prefix ("GRU")
    int offset;                 // byte offset of its path field in the record
    std::string_view fileName;  // default base name: kDataFolder + "/" + fileName + ".tps"
};

// Every path field, in the order of their offsets.
std::span<const DirectoryEntry> directoryEntries();

// The entry of the legacy file with this prefix (case-insensitive); nullptr when there is none.
const DirectoryEntry* findDirectoryEntry(std::string_view prefix);

// DIR: the record's layout. Each path is a CSTRING(kPathBytes) field named after the file's
// default name in upper case ("GRUPO"); the bytes between them are filler fields
// RESERVADO_<offset> that nothing reads.
const rf::FileDecl& directoryDecl();
inline constexpr int kPathBytes = 100;

// Where the legacy files live unless a setting says otherwise, and that setting: profile file
// kSettingsFile (in the system folder), section kSettingsSection, key = the file's prefix
// ("GRU", "PCPSETOR_OLD"), value = the path as the user writes it (backslashes allowed).
inline constexpr std::string_view kDataFolder = "../dados";
inline constexpr std::string_view kSettingsFile = "tavolen.ini";
inline constexpr std::string_view kSettingsSection = "Dados";

// Name of the entry's path field ("GRUPO" for the product groups).
std::string directoryField(const DirectoryEntry& entry);

// "../dados/<fileName>.tps".
std::string defaultPath(const DirectoryEntry& entry);

// The path the file is opened under: the setting's value when it is present and not blank
// (surrounding blanks dropped), otherwise defaultPath(). Reads the profile file at every call;
// an unreadable profile file counts as having no setting. Never fails.
std::string settingPath(const DirectoryEntry& entry);

// Writes settingPath() of every entry into its path field of `dir`, which must be a record of
// directoryDecl() (another record is a programming error: std::out_of_range). Returns false, with
// a message naming the file and its path in *error (when given), when a path does not fit its
// field (more than kPathBytes - 1 characters or a character outside cp1252); `dir` is then left
// exactly as it was.
bool fillDirectory(rf::Record& dir, std::string* error = nullptr);

}  // namespace tav00
