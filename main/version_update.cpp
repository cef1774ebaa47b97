// The database version update, the maintenance command and the external conversion command;
// see version_update.h for the design notes. Statements go through tav00 (QUERYSQL and the
// pass-through), so the statement observer sees all of them; the conversion steps are
// main/conversion's. Nothing here draws: messages go through the ui interfaces.
#include "main/version_update.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "main/conversion/conversion.h"
#include "main/conversion/step.h"
#include "platform/decimal.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/tav00/tav00.h"

namespace version_update {

namespace {

namespace ui = platform::ui;

using enum StepAction;

// The step table. Rows listing several numbers in the application's own table are one step per
// number here; 216, 223 and 225 are saved with the next saving step.
constexpr VersionStep kSteps[] = {
    {216, None, false},   {220, Convert, true},       {223, None, false},
    {224, Convert, true}, {225, ClearSetting, false}, {251, Convert, true},
    {401, Convert, true}, {402, Convert, true},       {403, None, true},
    {404, Convert, true}, {407, None, true},          {408, Convert, true},
    {412, None, true},    {415, Convert, true},       {436, Convert, true},
    {439, Convert, true}, {442, None, true},          {444, PedItensIpi, true},
    {446, Convert, true}, {463, None, true},          {467, None, true},
    {471, None, true},    {472, None, true},          {480, None, true},
    {481, Convert, true}, {482, Convert, true},       {483, Convert, true},
    {484, Convert, true}, {485, Convert, true},       {486, Convert, true},
    {487, None, true},    {488, None, true},          {489, None, true},
    {490, None, true},    {491, Convert, true},
};

// Shown when the stored version cannot be read at all: going on would run every step again.
constexpr std::string_view kReadErrorText =
    "Não foi possível ler a versão do banco de dados (tavolen.tavolenp).|";

// Shown when the update lock cannot be taken (the connection is gone).
constexpr std::string_view kLockErrorText =
    "Não foi possível bloquear a atualização da versão do banco de dados.";

// The parameter row as the update sees it.
struct ParameterRow {
    bool exists = false;  // the table has a row
    long long id = 0;     // its id_tavolenp
    int version = 0;      // its versao_bd (NULL reads as 0)
};

// Reads the parameter row the shared library reads (the first by id). nullopt, with the
// server's message in *error, when the query fails.
std::optional<ParameterRow> readParameterRow(std::string* error) {
    static constexpr std::string_view kQuery =
        "SELECT id_tavolenp, coalesce(versao_bd, 0) FROM tavolen.tavolenp "
        "ORDER BY id_tavolenp LIMIT 1;";
    platform::sql::Status status;
    platform::sql::Rows rows = tav00::connection().query(kQuery, &status);
    if (!status) {
        if (error != nullptr) {
            *error = status.message;
        }
        return std::nullopt;
    }
    ParameterRow row;
    if (!rows.rows.empty() && rows.rows[0].size() == 2 && rows.rows[0][0] && rows.rows[0][1]) {
        row.exists = true;
        row.id = platform::Decimal::fromText(*rows.rows[0][0]).integerPart();
        row.version = static_cast<int>(platform::Decimal::fromText(*rows.rows[0][1]).integerPart());
    }
    return row;
}

// The parameter row, halting the program (exit code 1) when it cannot be read.
ParameterRow parameterRowOrHalt() {
    std::string error;
    std::optional<ParameterRow> row = readParameterRow(&error);
    if (!row) {
        platform::process::halt(1, std::string(kReadErrorText) + platform::text::clip(error));
    }
    return *row;
}

// Creates the parameter row as start-up does when the table is empty: version 0, the company
// the operator works in. Returns the row read back; halts as start-up does (with the server's
// message and " APPEND(TAVOLENP)", exit code 1) when it cannot be added.
ParameterRow createParameterRow() {
    std::string refusal;
    if (!tav00::passThrough("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (0, " +
                            std::to_string(tav00::glo::id_empresa) + ");")) {
        refusal = tav00::fileErrorMessage();
    }
    ParameterRow row = parameterRowOrHalt();
    if (!row.exists) {
        platform::process::halt(1, platform::text::clip(refusal) + " APPEND(TAVOLENP)");
    }
    return row;
}

// Keeps the shared library's record of the parameter file (when this thread has it open) at
// the version in force, as the application's record buffer was: the frame's title reads it.
void setRecordVersion(int version) {
    platform::rf::RecordFile& file = tav00::tavolenp().file();
    if (file.isOpen()) {
        platform::rf::Record& record = file.record();
        record.setInt(record.field("VERSAO_BD"), version);
    }
}

// The statement that writes `version` into the parameter row (note 2).
std::string saveVersionStatement(const ParameterRow& row, int version) {
    const std::string number = std::to_string(version);
    return "UPDATE tavolen.tavolenp SET versao_bd=" + number +
           " WHERE id_tavolenp=" + std::to_string(row.id) + " AND (versao_bd IS NULL OR versao_bd<" +
           number + ");";
}

// Writes `version` into the parameter row. False when the server refused it.
bool saveVersion(const ParameterRow& row, int version) {
    return tav00::passThrough(saveVersionStatement(row, version));
}

// Step 444's action.
void updatePedItensIpi() {
    if (tav00::CFGSISTEMA(kPedItensIpiOption) == 0) {
        return;
    }
    if (tav00::QUERYSQL(kPedItensIpiUpdate).empty()) {
        platform::process::halt(kPedItensIpiExitCode);
    }
}

void runAction(const VersionStep& step, const UpdateOptions& options, const ParameterRow& row) {
    switch (step.action) {
        case None:
            break;
        case Convert: {
            // A step that committed already (run by hand with `tavolen migrate --step`) is not
            // run again: only the version moves past it (note 5). One whose legacy files may
            // lack its changes runs again, to complete them and nothing else.
            if (std::optional<conversion::AppliedStep> applied =
                    conversion::lastApplied(step.number);
                applied && !applied->legacyPending) {
                break;
            }
            // The version moves in the step's own transaction (note 5).
            conversion::CommitStatement version(saveVersionStatement(row, step.number));
            if (options.convert) {
                options.convert(step.number);
            } else {
                conversion::CONVERTEDADOS(step.number);
            }
            break;
        }
        case ClearSetting:
            // As the application's own INI write, a failure to write is not reported: the
            // setting only makes the product windows take their default size.
            platform::profile::write(kSettingsFile, kDescriptionSizeSection, kDescriptionSizeKey,
                                     "");
            break;
        case PedItensIpi:
            updatePedItensIpi();
            break;
    }
}

}  // namespace

std::span<const VersionStep> versionSteps() {
    return kSteps;
}

int latestVersion() {
    return kSteps[std::size(kSteps) - 1].number;
}

// ---- The lock -----------------------------------------------------------------------------------

UpdateLock::UpdateLock(const std::function<void()>& waiting) {
    const std::string key = std::to_string(kUpdateLockKey);
    std::string got = tav00::QUERYSQL("SELECT pg_try_advisory_lock(" + key + ");");
    if (got == "t") {
        acquired_ = true;
        return;
    }
    if (got != "f") {
        return;  // no connection, or a broken one
    }
    waited_ = true;
    if (waiting) {
        waiting();
    }
    acquired_ = tav00::QUERYSQL("SELECT 1 FROM pg_advisory_lock(" + key + ");") == "1";
}

UpdateLock::~UpdateLock() {
    // Inside a transaction that a failed statement aborted the server runs nothing; the lock
    // then ends with the session (a halted program's connection, or the next connect()).
    if (acquired_ && tav00::transactionState() != tav00::TransactionState::Failed) {
        tav00::QUERYSQL("SELECT pg_advisory_unlock(" + std::to_string(kUpdateLockKey) + ");");
    }
}

// ---- The update ---------------------------------------------------------------------------------

int storedVersion() {
    std::optional<ParameterRow> row = readParameterRow(nullptr);
    return row ? row->version : 0;
}

UpdateResult updateVersion(const UpdateOptions& options) {
    UpdateResult result;
    // Without the lock first: a database that is up to date (every start but the first after
    // an upgrade) is only read, and never waits for another workstation.
    ParameterRow row = parameterRowOrHalt();
    result.before = result.after = row.version;
    if (row.exists && row.version >= latestVersion() && conversion::stepsToComplete().empty()) {
        return result;
    }

    UpdateLock lock(options.waiting);
    result.waited = lock.waited();
    if (!lock.acquired()) {
        // Only a lost connection gets here; running steps unserialised is never an option.
        platform::process::halt(1, kLockErrorText);
    }
    // Another workstation may have moved the version while this one waited (note 3).
    row = parameterRowOrHalt();
    if (!row.exists) {
        row = createParameterRow();
    }
    result.before = result.after = row.version;

    // A step whose legacy files a crash left behind its database side is completed first (note
    // 6): the steps after it read those files.
    for (int code : conversion::stepsToComplete()) {
        if (options.convert) {
            options.convert(code);
        } else {
            conversion::CONVERTEDADOS(code);
        }
    }

    int version = row.version;
    for (const VersionStep& step : kSteps) {
        if (version >= step.number) {
            continue;
        }
        if (options.stepStarting) {
            options.stepStarting(step);
        }
        runAction(step, options, row);
        version = step.number;
        result.after = version;
        setRecordVersion(version);
        if (step.save && !saveVersion(row, version)) {
            ++result.saveFailures;
            ui::message(kSaveErrorText, kSaveErrorCaption, ui::Icon::Information, ui::kOk);
        }
    }
    return result;
}

// ---- Maintenance --------------------------------------------------------------------------------

void maintainDatabase() {
    ui::Button answer = ui::message(kVacuumQuestion, kVacuumQuestionCaption, ui::Icon::Question,
                                    ui::kYes | ui::kNo, ui::kNo);
    if (answer != ui::kYes) {
        return;
    }
    bool done = false;
    std::string refusal;
    {
        const ui::WaitCursor cursor;
        // VACUUM cannot run inside a transaction block; the pass-through sends it on its own,
        // as one statement, outside any. When the server refuses it (no right to vacuum, an
        // open transaction), its reason is worth more to the user than "done".
        done = tav00::passThrough(kVacuumStatement);
        if (!done) {
            refusal = platform::text::clip(tav00::fileErrorMessage());
            while (!refusal.empty() && (refusal.back() == '\n' || refusal.back() == '\r')) {
                refusal.pop_back();
            }
        }
    }
    ui::message(done ? std::string(kVacuumDoneText) : refusal, kVacuumDoneCaption,
                ui::Icon::Warning, ui::kOk);
}

// ---- External conversion ------------------------------------------------------------------------

std::string externalConversionCommand() {
    const std::string local = "./" + std::string(kExternalConversionProgram);
    std::error_code error;
    if (std::filesystem::is_regular_file(local, error) && ::access(local.c_str(), X_OK) == 0) {
        return local;
    }
    return std::string(kExternalConversionProgram);
}

bool runExternalConversion() {
    const std::string command = externalConversionCommand();
    platform::process::RunResult run =
        platform::process::run(std::vector<std::string>{command}, platform::process::Wait::Yes);
    if (!run.started) {
        ui::message("Não foi possível executar o programa " + command + ".|" + run.error,
                    kExternalConversionFailedCaption, ui::Icon::Warning, ui::kOk);
        return false;
    }
    return true;
}

}  // namespace version_update
