// The shared library's stand-in against the private PostgreSQL: QUERYSQL's readings, the
// pass-through's error state and whole statements, the statement observer, the session's
// transaction state, system options, the log, the configuration file, the directory record,
// every shared file opening on the application schema with its use counter, and procedures on
// several threads sharing the connection (the holding itself: tests/platform/sql_test.cpp).
#include "support/tav00/tav00.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/legacy/legacy_files.h"
#include "platform/profile.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
using tav00::TransactionState;

// Every test here starts connected to the test database; if the connection fails, the fatal
// assertion in SetUp keeps the test body from running.
class Tav00Test : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        platform::sql::Status status = tav00::connect(database().settings());
        ASSERT_TRUE(status.ok) << status.message;
    }
    void TearDown() override {
        // The observer is cleared before disconnecting, so an observer set by a test, which may
        // capture that test's locals by reference, is not left installed after the test.
        tav00::setStatementObserver({});
        tav00::disconnect();
        DatabaseTest::TearDown();
    }

    tavolen_test::ScratchSystemFolder scratch_{"tav00-test"};  // tavolen.ini, diret.tps
};

// QUERYSQL gives the first column of the first row as text, or "1" for a statement that succeeds
// without rows; the UPDATE touches two rows yet still reads "1", so the value is success, not a
// row count.
TEST_F(Tav00Test, QuerysqlReadsTheFirstValueOrTruthOfTheStatement) {
    struct Case {
        const char* statement;
        const char* expected;
    };
    // The cases run in order on one session: the temporary table made by the CREATE case is what
    // the INSERT, UPDATE and SELECT use, and after the UPDATE the values 1 and 2 become 2 and 3,
    // so the ordered SELECT reads "2".
    const Case cases[] = {
        {"SELECT 42, 'second'", "42"},
        {"SELECT 'x' WHERE false", ""},                   // no row
        {"SELECT MAX(id_grupo) FROM gestao.grupo;", ""},  // NULL aggregate
        {"CREATE TEMP TABLE t (a integer)", "1"},         // no rows, succeeded
        {"INSERT INTO t VALUES (1), (2)", "1"},
        {"UPDATE t SET a = a + 1", "1"},
        {"SELECT a FROM t ORDER BY a", "2"},
        {"SELECT * FROM missing_table", ""},  // failed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tav00::QUERYSQL(c.statement, 0), c.expected) << c.statement;
    }
}

