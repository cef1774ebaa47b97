// The security service's store: every statement on the operators, rights and protected names
// tables and on the connection's mark, bound parameters on tav00's connection through
// platform/sql. No window, message or session here: the windows (security_service_windows.cpp)
// and the host's commands reach the store only through the functions of security_service.h.
// The tables are created by the security module (security/store.h), never here.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/calendar.h"
#include "platform/sql.h"
#include "platform/text.h"
#include "support/security_service/security_service.h"
#include "support/security_service/security_service_internal.h"
#include "support/tav00/tav00.h"

namespace security_service {

using namespace internal;

namespace {

namespace text = platform::text;

// ---- SQL ----------------------------------------------------------------------------------------

using Param = platform::sql::Value;
using Row = platform::sql::Row;

// What the store keeps of a statement's outcome (platform::sql::Result): of a failure only the
// primary message, since the server's DETAIL may quote a row's values (a login, say).
struct Result {
    bool ok = false;        // the statement succeeded
    std::string error;      // with !ok: the server's primary message, first line
    std::string sqlstate;   // with !ok: its SQLSTATE, when the server gave one
    std::vector<Row> rows;  // with ok: every row, in text form
};

// tav00's session when it is up; null otherwise.
PGconn* liveConnection() {
    PGconn* conn = tav00::connection().handle();
    return conn != nullptr && PQstatus(conn) == CONNECTION_OK ? conn : nullptr;
}

constexpr std::string_view kNotConnected = "sem conexão com o banco de dados";

Result resultOf(platform::sql::Result&& done) {
    return Result{done.status.ok, std::move(done.primary), std::move(done.status.sqlstate),
                  std::move(done.rows)};
}

// Runs one statement with its values bound as text parameters (nullopt is NULL) and reads every
// row (platform/sql.h note 14).
Result exec(const std::string& statement, const std::vector<Param>& params = {}) {
    PGconn* conn = liveConnection();
    if (conn == nullptr) {
        return Result{false, std::string(kNotConnected), "", {}};
    }
    return resultOf(platform::sql::runStatement(conn, statement, params));
}

// One unit of work around a change (platform/sql.h note 15): a savepoint when the caller has a
// transaction open already, so that the caller's work is neither committed nor aborted by ours.
// Rolled back unless committed.
class Transaction {
  public:
    Transaction() {
        PGconn* conn = liveConnection();
        if (conn == nullptr) {
            error_ = kNotConnected;
            return;
        }
        work_.emplace(conn, "security_service");
        if (!work_->started()) {
            error_ = resultOf(platform::sql::Result(work_->begun())).error;
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool started() const { return work_ && work_->started(); }
    const std::string& error() const { return error_; }

    // True when the work is committed (released, for a savepoint); else *error says why and
    // the work is undone (or was never begun).
    bool commit(std::string* error) {
        if (!started()) {
            *error = error_;
            return false;
        }
        Result done = resultOf(work_->commit());
        if (!done.ok) {
            *error = done.error;
        }
        return done.ok;
    }

  private:
    std::optional<platform::sql::Work> work_;  // the unit; empty without a session
    std::string error_;                        // why it did not start
};

// The table as an SQL name: the schema of the prefix and the table, each quoted.
std::string sqlTable(StoreTable table) {
    std::string schema = currentPrefix();
    if (!schema.empty() && schema.back() == '.') {
        schema.pop_back();
    }
    return platform::sql::qualifiedName(schema, kTableNames[static_cast<std::size_t>(table)]);
}

Outcome databaseFailure(const std::string& error) {
    return Outcome{Problem::Database, error};
}

int toInt(const std::optional<std::string>& value) {
    int number = 0;
    if (value) {
        std::from_chars(value->data(), value->data() + value->size(), number);
    }
    return number;
}

// ---- Values -------------------------------------------------------------------------------------

std::string today() {
    return std::to_string(platform::calendar::clock().today());
}

// ---- Operators (StoreLock held) ----------------------------------------------------------------

// The operators' columns every read takes, in Operator's order, and the password last.
constexpr std::string_view kOperatorColumns =
    "ope_number, ope_login, ope_firstname, ope_surname, ope_usergroup, "
    "ope_lastpasswordchangedate";

// The login behind stored value `stored` when it reads as one under `key`: at most kLoginChars
// characters without a control character. "" otherwise: a login encoded under another key
// decodes to noise, which must never match a login typed in nor be shown as one.
std::string readableLogin(const std::optional<std::string>& stored, std::string_view key) {
    std::optional<std::string> plain = stored ? decodeSecret(*stored, key) : std::nullopt;
    if (!plain || hasControl(*plain) || text::length(*plain) > kLoginChars) {
        return "";
    }
    return std::move(*plain);
}

// True when stored password `stored` reads as one under `key` (no control character). The
// decoded text is wiped before returning.
bool readablePassword(const std::optional<std::string>& stored, std::string_view key) {
    std::optional<std::string> plain = stored ? decodeSecret(*stored, key) : std::nullopt;
    const bool readable = plain && !plain->empty() && !hasControl(*plain);
    if (plain) {
        wipe(*plain);
    }
    return readable;
}

Operator operatorOf(const Row& row, std::string_view key) {
    Operator op;
    op.number = static_cast<std::int16_t>(toInt(row[0]));
    op.login = readableLogin(row[1], key);
    op.firstName = text::clip(row[2].value_or(""));
    op.surname = text::clip(row[3].value_or(""));
    op.group = static_cast<std::int16_t>(toInt(row[4]));
    op.lastPasswordChange = toInt(row[5]);
    return op;
}

std::optional<std::vector<Operator>> listOperatorsLocked(Outcome* outcome) {
    Result result = exec("SELECT " + std::string(kOperatorColumns) + " FROM " +
                         sqlTable(StoreTable::Operators) + " ORDER BY ope_number, ope_login");
    if (!result.ok) {
        if (outcome != nullptr) {
            *outcome = databaseFailure(result.error);
        }
        return std::nullopt;
    }
    const std::string key = fieldKey();
    std::vector<Operator> operators;
    operators.reserve(result.rows.size());
    for (const Row& row : result.rows) {
        operators.push_back(operatorOf(row, key));
    }
    if (outcome != nullptr) {
        *outcome = Outcome{};
    }
    return operators;
}

// The operators whose login is `login`, letter case ignored, exact spellings first.
std::vector<const Operator*> matching(const std::vector<Operator>& operators,
                                      std::string_view login) {
    std::vector<const Operator*> found;
    for (const Operator& op : operators) {
        if (!op.login.empty() && text::equalsIgnoreCase(op.login, login)) {
            found.push_back(&op);
        }
    }
    std::stable_partition(found.begin(), found.end(),
                          [login](const Operator* op) { return op->login == login; });
    return found;
}

// True when another operator than `number` has `login` (letter case ignored).
bool loginTaken(const std::vector<Operator>& operators, std::string_view login,
                std::optional<std::int16_t> number) {
    return std::any_of(operators.begin(), operators.end(), [&](const Operator& op) {
        return (!number || op.number != *number) && !op.login.empty() &&
               text::equalsIgnoreCase(op.login, login);
    });
}

// Locks the operators against every other change until the transaction ends, so that numbers,
// logins and the supervisor count checked under it stay true until the commit.
bool lockOperators(std::string* error) {
    Result locked =
        exec("LOCK TABLE " + sqlTable(StoreTable::Operators) + " IN SHARE ROW EXCLUSIVE MODE");
    if (!locked.ok) {
        *error = locked.error;
    }
    return locked.ok;
}

// ---- Protected names and rights (StoreLock held) -------------------------------------------

// The hash number of protected name `name` of `application`; nullopt when it is not protected.
std::optional<int> protectedNameHash(std::string_view name, int application, Outcome* outcome) {
    Result result =
        exec("SELECT nam_name, nam_hashnumber FROM " + sqlTable(StoreTable::ProtectedNames) +
                 " WHERE nam_appnumber = $1 ORDER BY nam_hashnumber",
             {std::to_string(application)});
    if (!result.ok) {
        *outcome = databaseFailure(result.error);
        return std::nullopt;
    }
    const std::string key = fieldKey();
    std::optional<int> caseless;
    for (const Row& row : result.rows) {
        const std::optional<std::string> plain = row[0] ? decodeSecret(*row[0], key) : std::nullopt;
        if (plain && *plain == name) {
            return toInt(row[1]);
        }
        if (plain && !caseless && text::equalsIgnoreCase(*plain, name)) {
            caseless = toInt(row[1]);
        }
    }
    return caseless;
}

Outcome setRightsLocked(std::int16_t number, std::string_view name, int application,
                        std::int32_t mask) {
    Result locked =
        exec("LOCK TABLE " + sqlTable(StoreTable::ProtectedNames) + " IN SHARE ROW EXCLUSIVE MODE");
    if (!locked.ok) {
        return databaseFailure(locked.error);
    }
    Result exists =
        exec("SELECT 1 FROM " + sqlTable(StoreTable::Operators) + " WHERE ope_number = $1",
             {std::to_string(number)});
    if (!exists.ok) {
        return databaseFailure(exists.error);
    }
    if (exists.rows.empty()) {
        return Outcome{Problem::OperatorMissing, ""};
    }
    Outcome outcome;
    std::optional<int> hash = protectedNameHash(name, application, &outcome);
    if (!outcome.ok()) {
        return outcome;
    }
    if (!hash) {
        const std::optional<std::string> encoded = encodeSecret(name, fieldKey());
        if (!encoded || hasControl(name) || text::clip(name).empty()) {
            return Outcome{Problem::NameCharacters, ""};
        }
        if (text::length(name) > kProtectedNameChars) {
            return Outcome{Problem::NameTooLong, ""};
        }
        Result free = exec(
            "SELECT min(s) FROM generate_series(1, 32767) s WHERE NOT EXISTS "
            "(SELECT 1 FROM " +
                sqlTable(StoreTable::ProtectedNames) +
                " WHERE nam_appnumber = $1 AND nam_hashnumber = s)",
            {std::to_string(application)});
        if (!free.ok) {
            return databaseFailure(free.error);
        }
        if (free.rows.empty() || !free.rows[0][0]) {
            return databaseFailure("no free hash number for a new protected name");
        }
        hash = toInt(free.rows[0][0]);
        Result added = exec("INSERT INTO " + sqlTable(StoreTable::ProtectedNames) +
                                " (nam_appnumber, nam_name, nam_hashnumber) VALUES ($1, $2, $3)",
                            {std::to_string(application), *encoded, std::to_string(*hash)});
        if (!added.ok) {
            return databaseFailure(added.error);
        }
    }
    Result saved =
        exec("INSERT INTO " + sqlTable(StoreTable::AccessRights) +
                 " (acc_application, acc_operator, acc_hashnumber, acc_access, acc_moreaccess, "
                 "acc_evenmoreaccess) VALUES ($1, $2, $3, $4, 0, 0) ON CONFLICT (acc_application, "
                 "acc_operator, acc_hashnumber) DO UPDATE SET acc_access = EXCLUDED.acc_access",
             {std::to_string(application), std::to_string(number), std::to_string(*hash),
              std::to_string(mask)});
    return saved.ok ? Outcome{} : databaseFailure(saved.error);
}

// ---- The connection's mark
// ----------------------------------------------------------------------------------

// The workstation's name as the server keeps it in the application name: printable ASCII only.
std::string workstation() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "?";
    }
    std::string out;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        out += byte >= 0x21 && byte < 0x7F && byte != '/' ? *c : '?';
    }
    return out;
}

constexpr std::string_view kMarkPrefix = "tavolen/";
constexpr std::string_view kUnmarked = "tavolen";  // the connection's own name (platform/sql)
// The server keeps 63 bytes of an application name.
constexpr std::size_t kApplicationNameBytes = 63;

}  // namespace

