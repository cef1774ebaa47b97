// The legacy data conversion as the rest of the application calls it: CONVERTEDADOS runs the
// conversion step of one code inside the wait window, PREPARAUPGRADE prepares the file-upgrade
// kit for the legacy files, and the step table can be asked which codes exist and which are
// built. The version update (main/version_update.h) and `tavolen migrate` call these; the step
// skeleton is step.h, the steps main/steps/. Nothing here reads or moves the data version.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conversion {

// The wait window: its title, the ids of its status line (`V:ACAO`) and progress bar (`?PERC`,
// 0 to 1000), and where its place on the screen is kept.
inline constexpr std::string_view kWindowTitle = "Aguarde o Processamento...";
inline constexpr int kActionControl = 1;
inline constexpr int kProgressControl = 2;
inline constexpr std::string_view kPositionFile = "tavolen.ini";
inline constexpr std::string_view kPositionSection = "Converte";

// Runs the conversion step of `stepCode` on the calling thread and returns when it has finished
// and its window is closed. Shows the wait window "Aguarde o Processamento..." (its place kept in
// section "Converte" of "tavolen.ini"), keeps the shared library's files open for the run (each
// opened only when its use counter is 0), prepares the kit and runs the step.
//  - A code that is not in the step table runs nothing (the window opens and closes).
//  - A step that fails ends the program (exit code 1) with the step's text; its transaction is
//    rolled back, so the step runs again from scratch next time.
// At the first call of the process the legacy files are bound to their paths in the directory
// record; later changes of those paths take effect at the next start of the program.
void CONVERTEDADOS(int stepCode);

// Prepares the file-upgrade kit: hands it the application (every call) and, at the first call
// of the process only, sets its folder and options, adds the native driver and registers every
// legacy file that has a kit label.
void PREPARAUPGRADE();

// Every code of the step table, ascending.
const std::vector<int>& stepCodes();

// Told the caption when a (sub-)step stores it (records 0) and, after every record it reads, the
// caption and the number of records read since. Called on the converting thread, once per
// record: keep it cheap (the headless host draws its progress bar from it). An empty observer
// removes it. Set it while no conversion runs.
using ProgressObserver = std::function<void(std::string_view caption, long records)>;
void setProgressObserver(ProgressObserver observer);

// What one call of CONVERTEDADOS did, told when its step returns (not when it halts).
struct StepSummary {
    int code = 0;                            // the step's code
    std::string caption;                     // its first caption
    long records = 0;                        // legacy records read
    long rows = 0;                           // rows written (or changed)
    long skipped = 0;                        // records a check left out
    std::map<std::string, long> skippedWhy;  // `skipped` by reason
    bool committed = false;                  // false: it ended before a transaction (its guard)
    double seconds = 0;                      // how long it took
};
using SummaryObserver = std::function<void(const StepSummary& summary)>;
// Sets the observer (empty removes it); set it while no conversion runs.
void setSummaryObserver(SummaryObserver observer);

// Told the path of every legacy file that was missing and that the open therefore created empty
// (its step converts nothing from it): a wrong data folder shows as one such call per file.
// Called on the converting thread; an empty observer removes it. Set it while no conversion runs.
using CreatedFileObserver = std::function<void(std::string_view path)>;
void setCreatedFileObserver(CreatedFileObserver observer);

// The last time step `code` committed, as recorded in its own transaction: when (the server's
// local time, "yyyy-mm-dd hh:mm"), for which company, records read, rows written and records
// skipped, and whether a legacy file it changes may still lack its changes (the step must then
// run again to complete it, step.h note 7). nullopt when it never committed. A database without the record table halts (exit
// code 1) with the server's text: running steps on it again unchecked is never an option.
struct AppliedStep {
    std::string when;
    long long company = 0;
    long long records = 0;
    long long rows = 0;
    long long skipped = 0;
    bool legacyPending = false;
};
std::optional<AppliedStep> lastApplied(int code);

// The codes of the steps whose database side committed while a legacy file they change may not
// have (their record still says so: step.h note 7), ascending. Running such a step completes it.
// Halts like lastApplied() when the record table cannot be read.
std::vector<int> stepsToComplete();

// True for the steps whose own guard ends them when their rows are there (groups, sellers,
// partners, payment forms, price lists): running them again is harmless.
bool stepGuarded(int code);

}  // namespace conversion
