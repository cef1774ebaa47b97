// The import of the security store (import.h): tavolen.cfg, the connection, schema wardex, the
// tables and the rows. The group layouts and the record cipher are transfer_file.cpp's, the
// tables' declarations and their creation store.cpp's; the file-access message and "Disk Error"
// are common/file_open.cpp's.
#include "security/import.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

#include "common/file_open.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "common/scramble.h"
#include "security/setup.h"
#include "security/store.h"
#include "security/transfer_file.h"

namespace security {

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace sql = platform::sql;
namespace text = platform::text;
namespace ui = platform::ui;

// The caption of the import's closing report.
constexpr std::string_view kReportCaption = "Importar wdxs2.tps";

// SQLSTATE of CREATE SCHEMA for a schema that exists already.
constexpr std::string_view kDuplicateSchema = "42P06";

// The platform's error text of the thread's error state, with the driver's own text in
// parentheses when it gave one.
std::string platformError() {
    // Joins the two texts with one space, the driver's in parentheses: "File not found" and
    // "relation missing" give "File not found (relation missing)"; an empty platform text gives
    // just "(relation missing)", and an empty driver text leaves the platform text alone.
    std::string message = rf::errorText();
    const std::string driver = rf::driverErrorText();
    if (!driver.empty()) {
        message += (message.empty() ? "" : " ") + ("(" + driver + ")");
    }
    return message;
}

// The first line of a text: the server's primary message without its DETAIL, which may quote
// the row (encoded passwords included).
std::string firstLine(std::string_view message) {
    // With no line break, find gives npos and substr keeps the whole text.
    return std::string(message.substr(0, message.find('\n')));
}

std::string configPath(const fs::path& folder) {
    // The name is matched without regard to case, so a file named TAVOLEN.CFG in the folder is
    // found too.
    return platform::path::findCaseInsensitive(folder / kConfigFile).string();
}

std::string readSetting(const std::string& file, std::string_view key) {
    // Trailing blanks are clipped; a missing key or file reads as "".
    return text::clip(platform::profile::read(file, kConfigSection, key, ""));
}

// The tables wx_CreateTables makes sure of, in its order.
constexpr Table kCreateOrder[] = {Table::AccessRights, Table::AccessLog, Table::ProtectedNames,
                                  Table::Operators};

// The tables the import writes, in the order they are opened.
constexpr Table kImportTables[] = {Table::AccessRights, Table::ProtectedNames, Table::Operators};

const char* tableWord(Table table) {
    switch (table) {
        case Table::Operators:
            return "operators";
        case Table::AccessRights:
            return "access rights";
        case Table::ProtectedNames:
            return "protected names";
        case Table::AccessLog:
            return "access log";
    }
    // Reached only for a value outside the four enumerators, which then gets an empty word in the
    // refusal reason.
    return "";
}

// One import in progress: the tables and file it opened, the wait window and the counts.
class Import {
  public:
    // The field key is read once here, before any table or file is opened; the transfer file is
    // built with the transfer declaration under its default name.
    Import()
        : key_(fieldKey()),
          file_(transfer::transferDeclaration(), std::string(transfer::kDefaultFileName)) {}

    // Closes what is still open when run() left early by an exception; after finish() opened_ is
    // 0, so no table is closed twice.
    ~Import() {
        file_.close();
        for (std::size_t i = 0; i < opened_; ++i) {
            closeTable(kImportTables[i]);
        }
    }

    Import(const Import&) = delete;
    Import& operator=(const Import&) = delete;

