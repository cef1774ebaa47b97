// The skeleton every conversion step is built on: the run's state (status line, progress,
// id offset, statement buffer), the company guard, the id offset, the guarded open of a legacy
// file, the transaction, the value rules of the row statements, the pass-through with its halt,
// the sequence reset and the checked commit. Most steps are one TableStep (a table of columns,
// as the step's description lists them) given to runTableStep(); the pieces are public for steps
// of another shape. CONVERTEDADOS (conversion.h) starts a run around each step; the steps live in
// main/steps/. Nothing here shows a window itself: a run paints through its RunView.
//
// Design notes
//  1. A run belongs to the thread that started it (RunScope); the pieces below act on the
//     calling thread's run and throw std::logic_error when there is none. A step and its
//     sub-steps share the run: the caption and the record count change per (sub-)step, the id
//     offset is the step's.
//  2. A step's rows are one database transaction: "BEGIN;" before the first row, "COMMIT;"
//     after the sequence reset and the sub-steps. Every halt of a step rolls the open
//     transaction back before the program ends, so nothing of the step stays even where the
//     connection outlives the halt (a test, a host that catches it).
//  3. Statements are sent whole, whatever their length: the application's statement buffer held
//     4999 characters and cut longer statements, which a long text field could reach; a cut
//     statement fails or, worse, stores a cut value. The buffer is one std::string reused for
//     every row.
//  4. Progress is counted per record (1..999, then 1 again); the view is painted at most
//     kPaintsPerSecond times a second and always at a caption change and at the end of a file,
//     so painting never dominates a large conversion. The progress observer (conversion.h) is
//     told about every record.
//  5. A step that commits records itself as applied in the same transaction (a row of
//     tavolen.conversao_etapa with the company and its counts, commitTransaction) and, when the
//     version update runs it, moves the stored version there too (CommitStatement): its rows,
//     the record of it and the version commit together or not at all. A crash between the
//     COMMIT and a separate save can therefore never run a step twice, and `tavolen migrate
//     --step` and the version update read that record before running a step again.
//  6. Every statement a step sends besides "BEGIN;" is checked: rows (executeRow), statements
//     around them (executeOrHalt), look-ups (queryOrHalt), record-file adds (addOrHalt), the
//     savepoint of an attempt the step may undo (attemptOrUndo). A failure halts with the
//     server's or driver's text and the step's label; the label names the legacy record
//     wherever there is one.
//  7. A step that changes a legacy file in place (LegacyChange) writes to two stores with no
//     two-phase commit between them. The order is fixed: the database first, its record of the
//     step marked "legacy files pending" with the step's offset; each legacy file carries a mark
//     of that record inside its own transaction and commits next; the record's flag is cleared
//     last. A crash after the database COMMIT leaves the flag set: the next run of the step
//     finds it (unfinishedRun), writes no row, and changes only the legacy files that lack the
//     mark, with the recorded offset; then clears the flag. So no file is changed twice and none
//     is left unchanged, whatever point the crash hit. The version update and `tavolen migrate
//     --step` run such a step again instead of taking it as applied.
//  8. A step that changes a file of the shared library in place (SharedSource: the purchase
//     entries, their items) changes rows of the database: the record-file driver sends each of
//     its statements on the one connection, under a savepoint of the transaction the step began
//     (platform/record_file_sql.cpp note 5). Those changes commit with the step's rows and
//     record, and a halt rolls them back with the rest, so such a step opens no record-file
//     transaction of its own (inside the step's it would only be one more savepoint), and a
//     rerun finds the file changed once, or not at all.
//  9. Row statements carry their values as parameters (RowStatement, ValueList): the text sent
//     has $1..$n where the values go, is prepared once per session and shape (platform/sql.h
//     note 11), and no value is ever quoted into it. Each value keeps the type its literal had
//     (an integer, a numeric, or the untyped quoted kind the server types from its column), so
//     a row stores exactly what its literal statement stored. A decimal value is always a
//     numeric, although its literal reads as an integer when it has no fraction ("100"): a
//     bare value stores the same either way (an integer column takes 100 from both), and a
//     column's values then keep one type, so its rows keep one prepared shape instead of one
//     per pattern of whole and fractional amounts. A literal the step chooses per row ('E' or
//     'C', null or a value) becomes a parameter too; a constant, the same in every row of the
//     statement (ValueList::constant(): a column written as null or 0 whatever the record),
//     and any other SQL (an expression) stay in the text: the server then reads them once, when
//     it prepares the statement, instead of taking and converting a value for each row, and
//     they store what their literal stored, being that literal.
//     The literal statement is still built, for the statement observer alone, when one is set:
//     tests and the benchmark see the very statements the rows stand for.
// 10. Within a PipelinedRows (runTableStep's rows, a step's own loop) executeRow() sends its row
//     without waiting for the answer, tagged with its label (the legacy id); outside one it
//     waits, as every other statement does. Every other piece that sends or reads (a look-up,
//     a guard, a statement around the rows, a record file of the database, the COMMIT) first
//     reads the answers of the rows in flight, and a row that failed halts the step there with
//     the server's text and that row's label; the rows sent after it were skipped by the
//     server, and the halt rolls the step back (note 2). So a step writes and halts as it did
//     row by row, only later. A record of the database read from the rows its file fetched
//     already needs no answer and leaves the rows in flight; a read that fails settles them
//     first, since a failed row makes the next fetch fail too.
// 11. A per-record look-up on a table the step does not change may be answered from a
//     LookupSet read once before the rows, so that it no longer stops the pipelined rows to
//     wait for the server. The set answers exactly as the per-record query would, for a key
//     column compared exactly (text, varchar; not char(n)) and unique. A table the step writes
//     (its own rows, or rows a trigger adds) keeps its per-record query, since a set read before
//     would miss what the step adds, unless the rows asked for can only be the step's own: then
//     the step answers from what it wrote (step 486's items of the lists it wrote).
// 12. A native legacy file's structure check (SQLite's quick check, once per file in a run,
//     started when the step opens the file: LegacySource, LegacyChange) runs on a thread of its
//     own while the step reads the file and sends its rows, so the server no longer waits for
//     it. Every legacy file a step opens is checked, the files it only looks records up in
//     (402's carriers) as well as the one it reads through: a damaged page that no look-up
//     reaches, or a look-up answered from a damaged page, would otherwise convert silently. Its finding is awaited
//     before the step commits (commitTransaction) and when the step ends (CONVERTEDADOS), and a
//     finished check is looked at every 256 records read; a damaged file then halts the step
//     with its own text, before anything of the step is committed. Every halt of the run waits
//     for the checks first and takes the text of a damaged file over its own: the check would
//     have halted the step before anything else went wrong, had it run first.
// 13. A step that writes many rows may set aside, for its own transaction, what the server would
//     otherwise do for every row although the step makes it pointless: triggers that check or
//     derive (switchTriggers) and foreign keys to rows the step itself just wrote
//     (setForeignKeysAside: dropped under a savepoint, added back with their own definitions
//     and checked once over their whole tables before the commit). Both are statements of the
//     step's transaction, so a halt or a crash leaves them as they were; the keys are set aside
//     only when every table involved can be locked at once without waiting, so no workstation
//     ever reads the tables while their keys are away.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/calendar.h"
#include "platform/decimal.h"
#include "platform/record_file.h"
#include "platform/sql.h"

