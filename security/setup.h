// Set-up of the security module shared by the two transfer tools: where the security store is
// (a folder for the record-file store, a schema prefix for the SQL store), where the language
// file with the module's message texts is, the names the store tables are opened under, the
// store's owner password and field-cipher key, and the module's message lookup. It opens no
// store file itself: the tables and their open routine are in store.h, the ciphers in
// scramble.h. The settings and their search order are written up in docs/security-settings.md.
//
// Design notes
//  1. One module, two stores. The export tool works on the record-file store, the import tool on
//     the SQL store; each program calls setStoreForm() once at start, before wx_SetPath(). The
//     choice is process-wide, like the settings below.
//  2. Every setting is process-wide and guarded by security::moduleLock() (scramble.h), the one
//     lock of the module. Functions here take it themselves: never call them holding it.
//  3. Settings are made once per process: wx_SetPath() does its work on the first call only
//     (the set flag); later calls only give the "Pathsset = " report. Tests start over with
//     resetSetupForTests().
//  4. Folders are kept in the form this system uses: '/' separators (backslashes converted by
//     platform::path::fromWindows), a security folder always ending in '/'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace security {

// Which store this process works on (note 1).
enum class StoreForm {
    RecordFile,  // the record file wdxs2.tps with four tables (export tool); the default
    Sql,         // tables wdxs21..wdxs24 of schema wardex in the database (import tool)
};

// Chooses the store for the whole process. Call it once at start, before wx_SetPath(): the table
// names are formed for the form in force then, and a form changed after that would leave them
// naming the other store, so a later call with another form changes nothing and returns false.
bool setStoreForm(StoreForm form);
StoreForm storeForm();

// The four store tables, in the order of their SQL names wdxs21..wdxs24.
enum class Table {
    Operators,       // OPE: table "ope" of wdxs2.tps, wdxs21
    AccessRights,    // ACC: "access", wdxs22
    ProtectedNames,  // NAM: "sna", wdxs23
    AccessLog,       // LOG: "log", wdxs24
};
inline constexpr std::size_t kTableCount = 4;

// The module's default font: the font of its own windows.
struct DefaultFont {
    std::string face;         // at most kFontFaceChars characters
    std::int16_t size = 0;    // points
    std::int32_t colour = 0;  // 0x00BBGGRR
    std::int16_t style = 0;   // weight (400 normal, 700 bold)
};

// The settings of the module (design note 2). Texts hold what the set-up put there; the widths
// in the comments are those of the settings the tools were written with. Folder and file names
// are never cut to those widths: a cut path would silently name another file.
struct Settings {
    bool pathsSet = false;         // set flag: wx_SetPath() has done its work
    std::string securityFolder;    // 255: record-file store: folder of wdxs2.tps, ending in '/';
                                   // SQL store: the schema prefix ("wardex.")
    std::string languageFile;      // 255: file name of the language file
    std::string languageFolder;    // 144: its folder, ending in '/' when not empty
    std::string fullLanguageFile;  // 255: language folder + language file; set once
    std::string languageCode;      // 255: prefix of the message sections ("" when unset)
    std::string ownerPassword;     // 255: record-file store only: the owner password of
                                   // wdxs2.tps; never shown (see wx_SetPath)
    std::array<std::string, kTableCount> tableNames;  // 4 x 255, indexed by Table
    std::string AppNameDesc;                          // 20: application name the module shows
    DefaultFont defaultFont;                          // font of the module's own windows
    std::string fieldKey;  // cp1252 key text of the field cipher; "" until first asked for
};

// Widths of the display settings, which are refused when longer (see setAppNameDesc).
inline constexpr std::size_t kAppNameChars = 20;
inline constexpr std::size_t kFontFaceChars = 20;

// The profile section and keys of the module, in the local profile Wardex.Ini and in win.ini of
// the system folder. "Owner" and "FieldKey" are read from win.ini only: the application's
// security service reads the same keys there, so all three programs agree on the secrets.
inline constexpr std::string_view kProfileSection = "Wardex";
inline constexpr std::string_view kPathKey = "path";
inline constexpr std::string_view kLanguageFileKey = "LanguageFile";
inline constexpr std::string_view kLanguagePathKey = "LanguagePath";
inline constexpr std::string_view kOwnerKey = "Owner";
inline constexpr std::string_view kFieldKeyKey = "FieldKey";
// The system-wide profile file (it stands for the Windows WIN.INI) and the local one, looked for
// in the current folder; both matched without regard to case.
inline constexpr std::string_view kSystemProfile = "win.ini";
inline constexpr std::string_view kLocalProfile = "Wardex.Ini";
// The language file when none is configured.
inline constexpr std::string_view kDefaultLanguageFile = "Wardex.Irf";

