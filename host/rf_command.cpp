// `tavolen rf info|dump|check|load|load-folder`: the support tool that looks into native record
// files through the record-file API with each table's stored declaration, and fills legacy files
// from CSV exports. info, dump and check open read-only and never change a file (not even its
// journal mode), and the structure check uses a read-only SQLite connection of its own. A read that
// does not give every record the table counts is a failure, never a short listing. Only load
// writes, and only a new file that replaces its output when every row has been added. The driver is
// platform/record_file_native.cpp; the legacy declarations main/legacy/legacy_files.h; the command
// line is registered in host/main.cpp.
#include "host/rf_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/command_line.h"
#include "host/legacy_check.h"
#include "main/legacy/legacy_files.h"
#include "platform/path.h"
#include "platform/record.h"
#include "platform/record_file.h"
#include "platform/record_file_inspect.h"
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
    std::string file;    // the record file's path (load: the file written)
    std::string table;   // --table; "" means every table (info, check) or the only one (dump)
    std::string format;  // dump: "csv" or "jsonl"
    std::string as;      // load: prefix of the legacy declaration ("GRU")
    std::string input;   // load: the CSV file read
    bool allowEmpty = false;  // load: a CSV without records may make an empty file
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
    const std::filesystem::path found = resolvedPath(file);
    if (rf::errorCode() == rf::kAccessDenied && std::filesystem::is_regular_file(found, ec)) {
        line += std::string("; the owner password of a protected file is read from ") +
                kRfOwnerVariable;
    } else if (rf::errorCode() == rf::kInvalidDataFile &&
               std::filesystem::is_regular_file(found, ec) && !isNativeRecordFile(found)) {
        // Most often a file copied from the old installation, whose format is not read here.
        line += "; it is not a record file of this system: export it as CSV from the old "
                "system and load it with `tavolen rf load` (or `tavolen rf load-folder`)";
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
    // What upgrades did to the file (where they kept the original) concerns every table.
    std::optional<std::vector<std::string>> notes = rf::native::fileNotes(options.file, owner);
    if (!notes) {
        out << "\nnotes not readable: " << describeError() << '\n';
        allRead = false;
    } else if (!notes->empty()) {
        out << '\n';
        for (const std::string& note : *notes) {
            out << "note " << note << '\n';
        }
    }
    if (!allRead) {
        throw CLI::RuntimeError(kFailed);
    }
}

// ---- reading every record

// What a read of a whole table through the driver gave.
struct FullRead {
    std::int64_t read = 0;  // records read
    bool complete = false;  // every record the table counts was read, no error
    std::string problem;    // why not, when !complete
};

