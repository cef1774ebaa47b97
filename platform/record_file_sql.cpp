// The SQL record-file driver: a table of the application database, reached through the shared
// connection (platform::rf::sqlConnection(), platform/sql.h), read and written record by record.
// It never builds a statement from data: values are bound parameters, names quoted identifiers.
// It does not manage the connection itself (tav00 opens it) and keeps no rows beyond one batch.
// The interface is record_file_internal.h; the other drivers are record_file_native.cpp and
// record_file_flat.cpp.
//
// Design notes
//  1. open() binds every field element to the column FieldDecl::columnName() names, folded to
//     lower case as the server folds an unquoted name, and reads the column types once. A DATE
//     field on a `date` column and a TIME field on a `time` column are converted in SQL to and
//     from day and time numbers (0 is NULL); every other value travels as text in its plain
//     SQL notation. A NULL read marks the element null (Record::setNull()), its value a blank
//     text or zero; an element marked null is written as NULL, whatever the column (a NOT NULL
//     column refuses it: kFileSystemError, SQLSTATE 23502). Orders and key lookups compare a
//     NULL as the blank or zero it reads as (Column::value against Column::select).
//  2. Texts of STRING fields are written without their trailing blanks (the blanks only pad the
//     field) and padded again when read; a stored text longer than its field is still accepted
//     when only trailing blanks make it too long.
//  3. An order is a list of SQL expressions in the record's own terms (COALESCE for nullable
//     columns, lower() for case-insensitive components) that ends in the primary key, or in
//     ctid when there is none, so that no two rows tie. Reading pages through the table by
//     keyset: each query asks for the next rows (up to kBatchRows) after (or before) the order
//     values of the row last read; rows changed meanwhile by others are seen at the next query.
//  4. State: anchor_ says where reading continues (start, the buffer's key values after
//     setPosition(), or the row last read); batch_ holds rows fetched ahead in one direction;
//     current_ holds the primary-key values, as read, of the row put() and erase() act on.
//     setOrder() resets anchor_ and batch_; next()/previous() move anchor_ and set current_;
//     add(), erase() and the end of a transaction drop batch_, and so does put() unless it
//     wrote the row last read without moving it in the order (its order values, as the
//     server computes them after the write, equal the anchor's), since batch_ then holds what
//     a new query would give; add() and put() set current_ to the written row, erase() clears
//     it. get() sets current_ only. add() also puts a key the database assigned into the
//     buffer (note 7). The first batch after setOrder() asks for a few rows, each following
//     one in the same direction for twice as many, up to kBatchRows.
//  5. The connection is shared with the rest of the process and may be inside a transaction
//     the caller began (BEGIN through QUERYSQL). Every statement of this driver then runs under
//     a savepoint, so that its failure (a duplicate key, a lock timeout) never aborts the
//     caller's work. A record-file transaction is one database transaction per connection that
//     every SQL file of the Transaction joins (the last to commit commits it); begun inside a
//     caller's transaction it is a savepoint instead.
//  6. Every operation that reaches the connection holds it (sql::Connection::Use) from before
//     its first look at the session to its end, so it waits while another thread holds the
//     connection, and a record-file transaction keeps the connection for its thread until it
//     ends (sql.h note 5). The Use is taken before transactionsMutex, never after. A transaction
//     lies within one tenure of the connection (sql.h note 8): an entry of `transactions` from
//     an earlier tenure was ended by someone else (a COMMIT sent elsewhere, the rollback of a
//     thread that ended inside it) and is stale.
//  7. Keys the database assigns. open() reads from the catalog which columns get their value
//     from a sequence by default: a serial column (a default calling nextval()) or an identity
//     column. add() leaves such a primary-key column out of the INSERT when the buffer holds it
//     clear (zero, blank or null), so that the sequence gives the key, and reads the key back
//     (RETURNING) into the buffer; the programs add with the key clear and take the new id from
//     the buffer, and sending the 0 would make every second such add a duplicate. A key given
//     (not clear) is inserted as it is, into an identity GENERATED ALWAYS too (OVERRIDING
//     SYSTEM VALUE); as in plain SQL it does not move the sequence, so the sequence may later
//     assign the same key and that add fails with kDuplicateKey. Other columns with defaults
//     get what the buffer holds. put() writes the key as the buffer holds it, except that an
//     unchanged GENERATED ALWAYS key is left out, since no update may give it a value.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "platform/record_file_internal.h"
#include "platform/sql.h"
#include "platform/text.h"