namespace tav00 {
class SharedFile;
}

namespace conversion {

namespace rf = platform::rf;

// ---- Row statements -----------------------------------------------------------------------------

// A row statement under construction (note 9): its text with $n where its values go, the
// values as parameters and, while a statement observer is set, the literal statement it stands
// for. Assigning a text starts a new statement; ValueList appends the values.
class RowStatement {
  public:
    // Starts a new statement with `head` (SQL text, no values); the buffers are reused.
    RowStatement& operator=(std::string_view head);
    void assign(std::string_view head) { *this = head; }
    // Appends SQL text (the statement's end, say) to the statement.
    RowStatement& operator+=(std::string_view sql);

    // The text sent: $1..$n where the values go.
    const std::string& shape() const { return shape_; }
    // The values of $1..$n.
    std::span<const platform::sql::Parameter> parameters() const {
        return {parameters_.data(), used_};
    }
    // Whether the literal statement is being built (a statement observer was set when the
    // statement started); text() is empty otherwise.
    bool keepsText() const { return keepText_; }
    // The statement with its values written in as literals.
    const std::string& text() const { return text_; }

  private:
    friend class ValueList;
    // A new parameter slot, its place written into the text ($n); its string keeps its memory
    // from earlier rows.
    platform::sql::Parameter& nextParameter();

