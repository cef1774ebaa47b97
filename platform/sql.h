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
//     set with setNoticeHandler(), or nowhere.
//  5. Not thread-safe: one thread uses a connection at a time.
#pragma once

#include <functional>
#include <optional>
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

class Connection {
  public:
    using NoticeHandler = std::function<void(std::string_view notice)>;

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a session (closing any open one first). On failure the connection stays closed and
    // the returned status holds libpq's text (it never includes the password).
    Status open(const ConnectionSettings& settings);
    void close();
    bool isOpen() const { return conn_ != nullptr; }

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

    // Routes the server's notices and warnings to `handler`; an empty handler discards them
    // (the default).
    void setNoticeHandler(NoticeHandler handler);

    // The libpq connection for the rare caller that needs it (COPY, say); null when closed.
    pg_conn* handle() const { return conn_; }

  private:
    static void receiveNotice(void* self, const char* message);

    pg_conn* conn_ = nullptr;  // open session, or null when closed (note 1)
    NoticeHandler notice_;     // where notices go (note 4); empty: nowhere
};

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
