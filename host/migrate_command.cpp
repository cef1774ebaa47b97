// `tavolen migrate`: see migrate_command.h. This file parses the command line, connects through
// tav00, sets the company ids and drives main/version_update.cpp or the conversion directly;
// the progress line and the ui that keeps messages off it live here too. No update logic here.
#include "host/migrate_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "host/command_line.h"
#include "host/legacy_check.h"
#include "host/workdir.h"
#include "main/conversion/conversion.h"
#include "main/version_update.h"
#include "platform/decimal.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "support/tav00/tav00.h"

namespace host {

namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// "12345" with no grouping: the figures are read by people and by scripts alike.
std::string rateText(long long records, double seconds) {
    if (seconds <= 0.0) {
        return "-";
    }
    return std::to_string(static_cast<long long>(static_cast<double>(records) / seconds + 0.5));
}

// The first `columns` characters of a UTF-8 text (one column each: the captions hold no wide
// characters), never cutting a character in two.
std::string cutToColumns(const std::string& text, int columns) {
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && seen++ == columns) {
            return text.substr(0, i);
        }
    }
    return text;
}

}  // namespace

int terminalColumns(int fd) {
    winsize size{};
    if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0) {
        return size.ws_col;
    }
    return 0;
}

ProgressReport::ProgressReport(std::ostream& out, bool terminal, Clock clock, Columns columns)
    : out_(out),
      terminal_(terminal),
      clock_(clock ? std::move(clock) : Clock(steadySeconds)),
      columns_(columns ? std::move(columns)
                       : Columns([] { return terminalColumns(STDERR_FILENO); })) {}

ProgressReport::~ProgressReport() {
    finish();
}

double ProgressReport::now() const {
    return clock_();
}

void ProgressReport::update(std::string_view caption, long long records) {
    if (caption != caption_) {
        finish();
        caption_ = caption;
        started_ = now();
        records_ = records;
        if (!terminal_) {
            out_ << caption_ << '\n' << std::flush;
            lastDrawn_ = started_;
            return;
        }
        draw(true);
        return;
    }
    records_ = records;
    draw(false);
}

std::string ProgressReport::line() const {
    double elapsed = now() - started_;
    std::string text = caption_;
    if (terminal_) {
        // The window's progress value: 1..999 per record, 1 again after 999.
        long long value = records_ > 0 ? (records_ - 1) % 999 + 1 : 0;
        int filled = static_cast<int>(value) * kBarWidth / 1000;
        text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    } else {
        text += ":";
    }
    text += " " + std::to_string(records_) + " records " + rateText(records_, elapsed) + "/s";
    return text;
}

void ProgressReport::draw(bool force) {
    if (caption_.empty()) {
        return;
    }
    double t = now();
    if (!terminal_) {
        if (t - lastDrawn_ >= kPlainIntervalSeconds) {
            out_ << line() << '\n' << std::flush;
            lastDrawn_ = t;
        }
        return;
    }
    if (!force && lineShown_ && t - lastDrawn_ < 1.0 / kRepaintsPerSecond) {
        return;
    }
    std::string text = line();
    int columns = columns_();
    // The line must not wrap, or "\r" would return to its last row only.
    if (columns > 1) {
        text = cutToColumns(text, columns - 1);
    }
    out_ << "\r\x1b[K" << text << std::flush;
    lastDrawn_ = t;
    lineShown_ = true;
}

void ProgressReport::finish() {
    if (caption_.empty()) {
        return;
    }
    if (terminal_) {
        out_ << "\r\x1b[K" << line() << '\n' << std::flush;
        lineShown_ = false;
    } else {
        out_ << line() << '\n' << std::flush;
    }
    caption_.clear();
    records_ = 0;
}

void ProgressReport::breakLine() {
    if (terminal_ && lineShown_) {
        out_ << '\n' << std::flush;
        lineShown_ = false;
    }
}

namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;

constexpr int kFailed = 1;

struct MigrateOptions {
    std::string workdir;     // --workdir: the working folder; "" keeps ours
    int company = 0;         // --company; 0: the parameter row's company, else 1
    std::vector<int> steps;  // --step codes, in the order given; empty: the version update
    bool again = false;      // --again: run --step codes that were applied already
    bool check = false;      // --check: show the version and the applied steps, change nothing
};

[[noreturn]] void fail(std::ostream& err, const std::string& message) {
    err << "tavolen migrate: " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}