// Reads every record of the open `file` in physical order, handing each to `take`, and checks
// that the read reached the end and gave as many records as the table counts. The count is
// taken before and after the read, so that records written meanwhile by another program are
// told apart from records the read could not reach (a damaged page can end a scan early
// without an error, while the count comes from an index).
template <typename Take>
FullRead readEvery(rf::RecordFile& file, Take take) {
    FullRead result;
    std::optional<std::int64_t> before = file.records();
    if (!before) {
        result.problem = "records not countable: " + describeError();
        return result;
    }
    bool more = file.setOrder();
    while (more && (more = file.next())) {
        take(file.record());
        ++result.read;
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        result.problem = describeError() + " after " + std::to_string(result.read) + " records";
        return result;
    }
    std::optional<std::int64_t> after = file.records();
    if (!after) {
        result.problem = "records not countable: " + describeError();
    } else if (*after != *before) {
        result.problem = "the table changed while it was read (" + std::to_string(*before) +
                         " records before, " + std::to_string(*after) + " after)";
    } else if (result.read != *after) {
        result.problem = "read " + std::to_string(result.read) + " records of the " +
                         std::to_string(*after) + " the table counts";
    } else {
        result.complete = true;
    }
    return result;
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

// One CSV column of a declaration: a field, or one element of a DIM field.
struct CsvColumn {
    int field;
    int element;         // 0-based
    std::string header;  // its name in the header row: "NOME", "PERC_ACRESC[2]"
};

// The CSV columns of `decl` in declaration order, DIM elements expanded (what dump writes and
// load reads).
std::vector<CsvColumn> csvColumns(const rf::FileDecl& decl) {
    std::vector<CsvColumn> columns;
    for (std::size_t f = 0; f < decl.fields.size(); ++f) {
        const rf::FieldDecl& field = decl.fields[f];
        for (int element = 0; element < field.dim; ++element) {
            columns.push_back({static_cast<int>(f), element,
                               field.dim == 1
                                   ? field.name
                                   : field.name + "[" + std::to_string(element + 1) + "]"});
        }
    }
    return columns;
}

void writeCsvHeader(std::ostream& out, const rf::FileDecl& decl) {
    bool first = true;
    for (const CsvColumn& column : csvColumns(decl)) {
        out << (first ? "" : ",");
        first = false;
        writeCsvValue(out, column.header);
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
    FullRead read = readEvery(file, [&](const rf::Record& record) {
        if (csv) {
            writeCsvRecord(out, record);
        } else {
            writeJsonRecord(out, record);
        }
    });
    file.close();
    if (!read.complete) {
        out.flush();
        fail(err, "dump",
             "reading " + tables[0] + " failed: " + read.problem + "; the output is incomplete");
    }
    out.flush();
    if (!out) {
        fail(err, "dump", "cannot write the output");
    }
}

// ---- check

// Runs SQLite's structure check over the whole file (rf::native::structureProblems: a
// read-only connection of its own, so a damaged file is never "repaired" or otherwise written)
// and writes its verdict. Returns true when it finds nothing.
bool checkIntegrity(const std::string& file, std::ostream& out) {
    std::vector<std::string> problems = rf::native::structureProblems(file, false);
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

// Opens one table as the application would, but read-only, and reads it through once: the open
// compares the table's columns with the declaration, the read shows a value that no longer fits
// it, and the count of the records read must equal the table's count. Writes "<table>: ok" or
// what is wrong; true when ok.
bool checkTable(const std::string& file, const std::string& table, std::ostream& out) {
    std::optional<StoredTable> stored = prepareTable(file, table, ownerPassword());
    if (!stored) {
        out << table << ": " << describeError() << '\n';
        return false;
    }
    rf::RecordFile& records = *stored->file;
    if (!records.open(kInspectMode)) {
        out << table << ": " << describeError() << '\n';
        return false;
    }
    FullRead read = readEvery(records, [](const rf::Record&) {});
    records.close();
    out << table << ": " << (read.complete ? "ok" : read.problem) << '\n';
    return read.complete;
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
    // A file made before the checks had their salt: it still reads, but what the line says
    // goes unseen (record_file_checksum.h, note 3). Not a failure of the check.
    if (rf::native::pageCheckKind(options.file, ownerPassword()) ==
        rf::native::PageCheckKind::Older) {
        out << "pages: the older check, without the file's own salt: a page copied from "
               "another record file passes it\n";
    }
    ok = checkIntegrity(options.file, out) && ok;
    if (!ok) {
        throw CLI::RuntimeError(kFailed);
    }
}

// ---- load

// Reads CSV records as RFC 4180 has them: values separated by commas, records by CRLF (LF or a
// lone CR accepted too); a value in double quotes may hold commas, line breaks and doubled
// double quotes. Empty lines are skipped: spreadsheet programs leave them at the end.
class CsvReader {
  public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    // Reads the next record into *values and the line it starts on into *line. Returns false at
    // the end of the text, and when the record is malformed: then error() says why and
    // errorValue() is the index of the offending value.
    bool next(std::vector<std::string>* values, int* line) {
        values->clear();
        while (lineEnd()) {
        }
        if (pos_ >= text_.size()) {
            return false;
        }
        *line = line_;
        std::string value;
        while (true) {
            value.clear();
            if (text_[pos_] == '"') {
                ++pos_;
                bool closed = false;
                while (pos_ < text_.size()) {
                    const char c = text_[pos_];
                    if (c == '"') {
                        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                            value += '"';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        closed = true;
                        break;
                    }
                    // Line breaks inside the value count, so later records keep their numbers.
                    if (c == '\n' ||
                        (c == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n'))) {
                        ++line_;
                    }
                    value += c;
                    ++pos_;
                }
                if (!closed) {
                    return refuse(values->size(),
                                  "the double quote opening the value is never "
                                  "closed");
                }
                if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' &&
                    text_[pos_] != '\n') {
                    return refuse(values->size(), "text follows the closing double quote");
                }
            } else {
                std::size_t end = text_.find_first_of(",\r\n", pos_);
                if (end == std::string_view::npos) {
                    end = text_.size();
                }
                std::string_view raw = text_.substr(pos_, end - pos_);
                if (raw.find('"') != std::string_view::npos) {
                    return refuse(values->size(),
                                  "a double quote inside a value that is not in double quotes");
                }
                value.assign(raw);
                pos_ = end;
            }
            values->push_back(value);
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                if (pos_ == text_.size()) {
                    values->push_back("");  // "a,b," ends with an empty value
                    return true;
                }
                continue;
            }
            lineEnd();
            return true;
        }
    }

    const std::string& error() const { return error_; }
    std::size_t errorValue() const { return errorValue_; }

  private:
    // Consumes one line end (CRLF, LF or CR) at the current position; false when there is none.
    bool lineEnd() {
        if (pos_ >= text_.size() || (text_[pos_] != '\r' && text_[pos_] != '\n')) {
            return false;
        }
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
            ++pos_;
        }
        ++pos_;
        ++line_;
        return true;
    }

    bool refuse(std::size_t value, std::string reason) {
        errorValue_ = value;
        error_ = std::move(reason);
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;         // next byte to read
    int line_ = 1;                // line of text_[pos_], from 1
    std::string error_;           // why the last record was refused; "" when none was
    std::size_t errorValue_ = 0;  // index of the refused value in its record
};

// The line (from 1) of byte `at` of `bytes`, counting line ends as CsvReader does (CRLF, LF or a
// lone CR, inside double quotes too).
int lineOf(std::string_view bytes, std::size_t at) {
    int line = 1;
    for (std::size_t i = 0; i < at && i < bytes.size(); ++i) {
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// The CSV text as UTF-8, and the encoding it was taken as. Valid UTF-8 is UTF-8 (a leading
// byte-order mark dropped). Text without a single multi-byte UTF-8 character is cp1252, the
// legacy program's own encoding, in which every byte is a character; plain ASCII reads the
// same either way. Text holding both UTF-8 characters and bytes that are not UTF-8 is not
// wholly one encoding: read as either, some of its accents would be garbled, so it is refused
// (nullopt) with *problem naming the line of the first byte that is not UTF-8 and the line of
// the first UTF-8 character.
std::optional<std::string> decodeCsv(std::string bytes, std::string* encoding,
                                     std::string* problem) {
    if (text::isValidUtf8(bytes)) {
        *encoding = "UTF-8";
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.erase(0, 3);
        }
        return bytes;
    }
    std::optional<std::size_t> firstUtf8;
    std::optional<std::size_t> firstOther;
    for (std::size_t at = 0; at < bytes.size() && !(firstUtf8 && firstOther);) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
        } else if (std::size_t length = utf8SequenceAt(bytes, at); length > 0) {
            firstUtf8 = firstUtf8.value_or(at);
            at += length;
        } else {
            firstOther = firstOther.value_or(at);
            ++at;
        }
    }
    if (firstUtf8) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const unsigned char byte = static_cast<unsigned char>(bytes[*firstOther]);
        *problem = "line " + std::to_string(lineOf(bytes, *firstOther)) + ": byte 0x" +
                   kHex[byte >> 4] + kHex[byte & 15] + " is not UTF-8, while line " +
                   std::to_string(lineOf(bytes, *firstUtf8)) +
                   " holds UTF-8 text: the CSV is not wholly one encoding (save it all as UTF-8 "
                   "or all as cp1252)";
        return std::nullopt;
    }
    *encoding = "cp1252";
    return text::fromCp1252(bytes);
}

