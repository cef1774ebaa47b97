// libpq wrapper and SQL value helpers; see sql.h for the design notes. The holding of the
// connection by one thread at a time (notes 5-8) is here too; the SQL record-file driver
// (record_file_sql.cpp) and tav00 only take Uses. Nothing here waits with a timeout.
#include "platform/sql.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/decimal.h"
#include "platform/text.h"

namespace platform::sql {

namespace {

// Every row of `result`, each value as its text, NULL as nullopt.
std::vector<Row> rowsOf(const PGresult* result) {
    const int rowCount = PQntuples(result);
    const int columnCount = PQnfields(result);
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        Row& row = rows.emplace_back();
        row.reserve(static_cast<std::size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            if (PQgetisnull(result, r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(PQgetvalue(result, r, c),
                                             static_cast<std::size_t>(PQgetlength(result, r, c))));
            }
        }
    }
    return rows;
}

void appendQuoted(std::string& out, std::string_view value) {
    out += '\'';
    for (char c : value) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
}

// Status of a failed result (or of the connection when there is no result).
Status failure(PGconn* conn, const PGresult* result) {
    Status status;
    const char* text = result ? PQresultErrorMessage(result) : nullptr;
    if (text == nullptr || *text == '\0') {
        text = PQerrorMessage(conn);
    }
    status.message = text ? text : "";
    while (!status.message.empty() &&
           (status.message.back() == '\n' || status.message.back() == ' ')) {
        status.message.pop_back();
    }
    if (result) {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        status.sqlstate = state ? state : "";
    }
    return status;
}

bool succeeded(const PGresult* result) {
    switch (PQresultStatus(result)) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_EMPTY_QUERY:
            return true;
        default:
            return false;
    }
}

// Sends `statement` and hands each result to `visit` (which must not clear it), reading until
// none are left. Returns the first failure, or success.
template <typename Visit>
Status run(PGconn* conn, std::string_view statement, Visit visit) {
    if (conn == nullptr) {
        return Status{false, "not connected to the database", ""};
    }
    std::string text(statement);
    if (!PQsendQuery(conn, text.c_str())) {
        return failure(conn, nullptr);
    }
    Status status{true, "", ""};
    while (PGresult* result = PQgetResult(conn)) {
        if (status.ok) {
            if (succeeded(result)) {
                visit(result);
            } else {
                status = failure(conn, result);
            }
        }
        PQclear(result);
    }
    if (status.ok && PQstatus(conn) == CONNECTION_BAD) {
        status = failure(conn, nullptr);
    }
    return status;
}

