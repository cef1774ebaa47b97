// The database connection: a thin RAII wrapper over one libpq connection, and the helpers that
// turn values into SQL text (TXTSQL, DTSQL, ZEROISNULL). Nothing here builds statements from
// data by itself; callers that do must pass every data text through TXTSQL.
//
// Design notes (Connection)
//  1. A Connection is either closed (no PGconn) or open on exactly one server session; open()
//     and close() are the only state changes, and a failed open() leaves it closed.
//  2. The session speaks UTF-8 (client_encoding), so every text crossing it is UTF-8; legacy
//     cp1252 texts are converted before they get here.
//  3. Every result is cleared on every path, and a call reads results until none are left, so
//     the connection is always ready for the next statement.
//  4. Notices (a second BEGIN's warning, say) never reach the terminal: they go to the handler
//     set with setNoticeHandler(), or nowhere. The handler runs on the thread whose statement
//     drew the notice, while that thread holds the connection (note 5).
//  5. Threads. One thread at a time holds the connection; the others wait in Use's constructor,
//     first come first served. A thread holds it while one of its Uses lives and, once its last
//     Use has ended, for as long as the session stays inside a transaction (open or failed): the
//     thread that sent BEGIN keeps the connection until its COMMIT or ROLLBACK (and a thread
//     with pipelined statements in flight until they are read: note 10), so no other
//     thread's statement ever lands in its transaction, whichever call (execute, a record file,
//     a pass-through) the transaction's statements travel by. Holding is re-entrant. open(),
//     close(), execute(), query(), QUERYSQL() and setNoticeHandler() take a Use themselves; a
//     caller of handle() takes one for as long as it uses the PGconn, and a caller whose
//     statements must follow each other with no other thread's between them (outside a
//     transaction) holds one Use across them.
//  6. A thread that ends while it holds the connection (a transaction it never ended) has that
//     transaction rolled back and the connection released as it exits, with one line on
//     standard error: its work is lost, but the others never wait for it forever.
//  7. No wait is ever cut short: a timeout would have to drop the waiting thread's statement
//     or the holder's work. So a thread holding the connection must never wait for a thread
//     that may be waiting for the connection. In particular no thread shows a window (which
//     waits for the GUI thread) inside a transaction or under a Use, and the GUI thread keeps
//     no transaction open across a window.
//  8. tenure() changes each time the connection passes from no thread to one: a transaction
//     lies within one tenure, so the SQL record-file driver tells its own transaction from a
//     later one on the same session.
//  9. close() and the destructor wait, like any use, until no other thread holds the
//     connection. Moving a connection, and any use of a moved-from one (which is closed), is
//     for one thread while no other uses either.
//
// Design notes (pipelined statements)
// 10. sendPipelined() sends a statement with its values as parameters in libpq's pipeline mode
//     and returns before the server answers; the connection enters pipeline mode at the first
//     and leaves it at settlePipeline(). In between, only the holding thread sends, and only
//     through sendPipelined(): execute(), query() and QUERYSQL() settle the pipeline first, so
//     a statement whose answer is needed always sees every row sent before it.
// 11. A statement text is prepared once per session and parameter types (a "shape") and then
//     only executed; a NULL parameter fits any prepared type. The prepared statements live as
//     long as the session: open() and close() forget them. A Parse the server skipped (after a
//     failure in the same batch) is forgotten too, so no name is ever used unprepared.
// 12. Results are read a batch behind the sending (kPipelineBatch statements per sync, at most
//     two batches unread), so the server works while the client builds the next rows and the
//     results waiting in the socket stay small whatever the number of rows.
// 13. The first failure is kept with the tag its statement was sent with (the caller's label
//     of the row); the statements after it up to their sync are skipped by the server, and
//     the session's transaction is failed. sendPipelined() refuses more statements while a
//     failure is kept; takePipelineFailure() hands it over once.
//
// Design notes (statements with parameters, units of work)
// 14. runStatement(), runUnderSavepoint() and the unit-of-work calls are the one layer every
//     subsystem that talks libpq directly (the SQL record-file driver, the security store, the
//     security service) builds on, so that reading a result is written once. They work on the
//     PGconn of a connection the calling thread holds (note 5) with nothing pipelined in
//     flight (note 10; settlePipeline() first), send values as text parameters, never inside
//     the statement text, and read and clear every result before they return.
// 15. A unit of work is a transaction of its own when the session is outside one and a
//     savepoint inside the caller's (open, not failed): its failure then undoes only itself,
//     and its end neither commits nor aborts the caller's work. The caller names the
//     savepoint, so units of different subsystems nest (a record-file create inside a security
//     store create). beginWork() and commitWork()/rollbackWork() make one, for a unit that
//     spans calls; Work is the same for one scope, rolled back unless committed. A unit never
//     starts inside a failed transaction: the server refuses the BEGIN and beginWork() says so.
// 16. runUnderSavepoint() gives a single statement that protection without a second round
//     trip: inside a transaction the savepoint, the statement and the release travel together
//     in pipeline mode, and only a failure costs another trip, back to the savepoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.h"

struct pg_conn;

