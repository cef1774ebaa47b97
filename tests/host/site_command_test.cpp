// The site commands run as an installer runs them: the built `tavolen` as a subprocess with a
// working folder whose tavolen.cfg names a private database. `db create` makes databases and
// roles of its own on the cluster and removes them again. Bad input must leave the database as
// it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/site_command.h"
#include "main/menu_tree.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif

namespace {

namespace fs = std::filesystem;
namespace sql = platform::sql;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

// Builds on the database fixture: the "sistema" folder is the child's working folder, and its
// tavolen.cfg names this test's database, so every run talks to that private database.
class SiteCommandTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // If the database setup failed fatally, no folders are made; TearDown still runs.
        if (HasFatalFailure()) {
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tavolen-site-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "sistema");
        tavolen_test::writeTavolenCfg(root_ / "sistema", database().settings());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        DatabaseTest::TearDown();
    }

    // Both parameters are taken by value so the program path can be put first and the system
    // folder added; emplace leaves a TAVOLEN_SYSTEM_DIR that a caller already gave.
    ChildOutcome run(std::vector<std::string> words,
                     std::map<std::string, std::string> environment = {}) {
        words.insert(words.begin(), TAVOLEN_PATH);
        environment.emplace("TAVOLEN_SYSTEM_DIR", (root_ / "system").string());
        ChildProcess child(words, root_ / "sistema", environment, std::to_string(++runs_));
        return child.wait();
    }
    std::string value(const std::string& query) { return db().QUERYSQL(query); }
    std::string companies() {
        // Folds the whole table into one string, fields joined by '|' and rows by ';' in id order,
        // so one comparison checks every company; coalesce turns an empty table into "". Because
        // concat_ws leaves out NULLs, the "|||" expected later means those fields hold empty text.
        return value(
            "SELECT coalesce(string_agg(concat_ws('|', id_empresa, id_matriz, nome, fantasia, "
            "cnpj, ie), ';' ORDER BY id_empresa), '') FROM gestao.empresa");
    }
    std::string options() {
        // Gives "code=value" pairs in code order, separated by spaces, or "" when the table is
        // empty.
        return value(
            "SELECT coalesce(string_agg(opcao || '=' || valor, ' ' ORDER BY opcao), '') "
            "FROM tavolen.cfgsistema");
    }

    fs::path root_;
    int runs_ = 0;
};

TEST_F(SiteCommandTest, CompanySetAddsAHeadOfficeAndABranchAndChangesOnlyWhatIsGiven) {
    // The parameter row starts at company 0, so the check at the end shows that `company set`
    // rewrote it.
    exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (0, 0)");

    // The reply pads the numbers to five digits: 1 is shown as 00001.
    ChildOutcome head = run({"company", "set", "1", "--name", "Comércio Exemplo Ltda", "--cnpj",
                             "11222333000181", "--ie", "123.456.789"});
    ASSERT_EQ(head.code, 0) << head.err;
    EXPECT_EQ(head.out, "company 00001 - Comércio Exemplo Ltda, head office 00001: added\n");
    ChildOutcome branch =
        run({"company", "set", "2", "--name", "Filial Norte", "--head-office", "1"});
    ASSERT_EQ(branch.code, 0) << branch.err;
    // Only the trade name is given, and the final comparison shows that the name, CNPJ and IE of
    // company 1 were kept.
    ChildOutcome renamed = run({"company", "set", "1", "--trade-name", "Exemplo"});
    ASSERT_EQ(renamed.code, 0) << renamed.err;
    EXPECT_NE(renamed.out.find(": changed"), std::string::npos) << renamed.out;

    EXPECT_EQ(companies(),
              "1|1|Comércio Exemplo Ltda|Exemplo|11.222.333/0001-81|123.456.789;"
              "2|1|Filial Norte|||");
    // The new site's parameter row now names the company `migrate` converts for.
    EXPECT_EQ(value("SELECT id_empresa FROM tavolen.tavolenp"), "1");
}