namespace platform::rf {

namespace {

// Rows fetched per query while reading in order. Each query costs a round trip and a sort or
// index scan start, so a batch must be large enough for sequential reading to cost about one
// query per batch, and small enough that rows held in memory stay few (256 records of a few
// hundred bytes are well under a megabyte). Larger batches also see others' changes later.
constexpr int kBatchRows = 256;
// The first batch after a new position or order, doubled at each following batch up to
// kBatchRows: a caller that reads a few rows from a position (an entry's items) fetches a few,
// not hundreds, while a long read soon fetches full batches.
constexpr int kFirstBatchRows = 8;

// The day numbers' day 0 and the time numbers' time 1, as SQL literals for the conversions.
constexpr const char* kDayZero = "DATE '1800-12-28'";
constexpr const char* kMidnight = "TIME '00:00'";

using Param = std::optional<std::string>;             // a text parameter; nullopt is NULL
using Row = std::vector<std::optional<std::string>>;  // one result row; nullopt is NULL

using sql::quoteIdentifier;

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

struct TableName {
    std::string schema;  // as the catalog spells it; "" for the search path
    std::string table;
};

// Reads "table", "schema.table" or their double-quoted forms ("Schema"."Odd ""name"""), with
// blanks allowed around the whole. Bare names fold to lower case as the server folds them;
// quoted names are taken as written. nullopt for anything else (three parts, an empty part, a
// blank inside a bare name, text after a closing quote, a zero byte).
std::optional<TableName> parseTableName(std::string_view name) {
    while (!name.empty() && name.front() == ' ') {
        name.remove_prefix(1);
    }
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    std::vector<std::string> parts(1);
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (quoted) {
            if (c == '"' && i + 1 < name.size() && name[i + 1] == '"') {
                parts.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                parts.back() += c;
            }
        } else if (c == '"' && parts.back().empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == '.') {
            parts.emplace_back();
            wasQuoted = false;
        } else if (wasQuoted || c == '\0' || c == ' ') {
            return std::nullopt;
        } else {
            parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (quoted || parts.size() > 2) {
        return std::nullopt;
    }
    for (const std::string& part : parts) {
        if (part.empty() || part.find('\0') != std::string::npos) {
            return std::nullopt;
        }
    }
    return parts.size() == 2 ? TableName{parts[0], parts[1]} : TableName{"", parts[0]};
}

std::string qualified(const TableName& name) {
    return sql::qualifiedName(name.schema, name.table);
}

// The outcome of one statement (platform/sql.h).
using Outcome = sql::Result;

// Runs one statement as it is: transaction control and the reads that set it up.
Outcome runOnce(PGconn* conn, const std::string& statement, const std::vector<Param>& params) {
    return sql::runStatement(conn, statement, params);
}

// Runs a statement of the driver; inside a transaction under a savepoint (note 5), so that a
// failure undoes only this statement. The savepoint, the statement and its release travel
// together: one round trip, as a statement outside a transaction takes (sql.h note 16).
Outcome run(PGconn* conn, const std::string& statement, const std::vector<Param>& params = {}) {
    return sql::runUnderSavepoint(conn, statement, params, "tavolen_rf_statement");
}

// Holds the shared connection, when there is one, for one operation of the driver (note 6).
class Hold {
  public:
    explicit Hold(sql::Connection* connection) {
        if (connection != nullptr) {
            use_.emplace(*connection);
        }
    }

  private:
    std::optional<sql::Connection::Use> use_;  // empty without a connection
};

// Sets the error state for a failed statement and returns false.
bool failed(const Outcome& out) {
    if (out.status.sqlstate == "23505") {
        setError(kDuplicateKey, out.status.sqlstate, out.status.message);
    } else if (out.status.sqlstate == "55P03") {
        setError(kFileLocked, out.status.sqlstate, out.status.message);
    } else {
        setError(kFileSystemError, out.status.sqlstate, out.status.message);
    }
    return false;
}

// The connection's record-file transaction (note 5), shared by the SQL files that joined it.
// The savepoint a record-file transaction is inside the caller's transaction (note 5).
constexpr std::string_view kTransactionSavepoint = "tavolen_rf_transaction";

struct SharedTransaction {
    int members = 0;           // files that joined and have not yet committed
    bool savepoint = false;    // begun inside the caller's transaction
    Param callerLockTimeout;   // with `savepoint`: lock_timeout to give back on commit
    std::uint64_t id = 0;      // which transaction this is (ids are never reused)
    std::uint64_t tenure = 0;  // the connection's tenure it lies in (note 6)
};

std::mutex transactionsMutex;
std::map<const PGconn*, SharedTransaction> transactions;  // by connection; guarded by the mutex
std::uint64_t lastTransactionId = 0;                      // guarded by the mutex

// A field element bound to a column (note 1).
enum class Conversion { None, Day, Time };

struct Column {
    int field = 0;                             // the field's index in the declaration
    int element = 0;                           // the DIM element, from 0
    std::string quoted;                        // the column's quoted name
    Conversion conversion = Conversion::None;  // how values cross between record and column
    std::string select;      // SQL reading the value as the record holds it, NULL kept (note 1)
    std::string value;       // the same with NULL as blank or zero: for orders and comparisons
    bool isText = false;     // the field is a STRING or CSTRING
    bool generated = false;  // the database assigns it by default: serial or identity
    bool generatedAlways = false;  // an identity GENERATED ALWAYS (note 7)

    // SQL that turns parameter $n into the column's value.
    std::string write(int n) const {
        std::string p = "$" + std::to_string(n);
        switch (conversion) {
            case Conversion::Day:
                return std::string(kDayZero) + " + " + p + "::integer";
            case Conversion::Time:
                return std::string(kMidnight) + " + (" + p +
                       "::integer - 1) * INTERVAL '10 milliseconds'";
            case Conversion::None:
                break;
        }
        return p;
    }
};

// An order of reading (note 3).
struct Order {
    std::vector<std::string> terms;  // SQL expressions; together they never tie
    std::size_t keyTerms = 0;        // leading terms compared with the buffer by setPosition()
    std::vector<bool> lowered;       // per key term: compared through lower()
    std::vector<int> keyColumns;     // per key term: its Column
    std::string filter;              // rows outside a "blank entries left out" key; "" none
};

// Whether a record value is clear: a blank text or a zero (a null element holds one).
bool isClear(const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        return s->find_first_not_of(' ') == std::string::npos;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i == 0;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return *d == 0;
    }
    return std::get<Decimal>(value).isZero();
}

// "<expr> is not blank" for a value of `type`.
std::string notBlank(FieldType type, const std::string& expr) {
    if (type == FieldType::String || type == FieldType::CString) {
        return "rtrim(" + expr + ") <> ''";
    }
    return expr + " <> 0";
}

std::string sqlType(const FieldDecl& f) {
    switch (f.type) {
        case FieldType::Byte:
        case FieldType::Short:
            return "smallint";
        case FieldType::Long:
        case FieldType::Date:
        case FieldType::Time:
            return "integer";
        case FieldType::Real:
            return "double precision";
        case FieldType::Decimal:
            return "numeric(" + std::to_string(2 * f.size - 1) + "," + std::to_string(f.places) +
                   ")";
        case FieldType::String:
        case FieldType::CString:
            return "varchar(" + std::to_string(f.size) + ")";
    }
    return "text";
}

class SqlDriver final : public Driver {
  public:
    explicit SqlDriver(RecordFile& file) : Driver(file) {}
    // A file that goes while still in a transaction takes the transaction's changes with it
    // rather than leave the shared connection inside a transaction nobody will end.
    ~SqlDriver() override {
        if (inTransaction_) {
            finishTransaction(false);
        }
    }