// True when `values` is the header row of `columns`: the same names in the same order,
// without regard to case or surrounding blanks.
bool isHeaderRow(const std::vector<std::string>& values, const std::vector<CsvColumn>& columns) {
    if (values.size() != columns.size()) {
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string value = text::clip(values[i]);
        value.erase(0, value.find_first_not_of(' '));
        if (!text::equalsIgnoreCase(value, columns[i].header)) {
            return false;
        }
    }
    return true;
}

// "line 3, field GRU:NOME: " (or "line 3: " when there is no such column).
std::string wherePrefix(int line, const rf::FileDecl& decl, const std::vector<CsvColumn>& columns,
                        std::size_t column) {
    std::string where = "line " + std::to_string(line);
    if (column < columns.size()) {
        where += ", field " + decl.prefix + ":" + columns[column].header;
    }
    return where + ": ";
}

// A refusal of the record layer without the " for PREFIX:FIELD" it ends with: the message
// names the field already.
std::string reasonOnly(std::string reason, const rf::FileDecl& decl, const CsvColumn& column) {
    const std::string suffix =
        " for " + decl.prefix + ":" + decl.fields[static_cast<std::size_t>(column.field)].name;
    if (reason.ends_with(suffix)) {
        reason.erase(reason.size() - suffix.size());
    }
    return reason;
}