// Whether the session is inside a transaction, open or failed (note 5).
bool insideTransaction(PGconn* conn) {
    if (conn == nullptr) {
        return false;
    }
    const PGTransactionStatusType status = PQtransactionStatus(conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

}  // namespace

namespace {

// A statement text prepared for one list of parameter types (note 11).
struct Prepared {
    std::string name;            // the server's name of it
    std::vector<Oid> types;      // the types it was prepared with; 0: inferred by the server
    bool confirmed = false;      // the server's answer to the Parse has been read
};

// What has been sent in pipeline mode and not read yet, in the order sent.
struct InFlight {
    enum class Kind { Parse, Statement, Sync };
    Kind kind;
    std::string tag;                // a statement's tag
    Prepared* prepared = nullptr;   // a Parse's statement
};

// Hashes a statement text for the prepared statements' map whether it comes as a string or a
// view, so that finding a row's shape copies nothing.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// The pipeline of one session (notes 10-13).
struct Pipeline {
    bool active = false;                   // the connection is in pipeline mode
    std::deque<InFlight> inFlight;         // sent, not read
    std::size_t sinceSync = 0;             // statements sent since the last sync
    std::size_t syncs = 0;                 // syncs among inFlight
    std::size_t statements = 0;            // statements among inFlight
    std::optional<PipelineFailure> failure;  // the first failure, until taken
    std::unordered_map<std::string, std::vector<std::unique_ptr<Prepared>>, TextHash,
                       std::equal_to<>>
        prepared;                          // by statement text
    std::vector<const char*> values;       // the parameters of the statement being sent
    std::vector<Oid> types;                // their types
    std::uint64_t nextName = 0;            // numbers the prepared statements of the session
};

// How many shapes of one statement text a session keeps, and how many statements it prepares
// in all. A step's rows come in a handful of shapes (a NULL here or there); a text with more
// is sent unprepared rather than filling the server's memory with statements used once.
constexpr std::size_t kShapesPerText = 8;
constexpr std::size_t kPreparedPerSession = 2000;

}  // namespace

struct Connection::Ownership {
    std::mutex mutex;               // guards holder, depth, nextTicket, serving and tenure
    std::condition_variable freed;  // notified whenever holder becomes nobody
    std::thread::id holder;         // the thread holding the connection; nobody when free
    int depth = 0;                  // the holder's live Uses; 0 while it only keeps a transaction
    std::uint64_t nextTicket = 0;   // the place in line the next waiting thread gets
    std::uint64_t serving = 0;      // the place in line whose turn comes next
    std::uint64_t tenure = 0;       // note 8

    std::atomic<PGconn*> conn{nullptr};  // the session (note 1); changed only by the holder
    NoticeHandler notice;                // note 4; used only by the holder
    Pipeline pipeline;                   // notes 10-13; used only by the holder
};

namespace {

using Ownership = Connection::Ownership;

// Drops what the pipeline knows of a session that ended or broke.
void forgetPipeline(Pipeline& pipeline) {
    pipeline = Pipeline{};
}

// Keeps `status` with `tag` unless an earlier failure is kept already (note 13).
void keepFailure(Pipeline& pipeline, Status status, std::string tag) {
    if (!pipeline.failure) {
        pipeline.failure = PipelineFailure{std::move(status), std::move(tag)};
    }
}

// Forgets a prepared statement whose Parse failed or was skipped (note 11).
void forgetPrepared(Pipeline& pipeline, const Prepared* prepared) {
    for (auto& [text, shapes] : pipeline.prepared) {
        auto found = std::find_if(shapes.begin(), shapes.end(),
                                  [prepared](const auto& p) { return p.get() == prepared; });
        if (found != shapes.end()) {
            shapes.erase(found);
            return;
        }
    }
}

// Reads the results of the oldest item in flight. False when the connection gave no result
// where one was due (it broke): the pipeline is then given up, the failure kept.
bool readOldest(PGconn* conn, Pipeline& pipeline) {
    InFlight item = std::move(pipeline.inFlight.front());
    pipeline.inFlight.pop_front();
    PGresult* result = PQgetResult(conn);
    if (result == nullptr) {
        keepFailure(pipeline, failure(conn, nullptr), item.tag);
        std::optional<PipelineFailure> kept = std::move(pipeline.failure);
        forgetPipeline(pipeline);
        pipeline.failure = std::move(kept);
        return false;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (item.kind == InFlight::Kind::Sync) {
        --pipeline.syncs;
        PQclear(result);
        return true;
    }
    if (item.kind == InFlight::Kind::Statement) {
        --pipeline.statements;
    }
    if (status == PGRES_PIPELINE_ABORTED) {
        if (item.kind == InFlight::Kind::Parse) {
            forgetPrepared(pipeline, item.prepared);
        }
    } else if (!succeeded(result)) {
        if (item.kind == InFlight::Kind::Parse) {
            forgetPrepared(pipeline, item.prepared);
        }
        keepFailure(pipeline, failure(conn, result), std::move(item.tag));
    } else if (item.kind == InFlight::Kind::Parse) {
        item.prepared->confirmed = true;
    }
    PQclear(result);
    // Each statement's results end with a null result.
    while (PGresult* more = PQgetResult(conn)) {
        PQclear(more);
    }
    return true;
}

// Reads results until at most `syncs` syncs remain in flight, and all of them when 0.
void readUntil(PGconn* conn, Pipeline& pipeline, std::size_t syncs) {
    while (!pipeline.inFlight.empty() && (syncs == 0 || pipeline.syncs > syncs)) {
        if (!readOldest(conn, pipeline)) {
            return;
        }
    }
}

// Settles the pipeline of `ownership` (Connection::settlePipeline); the caller holds it.
void settle(Ownership& ownership) {
    Pipeline& pipeline = ownership.pipeline;
    PGconn* conn = ownership.conn.load();
    if (!pipeline.active || conn == nullptr) {
        return;
    }
    if (pipeline.sinceSync > 0) {
        if (PQpipelineSync(conn) == 1) {
            pipeline.inFlight.push_back(InFlight{InFlight::Kind::Sync, {}, nullptr});
            ++pipeline.syncs;
        }
        pipeline.sinceSync = 0;
    }
    readUntil(conn, pipeline, 0);
    if (pipeline.active && PQexitPipelineMode(conn) == 1) {
        pipeline.active = false;
    }
    if (pipeline.active && PQstatus(conn) == CONNECTION_BAD) {
        pipeline.active = false;
    }
}

// Set when this thread's exit has begun releasing what it holds. Trivially destructible, so it
// can be read at any point of the thread's exit, even after heldConnections is gone.
thread_local bool threadEnding = false;

// The connections this thread holds, so that its exit can release them (note 6).
struct HeldConnections {
    std::vector<std::shared_ptr<Ownership>> held;
    ~HeldConnections();
};
thread_local HeldConnections heldConnections;

// Gives the connection up; the caller is its holder with no Use left, `lock` holds the mutex.
// A transaction still open is one the holder's thread will never end (it is exiting): it is
// rolled back first (note 6). Returns with `lock` released.
void setFree(Ownership& ownership, std::unique_lock<std::mutex>& lock) {
    settle(ownership);
    PGconn* conn = ownership.conn.load();
    if (insideTransaction(conn)) {
        // Still the holder, so nobody else touches the session meanwhile; the mutex is let go so
        // that a notice handler using the connection cannot dead-lock on it.
        lock.unlock();
        PQclear(PQexec(conn, "ROLLBACK"));
        std::fputs(
            "tavolen: a thread ended inside a database transaction; the transaction was rolled "
            "back\n",
            stderr);
        lock.lock();
    }
    ownership.holder = std::thread::id();
    ownership.depth = 0;
    lock.unlock();
    ownership.freed.notify_all();
}

HeldConnections::~HeldConnections() {
    threadEnding = true;
    for (const std::shared_ptr<Ownership>& ownership : held) {
        std::unique_lock<std::mutex> lock(ownership->mutex);
        if (ownership->holder == std::this_thread::get_id()) {
            setFree(*ownership, lock);
        }
    }
}

// One more Use by this thread: waits for its turn unless it holds the connection already.
void take(const std::shared_ptr<Ownership>& ownership) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(ownership->mutex);
    if (ownership->holder == self) {
        ++ownership->depth;
        return;
    }
    const std::uint64_t ticket = ownership->nextTicket++;
    ownership->freed.wait(lock, [&] {
        return ownership->holder == std::thread::id() && ownership->serving == ticket;
    });
    ++ownership->serving;
    ownership->holder = self;
    ownership->depth = 1;
    ++ownership->tenure;
    lock.unlock();
    if (!threadEnding) {
        heldConnections.held.push_back(ownership);
    }
}

// One Use of this thread fewer: the connection is kept while Uses remain or the session is
// inside a transaction (note 5), and given up otherwise.
void letGo(const std::shared_ptr<Ownership>& ownership) {
    std::unique_lock<std::mutex> lock(ownership->mutex);
    if (ownership->holder != std::this_thread::get_id() || ownership->depth == 0) {
        return;  // released already by this thread's exit
    }
    if (--ownership->depth > 0) {
        return;
    }
    if (!threadEnding &&
        (ownership->pipeline.active || insideTransaction(ownership->conn.load()))) {
        return;  // kept until the COMMIT or ROLLBACK, or until the rows in flight are read
    }
    setFree(*ownership, lock);
    if (!threadEnding) {
        std::vector<std::shared_ptr<Ownership>>& held = heldConnections.held;
        held.erase(std::remove(held.begin(), held.end(), ownership), held.end());
    }
}

void receiveNotice(void* ownership, const char* message) {
    const Connection::NoticeHandler& notice = static_cast<Ownership*>(ownership)->notice;
    if (notice) {
        std::string_view text(message);
        while (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        notice(text);
    }
}

}  // namespace

Connection::Use::Use(Connection& connection) {
    connection.ownership();
    ownership_ = connection.ownership_;
    take(ownership_);
}

Connection::Use::~Use() {
    letGo(ownership_);
}

std::string conninfo(const ConnectionSettings& settings) {
    const std::array<std::pair<const char*, const std::string*>, 5> fields{{
        {"host", &settings.host},
        {"port", &settings.port},
        {"dbname", &settings.database},
        {"user", &settings.user},
        {"password", &settings.password},
    }};
    std::string out;
    for (const auto& [key, value] : fields) {
        if (value->empty()) {
            continue;
        }
        if (!out.empty()) {
            out += ' ';
        }
        out += key;
        out += '=';
        appendQuoted(out, *value);
    }
    return out;
}

Connection::Connection() : ownership_(std::make_shared<Ownership>()) {}

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept : ownership_(std::move(other.ownership_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        ownership_ = std::move(other.ownership_);
    }
    return *this;
}

Connection::Ownership& Connection::ownership() {
    if (!ownership_) {
        ownership_ = std::make_shared<Ownership>();
    }
    return *ownership_;
}

std::size_t Connection::waiting() const {
    if (!ownership_) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(ownership_->mutex);
    return static_cast<std::size_t>(ownership_->nextTicket - ownership_->serving);
}

pg_conn* Connection::handle() const {
    return ownership_ ? ownership_->conn.load() : nullptr;
}

std::uint64_t Connection::tenure() const {
    if (!ownership_) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(ownership_->mutex);
    return ownership_->tenure;
}

Status Connection::open(const ConnectionSettings& settings) {
    Use use(*this);
    close();
    // Values go to libpq one by one and are never parsed as a connection string.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            keys.push_back(key);
            values.push_back(value.c_str());
        }
    };
    add("host", settings.host);
    add("port", settings.port);
    add("dbname", settings.database);
    add("user", settings.user);
    add("password", settings.password);
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back("application_name");
    values.push_back("tavolen");
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (conn == nullptr) {
        return Status{false, "out of memory while connecting to the database", ""};
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        Status status = failure(conn, nullptr);
        PQfinish(conn);
        return status;
    }
    Ownership& held = *ownership_;
    forgetPipeline(held.pipeline);
    PQsetNoticeProcessor(conn, &receiveNotice, &held);
    held.conn.store(conn);
    return Status{true, "", ""};
}

