// The directory record's layout and its paths; see directory.h. The offsets are the old record's
// byte for byte: a tool of the old installation reading the record finds each path where it was.
#include "support/tav00/directory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "platform/profile.h"
#include "platform/text.h"

namespace tav00 {

namespace {

// The path fields in order. The default names are the old installations' file names where the
// conversion's messages name them (ostecnic, transp, pcpsetor) and the kit labels elsewhere.
constexpr std::array<DirectoryEntry, 18> kEntries = {{
    {"SOC", 100, "socios"},
    {"VEN", 500, "vendedor"},
    {"FORPAG", 600, "formapag"},
    {"NF", 700, "nf"},
    {"ST", 800, "st"},
    {"GRU", 900, "grupo"},
    {"STI", 1000, "sticms"},
    {"PRA", 1100, "prazopag"},
    {"TRA", 1699, "transp"},
    {"CAR", 1799, "cargas"},
    {"LANOLD", 7799, "lanctos"},
    {"NFD", 8699, "nfd"},
    {"OS", 9299, "os"},
    {"OSDET", 9499, "osdet"},
    {"TEC", 9899, "ostecnic"},
    {"PAUTA", 10499, "pauta"},
    {"PAUXPRO", 10649, "pauxpro"},
    {"PCPSETOR_OLD", 11999, "pcpsetor"},
}};

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trimBlanks(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::string();
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

rf::FileDecl buildDirectory() {
    rf::FileDecl decl;
    decl.prefix = "DIR";
    int offset = 0;
    for (const DirectoryEntry& entry : kEntries) {
        if (entry.offset < offset) {
            // Two path fields overlapping is a mistake in the table above, not a run-time
            // condition.
            throw std::logic_error("directory path fields overlap at " +
                                   std::string(entry.prefix));
        }
        if (entry.offset > offset) {
            decl.fields.push_back(
                rf::Str("RESERVADO_" + std::to_string(offset), entry.offset - offset));
        }
        decl.fields.push_back(rf::CStr(directoryField(entry), kPathBytes));
        offset = entry.offset + kPathBytes;
    }
    return decl;
}

}  // namespace

std::span<const DirectoryEntry> directoryEntries() {
    return kEntries;
}

const DirectoryEntry* findDirectoryEntry(std::string_view prefix) {
    auto found = std::find_if(kEntries.begin(), kEntries.end(), [&](const DirectoryEntry& e) {
        return platform::text::equalsIgnoreCase(e.prefix, prefix);
    });
    return found == kEntries.end() ? nullptr : &*found;
}

const rf::FileDecl& directoryDecl() {
    static const rf::FileDecl decl = buildDirectory();
    return decl;
}

std::string directoryField(const DirectoryEntry& entry) {
    return upperAscii(entry.fileName);
}

std::string defaultPath(const DirectoryEntry& entry) {
    return std::string(kDataFolder) + "/" + std::string(entry.fileName) + ".tps";
}

std::string settingPath(const DirectoryEntry& entry) {
    std::string setting =
        trimBlanks(platform::profile::read(kSettingsFile, kSettingsSection, entry.prefix, ""));
    return setting.empty() ? defaultPath(entry) : setting;
}

bool fillDirectory(rf::Record& dir, std::string* error) {
    rf::Record filled = dir;
    for (const DirectoryEntry& entry : kEntries) {
        std::string path = settingPath(entry);
        std::string why;
        if (!filled.setText(filled.field(directoryField(entry)), path, 0, &why)) {
            if (error) {
                *error = "the path of legacy file " + std::string(entry.prefix) + " (\"" + path +
                         "\") does not fit the directory record: " + why;
            }
            return false;
        }
    }
    dir = filled;
    return true;
}

}  // namespace tav00