    std::string shape_;                                   // the text sent
    std::vector<platform::sql::Parameter> parameters_;   // slots; the first used_ are this row's
    std::size_t used_ = 0;                                // parameters of this row
    std::string text_;                                    // the literal statement (keepText_)
    bool keepText_ = false;                               // an observer wants to see it
};

// ---- The run ------------------------------------------------------------------------------------

// The state of one CONVERTEDADOS call, cleared at each call.
struct RunState {
    int code = 0;             // the step code being run
    std::string V_ACAO;       // the caption of the running (sub-)step
    int PERC = 0;             // progress value: 0 at the start, then 1..999 per record
    std::int64_t offset = 0;  // id offset added to legacy ids (note 1)
    RowStatement statement;   // the statement buffer (notes 3 and 9)
    long records = 0;         // records read since the caption was stored
    long recordsRead = 0;     // legacy records read by the step and its sub-steps (note 5)
    long rowsWritten = 0;     // rows the step's statements and adds wrote (note 5)
    long recordsSkipped = 0;  // records a per-record check left out (note 5)
    std::map<std::string, long> skippedWhy;  // recordsSkipped by reason (the run's summary)
    bool committed = false;   // commitTransaction() committed the step
    std::set<std::string> structureChecked;  // native legacy files whose structure was checked
};

// A step's earlier run whose database side committed while a legacy file it changes may not
// have (note 7).
struct UnfinishedRun {
    std::int64_t record = 0;  // its row in tavolen.conversao_etapa
    std::int64_t offset = 0;  // the id offset it used
};

// Where a run shows itself: the wait window of CONVERTEDADOS, or nothing.
class RunView {
  public:
    virtual ~RunView() = default;
    virtual void showCaption(std::string_view caption) = 0;
    virtual void showProgress(int value) = 0;
};

// How often the view is painted at most while records are counted (note 4). A screen refresh is
// 60 a second; painting more often shows nothing more and costs a repaint of the window each
// time, while fewer than about 20 makes the bar visibly jump.
inline constexpr int kPaintsPerSecond = 30;

// Starts a run of `code` on the calling thread with a clear state, painting on `view` (may be
// null); ends it on destruction. Runs do not nest on one thread (std::logic_error).
class RunScope {
  public:
    RunScope(int code, RunView* view);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

// The calling thread's run (note 1).
RunState& runState();

// Step 1: stores the caption (cut to the 99 characters the status line shows), starts the
// record count at 0, paints it and tells the progress observer.
void setCaption(std::string_view caption);

// Step 7.2: one record more: the progress value grows by 1 and goes back to 1 when it reaches
// 1000; the observer is told, the view painted when its turn has come (note 4).
void countRecord();

// Paints the current caption and progress value now (at the end of a file).
void paintProgress();

// One record left out by a check of the step, for `why` (a few words: "value 0", "another
// company"): counted in recordsSkipped and in the run's summary under that reason.
void skipRecord(std::string_view why);

// Called by a TableStep's `accept` check that refuses a record for a reason of its own (it has
// more than one): the skip is counted under `why` instead of the step's `skipWhy`.
void refuseBecause(std::string_view why);

// ---- Guards and the id offset -------------------------------------------------------------------

// Company guard: sends "SELECT <keyColumn> FROM <table> WHERE id_empresa = <head office> limit 1"
// and returns true when it gives a non-empty text: the step has been converted and must end.
// A failing query counts as no rows.
bool companyGuardFinds(std::string_view table, std::string_view keyColumn);

// Numeric guard: sends `statement`; true when its result read as a number is above 0.
bool numericGuardFinds(std::string_view statement);

// The id offset for a largest existing id M: 0 when M is 0, otherwise (INT(M / base) + 1) *
// base, INT truncating toward zero, in exact decimal arithmetic (with base 10000: 1 and 9999 give
// 10000, 10000 gives 20000). A result beyond the 64-bit range (impossible for ids) gives 0.
std::int64_t idOffsetFor(const platform::Decimal& largestId, std::int64_t base = 10000);

// Step 3: sends "SELECT MAX(<keyColumn>) FROM <table>;" and stores idOffsetFor() of its result
// (an empty result counts as 0) as the run's offset.
void takeIdOffset(std::string_view table, std::string_view keyColumn, std::int64_t base = 10000);

// ---- Legacy files -------------------------------------------------------------------------------

// The calling thread's instance of the legacy file with `prefix`, named with the path bound at
// the first CONVERTEDADOS of the process (conversion.h). An unknown prefix is a programming
// error (std::out_of_range).
rf::RecordFile& legacyFile(std::string_view prefix);

// Binds every legacy file to its path in the directory record, once per process; later calls do
// nothing. Halts (exit code 1) with the reason when the directory record cannot be loaded.
void bindLegacyPaths();

// A legacy file open for one step (step 4 and 11): opened with the guarded open (create 1,
// quiet 0, shared) through the file-upgrade kit, read in physical order, closed on destruction.
class LegacySource {
  public:
    // Opens the file. When the open leaves an error code (52 included: the file was open
    // already), halts with "Erro " + code + " ao abrir " + `openName` and exit code 1; the path
    // follows in parentheses when `openName` is not the path itself, and stands alone when
    // `openName` is empty. Starts the file's structure check (note 12). A file the open had to create (it was missing) is reported to the observer of
    // conversion.h before the step goes on.
    explicit LegacySource(std::string_view prefix, std::string_view openName = {});
    // The same for a file that is not in the directory record (declared by its step, such as a
    // table of the database read through the SQL driver): the thread's instance of `decl`
    // named `name`.
    LegacySource(const rf::FileDecl& decl, std::string_view name, std::string_view openName);
    ~LegacySource();
    LegacySource(const LegacySource&) = delete;
    LegacySource& operator=(const LegacySource&) = delete;