namespace internal {

StoreLock::StoreLock() : use_(tav00::connection()) {}

void markConnection(std::optional<std::int16_t> number) {
    std::string name(kUnmarked);
    if (number) {
        name = std::string(kMarkPrefix) + std::to_string(*number) + "/" + workstation();
        name.resize(std::min(name.size(), kApplicationNameBytes));
    }
    StoreLock lock;
    exec("SELECT set_config('application_name', $1, false)", {name});
}

std::optional<std::vector<std::string>> loggedInLines(Outcome* outcome) {
    StoreLock lock;
    Result sessions = exec(
        "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() "
        "AND starts_with(application_name, $1)",
        {std::string(kMarkPrefix)});
    if (!sessions.ok) {
        *outcome = databaseFailure(sessions.error);
        return std::nullopt;
    }
    std::optional<std::vector<Operator>> operators = listOperatorsLocked(outcome);
    if (!operators) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (const Row& row : sessions.rows) {
        const std::string name = row[0].value_or("");
        const std::string rest = name.substr(kMarkPrefix.size());
        const std::size_t slash = rest.find('/');
        const int number = toInt(rest.substr(0, slash));
        const std::string where =
            slash == std::string::npos ? std::string("?") : rest.substr(slash + 1);
        auto op = std::find_if(operators->begin(), operators->end(),
                               [number](const Operator& o) { return o.number == number; });
        const std::string who = op != operators->end() && !op->login.empty()
                                    ? op->login
                                    : "nº " + std::to_string(number);
        lines.push_back(who + " - " + where);
    }
    return lines;
}

}  // namespace internal