// Exit code when the user answers Abort to a set-up report. 1, the usual "failed" code: the
// user stopped the program on purpose, which is neither success (0) nor a file error (3) nor
// the missing store (200).
inline constexpr int kSetupAbortExitCode = 1;

// The words of the process's command line (argv[0] first), where the switch "/SecDbg" is looked
// for. Programs pass main()'s arguments; until then the command line is read from
// /proc/self/cmdline. Tests pass their own.
void setCommandLine(int argc, const char* const* argv);
void setCommandLine(std::vector<std::string> words);

// The switch of the set-up reports, compared without regard to case.
inline constexpr std::string_view kDebugSwitch = "/SecDbg";

// True when an argument after the program name is "/SecDbg" in any letter case. The tools
// spell the switch "/SecDbg" for the set-up reports and "/secdbg" for the detailed "NoFile"
// message; both are one switch here, compared without regard to case like every other
// switch of the application.
bool debugSwitch();

// Sets the module up once per process (design note 3): decides the security folder, the language
// file and folder, forms the four table names, reads the language code and, for the record-file
// store, the owner password. An argument that is passed counts as given even when it is empty;
// nullopt means omitted. Trailing blanks of arguments and profile values are ignored.
//
// Search order: the folder argument when given; else key "path" of section "Wardex" of
// Wardex.Ini in the current folder; else of win.ini in the system folder; else (record-file
// store) the system folder. The language file and folder: the arguments, else the same keys
// "LanguageFile" and "LanguagePath" in the same two files, else "Wardex.Irf" in the system folder.
// "HERE" and "EXEDIR" (any case) as a folder stand for the current folder and the folder of the
// running program. An empty record-file folder becomes "/" (the root). The SQL store's folder is
// the schema prefix, its table names prefix + "wdxs21".."wdxs24"; the record-file store's
// names are folder + "wdxs2.tps\!" + "ope", "access", "sna", "log". All names are lower-cased.
//
// With the switch "/SecDbg" each decision is reported in a message box titled "Stop" (buttons
// Abort and Ignore, Ignore the default): Abort ends the program at once with
// kSetupAbortExitCode, Ignore goes on. The owner password is never shown in a report, only
// whether it is set. Holds the module lock throughout, message boxes included. Never fails:
// a missing profile file or key reads as empty and moves the search on.
void wx_SetPath(std::optional<std::string> folder = std::nullopt,
                std::optional<std::string> languageFile = std::nullopt,
                std::optional<std::string> languageFolder = std::nullopt);

// The message text under `key` in section (language code + `section`) of the language file.
// When it is missing or blank, `defaultText` is written there (so a translator finds every
// message in the file) and returned; a language file that cannot be written leaves the text at
// its default, without a message. Before wx_SetPath() has run there is no language file yet:
// the default is returned and nothing is written. Holds the module lock.
std::string wx_LookupText(std::string_view section, std::string_view defaultText,
                          std::string_view key);

// Stores the font of the module's own windows (the tools pass "Ms Sans Serif", 8, 0, 400).
// Returns false and keeps the font as it was when the face is longer than kFontFaceChars
// characters or size or style do not fit 16 bits. Holds the module lock.
bool wx_SetDefaultFont(std::string_view face, int size, std::int32_t colour, int style);

// Sets `AppNameDesc`, the application name the module shows (the tools set "Tavolen Plus").
// Returns false and keeps the name as it was when it is longer than kAppNameChars characters.
bool setAppNameDesc(std::string_view name);

// A copy of every setting, taken under the module lock.
Settings settings();

// The name the calling program opens `table` under ("" until wx_SetPath() has run).
std::string tableName(Table table);

// The owner password of the record-file store as wx_SetPath() set it ("" before, and always for
// the SQL store). For the store's open routine; never show or log it.
std::string ownerPassword();

// The key text of the field cipher (cp1252 bytes, for wx_CryptField): key "FieldKey" of section
// "Wardex" of win.ini in the system folder, or the built-in key (defaultFieldKey()) when that is
// missing or blank. Read on the first call and kept for the life of the process. A value with a
// character cp1252 lacks is used as its UTF-8 bytes (the security service follows the same
// rule); docs/security-settings.md asks installers to keep the key to ASCII. Takes the module
// lock, so call it before wx_CryptField, never inside it.
std::string fieldKey();

// Forgets every setting, the store form (back to RecordFile) and the command line (back to
// /proc/self/cmdline), as at program start. For tests only.
void resetSetupForTests();

}  // namespace security