// The terminal's ui with one change: the progress line is ended before a message is printed,
// so that "Aviso: ..." or a halt's text never lands in the middle of a redrawn line.
class ReportingUi final : public ui::Ui {
  public:
    ReportingUi(ui::Ui& inner, ProgressReport& report) : inner_(inner), report_(report) {}
    ui::Button show(const ui::Message& message) override {
        report_.breakLine();
        return inner_.show(message);
    }
    int run(const ui::WindowLayout& layout, ui::WindowHandler& handler) override {
        report_.breakLine();
        return inner_.run(layout, handler);
    }
    std::unique_ptr<ui::WaitWindow> showWait(const ui::WindowLayout& layout) override {
        return inner_.showWait(layout);
    }

  private:
    ui::Ui& inner_;
    ProgressReport& report_;
};

// Installs the reporting ui, the progress observer and a halt handler that ends the progress
// line first (a halt without text shows nothing that would) for one run; takes them away again.
// The table printed at the end of a run (and before a halt's text): per step run, its records,
// rows, records skipped with their reasons, and time.
void printSummary(std::ostream& out, const std::vector<conversion::StepSummary>& steps) {
    if (steps.empty()) {
        return;
    }
    out << "conversion summary:\n  step  records     rows  skipped  seconds  caption\n";
    for (const conversion::StepSummary& s : steps) {
        char line[96];
        std::snprintf(line, sizeof line, "  %4d  %7ld  %7ld  %7ld  %7.1f  ", s.code, s.records,
                      s.rows, s.skipped, s.seconds);
        out << line << s.caption;
        if (!s.committed) {
            out << "  (nothing written: its rows are there, or it had nothing to convert)";
        }
        std::string why;
        for (const auto& [reason, count] : s.skippedWhy) {
            why += (why.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
        }
        if (!why.empty()) {
            out << "  (skipped: " << why << ")";
        }
        out << '\n';
    }
}

class RunReporting {
  public:
    explicit RunReporting(std::ostream& err, std::ostream& out)
        : report_(err, ::isatty(STDERR_FILENO) == 1),
          previousUi_(ui::current()),
          ui_(previousUi_, report_) {
        ui::setCurrent(&ui_);
        conversion::setProgressObserver(
            [this](std::string_view caption, long records) { report_.update(caption, records); });
        conversion::setSummaryObserver([this](const conversion::StepSummary& summary) {
            summaries_.push_back(summary);
        });
        conversion::setCreatedFileObserver([this, &err](std::string_view path) {
            report_.breakLine();
            err << "tavolen migrate: warning: legacy file " << path
                << " did not exist and was created empty; nothing is converted from it (is "
                   "../dados the right folder?)\n";
        });
        previousHalt_ =
            platform::process::setHaltHandler([this, &out](int exitCode, std::string_view text) {
                report_.breakLine();
                printSummary(out, summaries_);
                out.flush();
                // Back to what was there before (the default: text through the ui, then exit).
                platform::process::HaltHandler previous = previousHalt_;
                platform::process::setHaltHandler(previous);
                platform::process::halt(exitCode, text);
            });
    }
    ~RunReporting() {
        platform::process::setHaltHandler(previousHalt_);
        conversion::setSummaryObserver({});
        conversion::setCreatedFileObserver({});
        conversion::setProgressObserver({});
        report_.finish();
        ui::setCurrent(&previousUi_);
    }
    RunReporting(const RunReporting&) = delete;
    RunReporting& operator=(const RunReporting&) = delete;

    ProgressReport& report() { return report_; }
    const std::vector<conversion::StepSummary>& summaries() const { return summaries_; }

  private:
    std::vector<conversion::StepSummary> summaries_;  // the steps run so far
    ProgressReport report_;
    ui::Ui& previousUi_;
    ReportingUi ui_;
    platform::process::HaltHandler previousHalt_;
};

long long number(const std::string& text) {
    return platform::Decimal::fromText(text).integerPart();
}

// Sets glo::id_empresa, glo::id_empmatriz and glo::id_empctb as start-up does, from
// gestao.empresa's id_matriz. Where the company has no row or no head office there, it is
// its own head office (start-up would use 0, which would give the converted rows no company):
// said on `err`.
void setCompany(int requested, std::ostream& err) {
    long long company = requested;
    if (company == 0) {
        company = number(tav00::QUERYSQL(
            "SELECT id_empresa FROM tavolen.tavolenp ORDER BY id_tavolenp LIMIT 1;"));
    }
    if (company <= 0 || company > INT32_MAX) {
        company = 1;
    }
    const std::string id = std::to_string(company);
    long long headOffice = 0;
    if (tav00::QUERYSQL("SELECT 1 FROM gestao.empresa WHERE id_empresa=" + id + ";").empty()) {
        err << "tavolen migrate: company " << id
            << " has no row in gestao.empresa: converting as its own head office\n";
    } else {
        headOffice = number(
            tav00::QUERYSQL("SELECT id_matriz FROM gestao.empresa WHERE id_empresa=" + id + ";"));
        if (headOffice <= 0 || headOffice > INT32_MAX) {
            err << "tavolen migrate: company " << id
                << " names no head office in gestao.empresa: converting as its own\n";
            headOffice = 0;
        }
    }
    tav00::glo::id_empresa = static_cast<std::int32_t>(company);
    tav00::glo::id_empmatriz = static_cast<std::int32_t>(headOffice > 0 ? headOffice : company);
    tav00::glo::id_empctb = tav00::glo::id_empmatriz.load();
}

std::string codeList(const std::vector<int>& codes) {
    std::string list;
    for (int code : codes) {
        list += (list.empty() ? "" : ", ") + std::to_string(code);
    }
    return list;
}

void runSteps(const MigrateOptions& options, std::ostream& out, std::ostream& err) {
    const std::vector<int>& known = conversion::stepCodes();
    for (int code : options.steps) {
        if (std::find(known.begin(), known.end(), code) == known.end()) {
            fail(err, "no conversion step has code " + std::to_string(code) +
                          " (codes: " + codeList(known) + ")");
        }
    }
    RunReporting reporting(err, out);
    version_update::UpdateLock lock([&] {
        reporting.report().breakLine();
        err << "tavolen migrate: another workstation is updating this database; waiting\n";
    });
    if (!lock.acquired()) {
        fail(err, "the version update lock could not be taken (connection lost)");
    }
    // Under the lock, before anything runs: a step that committed already, or an unguarded
    // step the stored version has passed, would write its rows a second time.
    if (!options.again) {
        const int stored = version_update::storedVersion();
        for (int code : options.steps) {
            std::optional<conversion::AppliedStep> applied = conversion::lastApplied(code);
            if (applied && applied->legacyPending) {
                continue;  // its legacy files are to be completed: that is what a run does
            }
            if (applied) {
                fail(err, "step " + std::to_string(code) + " was applied already (" +
                              applied->when + ", company " + std::to_string(applied->company) +
                              ", " + std::to_string(applied->rows) +
                              " rows); nothing was run. Use --again to run it once more");
            }
            if (!conversion::stepGuarded(code) && code <= stored) {
                fail(err, "step " + std::to_string(code) + " is at or below the stored version (" +
                              std::to_string(stored) +
                              "), so it has been converted; nothing was run. Use --again to run "
                              "it once more");
            }
        }
    }
    for (int code : options.steps) {
        conversion::CONVERTEDADOS(code);
        reporting.report().finish();
    }
    printSummary(out, reporting.summaries());
    out << "converted step" << (options.steps.size() == 1 ? " " : "s ") << codeList(options.steps)
        << "; the stored version (" << version_update::storedVersion() << ") is unchanged\n";
}

void runUpdate(std::ostream& out, std::ostream& err) {
    RunReporting reporting(err, out);
    version_update::UpdateOptions update;
    update.waiting = [&] {
        reporting.report().breakLine();
        err << "tavolen migrate: another workstation is updating this database; waiting\n";
    };
    version_update::UpdateResult result = version_update::updateVersion(update);
    reporting.report().finish();
    printSummary(out, reporting.summaries());
    if (result.after == result.before) {
        out << "version step " << result.before << ": nothing to do\n";
    } else {
        out << "version step " << result.before << " -> " << result.after;
        if (result.saveFailures > 0) {
            out << " (" << result.saveFailures
                << " saves failed; stored: " << version_update::storedVersion() << ")";
        }
        out << '\n';
    }
}

// --check: the stored version and every step that committed, newest last. Reads only.
void runCheck(std::ostream& out, std::ostream& err) {
    out << "stored version: " << version_update::storedVersion() << '\n';
    platform::sql::Status status;
    platform::sql::Rows rows = tav00::connection().query(
        "SELECT codigo, to_char(aplicada_em, 'YYYY-MM-DD HH24:MI:SS'), id_empresa, registros, "
        "linhas, ignorados, CASE WHEN legado_pendente THEN 'legacy files to complete' END "
        "FROM tavolen.conversao_etapa ORDER BY id",
        &status);
    if (!status) {
        fail(err, "cannot read the applied conversion steps: " + status.message);
    }
    if (rows.rows.empty()) {
        out << "no conversion step has been applied\n";
        return;
    }
    out << "step  applied              company  records  rows  skipped\n";
    for (const auto& row : rows.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i]) {
                out << (i ? "  " : "") << *row[i];
            }
        }
        out << '\n';
    }
}