    // Reads the next record in physical order into record(); false at the end of the file. A
    // read that fails for another reason (a damaged file) halts with "Erro " + code + " ao ler "
    // + path and the runtime's text, exit code 1, rather than end the step early and commit part
    // of the file as if it were all of it. So does an end reached after fewer records than the
    // file counts when reading starts: a damaged page can end a scan early without an error.
    bool next();
    const rf::Record& record() const { return file_.record(); }
    rf::Record& record() { return file_.record(); }
    const std::string& path() const { return file_.name(); }
    // The open file, for a step that also reads it by key before reading it in order.
    rf::RecordFile& file() { return file_; }

  private:
    rf::RecordFile& file_;   // the thread's instance of the legacy file
    bool started_ = false;   // the physical order has been set
    std::int64_t counted_ = 0;  // records the file counted when reading started
    std::int64_t read_ = 0;     // records read since
};

// A legacy file the step changes in place, committed after the database (note 7): opened with
// the guarded open like a LegacySource, with a record-file transaction begun on it. The step
// reads and puts its records through file(); commitTransaction() commits it in its turn. What
// is not committed when the object goes is rolled back; the file is closed.
class LegacyChange {
  public:
    // Halts with "Erro <code> ao abrir <openName or path>" when the open leaves an error, and
    // with "Erro <code> ao bloquear <path>: <text>" when the file's write lock is not had within
    // kLegacyLockSeconds. Only inside a run; changes register with it.
    explicit LegacyChange(std::string_view prefix, std::string_view openName = {});
    ~LegacyChange();
    LegacyChange(const LegacyChange&) = delete;
    LegacyChange& operator=(const LegacyChange&) = delete;

    rf::RecordFile& file() { return file_; }
    // True when this run completes an unfinished one (unfinishedRun) and this file holds that
    // run's changes already: the step must leave it as it is.
    bool alreadyChanged();

    // Used by commitTransaction(): writes the mark of the step's record; commits.
    void mark(std::int64_t record);
    void commit();

  private:
    rf::RecordFile& file_;         // the thread's instance of the legacy file
    rf::Transaction transaction_;  // begun by the constructor
};

// How long a step waits for the write lock of a legacy file it changes: another workstation's
// program may be writing it for a moment; one that keeps it longer must be closed first.
inline constexpr int kLegacyLockSeconds = 10;

// The unfinished earlier run of the running step (note 7), read once per run; nullopt when there
// is none. A step that changes legacy files asks before it writes anything: with one, it writes
// no row and changes (with the recorded offset) only the files not alreadyChanged().
std::optional<UnfinishedRun> unfinishedRun();

// For tests: called after the database COMMIT of a step with legacy files (stage 1) and after
// their commits (stage 2), before the record's flag is cleared; it may throw to stand for a
// crash at that point. An empty hook removes it.
void setBetweenCommitsHook(std::function<void(int stage)> hook);

// A copy of the system parameter record ($tavolenp, the first row: city, state, last note
// number and series, company), opened for the call when nobody has it open. A record of blank
// values when the table has no row. Halts with the runtime's text when it cannot be read.
rf::Record parameterRecord();

// A file of the shared library (support/tav00: a table of the database read as a record file)
// that a step reads in file order and may change in place (note 8): one use of the file for the
// step, opened by the guarded open (the file's create flag, quiet 0, shared) when nobody has it
// open; released when the object goes.
class SharedSource {
  public:
    // The guarded open ends the program itself on most failures (exit code 3); an error code it
    // leaves set (52 included) halts with "Erro <code> ao abrir <table>". Only inside a run.
    explicit SharedSource(tav00::SharedFile& shared);
    ~SharedSource();
    SharedSource(const SharedSource&) = delete;
    SharedSource& operator=(const SharedSource&) = delete;

    // Reads the next record in file order into record(), counted in recordsRead; false at the
    // end. Any other failure halts as nextOrHalt() does.
    bool next();
    rf::Record& record() { return file().record(); }
    rf::RecordFile& file();

