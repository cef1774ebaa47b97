// The commit protocol of a step (step.h notes 5 and 7): the legacy files a step changes in place,
// the record of the applied step, the version update's statement, and the checked COMMIT with
// the database first and the legacy files after it. The order of the two stores is one rule and
// stays in this file.
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/file_open.h"
#include "main/conversion/step_internal.h"
#include "support/tav00/tav00.h"

namespace conversion {

namespace {

// Builds the token a legacy file is marked with, tying it to the step record's id, so record 42
// gives "conversao:42" both when marking a file and when later checking that mark.
std::string markToken(std::int64_t record) {
    return "conversao:" + std::to_string(record);
}

// A function-local static, so the hook exists on first use and starts empty, in which case
// commitTransaction skips both calls.
std::function<void(int)>& betweenCommitsHook() {
    static std::function<void(int)> hook;
    return hook;
}

}  // namespace

// Installs the callback that commitTransaction runs with stage 1 after the database COMMIT and
// with stage 2 after the legacy files commit; an empty function turns it off.
void setBetweenCommitsHook(std::function<void(int stage)> hook) {
    betweenCommitsHook() = std::move(hook);
}

// Opens the legacy file, locks it in a transaction for at most kLegacyLockSeconds, and registers
// the object with the current run so commitTransaction marks and commits it. When the lock fails
// the file is closed before halting, and the object is never added to the run's changes.
LegacyChange::LegacyChange(std::string_view prefix, std::string_view openName)
    : file_(legacyFile(prefix)) {
    Run& r = run();
    openLegacy(file_, openName);
    if (!transaction_.begin(kLegacyLockSeconds, {&file_})) {
        const std::string why = "Erro " + std::to_string(rf::errorCode()) + " ao bloquear " +
                                file_.name() + ": " + common::fileErrorText();
        file_.close();
        haltStep(why);
    }
    r.changes.push_back(this);
}

// An uncommitted transaction is rolled back, so a step that halts before commitTransaction leaves
// the file as it was; the object then leaves the run's list if a run is still current.
LegacyChange::~LegacyChange() {
    if (transaction_.active()) {
        transaction_.rollback();
    }
    file_.close();
    if (currentRun != nullptr) {
        std::erase(currentRun->changes, this);
    }
}

// True only when an earlier run left files pending and this file already carries that run's mark,
// meaning its change was committed and must not be applied again.
bool LegacyChange::alreadyChanged() {
    std::optional<UnfinishedRun> earlier = unfinishedRun();
    return earlier && file_.send("Marked=" + markToken(earlier->record)) == "yes";
}

// The mark is written inside the still-open transaction, so it becomes permanent together with the
// change; any reply other than "ok" halts.
void LegacyChange::mark(std::int64_t record) {
    if (file_.send("Mark=" + markToken(record)) != "ok") {
        haltStep("Erro " + std::to_string(rf::errorCode()) + " ao marcar " + file_.name() + ": " +
                 common::fileErrorText());
    }
}

// Runs only after the database COMMIT, so on failure the record keeps its pending flag and the
// next run finds the other files marked.
void LegacyChange::commit() {
    if (!transaction_.commit()) {
        haltStep("A conversão foi gravada no banco de dados, mas não no arquivo " + file_.name() +
                 ": " + common::fileErrorText() +
                 "|Inicie a conversão de novo: ela completa só esse arquivo.");
    }
}

// Queries once per run and caches the result in the run, including an absent one. settleRows runs
// first so pending rows are written before the query. Only the newest row for this step's code
// with legado_pendente set counts, and a row with a null id or offset counts as none.
std::optional<UnfinishedRun> unfinishedRun() {
    Run& r = run();
    if (!r.unfinishedRead) {
        settleRows();
        platform::sql::Status status;
        platform::sql::Rows found = tav00::connection().query(
            "SELECT id, deslocamento FROM tavolen.conversao_etapa WHERE codigo = " +
                std::to_string(r.state.code) + " AND legado_pendente ORDER BY id DESC LIMIT 1",
            &status);
        if (!status) {
            haltStep(status.message + "/tavolen.conversao_etapa");
        }
        if (!found.rows.empty() && found.rows[0][0] && found.rows[0][1]) {
            r.unfinished = UnfinishedRun{
                platform::Decimal::fromText(*found.rows[0][0]).integerPart(),
                platform::Decimal::fromText(*found.rows[0][1]).integerPart()};
        }
        r.unfinishedRead = true;
    }
    return r.unfinished;
}

namespace {

// Being thread_local, each thread holds at most one statement; only CommitStatement sets and
// clears it.
thread_local std::string* commitStatement = nullptr;  // the version update's, while it runs

}  // namespace

// At most one may exist per thread; a second throws before allocating anything.
CommitStatement::CommitStatement(std::string statement) {
    if (commitStatement != nullptr) {
        throw std::logic_error("commit statements do not nest");
    }
    commitStatement = new std::string(std::move(statement));
}

// Clearing the pointer lets a later CommitStatement be created on this thread.
CommitStatement::~CommitStatement() {
    delete commitStatement;
    commitStatement = nullptr;
}

// Database first: writes or reuses the step record, marks every registered legacy file, runs the
// version statement, then COMMITs and checks the result. Only after that are legacy files
// committed and the pending flag cleared.
void commitTransaction(std::string_view label) {
    using tav00::TransactionState;
    awaitStructureChecks();
    settleRows();
    Run& r = run();
    const RunState& state = r.state;
    const bool changesFiles = !r.changes.empty();
    std::int64_t record = 0;
    // In a transaction that cannot commit, the COMMIT below tells why better than a refused
    // record would.
    if (tav00::transactionState() == TransactionState::Active) {
        const std::string counts = std::to_string(state.code) + ", " +
                                   std::to_string(tav00::glo::id_empresa.load()) + ", " +
                                   std::to_string(state.recordsRead) + ", " +
                                   std::to_string(state.rowsWritten) + ", " +
                                   std::to_string(state.recordsSkipped);
        // Without legacy changes the record needs neither the pending flag nor its id.
        if (!changesFiles) {
            executeOrHalt("INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, "
                          "linhas, ignorados) VALUES (" +
                              counts + ");",
                          label);
        } else if (std::optional<UnfinishedRun> earlier = unfinishedRun()) {
            record = earlier->record;  // completing it (note 7): its record stands
        } else {
            // A new record with the pending flag and the current offset; its returned id becomes
            // the token every file is marked with.
            record = platform::Decimal::fromText(
                         queryOrHalt("INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, "
                                     "registros, linhas, ignorados, legado_pendente, "
                                     "deslocamento) VALUES (" +
                                         counts + ", true, " + std::to_string(state.offset) +
                                         ") RETURNING id;",
                                     label))
                         .integerPart();
        }
        for (LegacyChange* change : r.changes) {
            change->mark(record);
        }
        if (commitStatement != nullptr) {
            executeOrHalt(*commitStatement, label);
        }
    }
    // Success needs all three: an active transaction before, a non-empty reply to COMMIT, and an
    // idle session after; anything else halts with the matching reason.
    const TransactionState before = tav00::transactionState();
    const bool accepted = !tav00::QUERYSQL("COMMIT;").empty();
    const TransactionState after = tav00::transactionState();
    if (!(before == TransactionState::Active && accepted && after == TransactionState::Idle)) {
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
    // The database now holds the record; a step without legacy changes is complete at this point.
    r.state.committed = true;
    if (!changesFiles) {
        return;
    }
    // Stage 1 falls between the database COMMIT and the legacy commits, where a stop leaves the
    // record pending.
    if (const auto& hook = betweenCommitsHook()) {
        hook(1);
    }
    for (LegacyChange* change : r.changes) {
        change->commit();
    }
    // Stage 2 falls after every legacy commit but before the pending flag is cleared.
    if (const auto& hook = betweenCommitsHook()) {
        hook(2);
    }
    // Left set, the flag only makes the next run find every file marked and change nothing.
    executeOrHalt("UPDATE tavolen.conversao_etapa SET legado_pendente = false WHERE id = " +
                      std::to_string(record) + ";",
                  label);
}

}  // namespace conversion
