// The application's shared library, as far as the main module relies on it: the session globals,
// the one database connection with QUERYSQL, the SQL value helpers and the pass-through `$sql`,
// the system options (CFGSISTEMA), the application log (GRAVALOG), the directory record `$diret`
// and the shared record files with their use counters. It knows no window and no conversion
// step: the conversion (main/conversion) opens the shared files through the guarded open and
// the legacy files named by the directory record; table mapping in docs/database.md.
//
// Design notes
//  1. One connection per process (connection()); every statement of QUERYSQL, the pass-through
//     and the SQL record-file driver (rf::setSqlConnection) goes through it, so "BEGIN;" and
//     "COMMIT;" sent with QUERYSQL enclose the rows sent through the pass-through. connect()
//     and disconnect() are its only state changes. It is never destroyed, so procedure threads
//     still running while the process exits never meet a destroyed connection; the server
//     rolls back what an exit leaves open.
//  2. Every statement sent through QUERYSQL or passThrough() is shown, before it is sent, to the
//     statement observer when one is set (setStatementObserver): tests and diagnostics see what
//     was sent without parsing logs. The record-file driver's own statements are not shown.
//  3. The pass-through reports failure as the record files do: error state 90 with the
//     server's SQLSTATE as the driver's code and the server's message as the driver's text,
//     which fileErrorMessage() gives back. Success clears the error state.
//  4. `$diret` and `$sql` and their use counters exist once per process; the other shared files
//     and their counters once per thread (each thread's instance is its own), as in the
//     application. A file is opened only by the user that finds its counter at 0 and closed by
//     the one that brings it back to 0 (SharedFile::use / release).
//  5. Threads. Procedures run on threads of their own and share the connection: it is held by
//     one thread at a time (platform/sql.h notes 5-7). QUERYSQL, passThrough(),
//     transactionState(), CFGSISTEMA, GRAVALOG, connect() and disconnect() each hold it for
//     their call (observer included, so it sees statements in the order they are sent); a
//     thread that leaves the session inside a transaction keeps it until its COMMIT or
//     ROLLBACK, and the others wait. A thread that ends inside a transaction has it rolled
//     back. The rule that keeps this free of deadlocks: no thread waits for the GUI thread (a
//     window, a message) inside a transaction, and the GUI thread keeps no transaction open
//     across a window. The security service holds the connection for each of its calls and
//     takes its own locks only inside it, never the other way round.
//  6. The session globals are atomics; the texts among them follow the start-up rule written
//     beside them. The statement observer and the directory record are behind locks of their
//     own, and the counters of the process-wide shared files behind the file's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/record_file.h"
#include "platform/sql.h"