// ---- Store --------------------------------------------------------------------------------------

std::optional<std::vector<Operator>> listOperators(Outcome* outcome) {
    StoreLock lock;
    return listOperatorsLocked(outcome);
}

std::optional<SecretsCheck> checkSecrets(Outcome* outcome) {
    StoreLock lock;
    Result result = exec("SELECT ope_number, ope_login, ope_password FROM " +
                         sqlTable(StoreTable::Operators) + " ORDER BY ope_number");
    if (!result.ok) {
        if (outcome != nullptr) {
            *outcome = databaseFailure(result.error);
        }
        return std::nullopt;
    }
    const std::string key = fieldKey();
    SecretsCheck check;
    check.operators = result.rows.size();
    for (Row& row : result.rows) {
        if (readableLogin(row[1], key).empty() || !readablePassword(row[2], key)) {
            check.unreadable.push_back(static_cast<std::int16_t>(toInt(row[0])));
        }
        if (row[2]) {
            wipe(*row[2]);
        }
    }
    if (outcome != nullptr) {
        *outcome = Outcome{};
    }
    return check;
}

std::optional<Operator> findOperator(std::string_view login, Outcome* outcome) {
    std::optional<std::vector<Operator>> operators = listOperators(outcome);
    if (!operators) {
        return std::nullopt;
    }
    const std::vector<const Operator*> found = matching(*operators, text::clip(login));
    return found.empty() ? std::nullopt : std::optional<Operator>(*found.front());
}

