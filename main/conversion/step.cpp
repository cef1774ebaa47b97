// The step skeleton; see step.h for the design notes. The texts sent and shown here ("BEGIN;",
// "COMMIT;", "Erro <code> ao abrir <path>", the guard and MAX queries, the sequence reset) are
// the application's own and must stay byte for byte: the tests compare the statements sent.
#include "main/conversion/step.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_open.h"
#include "main/conversion/conversion.h"
#include "main/legacy/legacy_files.h"
#include "platform/process.h"
#include "platform/record_file_native_internal.h"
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

// A native legacy file's structure check running beside the step (step.h note 12).
struct StructureCheck {
    std::string name;                                  // the file checked
    std::future<std::vector<std::string>> running;     // its problems, when done
    std::optional<std::vector<std::string>> problems;  // taken from running
};

// The calling thread's run.
struct Run {
    RunState state;               // what step.h calls the run's state
    RunView* view = nullptr;      // where it paints; null: nowhere
    Clock::time_point lastPaint;  // when the view was last painted (note 4)
    std::vector<LegacyChange*> changes;         // legacy files changed in place (note 7)
    int pipelining = 0;                         // live PipelinedRows (note 10)
    bool unfinishedRead = false;                // unfinished has been read
    std::optional<UnfinishedRun> unfinished;    // the earlier run this one completes
    std::vector<StructureCheck> checks;         // structure checks not awaited yet (note 12)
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

// The observer of legacy files the open had to create, process-wide.
CreatedFileObserver& createdFileObserver() {
    static CreatedFileObserver instance;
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

void setCreatedFileObserver(CreatedFileObserver observer) {
    createdFileObserver() = std::move(observer);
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

namespace {

thread_local std::string refusal;  // the reason refuseBecause() gave for the check under way

}  // namespace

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

namespace {

// The kit's opener, noting whether an open found the file missing: the guarded open then
// creates it, and a missing legacy file usually means a wrong data folder, worth a warning.
class NoticingOpener final : public common::FileOpener {
  public:
    bool open(rf::RecordFile& file, int mode) override {
        const bool opened = upgrade_kit::kitOpener().open(file, mode);
        if (!opened && rf::errorCode() == rf::kFileNotFound) {
            missing_ = true;
        }
        return opened;
    }
    void upgrade(rf::RecordFile& file) override { upgrade_kit::kitOpener().upgrade(file); }
    bool sawMissing() const { return missing_; }

  private:
    bool missing_ = false;  // an open reported the file missing
};

void startStructureCheck(const rf::RecordFile& file);

// The guarded open of a legacy file for a step (create 1, quiet 0, shared, through the kit); see
// LegacySource's constructor.
void openLegacy(rf::RecordFile& file, std::string_view openName) {
    NoticingOpener opener;
    common::ABREARQUIVO(file, 1, 0, 0, 1, opener);
    if (const int code = rf::errorCode(); code != rf::kNoError) {
        // The step's own short name ("ostecnic.tps") says which file; the path says where it is,
        // which a file moved by tavolen.ini or the directory record does not show.
        std::string named = openName.empty() || openName == file.name()
                                ? file.name()
                                : std::string(openName) + " (" + file.name() + ")";
        haltStep("Erro " + std::to_string(code) + " ao abrir " + named);
    }
    if (opener.sawMissing()) {
        if (const CreatedFileObserver& observe = createdFileObserver()) {
            observe(file.name());
        }
    }
    startStructureCheck(file);
}

}  // namespace

LegacySource::LegacySource(std::string_view prefix, std::string_view openName)
    : file_(legacyFile(prefix)) {
    openLegacy(file_, openName);
}

namespace {

// The thread's instance of a file declared by its step.
rf::RecordFile& declaredFile(const rf::FileDecl& decl, std::string_view name) {
    thread_local std::map<std::pair<const rf::FileDecl*, std::string>,
                          std::unique_ptr<rf::RecordFile>>
        files;
    std::unique_ptr<rf::RecordFile>& file = files[{&decl, std::string(name)}];
    if (!file) {
        file = std::make_unique<rf::RecordFile>(decl, std::string(name));
    }
    return *file;
}

}  // namespace

LegacySource::LegacySource(const rf::FileDecl& decl, std::string_view name,
                           std::string_view openName)
    : file_(declaredFile(decl, name)) {
    openLegacy(file_, openName);
}

rf::Record parameterRecord() {
    settleRows();
    tav00::SharedFile& shared = tav00::tavolenp();
    shared.use([&shared](rf::RecordFile& file) {
        common::ABREARQUIVO(file, shared.createIfMissing() ? 1 : 0, 0, 0, 1);
    });
    rf::RecordFile& file = shared.file();
    rf::Record copy(file.decl());
    const bool read = file.setOrder() && file.next();
    const int code = rf::errorCode();
    const std::string why = common::fileErrorText();
    if (read) {
        copy = file.record();
    }
    shared.release();
    if (!read && code != rf::kRecordNotAvailable) {
        haltStep("Erro " + std::to_string(code) + " ao ler tavolen.tavolenp: " + why);
    }
    return copy;
}

SharedSource::SharedSource(tav00::SharedFile& shared) : shared_(shared) {
    run();  // only inside a run
    int code = rf::kNoError;
    shared_.use([&shared, &code](rf::RecordFile& file) {
        common::ABREARQUIVO(file, shared.createIfMissing() ? 1 : 0, 0, 0, 1,
                            upgrade_kit::kitOpener());
        code = rf::errorCode();
    });
    if (code != rf::kNoError) {
        const std::string name = shared_.file().name();
        shared_.release();
        haltStep("Erro " + std::to_string(code) + " ao abrir " + name);
    }
}

SharedSource::~SharedSource() {
    shared_.release();
}

rf::RecordFile& SharedSource::file() {
    return shared_.file();
}

bool SharedSource::next() {
    rf::RecordFile& f = file();
    if (!started_) {
        started_ = true;
        if (!f.setOrder()) {
            haltStep("Erro " + std::to_string(rf::errorCode()) + " ao ler " + f.name() + ": " +
                     common::fileErrorText());
        }
    }
    if (!nextOrHalt(f, {})) {
        return false;
    }
    ++runState().recordsRead;
    return true;
}

namespace {

// "Erro <code> ao ler <name>: <text>" for the read of `file` that just failed, with the driver's
// detail (the field and table of a value that does not fit) when the runtime's text is all the
// error text says.
[[noreturn]] void haltReading(rf::RecordFile& file, std::string_view label) {
    const int code = rf::errorCode();
    std::string why = common::fileErrorText();
    if (code != rf::kFileSystemError && !rf::driverErrorText().empty()) {
        why += ": " + rf::driverErrorText();
    }
    haltStep("Erro " + std::to_string(code) + " ao ler " + file.name() + ": " + why +
             std::string(label));
}

}  // namespace

bool nextOrHalt(rf::RecordFile& file, std::string_view label) {
    // The rows in flight stay in flight while the records come from what the file holds
    // already; a read that fails may have failed on a transaction that a row in flight aborted,
    // and then the row halts, with its own text (note 10).
    if (file.next()) {
        return true;
    }
    if (rf::errorCode() != rf::kRecordNotAvailable) {
        settleRows();
        haltReading(file, label);
    }
    return false;
}

bool getOrHalt(rf::RecordFile& file, std::string_view key, std::string_view label) {
    // As nextOrHalt(): a get answered by the file leaves the rows in flight (note 10).
    if (file.get(key)) {
        return true;
    }
    if (rf::errorCode() != rf::kRecordNotFound) {
        settleRows();
        haltReading(file, label);
    }
    return false;
}

void haltOnFile(const rf::RecordFile& file, std::string_view doing, std::string_view tail) {
    const std::string text = "Erro " + std::to_string(rf::errorCode()) + " ao " +
                             std::string(doing) + " " + file.name() + ": " +
                             tav00::fileErrorMessage() + std::string(tail);
    settleRows();
    haltStep(text);
}

void putOrHalt(rf::RecordFile& file, std::string_view what, std::string_view label) {
    settleRows();
    if (!file.put()) {
        haltStep("Erro (" + std::to_string(rf::errorCode()) + ") ao gravar " + std::string(what) +
                 "! " + tav00::fileErrorMessage() + std::string(label));
    }
    ++runState().rowsWritten;
}

namespace {

std::string damagedFileText(const std::string& name, const std::string& problem) {
    return "Erro " + std::to_string(rf::kInvalidDataFile) + " ao ler " + name + ": " + problem +
           "; ele está danificado (tavolen rf check " + name + ")";
}

// Starts SQLite's quick structure check of a native legacy file, once per file in a run, when
// the step opens it, on a thread of its own (note 12). (Every page read is also compared
// with its page check; this sees what a read would not reach.)
void startStructureCheck(const rf::RecordFile& file) {
    if (file.decl().driver != rf::DriverKind::Native ||
        !runState().structureChecked.insert(file.name()).second) {
        return;
    }
    StructureCheck check{file.name(), {}, {}};
    auto problems = [name = file.name()] { return rf::native::structureProblems(name, true, 1); };
    try {
        check.running = std::async(std::launch::async, problems);
    } catch (const std::system_error&) {
        check.problems = problems();  // no thread to be had: checked here and now
    }
    run().checks.push_back(std::move(check));
}

// Waits for every structure check of `r` still running; the halt text of the first, in the order
// they started, that found a problem. Leaves no check behind.
std::optional<std::string> finishStructureChecks(Run& r) {
    std::vector<StructureCheck> checks = std::exchange(r.checks, {});
    std::optional<std::string> damaged;
    for (StructureCheck& check : checks) {
        if (!check.problems) {
            check.problems = check.running.get();
        }
        if (!damaged && !check.problems->empty()) {
            damaged = damagedFileText(check.name, check.problems->front());
        }
    }
    return damaged;
}

// Halts on a check that is done and found a problem, without waiting for those still running.
void haltOnFinishedCheck(Run& r) {
    bool damaged = false;
    for (StructureCheck& check : r.checks) {
        if (!check.problems &&
            check.running.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            check.problems = check.running.get();
        }
        if (check.problems && !check.problems->empty()) {
            damaged = true;
            break;
        }
    }
    if (damaged) {
        awaitStructureChecks();
    }
}

// How many records a legacy source reads between looks at its finished structure checks.
constexpr std::int64_t kRecordsBetweenCheckLooks = 256;

}  // namespace

void awaitStructureChecks() {
    if (std::optional<std::string> damaged = finishStructureChecks(run())) {
        haltStep(*damaged);
    }
}

LegacySource::~LegacySource() {
    file_.close();
}

bool LegacySource::next() {
    if (!started_) {
        started_ = true;
        std::optional<std::int64_t> count = file_.records();
        if (!count || !file_.setOrder()) {
            haltStep("Erro " + std::to_string(rf::errorCode()) + " ao ler " + file_.name() + ": " +
                     common::fileErrorText());
        }
        counted_ = *count;
    }
    if (file_.next()) {
        if (++read_ % kRecordsBetweenCheckLooks == 0) {
            haltOnFinishedCheck(run());
        }
        ++runState().recordsRead;
        return true;
    }
    const int code = rf::errorCode();
    if (code == rf::kRecordNotAvailable) {
        if (read_ != counted_) {
            haltStep("Erro " + std::to_string(rf::kInvalidDataFile) + " ao ler " + file_.name() +
                     ": foram lidos " + std::to_string(read_) + " dos " +
                     std::to_string(counted_) +
                     " registros do arquivo; ele está danificado (tavolen rf check " +
                     file_.name() + ")");
        }
        return false;
    }
    const std::string why = common::fileErrorText();
    // A row in flight that failed has aborted the transaction the read needed: the row halts,
    // with its own text (note 10).
    settleRows();
    haltStep("Erro " + std::to_string(code) + " ao ler " + file_.name() + ": " + why);
}

namespace {

std::string markToken(std::int64_t record) {
    return "conversao:" + std::to_string(record);
}

std::function<void(int)>& betweenCommitsHook() {
    static std::function<void(int)> hook;
    return hook;
}

}  // namespace

void setBetweenCommitsHook(std::function<void(int stage)> hook) {
    betweenCommitsHook() = std::move(hook);
}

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

LegacyChange::~LegacyChange() {
    if (transaction_.active()) {
        transaction_.rollback();
    }
    file_.close();
    if (currentRun != nullptr) {
        std::erase(currentRun->changes, this);
    }
}

bool LegacyChange::alreadyChanged() {
    std::optional<UnfinishedRun> earlier = unfinishedRun();
    return earlier && file_.send("Marked=" + markToken(earlier->record)) == "yes";
}

void LegacyChange::mark(std::int64_t record) {
    if (file_.send("Mark=" + markToken(record)) != "ok") {
        haltStep("Erro " + std::to_string(rf::errorCode()) + " ao marcar " + file_.name() + ": " +
                 common::fileErrorText());
    }
}

void LegacyChange::commit() {
    if (!transaction_.commit()) {
        haltStep("A conversão foi gravada no banco de dados, mas não no arquivo " + file_.name() +
                 ": " + common::fileErrorText() +
                 "|Inicie a conversão de novo: ela completa só esse arquivo.");
    }
}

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

namespace {

thread_local std::string* commitStatement = nullptr;  // the version update's, while it runs

}  // namespace

CommitStatement::CommitStatement(std::string statement) {
    if (commitStatement != nullptr) {
        throw std::logic_error("commit statements do not nest");
    }
    commitStatement = new std::string(std::move(statement));
}

CommitStatement::~CommitStatement() {
    delete commitStatement;
    commitStatement = nullptr;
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
        if (!changesFiles) {
            executeOrHalt("INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, registros, "
                          "linhas, ignorados) VALUES (" +
                              counts + ");",
                          label);
        } else if (std::optional<UnfinishedRun> earlier = unfinishedRun()) {
            record = earlier->record;  // completing it (note 7): its record stands
        } else {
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
    r.state.committed = true;
    if (!changesFiles) {
        return;
    }
    if (const auto& hook = betweenCommitsHook()) {
        hook(1);
    }
    for (LegacyChange* change : r.changes) {
        change->commit();
    }
    if (const auto& hook = betweenCommitsHook()) {
        hook(2);
    }
    // Left set, the flag only makes the next run find every file marked and change nothing.
    executeOrHalt("UPDATE tavolen.conversao_etapa SET legado_pendente = false WHERE id = " +
                      std::to_string(record) + ";",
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

// ---- Value rules --------------------------------------------------------------------------------

namespace {

// Type OIDs of the server's catalogue, for the kinds of literal a row statement holds.
constexpr unsigned kInt4 = 23;
constexpr unsigned kInt8 = 20;
constexpr unsigned kNumeric = 1700;

// The type the server gives a numeric literal (note 9): int4 when its digits fit, else int8,
// else numeric, and numeric with a point or an exponent; 0 when `literal` is no number.
unsigned numberType(std::string_view literal) {
    std::size_t i = 0;
    if (i < literal.size() && literal[i] == '-') {
        ++i;
    }
    std::size_t digits = 0;
    bool point = false;
    bool exponent = false;
    std::size_t integerDigits = 0;
    for (; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (!point) {
                ++integerDigits;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
            ++i;
        }
        if (i == start) {
            return 0;
        }
    }
    if (i != literal.size()) {
        return 0;
    }
    if (point || exponent) {
        return kNumeric;
    }
    std::string_view magnitude = literal.substr(literal[0] == '-' ? 1 : 0);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    (void)end;
    if (ec != std::errc()) {
        return kNumeric;
    }
    if (value <= 2147483647u) {
        return kInt4;
    }
    return value <= 9223372036854775807u ? kInt8 : kNumeric;
}

// The text of a quoted literal ('...' with no quote or backslash inside, or TXTSQL's E'...'),
// or nullopt for any other SQL.
std::optional<std::string> quotedText(std::string_view literal) {
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        std::string_view inner = literal.substr(1, literal.size() - 2);
        if (inner.find_first_of("'\\") != std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(inner);
    }
    if (literal.size() >= 3 && (literal[0] == 'E' || literal[0] == 'e') && literal[1] == '\'' &&
        literal.back() == '\'') {
        std::string_view inner = literal.substr(2, literal.size() - 3);
        std::string text;
        text.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            if (c == '\'' || c == '\\') {
                if (i + 1 >= inner.size() || inner[i + 1] != c) {
                    return std::nullopt;  // an escape TXTSQL never writes
                }
                ++i;
            }
            text += c;
        }
        return text;
    }
    return std::nullopt;
}

bool isNullLiteral(std::string_view literal) {
    return literal.size() == 4 && (literal[0] | 0x20) == 'n' && (literal[1] | 0x20) == 'u' &&
           (literal[2] | 0x20) == 'l' && (literal[3] | 0x20) == 'l';
}

// A text value as a parameter: every character kept, a NUL (which no database text holds, and
// which would end the parameter) as a blank, as TXTSQL writes it.
void assignText(std::string& out, std::string_view value) {
    out.assign(value);
    std::replace(out.begin(), out.end(), '\0', ' ');
}

}  // namespace

RowStatement& RowStatement::operator=(std::string_view head) {
    shape_.assign(head);
    used_ = 0;
    keepText_ = tav00::statementObserved();
    text_.clear();
    if (keepText_) {
        text_.assign(head);
    }
    return *this;
}

RowStatement& RowStatement::operator+=(std::string_view sql) {
    shape_ += sql;
    if (keepText_) {
        text_ += sql;
    }
    return *this;
}

platform::sql::Parameter& RowStatement::nextParameter() {
    if (used_ == parameters_.size()) {
        parameters_.emplace_back();
    }
    platform::sql::Parameter& parameter = parameters_[used_++];
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, used_);
    (void)ec;
    shape_ += '$';
    shape_.append(digits, end);
    parameter.null = false;
    parameter.type = 0;
    return parameter;
}

void ValueList::separate() {
    if (!first_) {
        if (row_ != nullptr) {
            *row_ += ", ";
        } else {
            *out_ += ", ";
        }
    }
    first_ = false;
}

void ValueList::parameter(unsigned type, std::string_view value, std::string_view literal) {
    separate();
    if (row_ == nullptr) {
        *out_ += literal;
        return;
    }
    platform::sql::Parameter& p = row_->nextParameter();
    p.type = type;
    p.value.assign(value);
    if (row_->keepText_) {
        row_->text_ += literal;
    }
}

void ValueList::nullValue(std::string_view literal) {
    separate();
    if (row_ == nullptr) {
        *out_ += literal;
        return;
    }
    row_->nextParameter().null = true;
    if (row_->keepText_) {
        row_->text_ += literal;
    }
}

void ValueList::literalValue(std::string_view literal, bool numeric) {
    if (row_ == nullptr) {
        separate();
        *out_ += literal;
        return;
    }
    if (isNullLiteral(literal)) {
        nullValue(literal);
    } else if (const unsigned type = numberType(literal); type != 0) {
        parameter(numeric ? kNumeric : type, literal, literal);
    } else if (std::optional<std::string> text = quotedText(literal)) {
        parameter(0, *text, literal);
    } else {
        separate();
        *row_ += literal;  // SQL of the step's own, part of the statement's shape
    }
}

ValueList& ValueList::integer(std::int64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 characters hold every int64
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    const bool small = value >= -2147483647 && value <= 2147483647;
    parameter(small ? kInt4 : kInt8, text, text);
    return *this;
}

ValueList& ValueList::decimal(const platform::Decimal& value) {
    literalValue(value.toSql(), true);
    return *this;
}

ValueList& ValueList::real(double value) {
    literalValue(platform::realToSql(value).value_or("NULL"), true);
    return *this;
}

ValueList& ValueList::text(std::string_view value) {
    if (row_ == nullptr) {
        separate();
        *out_ += tav00::TXTSQL(value);
        return *this;
    }
    separate();
    platform::sql::Parameter& p = row_->nextParameter();
    assignText(p.value, value);
    if (row_->keepText_) {
        row_->text_ += tav00::TXTSQL(value);
    }
    return *this;
}

ValueList& ValueList::date(calendar::DayNumber day) {
    if (day == 0) {
        nullValue("NULL");
        return *this;
    }
    const std::string iso = calendar::formatIso(day);
    parameter(0, iso, "'" + iso + "'");
    return *this;
}

ValueList& ValueList::timeOfDay(calendar::TimeNumber time) {
    const std::string hhmm = calendar::formatHhMm(time);
    parameter(0, hhmm, "'" + hhmm + "'");
    return *this;
}

ValueList& ValueList::timeOrNull(calendar::TimeNumber time) {
    if (time == 0) {
        return literal("NULL");
    }
    return timeOfDay(time);
}

ValueList& ValueList::zeroIsNull(std::string_view numberText) {
    literalValue(tav00::ZEROISNULL(numberText), true);
    return *this;
}

ValueList& ValueList::zeroIsNullCode(std::string_view code) {
    const std::string clipped = platform::text::clip(code);
    const bool none = clipped.find_first_not_of(' ') == std::string::npos || clipped == "0";
    if (none) {
        nullValue("NULL");
        return *this;
    }
    return text(code);
}

ValueList& ValueList::literal(std::string_view sql) {
    literalValue(sql, false);
    return *this;
}

ValueList& ValueList::constant(std::string_view sql) {
    separate();
    if (row_ == nullptr) {
        *out_ += sql;
    } else {
        *row_ += sql;
    }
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

// Appends the row's values; returns the first NewId value written (0 when there is none).
std::int64_t appendRow(const TableStep& step, const std::vector<int>& fields,
                       const rf::Record& record, std::int64_t offset, RowStatement& out) {
    ValueList values(out);
    std::int64_t newId = 0;
    bool haveId = false;
    for (std::size_t i = 0; i < step.columns.size(); ++i) {
        const Column& column = step.columns[i];
        const int field = fields[i];
        switch (column.value) {
            case Value::NewId:
                values.integer(record.getInt(field) + offset);
                if (!haveId) {
                    newId = record.getInt(field) + offset;
                    haveId = true;
                }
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
                values.constant("null");
                break;
            case Value::Zero:
                values.constant("0");
                break;
            case Value::Custom:
                column.custom(record, field, values);
                break;
        }
    }
    out += step.statementEnd;
    return newId;
}

// Steps 1 to 10 (without 3 and 10 for a sub-step); the file closes (step 11) when `source`
// goes out of scope.
void runBody(const TableStep& step, bool mainStep) {
    setCaption(step.caption);
    if ((step.guard == Guard::Company && companyGuardFinds(step.table, step.keyColumn)) ||
        (step.guard == Guard::Numeric && numericGuardFinds(step.guardStatement)) ||
        (step.guard == Guard::AnyRow && !tav00::QUERYSQL(step.guardStatement).empty())) {
        return;
    }
    if ((mainStep || step.ownOffset) && step.idOffset) {
        takeIdOffset(step.table, step.keyColumn, step.offsetBase);
    }
    const bool begins = mainStep || step.subStepBegins;
    if (begins && step.beginBeforeOpen) {
        beginTransaction();
    }
    std::optional<LegacySource> declared;
    if (step.sourceDecl != nullptr) {
        declared.emplace(step.sourceDecl(), step.sourceName, step.openName);
    } else {
        declared.emplace(step.source, step.openName);
    }
    LegacySource& source = *declared;
    const std::string head = insertHead(step);
    const std::vector<int> fields = resolveFields(step, source.record().decl());
    if (begins && !step.beginBeforeOpen) {
        beginTransaction();
    }
    if (step.numbersRows) {
        restartSequence(step.table, step.keyColumn, step.resetLabel);
    }
    for (const StepStatement& statement : step.before) {
        executeOrHalt(statement.sql, statement.label);
    }
    if (step.beforeRows != nullptr) {
        step.beforeRows();
    }
    RunState& state = runState();
    std::optional<PipelinedRows> pipelined(std::in_place);
    while (source.next()) {
        rf::Record& record = source.record();
        if (step.belongs != nullptr && !step.belongs(record)) {
            continue;
        }
        countRecord();
        if (step.prepare != nullptr) {
            step.prepare(record);
        }
        if (step.accept != nullptr && !step.accept(record)) {
            skipRecord(refusal.empty() ? step.skipWhy : std::string_view(refusal));
            refusal.clear();
            continue;
        }
        state.statement.assign(head);
        const std::int64_t newId = appendRow(step, fields, record, state.offset, state.statement);
        executeRow([&] { return step.rowLabel ? step.rowLabel(record) : std::string(); });
        if (step.written != nullptr) {
            step.written(newId);
        }
    }
    pipelined.reset();
    paintProgress();
    for (const StepStatement& statement : step.after) {
        executeOrHalt(statement.sql, statement.label);
    }
    std::string resetLabel(step.resetLabel);
    if (resetLabel.empty()) {
        resetLabel.assign(1, '/').append(step.table);
    }
    if (step.resetsSequence) {
        resetSequence(step.table, step.keyColumn, resetLabel);
    }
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