    bool open(int mode) override {
        sql::Connection* shared = sqlConnection();
        Hold hold(shared);
        PGconn* conn = connected(shared);
        if (!conn || !checkDeclaration() || !parseName()) {
            return false;
        }
        Outcome table = run(conn,
                            "SELECT c.oid FROM pg_class c WHERE c.oid = to_regclass($1) "
                            "AND c.relkind IN ('r', 'p', 'v', 'm', 'f')",
                            {table_});
        if (!table.status.ok) {
            return failed(table);
        }
        if (table.rows.empty()) {
            setError(kFileNotFound, "", "no table " + table_);
            return false;
        }
        Outcome columns =
            run(conn,
                "SELECT a.attname, t.typname, a.attnotnull, t.typcategory, "
                "a.attidentity <> '' OR "
                "COALESCE(pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%', false), "
                "a.attidentity = 'a' "
                "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
                "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped",
                {table.rows[0][0]});
        if (!columns.status.ok) {
            return failed(columns);
        }
        if (!bindColumns(columns.rows)) {
            return false;
        }
        int access = mode & 0x0F;
        canRead_ = access != kWriteOnly;
        canWrite_ = access != kReadOnly;
        connection_ = shared;
        setOrder();
        current_.reset();
        return true;
    }

    // Creates the table with its keys in one step. An existing table is not replaced: the
    // server's refusal comes back as kFileSystemError (SQLSTATE 42P07). A missing schema gives
    // kPathNotFound.
    bool create() override {
        sql::Connection* shared = sqlConnection();
        Hold hold(shared);
        PGconn* conn = connected(shared);
        if (!conn || !checkDeclaration() || !parseName()) {
            return false;
        }
        const FileDecl& d = decl();
        std::string columns;
        for (const FieldDecl& f : d.fields) {
            for (int e = 0; e < f.dim; ++e) {
                columns += (columns.empty() ? "" : ", ") + quoteIdentifier(columnOf(f, e)) + " " +
                           sqlType(f) + " NOT NULL DEFAULT " + (f.isText() ? "''" : "0");
            }
        }
        std::vector<std::string> statements;
        std::string tableSql = "CREATE TABLE " + table_ + " (" + columns;
        for (const KeyDecl& k : d.keys) {
            if (k.components.empty()) {
                continue;  // a work key without components has no index
            }
            std::string name = quoteIdentifier(name_.table + "_" + asciiLower(k.name));
            std::string parts;
            std::string predicate;
            for (const std::string& component : k.components) {
                const FieldDecl& f = d.fields[static_cast<std::size_t>(d.fieldIndex(component))];
                std::string column = quoteIdentifier(columnOf(f, 0));
                bool lowered = k.noCase && f.isText() && !k.primary;
                parts += (parts.empty() ? "" : ", ") + (lowered ? "lower(" + column + ")" : column);
                predicate += (predicate.empty() ? "" : " OR ") + notBlank(f.type, column);
            }
            if (k.primary) {
                // A primary key holds every row and compares exactly.
                tableSql += ", CONSTRAINT " + name + " PRIMARY KEY (" + parts + ")";
                continue;
            }
            std::string index = std::string("CREATE ") + (k.unique ? "UNIQUE " : "") + "INDEX " +
                                name + " ON " + table_ + " (" + parts + ")";
            if (k.excludeBlank) {
                index += " WHERE (" + predicate + ")";
            }
            statements.push_back(index);
        }
        statements.insert(statements.begin(), tableSql + ")");
        // The table and its indexes are one unit of work (sql.h note 15): all or nothing.
        sql::Work work(conn, "tavolen_rf_create");
        Outcome out = work.begun();
        for (std::size_t i = 0; out.status.ok && i < statements.size(); ++i) {
            out = runOnce(conn, statements[i], {});
        }
        if (out.status.ok) {
            out = work.commit();
            if (out.status.ok) {
                return true;
            }
        }
        if (out.status.sqlstate == "3F000") {  // invalid_schema_name
            setError(kPathNotFound, out.status.sqlstate, out.status.message);
            return false;
        }
        return failed(out);
    }

    void close() override {
        connection_ = nullptr;
        batch_.clear();
        current_.reset();
    }

    bool isOpen() const override { return connection_ != nullptr; }

    bool setOrder() override {
        order_ = orderOf(-1);
        resetReading();
        return true;
    }

    bool setOrder(int key, bool fromBuffer) override {
        order_ = orderOf(key);
        resetReading();
        if (fromBuffer) {
            anchor_ = Anchor::Buffer;
            anchorValues_ = keyParams(order_);
        }
        return true;
    }

    bool next() override { return read(true); }
    bool previous() override { return read(false); }

    bool get(int key) override {
        Hold hold(connection_);
        PGconn* conn = live();
        if (!conn || !mayRead()) {
            return false;
        }
        const KeyDecl& k = decl().keys[static_cast<std::size_t>(key)];
        if (k.excludeBlank && buffer().keyIsBlank(key)) {
            setError(kRecordNotFound, "",
                     "the key values are blank and " + k.name + " leaves blank entries out");
            return false;
        }
        Order order = orderOf(key);
        std::vector<Param> params = keyParams(order);
        std::string where = order.filter.empty() ? "TRUE" : order.filter;
        for (std::size_t i = 0; i < order.keyTerms; ++i) {
            where += " AND " + order.terms[i] + " = " + paramTerm(order, i, i + 1);
        }
        Outcome out = run(conn,
                          selectFrom(order) + " WHERE " + where + " ORDER BY " +
                              orderBy(order, true) + " LIMIT 1",
                          params);
        if (!out.status.ok) {
            return failed(out);
        }
        if (out.rows.empty()) {
            setError(kRecordNotFound);
            return false;
        }
        if (!decodeRow(out.rows[0])) {
            return false;
        }
        current_ = primaryValues(out.rows[0]);
        return true;
    }