std::optional<Operator> authenticate(std::string_view login, std::string_view password,
                                     Outcome* outcome) {
    if (outcome != nullptr) {
        *outcome = Outcome{};
    }
    StoreLock lock;
    Result result = exec("SELECT " + std::string(kOperatorColumns) + ", ope_password FROM " +
                         sqlTable(StoreTable::Operators) + " ORDER BY ope_number, ope_login");
    if (!result.ok) {
        if (outcome != nullptr) {
            *outcome = databaseFailure(result.error);
        }
        return std::nullopt;
    }
    const std::string key = fieldKey();
    std::vector<Operator> operators;
    std::vector<const std::optional<std::string>*> passwords;
    for (const Row& row : result.rows) {
        operators.push_back(operatorOf(row, key));
        passwords.push_back(&row[6]);
    }
    std::optional<Operator> accepted;
    for (const Operator* candidate : matching(operators, text::clip(login))) {
        const std::optional<std::string>& stored =
            *passwords[static_cast<std::size_t>(candidate - operators.data())];
        std::optional<std::string> plain = stored ? decodeSecret(*stored, key) : std::nullopt;
        const bool match = plain && *plain == password;
        if (plain) {
            wipe(*plain);
        }
        if (match) {
            accepted = *candidate;
            break;
        }
    }
    for (Row& row : result.rows) {
        if (row[6]) {
            wipe(*row[6]);
        }
    }
    return accepted;
}

