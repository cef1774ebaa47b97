// The import of the security store: the database settings of tavolen.cfg, the connection, schema
// wardex and its four tables (wx_CreateTables), and wx_ImportData, which loads the transfer file
// wdxs2.bin of the current folder into them. Messages and the wait window go through the ui
// interfaces; the import tool's window is impwdxs2/import_window.h, the file format
// transfer_file.h, the tables store.h. The installer's view: docs/security-tools.md.
//
// Design notes
//  1. One connection per process, importConnection(), made anew by connectDatabase() at every
//     import and handed to the SQL record-file driver (platform::rf::setSqlConnection). The
//     store's tables reach schema wardex of the database tavolen.cfg names through it.
//  2. The password of tavolen.cfg is used to connect and for nothing else: it is never put in a
//     message, a result, a log or a command line (the server's texts never hold it either).
//  3. Rows are inserted one statement each with no surrounding transaction, so a refused row
//     (its key present, or a value the server rejects) undoes nothing before or after it.
//     Importing the same file again inserts only what is missing.
//  4. The file is read and checked whole before the first insert (transfer::checkTransfer): an
//     empty file, one that is not whole records, or one with a single record the export could
//     not have written is refused as a whole and nothing of it is inserted. Only a file that
//     passes reaches the tables.
//  5. A file that disagrees with the checksum file the export wrote beside it (wdxs2.bin.sha256,
//     transfer_file.h note 8) is refused the same way: only the checksum sees a file cut at a
//     record boundary, records dropped, or a changed byte that still decodes. A file without a
//     checksum file imports as before; the batch run says that its completeness went unchecked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql.h"
#include "platform/ui.h"

namespace security {

// ---- Database settings --------------------------------------------------------------------------

// The application's configuration file, read from the current folder as a cp1252 profile file.
inline constexpr std::string_view kConfigFile = "tavolen.cfg";
inline constexpr std::string_view kConfigSection = "Configuração";
inline constexpr std::string_view kDatabaseKey = "DataBase";
inline constexpr std::string_view kServerKey = "Servidor";
inline constexpr std::string_view kUserKey = "Usuário";
inline constexpr std::string_view kPasswordKey = "Senha";
// The server's port: always this one, there is no setting for it. A server name that is a
// folder (it starts with '/') is the folder of the server's socket, whose name holds the port.
inline constexpr std::string_view kDatabasePort = "5432";

// The four settings as tavolen.cfg holds them (trailing blanks dropped); missing keys are "".
struct DatabaseSettings {
    std::string database;  // "DataBase"
    std::string server;    // "Servidor": host name, address or socket folder
    std::string user;      // "Usuário"
    std::string password;  // "Senha"; never shown (note 2)
};

// Reads tavolen.cfg of `folder` (its name matched without regard to case). A missing file gives
// four empty settings.
DatabaseSettings readDatabaseSettings(const std::filesystem::path& folder = ".");

// The settings the connection is opened with: the four values as they are, the port
// kDatabasePort. Each value goes to the client library on its own, never through a connection
// string, so no value can add or change an option.
platform::sql::ConnectionSettings connectionSettings(const DatabaseSettings& settings);

// Why `settings` cannot be used, naming the file, section and key: tavolen.cfg missing from the
// current folder, or "DataBase", "Servidor" or "Usuário" blank (a blank value would let the
// client library pick a default database, server or user: the import must reach the database
// the file names, or none). A blank password is allowed (the server may not ask for one).
// "" when they can be used.
std::string settingsProblem(const DatabaseSettings& settings,
                            const std::filesystem::path& folder = ".");

// ---- Connection and schema ----------------------------------------------------------------------

// The name the failed connection is reported under: the catalog table the original tool opened
// as its pass-through handle.
inline constexpr std::string_view kPassThroughName = "pg_catalog.pg_namespace";

// The process's import connection (note 1). Closed until connectDatabase().
platform::sql::Connection& importConnection();

// Reads tavolen.cfg of the current folder and opens importConnection() with it (closing it
// first), then hands it to the SQL record-file driver. When the settings are unusable or the
// server refuses, shows the file-access message (common::ERROARQUIVO kind 30) with the reason or
// the server's text under kPassThroughName and ends the program with "Disk Error" and
// common::kFileErrorExitCode; it returns only when connected.
void connectDatabase();

// The statement that makes the store's schema.
inline constexpr std::string_view kCreateSchema = "CREATE SCHEMA wardex;";

// Sends kCreateSchema through importConnection(). When it fails (the schema exists, say) shows
// the server's text in a message box with no caption and an OK button, unless `quietWhenPresent`
// and the schema exists already (SQLSTATE 42P06), and goes on. Returns true when the schema was
// made now.
bool createSchema(bool quietWhenPresent = false);

// ---- Tables -------------------------------------------------------------------------------------

// Makes sure the access-rights, access-log, protected-names and operators tables exist, in that
// order: a table that is not found is created (columns, primary keys and indexes named as the
// store has them, store.h), one that opens is closed again. Any other outcome of the open is
// passed over here: the import's own open reports it. A table that cannot be created is
// reported at once, "Error Creating: " + its name + the error text, no caption, OK, and the
// function returns false after the others were tried, with the first such text in *message (when
// given). Runs wx_SetPath() with everything omitted first when nobody has set the module up (the
// tool sets it up with "wardex."); the store form must be StoreForm::Sql and importConnection()
// open.
bool wx_CreateTables(std::string* message = nullptr);

// ---- Import -------------------------------------------------------------------------------------

// The wait window shown while the records are read: "Importing", "Please Wait" and the progress
// bar kImportProgressId.
inline constexpr int kImportProgressId = 2;
platform::ui::WindowLayout importWaitLayout(int records);

// What one import did. Once the file has been read, every whole record of it is in exactly one
// of the counts versions, inserted, present and refused.
struct ImportResult {
    bool ok = false;              // the file passed its check and every row was inserted or was
                                  //   present already
    bool fileRefused = false;     // the file is not what the export writes (note 4): nothing of
                                  //   it was inserted
    std::int64_t records = 0;     // whole records in the file
    std::int64_t inserted = 0;    // rows inserted
    std::int64_t present = 0;     // rows skipped: their key was in the table already
    std::int64_t refused = 0;     // rows not inserted for another reason: refused by the table,
                                  //   or every row record of a refused file
    std::int64_t versions = 0;    // version records (they carry no row): 1, or 0 when the file
                                  //   does not begin with one
    std::int64_t badRecords = 0;  // records of a refused file that the export cannot write
    std::vector<std::string> reasons;  // per bad record, or per row the table refused (at most
                                       //   kReasonsKept): the record's number, what it holds and
                                       //   the reason (for the table, its first line)
    std::string fileProblem;  // why the file as a whole was refused or could not be read; ""
    bool checksumMissing = false;  // read without a checksum file beside it (an older export's
                                   //   file): lost whole records could not be seen
    std::string message;      // the report shown at the end; "" when there was none