void Connection::close() {
    if (!ownership_) {
        return;
    }
    Use use(*this);
    if (PGconn* conn = ownership_->conn.exchange(nullptr)) {
        PQfinish(conn);
    }
    forgetPipeline(ownership_->pipeline);
}

Status Connection::execute(std::string_view statement) {
    Use use(*this);
    settle(*ownership_);
    return run(handle(), statement, [](const PGresult*) {});
}

Rows Connection::query(std::string_view statement, Status* status) {
    Use use(*this);
    settle(*ownership_);
    Rows rows;
    Status outcome = run(handle(), statement, [&rows](const PGresult* result) {
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            return;
        }
        rows = Rows{};
        int columnCount = PQnfields(result);
        for (int c = 0; c < columnCount; ++c) {
            rows.columns.emplace_back(PQfname(result, c));
        }
        rows.rows = rowsOf(result);
    });
    if (!outcome.ok) {
        rows = Rows{};
    }
    if (status) {
        *status = std::move(outcome);
    }
    return rows;
}

std::string Connection::QUERYSQL(std::string_view statement, Status* status) {
    Use use(*this);
    settle(*ownership_);
    bool sawRows = false;
    std::string first;
    Status outcome = run(handle(), statement, [&](const PGresult* result) {
        if (sawRows || PQresultStatus(result) != PGRES_TUPLES_OK || PQnfields(result) == 0) {
            return;
        }
        sawRows = true;
        if (PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) {
            first.assign(PQgetvalue(result, 0, 0),
                         static_cast<std::size_t>(PQgetlength(result, 0, 0)));
        }
    });
    std::string answer;
    if (outcome.ok) {
        answer = sawRows ? std::move(first) : "1";
    }
    if (status) {
        *status = std::move(outcome);
    }
    return answer;
}