    // Inserts the buffer and makes the new row current (when there is a primary key to find
    // it by); the reading position stays. A primary-key column the database assigns is left
    // out when the buffer holds it clear, and the key the database gives is read into the
    // buffer (note 7); when that key does not fit its field the row is taken out again and
    // add() fails with kInvalidValue, the buffer as it was.
    bool add() override {
        Hold hold(connection_);
        PGconn* conn = live();
        std::vector<Param> all;
        if (!conn || !mayWrite() || !bufferParams(all)) {
            return false;
        }
        std::vector<Param> params;
        std::string names;
        std::string values;
        bool overriding = false;            // a value given for an identity GENERATED ALWAYS
        std::vector<std::size_t> assigned;  // positions in primaryColumns_ left to the database
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            if (std::optional<std::size_t> k = assignedByDatabase(i)) {
                assigned.push_back(*k);
                continue;
            }
            overriding = overriding || column.generatedAlways;
            params.push_back(std::move(all[i]));
            names += (names.empty() ? "" : ", ") + column.quoted;
            values += (values.empty() ? "" : ", ") + column.write(static_cast<int>(params.size()));
        }
        std::string statement = "INSERT INTO " + table_;
        if (names.empty()) {
            statement += " DEFAULT VALUES";
        } else {
            statement += " (" + names + ")" + (overriding ? " OVERRIDING SYSTEM VALUE" : "") +
                         " VALUES (" + values + ")";
        }
        batch_.clear();
        Outcome out = run(conn, statement + returningPrimary(), params);
        if (!out.status.ok) {
            return failed(out);
        }
        if (primary_ >= 0 && !out.rows.empty()) {
            if (!assigned.empty() && !takeAssignedKey(conn, out.rows[0], assigned)) {
                return false;
            }
            current_ = out.rows[0];
        }
        return true;
    }

    // Writes the buffer over the current row. An identity GENERATED ALWAYS primary-key column
    // is left out of the update when the buffer holds the row's own key (the database lets no
    // update give it a value, not even the one it has); a changed one is sent and refused.
    bool put() override {
        Hold hold(connection_);
        PGconn* conn = live();
        std::vector<Param> all;
        if (!conn || !mayWrite() || !currentRow() || !bufferParams(all)) {
            return false;
        }
        std::vector<Param> params;
        std::string assignments;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            if (column.generatedAlways && holdsCurrentKey(i, all[i])) {
                continue;
            }
            params.push_back(std::move(all[i]));
            assignments += (assignments.empty() ? "" : ", ") + column.quoted + " = " +
                           column.write(static_cast<int>(params.size()));
        }
        // The rows fetched ahead stay when the row written is the one last read and keeps its
        // place in the order (its order values come back unchanged): they are then the rows a
        // new query would give (note 4).
        const bool mayKeepBatch = anchor_ == Anchor::Row && batchPosition_ < batch_.size();
        std::string returned = primaryList();
        if (mayKeepBatch) {
            for (const std::string& term : order_.terms) {
                returned += ", " + term;
            }
        }
        std::string where = currentCondition(params);
        // With only an unchanged key there is nothing to write; the row need only be there.
        Outcome out = run(conn,
                          assignments.empty()
                              ? "SELECT " + returned + " FROM " + table_ + " WHERE " + where
                              : "UPDATE " + table_ + " SET " + assignments + " WHERE " + where +
                                    " RETURNING " + returned,
                          params);
        if (!out.status.ok || out.rows.empty()) {
            batch_.clear();
            return out.status.ok ? rowGone() : failed(out);
        }
        Row& row = out.rows[0];
        const auto keyEnd = row.begin() + static_cast<std::ptrdiff_t>(primaryColumns_.size());
        if (!mayKeepBatch || !std::equal(keyEnd, row.end(), anchorValues_.begin(),
                                         anchorValues_.end())) {
            batch_.clear();
        }
        current_ = Row(row.begin(), keyEnd);
        return true;
    }

    bool erase() override {
        Hold hold(connection_);
        PGconn* conn = live();
        std::vector<Param> params;
        if (!conn || !mayWrite() || !currentRow()) {
            return false;
        }
        batch_.clear();
        Outcome out =
            run(conn, "DELETE FROM " + table_ + " WHERE " + currentCondition(params), params);
        if (!out.status.ok) {
            return failed(out);
        }
        if (out.affected == 0) {
            return rowGone();
        }
        current_.reset();
        return true;
    }

    std::optional<std::int64_t> records() override {
        Hold hold(connection_);
        PGconn* conn = live();
        if (!conn) {
            return std::nullopt;
        }
        Outcome out = run(conn, "SELECT count(*) FROM " + table_);
        if (!out.status.ok) {
            failed(out);
            return std::nullopt;
        }
        std::int64_t count = 0;
        const std::string& text = out.rows[0][0].value_or("0");
        std::from_chars(text.data(), text.data() + text.size(), count);
        return count;
    }

    bool rebuildKeys() override {
        Hold hold(connection_);
        PGconn* conn = live();
        if (!conn) {
            return false;
        }
        Outcome out = run(conn, "REINDEX TABLE " + table_);
        return out.status.ok || failed(out);
    }

    std::string send(std::string_view) override { return ""; }