// --check: each legacy file the conversion would read, as checkLegacyFiles() sees it. Returns
// false when one would stop the conversion (not native, or not readable).
bool printLegacyFiles(const std::vector<LegacyFileCheck>& checks, std::ostream& out) {
    std::error_code ignored;
    out << "legacy files (read from the working folder " << fs::current_path(ignored).string()
        << "):\n";
    bool usable = true;
    for (const LegacyFileCheck& check : checks) {
        char head[64];
        std::snprintf(head, sizeof head, "  %-13s ", std::string(check.file->prefix).c_str());
        out << head << check.path << ": ";
        switch (check.state) {
            case LegacyState::Found:
                out << "found, " << check.records << (check.records == 1 ? " record" : " records")
                    << (check.declarationValid
                            ? ", declaration valid"
                            : ", declaration differs (brought up to date when converted)");
                break;
            case LegacyState::Missing:
                out << "missing (created empty when converted; nothing is converted from it)";
                break;
            case LegacyState::NotNative:
                out << "NOT A RECORD FILE OF THIS SYSTEM\n    " << notNativeAdvice(check);
                usable = false;
                break;
            case LegacyState::Unreadable:
                out << "NOT READABLE: " << check.detail;
                usable = false;
                break;
        }
        out << '\n';
    }
    return usable;
}