bool Connection::sendPipelined(std::string_view statement, std::span<const Parameter> parameters,
                               std::string tag) {
    Use use(*this);
    Pipeline& pipeline = ownership_->pipeline;
    PGconn* conn = handle();
    if (pipeline.failure) {
        return false;
    }
    if (conn == nullptr) {
        keepFailure(pipeline, Status{false, "not connected to the database", ""}, std::move(tag));
        return false;
    }
    if (!pipeline.active) {
        if (PQenterPipelineMode(conn) != 1) {
            keepFailure(pipeline, failure(conn, nullptr), std::move(tag));
            return false;
        }
        pipeline.active = true;
    }
    const int count = static_cast<int>(parameters.size());
    std::vector<const char*>& values = pipeline.values;
    std::vector<Oid>& types = pipeline.types;
    values.resize(parameters.size());
    types.resize(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        values[i] = parameters[i].null ? nullptr : parameters[i].value.c_str();
        types[i] = parameters[i].type;
    }
    // A prepared shape this row fits: every value that is not NULL has the type prepared.
    Prepared* chosen = nullptr;
    bool sent = false;
    if (count > 0) {
        auto found = pipeline.prepared.find(statement);
        if (found == pipeline.prepared.end()) {
            found = pipeline.prepared.emplace(std::string(statement), decltype(found->second)())
                        .first;
        }
        auto& shapes = found->second;
        for (const auto& shape : shapes) {
            bool fits = true;
            for (std::size_t i = 0; i < parameters.size() && fits; ++i) {
                fits = parameters[i].null || shape->types[i] == types[i];
            }
            if (fits) {
                chosen = shape.get();
                break;
            }
        }
        if (chosen == nullptr && shapes.size() < kShapesPerText &&
            pipeline.nextName < kPreparedPerSession) {
            auto prepared = std::make_unique<Prepared>();
            prepared->name = "tavolen_" + std::to_string(++pipeline.nextName);
            prepared->types = types;
            // A NULL takes the type the text's other shapes give its place, so that the next
            // rows, with a value there, fit this shape too.
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                if (parameters[i].null && !shapes.empty()) {
                    prepared->types[i] = shapes.back()->types[i];
                }
            }
            const std::string text(statement);
            if (PQsendPrepare(conn, prepared->name.c_str(), text.c_str(), count,
                              prepared->types.data()) != 1) {
                keepFailure(pipeline, failure(conn, nullptr), std::move(tag));
                return false;
            }
            chosen = prepared.get();
            pipeline.inFlight.push_back(InFlight{InFlight::Kind::Parse, tag, chosen});
            shapes.push_back(std::move(prepared));
        }
        if (chosen != nullptr) {
            sent = PQsendQueryPrepared(conn, chosen->name.c_str(), count, values.data(), nullptr,
                                       nullptr, 0) == 1;
        }
    }
    if (chosen == nullptr) {
        const std::string text(statement);
        sent = PQsendQueryParams(conn, text.c_str(), count, types.data(), values.data(), nullptr,
                                 nullptr, 0) == 1;
    }
    if (!sent) {
        keepFailure(pipeline, failure(conn, nullptr), std::move(tag));
        return false;
    }
    pipeline.inFlight.push_back(InFlight{InFlight::Kind::Statement, std::move(tag), nullptr});
    ++pipeline.statements;
    if (++pipeline.sinceSync >= kPipelineBatch) {
        if (PQpipelineSync(conn) != 1) {
            keepFailure(pipeline, failure(conn, nullptr), {});
            return false;
        }
        pipeline.inFlight.push_back(InFlight{InFlight::Kind::Sync, {}, nullptr});
        ++pipeline.syncs;
        pipeline.sinceSync = 0;
        readUntil(conn, pipeline, 1);
    }
    return true;
}

