// The database connection and the SQL value helpers, against the real private server; at the
// end, threads sharing one connection (its holding by transaction). tav00_test shows the same
// through QUERYSQL, the pass-through and the SQL record files.
#include "platform/sql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "platform/text.h"
#include "tests/support/common/test_database.h"

namespace {

using platform::sql::Connection;
using platform::sql::ConnectionSettings;
using platform::sql::DTSQL;
using platform::sql::Rows;
using platform::sql::Status;
using platform::sql::TXTSQL;
using platform::sql::ZEROISNULL;
using tavolen_test::DatabaseTest;

class SqlTest : public DatabaseTest {};

// Every text must come back from the server exactly as it went in, under both settings of
// standard_conforming_strings.
TEST_F(SqlTest, TextLiteralsRoundTripThroughTheServer) {
    std::string allCp1252;
    for (int byte = 1; byte < 256; ++byte) {
        allCp1252 += static_cast<char>(byte);
    }
    const std::vector<std::string> texts = {
        "",
        "plain",
        "O'Brien",
        "''",
        "back\\slash",
        "\\'",
        "ends with a backslash\\",
        "trailing blanks   ",
        "   ",
        "E'not a literal'",
        "'); DROP TABLE x; --",
        "Configuração Usuário ÇÃÕ €",
        "line\nbreak\ttab\r",
        platform::text::fromCp1252(allCp1252),
    };
    for (const char* setting : {"on", "off"}) {
        exec(std::string("SET standard_conforming_strings = ") + setting);
        for (const std::string& text : texts) {
            Status status;
            Rows rows = db().query("SELECT " + TXTSQL(text), &status);
            ASSERT_TRUE(status.ok) << status.message << " for " << TXTSQL(text);
            ASSERT_EQ(rows.rows.size(), 1u);
            EXPECT_EQ(rows.rows[0][0].value_or("<null>"), text)
                << "standard_conforming_strings=" << setting;
        }
    }
}

TEST_F(SqlTest, TextLiteralEdgeCases) {
    // A NUL cannot be stored by the server: it becomes a blank and the length is kept.
    EXPECT_EQ(db().QUERYSQL("SELECT " + TXTSQL(std::string("a\0b", 3))), "a b");
    // Flag 1 clips trailing blanks first.
    EXPECT_EQ(db().QUERYSQL("SELECT " + TXTSQL("abc  ", 1)), "abc");
    EXPECT_EQ(db().QUERYSQL("SELECT length(" + TXTSQL("abc  ") + ")"), "5");
}

TEST_F(SqlTest, DateValuesWriteDatesAndNull) {
    exec("CREATE TABLE d (id int, dia date)");
    const auto day = [](int y, int m, int d) { return *platform::calendar::dayNumber(y, m, d); };
    exec("INSERT INTO d VALUES (1, " + DTSQL(day(2012, 8, 16)) + "), (2, " + DTSQL(0) + "), (3, " +
         DTSQL(day(1800, 12, 29)) + ")");
    EXPECT_EQ(db().QUERYSQL("SELECT dia FROM d WHERE id = 1"), "2012-08-16");
    EXPECT_EQ(db().QUERYSQL("SELECT dia IS NULL FROM d WHERE id = 2"), "t");
    EXPECT_EQ(db().QUERYSQL("SELECT dia FROM d WHERE id = 3"), "1800-12-29");
    EXPECT_EQ(DTSQL(0), "NULL");
}

TEST(ZeroIsNull, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "NULL"},
        {"0.00", "NULL"},
        {"-0", "NULL"},
        {"", "NULL"},
        {"   ", "NULL"},
        {"12.5", "12.5"},
        {"-3", "-3"},
        {" 7 ", "7"},
        {"A", "E'A'"},
        {"x'y", "E'x''y'"},
        {"1; DROP", "E'1; DROP'"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ZEROISNULL(input), expected) << "input \"" << input << "\"";
    }
}

