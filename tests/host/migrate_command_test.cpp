// `tavolen db init` and `tavolen migrate` run as the installer runs them: the built `tavolen`
// as a subprocess, against private PostgreSQL databases named in a tavolen.cfg of a temporary
// working folder, with hand-built legacy files in ../dados. Covers the version a new database
// gets, migrate running the due steps up to the last version, --step, the company's head
// office, a migrate killed in the middle of a step and run again, and the progress report's two
// forms.
#include "host/migrate_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/legacy/legacy_files.h"
#include "main/version_update.h"
#include "platform/calendar.h"
#include "platform/decimal.h"
#include "platform/record_file.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace sql = platform::sql;

constexpr std::string_view kPassword = "s3nh@-secreta";

// A folder removed with everything in it at the end of the test.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavolen-mig-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

using Outcome = tavolen_test::ChildOutcome;

// One `tavolen` process with its output in files of `folder`.
class Child : public tavolen_test::ChildProcess {
  public:
    Child(const std::vector<std::string>& args, const fs::path& folder, const fs::path& systemDir)
        : ChildProcess(withProgram(args), folder, {{"TAVOLEN_SYSTEM_DIR", systemDir.string()}},
                       std::to_string(++count_)) {}

    // Waits as long as a conversion may take on a slow machine.
    Outcome wait() { return ChildProcess::wait(std::chrono::minutes(10)); }

  private:
    static std::vector<std::string> withProgram(const std::vector<std::string>& args) {
        std::vector<std::string> words = {TAVOLEN_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }
    static inline int count_ = 0;
};

// A working folder as an installation has it: root/<work> with tavolen.cfg, the legacy files in
// root/dados, the per-machine settings in root/system.
class Installation {
  public:
    Installation() {
        fs::create_directories(root_.path() / "dados");
        fs::create_directories(root_.path() / "system");
    }

    const fs::path& root() const { return root_.path(); }
    fs::path dados() const { return root() / "dados"; }

    // Writes root/<work>/tavolen.cfg naming `database` as the installer writes it (cp1252).
    fs::path workFolder(const std::string& work, const std::string& database,
                        const std::string& server = "") {
        const fs::path folder = root() / work;
        fs::create_directories(folder);
        sql::ConnectionSettings cluster = tavolen_test::clusterSettings(database);
        if (!server.empty()) {
            cluster.host = server;
        }
        cluster.password = kPassword;
        tavolen_test::writeTavolenCfg(folder, cluster);
        return folder;
    }

    // Runs tavolen with `args` from root (the working folder given with --workdir).
    Outcome run(const std::vector<std::string>& args) { return start(args).wait(); }
    Child start(const std::vector<std::string>& args) {
        return Child(args, root(), root() / "system");
    }

  private:
    TempFolder root_;
};

// `count` product groups 1..count, every one dated, so two conversions give the same rows.
void writeGroups(const fs::path& file, int count) {
    rf::RecordFile groups(legacy::grupo(), file.string());
    ASSERT_TRUE(groups.create()) << rf::errorText();
    ASSERT_TRUE(groups.open(rf::kShared)) << rf::errorText();
    rf::Transaction transaction;
    ASSERT_TRUE(transaction.begin(10, {&groups}));
    rf::Record& record = groups.record();
    const int day = *platform::calendar::dayNumber(2009, 3, 14);
    for (int id = 1; id <= count; ++id) {
        record.clear();
        record.setInt(record.field("ID"), id);
        record.setText(record.field("NOME"), "Grupo d'água " + std::to_string(id));
        record.setInt(record.field("TIPO"), id % 3);
        record.setInt(record.field("DA"), day + id % 400);
        record.setInt(record.field("HA"), 1 + (id % 1440) * 6000);
        record.setDecimal(record.field("DESC_PADRAO"), *platform::Decimal::fromUnits(id % 1000, 2));
        record.setInt(record.field("ID_VENDEDOR"), id % 7);
        ASSERT_TRUE(groups.add()) << rf::errorText();
    }
    ASSERT_TRUE(transaction.commit());
    groups.close();
}

class MigrateCommandTest : public tavolen_test::DatabaseTest {
  protected:
    void setVersion(int version) {
        exec("DELETE FROM tavolen.tavolenp");
        exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (" +
             std::to_string(version) + ", 0)");
    }
    int stored() { return std::stoi(db().QUERYSQL("SELECT versao_bd FROM tavolen.tavolenp")); }
    std::string groups(sql::Connection& connection) {
        return connection.QUERYSQL(
            "SELECT count(*) || '/' || coalesce(min(id_empresa), 0) || '/' || "
            "coalesce(max(id_grupo), 0) FROM gestao.grupo");
    }