    // Order matters: the three tables first, then the transfer file, then the whole-file check,
    // then the inserts. Every early return goes through finish(), which closes what was opened and
    // shows the report.
    ImportResult run() {
        for (Table table : kImportTables) {
            // Each table opened bumps opened_ at once, so a failure at the second table closes
            // only the first.
            if (!openTable(table)) {
                // Only when a message of the open returned without ending the program.
                result_.fileProblem = platformError() + " " + tableName(table);
                return finish();
            }
            ++opened_;
        }
        // Read-only with no sharing denied; a missing file goes to noFile, which ends the program,
        // so the check below only sees other open failures that returned.
        common::openSecurityFile(file_, rf::kReadOnly | rf::kDenyNone, 0,
                                 [](rf::RecordFile& missing) { noFile(missing); });
        if (!file_.isOpen()) {
            result_.fileProblem = platformError();
            return finish();
        }
        // nullopt when the count cannot be had, with the reason left in the thread's error state.
        const std::optional<std::int64_t> count = transfer::recordCount(file_);
        if (!count) {
            result_.fileProblem = platformError();
            return finish();
        }

        // The progress bar takes an int, so a count of 3000000000 records shows as a range of 0 to
        // 2147483647.
        const int high = static_cast<int>(std::min<std::int64_t>(*count, INT_MAX));
        std::unique_ptr<ui::WaitWindow> wait = ui::current().showWait(importWaitLayout(high));
        wait->setRange(kImportProgressId, 0, high);
        wait->setProgress(kImportProgressId, 0);
        // The whole file is read and checked here, before any insert.
        const transfer::CheckedTransfer checked = transfer::checkTransfer(file_, key_);
        result_.records = checked.records;
        // The checksum file is looked up beside the default file name, converted from its Windows
        // form and matched without regard to case.
        const transfer::ChecksumCheck checksum =
            transfer::compareChecksum(platform::path::findCaseInsensitive(
                                          platform::path::fromWindows(transfer::kDefaultFileName))
                                          .string());
        // A missing checksum file is only noted: it does not refuse the file and does not make ok
        // false.
        result_.checksumMissing = checksum.outcome == transfer::ChecksumCheck::Outcome::Absent;
        // Absent and matching checksums both let a passing file in; only Refused stops it.
        if (checked.ok() && checksum.outcome != transfer::ChecksumCheck::Outcome::Refused) {
            insertAll(checked, *wait);
        } else {
            refuseFile(checked);
            // A file that passed its check but failed the checksum has an empty fileProblem after
            // refuseFile, so the checksum's problem is used instead.
            if (result_.fileProblem.empty()) {  // a file refused as a whole says why already
                result_.fileProblem = checksum.problem;
            }
        }
        // The wait window closes before finish(), so the report message never appears under it.
        wait.reset();
        return finish();
    }

  private:
    // Inserts the rows of a checked file in file order; the bar moves one step per record.
    void insertAll(const transfer::CheckedTransfer& checked, ui::WaitWindow& wait) {
        // The bar starts at 1 for the version record, then follows each row's record number.
        result_.versions = 1;  // a file that passed begins with its version record
        wait.setProgress(kImportProgressId, 1);
        for (const transfer::TransferEntry& entry : checked.rows) {
            // std::visit picks the insertRow overload that matches the row's type in the variant.
            std::visit([&](const auto& row) { insertRow(entry.record, row); }, entry.row);
            wait.setProgress(kImportProgressId,
                             static_cast<int>(std::min<std::int64_t>(entry.record, INT_MAX)));
        }
    }

    // Note 4: a file that did not pass inserts nothing; each of its row records is refused.
    void refuseFile(const transfer::CheckedTransfer& checked) {
        // Every row record of the file counts as refused and versions is 0 or 1, so the counts
        // still add up to the whole records.
        result_.fileRefused = true;
        result_.fileProblem = checked.fileProblem;
        result_.badRecords = checked.badRecords;
        result_.versions = checked.versionFirst ? 1 : 0;
        result_.refused = checked.rowRecords();
        // Only the first kReasonsKept problems are kept; report() names the count of the rest.
        for (const std::string& problem : checked.problems) {
            if (result_.reasons.size() < kReasonsKept) {
                result_.reasons.push_back(problem);
            }
        }
    }

    void insertRow(std::int64_t record, const transfer::AccessRow& row) {
        insert(record, Table::AccessRights, [&](Setter& set) {
            set.integer("APPLICATION", row.APPLICATION);
            set.integer("OPERATOR", row.OPERATOR);
            set.integer("HASHNUMBER", row.HASHNUMBER);
            set.integer("ACCESS", row.ACCESS);
            set.integer("MOREACCESS", row.MOREACCESS);
            set.integer("EVENMOREACCESS", row.EVENMOREACCESS);
        });
    }

