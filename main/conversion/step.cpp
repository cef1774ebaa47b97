// The step skeleton's run: its state, caption and progress, the guards and the id offset, the
// statements a step sends and reads (rows in flight included) and the halt; see step.h for the
// design notes. The legacy files are step_legacy.cpp, the commit protocol step_commit.cpp, the
// value rules step_values.cpp and the TableStep runner step_table.cpp. The texts sent and shown
// here ("BEGIN;", the guard and MAX queries, the sequence reset) are the application's own and
// must stay byte for byte: the tests compare the statements sent.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "main/conversion/conversion.h"
#include "main/conversion/step_internal.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/tav00/tav00.h"

namespace conversion {

thread_local Run* currentRun = nullptr;
thread_local std::string refusal;

Run& run() {
    if (currentRun == nullptr) {
        throw std::logic_error("a conversion step piece was used outside a conversion run");
    }
    return *currentRun;
}

namespace {

// The most characters the status line shows (a CSTRING(100)).
constexpr std::size_t kCaptionChars = 99;

constexpr Clock::duration kPaintInterval =
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kPaintsPerSecond;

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

void refuseBecause(std::string_view why) {
    refusal.assign(why);
}

void skipRecord(std::string_view why) {
    RunState& state = run().state;
    ++state.recordsSkipped;
    ++state.skippedWhy[std::string(why)];
}

// ---- Guards and the id offset -------------------------------------------------------------------

bool companyGuardFinds(std::string_view table, std::string_view keyColumn) {
    settleRows();
    std::string statement = "SELECT " + std::string(keyColumn) + " FROM " + std::string(table) +
                            " WHERE id_empresa = " + std::to_string(tav00::glo::id_empmatriz) +
                            " limit 1";
    return !tav00::QUERYSQL(statement).empty();
}

bool numericGuardFinds(std::string_view statement) {
    settleRows();
    return platform::Decimal::fromText(tav00::QUERYSQL(statement)) > platform::Decimal();
}

std::int64_t idOffsetFor(const platform::Decimal& largestId, std::int64_t base) {
    if (largestId.isZero() || base <= 0) {
        return 0;
    }
    std::optional<std::int64_t> quotient = largestId.divideTruncated(base);
    if (!quotient || *quotient >= INT64_MAX / base - 1) {
        return 0;
    }
    return (*quotient + 1) * base;
}

void takeIdOffset(std::string_view table, std::string_view keyColumn, std::int64_t base) {
    settleRows();
    std::string statement =
        "SELECT MAX(" + std::string(keyColumn) + ") FROM " + std::string(table) + ";";
    runState().offset =
        idOffsetFor(platform::Decimal::fromText(tav00::QUERYSQL(statement)), base);
}

// ---- The transaction and the statements ---------------------------------------------------------

void beginTransaction() {
    settleRows();
    const bool accepted = !tav00::QUERYSQL("BEGIN;").empty();
    const tav00::TransactionState state = tav00::transactionState();
    if (state == tav00::TransactionState::Active) {
        return;
    }
    std::string why;
    if (state == tav00::TransactionState::Failed) {
        why = "a transação já estava desfeita por um comando anterior";
    } else if (!accepted) {
        why = "o servidor recusou o BEGIN: " + tav00::fileErrorMessage();
    } else {
        why = "a sessão não está numa transação";
    }
    haltStep("A conversão não pôde começar: " + why);
}

void settleRows() {
    platform::sql::Connection& connection = tav00::connection();
    if (std::optional<platform::sql::PipelineFailure> failed = connection.takePipelineFailure()) {
        haltStep(failed->status.message + failed->tag);
    }
}

PipelinedRows::PipelinedRows() {
    ++run().pipelining;
}

PipelinedRows::~PipelinedRows() {
    if (currentRun != nullptr && --currentRun->pipelining == 0) {
        tav00::connection().settlePipeline();
    }
}

void executeRow(const std::function<std::string()>& label) {
    executeStatement(label);
    ++run().state.rowsWritten;
}

void executeStatement(const std::function<std::string()>& label) {
    Run& r = run();
    const RowStatement& row = r.state.statement;
    platform::sql::Connection& connection = tav00::connection();
    bool sent = false;
    {
        platform::sql::Connection::Use use(connection);
        if (row.keepsText()) {
            tav00::observeStatement(row.text());
        }
        sent = connection.sendPipelined(row.shape(), row.parameters(), label());
    }
    if (!sent || r.pipelining == 0) {
        settleRows();
    }
}

void executeOrHalt(std::string_view statement, std::string_view label) {
    Run* r = currentRun;
    if (r != nullptr && r->pipelining > 0) {
        // One statement whose answer nobody reads: it travels with the rows (note 10).
        platform::sql::Connection& connection = tav00::connection();
        bool sent = false;
        {
            platform::sql::Connection::Use use(connection);
            tav00::observeStatement(statement);
            sent = connection.sendPipelined(statement, {}, std::string(label));
        }
        if (!sent) {
            settleRows();
        }
        return;
    }
    settleRows();
    if (!tav00::passThrough(statement)) {
        haltStep(tav00::fileErrorMessage() + std::string(label));
    }
}

bool attemptOrUndo(std::string_view savepoint, const std::function<bool()>& attempt,
                   std::string_view label) {
    settleRows();
    platform::sql::Result unit;  // how the unit began, then how it ended
    bool kept = false;
    {
        // The unit's statements and the attempt's follow each other on this thread alone (the
        // step's transaction holds the connection already; the Use makes it explicit).
        platform::sql::Connection& connection = tav00::connection();
        const platform::sql::Connection::Use use(connection);
        pg_conn* conn = connection.handle();
        bool nested = false;
        unit = platform::sql::beginWork(conn, savepoint, &nested);
        if (unit) {
            kept = attempt();
            if (kept) {
                unit = platform::sql::commitWork(conn, savepoint, nested);
            } else {
                platform::sql::rollbackWork(conn, savepoint, nested);
            }
        }
    }
    if (!unit) {
        haltStep(unit.status.message + std::string(label));  // no Use held while halting
    }
    return kept;
}

std::string queryOrHalt(std::string_view statement, std::string_view label) {
    settleRows();
    platform::sql::Status status;
    std::string answer = tav00::checkedQuery(statement, &status);
    if (!status) {
        haltStep(status.message + std::string(label));
    }
    return answer;
}

LookupSet::LookupSet(std::string_view statement, std::string_view label) {
    settleRows();
    platform::sql::Status status;
    platform::sql::Rows rows;
    {
        platform::sql::Connection::Use use(tav00::connection());
        tav00::observeStatement(statement);
        rows = tav00::connection().query(statement, &status);
    }
    if (!status) {
        haltStep(status.message + std::string(label));
    }
    for (const auto& row : rows.rows) {
        if (row.size() >= 2 && row[0]) {
            answers_.emplace(*row[0], row[1].value_or(std::string()));
        }
    }
}

std::string_view LookupSet::find(std::string_view key) const {
    std::string wanted(key);
    std::replace(wanted.begin(), wanted.end(), '\0', ' ');
    auto found = answers_.find(wanted);
    return found == answers_.end() ? std::string_view() : std::string_view(found->second);
}

void addOrHalt(rf::RecordFile& file, std::string_view label) {
    settleRows();
    if (!file.add()) {
        haltStep(tav00::fileErrorMessage() + std::string(label));
    }
    ++runState().rowsWritten;
}

void resetSequence(std::string_view table, std::string_view keyColumn, std::string_view label) {
    settleRows();
    const std::string key(keyColumn);
    const std::string name(table);
    std::string statement = "SELECT setval('" + name + "_" + key + "_seq', (SELECT MAX(" + key +
                            ") FROM " + name + "), true);";
    if (!tav00::passThrough(statement)) {
        haltStep(tav00::fileErrorMessage() + std::string(label));
    }
}

void limitLockWaits() {
    executeOrHalt("SET LOCAL lock_timeout = '" + std::to_string(kLockWaitSeconds) + "s';",
                  "/lock_timeout");
}

void restartSequence(std::string_view table, std::string_view keyColumn, std::string_view label) {
    const std::string name(table);
    const std::string key(keyColumn);
    executeOrHalt("SELECT setval(pg_get_serial_sequence('" + name + "', '" + key +
                      "'), COALESCE((SELECT MAX(" + key + ") FROM " + name + "), 0) + 1, false);",
                  label);
}

void haltStep(std::string_view text) {
    using tav00::TransactionState;
    // A damaged legacy file halts with its own text: its check would have halted the step
    // before anything else went wrong, had it not run beside the step (note 12).
    std::optional<std::string> damaged;
    if (currentRun != nullptr) {
        damaged = finishStructureChecks(*currentRun);
        if (damaged) {
            text = *damaged;
        }
    }
    tav00::connection().takePipelineFailure();  // rows in flight read; a failure among them
                                                // is part of what is rolled back
    const TransactionState state = tav00::transactionState();
    if (state == TransactionState::Active || state == TransactionState::Failed) {
        tav00::QUERYSQL("ROLLBACK;");
    }
    platform::process::halt(1, text);
}

}  // namespace conversion