namespace platform::sql {

// Where and as whom to connect. Empty fields are left to libpq's defaults (PGHOST and friends).
struct ConnectionSettings {
    std::string host;      // server name, address or socket folder
    std::string port;      // "5432" when empty and PGPORT unset
    std::string database;  // database name
    std::string user;      // role
    std::string password;  // never logged, never shown
};

// A libpq connection string for the settings: each value single-quoted with quotes and
// backslashes escaped, so no value (one holding ';', a quote or a blank) can add or change an
// option. Empty fields are left out. For handing a connection to another program; the
// Connection itself passes the values to libpq one by one.
std::string conninfo(const ConnectionSettings& settings);

// The outcome of a statement.
struct Status {
    bool ok = false;       // the statement (all of them, for a script) succeeded
    std::string message;   // the server's (or libpq's) error text when !ok; "" otherwise
    std::string sqlstate;  // five-character SQLSTATE when the server reported one
    explicit operator bool() const { return ok; }
};

// Rows of a query: each value is nullopt for NULL.
struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

// How many pipelined statements go between two syncs (note 12). Each sync costs a round of
// results and a flush; far fewer than a few hundred rows per sync lets the round trips show
// again, far more lets the unread results (about 30 bytes a row) and the memory for the tags
// kept grow without gaining speed.
inline constexpr std::size_t kPipelineBatch = 500;

// One parameter of a pipelined statement.
struct Parameter {
    std::string value;  // its text, as the type's input reads it; unused when null
    bool null = false;  // SQL NULL
    unsigned type = 0;  // the type's OID; 0 lets the server infer it from where it stands,
                        // as it does for a quoted literal
};

// The first pipelined statement that failed (note 13).
struct PipelineFailure {
    Status status;    // the server's (or libpq's) text and SQLSTATE
    std::string tag;  // what the statement was sent with
};

class Connection {
  public:
    using NoticeHandler = std::function<void(std::string_view notice)>;

    // What the holding of a connection is made of; defined in sql.cpp.
    struct Ownership;

    // Holds the connection for the calling thread while it lives (note 5): waits while another
    // thread holds it; at once when this thread already does. Not copyable; destroy it on the
    // thread that made it, in the reverse order of making.
    class Use {
      public:
        explicit Use(Connection& connection);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        std::shared_ptr<Ownership> ownership_;  // what is held; kept alive by the holder
    };

    Connection();
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a session (closing any open one first). On failure the connection stays closed and
    // the returned status holds libpq's text (it never includes the password).
    Status open(const ConnectionSettings& settings);
    // Ends the session; an open transaction is rolled back by the server.
    void close();
    // Whether a session is open; another thread's open() or close() may change it at once.
    bool isOpen() const { return handle() != nullptr; }

    // Runs a statement or a script of statements separated by ';'. Stops at the first failing
    // statement and reports it. A script without BEGIN/COMMIT of its own runs as one implicit
    // transaction, so a failure undoes its earlier statements too.
    Status execute(std::string_view statement);

    // Runs a query and returns all rows of its (last) result set; on failure the rows are empty
    // and *status (when given) says why.
    Rows query(std::string_view statement, Status* status = nullptr);

    // The application's QUERYSQL reading: the first column of the first row as text; "" when
    // there is no row or that value is NULL; for a statement that returns no rows, "1" (true)
    // on success and "" (false) on failure. With several result sets, the first that holds
    // rows counts.
    std::string QUERYSQL(std::string_view statement, Status* status = nullptr);

    // Sends `statement` (one statement, with $1..$n for `parameters`) in pipeline mode, without
    // waiting for its result (notes 10-12); the caller holds a Use, normally through a
    // transaction. Returns false, sending nothing, when a failure is kept (note 13): the caller
    // takes it with takePipelineFailure(). A failure of this very statement is found later, at
    // a following call or when the pipeline settles.
    bool sendPipelined(std::string_view statement, std::span<const Parameter> parameters,
                       std::string tag);
    // Reads the results of every statement in flight and leaves pipeline mode; a failure among
    // them is kept for takePipelineFailure(). Does nothing outside pipeline mode.
    void settlePipeline();
    // The kept failure, once; nullopt when none. Settles the pipeline first.
    std::optional<PipelineFailure> takePipelineFailure();
    // Statements sent by sendPipelined() whose results have not been read.
    std::size_t inFlight() const;

    // Routes the server's notices and warnings to `handler`; an empty handler discards them
    // (the default).
    void setNoticeHandler(NoticeHandler handler);

    // The libpq connection for the rare caller that needs it (COPY, say); null when closed.
    // Use it only while holding a Use (note 5).
    pg_conn* handle() const;

    // Which tenure of the connection this is (note 8). Meaningful to the holding thread only.
    std::uint64_t tenure() const;

    // How many threads wait for the connection at this moment (note 5), for diagnostics and
    // tests; it may change as soon as it is read.
    std::size_t waiting() const;

  private:
    // Lazily made again after the connection was moved from (note 9).
    Ownership& ownership();