    // Joins (or starts) the connection's transaction and takes the table's write lock (ROW
    // EXCLUSIVE: other writers go on, an exclusive holder keeps us out), waiting at most
    // `timeoutSeconds` (0 or less: not at all) for it and, until the end, for every row lock.
    bool beginTransaction(int timeoutSeconds) override {
        Hold hold(connection_);
        PGconn* conn = live();
        if (!conn) {
            return false;
        }
        if (inTransaction_) {
            setError(kFunctionNotSupported, "", table_ + " is in a transaction already");
            return false;
        }
        const std::uint64_t tenure = connection_->tenure();
        std::lock_guard<std::mutex> lock(transactionsMutex);
        SharedTransaction& shared = transactions[conn];
        if (shared.members > 0 &&
            (PQtransactionStatus(conn) == PQTRANS_IDLE || shared.tenure != tenure)) {
            shared = SharedTransaction{};  // ended by someone else (note 6)
        }
        bool starting = shared.members == 0;
        if (starting) {
            PGTransactionStatusType status = PQtransactionStatus(conn);
            if (status != PQTRANS_IDLE && status != PQTRANS_INTRANS) {
                setError(kFileSystemError, "",
                         "the database connection is in a failed transaction");
                return false;
            }
            SharedTransaction fresh;
            fresh.savepoint = status == PQTRANS_INTRANS;
            if (fresh.savepoint) {
                Outcome saved = runOnce(conn, "SELECT current_setting('lock_timeout')", {});
                if (!saved.status.ok) {
                    return failed(saved);
                }
                fresh.callerLockTimeout = saved.rows[0][0];
            }
            bool nested = false;  // the same as fresh.savepoint: the session is as read above
            Outcome begun = sql::beginWork(conn, kTransactionSavepoint, &nested);
            if (!begun.status.ok) {
                return failed(begun);
            }
            fresh.id = ++lastTransactionId;
            fresh.tenure = tenure;
            shared = fresh;
        }
        std::string timeout = timeoutSeconds > 0 ? std::to_string(timeoutSeconds) + "s" : "1ms";
        Outcome out = run(conn, "SELECT set_config('lock_timeout', $1, true)", {timeout});
        if (out.status.ok) {
            out = run(conn, "LOCK TABLE " + table_ + " IN ROW EXCLUSIVE MODE");
        }
        if (!out.status.ok) {
            if (starting) {
                endShared(conn, shared, false);
            }
            return failed(out);
        }
        ++shared.members;
        inTransaction_ = true;
        transactionId_ = shared.id;
        transactionConn_ = conn;
        transactionConnection_ = connection_;
        return true;
    }

    bool commitTransaction() override { return finishTransaction(true); }
    bool rollbackTransaction() override { return finishTransaction(false); }

  private:
    enum class Anchor {
        Start,   // nothing read since setOrder(): next() gives the first row, previous() the last
        Buffer,  // after setPosition(): rows from the buffer's key values on
        Row,     // rows after (or before) the row last read
    };

    bool checkDeclaration() {
        if (std::optional<std::string> problem = decl().problem()) {
            setError(kInvalidRecordDeclaration, "", *problem);
            return false;
        }
        return true;
    }

    // The libpq connection when `connection` is open; null with kFileSystemError otherwise.
    static PGconn* connected(sql::Connection* connection) {
        if (connection != nullptr) {
            connection->settlePipeline();  // rows in flight go first (sql.h note 10)
        }
        return present(connection);
    }

    // The connection's handle when it is up, without settling its pipeline: for a read that
    // needs nothing from the server.
    static PGconn* present(sql::Connection* connection) {
        PGconn* conn = connection ? connection->handle() : nullptr;
        if (!conn || PQstatus(conn) != CONNECTION_OK) {
            setError(kFileSystemError, "", "not connected to the database");
            return nullptr;
        }
        return conn;
    }

    PGconn* live() const { return connected(connection_); }

    bool parseName() {
        std::string given = file().name().empty() ? decl().prefix : file().name();
        std::optional<TableName> name = parseTableName(given);
        if (!name) {
            setError(kFileNotFound, "", "not a table name: " + given);
            return false;
        }
        name_ = *name;
        table_ = qualified(name_);
        return true;
    }

    static std::string columnOf(const FieldDecl& f, int element) {
        return asciiLower(f.columnName(element));
    }

    // Binds every field element to its column (note 1); kInvalidRecordDeclaration when one is
    // missing. `catalog` rows: name, type name, not null ("t"/"f"), type category, assigned by
    // the database by default ("t"/"f"), identity GENERATED ALWAYS ("t"/"f").
    bool bindColumns(const std::vector<Row>& catalog) {
        struct Info {
            std::string type;
            bool notNull;
            char category;
            bool generated;
            bool generatedAlways;
        };
        std::map<std::string, Info> byName;
        for (const Row& row : catalog) {
            byName[row[0].value_or("")] =
                Info{row[1].value_or(""), row[2] == "t", row[3].value_or("X")[0], row[4] == "t",
                     row[5] == "t"};
        }
        const FileDecl& d = decl();
        std::vector<Column> columns;
        std::vector<int> firstColumn;
        for (std::size_t f = 0; f < d.fields.size(); ++f) {
            const FieldDecl& field = d.fields[f];
            firstColumn.push_back(static_cast<int>(columns.size()));
            for (int e = 0; e < field.dim; ++e) {
                std::string name = columnOf(field, e);
                auto found = byName.find(name);
                if (found == byName.end()) {
                    setError(kInvalidRecordDeclaration, "",
                             "column " + name + " of " + d.prefix + ":" + field.name +
                                 " is missing from " + table_);
                    return false;
                }
                const Info& info = found->second;
                Column c;
                c.field = static_cast<int>(f);
                c.element = e;
                c.quoted = quoteIdentifier(name);
                c.isText = field.isText();
                c.generated = info.generated;
                c.generatedAlways = info.generatedAlways;
                c.select = c.quoted;
                c.value = c.quoted;
                if (field.type == FieldType::Date && info.type == "date") {
                    c.conversion = Conversion::Day;
                    c.select = "(" + c.quoted + " - " + kDayZero + ")";
                    c.value = "COALESCE(" + c.select + ", 0)";
                } else if (field.type == FieldType::Time && info.type == "time") {
                    c.conversion = Conversion::Time;
                    c.select = "(floor(extract(epoch FROM " + c.quoted + ") * 100)::integer + 1)";
                    c.value = "COALESCE(" + c.select + ", 0)";
                } else if (!info.notNull && c.isText && info.category == 'S') {
                    c.value = "COALESCE(" + c.quoted + ", '')";
                } else if (!info.notNull && !c.isText && info.category == 'N') {
                    c.value = "COALESCE(" + c.quoted + ", 0)";
                }
                columns.push_back(std::move(c));
            }
        }
        columns_ = std::move(columns);
        firstColumn_ = std::move(firstColumn);
        primaryColumns_.clear();
        primary_ = -1;
        for (std::size_t k = 0; k < d.keys.size(); ++k) {
            if (d.keys[k].primary) {
                primary_ = static_cast<int>(k);
                for (const std::string& component : d.keys[k].components) {
                    primaryColumns_.push_back(
                        firstColumn_[static_cast<std::size_t>(d.fieldIndex(component))]);
                }
                break;
            }
        }
        return true;
    }