TEST_F(SqlTest, QuerysqlReadsTheFirstValueOrATruth) {
    exec("CREATE TABLE t (id int, nome text)");
    exec("INSERT INTO t VALUES (7, 'sete'), (8, NULL)");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SELECT nome FROM t WHERE id = 7", "sete"},
        {"SELECT nome FROM t WHERE id = 8", ""},         // NULL
        {"SELECT nome FROM t WHERE id = 9", ""},         // no row
        {"SELECT MAX(id) FROM t WHERE id > 100", ""},    // NULL aggregate reads as 0
        {"SELECT id, nome FROM t ORDER BY id", "7"},     // first column of first row
        {"UPDATE t SET nome = 'x' WHERE id = 8", "1"},   // no rows, success: true
        {"UPDATE t SET nome = 'x' WHERE id = 99", "1"},  // nothing updated is still success
        {"BEGIN; SELECT id FROM t WHERE id = 8; COMMIT;", "8"},
        {"SELECT nome FROM missing_table", ""},  // failure: false
    };
    for (const auto& [statement, expected] : cases) {
        EXPECT_EQ(db().QUERYSQL(statement), expected) << statement;
    }
}

TEST_F(SqlTest, FailuresCarryTheServerMessageAndSqlstate) {
    Status status = db().execute("INSERT INTO nowhere VALUES (1)");
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.sqlstate, "42P01");
    EXPECT_THAT(status.message, testing::HasSubstr("nowhere"));

    // A script stops at its first failure and, being one implicit transaction, keeps nothing;
    // the connection stays usable.
    exec("CREATE TABLE u (id int PRIMARY KEY)");
    status = db().execute(
        "INSERT INTO u VALUES (1); INSERT INTO u VALUES (1); INSERT INTO u VALUES (2)");
    EXPECT_EQ(status.sqlstate, "23505");
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM u"), "0");

    Status queryStatus;
    Rows rows = db().query("SELECT * FROM nowhere", &queryStatus);
    EXPECT_FALSE(queryStatus.ok);
    EXPECT_TRUE(rows.rows.empty());
}

TEST_F(SqlTest, QueryReturnsRowsWithNulls) {
    Rows rows = db().query("SELECT 1 AS a, NULL::text AS b UNION ALL SELECT 2, 'x' ORDER BY 1");
    ASSERT_EQ(rows.columns, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0][1], std::nullopt);
    EXPECT_EQ(rows.rows[1][1], std::optional<std::string>("x"));
}

TEST_F(SqlTest, NoticesGoToTheHandlerAndNeverToTheTerminal) {
    testing::internal::CaptureStderr();
    db().QUERYSQL("BEGIN;");
    db().QUERYSQL("BEGIN;");  // the server warns: a transaction is already in progress
    db().QUERYSQL("COMMIT;");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::vector<std::string> notices;
    db().setNoticeHandler([&](std::string_view notice) { notices.emplace_back(notice); });
    db().QUERYSQL("BEGIN;");
    db().QUERYSQL("BEGIN;");
    db().QUERYSQL("COMMIT;");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], testing::HasSubstr("already a transaction in progress"));
}

TEST(ConnInfo, ValuesCannotAddOrChangeOptions) {
    ConnectionSettings hostile;
    hostile.host = "/tmp/sock dir";
    hostile.port = "5432";
    hostile.database = "db' host=evil.example";
    hostile.user = "a b\\c";
    hostile.password = "pw;sslmode=disable' options='-c x=1";
    std::string text = platform::sql::conninfo(hostile);

    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    ASSERT_NE(options, nullptr) << (error ? error : "");
    std::map<std::string, std::string> parsed;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val) {
            parsed[o->keyword] = o->val;
        }
    }
    PQconninfoFree(options);
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"host", hostile.host},
                                                          {"port", "5432"},
                                                          {"dbname", hostile.database},
                                                          {"user", hostile.user},
                                                          {"password", hostile.password}}));
}