namespace tav00 {

// ---- Session globals ----------------------------------------------------------------------------
// Set by the start-up and the login, read by every procedure on any thread. The numbers are
// atomics (each read or write is whole; nothing orders one against another, so a procedure that
// needs two of them consistent reads them after the start-up has set both). The texts are
// written only by the start-up (main/startup.cpp) and tests, on the frame's thread, before the
// frame's event loop runs and so before any procedure thread starts: starting a thread orders
// those writes before everything the thread does, so procedure threads read them without a
// lock. Nothing may write them while a procedure thread may be running.

namespace glo {
extern std::atomic<std::int32_t> id_empresa;    // the company the operator works in
extern std::atomic<std::int32_t> id_empmatriz;  // its head office (owner of the converted data)
extern std::atomic<std::int32_t> id_empctb;     // the company that keeps its accounts
extern std::string sistema;                     // system name, at most 10 characters
extern std::string versao;                      // program version, at most 10 characters
}  // namespace glo

extern std::atomic<std::int32_t> GlobalRequest;   // request code passed between procedures
extern std::atomic<std::int32_t> GlobalResponse;  // its answer; kRequestCancelled when cancelled
extern std::atomic<std::int32_t> GEscolha;        // kUnattended: runs without a user
extern std::string AppNameDesc;                   // application name, at most 20 characters
extern std::atomic<std::int32_t> AppNumQueue;     // security session handle

inline constexpr std::int32_t kRequestCancelled = 2;
inline constexpr std::int32_t kUnattended = 1234;

// ---- The connection -----------------------------------------------------------------------------

// The process's connection (note 1); closed until connect(). Callers that use its handle()
// hold a platform::sql::Connection::Use meanwhile (note 5).
platform::sql::Connection& connection();

// Opens connection() with `settings` (closing an open session first) and hands it to the SQL
// record-file driver. On failure the connection is closed and the status holds the reason
// (never the password). Waits while another thread holds the connection.
platform::sql::Status connect(const platform::sql::ConnectionSettings& settings);

// Closes connection(); the SQL record-file driver then has none. Shared SQL files must be
// closed first. Waits while another thread holds the connection (its transaction included).
void disconnect();

// The database settings of the application's configuration file.
inline constexpr std::string_view kConfigFile = "tavolen.cfg";
inline constexpr std::string_view kConfigSection = "Configuração";
// The server's port: always this one; a server that is a folder (starting with '/') is the
// folder of the server's socket, whose name holds the port.
inline constexpr std::string_view kDatabasePort = "5432";

struct DatabaseConfig {
    std::string database;  // "DataBase"
    std::string server;    // "Servidor": host name, address or socket folder
    std::string user;      // "Usuário"
    std::string password;  // "Senha"; never shown, logged or put on a command line
};

// Reads kConfigFile of `folder` (its name matched ignoring case; a cp1252 profile file). A
// missing file or key gives empty values.
DatabaseConfig readDatabaseConfig(const std::filesystem::path& folder = ".");

// Reads the configuration of `folder` and connects with it (port kDatabasePort). Refuses,
// without trying to connect, a missing file or a blank "DataBase", "Servidor" or "Usuário"
// (blanks would let the client library pick defaults: we must reach the database the file
// names or none); the status then names the file and key.
platform::sql::Status connectFromConfig(const std::filesystem::path& folder = ".");

// ---- Statements ---------------------------------------------------------------------------------

// The first column of the first result row as text; "" when there is no row, the value is NULL
// or the statement failed; "1" for a statement without rows that succeeded (an UPDATE, BEGIN,
// COMMIT), so its result reads as true. `flag` is accepted and ignored (callers always pass 0).
// Like every statement here, it waits while another thread holds the connection (note 5).
std::string QUERYSQL(std::string_view statement, int flag = 0);

// QUERYSQL's reading of `statement`, with *status saying whether the server accepted it: for a
// caller that must tell "no row" from "failed". Seen by the statement observer like QUERYSQL.
std::string checkedQuery(std::string_view statement, platform::sql::Status* status);

using platform::sql::DTSQL;
using platform::sql::TXTSQL;
using platform::sql::ZEROISNULL;

// The pass-through `$sql`: sends `statement` as it is, whatever its length (nothing is cut),
// and reads every result. True on success with the error state cleared; false with error state
// 90 and the server's message as the file error message (note 3). Rows it returns are dropped.
bool passThrough(std::string_view statement);

// The file error message of the last record-file operation or pass-through: the driver's text
// for error 90 (the server's message, for the pass-through), the runtime's text otherwise, ""
// after a success.
std::string fileErrorMessage();

// Sees every statement of QUERYSQL and passThrough() before it is sent (note 2); called on the
// sending thread while it holds the connection, so calls never overlap. Returns the observer it
// replaces; an empty one removes it. May be called from any thread, also from an observer; a
// call of the replaced observer that had already begun still ends (join the sending threads
// before destroying what it refers to).
using StatementObserver = std::function<void(std::string_view statement)>;
StatementObserver setStatementObserver(StatementObserver observer);

// Whether a statement observer is set: a sender that must build a statement's text for it
// alone (rows sent with their values as parameters) builds it only then.
bool statementObserved();

// Shows `statement` to the observer, for a statement sent another way than QUERYSQL or
// passThrough() (a pipelined row, in the text it stands for); the caller holds the connection.
void observeStatement(std::string_view statement);

// Where the connection's session stands between statements, as the calling thread finds it:
// waits while another thread holds the connection.
enum class TransactionState {
    Idle,     // no transaction open
    Active,   // inside a transaction that can still commit
    Failed,   // inside a transaction a failed statement aborted: its COMMIT rolls back
    Unknown,  // not connected, or the connection is lost or busy
};
TransactionState transactionState();

// ---- System options and the log ----------------------------------------------------------------

// The value (0..255) of system option `code` in tavolen.cfgsistema; 0 (off) when the option has
// no row or cannot be read.
int CFGSISTEMA(long code);

// Writes one entry into the application log (tavolen.log) with this workstation's name, the
// operator set with setLogOperator() (blank before any) and the time of the server. Texts
// longer than their columns are cut to them (an entry is better cut than lost). Returns false
// when the row could not be written.
bool GRAVALOG(std::string_view tipo, std::string_view origem, std::string_view referencia,
              std::string_view evento);

// The operator the log entries of this process name from now on: set by the start-up after the
// login and after a change of user. Safe from any thread.
void setLogOperator(std::string_view login);

// ---- The directory record -----------------------------------------------------------------------

// Loads the directory record `$diret` (layout directoryDecl(), directory.h): the path of every
// legacy file, as the settings give them now (fillDirectory). Returns false, with the reason in
// *error, and keeps the previously loaded record when a path does not fit its field.
bool loadDirectory(std::string* error = nullptr);

// True once loadDirectory() has succeeded in this process.
bool directoryLoaded();

// A copy of the loaded directory record (blank paths before the first successful load).
platform::rf::Record directoryRecord();

// ---- Shared record files ------------------------------------------------------------------------

// A record file of the shared library with its use counter (note 4).
class SharedFile {
  public:
    // Who shares one instance: the threads of the process, or only the thread that made it.
    enum class Scope { Thread, Process };