void Connection::settlePipeline() {
    Use use(*this);
    settle(*ownership_);
}

std::optional<PipelineFailure> Connection::takePipelineFailure() {
    Use use(*this);
    settle(*ownership_);
    return std::exchange(ownership_->pipeline.failure, std::nullopt);
}

std::size_t Connection::inFlight() const {
    return ownership_ ? ownership_->pipeline.statements : 0;
}

void Connection::setNoticeHandler(NoticeHandler handler) {
    Use use(*this);
    ownership_->notice = std::move(handler);
}

// ---- Statements with parameters and units of work (notes 14-16) ------------------------------

namespace {

// The first line of a message, without trailing blanks or carriage return.
std::string firstLine(std::string_view message) {
    std::string line(message.substr(0, message.find('\n')));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// The outcome of one statement from its result (null: the connection failed); clears it.
Result resultOf(PGconn* conn, PGresult* result) {
    Result out;
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        out.status = Status{true, "", ""};
        out.command = PQcmdStatus(result);
        const std::string_view tuples = PQcmdTuples(result);
        std::from_chars(tuples.data(), tuples.data() + tuples.size(), out.affected);
        out.rows = rowsOf(result);
    } else {
        out.status = failure(conn, result);
        if (status == PGRES_PIPELINE_ABORTED && out.status.message.empty()) {
            out.status.message = "not run: an earlier statement failed";
        }
        const char* primary =
            result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        out.primary = firstLine(primary != nullptr ? primary : out.status.message);
    }
    PQclear(result);
    return out;
}

Result notConnected() {
    Result out;
    out.status = Status{false, "not connected to the database", ""};
    out.primary = out.status.message;
    return out;
}

std::vector<const char*> parameterValues(const std::vector<Value>& values) {
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const Value& value : values) {
        pointers.push_back(value ? value->c_str() : nullptr);
    }
    return pointers;
}