TEST_F(Tav00Test, PassThroughFailureSetsErrorNinetyWithTheServersMessage) {
    // Setting an error first shows that a successful pass-through resets the runtime error to 0
    // and empties the message.
    rf::setError(rf::kFileNotFound);
    ASSERT_TRUE(tav00::passThrough("CREATE TEMP TABLE t (a integer PRIMARY KEY)"));
    EXPECT_EQ(rf::errorCode(), 0);
    EXPECT_EQ(tav00::fileErrorMessage(), "");

    ASSERT_TRUE(tav00::passThrough("INSERT INTO t VALUES (1)"));
    // Inserting key 1 a second time breaks the primary key; 23505 is PostgreSQL's SQLSTATE for a
    // unique violation, and the runtime error becomes kFileSystemError.
    EXPECT_FALSE(tav00::passThrough("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(rf::errorCode(), rf::kFileSystemError);
    EXPECT_EQ(rf::driverErrorCode(), "23505");
    EXPECT_NE(tav00::fileErrorMessage().find("duplicate key value"), std::string::npos)
        << tav00::fileErrorMessage();
    // For this error, the message is exactly the driver's text, not a rewording of it.
    EXPECT_EQ(tav00::fileErrorMessage(), rf::driverErrorText());

    // Another runtime error shows its own text.
    rf::setError(rf::kFileNotFound);
    // Once the runtime error changes, the message follows the new error, and the earlier driver
    // text is no longer reported.
    EXPECT_EQ(tav00::fileErrorMessage(), "File Not Found");
}

// The application's buffer stopped at 4999 characters; nothing here does.
TEST_F(Tav00Test, LongStatementsAreSentWhole) {
    ASSERT_TRUE(tav00::passThrough("CREATE TEMP TABLE t (v text)"));
    const std::string value(7000, 'x');
    // TXTSQL makes the 7000-character value into a literal, so the statement is the value plus the
    // INSERT around it.
    const std::string statement = "INSERT INTO t VALUES (" + tav00::TXTSQL(value) + ");";
    // This guard makes sure the statement really is longer than the old limit; otherwise the test
    // would pass without checking anything.
    ASSERT_GT(statement.size(), 4999u);
    ASSERT_TRUE(tav00::passThrough(statement));
    // Reading back a length of 7000 shows that neither the statement nor the value was cut.
    EXPECT_EQ(tav00::QUERYSQL("SELECT length(v) FROM t"), "7000");
}

TEST_F(Tav00Test, ObserverSeesEveryStatementBeforeItIsSent) {
    std::vector<std::string> seen;
    // The observer stores copies of each statement, so the vector keeps the text after the
    // string_view the observer received has gone.
    tav00::setStatementObserver([&](std::string_view statement) { seen.emplace_back(statement); });
    tav00::QUERYSQL("BEGIN;");
    tav00::passThrough("CREATE TEMP TABLE t (a integer)");
    tav00::passThrough("INSERT INTO nowhere VALUES (1)");  // failures are seen too
    tav00::QUERYSQL("ROLLBACK;");
    EXPECT_EQ(seen, (std::vector<std::string>{"BEGIN;", "CREATE TEMP TABLE t (a integer)",
                                              "INSERT INTO nowhere VALUES (1)", "ROLLBACK;"}));

    // setStatementObserver hands back the observer it replaces, which here is the recording
    // lambda; after clearing it, the SELECT 1 adds nothing and the count stays at 4.
    tav00::StatementObserver previous = tav00::setStatementObserver({});
    ASSERT_TRUE(previous);
    tav00::QUERYSQL("SELECT 1");
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(Tav00Test, TransactionStateFollowsTheSession) {
    EXPECT_EQ(tav00::transactionState(), TransactionState::Idle);
    tav00::QUERYSQL("BEGIN;");
    EXPECT_EQ(tav00::transactionState(), TransactionState::Active);
    tav00::QUERYSQL("BEGIN;");  // a second BEGIN only warns
    EXPECT_EQ(tav00::transactionState(), TransactionState::Active);
    // Division by zero inside an open transaction puts the PostgreSQL session into its aborted
    // state, reported as Failed until ROLLBACK.
    EXPECT_FALSE(tav00::passThrough("SELECT 1/0"));
    EXPECT_EQ(tav00::transactionState(), TransactionState::Failed);
    tav00::QUERYSQL("ROLLBACK;");
    EXPECT_EQ(tav00::transactionState(), TransactionState::Idle);
    // With no connection, the state is Unknown rather than Idle, and QUERYSQL returns the same ""
    // it gives for a failed statement.
    tav00::disconnect();
    EXPECT_EQ(tav00::transactionState(), TransactionState::Unknown);
    EXPECT_EQ(tav00::QUERYSQL("SELECT 1"), "");
}

TEST_F(Tav00Test, CfgsistemaReadsTheOptionOrZero) {
    // The options are written through the test's own session; option 7 is never inserted, so
    // reading it falls back to 0.
    exec("INSERT INTO tavolen.cfgsistema (opcao, valor) VALUES (53583, 1), (100, 2)");
    EXPECT_EQ(tav00::CFGSISTEMA(53583), 1);
    EXPECT_EQ(tav00::CFGSISTEMA(100), 2);
    EXPECT_EQ(tav00::CFGSISTEMA(7), 0);
}

// Each call writes one tavolen.log row; an event is cut to 250 characters and the operator login
// to 30, while apostrophes and accented text are stored unchanged.
TEST_F(Tav00Test, GravalogWritesOneEntryCutToItsColumns) {
    const std::string longEvent(300, 'e');
    tav00::setLogOperator("");
    ASSERT_TRUE(tav00::GRAVALOG("LOG", "", "", "Backup feito em D'Ávila"));
    tav00::setLogOperator("O'BRIEN");
    ASSERT_TRUE(tav00::GRAVALOG("LOG", "", "", longEvent));
    // A 40-character operator is stored as its first 30 characters.
    tav00::setLogOperator(std::string(40, 'm'));
    ASSERT_TRUE(tav00::GRAVALOG("LOG", "", "", "Logout Tavolen"));
    // The operator goes back to the empty one the first entry used.
    tav00::setLogOperator("");
    // The fourth column is a comparison, which PostgreSQL returns as "t" or "f"; it checks that
    // the station was filled in without depending on its value.
    platform::sql::Rows rows = db().query(
        "SELECT tipo, origem, evento, estacao <> '', login FROM tavolen.log ORDER BY id_log");
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows[0][0], "LOG");
    EXPECT_EQ(rows.rows[0][1], "");
    EXPECT_EQ(rows.rows[0][2], "Backup feito em D'Ávila");
    EXPECT_EQ(rows.rows[0][3], "t");
    EXPECT_EQ(rows.rows[0][4], "");
    // The 300-character event comes back as its first 250 characters.
    EXPECT_EQ(rows.rows[1][2], std::string(250, 'e'));
    EXPECT_EQ(rows.rows[1][4], "O'BRIEN");
    EXPECT_EQ(rows.rows[2][4], std::string(30, 'm'));
}

// ---- The configuration file ---------------------------------------------------------------------

class ConfigTest : public tavolen_test::DatabaseTest {
  protected:
    // ConfigTest has no SetUp of its own that connects; each test connects through the
    // configuration file, and TearDown closes whatever connection that made.
    void TearDown() override {
        tav00::disconnect();
        DatabaseTest::TearDown();
    }
    // tavolen.cfg as the application leaves it: cp1252, CRLF.
    void writeConfig(const std::string& database, const std::string& server,
                     const std::string& user) {
        // The file is opened in binary mode so the CRLF endings reach the disk as written; the
        // mixed-case name is still read in the first test, so the reader does not need the
        // lowercase name.
        std::ofstream out(scratch_.path() / "Tavolen.CFG", std::ios::binary);
        out << "[Configura\xE7\xE3o]\r\nDataBase=" << database << "\r\nServidor=" << server
            << "\r\nUsu\xE1rio=" << user << "\r\nSenha=segredo\r\n";
    }
    tavolen_test::ScratchSystemFolder scratch_{"tav00-test"};  // tavolen.cfg
};

TEST_F(ConfigTest, ConnectsToTheDatabaseTheFileNames) {
    const platform::sql::ConnectionSettings cluster = database().settings();
    writeConfig(cluster.database, cluster.host, cluster.user);
    // The file is parsed without connecting; the password always comes out as the value written by
    // writeConfig.
    tav00::DatabaseConfig config = tav00::readDatabaseConfig(scratch_.path());
    EXPECT_EQ(config.database, cluster.database);
    EXPECT_EQ(config.user, cluster.user);
    EXPECT_EQ(config.password, "segredo");

    platform::sql::Status status = tav00::connectFromConfig(scratch_.path());
    ASSERT_TRUE(status.ok) << status.message;
    EXPECT_EQ(tav00::QUERYSQL("SELECT current_database()"), cluster.database);
    // The record files reach the same database.
    EXPECT_EQ(rf::sqlConnection(), &tav00::connection());
}

TEST_F(ConfigTest, RefusesAMissingFileOrABlankSettingWithoutConnecting) {
    // No file has been written yet, so this covers the missing-file case, and the message names
    // the file.
    platform::sql::Status missing = tav00::connectFromConfig(scratch_.path());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.message.find("tavolen.cfg"), std::string::npos) << missing.message;

    const platform::sql::ConnectionSettings cluster = database().settings();
    struct Case {
        std::string database, server, user, key;
    };
    const Case cases[] = {
        {"", cluster.host, cluster.user, "DataBase"},
        {cluster.database, "", cluster.user, "Servidor"},
        {cluster.database, cluster.host, "", "Usuário"},
    };
    // Each case rewrites the file with one setting blank. The error must name that setting's key
    // and must never include the password, and the connection must stay closed.
    for (const Case& c : cases) {
        writeConfig(c.database, c.server, c.user);
        platform::sql::Status status = tav00::connectFromConfig(scratch_.path());
        EXPECT_FALSE(status.ok) << c.key;
        EXPECT_NE(status.message.find(c.key), std::string::npos) << status.message;
        EXPECT_EQ(status.message.find("segredo"), std::string::npos);
        EXPECT_FALSE(tav00::connection().isOpen());
    }
}

// ---- The directory record -----------------------------------------------------------------------

TEST_F(Tav00Test, DirectoryRecordHoldsEachLegacyPath) {
    // Only GRU is written to the Dados section; GRUPO takes that path, while VENDEDOR, which has
    // no key, keeps its relative default.
    ASSERT_TRUE(platform::profile::write("tavolen.ini", "Dados", "GRU", "/srv/antigo/grupo.tps"));
    std::string error;
    ASSERT_TRUE(tav00::loadDirectory(&error)) << error;
    EXPECT_TRUE(tav00::directoryLoaded());
    rf::Record dir = tav00::directoryRecord();
    EXPECT_EQ(dir.text("GRUPO"), "/srv/antigo/grupo.tps");
    EXPECT_EQ(dir.text("VENDEDOR"), "../dados/vendedor.tps");
    EXPECT_EQ(tav00::directoryDecl().fieldOffset(dir.field("SOCIOS")), 100);

    // A path that does not fit keeps the record loaded before.
    ASSERT_TRUE(platform::profile::write("tavolen.ini", "Dados", "GRU", std::string(120, 'p')));
    EXPECT_FALSE(tav00::loadDirectory(&error));
    EXPECT_NE(error.find("GRU"), std::string::npos) << error;
    EXPECT_EQ(tav00::directoryRecord().text("GRUPO"), "/srv/antigo/grupo.tps");
}

// ---- Shared files -------------------------------------------------------------------------------

// Every declaration binds to its table: a column renamed in the schema shows up here.
TEST_F(Tav00Test, EverySharedFileOpensOnTheApplicationDatabase) {
    struct Case {
        const char* name;
        // Each entry is an accessor rather than an object, because which SharedFile a call returns
        // depends on the calling thread.
        tav00::SharedFile& (*file)();
    };
    const Case cases[] = {
        {"ccusto", &tav00::ccusto},
        {"colaborador", &tav00::colaborador},
        {"ctp", &tav00::ctp},
        {"detnatureza", &tav00::detnatureza},
        {"diret", &tav00::diret},
        {"empresa", &tav00::empresa},
        {"entradas", &tav00::entradas},
        {"forne", &tav00::forne},
        {"itens_e", &tav00::itens_e},
        {"motorista", &tav00::motorista},
        {"municipio", &tav00::municipio},
        {"osreq", &tav00::osreq},
        {"pcpsetor", &tav00::pcpsetor},
        {"sql", &tav00::sql},
        {"tavolenp", &tav00::tavolenp},
        {"veiculo", &tav00::veiculo},
    };
    for (const Case& c : cases) {
        tav00::SharedFile& shared = c.file();
        shared.use([](rf::RecordFile& file) {
            // The file is created only when the open failed with kFileNotFound; any other error
            // leaves it closed, and the failure message shows the error code and the driver text.
            if (!file.open() && rf::errorCode() == rf::kFileNotFound) {
                file.create();
                file.open();
            }
        });
        EXPECT_TRUE(shared.file().isOpen())
            << c.name << ": " << rf::errorCode() << " " << rf::driverErrorText();
        // Use was counted once, so this single release brings the count to zero and closes the
        // file.
        shared.release();
        EXPECT_FALSE(shared.file().isOpen()) << c.name;
    }
    // After the loop, diret's entry has left diret.tps in the scratch folder.
    EXPECT_TRUE(fs::exists(scratch_.path() / "diret.tps"));
}

// Trace: the first use runs the opener (opens = 1, uses = 1) and the second only counts (uses =
// 2). The first release leaves the file open, the second closes it, and a third keeps uses at 0.
// The next use runs the opener again, so opens = 2.
TEST_F(Tav00Test, SharedFileOpensAtTheFirstUseAndClosesAtTheLast) {
    tav00::SharedFile& empresa = tav00::empresa();
    int opens = 0;
    auto open = [&opens](rf::RecordFile& file) {
        ++opens;
        file.open();
    };
    empresa.use(open);
    empresa.use(open);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(empresa.uses(), 2);
    // The file is named after its schema-qualified table.
    EXPECT_EQ(empresa.file().name(), "gestao.empresa");
    empresa.release();
    EXPECT_TRUE(empresa.file().isOpen());
    empresa.release();
    EXPECT_FALSE(empresa.file().isOpen());
    empresa.release();  // never below 0
    EXPECT_EQ(empresa.uses(), 0);
    empresa.use(open);
    EXPECT_EQ(opens, 2);
    empresa.release();
}

// The per-thread files are the thread's own; $diret and $sql are the process's.
TEST_F(Tav00Test, SharedFilesExistPerThreadExceptDiretAndSql) {
    tav00::SharedFile* mainEmpresa = &tav00::empresa();
    tav00::SharedFile* mainSql = &tav00::sql();
    tav00::SharedFile* otherEmpresa = nullptr;
    tav00::SharedFile* otherSql = nullptr;
    // join() makes the thread's writes to the two pointers visible before they are compared.
    std::thread([&] {
        otherEmpresa = &tav00::empresa();
        otherSql = &tav00::sql();
    }).join();
    EXPECT_NE(mainEmpresa, otherEmpresa);
    EXPECT_EQ(mainSql, otherSql);
}

// ---- Procedures on several threads -----------------------------------------------------------

class Tav00ThreadsTest : public Tav00Test {
  protected:
    void SetUp() override {
        Tav00Test::SetUp();
        // The tables are created through the test's own session, so they exist for both that
        // session and tav00's connection.
        exec("CREATE TABLE public.seq_rows (writer integer, seq integer, part integer)");
        exec("CREATE TABLE public.rf_rows (id integer PRIMARY KEY, nome varchar(20) NOT NULL)");
    }

    // For example, insert(1, 0, 2) gives "INSERT INTO public.seq_rows VALUES (1, 0, 2);".
    static std::string insert(int writer, int seq, int part) {
        return "INSERT INTO public.seq_rows VALUES (" + std::to_string(writer) + ", " +
               std::to_string(seq) + ", " + std::to_string(part) + ");";
    }

    // Read through the test's own session, which sees only committed rows.
    std::string committed(const std::string& query) { return db().QUERYSQL(query); }

    // A file of public.rf_rows through the SQL driver on tav00's connection.
    static const rf::FileDecl& rowsDecl() {
        // The declaration is built once on first call, and the function-local static makes that
        // first build happen only once even when several threads call it.
        static const rf::FileDecl decl = [] {
            rf::FileDecl d;
            d.prefix = "ROW";
            d.driver = rf::DriverKind::Sql;
            d.fields = {rf::Long("ID"), rf::Str("NOME", 20)};
            d.keys = {rf::KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
            return d;
        }();
        return decl;
    }

    static bool addRow(rf::RecordFile& file, int id, const std::string& name) {
        rf::Record& r = file.record();
        r.clear();
        // && stops at the first step that fails, so add() runs only after both fields are set, and
        // the result is false if any step fails.
        return r.setInt(r.field("ID"), id) && r.setText(r.field("NOME"), name) && file.add();
    }

    // Waits until `count` threads wait for tav00's connection (polling: a waiting thread tells
    // nobody); the deadline only keeps a broken build from hanging.
    static bool awaitWaiters(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // waiting() is polled with yield, and the 30-second deadline turns a hang into a false
        // result.
        while (tav00::connection().waiting() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

// Procedures send "BEGIN;" and "COMMIT;" through QUERYSQL around rows sent through the
// pass-through, at the same time on one connection, while the observer is being replaced.
TEST_F(Tav00ThreadsTest, ConcurrentProceduresCommitOrRollBackWhole) {
    constexpr int kSequences = 40;
    std::atomic<int> seenByFirst{0};
    std::atomic<int> seenBySecond{0};
    const tav00::StatementObserver first = [&](std::string_view) { ++seenByFirst; };
    const tav00::StatementObserver second = [&](std::string_view) { ++seenBySecond; };
    tav00::setStatementObserver(first);
    std::atomic<int> failures{0};
    // The three workers and the main thread meet at the latch, so the observer swaps happen while
    // the workers are running.
    std::latch start(4);
    auto committer = [&](int writer) {
        start.arrive_and_wait();
        for (int seq = 0; seq < kSequences; ++seq) {
            // QUERYSQL returns "" when a statement fails, so an empty result counts as one
            // failure.
            failures += tav00::QUERYSQL("BEGIN;").empty();
            failures += !tav00::passThrough(insert(writer, seq, 1));
            failures += !tav00::passThrough(insert(writer, seq, 2));
            failures += tav00::QUERYSQL("COMMIT;").empty();
        }
    };
    auto rollBacker = [&] {
        start.arrive_and_wait();
        for (int seq = 0; seq < kSequences; ++seq) {
            failures += tav00::QUERYSQL("BEGIN;").empty();
            failures += !tav00::passThrough(insert(3, seq, 1));
            failures += tav00::QUERYSQL("ROLLBACK;").empty();
        }
    };
    std::thread one(committer, 1);
    std::thread two(committer, 2);
    std::thread three(rollBacker);
    start.arrive_and_wait();
    for (int i = 0; i < 50; ++i) {
        // The two observers alternate, and the last iteration (i = 49) installs first.
        tav00::setStatementObserver(i % 2 == 0 ? second : first);
    }
    one.join();
    two.join();
    three.join();
    tav00::setStatementObserver({});

    EXPECT_EQ(failures, 0);
    // Each statement reaches exactly one observer, whichever is installed at that moment: 40 × (4
    // + 4 + 3) = 440.
    EXPECT_EQ(seenByFirst + seenBySecond, kSequences * (4 + 4 + 3));
    // These counts hold only if no thread's statement lands inside another thread's transaction; a
    // committer's insert sent inside the rollbacker's transaction would be undone and leave fewer
    // than 2 × 2 × 40 = 160 rows.
    EXPECT_EQ(committed("SELECT count(*) FROM public.seq_rows WHERE writer IN (1, 2)"),
              std::to_string(2 * 2 * kSequences));
    EXPECT_EQ(committed("SELECT count(*) FROM public.seq_rows WHERE writer = 3"), "0");
    EXPECT_EQ(tav00::transactionState(), TransactionState::Idle);
}

// A record file on another thread waits for the thread that began a transaction: its row is
// not taken into that transaction and survives its ROLLBACK.
TEST_F(Tav00ThreadsTest, ARecordFileOnAnotherThreadWaitsForTheTransactionToEnd) {
    // The latches set the order: the writer opens its file, then the main thread begins a
    // transaction and inserts row 2, and only then does the writer try to add row 1.
    std::latch opened(1);
    std::latch inside(1);
    std::atomic<bool> done{false};
    // added is read only after join(), which orders it after the write; done is atomic because it
    // is checked while the writer is still running.
    bool added = false;
    std::thread writer([&] {
        rf::RecordFile file(rowsDecl(), "public.rf_rows");
        const bool open = file.open();
        opened.count_down();
        inside.wait();
        // If the open failed, addRow is skipped and added stays false.
        added = open && addRow(file, 1, "de outra thread");
        done = true;
    });
    opened.wait();
    EXPECT_EQ(tav00::QUERYSQL("BEGIN;"), "1");
    EXPECT_TRUE(tav00::passThrough("INSERT INTO public.rf_rows VALUES (2, 'desfeita')"));
    inside.count_down();
    // Once the writer is seen waiting, row 3 still goes through the main thread's transaction
    // while the writer remains blocked.
    EXPECT_TRUE(awaitWaiters(1));
    EXPECT_TRUE(tav00::passThrough("INSERT INTO public.rf_rows VALUES (3, 'desfeita')"));
    EXPECT_FALSE(done);
    EXPECT_EQ(tav00::QUERYSQL("ROLLBACK;"), "1");
    writer.join();
    EXPECT_TRUE(added) << rf::driverErrorText();
    // ROLLBACK undoes rows 2 and 3; only the writer's row 1, added after the transaction ended, is
    // committed.
    EXPECT_EQ(committed("SELECT string_agg(id::text, ',' ORDER BY id) FROM public.rf_rows"), "1");
}

// A thread that ends inside a record-file transaction has it rolled back at its exit. The
// transaction object, ended later by another thread inside a transaction of its own, must not
// take that later transaction for its own and roll it back.
TEST_F(Tav00ThreadsTest, ARecordFileTransactionLeftByAnEndedThreadTouchesNoLaterOne) {
    // The file and the transaction object belong to the main thread, but the transaction is begun
    // and used only on the thread that then exits.
    rf::RecordFile file(rowsDecl(), "public.rf_rows");
    ASSERT_TRUE(file.open()) << rf::driverErrorText();
    std::optional<rf::Transaction> left(std::in_place);
    std::thread([&] {
        EXPECT_TRUE(left->begin(5, {&file}));
        EXPECT_TRUE(addRow(file, 1, "perdida"));
    }).join();
    // That thread's exit has already rolled back its transaction, so the session is idle again.
    EXPECT_EQ(tav00::transactionState(), TransactionState::Idle);

    EXPECT_EQ(tav00::QUERYSQL("BEGIN;"), "1");
    EXPECT_TRUE(tav00::passThrough("INSERT INTO public.rf_rows VALUES (2, 'mantida')"));
    // Destroying the transaction object here must leave the main thread's open transaction active,
    // so that COMMIT keeps row 2 and row 1 stays lost.
    left.reset();
    EXPECT_EQ(tav00::transactionState(), TransactionState::Active);
    EXPECT_EQ(tav00::QUERYSQL("COMMIT;"), "1");
    EXPECT_EQ(committed("SELECT string_agg(id::text, ',' ORDER BY id) FROM public.rf_rows"), "2");
}

// $sql and $diret are counted across threads: every use() is matched by one release(), and the
// file is open exactly while someone uses it.
TEST_F(Tav00ThreadsTest, ProcessWideFilesCountUsesFromEveryThread) {
    std::atomic<int> opens{0};
    // opens is atomic because the opener can run on any of the four threads.
    auto open = [&opens](rf::RecordFile& file) {
        ++opens;
        if (!file.open() && rf::errorCode() == rf::kFileNotFound) {
            file.create();
            file.open();
        }
    };
    // The same scenario runs first for $sql and then for $diret.
    for (tav00::SharedFile* shared : {&tav00::sql(), &tav00::diret()}) {
        opens = 0;
        std::latch start(4);
        std::atomic<int> closedWhileUsed{0};
        auto user = [&] {
            start.arrive_and_wait();
            for (int i = 0; i < 50; ++i) {
                shared->use(open);
                // This checks that the file is open while this thread holds a use; it must never
                // be seen closed.
                closedWhileUsed += !shared->file().isOpen();
                shared->release();
            }
        };
        std::thread a(user);
        std::thread b(user);
        std::thread c(user);
        shared->use(open);  // kept by this thread throughout: the others never open it again
        start.arrive_and_wait();
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(opens, 1) << shared->file().name();
        EXPECT_EQ(closedWhileUsed, 0) << shared->file().name();
        // After the 150 use/release pairs from the three threads, only the main thread's use is
        // left.
        EXPECT_EQ(shared->uses(), 1);
        // Releasing the last use closes the file.
        shared->release();
        EXPECT_FALSE(shared->file().isOpen());
    }
}

}  // namespace