    // `name` gives the file's name at the moment it is opened (the system folder of `$diret`
    // may change between opens). `createIfMissing` is the create flag its users open it with.
    SharedFile(const platform::rf::FileDecl& decl, std::function<std::string()> name,
               bool createIfMissing, Scope scope = Scope::Thread);
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // The file itself. A process-wide file's record and position are shared by every thread
    // using it: callers that read or write it from several threads agree among themselves.
    platform::rf::RecordFile& file() { return file_; }
    int uses() const;
    bool createIfMissing() const { return createIfMissing_; }

    // One more user. When the counter is 0, names the file and calls `open` on it first (the
    // caller's guarded open, which ends the program when the file cannot be opened); once
    // `open` has returned the counter grows whatever it did, so that every use() is matched by
    // one release(). When `open` throws, the counter is left as it was. `open` runs under the
    // file's lock (another thread's use() waits for it), and for a process-wide SQL file while
    // holding the connection, which is taken before the file's lock: so `open` must not wait
    // for another thread.
    void use(const std::function<void(platform::rf::RecordFile&)>& open);

    // One user fewer; the file is closed when the counter comes back to 0. A counter at 0 stays
    // at 0.
    void release();

  private:
    platform::rf::RecordFile file_;      // the file, named at each first use
    std::function<std::string()> name_;  // its name at opening time
    bool createIfMissing_;               // the create flag of its users
    Scope scope_;                        // who shares this instance
    mutable std::mutex mutex_;           // guards uses_ and the opening and closing of file_
    int uses_ = 0;                       // users that have not released it
};

// The shared files (note 4). SQL-driver files of the application database, except `$diret`, a
// native file "diret.tps" in the system folder, and `$sql`, the pass-through, which is bound to
// a catalog table every database has: opening it only proves the connection reaches the
// database, and nothing reads or writes its rows.
SharedFile& ccusto();       // gestao.ccusto
SharedFile& colaborador();  // tavolen.colaborador
SharedFile& ctp();          // tavolen.ctp
SharedFile& detnatureza();  // tavolen.detnatureza
SharedFile& diret();        // the directory record's file, process-wide
SharedFile& empresa();      // gestao.empresa
SharedFile& entradas();     // tavolen.entradas
SharedFile& forne();        // tavolen.fornecedores
SharedFile& itens_e();      // tavolen.itens_e
SharedFile& motorista();    // tavolen.motorista
SharedFile& municipio();    // gestao.municipio
SharedFile& osreq();        // tavolen.osreq
SharedFile& pcpsetor();     // tavolen.pcpsetor
SharedFile& sql();          // the pass-through, process-wide
SharedFile& tavolenp();     // tavolen.tavolenp, the one-record system parameter file
SharedFile& veiculo();      // tavolen.veiculo

}  // namespace tav00