TEST_F(SiteCommandTest, CompanySetRefusesBadInputWithOneLineAndWritesNothing) {
    exec(
        "INSERT INTO gestao.empresa (id_empresa, id_matriz, nome) VALUES (1, 1, 'Matriz'), "
        "(2, 1, 'Filial')");
    // A snapshot taken before the bad cases; each refused run must leave the table equal to it.
    const std::string before = companies();
    struct Case {
        std::vector<std::string> words;
        std::string inErr;
    };
    // In the last case the name, for all its quote and SQL text, would pass on its own, but the
    // 31-character trade name gets the whole command refused, so the name is not written either.
    const Case cases[] = {
        {{"company", "set", "5"}, "company 5 is new: give its --name"},
        {{"company", "set", "5", "--name", "   "}, "--name is blank"},
        {{"company", "set", "5", "--name", std::string(61, 'x')}, "longer than 60"},
        {{"company", "set", "5", "--name", "A\tB"}, "control character"},
        {{"company", "set", "5", "--name", "X", "--cnpj", "11222333000182"}, "is not a CNPJ"},
        {{"company", "set", "5", "--name", "X", "--cnpj", "1122233300018A"}, "is not a CNPJ"},
        {{"company", "set", "5", "--name", "X", "--head-office", "9"},
         "the head office 9 is not a company yet"},
        {{"company", "set", "5", "--name", "X", "--head-office", "2"},
         "company 2 is a branch, not a head office"},
        {{"company", "set", "1"}, "nothing to change"},
        {{"company", "set", "1", "--name", "O'Brien'; DROP TABLE gestao.empresa; --",
          "--trade-name", std::string(31, 'y')},
         "longer than 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        const ChildOutcome outcome = run(c.words);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
        // Exactly one newline on stderr: each refusal is a single line.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(companies(), before);
    }
    // CLI11 refuses a number out of range before anything connects.
    const ChildOutcome zero = run({"company", "set", "0", "--name", "X"});
    // Only a non-zero code is checked here, since the parser chooses its own code.
    EXPECT_NE(zero.code, 0);
    EXPECT_EQ(companies(), before);
}

TEST_F(SiteCommandTest, CompanySetKeepsQuotesInTextsAsTyped) {
    // A single quote, a backslash, a double quote and SQL text must come back exactly as typed.
    const std::string name = "D'Ávila \\ Filhos\"; DROP TABLE gestao.empresa; --";
    ASSERT_EQ(run({"company", "set", "7", "--name", name}).code, 0);
    EXPECT_EQ(value("SELECT nome FROM gestao.empresa WHERE id_empresa = 7"), name);
}

TEST_F(SiteCommandTest, CompanySetOnADatabaseWithoutSchemaSaysToRunDbInit) {
    // With both schemas gone, the command finds neither of them.
    exec("DROP SCHEMA gestao CASCADE; DROP SCHEMA tavolen CASCADE");
    const ChildOutcome outcome = run({"company", "set", "1", "--name", "X"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE(outcome.err.find("run `tavolen db init` first"), std::string::npos) << outcome.err;
}

TEST_F(SiteCommandTest, OptionListNamesEveryModuleOptionWithItsValueAndMenus) {
    // Option 30000 gets the value 2 so the listing shows a stored value; options without a row are
    // listed as 0, as tabelas is.
    exec("INSERT INTO tavolen.cfgsistema (opcao, valor) VALUES (30000, 2)");
    const ChildOutcome outcome = run({"option", "list"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // One line per module option, plus the header.
    EXPECT_EQ(static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(), '\n')),
              host::moduleOptions().size() + 1);
    // rfind with a start of 0 only matches at the beginning, so this checks that the output starts
    // with the header.
    EXPECT_EQ(outcome.out.rfind("option                     number  value  menus it governs\n", 0),
              0u)
        << outcome.out;
    EXPECT_NE(outcome.out.find("producao                    30000    2  Produção"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("tabelas                     10000    0  Tabelas"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Cadastros › Produtos"), std::string::npos) << outcome.out;
}

TEST_F(SiteCommandTest, OptionSetWritesTheNamedOptionsAllOrNone) {
    // compras is set explicitly to 0; it gets its own row. Traced against the expected string:
    // tabelas gives 10000=1, compras 20000=0 and producao 30000=2.
    ChildOutcome set = run({"option", "set", "tabelas=1", "producao=2", "compras=0"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(options(), "10000=1 20000=0 30000=2");

    struct Case {
        std::vector<std::string> words;
        std::string inErr;
    };
    // Most cases pair a valid estoque=1 with a bad word, so an unchanged table proves that estoque
    // was not written either: all or none.
    const Case cases[] = {
        {{"option", "set", "estoque=1", "nosuch=1"}, "no module option is named \"nosuch\""},
        {{"option", "set", "estoque=1", "tabelas=256"}, "must be a number 0 to 255"},
        {{"option", "set", "estoque=1", "tabelas=-1"}, "must be a number 0 to 255"},
        {{"option", "set", "estoque=1", "tabelas="}, "must be a number 0 to 255"},
        {{"option", "set", "estoque"}, "is not NAME=VALUE"},
        {{"option", "set", "10000=1"}, "no module option is named \"10000\""},
        {{"option", "set"}, "nothing to set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        const ChildOutcome outcome = run(c.words);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
        EXPECT_EQ(options(), "10000=1 20000=0 30000=2");
    }
}

TEST_F(SiteCommandTest, OptionSetAllTurnsEveryModuleOnAndLaterChoicesWin) {
    // --all writes each option's own "on" value (2 for 30000, 1 for 10000), and the later
    // receitas=0 overrides it, so 700100 ends up 0.
    const ChildOutcome outcome = run({"option", "set", "--all", "receitas=0"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // --all gives a row to every module option.
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.cfgsistema"),
              std::to_string(host::moduleOptions().size()));
    EXPECT_EQ(value("SELECT valor FROM tavolen.cfgsistema WHERE opcao = 30000"), "2");
    EXPECT_EQ(value("SELECT valor FROM tavolen.cfgsistema WHERE opcao = 700100"), "0");
    EXPECT_EQ(value("SELECT valor FROM tavolen.cfgsistema WHERE opcao = 10000"), "1");
}

// `db create` on the cluster itself: its objects are named for this process and removed.
class DbCreateTest : public SiteCommandTest {
  protected:
    // The pid in each name keeps parallel test processes apart; dropObjects runs first so
    // leftovers from an earlier aborted run with the same pid are cleared.
    void SetUp() override {
        SiteCommandTest::SetUp();
        const std::string pid = std::to_string(::getpid());
        database_ = "tavolen_t_site_" + pid;  // scripts/test drops leftovers of this prefix
        role_ = "tavolen_site_" + pid;
        limited_ = "tavolen_site_limited_" + pid;
        // The admin connection opens the "postgres" database, so the test database can be created
        // and dropped from outside it.
        ASSERT_TRUE(admin_.open(tavolen_test::clusterSettings("postgres")));
        dropObjects();
    }
    void TearDown() override {
        // The objects are dropped before the base TearDown.
        dropObjects();
        SiteCommandTest::TearDown();
    }
    void dropObjects() {
        admin_.execute("DROP DATABASE IF EXISTS " + database_);
        admin_.execute("DROP ROLE IF EXISTS " + role_);
        admin_.execute("DROP ROLE IF EXISTS " + limited_);
    }
    std::string owner() {
        // Gives "" when no database of that name exists, which the refusal tests use to show that
        // nothing was created.
        return admin_.QUERYSQL("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '" +
                               database_ + "'");
    }
    bool roleExists(const std::string& role) {
        return admin_.QUERYSQL("SELECT count(*) FROM pg_roles WHERE rolname = '" + role + "'") ==
               "1";
    }

    sql::Connection admin_;
    std::string database_;
    std::string role_;
    std::string limited_;
};

TEST_F(DbCreateTest, CreatesTheRoleAndDatabaseOnceAndAgainSaysNothingToDo) {
    // The password travels in an environment variable rather than in argv and contains a single
    // quote; the output check below shows that it is never echoed.
    const ChildOutcome made =
        run({"db", "create", "--database", database_, "--owner", role_, "--create-role"},
            {{std::string(host::kRolePasswordVariable), "s3cr3t'pass"}});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.out.find("role " + role_ + " created (login, with a password)"),
              std::string::npos)
        << made.out;
    EXPECT_EQ(made.out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(owner(), role_);
    // PostgreSQL gives booleans as "t" or "f" in text form.
    EXPECT_EQ(admin_.QUERYSQL("SELECT rolcanlogin FROM pg_roles WHERE rolname = '" + role_ + "'"),
              "t");
    EXPECT_EQ(admin_.QUERYSQL("SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE "
                              "datname = '" +
                              database_ + "'"),
              "UTF8");

    // A second run without --create-role succeeds because the role now exists, and it changes
    // nothing.
    const ChildOutcome again = run({"db", "create", "--database", database_, "--owner", role_});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("exists already, owned by " + role_ + ": nothing to do"),
              std::string::npos)
        << again.out;
}

TEST_F(DbCreateTest, RefusesWithOneLineAndCreatesNothing) {
    // A login role with neither CREATEROLE nor CREATEDB, used as --admin to reach the permission
    // refusals.
    admin_.execute("CREATE ROLE " + limited_ + " LOGIN");
    struct Case {
        std::vector<std::string> words;
        std::string inErr;
    };
    const Case cases[] = {
        {{"db", "create", "--database", database_, "--owner", role_},
         "does not exist: add --create-role"},
        {{"db", "create", "--database", "Tavolen", "--owner", role_, "--create-role"},
         "database name \"Tavolen\" refused"},
        {{"db", "create", "--database", database_, "--owner", "a\"b", "--create-role"},
         "role name \"a\"b\" refused"},
        {{"db", "create", "--database", "1abc", "--owner", role_, "--create-role"}, "refused"},
        {{"db", "create", "--database", database_, "--owner", role_, "--create-role", "--admin",
          limited_},
         "may not create roles"},
        {{"db", "create", "--database", database_, "--owner", limited_, "--admin", limited_},
         "may not create databases"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        const ChildOutcome outcome = run(c.words);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(owner(), "");
        EXPECT_FALSE(roleExists(role_));
    }
    // An existing database of another owner is left as it is.
    admin_.execute("CREATE DATABASE " + database_ + " OWNER " + limited_);
    const ChildOutcome other =
        run({"db", "create", "--database", database_, "--owner", role_, "--create-role"});
    EXPECT_EQ(other.code, 1);
    EXPECT_NE(other.err.find("owned by " + limited_), std::string::npos) << other.err;
    EXPECT_FALSE(roleExists(role_));
}

// The names are what the frame reads: every option it applies, in its order, and no other.
TEST(ModuleOptionNames, CoverTheFrameOptionsInItsOrderWithDistinctNames) {
    // The codes are collected in list order for comparison with the frame's order; the set catches
    // a repeated name.
    std::vector<int> codes;
    std::set<std::string_view> names;
    for (const host::ModuleOption& option : host::moduleOptions()) {
        codes.push_back(option.code);
        EXPECT_TRUE(names.insert(option.name).second) << option.name;
        EXPECT_TRUE(host::validObjectName(option.name)) << option.name;
        // Each option must govern at least one menu row.
        EXPECT_FALSE(menu_tree::rowsWithOption(option.code).empty()) << option.name;
    }
    const auto order = menu_tree::optionOrder();
    // Comparing whole vectors checks the order as well as the membership, so a missing, extra or
    // moved code fails.
    EXPECT_EQ(codes, std::vector<int>(order.begin(), order.end()));
}

TEST(Cnpj, IsWrittenWithItsPunctuationOnlyWhenBothCheckDigitsHold) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"11222333000181", "11.222.333/0001-81"},
        {"11.222.333/0001-81", "11.222.333/0001-81"},
        {"11222333000182", nullptr},  // second check digit wrong
        {"11222333000191", nullptr},  // first check digit wrong
        {"1122233300018", nullptr},   // 13 digits
        {"11 222 333 0001 81", nullptr},
        {"00000000000000", nullptr},  // right check digits, but no CNPJ
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto result = host::normalisedCnpj(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(result) << c.text;
        } else {
            // value_or gives a readable "(refused)" instead of throwing when a valid CNPJ is
            // refused.
            EXPECT_EQ(result.value_or("(refused)"), c.expected) << c.text;
        }
    }
}

}  // namespace