    // The order of `key`, or of the file (-1): note 3.
    Order orderOf(int key) const {
        const FileDecl& d = decl();
        Order order;
        const bool fileOrder = key < 0;
        if (fileOrder) {
            key = primary_;
            for (std::size_t k = 0; key < 0 && k < d.keys.size(); ++k) {
                if (d.keys[k].unique) {
                    key = static_cast<int>(k);
                }
            }
        }
        auto addTerm = [&order](const std::string& term) {
            for (const std::string& t : order.terms) {
                if (t == term) {
                    return false;
                }
            }
            order.terms.push_back(term);
            return true;
        };
        if (key >= 0) {
            const KeyDecl& k = d.keys[static_cast<std::size_t>(key)];
            std::string present;
            for (const std::string& component : k.components) {
                int c = firstColumn_[static_cast<std::size_t>(d.fieldIndex(component))];
                const Column& column = columns_[static_cast<std::size_t>(c)];
                bool lowered = k.noCase && column.isText;
                if (addTerm(lowered ? "lower(" + column.value + ")" : column.value)) {
                    order.lowered.push_back(lowered);
                    order.keyColumns.push_back(c);
                }
                const FieldDecl& f = d.fields[static_cast<std::size_t>(column.field)];
                present += (present.empty() ? "" : " OR ") + notBlank(f.type, column.value);
            }
            order.keyTerms = order.terms.size();
            // File order reads every row, whatever its key leaves out.
            if (k.excludeBlank && !fileOrder) {
                order.filter = "(" + present + ")";
            }
        }
        for (int c : primaryColumns_) {
            addTerm(columns_[static_cast<std::size_t>(c)].value);
        }
        if (primary_ < 0) {
            addTerm("ctid");
        }
        return order;
    }

    void resetReading() {
        anchor_ = Anchor::Start;
        anchorValues_.clear();
        batch_.clear();
        batchPosition_ = 0;
        batchRows_ = kFirstBatchRows;
    }

    // "$n" or "lower($n)" for key term `term` of `order` compared with the buffer.
    static std::string paramTerm(const Order& order, std::size_t term, std::size_t n) {
        std::string p = "$" + std::to_string(n);
        return order.lowered[term] ? "lower(" + p + ")" : p;
    }

    // The buffer's values of the key terms of `order`, in the record's terms.
    std::vector<Param> keyParams(const Order& order) {
        std::vector<Param> params;
        for (int c : order.keyColumns) {
            params.push_back(valueParam(columns_[static_cast<std::size_t>(c)]));
        }
        return params;
    }

    // The buffer's value of `column` in the record's own terms (day numbers stay numbers).
    Param valueParam(const Column& column) {
        const Record& r = buffer();
        const FieldDecl& f = decl().fields[static_cast<std::size_t>(column.field)];
        switch (f.type) {
            case FieldType::String:
                return text::clip(r.getText(column.field, column.element));
            case FieldType::CString:
                return r.getText(column.field, column.element);
            case FieldType::Real: {
                double v = r.getReal(column.field, column.element);
                if (std::isnan(v)) {
                    return "NaN";
                }
                if (std::isinf(v)) {
                    return v > 0 ? "Infinity" : "-Infinity";
                }
                return realToSql(v);
            }
            case FieldType::Decimal:
                return r.getDecimal(column.field, column.element).toSql();
            default:
                return std::to_string(r.getInt(column.field, column.element));
        }
    }

    // The buffer as the parameters of every column, in column order (NULL for an element
    // marked null); false with kInvalidValue for a text the database cannot hold.
    bool bufferParams(std::vector<Param>& params) {
        params.clear();
        const Record& r = buffer();
        for (const Column& column : columns_) {
            if (r.isNull(column.field, column.element)) {
                params.emplace_back();
                continue;
            }
            Param p = valueParam(column);
            if (column.conversion != Conversion::None && p == "0") {
                p.reset();  // no date, no time
            }
            if (p && p->find('\0') != std::string::npos) {
                const FieldDecl& f = decl().fields[static_cast<std::size_t>(column.field)];
                setError(kInvalidValue, "",
                         decl().prefix + ":" + f.name + " holds a zero byte, which " + table_ +
                             " cannot store");
                return false;
            }
            params.push_back(std::move(p));
        }
        return true;
    }

    std::string selectFrom(const Order& order) const {
        std::string list;
        for (const Column& column : columns_) {
            list += (list.empty() ? "" : ", ") + column.select;
        }
        for (int c : primaryColumns_) {
            list += ", " + columns_[static_cast<std::size_t>(c)].quoted;
        }
        for (const std::string& term : order.terms) {
            list += ", " + term;
        }
        return "SELECT " + list + " FROM " + table_;
    }

    static std::string orderBy(const Order& order, bool forward) {
        std::string out;
        for (const std::string& term : order.terms) {
            out += (out.empty() ? "" : ", ") + term + (forward ? "" : " DESC");
        }
        return out;
    }

    bool mayRead() {
        if (!canRead_) {
            setError(kAccessDenied, "", table_ + " is open for writing only");
        }
        return canRead_;
    }

    bool mayWrite() {
        if (!canWrite_) {
            setError(kAccessDenied, "", table_ + " is open for reading only");
        }
        return canWrite_;
    }

    bool currentRow() {
        if (primary_ < 0) {
            setError(kFunctionNotSupported, "",
                     decl().prefix + " declares no primary key to find the row by in " + table_);
            return false;
        }
        if (!current_) {
            setError(kNoCurrentRecord);
            return false;
        }
        return true;
    }

    // " RETURNING <primary-key columns>", or "" without a primary key.
    std::string returningPrimary() const {
        return primaryColumns_.empty() ? "" : " RETURNING " + primaryList();
    }