// A statement and its values, for runTogether().
struct Queued {
    const std::string* statement;
    const std::vector<Value>* values;
};

// Runs `statements` in one round trip in libpq's pipeline mode, one result each: after a
// failure the server skips the rest, whose results say they did not run. A connection that
// cannot enter pipeline mode (it is in it already) or breaks fails them all.
std::vector<Result> runTogether(PGconn* conn, std::initializer_list<Queued> statements) {
    std::vector<Result> results;
    if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) == 1) {
        bool sent = true;
        for (const Queued& queued : statements) {
            const std::vector<const char*> values = parameterValues(*queued.values);
            sent = sent && PQsendQueryParams(conn, queued.statement->c_str(),
                                             static_cast<int>(values.size()), nullptr,
                                             values.data(), nullptr, nullptr, 0) == 1;
        }
        // The sync goes even after a failed send, so that what was queued is read and the
        // connection can leave pipeline mode.
        if (PQpipelineSync(conn) == 1) {
            // Each statement's result is followed by a null; the sync's own result ends it.
            for (std::size_t i = 0; sent && i < statements.size(); ++i) {
                PGresult* result = PQgetResult(conn);
                const bool got = result != nullptr;
                results.push_back(resultOf(conn, result));
                while (got && (result = PQgetResult(conn)) != nullptr) {
                    PQclear(result);
                }
            }
            // Whatever is left up to the sync (all of it after a failed send); a null only
            // separates results, unless the connection is gone.
            while (true) {
                PGresult* result = PQgetResult(conn);
                if (result == nullptr) {
                    if (PQstatus(conn) == CONNECTION_BAD) {
                        break;
                    }
                    continue;
                }
                const bool sync = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
                PQclear(result);
                if (sync) {
                    break;
                }
            }
        }
        PQexitPipelineMode(conn);
    }
    while (results.size() < statements.size()) {
        results.push_back(resultOf(conn, nullptr));
    }
    return results;
}

}  // namespace

Result runStatement(PGconn* conn, std::string_view statement, const std::vector<Value>& values) {
    if (conn == nullptr) {
        return notConnected();
    }
    const std::string text(statement);
    const std::vector<const char*> pointers = parameterValues(values);
    return resultOf(conn, PQexecParams(conn, text.c_str(), static_cast<int>(pointers.size()),
                                       nullptr, pointers.data(), nullptr, nullptr, 0));
}