    void insertRow(std::int64_t record, const transfer::NameRow& row) {
        insert(record, Table::ProtectedNames, [&](Setter& set) {
            set.integer("APPNUMBER", row.APPNUMBER);
            set.text("NAME", row.NAME);
            set.integer("HASHNUMBER", row.HASHNUMBER);
        });
    }

    void insertRow(std::int64_t record, const transfer::OperatorRow& row) {
        insert(record, Table::Operators, [&](Setter& set) {
            set.text("LOGIN", row.LOGIN);
            set.text("FIRSTNAME", row.FIRSTNAME);
            set.text("SURNAME", row.SURNAME);
            set.text("PASSWORD", row.PASSWORD);
            set.integer("NUMBER", row.NUMBER);
            set.integer("USERGROUP", row.USERGROUP);
            set.integer("LASTPASSWORDCHANGEDATE", row.LASTPASSWORDCHANGEDATE);
            set.integer("HOOK1", row.HOOK1);
            set.text("HOOK2", row.HOOK2);
        });
    }

    // Fills a table's record buffer field by field, keeping the first refusal.
    class Setter {
      public:
        // Holds a reference to the table's record buffer, so it must not outlive the insert that
        // made it.
        explicit Setter(rf::Record& record) : record_(record) {}
        void integer(const char* field, std::int64_t value) {
            std::string reason;
            // The field is looked up by its column name; a refused value leaves its reason in
            // reason, and only the first one is kept.
            if (!record_.setInt(record_.field(field), value, 0, &reason)) {
                note(field, reason);
            }
        }
        void text(const char* field, const std::string& value) {
            std::string reason;
            if (!record_.setText(record_.field(field), value, 0, &reason)) {
                note(field, reason);
            }
        }
        const std::string& problem() const { return problem_; }

      private:
        void note(const char* field, const std::string& reason) {
            if (problem_.empty()) {
                // For example "prefix:LOGIN: too long", where prefix is the record declaration's
                // prefix.
                problem_ = record_.decl().prefix + ":" + field + ": " + reason;
            }
        }
        rf::Record& record_;
        std::string problem_;  // the first refusal; "" when every value was taken
    };

    // One insert (note 3 of import.h): present keys are skipped, other refusals collected.
    template <typename Fill>
    void insert(std::int64_t record, Table table, Fill fill) {
        // Clearing the buffer keeps values of the previous row out of any field the fill does not
        // set.
        rf::RecordFile& file = security::table(table);
        file.record().clear();
        Setter set(file.record());
        fill(set);
        // A row with any refused value is never sent to the table.
        if (!set.problem().empty()) {
            refuse(record, tableWord(table), set.problem());
            return;
        }
        if (file.add()) {
            ++result_.inserted;
        } else if (rf::errorCode() == rf::kDuplicateKey) {
            ++result_.present;
        } else {
            const std::string driver = rf::driverErrorText();
            // Only the first line of the driver's text is kept, since the rest may quote the row;
            // the platform's text is used when the driver gave none.
            refuse(record, tableWord(table), firstLine(driver.empty() ? rf::errorText() : driver));
        }
    }

    void refuse(std::int64_t record, const std::string& what, const std::string& reason) {
        // Counts every refusal, even those whose reason is no longer kept.
        ++result_.refused;
        if (result_.reasons.size() < kReasonsKept) {
            result_.reasons.push_back("record " + std::to_string(record) + " (" + what +
                                      "): " + reason);
        }
    }

    // Closes the tables and the file, then reports what went wrong, if anything.
    ImportResult finish() {
        // opened_ is reset so the destructor does not close the tables again.
        file_.close();
        for (std::size_t i = 0; i < opened_; ++i) {
            closeTable(kImportTables[i]);
        }
        opened_ = 0;
        // ok needs a file that passed, no refused row and no file problem; a skipped present row
        // does not spoil it.
        result_.ok = !result_.fileRefused && result_.refused == 0 && result_.fileProblem.empty();
        if (!result_.ok) {
            result_.message = report();
            ui::message(result_.message, kReportCaption, ui::Icon::Warning, ui::kOk);
        }
        return result_;
    }

