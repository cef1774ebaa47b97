// Declarations of the record files of the earlier, file-based generation that the legacy data
// conversion reads (native `.tps` files, plus the tax lines kept in tavolen.nfimp), the
// directory record `$diret` that names their paths, and where each file lives by default.
// Declarations only: opening, reading and converting live in main/ and main/steps/; the
// database tables they are converted into are db/schema.sql (mapping in docs/database.md).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/record.h"

namespace legacy {

namespace rf = platform::rf;

// One declaration per legacy file, built once and shared (the functions may be called from any
// thread). Field names, types, sizes and DIMs reproduce the legacy byte layout exactly, so
// FileDecl::fieldOffset() of every field is its offset in the old record.
const rf::FileDecl& grupo();     // GRU: product groups
const rf::FileDecl& vendedor();  // VEN: sellers
const rf::FileDecl& socios();    // SOC: company partners
const rf::FileDecl& formapag();  // FORPAG: payment forms
const rf::FileDecl& prazopag();  // PRA: payment terms, one record per instalment
const rf::FileDecl& pauta();     // PAUTA: price lists
const rf::FileDecl& pauxpro();   // PAUXPRO: price list items
const rf::FileDecl& cargas();    // CAR: delivery loads
const rf::FileDecl& nf();        // NF: fiscal notes
const rf::FileDecl& transp();    // TRA: carriers
const rf::FileDecl& nfd();       // NFD: fiscal note items
const rf::FileDecl& st();        // ST: tax situations
const rf::FileDecl& sticms();    // STI: ICMS settings per tax situation and state
const rf::FileDecl& os();        // OS: service orders
const rf::FileDecl& osdet();     // OSDET: service order detail lines
const rf::FileDecl& ostecnic();  // TEC: service technicians
const rf::FileDecl& lanctos();   // LANOLD: cash and bank entries
const rf::FileDecl& pcpsetor();  // PCPSETOR_OLD: production-planning sectors

// NFIOLD: the tax lines of the notes, a table of the database (tavolen.nfimp) read through the
// SQL driver; open it under kNfimpTable. Not a legacy file: it has no path and no kit label.
const rf::FileDecl& nfimp();
inline constexpr std::string_view kNfimpTable = "tavolen.nfimp";

// DIR: the directory record `$diret` of the shared library. Each legacy file's path is a
// CSTRING(kPathBytes) field at the byte offset the old record gave it (LegacyFile::
// directoryOffset), named after the file's default name in upper case ("GRUPO"); the bytes
// between them are filler fields RESERVADO_<offset> that nothing reads.
const rf::FileDecl& directory();
inline constexpr int kPathBytes = 100;

// Where the legacy files live unless a setting says otherwise, and that setting: profile file
// kSettingsFile (in the system folder), section kSettingsSection, key = the file's prefix
// ("GRU", "PCPSETOR_OLD"), value = the path as the user writes it (backslashes allowed).
inline constexpr std::string_view kDataFolder = "../dados";
inline constexpr std::string_view kSettingsFile = "tavolen.ini";
inline constexpr std::string_view kSettingsSection = "Dados";

// One legacy file of the conversion.
struct LegacyFile {
    std::string_view prefix;    // record prefix, as the declaration's ("GRU")
    std::string_view label;     // label given to the file-upgrade kit; "" when not registered
    int directoryOffset;        // byte offset of its path field in the directory record
    std::string_view fileName;  // default base name: kDataFolder + "/" + fileName + ".tps"
    const rf::FileDecl& (*declaration)();
};

// Every legacy file, in the order of their path fields in the directory record.
std::span<const LegacyFile> legacyFiles();

// The legacy file with this prefix (case-insensitive); nullptr when there is none.
const LegacyFile* findLegacyFile(std::string_view prefix);

// Name of the file's path field in directory() ("GRUPO" for the product groups).
std::string directoryField(const LegacyFile& file);

// "../dados/<fileName>.tps".
std::string defaultPath(const LegacyFile& file);

// The path the file is opened under: the setting's value when it is present and not blank
// (surrounding blanks dropped), otherwise defaultPath(). Reads the profile file at every call;
// an unreadable profile file counts as having no setting. Never fails.
std::string legacyPath(const LegacyFile& file);

// Writes legacyPath() of every legacy file into its path field of `dir`, which must be a record
// of directory() (another record is a programming error: std::out_of_range). Returns false, with a
// message naming the file and its path in *error (when given), when a path does not fit its field
// (more than kPathBytes - 1 characters or a character outside cp1252); `dir` is then left exactly
// as it was.
bool fillDirectory(rf::Record& dir, std::string* error = nullptr);

}  // namespace legacy