// Inside `transaction`: locks the operators (lockOperators) and reads them all. nullopt, with
// *outcome saying why, when the transaction did not start or either step failed.
std::optional<std::vector<Operator>> lockAndListOperators(const Transaction& transaction,
                                                          Outcome* outcome) {
    std::string error;
    if (!transaction.started()) {
        *outcome = databaseFailure(transaction.error());
        return std::nullopt;
    }
    if (!lockOperators(&error)) {
        *outcome = databaseFailure(error);
        return std::nullopt;
    }
    return listOperatorsLocked(outcome);
}

// True when an operator other than `number` is a supervisor.
bool othersSupervise(const std::vector<Operator>& operators, std::int16_t number) {
    return std::any_of(operators.begin(), operators.end(), [number](const Operator& op) {
        return op.number != number && op.isSupervisor();
    });
}

Outcome addOperator(const OperatorFields& fields, std::string_view password, std::int16_t* number,
                    const std::vector<Right>& rights) {
    if (Outcome checked = checkFields(fields); !checked.ok()) {
        return checked;
    }
    if (Problem problem = checkNewPassword(password); problem != Problem::None) {
        return Outcome{problem, ""};
    }
    const std::string key = fieldKey();
    const std::optional<std::string> login = encodeSecret(fields.login, key);
    std::optional<std::string> secret = encodeSecret(password, key);
    if (!login || !secret) {
        return Outcome{Problem::LoginCharacters, ""};
    }

    StoreLock lock;
    Transaction transaction;
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = lockAndListOperators(transaction, &outcome);
    if (!operators) {
        return outcome;
    }
    std::string error;
    if (loginTaken(*operators, fields.login, std::nullopt)) {
        return Outcome{Problem::LoginTaken, ""};
    }
    const std::string ope = sqlTable(StoreTable::Operators);
    Result next = exec(
        "SELECT CASE WHEN coalesce(max(ope_number), 0) < 32767 "
        "THEN greatest(coalesce(max(ope_number), 0), 0) + 1 "
        "ELSE (SELECT min(s) FROM generate_series(1, 32767) s WHERE NOT EXISTS "
        "(SELECT 1 FROM " +
        ope + " WHERE ope_number = s)) END FROM " + ope);
    if (!next.ok) {
        return databaseFailure(next.error);
    }
    if (next.rows.empty() || !next.rows[0][0]) {
        return Outcome{Problem::NoOperatorNumber, ""};
    }
    const std::string assigned = *next.rows[0][0];
    Result added = exec("INSERT INTO " + ope +
                            " (ope_login, ope_firstname, ope_surname, ope_password, ope_number, "
                            "ope_usergroup, ope_lastpasswordchangedate, ope_hook1, ope_hook2) "
                            "VALUES ($1, $2, $3, $4, $5, $6, $7, 0, '')",
                        {*login, fields.firstName, fields.surname, *secret, assigned,
                         std::to_string(fields.group), today()});
    wipe(*secret);
    if (!added.ok) {
        return databaseFailure(added.error);
    }
    const auto newNumber = static_cast<std::int16_t>(toInt(assigned));
    for (const Right& right : rights) {
        if (Outcome given = setRightsLocked(newNumber, right.name, right.application, right.mask);
            !given.ok()) {
            return given;
        }
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    if (number != nullptr) {
        *number = newNumber;
    }
    return Outcome{};
}

Outcome updateOperator(std::int16_t number, const OperatorFields& fields) {
    if (Outcome checked = checkFields(fields); !checked.ok()) {
        return checked;
    }
    const std::optional<std::string> login = encodeSecret(fields.login, fieldKey());
    if (!login) {
        return Outcome{Problem::LoginCharacters, ""};
    }
    StoreLock lock;
    Transaction transaction;
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = lockAndListOperators(transaction, &outcome);
    if (!operators) {
        return outcome;
    }
    std::string error;
    auto target = std::find_if(operators->begin(), operators->end(),
                               [number](const Operator& op) { return op.number == number; });
    if (target == operators->end()) {
        return Outcome{Problem::OperatorMissing, ""};
    }
    if (loginTaken(*operators, fields.login, number)) {
        return Outcome{Problem::LoginTaken, ""};
    }
    if (target->isSupervisor() && fields.group != kSupervisorGroup &&
        !othersSupervise(*operators, number)) {
        return Outcome{Problem::LastSupervisor, ""};
    }
    Result changed = exec("UPDATE " + sqlTable(StoreTable::Operators) +
                              " SET ope_login = $1, ope_firstname = $2, ope_surname = $3, "
                              "ope_usergroup = $4 WHERE ope_number = $5",
                          {*login, fields.firstName, fields.surname, std::to_string(fields.group),
                           std::to_string(number)});
    if (!changed.ok) {
        return databaseFailure(changed.error);
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    return Outcome{};
}

Outcome removeOperator(std::int16_t number) {
    StoreLock lock;
    Transaction transaction;
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = lockAndListOperators(transaction, &outcome);
    if (!operators) {
        return outcome;
    }
    std::string error;
    auto target = std::find_if(operators->begin(), operators->end(),
                               [number](const Operator& op) { return op.number == number; });
    if (target == operators->end()) {
        return Outcome{Problem::OperatorMissing, ""};
    }
    // An operator whose login does not read under the site's key cannot log in: keeping it
    // keeps no supervisor, and refusing to remove it would leave a site re-keyed by its
    // administrator with no way to add one (new logins wait until it is gone).
    if (target->isSupervisor() && !target->login.empty() && !othersSupervise(*operators, number)) {
        return Outcome{Problem::LastSupervisor, ""};
    }
    for (const std::string& statement :
         {"DELETE FROM " + sqlTable(StoreTable::AccessRights) + " WHERE acc_operator = $1",
          "DELETE FROM " + sqlTable(StoreTable::Operators) + " WHERE ope_number = $1"}) {
        Result removed = exec(statement, {std::to_string(number)});
        if (!removed.ok) {
            return databaseFailure(removed.error);
        }
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    return Outcome{};
}

Outcome setPassword(std::int16_t number, std::string_view password) {
    if (Problem problem = checkNewPassword(password); problem != Problem::None) {
        return Outcome{problem, ""};
    }
    std::optional<std::string> secret = encodeSecret(password, fieldKey());
    if (!secret) {
        return Outcome{Problem::PasswordCharacters, ""};
    }
    StoreLock lock;
    Result changed = exec("UPDATE " + sqlTable(StoreTable::Operators) +
                              " SET ope_password = $1, ope_lastpasswordchangedate = $2 "
                              "WHERE ope_number = $3 RETURNING ope_number",
                          {*secret, today(), std::to_string(number)});
    wipe(*secret);
    if (!changed.ok) {
        return databaseFailure(changed.error);
    }
    return changed.rows.empty() ? Outcome{Problem::OperatorMissing, ""} : Outcome{};
}

std::optional<std::int32_t> rightsOf(std::int16_t number, std::string_view name, int application,
                                     Outcome* outcome) {
    Outcome local;
    Outcome& result = outcome != nullptr ? *outcome : local;
    result = Outcome{};
    StoreLock lock;
    const std::optional<int> hash = protectedNameHash(name, application, &result);
    if (!result.ok()) {
        return std::nullopt;
    }
    if (!hash) {
        return 0;
    }
    Result rights =
        exec("SELECT acc_access FROM " + sqlTable(StoreTable::AccessRights) +
                 " WHERE acc_application = $1 AND acc_operator = $2 AND "
                 "acc_hashnumber = $3",
             {std::to_string(application), std::to_string(number), std::to_string(*hash)});
    if (!rights.ok) {
        result = databaseFailure(rights.error);
        return std::nullopt;
    }
    return rights.rows.empty() ? 0 : static_cast<std::int32_t>(toInt(rights.rows[0][0]));
}

Outcome setRights(std::int16_t number, std::string_view name, int application, std::int32_t mask) {
    StoreLock lock;
    Transaction transaction;
    std::string error;
    if (!transaction.started()) {
        return databaseFailure(transaction.error());
    }
    if (Outcome outcome = setRightsLocked(number, name, application, mask); !outcome.ok()) {
        return outcome;
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    return Outcome{};
}

}  // namespace security_service