    std::string report() const {
        const std::string fileName(transfer::kDefaultFileName);
        std::string out;
        // Joins report lines with "|" between them, none before the first.
        const auto line = [&out](const std::string& text) {
            out += (out.empty() ? "" : "|") + text;
        };
        // With 25 refused rows and 20 reasons kept, the list ends with "and 5 more."
        const auto reasons = [&](std::int64_t count) {
            for (const std::string& reason : result_.reasons) {
                line(reason);
            }
            const auto shown = static_cast<std::int64_t>(result_.reasons.size());
            if (count > shown) {
                line("and " + std::to_string(count - shown) + " more.");
            }
        };
        // A refused file's report returns early: it has no row refusals of its own to list.
        if (result_.fileRefused) {
            line(fileName +
                 " was refused and nothing of it was inserted: it is not a transfer "
                 "file as the export writes it.");
            if (!result_.fileProblem.empty()) {
                std::string sentence = result_.fileProblem + ".";
                // fileProblem is not empty here, so the first character exists; it is capitalised
                // to start a sentence.
                sentence[0] =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
                line(sentence);
            }
            if (result_.badRecords > 0) {
                line(std::to_string(result_.badRecords) + " of " + std::to_string(result_.records) +
                     " records are damaged:");
                reasons(result_.badRecords);
            }
            return out;
        }
        if (result_.refused > 0) {
            // One refused row gives "1 row of …", any other count "rows".
            line(std::to_string(result_.refused) + (result_.refused == 1 ? " row" : " rows") +
                 " of " + fileName + " could not be inserted:");
            reasons(result_.refused);
        }
        if (!result_.fileProblem.empty()) {
            line("Reading " + fileName + " failed: " + result_.fileProblem);
        }
        return out;
    }

    // Read once in the constructor and passed to every whole-file check.
    std::string key_;         // the field key, read once
    rf::RecordFile file_;     // the transfer file
    // Counts from the front of kImportTables, so closing walks the same first entries.
    std::size_t opened_ = 0;  // tables of kImportTables opened, from the first
    ImportResult result_;
};

}  // namespace

// ---- Settings -----------------------------------------------------------------------------------

DatabaseSettings readDatabaseSettings(const fs::path& folder) {
    // A missing file gives four empty settings, since each read falls back to "".
    const std::string file = configPath(folder);
    DatabaseSettings settings;
    settings.database = readSetting(file, kDatabaseKey);
    settings.server = readSetting(file, kServerKey);
    settings.user = readSetting(file, kUserKey);
    settings.password = readSetting(file, kPasswordKey);
    return settings;
}

sql::ConnectionSettings connectionSettings(const DatabaseSettings& settings) {
    sql::ConnectionSettings out;
    out.host = settings.server;
    // The port is never read from the file.
    out.port = std::string(kDatabasePort);
    out.database = settings.database;
    out.user = settings.user;
    out.password = settings.password;
    return out;
}

std::string settingsProblem(const DatabaseSettings& settings, const fs::path& folder) {
    std::error_code error;
    const fs::path file = configPath(folder);
    // The error_code form does not throw; a missing file, or a folder under that name, gives the
    // message with the folder made absolute and normalised.
    if (!fs::is_regular_file(file, error)) {
        return std::string(kConfigFile) + " not found in " +
               fs::absolute(folder, error).lexically_normal().string();
    }
    // The password is left out on purpose: a blank one is allowed.
    const std::pair<std::string_view, const std::string*> required[] = {
        {kDatabaseKey, &settings.database},
        {kServerKey, &settings.server},
        {kUserKey, &settings.user},
    };
    for (const auto& [key, value] : required) {
        if (value->empty()) {
            return std::string(kConfigFile) + ": key \"" + std::string(key) + "\" of section [" +
                   std::string(kConfigSection) + "] is missing or blank";
        }
    }
    return "";
}

// ---- Connection and schema ----------------------------------------------------------------------

sql::Connection& importConnection() {
    // A function-local static, built on first use and shared by every import of the process.
    static sql::Connection connection;
    return connection;
}

