// The state the files of the step skeleton share (step.cpp, step_legacy.cpp, step_commit.cpp,
// step_values.cpp, step_table.cpp): the calling thread's run and the pieces one file makes and
// another uses. Only those files include it; a step includes step.h alone. The design notes are
// step.h's.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/conversion/step.h"

namespace conversion {

class LegacyChange;

using Clock = std::chrono::steady_clock;

// A native legacy file's structure check running beside the step (note 12).
struct StructureCheck {
    std::string name;                                  // the file checked
    std::future<std::vector<std::string>> running;     // its problems, when done
    std::optional<std::vector<std::string>> problems;  // taken from running
};

// The calling thread's run.
struct Run {
    // What the step and its sub-steps see
    RunState state;               // what step.h calls the run's state
    // Painting (note 4)
    RunView* view = nullptr;      // where it paints; null: nowhere
    Clock::time_point lastPaint;  // when the view was last painted
    // The rows in flight (note 10)
    int pipelining = 0;           // live PipelinedRows
    // Legacy files changed in place and the commit protocol (note 7)
    std::vector<LegacyChange*> changes;       // legacy files changed in place
    bool unfinishedRead = false;              // unfinished has been read
    std::optional<UnfinishedRun> unfinished;  // the earlier run this one completes
    // Structure checks (note 12)
    std::vector<StructureCheck> checks;  // structure checks not awaited yet
};

// The calling thread's run, or null outside one (RunScope).
extern thread_local Run* currentRun;

// The calling thread's run; std::logic_error outside one (note 1).
Run& run();

// The reason refuseBecause() gave for the record a TableStep's check is refusing; "" when none.
extern thread_local std::string refusal;

// The guarded open of a legacy file for a step (create 1, quiet 0, shared, through the kit),
// halting as LegacySource's constructor says; starts the file's structure check.
void openLegacy(rf::RecordFile& file, std::string_view openName);

// Waits for every structure check of `r` still running; the halt text of the first, in the order
// they started, that found a problem. Leaves no check behind.
std::optional<std::string> finishStructureChecks(Run& r);

}  // namespace conversion