// Why a record of `count` values does not fit `columns`.
std::string columnCountProblem(int line, const rf::FileDecl& decl,
                               const std::vector<CsvColumn>& columns, std::size_t count) {
    const std::string sizes = "the row has " + std::to_string(count) + " values, " + decl.prefix +
                              " has " + std::to_string(columns.size()) + " columns";
    if (count < columns.size()) {
        return wherePrefix(line, decl, columns, count) + "missing; " + sizes;
    }
    const std::size_t extra = count - columns.size();
    return wherePrefix(line, decl, columns, columns.size() - 1) + "followed by " +
           std::to_string(extra) + (extra == 1 ? " value" : " values") + " too many; " + sizes;
}

// Removes a record file and whatever SQLite may have left beside it.
void removeRecordFile(const std::filesystem::path& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(path.string() + suffix, ignored);
    }
}

// A value of at most 40 characters for a message: a longer one is cut, with "..." after it.
std::string shortened(const std::string& value) {
    constexpr std::size_t kShown = 40;
    if (text::length(value) <= kShown) {
        return value;
    }
    return text::cut(value, kShown) + "...";
}

// Where the load has seen each value of the unique keys, to name the earlier line when the driver
// refuses a record that repeats one. The driver stays the judge of what is a duplicate (its
// indexes compare as the application's reads do); this only remembers lines.
class KeyLines {
  public:
    explicit KeyLines(const rf::FileDecl& decl) : decl_(decl) {
        for (std::size_t k = 0; k < decl.keys.size(); ++k) {
            if (decl.keys[k].unique || decl.keys[k].primary) {
                keys_.push_back(static_cast<int>(k));
            }
        }
        lines_.resize(keys_.size());
    }