// Before a conversion writes anything: a legacy file that is not a native record file would stop
// it half-way with a file error; say what to do instead.
void refuseForeignFiles(std::ostream& err) {
    if (version_update::storedVersion() >= version_update::latestVersion()) {
        return;  // nothing left to convert: the legacy files are not read
    }
    for (const LegacyFileCheck& check : checkLegacyFiles()) {
        if (check.state == LegacyState::NotNative) {
            fail(err, notNativeAdvice(check) + "; nothing was converted");
        }
    }
}

void runMigrate(const MigrateOptions& options, std::ostream& out, std::ostream& err) {
    if (std::string error; !enterWorkdir(options.workdir, &error)) {
        fail(err, error);
    }
    bool usable = true;
    if (options.check) {
        usable = printLegacyFiles(checkLegacyFiles(), out);
    }
    platform::sql::Status connected = tav00::connectFromConfig(".");
    if (!connected) {
        fail(err, "cannot connect: " + connected.message);
    }
    if (options.check) {
        runCheck(out, err);
        if (!usable) {
            out.flush();
            fail(err, "a legacy file above would stop the conversion");
        }
        return;
    }
    setCompany(options.company, err);
    if (!options.steps.empty()) {
        runSteps(options, out, err);
    } else {
        refuseForeignFiles(err);
        runUpdate(out, err);
    }
}

}  // namespace

void addMigrateCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<MigrateOptions>();
    CLI::App* migrate = app.add_subcommand(
        "migrate",
        "Bring the database of tavolen.cfg up to date (the version update, converting the "
        "legacy files still due), or run chosen conversion steps with --step");
    migrate->add_option("--workdir", options->workdir,
                        "the working folder: tavolen.cfg, and the legacy files in ../dados "
                        "(default: the current folder)");
    CLI::Option* company =
        migrate
            ->add_option("--company", options->company,
                         "the company converted for; its head office comes from "
                         "gestao.empresa (default: the parameter row's company, else 1)")
            ->transform(decimalNumber(1, INT32_MAX));
    CLI::Option* step =
        migrate
            ->add_option("--step", options->steps,
                         "run the conversion step with this code (repeatable, in the order "
                         "given) without reading or moving the stored version")
            ->expected(1)
            ->take_all()
            ->transform(decimalNumber(0, INT32_MAX));
    CLI::Option* again =
        migrate
            ->add_flag("--again", options->again,
                       "with --step: run a step even when it was applied already (its rows are "
                       "written once more)")
            ->needs(step);
    // --check reads and changes nothing: a step or company given with it would be ignored.
    migrate
        ->add_flag("--check", options->check,
                   "list each legacy file the conversion would read (found or missing, "
                   "records, declaration) and show the stored version and the steps "
                   "applied; change nothing. Fails when a file would stop the conversion")
        ->excludes(company)
        ->excludes(step)
        ->excludes(again);
    migrate->callback([options, &out, &err] { runMigrate(*options, out, err); });
}

}  // namespace host
