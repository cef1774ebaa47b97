// The database version update that start-up runs after the frame has opened, and the two
// commands of the "&Utilitários" menu that belong to it: the database maintenance (Vacuum) and
// the external conversion program ("Converte &BD"). The conversion steps themselves live in
// main/conversion (CONVERTEDADOS); `tavolen migrate` (host/migrate_command.cpp) runs the same
// update without the frame. Everything reaches the database through tav00's one connection.
//
// Design notes (version update)
//  1. The stored version (tavolen.tavolenp.versao_bd) only grows: a step runs when the stored
//     number is lower than its own, and a save writes a larger number or nothing.
//  2. A save writes only the version column of the parameter row (the row the shared library
//     reads, the first by id), never the whole record: another workstation may have changed
//     the row's other fields (the last note number) since this one read it.
//  3. The whole update holds a session-level advisory lock on the database (kUpdateLockKey),
//     so two workstations starting together never run one step twice: the second waits for
//     the first, then reads the version again and finds it advanced. The lock is released
//     when the update returns or throws, and by the server when the program halts.
//  4. A conversion step halts the program on failure; its number is then not saved and the
//     next start runs it again.
//  5. A conversion step that commits saves its number inside its own transaction (the
//     conversion's CommitStatement), together with the record that it was applied: a crash or
//     a failed save between the step's COMMIT and the save can no longer run it twice. The save
//     after the step stays for the steps that end without a transaction (a guard that finds
//     rows); it writes nothing when the number is there already. A conversion step recorded as
//     applied (run earlier with `tavolen migrate --step`) is not run again: only its number is
//     saved.
//  6. A step that changes a legacy file commits the database first (its number with it) and
//     the file after (main/conversion/step.h note 7). A crash in between leaves its record
//     saying so, with the number already past it: the update runs such steps again, to
//     complete their files, before any step above the stored number, at every start until
//     they are complete.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace version_update {

// What a version step does before its number is set.
enum class StepAction {
    None,          // only moves the number
    Convert,       // CONVERTEDADOS with the step number
    ClearSetting,  // step 225: empty value for kDescriptionSizeKey in tavolen.ini
    PedItensIpi,   // step 444: kPedItensIpiUpdate when system option kPedItensIpiOption is on
};

struct VersionStep {
    int number;         // the version the database is at once the step has run
    StepAction action;  // what runs before the number is set
    bool save;          // the number is saved right away; otherwise with the next saving step
};

// The version steps in the order they are applied (ascending numbers).
std::span<const VersionStep> versionSteps();

// The number of the last version step: a database at this version has nothing left to do.
int latestVersion();

// Texts and settings of the steps.
inline constexpr std::string_view kSaveErrorText = "Erro ao atualizar versão.";
inline constexpr std::string_view kSaveErrorCaption = "Aviso";
inline constexpr std::string_view kSettingsFile = "tavolen.ini";  // per machine: system folder
inline constexpr std::string_view kDescriptionSizeSection = "Produtos";
inline constexpr std::string_view kDescriptionSizeKey = "TamanhoDescr";
inline constexpr int kPedItensIpiOption = 53583;
inline constexpr std::string_view kPedItensIpiUpdate =
    "UPDATE tavolen.peditens SET preco_com_ipi=1 WHERE preco_com_ipi IS NULL;";
// Exit code of the program when the step-444 update fails (no message is shown).
inline constexpr int kPedItensIpiExitCode = 1;

// The advisory lock that serialises version updates (and `tavolen db init`) on one database.
// Any fixed number does; this one spells "tavver" and differs from the test template's.
inline constexpr std::int64_t kUpdateLockKey = 0x746176766572LL;

// Holds the update lock (note 3) on tav00's connection for its lifetime. Taking it waits as long
// as another session holds it; `waiting` (may be empty) is called once before such a wait.
// Session-level: it survives the conversion's transactions, and a halted program's lock goes
// with its connection. Used by the update, by `tavolen migrate --step` and `tavolen db init`.
class UpdateLock {
  public:
    // Takes the lock; acquired() tells whether that worked (it fails only when the connection
    // is closed or broken).
    explicit UpdateLock(const std::function<void()>& waiting = {});
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    bool acquired() const { return acquired_; }
    bool waited() const { return waited_; }

  private:
    bool acquired_ = false;  // this object holds the lock
    bool waited_ = false;    // another session held it when we asked
};

// What the caller may change about one update run. The defaults are what start-up uses.
struct UpdateOptions {
    // Runs the conversion step with that code; empty: conversion::CONVERTEDADOS.
    std::function<void(int code)> convert;
    // Called once, before waiting, when another workstation holds the update lock.
    std::function<void()> waiting;
    // Called before each version step that runs, with the step (for progress reports).
    std::function<void(const VersionStep& step)> stepStarting;
};

// The outcome of one run.
struct UpdateResult {
    int before = 0;        // the stored version when the run began (read under the lock)
    int after = 0;         // the version the steps brought it to (stored unless a save failed)
    bool waited = false;   // another workstation held the lock when the run began
    int saveFailures = 0;  // saves that failed (each told the user kSaveErrorText)
};

// The version update: for each step above the stored version, in order, runs its action, sets
// the number and, when the step says so, saves it (note 2). A failed save shows
// kSaveErrorText ("Aviso", information icon, OK) and the update goes on; the next saving step
// writes again. Step 444's update failing halts the program with kPedItensIpiExitCode and no
// text; a failing conversion step halts inside the conversion. Holds the update lock while
// steps run (note 3); a database already at latestVersion() or above is only read. The
// parameter row is created (as start-up does, with glo::id_empresa) when the table has none.
// tav00's connection must be open. Returns what happened; throws only what a halt handler or
// the `convert` hook throws (the lock is released first).
UpdateResult updateVersion(const UpdateOptions& options = {});

// The stored version: versao_bd of the parameter row; 0 when there is no row or it cannot be
// read.
int storedVersion();

// ---- Database maintenance ("&Manutenção BD (Vacuum)")

inline constexpr std::string_view kVacuumQuestion =
    "A operação de manutenção do banco de dados (Vacuum) pode ser demorada dependendo do "
    "tamanho das tabelas! Deseja executar neste momento???";
inline constexpr std::string_view kVacuumQuestionCaption = "LEIA COM ATENÇÃO!";
inline constexpr std::string_view kVacuumStatement = "VACUUM ANALYZE;";
inline constexpr std::string_view kVacuumDoneText = "Fim da manutenção...";
inline constexpr std::string_view kVacuumDoneCaption = "Aviso";

// Asks kVacuumQuestion (Yes/No, No the default); on Yes runs kVacuumStatement on tav00's
// connection outside any transaction under the wait cursor (platform::ui::WaitCursor), then
// shows kVacuumDoneText, or, when the server refused the statement, the server's message under
// the same caption and icon. On No nothing is sent.
void maintainDatabase();

// ---- External conversion ("Converte &BD")

// The program's name: the original "convbd.exe" without its extension.
inline constexpr std::string_view kExternalConversionProgram = "convbd";
inline constexpr std::string_view kExternalConversionFailedCaption = "Aviso";

// The command that runs the external conversion program: "./convbd" when the working folder
// holds an executable of that name, else "convbd" to be looked up on PATH.
std::string externalConversionCommand();

// Runs the external conversion program directly (never through a shell) and waits until it
// ends; its exit code is not examined. When it cannot be started at all, says so in a message
// ("Aviso", warning icon) instead of failing silently. Returns whether it was started.
bool runExternalConversion();

}  // namespace version_update
