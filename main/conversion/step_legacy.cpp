// The legacy files of a step: their paths, the guarded open, reading them (in order, by key) with
// the halts of a read that fails, the shared library's files read as sources, and the structure
// checks that run beside the step (step.h notes 10 and 12). Files changed in place are the
// commit protocol's (step_commit.cpp).
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "common/file_open.h"
#include "main/conversion/conversion.h"
#include "main/conversion/step_internal.h"
#include "main/legacy/legacy_files.h"
#include "platform/process.h"
#include "platform/record_file_inspect.h"
#include "support/tav00/tav00.h"
#include "support/upgrade_kit/upgrade_kit.h"

namespace conversion {

// ---- Legacy files -------------------------------------------------------------------------------

namespace {

// The observer of legacy files the open had to create, process-wide.
CreatedFileObserver& createdFileObserver() {
    static CreatedFileObserver instance;
    return instance;
}

}  // namespace

void setCreatedFileObserver(CreatedFileObserver observer) {
    createdFileObserver() = std::move(observer);
}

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

}  // namespace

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

}  // namespace conversion
