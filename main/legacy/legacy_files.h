// Declarations of the record files of the earlier, file-based generation that the legacy data
// conversion reads (native `.tps` files, plus the tax lines kept in tavolen.nfimp), and their
// paths, found by prefix in the shared library's directory record (support/tav00/directory.h).
// Declarations only: opening, reading and converting live in main/ and main/steps/; the
// database tables they are converted into are db/schema.sql (mapping in docs/database.md).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/record.h"
#include "support/tav00/directory.h"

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

// One legacy file of the conversion.
struct LegacyFile {
    std::string_view prefix;  // record prefix, as the declaration's ("GRU")
    std::string_view label;   // label given to the file-upgrade kit; "" when not registered
    const rf::FileDecl& (*declaration)();

    // Its default base name, from its directory entry: "<fileName>.tps" in the data folder.
    std::string_view fileName() const;
};

// Every legacy file, in the order of their path fields in the directory record
// (support/tav00/directory.h, which knows each one's path by its prefix).
std::span<const LegacyFile> legacyFiles();

// The legacy file with this prefix (case-insensitive); nullptr when there is none.
const LegacyFile* findLegacyFile(std::string_view prefix);

// The file's entry in the directory record (support/tav00/directory.h); every legacy file has
// one.
const tav00::DirectoryEntry& directoryEntry(const LegacyFile& file);

// Name of the file's path field in the directory record ("GRUPO" for the product groups).
std::string directoryField(const LegacyFile& file);

// "../dados/<default name>.tps".
std::string defaultPath(const LegacyFile& file);

// The path the file is opened under: the setting of tavolen.ini when it is present and not
// blank, otherwise defaultPath() (tav00::settingPath()). Never fails.
std::string legacyPath(const LegacyFile& file);

}  // namespace legacy