    // Notes the key values of `record`, added from `line`.
    void added(const rf::Record& record, int line) {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!blank(record, keys_[i])) {
                lines_[i].emplace(value(record, keys_[i]), line);
            }
        }
    }

    // Why the driver refused `record` of `line` as a duplicate: "line 3, key PRE:KEYID: ID=1 is
    // on line 1 already (...)", the key and the earlier line as far as they are known.
    std::string refusal(const rf::Record& record, int line) const {
        const std::string where = "line " + std::to_string(line) + ", key ";
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (blank(record, keys_[i])) {
                continue;
            }
            const auto found = lines_[i].find(value(record, keys_[i]));
            if (found != lines_[i].end()) {
                return where + name(keys_[i]) + ": " + shown(record, keys_[i]) + " is on line " +
                       std::to_string(found->second) +
                       " already (the key takes each value once)";
            }
        }
        if (keys_.size() == 1) {
            return where + name(keys_[0]) + ": " + shown(record, keys_[0]) +
                   " is on an earlier line already (the key takes each value once)";
        }
        return "line " + std::to_string(line) +
               ": a unique key repeats an earlier line: " + describeError();
    }

  private:
    bool blank(const rf::Record& record, int key) const {
        return decl_.keys[static_cast<std::size_t>(key)].excludeBlank && record.keyIsBlank(key);
    }
    std::string name(int key) const {
        return decl_.prefix + ":" + decl_.keys[static_cast<std::size_t>(key)].name;
    }
    // The key's components as one string, texts clipped and, for a key without case, folded.
    std::string value(const rf::Record& record, int key) const {
        const rf::KeyDecl& k = decl_.keys[static_cast<std::size_t>(key)];
        std::string joined;
        for (const std::string& component : k.components) {
            const int field = record.field(component);
            std::string part = record.getText(field);
            if (decl_.fields[static_cast<std::size_t>(field)].isText()) {
                part = text::clip(part);
                if (k.noCase) {
                    part = text::foldCase(part);
                }
            }
            joined += part;
            joined += '\x1f';
        }
        return joined;
    }
    // "ID=1", "IDST=5, UF=SP".
    std::string shown(const rf::Record& record, int key) const {
        std::string text;
        for (const std::string& component : decl_.keys[static_cast<std::size_t>(key)].components) {
            text += (text.empty() ? "" : ", ") + component + "=" +
                    shortened(text::clip(record.getText(record.field(component))));
        }
        return text;
    }

    const rf::FileDecl& decl_;
    std::vector<int> keys_;                                    // the unique keys' indexes
    std::vector<std::unordered_map<std::string, int>> lines_;  // per key: value -> first line
};

// Why `values[i]`, taken into `record`, cannot be loaded although the record layer took it;
// "" when it can. The record layer keeps what legacy files hold (a NUL inside a STRING, a
// negative day number); a CSV export of the old system never holds them, so they are refused
// here rather than written into the file the conversion reads.
std::string valueProblem(const rf::Record& record, const CsvColumn& column,
                         const std::string& value) {
    const rf::FieldDecl& field = record.decl().fields[static_cast<std::size_t>(column.field)];
    if (field.type == rf::FieldType::Date && record.getInt(column.field, column.element) < 0) {
        return "\"" + value +
               "\" is a negative day number: a DATE holds no day before 28/12/1800 (day 0)";
    }
    if (field.type == rf::FieldType::Time && record.getInt(column.field, column.element) < 0) {
        return "\"" + value + "\" is a negative time number, which no TIME holds";
    }
    return "";
}