    // Whatever happened, the password of tavolen.cfg is in no output.
    static void expectNoPassword(const Outcome& outcome) {
        EXPECT_EQ(outcome.out.find(kPassword), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.err.find(kPassword), std::string::npos) << outcome.err;
    }

    Installation install_;
};

// ---- db init

// A database made from nothing (not from the test template), dropped at the end.
class FreshDatabase {
  public:
    FreshDatabase() : name_("tavolen_t_fresh_" + std::to_string(::getpid())) {
        sql::Connection cluster = open();
        cluster.execute("DROP DATABASE IF EXISTS " + name_);
        sql::Status made = cluster.execute("CREATE DATABASE " + name_ + " TEMPLATE template0");
        if (!made) {
            throw std::runtime_error(made.message);
        }
    }
    ~FreshDatabase() { open().execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
    const std::string& name() const { return name_; }

  private:
    static sql::Connection open() {
        sql::Connection cluster;
        sql::Status status = cluster.open(tavolen_test::clusterSettings("postgres"));
        if (!status) {
            throw std::runtime_error(status.message);
        }
        return cluster;
    }
    std::string name_;
};

TEST_F(MigrateCommandTest, DbInitGivesANewDatabaseTheLatestVersionAndNeverLowersIt) {
    FreshDatabase fresh;
    const fs::path work = install_.workFolder("work", fresh.name());

    Outcome first = install_.run({"db", "init", "--workdir", work.string()});
    ASSERT_EQ(first.code, 0) << first.err;
    expectNoPassword(first);
    EXPECT_NE(first.out.find("new database at version step 491"), std::string::npos) << first.out;

    // Run again, now asking for a legacy start: the schema is checked, the version kept.
    Outcome again = install_.run({"db", "init", "--legacy", "--workdir", work.string()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("version step 491 kept"), std::string::npos) << again.out;

    sql::Connection connection;
    ASSERT_TRUE(connection.open(tavolen_test::clusterSettings(fresh.name())));
    EXPECT_EQ(connection.QUERYSQL("SELECT count(*) || '/' || max(versao_bd) FROM tavolen.tavolenp"),
              "1/491");
    // The schema is whole: the accent-insensitive lookup the conversion needs works.
    EXPECT_EQ(connection.QUERYSQL("SELECT upper(to_ascii('São José'))"), "SAO JOSE");
}

TEST_F(MigrateCommandTest, DbInitLegacyLeavesANewDatabaseAtZero) {
    const fs::path work = install_.workFolder("work", database().name());
    Outcome outcome = install_.run({"db", "init", "--legacy", "--workdir", work.string()});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("new database at version step 0"), std::string::npos) << outcome.out;
    EXPECT_EQ(stored(), 0);
}

TEST_F(MigrateCommandTest, DbInitRefusesWhatItCannotUseAndChangesNothing) {
    const fs::path work = install_.workFolder("work", database().name());
    std::ofstream(install_.root() / "broken.sql")
        << "CREATE TABLE tavolen.novidade (x integer);\nCREATE TABLE nonsense (;\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string expected;  // in the error text
    };
    const std::vector<Case> cases = {
        {"no tavolen.cfg",
         {"db", "init", "--workdir", (install_.root() / "system").string()},
         "tavolen.cfg"},
        {"missing folder", {"db", "init", "--workdir", "/nonexistent/folder"}, "/nonexistent"},
        {"broken script",
         {"db", "init", "--workdir", work.string(), "--schema",
          (install_.root() / "broken.sql").string()},
         "syntax error"},
        {"unreadable script",
         {"db", "init", "--workdir", work.string(), "--schema",
          (install_.root() / "none.sql").string()},
         "none.sql"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = install_.run(c.args);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
        expectNoPassword(outcome);
    }
    // The broken script's first statement went with its transaction; no version was set.
    EXPECT_EQ(db().QUERYSQL("SELECT to_regclass('tavolen.novidade') IS NULL"), "t");
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM tavolen.tavolenp"), "0");
}

// ---- migrate

TEST_F(MigrateCommandTest, MigrateOfALegacyDatabaseWithoutFilesConvertsNothingAndSaysSo) {
    const fs::path work = install_.workFolder("work", database().name());
    ASSERT_EQ(install_.run({"db", "init", "--legacy", "--workdir", work.string()}).code, 0);

    Outcome outcome = install_.run({"migrate", "--workdir", work.string()});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    expectNoPassword(outcome);
    // No legacy file was there: each one opened is created empty, and said so.
    for (const char* name : {"pcpsetor.tps", "lanctos.tps", "st.tps", "sticms.tps", "nf.tps",
                             "grupo.tps"}) {
        EXPECT_NE(outcome.err.find(std::string("warning: legacy file ../dados/") + name),
                  std::string::npos)
            << outcome.err;
    }
    EXPECT_EQ(stored(), version_update::latestVersion());
    // The steps that committed are recorded, with nothing read; the notes step ends before its
    // transaction for an empty file.
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FILTER (WHERE codigo IN (220, 251, 401)) || '/' || "
                            "count(*) FILTER (WHERE codigo = 402) || '/' || sum(registros) FROM "
                            "tavolen.conversao_etapa"),
              "3/0/0");
    EXPECT_NE(outcome.out.find("conversion summary:"), std::string::npos) << outcome.out;