    // The primary-key columns, quoted, separated by commas.
    std::string primaryList() const {
        std::string list;
        for (int c : primaryColumns_) {
            list += (list.empty() ? "" : ", ") + columns_[static_cast<std::size_t>(c)].quoted;
        }
        return list;
    }

    bool rowGone() {
        current_.reset();
        setError(kRecordNotAvailable, "", "the row was deleted by another user");
        return false;
    }

    // "pk1 = $n AND ..." for the current row, appending its values to `params`.
    std::string currentCondition(std::vector<Param>& params) const {
        return keyCondition(*current_, params);
    }

    // "pk1 = $n AND ..." for the row whose primary-key values are `key`, appending them to
    // `params`.
    std::string keyCondition(const Row& key, std::vector<Param>& params) const {
        std::string where;
        for (std::size_t i = 0; i < primaryColumns_.size(); ++i) {
            params.push_back(key[i]);
            where += (i ? " AND " : "") +
                     columns_[static_cast<std::size_t>(primaryColumns_[i])].quoted + " = $" +
                     std::to_string(params.size());
        }
        return where;
    }

    // The position in primaryColumns_ of column `i` when it is a primary-key column the
    // database assigns (note 7) and the buffer holds it clear (zero, blank or null).
    std::optional<std::size_t> assignedByDatabase(std::size_t i) {
        const Column& column = columns_[i];
        if (!column.generated) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < primaryColumns_.size(); ++k) {
            if (primaryColumns_[k] == static_cast<int>(i)) {
                if (isClear(buffer().value(column.field, column.element))) {
                    return k;
                }
                break;
            }
        }
        return std::nullopt;
    }

    // Whether column `i` is a primary-key column and `param` the current row's value of it.
    bool holdsCurrentKey(std::size_t i, const Param& param) const {
        for (std::size_t k = 0; k < primaryColumns_.size(); ++k) {
            if (primaryColumns_[k] == static_cast<int>(i)) {
                return (*current_)[k] == param;
            }
        }
        return false;
    }

    // Reads into the buffer the key values the database assigned to a row just inserted: `row`
    // is its primary key as returned, `assigned` the positions in it the database gave. When
    // one does not fit its field the row is deleted again and the buffer stays as it was
    // (kInvalidValue naming the field).
    bool takeAssignedKey(PGconn* conn, const Row& row, const std::vector<std::size_t>& assigned) {
        Record keyed = buffer();
        for (std::size_t k : assigned) {
            const Column& column = columns_[static_cast<std::size_t>(primaryColumns_[k])];
            std::string why;
            if (!setFromColumn(keyed, column, row[k], &why)) {
                std::vector<Param> params;
                Outcome undone = run(
                    conn, "DELETE FROM " + table_ + " WHERE " + keyCondition(row, params), params);
                std::string text =
                    elementName(column) + " cannot hold the key " + table_ + " assigned: " + why;
                if (!undone.status.ok) {
                    text += "; the row was left in place: " + undone.status.message;
                }
                setError(kInvalidValue, "", text);
                return false;
            }
        }
        buffer() = std::move(keyed);
        return true;
    }

    // "PREFIX:FIELD", with "[n]" for an element of a DIM array, for error texts.
    std::string elementName(const Column& column) const {
        const FieldDecl& f = decl().fields[static_cast<std::size_t>(column.field)];
        std::string where = decl().prefix + ":" + f.name;
        if (f.dim > 1) {
            where += "[" + std::to_string(column.element + 1) + "]";
        }
        return where;
    }

    Row primaryValues(const Row& row) const {
        return Row(
            row.begin() + static_cast<std::ptrdiff_t>(columns_.size()),
            row.begin() + static_cast<std::ptrdiff_t>(columns_.size() + primaryColumns_.size()));
    }

    Row orderValues(const Row& row) const {
        return Row(
            row.begin() + static_cast<std::ptrdiff_t>(columns_.size() + primaryColumns_.size()),
            row.end());
    }

    // Reads the next row in the direction asked (note 4).
    bool read(bool forward) {
        Hold hold(connection_);
        // A row of the batch is read without a word to the server, so the statements another
        // part of the program has in flight stay in flight; a fetch settles them first (sql.h
        // note 10).
        const bool fetching = batchPosition_ >= batch_.size() || batchForward_ != forward;
        PGconn* conn = fetching ? live() : present(connection_);
        if (!conn || !mayRead()) {
            return false;
        }
        if (fetching) {
            if (!fetch(conn, forward)) {
                return false;
            }
        }
        const Row& row = batch_[batchPosition_++];
        anchor_ = Anchor::Row;
        anchorValues_ = orderValues(row);
        if (!decodeRow(row)) {
            current_.reset();
            return false;
        }
        current_ = primaryValues(row);
        return true;
    }

    // Fills batch_ with the rows that follow the anchor in the direction asked; false with
    // kRecordNotAvailable when there are none.
    bool fetch(PGconn* conn, bool forward) {
        if (batchForward_ != forward) {
            batchRows_ = kFirstBatchRows;
        }
        const int rows = batchRows_;
        batchRows_ = std::min(2 * batchRows_, kBatchRows);
        batch_.clear();
        batchPosition_ = 0;
        batchForward_ = forward;
        std::vector<std::string> conditions;
        if (!order_.filter.empty()) {
            conditions.push_back(order_.filter);
        }
        std::vector<Param> params;
        if (anchor_ != Anchor::Start) {
            bool fromBuffer = anchor_ == Anchor::Buffer;
            std::size_t count = fromBuffer ? order_.keyTerms : order_.terms.size();
            std::string left;
            std::string right;
            for (std::size_t i = 0; i < count; ++i) {
                left += (i ? ", " : "") + order_.terms[i];
                right += (i ? ", " : "") +
                         (fromBuffer ? paramTerm(order_, i, i + 1) : "$" + std::to_string(i + 1));
            }
            params = anchorValues_;
            const char* op = fromBuffer ? (forward ? ">=" : "<=") : (forward ? ">" : "<");
            conditions.push_back("ROW(" + left + ") " + op + " ROW(" + right + ")");
        }
        std::string statement = selectFrom(order_);
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            statement += (i ? " AND " : " WHERE ") + conditions[i];
        }
        statement +=
            " ORDER BY " + orderBy(order_, forward) + " LIMIT " + std::to_string(rows);
        Outcome out = run(conn, statement, params);
        if (!out.status.ok) {
            return failed(out);
        }
        if (out.rows.empty()) {
            setError(kRecordNotAvailable);
            return false;
        }
        batch_ = std::move(out.rows);
        return true;
    }

    // Puts a row's values into the buffer; kInvalidValue naming the field, the buffer as it was,
    // when one does not fit.
    bool decodeRow(const Row& row) {
        Record decoded = buffer();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            std::string why;
            if (!setFromColumn(decoded, column, row[i], &why)) {
                setError(kInvalidValue, "", elementName(column) + " in " + table_ + ": " + why);
                return false;
            }
        }
        buffer() = std::move(decoded);
        return true;
    }

    bool setFromColumn(Record& r, const Column& column, const std::optional<std::string>& value,
                       std::string* why) const {
        const FieldDecl& f = decl().fields[static_cast<std::size_t>(column.field)];
        const int field = column.field;
        const int element = column.element;
        if (!value) {
            return r.setNull(field, element);
        }
        const std::string& v = *value;
        if (f.isText()) {
            if (r.setText(field, v, element, why)) {
                return true;
            }
            std::string clipped = text::clip(v);
            return clipped.size() < v.size() && r.setText(field, clipped, element);
        }
        if (f.type == FieldType::Real) {
            double real = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), real);
            if (ec != std::errc() || end != v.data() + v.size()) {
                *why = "\"" + v + "\" is not a number";
                return false;
            }
            return r.setReal(field, real, element, why);
        }
        if (f.isInteger()) {
            std::int64_t integer = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), integer);
            if (ec == std::errc() && end == v.data() + v.size()) {
                return r.setInt(field, integer, element, why);
            }
        }
        std::optional<Decimal> number = Decimal::parse(v);
        if (!number) {
            *why = "\"" + text::cut(v, 40) + "\" is not a valid " + std::string(typeName(f.type));
            return false;
        }
        return r.setDecimal(field, *number, element, why);
    }

    // Ends this file's part of the connection's transaction (note 5).
    bool finishTransaction(bool commit) {
        if (!inTransaction_) {
            setError(kNoTransaction);
            return false;
        }
        inTransaction_ = false;
        batch_.clear();
        Hold hold(transactionConnection_);
        PGconn* conn = transactionConn_;
        // The session may have been closed since (its PGconn freed): then nothing is ours.
        const bool sameSession =
            transactionConnection_ != nullptr && transactionConnection_->handle() == conn;
        const std::uint64_t tenure = sameSession ? transactionConnection_->tenure() : 0;
        std::lock_guard<std::mutex> lock(transactionsMutex);
        auto found = transactions.find(conn);
        bool ours = sameSession && found != transactions.end() &&
                    found->second.id == transactionId_ && found->second.tenure == tenure &&
                    found->second.members > 0 && PQtransactionStatus(conn) != PQTRANS_IDLE;
        if (!ours) {
            // Another member rolled it back, or a statement outside the driver ended it.
            if (found != transactions.end() && found->second.id == transactionId_) {
                transactions.erase(found);
            }
            if (commit) {
                setError(kFileSystemError, "", "the transaction was rolled back before commit");
                return false;
            }
            return true;
        }
        SharedTransaction& shared = found->second;
        if (commit && --shared.members > 0) {
            return true;  // the last member commits
        }
        bool ok = endShared(conn, shared, commit);
        transactions.erase(found);
        return ok;
    }

    // Commits or rolls back the connection's transaction; false with the error set when a
    // commit did not make the changes durable.
    static bool endShared(PGconn* conn, SharedTransaction& shared, bool commit) {
        Outcome out;
        if (commit && shared.savepoint) {
            // The caller's lock timeout comes back before its transaction goes on.
            out = runOnce(conn, "SELECT set_config('lock_timeout', $1, true)",
                          {shared.callerLockTimeout});
            if (!out.status.ok) {
                sql::rollbackWork(conn, kTransactionSavepoint, true);
            }
        }
        if (commit && (out.status.ok || !shared.savepoint)) {
            out = sql::commitWork(conn, kTransactionSavepoint, shared.savepoint);
        } else if (!commit) {
            sql::rollbackWork(conn, kTransactionSavepoint, shared.savepoint);
        }
        shared = SharedTransaction{};
        return !commit || out.status.ok || failed(out);
    }

    sql::Connection* connection_ = nullptr;  // the shared connection while open; null closed
    TableName name_;                         // the table as parsed from the file's name
    std::string table_;                      // its quoted, qualified name
    std::vector<Column> columns_;            // one per field element, in record order
    std::vector<int> firstColumn_;           // per field, its first Column
    int primary_ = -1;                       // the declared primary key; -1 none
    std::vector<int> primaryColumns_;        // the Columns of the primary key
    bool canRead_ = false;                   // the open mode allows reading
    bool canWrite_ = false;                  // the open mode allows writing

    Order order_;                      // the current order (note 3)
    Anchor anchor_ = Anchor::Start;    // where reading continues (note 4)
    std::vector<Param> anchorValues_;  // the anchor's key or order values
    std::vector<Row> batch_;           // rows fetched ahead
    std::size_t batchPosition_ = 0;    // the next row of batch_ to hand out
    bool batchForward_ = true;         // the direction batch_ was fetched in
    int batchRows_ = kFirstBatchRows;  // rows the next fetch asks for
    std::optional<Row> current_;       // primary-key values of the current row

    bool inTransaction_ = false;         // joined the connection's transaction (note 5)
    std::uint64_t transactionId_ = 0;    // which one
    PGconn* transactionConn_ = nullptr;  // on which session
    sql::Connection* transactionConnection_ = nullptr;  // through which connection
};

}  // namespace

std::unique_ptr<Driver> makeSqlDriver(RecordFile& file) {
    return std::make_unique<SqlDriver>(file);
}

}  // namespace platform::rf