void connectDatabase() {
    sql::Connection& connection = importConnection();
    // The driver is detached before the connection closes, so it never holds a connection while it
    // is closed and reopened.
    rf::setSqlConnection(nullptr);
    connection.close();

    const DatabaseSettings settings = readDatabaseSettings();
    std::string problem = settingsProblem(settings);
    std::string sqlstate;
    if (problem.empty()) {
        const sql::Status status = connection.open(connectionSettings(settings));
        if (!status) {
            problem = status.message;
            sqlstate = status.sqlstate;
        }
    }
    if (!problem.empty()) {
        // The SQLSTATE is empty when the settings, not the server, were the problem.
        rf::setError(rf::kFileSystemError, sqlstate, problem);
        common::ERROARQUIVO(common::kAccessError, kPassThroughName);
        // Does not return: the connection is never handed to the driver after a failure.
        platform::process::halt(common::kFileErrorExitCode, "Disk Error");
    }
    rf::setSqlConnection(&connection);
}

bool createSchema(bool quietWhenPresent) {
    const sql::Status status = importConnection().execute(kCreateSchema);
    if (status) {
        return true;
    }
    // A failure other than an existing schema is always shown; the function goes on either way.
    if (!(quietWhenPresent && status.sqlstate == kDuplicateSchema)) {
        ui::message(status.message, "", ui::Icon::None, ui::kOk);
    }
    return false;
}

// ---- Tables -------------------------------------------------------------------------------------

bool wx_CreateTables(std::string* message) {
    // Forms the table names first when nothing has set the module up, so tableName() gives usable
    // names.
    if (!settings().pathsSet) {
        wx_SetPath();
    }
    bool all = true;
    for (Table t : kCreateOrder) {
        rf::RecordFile& file = table(t);
        if (file.isOpen()) {
            // An open table is taken as existing and not touched.
            continue;  // open through the counts: it exists
        }
        file.setName(tableName(t));
        file.setOwner("");
        // A table that opens exists: it is closed again and left as it is.
        if (file.open(rf::kShared)) {
            file.close();
            continue;
        }
        // Only "not found" leads to creating a table; any other open error is left for the
        // import's own open to report.
        if (rf::errorCode() != rf::kFileNotFound) {
            continue;  // the import's own open reports it
        }
        if (!createTable(t)) {
            const std::string text =
                std::string("Error Creating: ") + tableName(t) + ": " + platformError();
            ui::message(text, "", ui::Icon::None, ui::kOk);
            // Only the first failure's text goes to *message; every failure is still shown and the
            // later tables are still tried.
            if (all && message != nullptr) {
                *message = text;
            }
            all = false;
        }
    }
    return all;
}

// ---- Import -------------------------------------------------------------------------------------

ui::WindowLayout importWaitLayout(int records) {
    ui::WindowLayout layout;
    layout.title = "Importing";
    layout.font = ui::Font{"Tahoma", 0};
    layout.width = 151;
    layout.height = 22;
    layout.background = ui::Colour{238, 238, 238};
    layout.controls = {ui::text(0, "Please Wait", 58, 3),
                       ui::progressBar(kImportProgressId, 0, std::max(records, 0), 1, 13, 148, 8)};
    return layout;
}

ImportResult wx_ImportData() {
    // The Import's destructor runs after run() returns and closes whatever finish() left open.
    Import import;
    return import.run();
}

ImportResult runImport(bool quietWhenSchemaPresent) {
    connectDatabase();
    // Its result is ignored: an existing schema is normal, and a failure was already shown or kept
    // quiet.
    createSchema(quietWhenSchemaPresent);
    std::string message;
    if (!wx_CreateTables(&message)) {
        // A default result has ok false and zero counts, and its message holds the first "Error
        // Creating" text.
        ImportResult result;
        result.message = message;
        return result;
    }
    return wx_ImportData();
}

std::string importSummary(const ImportResult& result) {
    // For a refused file, inserted and present are 0 and the refused count covers every row
    // record.
    return std::to_string(result.inserted) + " rows inserted from " +
           std::string(transfer::kDefaultFileName) + " (" + std::to_string(result.records) +
           " records), " + std::to_string(result.present) + " skipped as present already, " +
           std::to_string(result.refused) + " refused" +
           (result.fileRefused ? ": the file is not as the export writes it" : "");
}

}  // namespace security