    std::int64_t skipped() const { return present; }
};

// Reasons an ImportResult keeps; the report names the count of the rest.
inline constexpr std::size_t kReasonsKept = 20;

// Loads wdxs2.bin of the current folder: opens the access-rights, protected-names and operators
// tables through the open counts and then the transfer file, for reading only so that a file the
// installer made read-only imports too (a missing table or file: the "NoFile" message and exit
// code 200; another open error: the standard file-error messages and the end), shows the wait
// window with its progress bar over the file's whole records, reads and checks the whole file
// (note 4), then inserts one row per record (note 3; logins, passwords and protected names in the
// field-cipher form with the configured key, setup.h fieldKey()), closes the wait window, the
// tables and the file. A row whose key is present is skipped without a word. A refused file
// (nothing inserted: its problem, the count of bad records and their reasons) and rows the tables
// refused for another reason are reported once, after the wait window has closed: one message
// (caption "Importar wdxs2.tps", warning icon, OK). No message reports success.
ImportResult wx_ImportData();

// The work of the import tool's "&Importar" after the confirmation, and of its batch run:
// connectDatabase(), createSchema(quietWhenSchemaPresent), wx_CreateTables() and, when every
// table is there, wx_ImportData(). Returns its result; ok false when a table could not be created
// (no row is then read). Ends the program where connectDatabase() and wx_ImportData() do.
ImportResult runImport(bool quietWhenSchemaPresent = false);

// The one-line summary of a result for the batch run: "<n> rows inserted from wdxs2.bin
// (<records> records), <p> skipped as present already, <r> refused"; for a refused file the line
// goes on with ": the file is not as the export writes it" (n and p are then 0).
std::string importSummary(const ImportResult& result);

}  // namespace security