Result runUnderSavepoint(PGconn* conn, std::string_view statement, const std::vector<Value>& values,
                         std::string_view savepoint) {
    if (conn == nullptr || PQtransactionStatus(conn) != PQTRANS_INTRANS) {
        return runStatement(conn, statement, values);
    }
    const std::string mark = "SAVEPOINT " + std::string(savepoint);
    const std::string text(statement);
    const std::string release = "RELEASE SAVEPOINT " + std::string(savepoint);
    static const std::vector<Value> none;
    std::vector<Result> results =
        runTogether(conn, {{&mark, &none}, {&text, &values}, {&release, &none}});
    if (!results[0].status.ok) {
        return std::move(results[0]);
    }
    if (!results[1].status.ok) {
        runStatement(conn, "ROLLBACK TO SAVEPOINT " + std::string(savepoint));
        runStatement(conn, release);
    }
    return std::move(results[1]);
}

Result beginWork(PGconn* conn, std::string_view savepoint, bool* nested) {
    *nested = conn != nullptr && PQtransactionStatus(conn) == PQTRANS_INTRANS;
    return runStatement(conn, *nested ? "SAVEPOINT " + std::string(savepoint) : "BEGIN");
}

Result commitWork(PGconn* conn, std::string_view savepoint, bool nested) {
    if (nested) {
        Result released = runStatement(conn, "RELEASE SAVEPOINT " + std::string(savepoint));
        if (!released.status.ok) {
            rollbackWork(conn, savepoint, true);
        }
        return released;
    }
    Result committed = runStatement(conn, "COMMIT");
    if (committed.status.ok && committed.command != "COMMIT") {
        // The server answers a COMMIT of a failed transaction with a rollback.
        committed.status = Status{false, "the transaction failed and was rolled back", ""};
        committed.primary = committed.status.message;
    }
    return committed;
}

void rollbackWork(PGconn* conn, std::string_view savepoint, bool nested) {
    if (nested) {
        runStatement(conn, "ROLLBACK TO SAVEPOINT " + std::string(savepoint));
        runStatement(conn, "RELEASE SAVEPOINT " + std::string(savepoint));
    } else {
        runStatement(conn, "ROLLBACK");
    }
}

Work::Work(PGconn* conn, std::string savepoint) : conn_(conn), savepoint_(std::move(savepoint)) {
    begun_ = beginWork(conn_, savepoint_, &nested_);
}

Work::~Work() {
    if (started() && !ended_) {
        rollbackWork(conn_, savepoint_, nested_);
    }
}

Result Work::commit() {
    if (!started()) {
        return begun_;
    }
    ended_ = true;
    return commitWork(conn_, savepoint_, nested_);
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

std::string qualifiedName(std::string_view schema, std::string_view name) {
    return schema.empty() ? quoteIdentifier(name)
                          : quoteIdentifier(schema) + "." + quoteIdentifier(name);
}

std::string TXTSQL(std::string_view text, int flag) {
    std::string clipped;
    if (flag == 1) {
        clipped = text::clip(text);
        text = clipped;
    }
    std::string out;
    out.reserve(text.size() + 4);
    out += "E'";
    for (char c : text) {
        switch (c) {
            case '\'':
                out += "''";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += ' ';
                break;
            default:
                out += c;
        }
    }
    out += '\'';
    return out;
}

std::string DTSQL(calendar::DayNumber day) {
    if (day == 0) {
        return "NULL";
    }
    return "'" + calendar::formatIso(day) + "'";
}

std::string ZEROISNULL(std::string_view numberText) {
    std::string clipped = text::clip(numberText);
    std::size_t start = clipped.find_first_not_of(' ');
    if (start == std::string::npos) {
        return "NULL";
    }
    std::string trimmed = clipped.substr(start);
    if (std::optional<Decimal> number = Decimal::parse(trimmed)) {
        return number->isZero() ? "NULL" : trimmed;
    }
    return TXTSQL(trimmed);
}

}  // namespace platform::sql