// A database whose name holds quotes and blanks is reached by that name, not parsed as options.
TEST_F(SqlTest, OddDatabaseNamesConnectLiterally) {
    const std::string odd = "tavolen_t_odd name' dbname=postgres";
    Connection admin;
    ASSERT_TRUE(admin.open(tavolen_test::clusterSettings("postgres")).ok);
    admin.execute("DROP DATABASE IF EXISTS \"" + odd + "\"");
    ASSERT_TRUE(admin.execute("CREATE DATABASE \"" + odd + "\"").ok);
    {
        Connection connection;
        Status status = connection.open(tavolen_test::clusterSettings(odd));
        ASSERT_TRUE(status.ok) << status.message;
        EXPECT_EQ(connection.QUERYSQL("SELECT current_database()"), odd);
    }
    EXPECT_TRUE(admin.execute("DROP DATABASE \"" + odd + "\"").ok);
}

TEST(ConnectionState, FailedOpenLeavesItClosedWithTheReason) {
    Connection connection;
    ConnectionSettings settings = tavolen_test::clusterSettings("no_such_database_here");
    Status status = connection.open(settings);
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(connection.isOpen());
    EXPECT_THAT(status.message, testing::HasSubstr("no_such_database_here"));
    EXPECT_EQ(connection.QUERYSQL("SELECT 1"), "");
    EXPECT_FALSE(connection.execute("SELECT 1").ok);
}

// ---- Threads sharing one connection -------------------------------------------------------------

// Threads sharing db(); every row a thread writes names the writer, its sequence and the part.
// ---- Statements with parameters and units of work ----------------------------------------------

using platform::sql::Result;
using platform::sql::Value;
using platform::sql::Work;

class SqlWorkTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        exec("CREATE TABLE w (v text PRIMARY KEY)");
    }

    std::vector<std::string> values() {
        std::vector<std::string> out;
        for (const auto& row : db().query("SELECT v FROM w ORDER BY v").rows) {
            out.push_back(row[0].value_or("NULL"));
        }
        return out;
    }
};

TEST_F(SqlWorkTest, StatementsBindTextParametersAndReportTagsRowsAndPrimaryMessages) {
    Connection::Use use(db());
    PGconn* conn = db().handle();
    Result added = platform::sql::runStatement(conn, "INSERT INTO w VALUES ($1), ($2)",
                                               {Value("O'Brien\\"), Value("segredo")});
    ASSERT_TRUE(added) << added.status.message;
    EXPECT_EQ(added.command, "INSERT 0 2");
    EXPECT_EQ(added.affected, 2);

    Result read =
        platform::sql::runStatement(conn, "SELECT v, $1::text FROM w ORDER BY v", {std::nullopt});
    ASSERT_TRUE(read);
    EXPECT_EQ(read.rows, (std::vector<platform::sql::Row>{{"O'Brien\\", std::nullopt},
                                                          {"segredo", std::nullopt}}));

    // The server's DETAIL quotes the row; the primary message alone does not.
    Result duplicate =
        platform::sql::runStatement(conn, "INSERT INTO w VALUES ($1)", {Value("segredo")});
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(duplicate.status.sqlstate, "23505");
    EXPECT_THAT(duplicate.status.message, testing::HasSubstr("segredo"));
    EXPECT_THAT(duplicate.primary, testing::HasSubstr("duplicate key"));
    EXPECT_THAT(duplicate.primary, testing::Not(testing::HasSubstr("segredo")));
    EXPECT_EQ(duplicate.primary.find('\n'), std::string::npos);

    Result none = platform::sql::runStatement(nullptr, "SELECT 1");
    EXPECT_FALSE(none);
    EXPECT_EQ(none.status.message, "not connected to the database");
}