    // --check lists them and changes nothing.
    Outcome check = install_.run({"migrate", "--workdir", work.string(), "--check"});
    ASSERT_EQ(check.code, 0) << check.err;
    EXPECT_NE(check.out.find("stored version: 491"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("\n251  "), std::string::npos) << check.out;
    EXPECT_EQ(stored(), version_update::latestVersion());
}

// What the conversion would read, before anything is written: a good file, missing ones, a
// damaged native file and a file of the old installation copied over.
TEST_F(MigrateCommandTest, CheckListsEachLegacyFileAndMigrateRefusesAForeignOneFirst) {
    const fs::path work = install_.workFolder("work", database().name());
    ASSERT_EQ(install_.run({"db", "init", "--legacy", "--workdir", work.string()}).code, 0);
    writeGroups(install_.dados() / "grupo.tps", 5);
    const std::string damaged = std::string(legacy::findLegacyFile("ST")->fileName()) + ".tps";
    const std::string foreign = std::string(legacy::findLegacyFile("OS")->fileName()) + ".tps";
    {
        std::ofstream native(install_.dados() / damaged, std::ios::binary);
        native << std::string("SQLite format 3\0", 16) << std::string(4000, '\x5a');
        std::ofstream old(install_.dados() / foreign, std::ios::binary);
        old << std::string("tOpS\0\0\x01\x02", 8) << std::string(2000, '\x01');
    }
    // The record files and their sizes (a read-only open of a native file may leave SQLite's
    // -shm and -wal beside it, as any reader does; they hold no data of the file's).
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_.dados())) {
            if (entry.path().extension() == ".tps") {
                names.insert(entry.path().filename().string() + ":" +
                             std::to_string(entry.file_size()));
            }
        }
        return names;
    };
    const std::set<std::string> before = listing();

    Outcome check = install_.run({"migrate", "--workdir", work.string(), "--check"});
    EXPECT_EQ(check.code, 1);
    expectNoPassword(check);
    EXPECT_NE(check.out.find("  GRU           ../dados/grupo.tps: found, 5 records, declaration "
                             "valid\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("  NF            ../dados/nf.tps: missing"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("../dados/" + damaged + ": NOT READABLE: error "),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("../dados/" + foreign + ": NOT A RECORD FILE OF THIS SYSTEM"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("move it aside, export it as CSV from the old system and load it "
                             "with `tavolen rf load --as OS os.csv ../dados/" +
                             foreign + "`"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("stored version: 0"), std::string::npos) << check.out;
    EXPECT_NE(check.err.find("a legacy file above would stop the conversion"), std::string::npos)
        << check.err;

    Outcome migrate = install_.run({"migrate", "--workdir", work.string()});
    EXPECT_EQ(migrate.code, 1);
    EXPECT_NE(migrate.err.find("../dados/" + foreign + " is not a record file of this system"),
              std::string::npos)
        << migrate.err;
    EXPECT_NE(migrate.err.find("nothing was converted"), std::string::npos) << migrate.err;

    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM tavolen.conversao_etapa"), "0");
    EXPECT_EQ(listing(), before);
}