  private:
    tav00::SharedFile& shared_;  // the file and its use counter
    bool started_ = false;       // the file order has been set
};

// The next record of `file` in its current order: true when read, false at the end (33). Any
// other failure (a lost connection, a stored value that does not fit its field) halts with
// "Erro <code> ao ler <name>: <text>" + `label`, rather than end the step early and commit part
// of its work as if it were all of it.
bool nextOrHalt(rf::RecordFile& file, std::string_view label);

// Get by `key`: true when found, false when no record has the buffer's key values (35). Any
// other failure (a damaged file: 36, 46; a lost connection) halts as nextOrHalt() does, rather
// than take a record that could not be read for a missing one. Like nextOrHalt(), a get that
// succeeds leaves the rows in flight; a failed one settles them first (note 10).
bool getOrHalt(rf::RecordFile& file, std::string_view key, std::string_view label);

// Halts on the record-file operation on `file` that just failed: "Erro <code> ao <doing>
// <name>: " + the file error message + `tail`, `doing` being "ler" or "gravar". A step's own
// halt text (the file error message + "/OS-1") thus stays whole at the end, and the halt names
// the file it is about. The rows in flight are settled first: a failed row halts with its own
// text instead (note 10).
[[noreturn]] void haltOnFile(const rf::RecordFile& file, std::string_view doing,
                             std::string_view tail);

// Writes the record buffer of `file` back over the record last read (a shared SQL file, inside
// the step's transaction: note 8); on failure halts with "Erro (<code>) ao gravar " + `what` +
// "! " + the file error message + `label`. A record written is counted in rowsWritten.
void putOrHalt(rf::RecordFile& file, std::string_view what, std::string_view label);

// ---- The transaction and the statements ---------------------------------------------------------

// Step 5: sends "BEGIN;" through QUERYSQL. The session must be inside a live transaction
// afterwards (a sub-step's second "BEGIN;" only draws a warning); otherwise the step halts with
// "A conversão não pôde começar: " and the reason, before any row is sent.
void beginTransaction();

// Step 7.5: sends the run's statement buffer (note 9), shown to the statement observer as its
// literal statement. On failure halts (exit code 1) with the server's message immediately
// followed by label() (the row label and ids). Inside a PipelinedRows the row is only sent, and
// its failure halts at the next piece that reads an answer (note 10). A row sent is counted in
// rowsWritten.
void executeRow(const std::function<std::string()>& label);

// The same for a statement of the buffer that is not a row of the step (an update clearing a
// value of earlier rows before a row goes in): sent and checked as a row, not counted.
void executeStatement(const std::function<std::string()>& label);

// While one lives, the calling thread's run pipelines its rows (note 10). Its end reads the
// answers of the rows still in flight; a failure among them is kept for the next piece, which
// halts on it (a destructor cannot). Objects may nest. Only inside a run.
class PipelinedRows {
  public:
    PipelinedRows();
    ~PipelinedRows();
    PipelinedRows(const PipelinedRows&) = delete;
    PipelinedRows& operator=(const PipelinedRows&) = delete;
};

// Reads the answers of the rows in flight (note 10); halts on a failed one with the server's
// message and that row's label. Every piece below that sends or reads calls it first; a step
// reading the database another way calls it itself.
void settleRows();

// A statement of the step that is not a row (switching a constraint or a trigger, a clean-up)
// through the pass-through; on failure halts with the file error message + `label`.
void executeOrHalt(std::string_view statement, std::string_view label);

// Runs `attempt` (statements of the step through the pass-through, reporting success) as a unit
// of work inside the step's transaction (platform/sql.h note 15): kept when it returns true;
// when it returns false, undone back to where it began while the step's transaction goes on, so
// the step can carry on the way it would have without trying. Returns what `attempt` returned.
// The savepoint's own statements are not shown to the statement observer. Halts with the
// server's message + `label` when the unit cannot be begun or kept. Only inside the step's
// transaction and outside a PipelinedRows.
bool attemptOrUndo(std::string_view savepoint, const std::function<bool()>& attempt,
                   std::string_view label);

// A look-up whose answer the step needs: the QUERYSQL reading of `statement` ("" for no row).
// A statement the server refuses halts with its message + `label`, instead of reading as "no
// row" and converting on a wrong answer.
std::string queryOrHalt(std::string_view statement, std::string_view label);

// The answers of a per-record look-up, read once (note 11).
class LookupSet {
  public:
    // Sends `statement`, which gives rows of (key, answer), through queryOrHalt's checks: a
    // refused statement halts with the server's message + `label`.
    LookupSet(std::string_view statement, std::string_view label);
    // What QUERYSQL of "... WHERE <key column>=" + TXTSQL(key) would read: the answer of the row
    // whose key is `key` exactly (a NUL in it read as a blank, as TXTSQL writes it), "" when
    // there is none or its answer is NULL.
    std::string_view find(std::string_view key) const;

