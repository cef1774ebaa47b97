// libpq wrapper and SQL value helpers; see sql.h for the design notes.
#include "platform/sql.h"

#include <libpq-fe.h>

#include <array>
#include <utility>

#include "platform/decimal.h"
#include "platform/text.h"

namespace platform::sql {

namespace {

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

}  // namespace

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

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), notice_(std::move(other.notice_)) {
    if (conn_) {
        PQsetNoticeProcessor(conn_, &Connection::receiveNotice, this);
    }
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        conn_ = std::exchange(other.conn_, nullptr);
        notice_ = std::move(other.notice_);
        if (conn_) {
            PQsetNoticeProcessor(conn_, &Connection::receiveNotice, this);
        }
    }
    return *this;
}

Status Connection::open(const ConnectionSettings& settings) {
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
    conn_ = conn;
    PQsetNoticeProcessor(conn_, &Connection::receiveNotice, this);
    return Status{true, "", ""};
}

void Connection::close() {
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

Status Connection::execute(std::string_view statement) {
    return run(conn_, statement, [](const PGresult*) {});
}

Rows Connection::query(std::string_view statement, Status* status) {
    Rows rows;
    Status outcome = run(conn_, statement, [&rows](const PGresult* result) {
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            return;
        }
        rows = Rows{};
        int columnCount = PQnfields(result);
        for (int c = 0; c < columnCount; ++c) {
            rows.columns.emplace_back(PQfname(result, c));
        }
        int rowCount = PQntuples(result);
        rows.rows.reserve(static_cast<std::size_t>(rowCount));
        for (int r = 0; r < rowCount; ++r) {
            auto& row = rows.rows.emplace_back();
            row.reserve(static_cast<std::size_t>(columnCount));
            for (int c = 0; c < columnCount; ++c) {
                if (PQgetisnull(result, r, c)) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(
                        std::string(PQgetvalue(result, r, c),
                                    static_cast<std::size_t>(PQgetlength(result, r, c))));
                }
            }
        }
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
    bool sawRows = false;
    std::string first;
    Status outcome = run(conn_, statement, [&](const PGresult* result) {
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

void Connection::setNoticeHandler(NoticeHandler handler) {
    notice_ = std::move(handler);
}

void Connection::receiveNotice(void* self, const char* message) {
    auto* connection = static_cast<Connection*>(self);
    if (connection->notice_) {
        std::string_view text(message);
        while (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        connection->notice_(text);
    }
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