    std::shared_ptr<Ownership> ownership_;  // session and holder; null once moved from
};

// ---- Statements with parameters and units of work (notes 14-16) ------------------------------

// A text parameter of runStatement(): nullopt is NULL.
using Value = std::optional<std::string>;
// One row of a result: each value nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

// The outcome of one statement run by runStatement() or runUnderSavepoint().
struct Result {
    Status status;          // ok, or the server's (libpq's) full text and SQLSTATE
    std::string primary;    // with !status.ok: the primary message alone, its first line, or
                            //   libpq's first line when the server gave none; it leaves out the
                            //   DETAIL, which may quote a row's values
    std::string command;    // with status.ok: the command tag ("COMMIT", "UPDATE 1")
    long affected = 0;      // with status.ok: rows inserted, updated, deleted or selected
    std::vector<Row> rows;  // with status.ok: every row of the result, in text form
    explicit operator bool() const { return status.ok; }
};

// Runs one statement with $1..$n bound to `values` as text (note 14). A statement refused, a
// broken connection or a null `conn` give !status.ok (null: "not connected to the database",
// nothing sent); a statement skipped after an earlier failure in the same pipeline says so.
// The session's transaction state is the server's: a failure inside a transaction fails it.
Result runStatement(pg_conn* conn, std::string_view statement,
                    const std::vector<Value>& values = {});

// Runs one statement so that its failure undoes nothing but itself (note 16): inside an open
// transaction under SAVEPOINT `savepoint`, released after it, or on failure rolled back to and
// released, so that the caller's transaction goes on; otherwise as runStatement(). Returns the
// statement's result, or the savepoint's when that failed (the statement was not run then).
// The connection must not be in pipeline mode: then everything fails and nothing is sent.
Result runUnderSavepoint(pg_conn* conn, std::string_view statement,
                         const std::vector<Value>& values, std::string_view savepoint);

// Starts a unit of work (note 15): SAVEPOINT `savepoint` when the session is inside an open
// transaction (*nested set true), else BEGIN (*nested false). On failure nothing is started
// and the result says why (a failed transaction refuses either).
Result beginWork(pg_conn* conn, std::string_view savepoint, bool* nested);

// Ends the unit keeping its work: RELEASE SAVEPOINT or COMMIT. A COMMIT the server answers with
// a rollback (the transaction had failed) is a failure too. On failure the unit's work is
// undone and nothing of it stays open: a savepoint is rolled back to and released, a
// transaction is over at the server already.
Result commitWork(pg_conn* conn, std::string_view savepoint, bool nested);

// Ends the unit undoing its work: ROLLBACK TO SAVEPOINT and RELEASE SAVEPOINT, or ROLLBACK.
// Failures are not reported: on a broken connection there is nothing left to undo.
void rollbackWork(pg_conn* conn, std::string_view savepoint, bool nested);

// A unit of work for one scope (note 15): begun on construction, rolled back on destruction
// unless commit() was called. Not copyable; destroy it on the thread that made it, while that
// thread still holds the connection.
class Work {
  public:
    Work(pg_conn* conn, std::string savepoint);
    ~Work();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    // Whether BEGIN or SAVEPOINT succeeded; begun() holds the server's refusal otherwise.
    bool started() const { return begun_.status.ok; }
    const Result& begun() const { return begun_; }
    // Whether the unit is a savepoint in the caller's transaction.
    bool nested() const { return nested_; }

    // Ends the unit as commitWork(); whatever the result, the destructor does nothing more.
    // Not started: returns begun() and sends nothing.
    Result commit();

  private:
    pg_conn* conn_;          // the session, held by this thread
    std::string savepoint_;  // the savepoint's name when nested
    bool nested_ = false;    // a savepoint rather than a transaction
    Result begun_;           // the outcome of BEGIN or SAVEPOINT
    bool ended_ = false;     // committed (or commit tried): nothing left to roll back
};

// The name as one SQL identifier in double quotes, a quote inside doubled, every other byte
// kept (letter case, blanks, dots and non-ASCII included), so no name can end the identifier or
// change the statement around it. An empty name gives "" (which the server refuses). A name
// holding a zero byte cannot be an identifier: callers refuse those first.
std::string quoteIdentifier(std::string_view name);

// "schema"."name" with both parts quoted, or "name" alone for an empty schema (the search
// path then decides).
std::string qualifiedName(std::string_view schema, std::string_view name);

// The text as a complete SQL string literal, to be placed in a statement unchanged: every
// character kept, trailing blanks included, quotes and backslashes escaped (E'...' form, so the
// meaning does not depend on standard_conforming_strings). A NUL character, which no database
// text can hold, becomes a blank so the literal keeps its length. With flag 1 the text is
// clipped (trailing blanks dropped) first.
std::string TXTSQL(std::string_view text, int flag = 0);

// The date as an SQL value: NULL for day 0 (no date), else a quoted ISO date ('2012-08-16').
std::string DTSQL(calendar::DayNumber day);

// A number given as text, for a column where zero means no value: NULL when the text is blank
// or a number equal to zero, the number's text when it is another number, and for any other
// text a quoted literal (TXTSQL of the clipped text), so the value can never change the
// statement around it.
std::string ZEROISNULL(std::string_view numberText);

}  // namespace platform::sql
