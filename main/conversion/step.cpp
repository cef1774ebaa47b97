// The step skeleton; see step.h for the design notes. The texts sent and shown here ("BEGIN;",
// "COMMIT;", "Erro <code> ao abrir <path>", the guard and MAX queries, the sequence reset) are
// the application's own and must stay byte for byte: the tests compare the statements sent.
#include "main/conversion/step.h"

#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/file_open.h"
#include "main/conversion/conversion.h"
#include "main/legacy/legacy_files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/tav00/tav00.h"
#include "support/upgrade_kit/upgrade_kit.h"

namespace conversion {

namespace {

namespace calendar = platform::calendar;
using Clock = std::chrono::steady_clock;

// The most characters the status line shows (a CSTRING(100)).
constexpr std::size_t kCaptionChars = 99;

constexpr Clock::duration kPaintInterval =
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kPaintsPerSecond;

// The calling thread's run.
struct Run {
    RunState state;               // what step.h calls the run's state
    RunView* view = nullptr;      // where it paints; null: nowhere
    Clock::time_point lastPaint;  // when the view was last painted (note 4)
};

thread_local Run* currentRun = nullptr;

Run& run() {
    if (currentRun == nullptr) {
        throw std::logic_error("a conversion step piece was used outside a conversion run");
    }
    return *currentRun;
}

// The progress observer of conversion.h, process-wide.
ProgressObserver& progressObserver() {
    static ProgressObserver instance;
    return instance;
}

void paint(Run& r) {
    if (r.view != nullptr) {
        r.view->showCaption(r.state.V_ACAO);
        r.view->showProgress(r.state.PERC);
    }
    r.lastPaint = Clock::now();
}

}  // namespace

void setProgressObserver(ProgressObserver observer) {
    progressObserver() = std::move(observer);
}

// ---- The run ------------------------------------------------------------------------------------

RunScope::RunScope(int code, RunView* view) {
    if (currentRun != nullptr) {
        throw std::logic_error("conversion runs do not nest");
    }
    currentRun = new Run{};
    currentRun->state.code = code;
    currentRun->view = view;
}

RunScope::~RunScope() {
    delete currentRun;
    currentRun = nullptr;
}

RunState& runState() {
    return run().state;
}

void setCaption(std::string_view caption) {
    Run& r = run();
    r.state.V_ACAO = platform::text::cut(caption, kCaptionChars);
    r.state.records = 0;
    paint(r);
    if (const ProgressObserver& observe = progressObserver()) {
        observe(r.state.V_ACAO, 0);
    }
}

void countRecord() {
    Run& r = run();
    r.state.PERC = r.state.PERC + 1 >= 1000 ? 1 : r.state.PERC + 1;
    ++r.state.records;
    if (const ProgressObserver& observe = progressObserver()) {
        observe(r.state.V_ACAO, r.state.records);
    }
    if (r.view != nullptr && Clock::now() - r.lastPaint >= kPaintInterval) {
        paint(r);
    }
}

void paintProgress() {
    paint(run());
}

// ---- Guards and the id offset -------------------------------------------------------------------

bool companyGuardFinds(std::string_view table, std::string_view keyColumn) {
    std::string statement = "SELECT " + std::string(keyColumn) + " FROM " + std::string(table) +
                            " WHERE id_empresa = " + std::to_string(tav00::glo::id_empmatriz) +
                            " limit 1";
    return !tav00::QUERYSQL(statement).empty();
}

bool numericGuardFinds(std::string_view statement) {
    return platform::Decimal::fromText(tav00::QUERYSQL(statement)) > platform::Decimal();
}

std::int64_t idOffsetFor(const platform::Decimal& largestId) {
    if (largestId.isZero()) {
        return 0;
    }
    constexpr std::int64_t kStep = 10000;
    std::optional<std::int64_t> quotient = largestId.divideTruncated(kStep);
    if (!quotient || *quotient >= INT64_MAX / kStep - 1) {
        return 0;
    }
    return (*quotient + 1) * kStep;
}

void takeIdOffset(std::string_view table, std::string_view keyColumn) {
    std::string statement =
        "SELECT MAX(" + std::string(keyColumn) + ") FROM " + std::string(table) + ";";
    runState().offset = idOffsetFor(platform::Decimal::fromText(tav00::QUERYSQL(statement)));
}

// ---- Legacy files -------------------------------------------------------------------------------

namespace {

// The paths bound at the first run of the process, in the order of legacy::legacyFiles().
struct BoundPaths {
    std::once_flag once;
    std::vector<std::string> paths;  // written once under `once`, read-only afterwards
};

BoundPaths& boundPaths() {
    static BoundPaths instance;
    return instance;
}

std::size_t legacyIndex(std::string_view prefix) {
    const legacy::LegacyFile* file = legacy::findLegacyFile(prefix);
    if (file == nullptr) {
        throw std::out_of_range("no legacy file with prefix " + std::string(prefix));
    }
    return static_cast<std::size_t>(file - legacy::legacyFiles().data());
}

}  // namespace

void bindLegacyPaths() {
    BoundPaths& bound = boundPaths();
    std::call_once(bound.once, [&bound] {
        std::string error;
        if (!tav00::directoryLoaded() && !tav00::loadDirectory(&error)) {
            // Nothing has been opened or sent yet: no transaction to roll back. A halt that
            // returns by throwing (tests) leaves the binding to be tried again.
            platform::process::halt(1, error);
        }
        const platform::rf::Record dir = tav00::directoryRecord();
        std::vector<std::string> paths;
        for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
            paths.push_back(dir.text(legacy::directoryField(file)));
        }
        bound.paths = std::move(paths);
    });
}