TEST_F(MigrateCommandTest, MigrateRunsTheDueStepsAndSavesEachUpToTheLastVersion) {
    writeGroups(install_.dados() / "grupo.tps", 25);
    const fs::path work = install_.workFolder("work", database().name());
    setVersion(481);
    exec(
        "INSERT INTO gestao.empresa (id_empresa, id_matriz, nome) VALUES (1, 1, 'MATRIZ'), "
        "(2, 1, 'FILIAL')");

    Outcome outcome = install_.run({"migrate", "--workdir", work.string(), "--company", "2"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // Plain progress lines when standard error is not a terminal.
    EXPECT_NE(outcome.err.find("Convertendo Grupo...\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Convertendo Grupo...: 25 records"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(stored(), version_update::latestVersion());
    // The branch's groups belong to its head office.
    EXPECT_EQ(groups(db()), "25/1/25");
}

TEST_F(MigrateCommandTest, MigrateStepConvertsWithoutTouchingTheVersion) {
    writeGroups(install_.dados() / "grupo.tps", 40);
    const fs::path work = install_.workFolder("work", database().name());
    setVersion(0);

    Outcome outcome =
        install_.run({"migrate", "--workdir", work.string(), "--step", "482", "--step", "483"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("converted steps 482, 483"), std::string::npos) << outcome.out;
    // No row for company 1 in gestao.empresa: it is its own head office, and says so.
    EXPECT_NE(outcome.err.find("company 1 has no row"), std::string::npos) << outcome.err;
    EXPECT_EQ(groups(db()), "40/1/40");
    EXPECT_EQ(stored(), 0);

    // Run again: refused, since the step was applied; with --again the company guard finds the
    // rows and nothing is written twice either.
    Outcome again = install_.run({"migrate", "--workdir", work.string(), "--step", "482"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("step 482 was applied already"), std::string::npos) << again.err;
    ASSERT_EQ(
        install_.run({"migrate", "--workdir", work.string(), "--step", "482", "--again"}).code, 0);
    EXPECT_EQ(groups(db()), "40/1/40");
}

TEST_F(MigrateCommandTest, MigrateStepRefusesAStepAppliedOrPassedUnlessAskedAgain) {
    const fs::path work = install_.workFolder("work", database().name());
    setVersion(251);
    exec("INSERT INTO tavolen.ctp (id_empresa, id_natureza1, valor_natureza1) VALUES (1, 3, 10)");
    struct Case {
        std::vector<std::string> steps;
        int code;
        std::string expected;  // in the error text ("" for none)
        std::string details;   // count of tavolen.detnatureza afterwards
    };
    const std::vector<Case> cases = {
        // Unguarded and passed by the stored version: converted already.
        {{"--step", "220"}, 1, "step 220 is at or below the stored version (251)", "0"},
        {{"--step", "220", "--again"}, 0, "", "1"},
        // Now recorded as applied: refused whatever the version.
        {{"--step", "220"}, 1, "step 220 was applied already", "1"},
        // Above the stored version and never applied: runs, then is refused.
        {{"--step", "401"}, 0, "", "1"},
        {{"--step", "401"}, 1, "step 401 was applied already", "1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"migrate", "--workdir", work.string()};
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        SCOPED_TRACE(testing::PrintToString(args));
        Outcome outcome = install_.run(args);
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        if (!c.expected.empty()) {
            EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
        }
        EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM tavolen.detnatureza"), c.details);
        EXPECT_EQ(stored(), 251);
    }
}

TEST_F(MigrateCommandTest, MigrateRefusesBadArgumentsAndSettings) {
    const fs::path work = install_.workFolder("work", database().name());
    const fs::path unreachable = install_.workFolder("elsewhere", database().name(),
                                                     (install_.root() / "no-server").string());
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int code;
        std::string expected;  // in the error text
    };
    const std::vector<Case> cases = {
        {"unknown step",
         {"migrate", "--workdir", work.string(), "--step", "999"},
         1,
         "no conversion step has code 999"},
        {"no server", {"migrate", "--workdir", unreachable.string()}, 1, "cannot connect"},
        // Leading zeros are decimal: octal 0777 would be step 511.
        {"step with leading zeros",
         {"migrate", "--workdir", work.string(), "--step", "0777"},
         1,
         "no conversion step has code 777"},
        {"company 0", {"migrate", "--workdir", work.string(), "--company", "0"}, 1, "--company"},
        {"hexadecimal step",
         {"migrate", "--workdir", work.string(), "--step", "0x1e2"},
         1,
         "--step: \"0x1e2\" is not a whole number"},
        {"again without step", {"migrate", "--workdir", work.string(), "--again"}, 1,
         "--again requires --step"},
        {"no password option", {"migrate", "--password", "x"}, 1, "--password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = install_.run(c.args);
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
        expectNoPassword(outcome);
    }
}

// Killed in the middle of a conversion step and run again, migrate leaves exactly the rows an
// uninterrupted run leaves.
TEST_F(MigrateCommandTest, AMigrateKilledInTheMiddleOfAStepEndsLikeAnUninterruptedOne) {
    constexpr int kGroups = 5000;  // enough that the kill lands while the step's rows are sent
    writeGroups(install_.dados() / "grupo.tps", kGroups);

    tavolen_test::TestDatabase referenceDb;
    sql::Connection reference = referenceDb.connect();
    for (sql::Connection* connection : {&db(), &reference}) {
        ASSERT_TRUE(connection->execute(
            "INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (481, 1)"));
    }
    const fs::path referenceWork = install_.workFolder("reference", referenceDb.name());
    Outcome uninterrupted = install_.run({"migrate", "--workdir", referenceWork.string()});
    ASSERT_EQ(uninterrupted.code, 0) << uninterrupted.err;

    const fs::path work = install_.workFolder("work", database().name());
    Child killed = install_.start({"migrate", "--workdir", work.string()});
    // Wait until the child's session is sending the groups, then kill it.
    bool sending = false;
    for (int i = 0; i < 30000 && !sending; ++i) {
        sending = db().QUERYSQL(
                      "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                      "current_database() AND xact_start IS NOT NULL AND "
                      "query LIKE 'INSERT INTO gestao.grupo%'") != "0";
        if (!sending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_TRUE(sending) << "the conversion never started sending groups";
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.wait().code, 128 + SIGKILL);
    EXPECT_LT(stored(), 482) << "the kill came after step 482 had been saved";

    Outcome rerun = install_.run({"migrate", "--workdir", work.string()});
    EXPECT_EQ(rerun.code, 0) << rerun.err;

    const std::vector<std::string> checks = {
        "SELECT versao_bd FROM tavolen.tavolenp",
        "SELECT count(*) FROM gestao.grupo",
        "SELECT md5(string_agg(g::text, '|' ORDER BY id_grupo)) FROM gestao.grupo g",
        "SELECT last_value FROM gestao.grupo_id_grupo_seq",
        "SELECT count(*) FROM gestao.vendedor",
        "SELECT count(*) FROM gestao.socios",
    };
    for (const std::string& check : checks) {
        EXPECT_EQ(db().QUERYSQL(check), reference.QUERYSQL(check)) << check;
    }
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM gestao.grupo"), std::to_string(kGroups));
}

// Killed while each of the steps 220 to 402 sends its rows and run again, migrate leaves exactly
// the rows, ids and sequences of an uninterrupted run: nothing of the killed step stays, and
// the rows the database numbers are numbered alike.
TEST_F(MigrateCommandTest, KilledInEachLedgerStepAndRunAgainEndsLikeAnUninterruptedRun) {
    constexpr int kRecords = 1500;  // enough that the kill lands while a step sends its rows
    auto write = [](const fs::path& path, const rf::FileDecl& decl, int count,
                    const std::function<void(rf::Record&, int)>& fill) {
        rf::RecordFile file(decl, path.string());
        ASSERT_TRUE(file.create()) << rf::errorText();
        ASSERT_TRUE(file.open(rf::kShared)) << rf::errorText();
        rf::Transaction transaction;
        ASSERT_TRUE(transaction.begin(10, {&file}));
        for (int i = 1; i <= count; ++i) {
            file.record().clear();
            fill(file.record(), i);
            ASSERT_TRUE(file.add()) << rf::errorText();
        }
        ASSERT_TRUE(transaction.commit());
    };
    write(install_.dados() / "pcpsetor.tps", legacy::pcpsetor(), kRecords, [](rf::Record& r, int i) {
        r.setInt(r.field("ID"), i);
        r.setText(r.field("DESCR"), "Setor " + std::to_string(i));
        r.setDecimal(r.field("CUSTO_HORA"), *platform::Decimal::fromUnits(i, 2));
    });
    write(install_.dados() / "lanctos.tps", legacy::lanctos(), kRecords, [](rf::Record& r, int i) {
        r.setInt(r.field("ID"), i);
        r.setDecimal(r.field("VALOR"), *platform::Decimal::fromUnits(i % 7, 1));
        r.setText(r.field("DEB_CRE"), i % 2 ? "D" : "C");
        r.setInt(r.field("ID_LANCTO_VINCULADO"), i % 5 == 0 ? i - 3 : 0);
    });
    constexpr int kSituations = kRecords / 6;
    write(install_.dados() / "st.tps", legacy::st(), kSituations, [](rf::Record& r, int i) {
        r.setInt(r.field("ID"), i);
        r.setDecimal(r.field("ALIQIPI"), *platform::Decimal::fromUnits(i % 3 * 250, 2));
    });
    write(install_.dados() / "sticms.tps", legacy::sticms(), kSituations * 6,
          [](rf::Record& r, int i) {
              static const char* kStates[] = {"SC", "PR", "RS", "SP", "MG", "BA"};
              r.setInt(r.field("IDST"), (i - 1) / 6 + 1);
              r.setText(r.field("UF"), kStates[(i - 1) % 6]);
              r.setInt(r.field("CST_TRIB_ICMS"), i % 2 ? 20 : 70);
              r.setDecimal(r.field("BASEC"), *platform::Decimal::fromUnits(4167, 2));
          });
    constexpr int kNotes = kRecords / 5;
    write(install_.dados() / "nf.tps", legacy::nf(), kNotes, [](rf::Record& r, int i) {
        r.setInt(r.field("ID"), i);
        r.setInt(r.field("NUMER"), i);
        r.setText(r.field("SERIE"), "1");
        r.setText(r.field("SAIENT"), "S");
        r.setInt(r.field("DTEMI"), *platform::calendar::dayNumber(2009, 1, 1) + i % 300);
        r.setText(r.field("UF"), i % 3 ? "SC" : "PR");
        r.setText(r.field("CEP"), "88010-400");
        r.setDecimal(r.field("NSU"), platform::Decimal::fromInteger(i));  // no stamp of "now"
        r.setText(r.field("DADOS_ADIC"), i % 2 ? "Observação " + std::to_string(i) : "");
    });
    write(install_.dados() / "nfd.tps", legacy::nfd(), kRecords, [](rf::Record& r, int i) {
        r.setInt(r.field("ID_NFDET"), i);
        r.setInt(r.field("ID_NF"), (i - 1) % kNotes + 1);
        r.setInt(r.field("NUM_ORDEM"), (i - 1) / kNotes + 1);
        r.setInt(r.field("CFOP"), i % 2 ? 5102 : 1102);
        r.setText(r.field("DESCR"), "Produto " + std::to_string(i));
        r.setDecimal(r.field("QTD"), platform::Decimal::fromInteger(i % 9 + 1));
        r.setInt(r.field("ID_ST"), i % kSituations);
    });
    const std::string setup =
        "INSERT INTO gestao.municipio (id_municipio, codigo, nome, estado) VALUES "
        "(7, 4205407, 'Florianópolis', 'SC'); "
        "INSERT INTO gestao.empresa (id_empresa, id_matriz, nome, id_municipio) VALUES "
        "(1, 1, 'Matriz', 7); "
        "INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (0, 1); "
        "INSERT INTO tavolen.ctp (id_empresa, id_natureza1, valor_natureza1, id_natureza2, "
        "valor_natureza2, id_natureza3, valor_natureza3) SELECT 1 + i % 2, i % 4, i, i % 3, 2, "
        "7, i % 5 FROM generate_series(1, " +
        std::to_string(kRecords) + ") i";

    tavolen_test::TestDatabase referenceDb;
    sql::Connection reference = referenceDb.connect();
    ASSERT_TRUE(reference.execute(setup));
    Outcome uninterrupted = install_.run(
        {"migrate", "--workdir", install_.workFolder("reference", referenceDb.name()).string()});
    ASSERT_EQ(uninterrupted.code, 0) << uninterrupted.err;
    ASSERT_EQ(reference.QUERYSQL("SELECT versao_bd FROM tavolen.tavolenp"), "491");

    const std::vector<std::string> checks = {
        "SELECT versao_bd FROM tavolen.tavolenp",
        "SELECT string_agg(codigo || ':' || registros || ':' || linhas || ':' || ignorados, ',' "
        "ORDER BY id) FROM tavolen.conversao_etapa",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_ccusto)) FROM gestao.ccusto t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_detnatureza)) FROM tavolen.detnatureza t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_pcpsetor)) FROM tavolen.pcpsetor t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id)) FROM gestao.lanctos t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_st)) FROM gestao.st t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_st, uf)) FROM gestao.sticms t",
        "SELECT count(*) FROM pg_constraint WHERE conname = 'fk_lanctos_vinculado'",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_nf)) FROM gestao.nf t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_nfendereco)) FROM gestao.nfendereco t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_obsfiscal)) FROM gestao.obsfiscal t",
        "SELECT md5(string_agg(t::text, '|' ORDER BY id_nfdet)) FROM gestao.nfdet t",
        "SELECT string_agg(tgenabled::text, '' ORDER BY tgname) FROM pg_trigger WHERE tgrelid "
        "IN ('gestao.nf'::regclass, 'gestao.nfdet'::regclass, 'gestao.nfendereco'::regclass)",
    };
    struct Case {
        int step;
        std::string sending;  // what the child's session sends while the step writes its rows
    };
    const std::vector<Case> cases = {
        {220, "INSERT INTO \"tavolen\".\"detnatureza\"%"},
        {224, "INSERT INTO \"tavolen\".\"pcpsetor\"%"},
        {251, "INSERT INTO gestao.lanctos%"},
        {401, "INSERT INTO gestao.sticms%"},
        {402, "INSERT INTO gestao.nfdet%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        tavolen_test::TestDatabase killedDb;
        sql::Connection killed = killedDb.connect();
        ASSERT_TRUE(killed.execute(setup));
        const fs::path work =
            install_.workFolder("killed-" + std::to_string(c.step), killedDb.name());
        Child child = install_.start({"migrate", "--workdir", work.string()});
        bool sending = false;
        for (int i = 0; i < 30000 && !sending && !child.ended(); ++i) {
            sending = killed.QUERYSQL("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                      "current_database() AND xact_start IS NOT NULL AND "
                                      "query LIKE '" +
                                      c.sending + "'") != "0";
            if (!sending) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(sending) << "the step never started sending its rows";
        ::kill(child.pid(), SIGKILL);
        EXPECT_EQ(child.wait().code, 128 + SIGKILL);
        EXPECT_EQ(killed.QUERYSQL("SELECT count(*) FROM tavolen.conversao_etapa WHERE codigo >= " +
                                  std::to_string(c.step)),
                  "0")
            << "the kill came after the step had committed";

        Outcome rerun = install_.run({"migrate", "--workdir", work.string()});
        EXPECT_EQ(rerun.code, 0) << rerun.err;
        for (const std::string& check : checks) {
            EXPECT_EQ(killed.QUERYSQL(check), reference.QUERYSQL(check)) << check;
        }
    }
}

// The partners are numbered by their sequence, which a killed run leaves advanced: the rerun
// numbers them from the table's largest id all the same, as an uninterrupted run does.
TEST_F(MigrateCommandTest, PartnersOfARerunAfterAKillAreNumberedAsInAnUninterruptedRun) {
    constexpr int kPartners = 3000;
    {
        rf::RecordFile file(legacy::socios(), (install_.dados() / "socios.tps").string());
        ASSERT_TRUE(file.create()) << rf::errorText();
        ASSERT_TRUE(file.open(rf::kShared)) << rf::errorText();
        rf::Transaction transaction;
        ASSERT_TRUE(transaction.begin(10, {&file}));
        for (int i = 1; i <= kPartners; ++i) {
            rf::Record& r = file.record();
            r.clear();
            r.setInt(r.field("ID_CLIENTE"), i % 50 + 1);
            r.setText(r.field("NOME"), "Sócio " + std::to_string(i));
            ASSERT_TRUE(file.add()) << rf::errorText();
        }
        ASSERT_TRUE(transaction.commit());
    }
    const std::string setup =
        "INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (483, 1); "
        "INSERT INTO tavolen.clientes (id_cliente, nome) SELECT i, 'Cliente' FROM "
        "generate_series(1, 50) i";
    tavolen_test::TestDatabase referenceDb;
    sql::Connection reference = referenceDb.connect();
    ASSERT_TRUE(reference.execute(setup));
    // However far the version update gets after the partners, the partners are the same.
    install_.run(
        {"migrate", "--workdir", install_.workFolder("reference", referenceDb.name()).string()});
    ASSERT_NE(reference.QUERYSQL("SELECT count(*) FROM gestao.socios"), "0");

    ASSERT_TRUE(db().execute(setup));
    const fs::path work = install_.workFolder("work", database().name());
    Child killed = install_.start({"migrate", "--workdir", work.string()});
    bool sending = false;
    for (int i = 0; i < 30000 && !sending && !killed.ended(); ++i) {
        sending = db().QUERYSQL("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                "current_database() AND xact_start IS NOT NULL AND query LIKE "
                                "'INSERT INTO gestao.socios%'") != "0";
        if (!sending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(sending) << "the conversion never started sending partners";
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.wait().code, 128 + SIGKILL);
    ASSERT_EQ(db().QUERYSQL("SELECT count(*) FROM gestao.socios"), "0");
    install_.run({"migrate", "--workdir", work.string()});
    for (const std::string check :
         {"SELECT md5(string_agg(s::text, '|' ORDER BY id_socio)) FROM gestao.socios s",
          "SELECT last_value FROM gestao.socios_id_socio_seq"}) {
        EXPECT_EQ(db().QUERYSQL(check), reference.QUERYSQL(check)) << check;
    }
}

// ---- The progress report

// A clock the test moves by hand.
struct ManualClock {
    double seconds = 100.0;
    host::ProgressReport::Clock clock() {
        return [this] { return seconds; };
    }
};

TEST(ProgressReport, PlainLinesGiveEachCaptionItsCountAndRate) {
    std::ostringstream out;
    ManualClock time;
    {
        host::ProgressReport report(out, false, time.clock(), [] { return 0; });
        report.update("Convertendo Grupo...", 0);
        time.seconds += 1.0;
        report.update("Convertendo Grupo...", 500);  // within the interval: no line
        time.seconds += 1.0;
        report.update("Convertendo Grupo...", 1000);
        report.update("Convertendo Vendedor...", 0);
        time.seconds += 6.0;
        report.update("Convertendo Vendedor...", 30);  // a long step gets a progress line
        time.seconds += 4.0;
        report.update("Convertendo Vendedor...", 40);
        report.breakLine();  // nothing to break in plain mode
    }                        // the report ends the last caption
    EXPECT_EQ(out.str(),
              "Convertendo Grupo...\n"
              "Convertendo Grupo...: 1000 records 500/s\n"
              "Convertendo Vendedor...\n"
              "Convertendo Vendedor...: 30 records 5/s\n"
              "Convertendo Vendedor...: 40 records 4/s\n");
}

TEST(ProgressReport, OnATerminalOneLineIsRedrawnWithTheWindowsBar) {
    std::ostringstream out;
    ManualClock time;
    host::ProgressReport report(out, true, time.clock(), [] { return 0; });
    report.update("Convertendo Grupo...", 0);
    time.seconds += 0.01;
    report.update("Convertendo Grupo...", 10);  // too soon after the last repaint: not drawn
    time.seconds += 1.99;
    report.update("Convertendo Grupo...", 1250);  // the bar wraps after 999, as the window's
    report.breakLine();
    report.finish();
    EXPECT_EQ(out.str(),
              "\r\x1b[KConvertendo Grupo... [....................] 0 records -/s"
              "\r\x1b[KConvertendo Grupo... [#####...............] 1250 records 625/s"
              "\n"
              "\r\x1b[KConvertendo Grupo... [#####...............] 1250 records 625/s\n");
}

TEST(ProgressReport, TheTerminalLineNeverWrapsSoItCanBeRedrawn) {
    std::ostringstream out;
    ManualClock time;
    host::ProgressReport report(out, true, time.clock(), [] { return 30; });
    report.update("Lançando o detalhamento das naturezas...", 7);
    // Cut to one column less than the width (a line filling the last column wraps on some
    // terminals, and "\r" then returns to its second row only), counting characters, not bytes.
    EXPECT_EQ(out.str(), "\r\x1b[KLançando o detalhamento das n");
}

}  // namespace