  private:
    std::unordered_map<std::string, std::string> answers_;  // by key; NULL answers as ""
};

// Adds the record buffer of `file` (a shared SQL file, inside the step's transaction); on failure
// halts with the file error message + `label`. A row added is counted in rowsWritten.
void addOrHalt(rf::RecordFile& file, std::string_view label);

// A statement the version update adds to the transaction of the step it runs (note 5): set for
// the lifetime of this object on the calling thread and sent, checked, by commitTransaction()
// just before "COMMIT;". Objects do not nest.
class CommitStatement {
  public:
    explicit CommitStatement(std::string statement);
    ~CommitStatement();
    CommitStatement(const CommitStatement&) = delete;
    CommitStatement& operator=(const CommitStatement&) = delete;
};

// Step 8: sends "SELECT setval('<table>_<keyColumn>_seq', (SELECT MAX(<keyColumn>) FROM
// <table>), true);" through the pass-through; on failure halts with the file error message +
// `label`.
void resetSequence(std::string_view table, std::string_view keyColumn, std::string_view label);

// How long a statement of a step waits for a lock another session holds (a row of an order
// another workstation is editing) before it fails and the step halts with the server's text.
// Waiting without end would leave the conversion hanging with no word; a few seconds ride out
// a moment's save elsewhere.
inline constexpr int kLockWaitSeconds = 5;

// Sends "SET LOCAL lock_timeout = '<kLockWaitSeconds>s';" inside the step's transaction
// (checked); for steps that update rows other workstations may be working on.
void limitLockWaits();

// Sets the sequence of `table`'s serial `keyColumn` so that its next value is the table's
// largest id + 1 (1 for an empty table), through the pass-through; on failure halts with the
// file error message + `label`. A sequence is not transactional: a run killed after drawing
// from it leaves it advanced, and the rerun would number its rows differently from an
// uninterrupted run. Sent by a step that lets the database number its rows, after "BEGIN;".
void restartSequence(std::string_view table, std::string_view keyColumn, std::string_view label);

// Step 10: records the step as applied (note 5: a row of tavolen.conversao_etapa with the run's
// company and counts), sends the version update's CommitStatement when there is one, then
// "COMMIT;" through QUERYSQL, and makes sure it committed: the session must have been inside a
// live transaction before it and idle after it, with the COMMIT accepted. The server answers
// COMMIT of a transaction that a failed statement aborted with a rollback; the step's rows would
// then be gone while the data version moves past it, so that case (and any other commit that
// did not happen) halts with exit code 1 and a message ending in `label`. A failing record or
// version statement halts the same way, before the COMMIT, leaving nothing of the step.
void commitTransaction(std::string_view label);

// Ends the program with exit code 1 and `text`, rolling back the step's open transaction first
// (note 2).
[[noreturn]] void haltStep(std::string_view text);

// Waits for the structure checks of the legacy files read so far (note 12); halts on a damaged
// one with "Erro 36 ao ler <path>: <problem>; ele está danificado (tavolen rf check <path>)".
void awaitStructureChecks();

// ---- Triggers and foreign keys set aside (note 13) ----------------------------------------------

// A trigger of a table, as ALTER TABLE names them.
struct TriggerName {
    std::string_view table;  // qualified ("gestao.nf")
    std::string_view name;   // "valida_nf"
};

// Sends "ALTER TABLE <table> DISABLE TRIGGER <name>;" for each trigger in order (ENABLE when
// `on`), each checked: a failure halts with the file error message + `label`. Inside the step's
// transaction: a halt rolls the switch back with the rows.
void switchTriggers(std::span<const TriggerName> triggers, bool on, std::string_view label);

// A foreign key set aside, to be added back as it was.
struct ForeignKey {
    std::string table;       // the referencing table, as the server names it (regclass)
    std::string name;        // quoted (quote_ident)
    std::string definition;  // pg_get_constraintdef
};

// Sets aside the foreign keys from each of `referencing` to `referenced` (note 13): reads them
// from pg_constraint, then under the savepoint "tavolen_chaves_<referenced's table name>" locks
// `referenced` and `referencing` with "LOCK TABLE ... IN ACCESS EXCLUSIVE MODE NOWAIT" and drops
// each key, as one attemptOrUndo(). Returns the keys dropped; none (the keys untouched, the
// attempt undone) when a table is in use by another session or a drop fails. A failed read of
// the keys, or of the savepoint's own statements, halts with the server's message + `label`.
std::vector<ForeignKey> setForeignKeysAside(std::string_view referenced,
                                            std::span<const std::string_view> referencing,
                                            std::string_view label);

// Adds back the keys setForeignKeysAside() dropped, each with its name and definition; the server
// checks each over its whole table, and a row that breaks one halts the step with the server's
// message + "/" + the key's table.
void addForeignKeysAgain(const std::vector<ForeignKey>& keys);

// ---- Value rules --------------------------------------------------------------------------------

// Appends the values of a row statement, separated by commas: as literals to a text, or as
// parameters to a RowStatement (note 9).
class ValueList {
  public:
    // Appends literals to `out` (which already holds the statement head).
    explicit ValueList(std::string& out) : out_(&out) {}
    // Appends parameters to `row` (which already holds the statement head).
    explicit ValueList(RowStatement& row) : row_(&row) {}