rf::RecordFile& legacyFile(std::string_view prefix) {
    const std::size_t index = legacyIndex(prefix);
    bindLegacyPaths();
    thread_local std::map<std::size_t, std::unique_ptr<rf::RecordFile>> files;
    std::unique_ptr<rf::RecordFile>& file = files[index];
    if (!file) {
        const legacy::LegacyFile& entry = legacy::legacyFiles()[index];
        file = std::make_unique<rf::RecordFile>(entry.declaration(), boundPaths().paths[index]);
    }
    return *file;
}

LegacySource::LegacySource(std::string_view prefix) : file_(legacyFile(prefix)) {
    common::ABREARQUIVO(file_, 1, 0, 0, 1, upgrade_kit::kitOpener());
    if (const int code = rf::errorCode(); code != rf::kNoError) {
        haltStep("Erro " + std::to_string(code) + " ao abrir " + file_.name());
    }
}

LegacySource::~LegacySource() {
    file_.close();
}

bool LegacySource::next() {
    if (!started_) {
        started_ = true;
        if (!file_.setOrder()) {
            haltStep("Erro " + std::to_string(rf::errorCode()) + " ao ler " + file_.name() + ": " +
                     common::fileErrorText());
        }
    }
    if (file_.next()) {
        return true;
    }
    const int code = rf::errorCode();
    if (code == rf::kRecordNotAvailable) {
        return false;
    }
    haltStep("Erro " + std::to_string(code) + " ao ler " + file_.name() + ": " +
             common::fileErrorText());
}

// ---- The transaction and the statements ---------------------------------------------------------

void beginTransaction() {
    tav00::QUERYSQL("BEGIN;");
}

void executeRow(const std::function<std::string()>& label) {
    if (!tav00::passThrough(runState().statement)) {
        haltStep(tav00::fileErrorMessage() + label());
    }
}

void resetSequence(std::string_view table, std::string_view keyColumn, std::string_view label) {
    const std::string key(keyColumn);
    const std::string name(table);
    std::string statement = "SELECT setval('" + name + "_" + key + "_seq', (SELECT MAX(" + key +
                            ") FROM " + name + "), true);";
    if (!tav00::passThrough(statement)) {
        haltStep(tav00::fileErrorMessage() + std::string(label));
    }
}

void commitTransaction(std::string_view label) {
    using tav00::TransactionState;
    const TransactionState before = tav00::transactionState();
    const bool accepted = !tav00::QUERYSQL("COMMIT;").empty();
    const TransactionState after = tav00::transactionState();
    if (before == TransactionState::Active && accepted && after == TransactionState::Idle) {
        return;
    }
    std::string why;
    switch (before) {
        case TransactionState::Failed:
            why = "um comando anterior falhou e o servidor desfez a transação (ROLLBACK)";
            break;
        case TransactionState::Idle:
            why = "não havia transação aberta";
            break;
        default:
            why = accepted ? "a sessão continua numa transação"
                           : "o servidor recusou o COMMIT: " + tav00::fileErrorMessage();
    }
    haltStep("A conversão não foi gravada: " + why + std::string(label));
}

void haltStep(std::string_view text) {
    using tav00::TransactionState;
    const TransactionState state = tav00::transactionState();
    if (state == TransactionState::Active || state == TransactionState::Failed) {
        tav00::QUERYSQL("ROLLBACK;");
    }
    platform::process::halt(1, text);
}

// ---- Value rules --------------------------------------------------------------------------------

void ValueList::separate() {
    if (!first_) {
        out_ += ", ";
    }
    first_ = false;
}

ValueList& ValueList::integer(std::int64_t value) {
    separate();
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 characters hold every int64
    out_.append(digits, end);
    return *this;
}

ValueList& ValueList::decimal(const platform::Decimal& value) {
    separate();
    out_ += value.toSql();
    return *this;
}

ValueList& ValueList::real(double value) {
    separate();
    out_ += platform::realToSql(value).value_or("NULL");
    return *this;
}

ValueList& ValueList::text(std::string_view value) {
    separate();
    out_ += tav00::TXTSQL(value);
    return *this;
}

ValueList& ValueList::date(calendar::DayNumber day) {
    separate();
    out_ += tav00::DTSQL(day);
    return *this;
}

ValueList& ValueList::timeOfDay(calendar::TimeNumber time) {
    separate();
    out_ += '\'';
    out_ += calendar::formatHhMm(time);
    out_ += '\'';
    return *this;
}

