// `tavolen rf info|dump|check`: the support tool that looks into native record files through the
// record-file API with each table's stored declaration. It never writes records: info and dump
// open read-only, check opens as the application does (shared read/write) and only reads, and
// the integrity check uses a read-only SQLite connection of its own. The driver is
// platform/record_file_native.cpp; the command line is registered in host/main.cpp.
#include "host/rf_command.h"

#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "platform/record.h"
#include "platform/record_file.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_native_internal.h"
#include "platform/text.h"

namespace host {

namespace {

namespace rf = platform::rf;
namespace text = platform::text;

constexpr int kFailed = 1;  // exit code of a run that could not do all it was asked

// Mode of the read-only commands: read only, others may read and write meanwhile.
constexpr int kInspectMode = rf::kReadOnly | rf::kDenyNone;

// At most this many problems of the integrity check are shown: a badly damaged file can give
// thousands, and the first few are what tells the reader where to look.
constexpr int kMaxIntegrityLines = 10;

// What CLI11 fills while parsing one run.
struct RfOptions {
    std::string file;    // the record file's path
    std::string table;   // --table; "" means every table (info, check) or the only one (dump)
    std::string format;  // dump: "csv" or "jsonl"
};

// Ends the run: one line on `err`, exit code 1.
[[noreturn]] void fail(std::ostream& err, std::string_view command, const std::string& message) {
    err << "tavolen rf " << command << ": " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}

std::string ownerPassword() {
    const char* value = std::getenv(kRfOwnerVariable);
    return value != nullptr ? value : "";
}

// The current record-file error as one line: "error 36: Invalid Data File", with the driver's
// own code and text when it gave them (always for 90).
std::string describeError() {
    std::string line = "error " + std::to_string(rf::errorCode()) + ": " + rf::errorText();
    std::string driverCode = rf::driverErrorCode();
    std::string driverText = rf::driverErrorText();
    if (!driverCode.empty() && !driverText.empty()) {
        line += " (driver error " + driverCode + ": " + driverText + ")";
    } else if (!driverCode.empty()) {
        line += " (driver error " + driverCode + ")";
    } else if (!driverText.empty()) {
        line += " (" + driverText + ")";
    }
    // A damaged file can put any byte into a driver's message: keep the report one line.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

// The file the driver opens for `name`: separators converted and letter case matched as the
// record-file layer does for legacy names.
std::string resolvedPath(const std::string& name) {
    return platform::path::findCaseInsensitive(platform::path::fromWindows(name)).string();
}

// describeError() for a failure to list the file's tables, which is where a wrong or missing
// owner password shows: then it says where the password comes from. (A folder also gives
// kAccessDenied; it needs no such hint.)
std::string describeListingError(const std::string& file) {
    std::string line = describeError();
    std::error_code ec;
    if (rf::errorCode() == rf::kAccessDenied &&
        std::filesystem::is_regular_file(resolvedPath(file), ec)) {
        line += std::string("; the owner password of a protected file is read from ") +
                kRfOwnerVariable;
    }
    return line;
}

// The name the driver opens `table` of the multi-table file `file` under.
std::string tableName(const std::string& file, const std::string& table) {
    return file + "\\!" + table;
}

// One table opened (or about to be) with its stored declaration. The declaration is held
// behind a pointer because the RecordFile keeps its address.
struct StoredTable {
    std::unique_ptr<rf::FileDecl> decl;
    std::unique_ptr<rf::RecordFile> file;
};

// Reads the stored declaration of `table` and prepares (does not open) a RecordFile for it.
// nullopt, with the record-file error state set, when the declaration cannot be read.
std::optional<StoredTable> prepareTable(const std::string& file, const std::string& table,
                                        const std::string& owner) {
    // storedDeclaration() only needs the file's name and owner: the probe's own declaration
    // is never compared with anything.
    rf::FileDecl probeDecl;
    probeDecl.prefix = table;
    probeDecl.driver = rf::DriverKind::Native;
    rf::RecordFile probe(probeDecl, tableName(file, table));
    probe.setOwner(owner);
    std::optional<rf::FileDecl> stored = rf::storedDeclaration(probe);
    if (!stored) {
        return std::nullopt;
    }
    StoredTable result;
    result.decl = std::make_unique<rf::FileDecl>(std::move(*stored));
    result.decl->driver = rf::DriverKind::Native;
    result.file = std::make_unique<rf::RecordFile>(*result.decl, tableName(file, table));
    result.file->setOwner(owner);
    return result;
}

// The tables the command visits among the file's `tables`: all of them, or the one --table
// names (matched without regard to case, returned as the file spells it). Fails the run when
// the file holds no such table.
std::vector<std::string> selectTables(const std::vector<std::string>& tables,
                                      const RfOptions& options, std::string_view command,
                                      std::ostream& err) {
    if (options.table.empty()) {
        return tables;
    }
    for (const std::string& table : tables) {
        if (text::equalsIgnoreCase(table, options.table)) {
            return {table};
        }
    }
    std::string known;
    for (const std::string& table : tables) {
        known += (known.empty() ? "" : ", ") + table;
    }
    fail(err, command,
         "no table " + options.table + " in " + options.file +
             (known.empty() ? " (it holds no table)" : " (it holds " + known + ")"));
}

// As selectTables(), reading the file's tables first; fails the run when they cannot be read.
std::vector<std::string> tablesToVisit(const RfOptions& options, std::string_view command,
                                       std::ostream& err) {
    std::optional<std::vector<std::string>> tables =
        rf::nativeTables(options.file, ownerPassword());
    if (!tables) {
        fail(err, command,
             "cannot read " + options.file + ": " + describeListingError(options.file));
    }
    return selectTables(*tables, options, command, err);
}

// ---- info

// "LONG", "STRING(40)", "DECIMAL(4,2)", with " DIM(n)" for arrays and the column when it is
// not the default one.
std::string describeField(const rf::FieldDecl& field) {
    std::string line(rf::typeName(field.type));
    if (field.type == rf::FieldType::Decimal) {
        line += "(" + std::to_string(field.size) + "," + std::to_string(field.places) + ")";
    } else if (field.isText()) {
        line += "(" + std::to_string(field.size) + ")";
    }
    if (field.dim != 1) {
        line += " DIM(" + std::to_string(field.dim) + ")";
    }
    if (!field.column.empty()) {
        line += " column " + field.column;
    }
    return line;
}

std::string describeKey(const rf::KeyDecl& key) {
    std::string line = "(";
    for (std::size_t i = 0; i < key.components.size(); ++i) {
        line += (i ? ", " : "") + key.components[i];
    }
    line += ")";
    if (key.primary) {
        line += " primary";
    }
    if (key.unique) {
        line += " unique";
    }
    if (key.noCase) {
        line += " nocase";
    }
    if (key.excludeBlank) {
        line += " exclude-blank";
    }
    return line;
}

void runInfo(const RfOptions& options, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> tables = tablesToVisit(options, "info", err);
    const std::string owner = ownerPassword();
    bool allRead = true;
    bool first = true;
    for (const std::string& table : tables) {
        if (!first) {
            out << '\n';
        }
        first = false;
        std::optional<StoredTable> stored = prepareTable(options.file, table, owner);
        if (!stored) {
            out << "table " << table << ": declaration not readable: " << describeError() << '\n';
            allRead = false;
            continue;
        }
        std::string count;
        std::optional<std::int64_t> records;
        if (stored->file->open(kInspectMode)) {
            records = stored->file->records();
        }
        if (records) {
            count = std::to_string(*records) + (*records == 1 ? " record" : " records");
        } else {
            count = "records not countable: " + describeError();
            allRead = false;
        }
        stored->file->close();
        out << "table " << table << ": " << count << '\n';
        if (!text::equalsIgnoreCase(stored->decl->prefix, table)) {
            out << "  prefix " << stored->decl->prefix << '\n';
        }
        for (const rf::FieldDecl& field : stored->decl->fields) {
            out << "  field " << field.name << ' ' << describeField(field) << '\n';
        }
        for (const rf::KeyDecl& key : stored->decl->keys) {
            out << "  key " << key.name << ' ' << describeKey(key) << '\n';
        }
    }
    if (!allRead) {
        throw CLI::RuntimeError(kFailed);
    }
}

// ---- dump

enum class ValueKind { Text, Number };

// One value of a record as the dump shows it: STRING clipped, everything else as getText()
// gives it (numbers in plain notation; dates and times as their numbers).
struct DumpValue {
    ValueKind kind;
    std::string text;
};

DumpValue dumpValue(const rf::Record& record, int field, int element) {
    const rf::FieldDecl& decl = record.decl().fields[static_cast<std::size_t>(field)];
    std::string value = record.getText(field, element);
    if (decl.type == rf::FieldType::String) {
        return {ValueKind::Text, text::clip(value)};
    }
    return {decl.isText() ? ValueKind::Text : ValueKind::Number, std::move(value)};
}

// RFC 4180: a value holding a comma, a double quote, CR or LF is enclosed in double quotes,
// with its own double quotes doubled.
void writeCsvValue(std::ostream& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out << value;
        return;
    }
    out << '"';
    for (char c : value) {
        if (c == '"') {
            out << '"';
        }
        out << c;
    }
    out << '"';
}

// The length of the well-formed UTF-8 sequence starting at `at`, 0 when the byte there starts
// none.
std::size_t utf8SequenceAt(std::string_view s, std::size_t at) {
    unsigned char lead = static_cast<unsigned char>(s[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > s.size() || !text::isValidUtf8(s.substr(at, length))) {
        return 0;
    }
    return length;
}

// A JSON string literal. Quotes, backslashes and control characters are escaped; a byte that
// is not part of well-formed UTF-8 (a driver should never give one, but a damaged file might)
// becomes U+FFFD so the output stays valid JSON.
void writeJsonString(std::ostream& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out << '"';
    for (std::size_t at = 0; at < value.size();) {
        char c = value[at];
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            case '\b':
                out << "\\b";
                break;
            case '\f':
                out << "\\f";
                break;
            default:
                if (byte < 0x20) {
                    out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0x0F];
                } else if (byte < 0x80) {
                    out << c;
                } else if (std::size_t length = utf8SequenceAt(value, at); length > 0) {
                    out << value.substr(at, length);
                    at += length;
                    continue;
                } else {
                    out << "\xEF\xBF\xBD";
                }
        }
        ++at;
    }
    out << '"';
}

void writeJsonValue(std::ostream& out, const DumpValue& value) {
    if (value.kind == ValueKind::Text) {
        writeJsonString(out, value.text);
    } else if (value.text.empty()) {
        out << "null";  // a REAL holding NaN or an infinity has no JSON number
    } else {
        out << value.text;
    }
}

// CSV ends lines with CRLF, as RFC 4180 has it; spreadsheet programs and csv readers expect it.
constexpr std::string_view kCsvLineEnd = "\r\n";

void writeCsvHeader(std::ostream& out, const rf::FileDecl& decl) {
    bool first = true;
    for (const rf::FieldDecl& field : decl.fields) {
        for (int element = 0; element < field.dim; ++element) {
            out << (first ? "" : ",");
            first = false;
            writeCsvValue(out, field.dim == 1
                                   ? field.name
                                   : field.name + "[" + std::to_string(element + 1) + "]");
        }
    }
    out << kCsvLineEnd;
}

void writeCsvRecord(std::ostream& out, const rf::Record& record) {
    const rf::FileDecl& decl = record.decl();
    bool first = true;
    for (std::size_t f = 0; f < decl.fields.size(); ++f) {
        for (int element = 0; element < decl.fields[f].dim; ++element) {
            out << (first ? "" : ",");
            first = false;
            writeCsvValue(out, dumpValue(record, static_cast<int>(f), element).text);
        }
    }
    out << kCsvLineEnd;
}

// One JSON object per record: field names as keys, DIM fields as arrays.
void writeJsonRecord(std::ostream& out, const rf::Record& record) {
    const rf::FileDecl& decl = record.decl();
    out << '{';
    for (std::size_t f = 0; f < decl.fields.size(); ++f) {
        const rf::FieldDecl& field = decl.fields[f];
        out << (f ? "," : "");
        writeJsonString(out, field.name);
        out << ':';
        if (field.dim == 1) {
            writeJsonValue(out, dumpValue(record, static_cast<int>(f), 0));
            continue;
        }
        out << '[';
        for (int element = 0; element < field.dim; ++element) {
            out << (element ? "," : "");
            writeJsonValue(out, dumpValue(record, static_cast<int>(f), element));
        }
        out << ']';
    }
    out << "}\n";
}

void runDump(const RfOptions& options, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> tables = tablesToVisit(options, "dump", err);
    if (tables.empty()) {
        fail(err, "dump", options.file + " holds no table");
    }
    if (tables.size() > 1) {
        std::string known;
        for (const std::string& table : tables) {
            known += (known.empty() ? "" : ", ") + table;
        }
        fail(err, "dump",
             options.file + " holds several tables (" + known + "): choose one with --table");
    }
    std::optional<StoredTable> stored = prepareTable(options.file, tables[0], ownerPassword());
    if (!stored) {
        fail(err, "dump", "cannot read the declaration of " + tables[0] + ": " + describeError());
    }
    rf::RecordFile& file = *stored->file;
    if (!file.open(kInspectMode)) {
        fail(err, "dump", "cannot open " + tables[0] + ": " + describeError());
    }
    const bool csv = options.format == "csv";
    if (csv) {
        writeCsvHeader(out, *stored->decl);
    }
    std::int64_t written = 0;
    bool more = file.setOrder();
    while (more && (more = file.next())) {
        if (csv) {
            writeCsvRecord(out, file.record());
        } else {
            writeJsonRecord(out, file.record());
        }
        ++written;
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        std::string problem = describeError();
        file.close();
        fail(err, "dump",
             "reading " + tables[0] + " stopped after " + std::to_string(written) +
                 " records: " + problem);
    }
    file.close();
    out.flush();
    if (!out) {
        fail(err, "dump", "cannot write the output");
    }
}

// ---- check

// Runs SQLite's own integrity check on a read-only connection (so a damaged file is never
// "repaired" or otherwise written) and writes its verdict. Returns true when it says "ok".
bool checkIntegrity(const std::string& file, std::ostream& out) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(resolvedPath(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::string> problems;
    if (rc == SQLITE_OK) {
        // Indexes of case-insensitive keys are ordered by the driver's collation: without it
        // SQLite cannot check them.
        rc = platform::rf::native::registerCollation(db);
    }
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, platform::rf::native::kDefaultBusyTimeoutMs);
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const unsigned char* row = sqlite3_column_text(statement, 0);
            std::string line = row != nullptr ? reinterpret_cast<const char*>(row) : "";
            if (line != "ok") {
                problems.push_back(std::move(line));
            }
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_DONE) {
            problems.push_back("SQLite error " + std::to_string(sqlite3_extended_errcode(db)) +
                               ": " + sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
    } else {
        problems.push_back("SQLite error " + std::to_string(rc) + ": " +
                           (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    }
    sqlite3_close(db);
    if (problems.empty()) {
        out << "integrity: ok\n";
        return true;
    }
    int shown = 0;
    for (std::string& problem : problems) {
        if (shown++ == kMaxIntegrityLines) {
            out << "integrity: ... and " << problems.size() - kMaxIntegrityLines << " more\n";
            break;
        }
        for (char& c : problem) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        out << "integrity: " << problem << '\n';
    }
    return false;
}

// Opens one table as the application would and reads it through once, so a value that no
// longer fits the declaration shows too. Writes "<table>: ok" or the error; true when ok.
bool checkTable(const std::string& file, const std::string& table, std::ostream& out) {
    std::optional<StoredTable> stored = prepareTable(file, table, ownerPassword());
    if (!stored) {
        out << table << ": " << describeError() << '\n';
        return false;
    }
    rf::RecordFile& records = *stored->file;
    if (!records.open(rf::kShared)) {
        out << table << ": " << describeError() << '\n';
        return false;
    }
    std::int64_t read = 0;
    bool more = records.setOrder();
    while (more && (more = records.next())) {
        ++read;
    }
    bool ok = rf::errorCode() == rf::kRecordNotAvailable;
    if (ok) {
        out << table << ": ok\n";
    } else {
        out << table << ": " << describeError() << " after " << read << " records\n";
    }
    records.close();
    return ok;
}

void runCheck(const RfOptions& options, std::ostream& out, std::ostream& err) {
    std::optional<std::vector<std::string>> tables =
        rf::nativeTables(options.file, ownerPassword());
    if (!tables) {
        out << options.file << ": " << describeListingError(options.file) << '\n';
        if (rf::errorCode() != rf::kFileNotFound) {
            checkIntegrity(options.file, out);
        }
        throw CLI::RuntimeError(kFailed);
    }
    bool ok = true;
    for (const std::string& table : selectTables(*tables, options, "check", err)) {
        ok = checkTable(options.file, table, out) && ok;
    }
    ok = checkIntegrity(options.file, out) && ok;
    if (!ok) {
        throw CLI::RuntimeError(kFailed);
    }
}

// Runs one subcommand, turning anything unexpected into a one-line error and exit code 1.
template <typename Body>
void guarded(std::string_view command, std::ostream& err, Body body) {
    try {
        body();
    } catch (const CLI::Error&) {
        throw;
    } catch (const std::exception& e) {
        err << "tavolen rf " << command << ": unexpected error: " << e.what() << '\n';
        throw CLI::RuntimeError(kFailed);
    }
}

}  // namespace

void addRfCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<RfOptions>();
    CLI::App* rfCommand =
        app.add_subcommand("rf",
                           "Look into native record files (the owner password of a "
                           "protected file is read from TAVOLEN_RF_OWNER)");
    rfCommand->require_subcommand(1);

    CLI::App* info = rfCommand->add_subcommand(
        "info", "Show each table's stored declaration and number of records");
    info->add_option("file", options->file, "the record file")->required();
    info->add_option("--table", options->table, "only this table");
    info->callback(
        [options, &out, &err] { guarded("info", err, [&] { runInfo(*options, out, err); }); });

    CLI::App* dump =
        rfCommand->add_subcommand("dump", "Write every record of a table in physical order");
    dump->add_option("file", options->file, "the record file")->required();
    dump->add_option("--table", options->table, "the table (needed when the file holds several)");
    options->format = "csv";
    dump->add_option("--format", options->format, "csv (with a header row) or jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}))
        ->capture_default_str();
    dump->callback(
        [options, &out, &err] { guarded("dump", err, [&] { runDump(*options, out, err); }); });

    CLI::App* check = rfCommand->add_subcommand(
        "check",
        "Open each table as the application does and run the integrity check; exit "
        "code 0 when all is well, 1 otherwise");
    check->add_option("file", options->file, "the record file")->required();
    check->add_option("--table", options->table, "only this table");
    check->callback(
        [options, &out, &err] { guarded("check", err, [&] { runCheck(*options, out, err); }); });
}

int runRf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        CLI::App app{"Tavolen for Linux", "tavolen"};
        addRfCommand(app, out, err);
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        reversed.push_back("rf");
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError& e) {
            return app.exit(e, out, err);
        }
        return 0;
    } catch (const std::exception& e) {
        err << "tavolen rf: unexpected error: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace host