// Adds the records of `text` to the open `file`. Returns "" when every row was added, the
// reason ("line L, field PREFIX:FIELD: ...") otherwise; *loaded counts the records added.
std::string loadRows(std::string_view text, rf::RecordFile& file, std::int64_t* loaded) {
    const rf::FileDecl& decl = file.decl();
    const std::vector<CsvColumn> columns = csvColumns(decl);
    KeyLines keyLines(decl);
    CsvReader reader(text);
    std::vector<std::string> values;
    int line = 0;
    bool first = true;
    while (reader.next(&values, &line)) {
        if (first) {
            first = false;
            if (isHeaderRow(values, columns)) {
                continue;
            }
        }
        if (values.size() != columns.size()) {
            return columnCountProblem(line, decl, columns, values.size());
        }
        rf::Record& record = file.record();
        record.clear();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Before the record layer sees it, whose messages quote the value: a NUL would cut
            // the one-line report short.
            if (values[i].find('\0') != std::string::npos) {
                return wherePrefix(line, decl, columns, i) +
                       "the value holds a NUL (zero) byte, which no field takes";
            }
            std::string why;
            if (!record.setFromText(columns[i].field, values[i], columns[i].element, &why)) {
                return wherePrefix(line, decl, columns, i) + reasonOnly(why, decl, columns[i]);
            }
            if (std::string problem = valueProblem(record, columns[i], values[i]);
                !problem.empty()) {
                return wherePrefix(line, decl, columns, i) + problem;
            }
        }
        if (!file.add()) {
            if (rf::errorCode() == rf::kDuplicateKey) {
                return keyLines.refusal(record, line);
            }
            return "line " + std::to_string(line) +
                   ": the record cannot be added: " + describeError();
        }
        keyLines.added(record, line);
        ++*loaded;
    }
    if (!reader.error().empty()) {
        return wherePrefix(line, decl, columns, reader.errorValue()) + reader.error();
    }
    return "";
}

// How long the load waits for the lock of its own new file (nobody else knows its name).
constexpr int kLoadLockSeconds = 5;

// One CSV export loaded into a new record file beside its output, not yet put in place.
struct StagedLoad {
    std::string input;                  // the CSV file read
    std::string output;                 // the record file it replaces, as named
    std::filesystem::path resolved;     // the output as found (any letter case)
    std::filesystem::path temporary;    // the loaded new file
    const rf::FileDecl* decl = nullptr;
    bool outputExisted = false;
    std::int64_t loaded = 0;
    std::string encoding;               // "UTF-8" or "cp1252"
};

// Loads `input` with the declaration of `legacyFile` into a new file beside `output`. On
// success returns "" and fills *staged; otherwise returns the reason, ending in what became of
// the output (nothing is changed and no temporary file is left). A CSV without a record (empty,
// or a header row only) is refused unless `allowEmpty`: replacing a legacy file by an empty one
// is almost always an export gone wrong, and the conversion would then silently convert nothing.
std::string stageLoad(const legacy::LegacyFile& legacyFile, const std::string& input,
                      const std::string& output, bool allowEmpty, StagedLoad* staged) {
    staged->input = input;
    staged->output = output;
    staged->decl = &legacyFile.declaration();
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        return "cannot read " + input + ": " + std::strerror(errno);
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return "cannot read " + input;
    }

    // The records go into a new file beside the output, which replaces the output only when
    // every row is in: a refused row leaves the output as it was (or absent).
    staged->resolved = resolvedPath(output);
    std::error_code ec;
    if (std::filesystem::is_directory(staged->resolved, ec)) {
        return output + " is a folder";
    }
    staged->outputExisted = std::filesystem::exists(staged->resolved, ec);
    // Replacing is meant for an older copy of the legacy file, never for some other file that
    // happens to carry the name (arguments given in the wrong order, say).
    if (staged->outputExisted && !rf::nativeTables(staged->resolved.string(), ownerPassword()) &&
        rf::errorCode() == rf::kInvalidDataFile) {
        return output + " exists and is not a record file; it is left as it was";
    }
    const std::string leftAs = "; " + output +
                               (staged->outputExisted ? " is left as it was" : " is not written");
    std::string encodingProblem;
    const std::optional<std::string> decoded =
        decodeCsv(std::move(bytes), &staged->encoding, &encodingProblem);
    if (!decoded) {
        return encodingProblem + leftAs;
    }
    const std::string& text = *decoded;
    staged->temporary = staged->resolved.string() + ".loading-" + std::to_string(getpid());
    removeRecordFile(staged->temporary);
    std::string problem;
    {
        rf::RecordFile file(*staged->decl, staged->temporary.string());
        rf::Transaction transaction;
        if (!file.create() || !file.open(rf::kReadWrite | rf::kDenyAll) ||
            !transaction.begin(kLoadLockSeconds, {&file})) {
            problem = "cannot create " + staged->temporary.string() + ": " + describeError();
        } else {
            problem = loadRows(text, file, &staged->loaded);
            if (problem.empty() && staged->loaded == 0 && !allowEmpty) {
                problem = input +
                          " holds no record (it is empty or holds only the header row): give "
                          "--allow-empty to load it as an empty file";
            }
            if (problem.empty() && !transaction.commit()) {
                problem = "cannot commit " + staged->temporary.string() + ": " + describeError();
            }
        }
        if (transaction.active()) {
            transaction.rollback();
        }
        file.close();
    }
    if (!problem.empty()) {
        removeRecordFile(staged->temporary);
        return problem + leftAs;
    }
    return "";
}