ValueList& ValueList::zeroIsNull(std::string_view numberText) {
    separate();
    out_ += tav00::ZEROISNULL(numberText);
    return *this;
}

ValueList& ValueList::zeroIsNullCode(std::string_view code) {
    separate();
    const std::string clipped = platform::text::clip(code);
    const bool none = clipped.find_first_not_of(' ') == std::string::npos || clipped == "0";
    out_ += none ? std::string("NULL") : tav00::TXTSQL(code);
    return *this;
}

ValueList& ValueList::literal(std::string_view sql) {
    separate();
    out_ += sql;
    return *this;
}

// ---- Table steps --------------------------------------------------------------------------------

std::string insertHead(const TableStep& step) {
    std::string head = "INSERT INTO " + std::string(step.table) + " (";
    for (std::size_t i = 0; i < step.columns.size(); ++i) {
        if (i > 0) {
            head += ", ";
        }
        head += step.columns[i].name;
    }
    return head + ") VALUES (";
}

namespace {

// The field index of every column (-1 for columns without a field). A column naming a field the
// source does not have is a mistake in the step's table, found at its first run.
std::vector<int> resolveFields(const TableStep& step, const rf::FileDecl& decl) {
    std::vector<int> fields;
    fields.reserve(step.columns.size());
    for (const Column& column : step.columns) {
        int index = -1;
        if (!column.field.empty()) {
            index = decl.fieldIndex(column.field);
            if (index < 0) {
                throw std::logic_error("column " + std::string(column.name) + " of " +
                                       std::string(step.table) + " names field " +
                                       std::string(column.field) + ", which " + decl.prefix +
                                       " does not have");
            }
        }
        fields.push_back(index);
    }
    return fields;
}

void appendRow(const TableStep& step, const std::vector<int>& fields, const rf::Record& record,
               std::int64_t offset, std::string& out) {
    ValueList values(out);
    for (std::size_t i = 0; i < step.columns.size(); ++i) {
        const Column& column = step.columns[i];
        const int field = fields[i];
        switch (column.value) {
            case Value::NewId:
                values.integer(record.getInt(field) + offset);
                break;
            case Value::Integer:
                values.integer(record.getInt(field));
                break;
            case Value::Decimal:
                if (record.decl().fields[static_cast<std::size_t>(field)].type ==
                    rf::FieldType::Real) {
                    values.real(record.getReal(field));
                } else {
                    values.decimal(record.getDecimal(field));
                }
                break;
            case Value::Text:
                values.text(record.getText(field));
                break;
            case Value::Date:
                values.date(static_cast<calendar::DayNumber>(record.getInt(field)));
                break;
            case Value::Time:
                values.timeOfDay(static_cast<calendar::TimeNumber>(record.getInt(field)));
                break;
            case Value::ZeroIsNull:
                values.zeroIsNull(record.getText(field));
                break;
            case Value::ZeroIsNullCode:
                values.zeroIsNullCode(record.getText(field));
                break;
            case Value::HeadOffice:
                values.integer(tav00::glo::id_empmatriz);
                break;
            case Value::Company:
                values.integer(tav00::glo::id_empresa);
                break;
            case Value::Null:
                values.literal("null");
                break;
            case Value::Zero:
                values.literal("0");
                break;
            case Value::Custom:
                column.custom(record, field, values);
                break;
        }
    }
    out += step.statementEnd;
}

// Steps 1 to 10 (without 3 and 10 for a sub-step); the file closes (step 11) when `source`
// goes out of scope.
void runBody(const TableStep& step, bool mainStep) {
    setCaption(step.caption);
    if ((step.guard == Guard::Company && companyGuardFinds(step.table, step.keyColumn)) ||
        (step.guard == Guard::Numeric && numericGuardFinds(step.guardStatement))) {
        return;
    }
    if (mainStep && step.idOffset) {
        takeIdOffset(step.table, step.keyColumn);
    }
    LegacySource source(step.source);
    const std::string head = insertHead(step);
    const std::vector<int> fields = resolveFields(step, source.record().decl());
    beginTransaction();
    RunState& state = runState();
    while (source.next()) {
        countRecord();
        const rf::Record& record = source.record();
        if (step.accept != nullptr && !step.accept(record)) {
            continue;
        }
        state.statement.assign(head);
        appendRow(step, fields, record, state.offset, state.statement);
        executeRow([&] { return step.rowLabel ? step.rowLabel(record) : std::string(); });
    }
    paintProgress();
    std::string resetLabel(step.resetLabel);
    if (resetLabel.empty()) {
        resetLabel.assign(1, '/').append(step.table);
    }
    resetSequence(step.table, step.keyColumn, resetLabel);
    for (const TableStep* subStep : step.subSteps) {
        runSubStep(*subStep);
    }
    if (mainStep) {
        commitTransaction(resetLabel);
    }
}

}  // namespace

void runTableStep(const TableStep& step) {
    runBody(step, true);
}

void runSubStep(const TableStep& step) {
    runBody(step, false);
}

}  // namespace conversion