    ValueList& integer(std::int64_t value);              // plain decimal integer
    ValueList& decimal(const platform::Decimal& value);  // 12.5, 100, -3.75
    ValueList& real(double value);                       // plain notation; NULL for NaN/infinite
    ValueList& text(std::string_view value);             // TXTSQL of the whole text
    ValueList& date(platform::calendar::DayNumber day);  // DTSQL (NULL for day 0)
    ValueList& timeOfDay(platform::calendar::TimeNumber time);  // 'hh:mm'
    // 'hh:mm', or NULL for time number 0 (no time), as DTSQL writes no date.
    ValueList& timeOrNull(platform::calendar::TimeNumber time);
    ValueList& zeroIsNull(std::string_view numberText);         // ZEROISNULL
    // A one-character code where zero means none: NULL for a blank or "0", otherwise the
    // quoted literal (TXTSQL of the whole field), never a bare character in the statement.
    ValueList& zeroIsNullCode(std::string_view code);
    ValueList& literal(std::string_view sql);  // a literal chosen per row: null, 0, 'E'
    // SQL that is the same in every row of the statement (null, 0, ' ' written by the step
    // whatever the record): part of the statement's text, not a parameter (note 9).
    ValueList& constant(std::string_view sql);

  private:
    void separate();
    // A parameter of `type` holding `value` (the literal `literal` in the text form); with a
    // text, only the literal is written.
    void parameter(unsigned type, std::string_view value, std::string_view literal);
    void nullValue(std::string_view literal);
    // A literal as a parameter where it is a constant (NULL, a number, a quoted text), or
    // written into the statement's text where it is any other SQL. A number is typed as the
    // server types its literal, or always numeric with `numeric` (note 9).
    void literalValue(std::string_view literal, bool numeric);