// Puts a staged file in place of its output. "" on success, else the reason (the staged file
// is then removed and the output left as it was).
std::string commitLoad(const StagedLoad& staged) {
    std::error_code ec;
    std::filesystem::rename(staged.temporary, staged.resolved, ec);
    if (ec) {
        removeRecordFile(staged.temporary);
        return "cannot replace " + staged.output + ": " + ec.message() + "; " + staged.output +
               (staged.outputExisted ? " is left as it was" : " is not written");
    }
    return "";
}

void reportLoad(const StagedLoad& staged, std::ostream& out) {
    out << "loaded " << staged.loaded << (staged.loaded == 1 ? " record" : " records")
        << " into " << staged.output << " (" << staged.decl->prefix << ", CSV read as "
        << staged.encoding << ")\n";
}

void runLoad(const RfOptions& options, std::ostream& out, std::ostream& err) {
    const legacy::LegacyFile* legacyFile = legacy::findLegacyFile(options.as);
    if (legacyFile == nullptr) {
        std::string known;
        for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
            known += (known.empty() ? "" : ", ") + std::string(file.prefix);
        }
        fail(err, "load", "no legacy file " + options.as + " (known: " + known + ")");
    }
    StagedLoad staged;
    std::string problem =
        stageLoad(*legacyFile, options.input, options.file, options.allowEmpty, &staged);
    if (problem.empty()) {
        problem = commitLoad(staged);
    }
    if (!problem.empty()) {
        fail(err, "load", problem);
    }
    reportLoad(staged, out);
    out.flush();
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// load-folder: every "<name>.csv" of options.input (any letter case), <name> a legacy file's
// default name ("grupo.csv") or prefix ("gru.csv"), into options.file/<default name>.tps. All are
// loaded beside their outputs first; only when every one is complete are they put in place, so
// a refused row anywhere leaves every output as it was.
void runLoadFolder(const RfOptions& options, std::ostream& out, std::ostream& err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(options.input, ec)) {
        fail(err, "load-folder", options.input + " is not a folder");
    }
    if (!fs::is_directory(options.file, ec)) {
        fail(err, "load-folder", "the data folder " + options.file + " does not exist");
    }
    std::vector<std::pair<const legacy::LegacyFile*, fs::path>> inputs;
    std::string names;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        names += (names.empty() ? "" : ", ") + std::string(file.fileName()) + ".csv";
    }
    std::vector<fs::path> csvs;
    for (const fs::directory_entry& entry : fs::directory_iterator(options.input, ec)) {
        if (lowerCase(entry.path().extension().string()) == ".csv") {
            csvs.push_back(entry.path());
        }
    }
    std::sort(csvs.begin(), csvs.end());
    for (const fs::path& csv : csvs) {
        const std::string stem = lowerCase(csv.stem().string());
        const legacy::LegacyFile* match = nullptr;
        for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
            if (stem == std::string(file.fileName()) || stem == lowerCase(std::string(file.prefix))) {
                match = &file;
            }
        }
        if (match == nullptr) {
            fail(err, "load-folder",
                 csv.string() + " is not named after a legacy file (" + names +
                     "); nothing was loaded");
        }
        for (const auto& [file, path] : inputs) {
            if (file == match) {
                fail(err, "load-folder",
                     path.string() + " and " + csv.string() +
                         " are both for " + std::string(match->prefix) + "; nothing was loaded");
            }
        }
        inputs.emplace_back(match, csv);
    }
    if (inputs.empty()) {
        fail(err, "load-folder", options.input + " holds no .csv file (" + names + ")");
    }
    std::vector<StagedLoad> staged(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string output =
            (fs::path(options.file) / (std::string(inputs[i].first->fileName()) + ".tps")).string();
        const std::string problem = stageLoad(*inputs[i].first, inputs[i].second.string(),
                                              output, options.allowEmpty, &staged[i]);
        if (!problem.empty()) {
            for (std::size_t j = 0; j < i; ++j) {
                removeRecordFile(staged[j].temporary);
            }
            fail(err, "load-folder", problem + "; nothing was loaded");
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (const std::string problem = commitLoad(staged[i]); !problem.empty()) {
            for (std::size_t j = i + 1; j < staged.size(); ++j) {
                removeRecordFile(staged[j].temporary);
            }
            fail(err, "load-folder",
                 problem + (i > 0 ? " (the files reported above were loaded)" : ""));
        }
        reportLoad(staged[i], out);
    }
    out.flush();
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

// What `load` makes of an empty value, said in its --help and the manual page.
constexpr const char* kEmptyValues =
    "An empty value of a LONG, SHORT, BYTE or DECIMAL column is 0, of a DATE or TIME column 0 "
    "(no date, no time), of a text column blank; an empty REAL value is refused.";

void addRfCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<RfOptions>();
    CLI::App* rfCommand =
        app.add_subcommand("rf",
                           "Look into native record files, or fill a legacy one from a CSV "
                           "export (the owner password of a protected file is read from "
                           "TAVOLEN_RF_OWNER)");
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

    CLI::App* load = rfCommand->add_subcommand(
        "load",
        std::string("Fill a legacy record file from a CSV export: columns in declaration order "
                    "(DIM elements one column each), an optional header row, UTF-8 or cp1252. ") +
            kEmptyValues +
            " A row that does not fit (a NUL byte, a negative date, a value a unique key holds "
            "already, ...) refuses the whole load and leaves the output as it was; so does a "
            "CSV without records, unless --allow-empty");
    load->add_option("--as", options->as,
                     "the legacy file's record prefix (GRU, NF, PCPSETOR_OLD, ...; any case)")
        ->required();
    load->add_option("input", options->input, "the CSV file")->required();
    load->add_option("output", options->file, "the record file written (replaced when it exists)")
        ->required();
    load->add_flag("--allow-empty", options->allowEmpty,
                   "a CSV without records (empty, or the header row only) makes the output an "
                   "empty file");
    load->callback(
        [options, &out, &err] { guarded("load", err, [&] { runLoad(*options, out, err); }); });

    CLI::App* loadFolder = rfCommand->add_subcommand(
        "load-folder",
        "Load every CSV export of a folder into the data folder: grupo.csv (or gru.csv) into "
        "grupo.tps, and so on for each legacy file, each as `rf load` reads it. Every file is "
        "loaded before any is put in place: one refused row, or a CSV without records (unless "
        "--allow-empty), leaves every record file as it was");
    loadFolder->add_option("exports", options->input, "the folder of the CSV files")->required();
    loadFolder->add_option("data", options->file, "the data folder (../dados of the working "
                                                  "folder)")
        ->required();
    loadFolder->add_flag("--allow-empty", options->allowEmpty,
                         "a CSV without records (empty, or the header row only) makes its "
                         "record file an empty one");
    loadFolder->callback([options, &out, &err] {
        guarded("load-folder", err, [&] { runLoadFolder(*options, out, err); });
    });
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
            return finishParse(app, e, out, err);
        }
        return 0;
    } catch (const std::exception& e) {
        err << "tavolen rf: unexpected error: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace host