// A unit of work is a transaction outside the caller's and a savepoint inside it: either way
// its failure undoes only itself and its end leaves the caller's transaction as it was.
TEST_F(SqlWorkTest, UnitsOfWorkNestInTheCallersTransactionAndUndoOnlyThemselves) {
    struct Case {
        const char* name;
        bool callerTransaction;  // BEGIN and a row of the caller's before the unit
        bool statementFails;     // the unit's second statement is refused
        bool commit;             // the unit commits (else it goes out of scope)
        bool committed;          // commit()'s answer
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"alone, committed", false, false, true, true, {"unit"}},
        {"alone, abandoned", false, false, false, false, {}},
        {"alone, failing, abandoned", false, true, false, false, {}},
        {"alone, failing, committed", false, true, true, false, {}},
        {"nested, committed", true, false, true, true, {"caller", "unit"}},
        {"nested, abandoned", true, false, false, false, {"caller"}},
        {"nested, failing, abandoned", true, true, false, false, {"caller"}},
        {"nested, failing, committed", true, true, true, false, {"caller"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("TRUNCATE w");
        Connection::Use use(db());
        PGconn* conn = db().handle();
        if (c.callerTransaction) {
            exec("BEGIN");
            exec("INSERT INTO w VALUES ('caller')");
        }
        {
            Work work(conn, "test_unit");
            ASSERT_TRUE(work.started()) << work.begun().status.message;
            EXPECT_EQ(work.nested(), c.callerTransaction);
            ASSERT_TRUE(platform::sql::runStatement(conn, "INSERT INTO w VALUES ('unit')"));
            if (c.statementFails) {
                EXPECT_FALSE(platform::sql::runStatement(conn, "INSERT INTO w VALUES ('unit')"));
            }
            if (c.commit) {
                Result committed = work.commit();
                EXPECT_EQ(committed.status.ok, c.committed) << committed.status.message;
            }
        }
        EXPECT_EQ(PQtransactionStatus(conn), c.callerTransaction ? PQTRANS_INTRANS : PQTRANS_IDLE);
        if (c.callerTransaction) {
            exec("COMMIT");
        }
        EXPECT_EQ(values(), c.kept);
    }
}

TEST_F(SqlWorkTest, AUnitNeverStartsInAFailedTransaction) {
    Connection::Use use(db());
    PGconn* conn = db().handle();
    exec("BEGIN");
    EXPECT_FALSE(db().execute("SELECT * FROM nowhere"));
    bool nested = true;
    Result begun = platform::sql::beginWork(conn, "test_unit", &nested);
    EXPECT_FALSE(begun);
    EXPECT_FALSE(nested);
    EXPECT_EQ(begun.status.sqlstate, "25P02");
    exec("ROLLBACK");
}

// One statement under a savepoint: its failure leaves the caller's transaction open and its
// earlier work in place; outside a transaction it simply runs.
TEST_F(SqlWorkTest, AStatementUnderASavepointFailsAloneInsideATransaction) {
    struct Case {
        const char* name;
        bool callerTransaction;
        const char* value;  // 'caller' is taken: a duplicate
        bool ok;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"alone", false, "new", true, {"caller", "new"}},
        {"alone, refused", false, "caller", false, {"caller"}},
        {"inside", true, "new", true, {"caller", "earlier", "new"}},
        {"inside, refused", true, "caller", false, {"caller", "earlier"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("TRUNCATE w");
        exec("INSERT INTO w VALUES ('caller')");
        Connection::Use use(db());
        PGconn* conn = db().handle();
        if (c.callerTransaction) {
            exec("BEGIN");
            exec("INSERT INTO w VALUES ('earlier')");
        }
        Result result = platform::sql::runUnderSavepoint(conn, "INSERT INTO w VALUES ($1)",
                                                         {Value(c.value)}, "test_statement");
        EXPECT_EQ(result.status.ok, c.ok) << result.status.message;
        EXPECT_EQ(result.status.sqlstate, c.ok ? "" : "23505");
        EXPECT_EQ(PQtransactionStatus(conn), c.callerTransaction ? PQTRANS_INTRANS : PQTRANS_IDLE);
        if (c.callerTransaction) {
            exec("COMMIT");
        }
        EXPECT_EQ(values(), c.kept);
    }
}

// Every name reaches the server as exactly one identifier, spelled as given.
TEST_F(SqlWorkTest, QuotedIdentifiersKeepEveryCharacter) {
    EXPECT_EQ(platform::sql::quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(platform::sql::quoteIdentifier(""), "\"\"");
    EXPECT_EQ(platform::sql::qualifiedName("", "t"), "\"t\"");
    EXPECT_EQ(platform::sql::qualifiedName("s", "t"), "\"s\".\"t\"");

    const std::string schema = "Odd \"schema\". x";
    exec("CREATE SCHEMA " + platform::sql::quoteIdentifier(schema));
    const char* names[] = {
        "plain", "MixedCase", "with blank",          "dot.inside",  "quote\"inside",
        "\"\"",  "Ação_Ç€",   "'; DROP TABLE w; --", "back\\slash", "select",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        exec("CREATE TABLE " + platform::sql::qualifiedName(schema, name) + " (" +
             platform::sql::quoteIdentifier(name) + " int)");
        Status status;
        Rows found = db().query(
            "SELECT c.relname, a.attname FROM pg_class c JOIN pg_namespace n ON "
            "n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = 1 "
            "WHERE n.nspname = " +
                TXTSQL(schema) + " AND c.relname = " + TXTSQL(name),
            &status);
        ASSERT_TRUE(status) << status.message;
        ASSERT_EQ(found.rows.size(), 1u);
        EXPECT_EQ(found.rows[0][1], std::optional<std::string>(name));
    }
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM w"), "0");  // still there
}

class SharedConnectionTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        exec("CREATE TABLE seq_rows (writer integer, seq integer, part integer)");
    }

    static std::string insert(int writer, int seq, int part) {
        return "INSERT INTO seq_rows VALUES (" + std::to_string(writer) + ", " +
               std::to_string(seq) + ", " + std::to_string(part) + ")";
    }

    std::string rows(const std::string& where) {
        return db().QUERYSQL("SELECT count(*) FROM seq_rows WHERE " + where);
    }

    // Waits until `count` threads wait for db(). A thread waits inside Use's constructor, which
    // tells nobody, so this polls; the deadline only keeps a broken build from hanging.
    bool awaitWaiters(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (db().waiting() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

// Without the holding by transaction a BEGIN would land in another thread's transaction, a
// ROLLBACK would undo another thread's rows, and libpq would be entered by two threads at once.
TEST_F(SharedConnectionTest, ConcurrentTransactionsCommitOrRollBackWhole) {
    constexpr int kSequences = 60;
    std::vector<std::string> notices;  // filled only while holding the connection
    db().setNoticeHandler([&](std::string_view notice) { notices.emplace_back(notice); });
    std::latch start(3);
    std::mutex failureMutex;
    std::vector<std::string> failures;
    auto check = [&](bool ok, const std::string& statement, const std::string& message) {
        if (!ok) {
            std::lock_guard<std::mutex> lock(failureMutex);
            failures.push_back(statement + ": " + message);
        }
    };
    auto committer = [&](int writer) {
        start.arrive_and_wait();
        for (int seq = 0; seq < kSequences; ++seq) {
            for (const std::string& statement : {std::string("BEGIN"), insert(writer, seq, 1),
                                                 insert(writer, seq, 2), std::string("COMMIT")}) {
                Status status = db().execute(statement);
                check(status.ok, statement, status.message);
            }
        }
    };
    auto rollBacker = [&] {
        start.arrive_and_wait();
        for (int seq = 0; seq < kSequences; ++seq) {
            for (const std::string& statement :
                 {std::string("BEGIN;"), insert(3, seq, 1), std::string("ROLLBACK;")}) {
                check(db().QUERYSQL(statement) == "1", statement, "failed");
            }
        }
    };
    std::thread first(committer, 1);
    std::thread second(committer, 2);
    std::thread third(rollBacker);
    first.join();
    second.join();
    third.join();

    EXPECT_THAT(failures, testing::IsEmpty());
    EXPECT_THAT(notices, testing::IsEmpty());  // no BEGIN inside a transaction, no stray COMMIT
    EXPECT_EQ(rows("writer = 1"), std::to_string(2 * kSequences));
    EXPECT_EQ(rows("writer = 2"), std::to_string(2 * kSequences));
    EXPECT_EQ(rows("writer = 3"), "0");
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM (SELECT writer, seq FROM seq_rows "
                            "GROUP BY writer, seq HAVING count(*) <> 2) AS halves"),
              "0");
}

// The other thread's statement runs after the ROLLBACK, not inside the rolled-back transaction.
TEST_F(SharedConnectionTest, AnotherThreadWaitsUntilTheTransactionEnds) {
    ASSERT_TRUE(db().execute("BEGIN").ok);
    ASSERT_TRUE(db().execute(insert(1, 0, 1)).ok);
    std::atomic<bool> done{false};
    Status outside;
    std::thread other([&] {
        outside = db().execute(insert(2, 0, 1));
        done = true;
    });
    EXPECT_TRUE(awaitWaiters(1));
    // The holder's own statements go on meanwhile.
    EXPECT_TRUE(db().execute(insert(1, 0, 2)).ok);
    EXPECT_FALSE(done);
    EXPECT_TRUE(db().execute("ROLLBACK").ok);
    other.join();
    EXPECT_TRUE(outside.ok) << outside.message;
    EXPECT_EQ(rows("writer = 1"), "0");
    EXPECT_EQ(rows("writer = 2"), "1");
}

// A thread that forgets its COMMIT (or never sends the ROLLBACK of a failed transaction) loses
// its work when it ends, and a thread already waiting then gets the connection.
TEST_F(SharedConnectionTest, AThreadThatEndsInsideATransactionHasItRolledBackAndReleased) {
    struct Case {
        const char* name;
        bool fails;  // leaves the transaction failed rather than open
    };
    const Case cases[] = {{"open transaction", false}, {"failed transaction", true}};
    int seq = 0;
    for (const Case& c : cases) {
        ++seq;
        std::latch inside(1);
        std::latch leave(1);
        testing::internal::CaptureStderr();
        std::thread owner([&] {
            db().execute("BEGIN");
            db().execute(insert(1, seq, 1));
            if (c.fails) {
                db().execute("SELECT 1/0");
            }
            inside.count_down();
            leave.wait();
        });
        inside.wait();
        Status waited;
        std::thread waiter([&] { waited = db().execute(insert(2, seq, 1)); });
        EXPECT_TRUE(awaitWaiters(1)) << c.name;
        leave.count_down();
        owner.join();
        waiter.join();
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("rolled back"));

        EXPECT_TRUE(waited.ok) << c.name << ": " << waited.message;
        EXPECT_EQ(rows("writer = 1"), "0") << c.name;
        EXPECT_EQ(rows("writer = 2 AND seq = " + std::to_string(seq)), "1") << c.name;
        Connection::Use use(db());
        EXPECT_EQ(PQtransactionStatus(db().handle()), PQTRANS_IDLE) << c.name;
    }
}

// A Use keeps other threads out across several statements even with no transaction open, and
// nests on its own thread without waiting for itself.
TEST_F(SharedConnectionTest, AUseHoldsAcrossStatementsAndNestsOnItsThread) {
    std::atomic<bool> ran{false};
    std::uint64_t tenure = 0;
    std::thread other;
    {
        Connection::Use outer(db());
        tenure = db().tenure();
        other = std::thread([&] {
            db().execute(insert(2, 0, 1));
            ran = true;
        });
        EXPECT_TRUE(awaitWaiters(1));
        {
            Connection::Use inner(db());
            EXPECT_TRUE(db().execute(insert(1, 0, 1)).ok);
        }
        EXPECT_TRUE(db().execute(insert(1, 0, 2)).ok);
        EXPECT_EQ(db().tenure(), tenure);
        EXPECT_FALSE(ran);
    }
    other.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(db().QUERYSQL("SELECT string_agg(writer::text, ',' ORDER BY ctid) FROM seq_rows"),
              "1,1,2");
    Connection::Use again(db());
    EXPECT_NE(db().tenure(), tenure);
}

}  // namespace