    std::string* out_ = nullptr;   // the text written to, or
    RowStatement* row_ = nullptr;  // the row statement
    bool first_ = true;            // no value yet
};

// ---- Table steps --------------------------------------------------------------------------------

// How a column's value is made from the record.
enum class Value {
    NewId,           // the integer `field` + the run's id offset
    Integer,         // an integer field (BYTE, SHORT, LONG; DATE/TIME as their numbers)
    Decimal,         // a DECIMAL or REAL field
    Text,            // TXTSQL of the whole text field
    Date,            // DTSQL of a DATE field or a LONG holding a date number
    Time,            // 'hh:mm' of a LONG holding a time number
    TimeOrNull,      // the same, or null for time number 0 (ValueList::timeOrNull)
    ZeroIsNull,      // ZEROISNULL of a number field's text
    ZeroIsNullCode,  // ValueList::zeroIsNullCode of a one-character text field
    HeadOffice,      // $glo:id_empmatriz
    Company,         // $glo:id_empresa
    Null,            // the literal null
    Zero,            // the literal 0
    Custom,          // `custom` appends the value
};

// A value written by the step's own code: appends it to `values`; `field` is the column's field
// index (-1 when the column names none).
using CustomValue = void (*)(const rf::Record& record, int field, ValueList& values);

struct Column {
    std::string_view name;         // as the statement lists it ("\"login\"" for a quoted one)
    Value value = Value::Integer;  // how its value is made
    std::string_view field = {};   // the source field, without prefix ("ID")
    CustomValue custom = nullptr;  // with Value::Custom
};

enum class Guard {
    None,     // the step always runs
    Company,  // companyGuardFinds(table, keyColumn)
    Numeric,  // numericGuardFinds(guardStatement)
    AnyRow,   // guardStatement gives any row at all (whatever its value: an id of 0 too)
};

// One step that copies a legacy file into a table (or a sub-step of one).
// A statement sent around a step's rows, with the label its failure halts with.
struct StepStatement {
    std::string_view sql;
    std::string_view label;
};

struct TableStep {
    std::string_view caption = {};    // stored into V_ACAO
    std::string_view table = {};      // qualified target ("gestao.grupo")
    std::string_view keyColumn = {};  // its serial key ("id_grupo"): guard, MAX, sequence
    Guard guard = Guard::Company;
    std::string_view guardStatement = {};  // with Guard::Numeric
    bool idOffset = true;                  // take the offset from MAX(keyColumn) (main steps)
    bool ownOffset = false;  // a sub-step takes its own offset instead of its caller's
    std::int64_t offsetBase = 10000;       // the offset's unit (idOffsetFor)
    bool beginBeforeOpen = false;  // "BEGIN;" before the legacy file is opened, not after
    bool subStepBegins = true;     // a sub-step sends its own "BEGIN;" (main steps always do)
    bool resetsSequence = true;    // the sequence reset after the rows
    // The database numbers the rows from the key's sequence: it is restarted after "BEGIN;"
    // (restartSequence), so that a rerun after a kill numbers them as an uninterrupted run.
    bool numbersRows = false;
    std::string_view source = {};  // prefix of the legacy file ("GRU")
    // A source that is not in the directory record: its declaration and name (source unused).
    const rf::FileDecl& (*sourceDecl)() = nullptr;
    std::string_view sourceName = {};
    std::string_view openName = {};  // the name "Erro <code> ao abrir " shows; "": the path
    std::vector<StepStatement> before = {};  // after "BEGIN;" and the open, before the rows
    // Called after `before`, before the first row: reads once what the per-record checks use.
    void (*beforeRows)() = nullptr;
    std::vector<Column> columns = {};        // in statement order
    std::string_view statementEnd = ");";    // what closes the row statement
    // A check made before a record is counted at all (not in the progress, not as skipped): a
    // record it refuses is not this step's (another company's row of a shared table).
    bool (*belongs)(const rf::Record&) = nullptr;
    // Per-record check; null: every record. A record it refuses is counted as skipped, for
    // `skipWhy`.
    bool (*accept)(const rf::Record&) = nullptr;
    std::string_view skipWhy = "not accepted";
    // Changes the record as read before its row is built (a fallback date, a translated code).
    void (*prepare)(rf::Record&) = nullptr;
    // Told the id of every row written (the record's first NewId value), for a sub-step that
    // must attach only to rows of this run.
    void (*written)(std::int64_t newId) = nullptr;
    std::string (*rowLabel)(const rf::Record&) = nullptr;  // label + ids of a failing row
    std::vector<StepStatement> after = {};  // after the rows, before the sequence reset
    std::string_view resetLabel = {};  // halt label of the sequence reset ("/gestao.grupo")
    std::vector<const TableStep*> subSteps = {};  // run after the reset, inside the transaction
};

// "INSERT INTO <table> (<columns>) VALUES (": the head of the step's row statements.
std::string insertHead(const TableStep& step);
std::string insertHead(std::string_view table, const std::vector<Column>& columns);

// A row of named columns for a step of another shape than TableStep's (step 402's notes): the
// field index of every column in `decl` (-1 for a column without a field), resolved once. A
// column naming a field `decl` does not have is a mistake in the step's table
// (std::logic_error, at the step's first run).
std::vector<int> resolveFields(std::string_view table, const std::vector<Column>& columns,
                               const rf::FileDecl& decl);

// Appends the values of `columns` for `record` to `out` (which holds the statement head), as
// runTableStep writes them, with `offset` added to NewId values; `fields` from resolveFields().
// The statement's end is the caller's. Returns the first NewId value, 0 when there is none.
std::int64_t appendValues(const std::vector<Column>& columns, const std::vector<int>& fields,
                          const rf::Record& record, std::int64_t offset, RowStatement& out);

// Runs a main step: caption, guard, id offset, open, "BEGIN;", the rows, the sequence reset, the
// sub-steps, "COMMIT;" (checked), close. Halts (exit code 1) on the failures the pieces above
// describe; a guard that finds rows ends it after the guard statement alone.
void runTableStep(const TableStep& step);

// Runs a sub-step inside its caller's transaction: caption, its guard, open, its own "BEGIN;"
// when `subStepBegins` (the server warns and carries on), the rows with the caller's id offset,
// its reset when `resetsSequence`, close; no COMMIT.
void runSubStep(const TableStep& step);

}  // namespace conversion
