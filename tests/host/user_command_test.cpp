// Tests of `tavolen user add` (host/user_command.h), run in-process against a private database
// named by a tavolen.cfg in a temporary working folder: the first operator of a new installation
// (store created, supervisor, every right on "Menu", then logging in through the security
// service), later operators, refusals that create nothing, and the two ways the password comes
// in (TAVOLEN_PASSWORD, or typed on a terminal without echo), neither ever printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/scramble.h"
#include "host/user_command.h"
#include "platform/sql.h"
#include "security/setup.h"
#include "security/store.h"
#include "support/security_service/security_service.h"
#include "support/tav00/tav00.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace service = security_service;

// The password every test uses; add() and user() fail the test whenever it appears in what a
// command printed, and it holds a single quote.
constexpr const char* kPassword = "Pr1meira'Senha";

// What one in-process run left: the exit code, which stays 0 unless parsing throws, and everything
// written to the two streams handed to the command.
struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
};

class UserCommandTest : public tavolen_test::DatabaseTest {
  protected:
    // The database comes first and the rest needs it, so a fatal failure there stops here. The
    // folder name joins the process id and the test name, e.g. pid 4321 and RefusalsCreateNothing
    // give tavolen_user_command_4321_RefusalsCreateNothing, so runs in parallel do not share one.
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        previous_ = fs::current_path();
        folder_ = fs::temp_directory_path() /
                  ("tavolen_user_command_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier crashed run with the same pid and test name left behind.
        fs::remove_all(folder_);
        fs::create_directories(work());
        systemFolder_.emplace(folder_ / "system");
        // Gives the site a FieldKey of its own; later tests write rows under
        // security::defaultFieldKey() as a key other than the site's.
        std::ofstream(folder_ / "system" / "win.ini") << "[Wardex]\r\nFieldKey=Outra chave\r\n";
        // A value inherited from the runner's environment would skip the terminal path; each test
        // sets the variable itself.
        unsetenv("TAVOLEN_PASSWORD");
        tavolen_test::writeTavolenCfg(work(), database().settings());
        // The security setup, store and service keep state between calls, so they are reset before
        // each test to keep one test's operators and sessions out of the next.
        security::resetSetupForTests();
        security::resetStoreForTests();
        service::resetForTests();
        scopedUi_ = std::make_unique<tavolen_test::ScopedUi>(ui_);  // no window may open
    }

    // The working folder is restored before folder_ is removed, since a run may have changed into
    // work(). folder_ is empty when SetUp stopped after a fatal database failure, and then nothing
    // is removed.
    void TearDown() override {
        fs::current_path(previous_);
        scopedUi_.reset();
        unsetenv("TAVOLEN_PASSWORD");
        systemFolder_.reset();
        service::resetForTests();
        security::closeAll();
        security::resetStoreForTests();
        security::resetSetupForTests();
        tav00::disconnect();
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
        DatabaseTest::TearDown();
    }

    // Holds the tavolen.cfg that names the private database; every run passes it as --workdir.
    fs::path work() const { return folder_ / "work"; }

    // `tavolen user add` + arguments, in this process, from the working folder; the password is
    // never in what it printed.
    Outcome add(std::vector<std::string> arguments) { return user("add", std::move(arguments)); }

    // `tavolen user <command>` + arguments, as add().
    Outcome user(const std::string& command, std::vector<std::string> arguments) {
        // A new App for each run, so no option value or parse state carries over from an earlier
        // run; exactly one subcommand (user) is required.
        CLI::App app{"test", "tavolen"};
        app.require_subcommand(1);
        std::ostringstream out;
        std::ostringstream err;
        host::addUserCommand(app, out, err);
        // For example add({"ana", "--first", "Ana"}) gives: tavolen user add ana --first Ana
        // --workdir <folder_>/work.
        std::vector<std::string> words = {"tavolen", "user", command};
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.push_back("--workdir");
        words.push_back(work().string());
        // The pointers point into `words`, which outlives the parse.
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        Outcome run;
        // Parsing runs the command itself. A refusal has to arrive as a CLI::ParseError (CLI11's
        // RuntimeError is one), which app.exit writes to err and turns into the exit code; a run
        // that throws nothing keeps code 0.
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::ParseError& e) {
            run.code = app.exit(e, out, err);
        }
        // The command may change into --workdir; going back keeps relative paths and TearDown
        // working from the original folder.
        fs::current_path(previous_);
        run.out = out.str();
        run.err = err.str();
        // Each run is also a check that the password reached neither stream.
        EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
        return run;
    }

    // Reads a single value through QUERYSQL; a failed statement fails the test but the value is
    // still returned.
    std::string query(const std::string& statement) {
        platform::sql::Status status;
        const std::string value = db().QUERYSQL(statement, &status);
        EXPECT_TRUE(status.ok) << status.message;
        return value;
    }

    // Every row of the four store tables, in a fixed order: equal before and after a refusal.
    std::string storeRows() {
        // Rows are joined in text order so the result does not depend on their physical order, and
        // coalesce gives '' for an empty table; the result is one line per table.
        std::string rows;
        for (const char* table : {"wdxs21", "wdxs22", "wdxs23", "wdxs24"}) {
            rows += query(std::string("SELECT coalesce(string_agg(t::text, ';' ORDER BY "
                                      "t::text), '') FROM wardex.") +
                          table + " t") +
                    "\n";
        }
        return rows;
    }

    // The working folder at SetUp, restored after each run and in TearDown.
    fs::path previous_;
    fs::path folder_;
    // Optional so it can be dropped in TearDown before the service and store are reset.
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // folder_/system
    tavolen_test::FakeUi ui_;
    // Held by pointer so TearDown can end its scope before anything else is undone.
    std::unique_ptr<tavolen_test::ScopedUi> scopedUi_;
};

// The whole first-run path: store created, supervisor with every right, the index names, and a
// login through the security service.
TEST_F(UserCommandTest, FirstOperatorOfANewInstallationIsASupervisorWhoLogsIn) {
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    const Outcome first = add({"ana", "--first", "Ana", "--surname", "Souza"});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out,
              "security store created (wardex.wdxs21 and the other wardex tables); operator ana "
              "added as number 1, group 1 (supervisor), with every right on \"Menu\"\n");
    // The import's own tables and key names.
    EXPECT_EQ(query("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                    "WHERE schemaname = 'wardex'"),
              "acc_key,log_key,nam_key,ope_key,ope_loginkey");

    // The login is typed as "ANA" though it was added as "ana": the match ignores case, and
    // wx_CurrentLogin returns the spelling as stored.
    const service::Handle handle = service::wx_LoginText("Tavolen Plus | Menu", "ANA", kPassword);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(service::wx_CurrentLogin(handle), "ana");
    EXPECT_EQ(service::wx_Allowed(handle, "Menu"), service::kAllRights);
    EXPECT_TRUE(service::sessionOperator(handle)->isSupervisor());
    EXPECT_EQ(service::sessionOperator(handle)->surname, "Souza");
}

TEST_F(UserCommandTest, LaterOperatorsGetNoRightsAndLoginsStayUnique) {
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    // With the store and number 1 in place, the numbers in the cases below follow from this
    // operator.
    ASSERT_EQ(add({"ana"}).code, 0);
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    };
    // Order matters: the refused "Ana" takes no number, so o'brien gets 2 and chefe 3.
    const std::vector<Case> cases = {
        {{"Ana"},
         1,
         "",
         "tavolen user add: an operator with login Ana exists already (letter case ignored)\n"},
        {{"o'brien", "--surname", "O'Brien"},
         0,
         "operator o'brien added as number 2, group 0; a supervisor gives the rights (Ctrl+F8 in "
         "the application)\n",
         ""},
        {{"chefe", "--group", "1"},
         0,
         "operator chefe added as number 3, group 1 (supervisor), with every right on \"Menu\"\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const Outcome run = add(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // Upper case together with a quote, against the login stored as o'brien.
    const service::Handle handle = service::wx_LoginText("T", "O'BRIEN", kPassword);
    ASSERT_NE(handle, 0) << "a login with a quote";
    EXPECT_EQ(service::wx_Allowed(handle, "Menu"), 0);
    // Three rows: ana, o'brien and chefe; the refusal added none.
    EXPECT_EQ(query("SELECT count(*) FROM wardex.wdxs21"), "3");
}

TEST_F(UserCommandTest, RefusalsCreateNothing) {
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // All refused before anything is written: 13 letters against a 12-character limit, a
    // 21-character first name against 20, and group 2 for the first operator, who has to be a
    // supervisor.
    const std::vector<Case> cases = {
        {{"abcdefghijklm"}, "tavolen user add: the login has more than 12 characters\n"},
        {{"ana", "--first", std::string(21, 'a')},
         "tavolen user add: --first and --surname take at most 20 characters\n"},
        {{"ana", "--group", "2"},
         "tavolen user add: the first operator must be a supervisor (group 1): leave out "
         "--group\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const Outcome run = add(c.arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // Set but empty is refused, not treated as unset (which would ask on the terminal).
    setenv("TAVOLEN_PASSWORD", "", 1);
    EXPECT_EQ(add({"ana"}).err, "tavolen user add: TAVOLEN_PASSWORD is set but empty\n");
    setenv("TAVOLEN_PASSWORD", "termina em branco ", 1);
    EXPECT_EQ(add({"ana"}).err,
              "tavolen user add: the password has a control character or one outside "
              "Windows-1252, or ends in a blank\n");
    // After every refusal the wardex schema still does not exist.
    EXPECT_EQ(query("SELECT count(*) FROM pg_namespace WHERE nspname = 'wardex'"), "0");

    // Without tavolen.cfg no database is named; rfind(..., 0) == 0 checks only the prefix, since
    // the rest of the message comes from the failed connection.
    fs::remove(work() / "tavolen.cfg");
    const Outcome unconnected = add({"ana"});
    EXPECT_EQ(unconnected.code, 1);
    EXPECT_EQ(unconnected.err.rfind("tavolen user add: cannot connect: ", 0), 0u)
        << unconnected.err;
}

// One run of a `tavolen user` command in a table: its password (nullopt: TAVOLEN_PASSWORD
// unset), what it must print and whether it may change the store.
struct CommandCase {
    std::string command;
    std::vector<std::string> arguments;
    // nullopt makes runCases unset TAVOLEN_PASSWORD before the run.
    std::optional<std::string> password;
    int code;
    std::string out;
    std::string err;
};

// Runs `cases` in order; a run that exits 1 must leave every row of the store as it was.
void runCases(const std::vector<CommandCase>& cases,
              const std::function<Outcome(const CommandCase&)>& run,
              const std::function<std::string()>& rows) {
    // The variable is set or unset before each run, so no case inherits the previous case's
    // password.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.command + (c.arguments.empty() ? "" : " " + c.arguments[0]));
        if (c.password) {
            setenv("TAVOLEN_PASSWORD", c.password->c_str(), 1);
        } else {
            unsetenv("TAVOLEN_PASSWORD");
        }
        // A snapshot of the store before the run; it is compared only for a refusal, since a
        // successful run is meant to change the store.
        const std::string before = rows();
        const Outcome outcome = run(c);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        if (c.code != 0) {
            EXPECT_EQ(rows(), before) << "a refusal changed the store";
        }
    }
}

TEST_F(UserCommandTest, OperatorsAreListedRepasswordedRegroupedAndRemoved) {
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    ASSERT_EQ(add({"ana", "--first", "Ana", "--surname", "Souza"}).code, 0);
    // Stored as "Bob"; the cases below name it bob or BOB, and the messages show the stored
    // spelling.
    ASSERT_EQ(add({"Bob"}).code, 0);
    const std::string header = "number  login         group           rights on \"Menu\"  name\n";
    const std::string noOne =
        "no operator has login ghost (letter case ignored); see tavolen "
        "user list\n";
    const std::string lastSupervisor =
        "operator ana (number 1) is the last supervisor; make another one first (tavolen user "
        "rights LOGIN --group 1)\n";
    // Order matters: while Bob is group 0, ana is the last supervisor and cannot be removed or
    // moved to group 0. Once "rights bob --group 1" runs, ana's move to group 7 is allowed. A
    // rights call without --group only reports.
    const std::vector<CommandCase> cases = {
        {"list",
         {},
         std::nullopt,
         0,
         header + "     1  ana           1 (supervisor)  all               Ana Souza\n"
                  "     2  Bob           0               none\n",
         ""},
        {"check", {}, std::nullopt, 0, "all 2 operators readable under the site's key\n", ""},
        {"add",
         {"BOB"},
         kPassword,
         1,
         "",
         "tavolen user add: an operator with login BOB exists already (letter case ignored)\n"},
        {"passwd", {"ghost"}, "Nova'Senha1", 1, "", "tavolen user passwd: " + noOne},
        {"passwd", {"bob"}, "", 1, "", "tavolen user passwd: TAVOLEN_PASSWORD is set but empty\n"},
        {"passwd",
         {"bob"},
         "em branco ",
         1,
         "",
         "tavolen user passwd: the password has a control character or one outside "
         "Windows-1252, or ends in a blank\n"},
        {"passwd", {"bob"}, "Nova'Senha1", 0, "password of operator Bob (number 2) changed\n", ""},
        {"remove", {"ghost"}, std::nullopt, 1, "", "tavolen user remove: " + noOne},
        {"remove", {"ana"}, std::nullopt, 1, "", "tavolen user remove: " + lastSupervisor},
        {"remove",
         {},
         std::nullopt,
         1,
         "",
         "tavolen user remove: name the operator either by LOGIN or by --number N (for one whose "
         "login is unreadable), not both\n"},
        {"remove",
         {"bob", "--number", "2"},
         std::nullopt,
         1,
         "",
         "tavolen user remove: name the operator either by LOGIN or by --number N (for one whose "
         "login is unreadable), not both\n"},
        {"remove",
         {"--number", "9"},
         std::nullopt,
         1,
         "",
         "tavolen user remove: no operator has number 9; see tavolen user list\n"},
        {"rights", {"ghost"}, std::nullopt, 1, "", "tavolen user rights: " + noOne},
        {"rights",
         {"ana", "--group", "0"},
         std::nullopt,
         1,
         "",
         "tavolen user rights: " + lastSupervisor},
        {"rights",
         {"ANA"},
         std::nullopt,
         0,
         "operator ana (number 1): group 1 (supervisor), rights on \"Menu\": all\n",
         ""},
        {"rights",
         {"bob", "--group", "1"},
         std::nullopt,
         0,
         "operator Bob (number 2): group 0 -> 1 (supervisor)\n",
         ""},
        {"rights",
         {"ana", "--group", "7"},
         std::nullopt,
         0,
         "operator ana (number 1): group 1 (supervisor) -> 7\n",
         ""},
    };
    runCases(
        cases, [this](const CommandCase& c) { return user(c.command, c.arguments); },
        [this] { return storeRows(); });

    // After passwd only the new password authenticates.
    EXPECT_FALSE(service::authenticate("bob", kPassword)) << "the old password still works";
    EXPECT_TRUE(service::authenticate("bob", "Nova'Senha1"));
    EXPECT_EQ(service::findOperator("ana")->group, 7);

    // ana is now group 7, so Bob is the last supervisor and is refused, while ana can go.
    const std::vector<CommandCase> removals = {
        {"remove",
         {"BOB"},
         std::nullopt,
         1,
         "",
         "tavolen user remove: operator Bob (number 2) is the last supervisor; make another one "
         "first (tavolen user rights LOGIN --group 1)\n"},
        {"remove",
         {"ana"},
         std::nullopt,
         0,
         "operator ana (number 1) removed, with its rights\n",
         ""},
    };
    runCases(
        removals, [this](const CommandCase& c) { return user(c.command, c.arguments); },
        [this] { return storeRows(); });
    // Removing ana also removed her rows of rights.
    EXPECT_EQ(query("SELECT count(*) FROM wardex.wdxs22 WHERE acc_operator = 1"), "0");
    // Only Bob, number 2, is left.
    EXPECT_EQ(query("SELECT string_agg(ope_number::text, ',') FROM wardex.wdxs21"), "2");
}

TEST_F(UserCommandTest, CommandsOtherThanAddRefuseASiteWithoutOperators) {
    // Without the wardex.wdxs21 table both commands refuse, and, as checked below, create no
    // schema.
    for (const char* command : {"list", "check"}) {
        SCOPED_TRACE(command);
        const Outcome run = user(command, {});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, std::string("tavolen user ") + command +
                               ": there are no operators yet (no table wardex.wdxs21); add the "
                               "first with tavolen user add LOGIN\n");
    }
    EXPECT_EQ(query("SELECT count(*) FROM pg_namespace WHERE nspname = 'wardex'"), "0");
}

// The site's reported fault: an operator written under another field key (the built-in one,
// by a run that did not find the site's win.ini) hides its login, so a second "ana" got in.
TEST_F(UserCommandTest, AnOperatorUnderAnotherKeyIsFoundAndBlocksNewLogins) {
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    ASSERT_EQ(add({"ana"}).code, 0);
    // The built-in key stands for a key other than the site's, under which the row below cannot be
    // read.
    const std::string foreignKey(security::defaultFieldKey());
    const std::string login = *service::encodeSecret("ana", foreignKey);
    const std::string password = *service::encodeSecret(kPassword, foreignKey);
    // Adds number 2 straight into the table, with login "ana" and the password encoded under the
    // other key; TXTSQL quotes the encoded text for the statement.
    platform::sql::Status status = db().execute(
        "INSERT INTO wardex.wdxs21 (ope_login, ope_firstname, ope_surname, ope_password, "
        "ope_number, ope_usergroup, ope_lastpasswordchangedate, ope_hook1, ope_hook2) VALUES (" +
        platform::sql::TXTSQL(login) + ", '', '', " + platform::sql::TXTSQL(password) +
        ", 2, 0, 0, 0, '')");
    ASSERT_TRUE(status.ok) << status.message;

    const std::string unreadable =
        "operator number 2 cannot be read under the site's field key, so the login cannot be "
        "checked; run tavolen user check\n";
    // check reports the unreadable row and exits 1 with the store unchanged. list shows the row as
    // (unreadable). add ana is refused on the readable ana, and add carla because the unreadable
    // row's login cannot be compared. Removal by --number clears the way, and carla then gets
    // number 2, the one just removed.
    const std::vector<CommandCase> cases = {
        {"check",
         {},
         std::nullopt,
         1,
         "operator number 2: login or password not readable under the site's key (written under "
         "another FieldKey)\n",
         "tavolen user check: 1 of 2 operators unreadable; set FieldKey in win.ini to the key "
         "they were written under, or remove them (tavolen user remove --number N) and add them "
         "again\n"},
        {"list",
         {},
         std::nullopt,
         0,
         "number  login         group           rights on \"Menu\"  name\n"
         "     1  ana           1 (supervisor)  all\n"
         "     2  (unreadable)  0               none\n",
         ""},
        {"add",
         {"ana"},
         kPassword,
         1,
         "",
         "tavolen user add: an operator with login ana exists "
         "already (letter case ignored)\n"},
        {"add", {"carla"}, kPassword, 1, "", "tavolen user add: " + unreadable},
        {"remove",
         {"--number", "2"},
         std::nullopt,
         0,
         "operator number 2 removed, with its "
         "rights\n",
         ""},
        {"check", {}, std::nullopt, 0, "all 1 operators readable under the site's key\n", ""},
        {"add",
         {"carla"},
         kPassword,
         0,
         "operator carla added as number 2, group 0; a supervisor gives the rights (Ctrl+F8 in "
         "the application)\n",
         ""},
    };
    runCases(
        cases, [this](const CommandCase& c) { return user(c.command, c.arguments); },
        [this] { return storeRows(); });
}

// The whole site written under another key, its one supervisor included (the key set in win.ini
// after the first operator was added): that supervisor can be removed, and new ones added.
TEST_F(UserCommandTest, ASiteWhoseOnlySupervisorIsUnderAnotherKeyCanStartAgain) {
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    ASSERT_EQ(add({"ana"}).code, 0);
    const std::string foreignKey(security::defaultFieldKey());
    // Rewrites ana's own row under the other key, so no operator, the only supervisor included, is
    // readable under the site's key.
    platform::sql::Status status = db().execute(
        "UPDATE wardex.wdxs21 SET ope_login = " +
        platform::sql::TXTSQL(*service::encodeSecret("ana", foreignKey)) + ", ope_password = " +
        platform::sql::TXTSQL(*service::encodeSecret(kPassword, foreignKey)) +
        " WHERE ope_number = 1");
    ASSERT_TRUE(status.ok) << status.message;
    // This removal by number succeeds though the row is the only supervisor, leaving 0 operators
    // for check to report.
    const std::vector<CommandCase> cases = {
        {"remove",
         {"--number", "1"},
         std::nullopt,
         0,
         "operator number 1 removed, with its rights\n",
         ""},
        {"check", {}, std::nullopt, 0, "all 0 operators readable under the site's key\n", ""},
    };
    runCases(
        cases, [this](const CommandCase& c) { return user(c.command, c.arguments); },
        [this] { return storeRows(); });
    // The last case unset the variable.
    setenv("TAVOLEN_PASSWORD", kPassword, 1);
    const auto again = add({"ana"});
    EXPECT_EQ(again.code, 0) << again.err;
}

// Replaces standard input for the scope of a test.
class StandardInput {
  public:
    // dup keeps the original standard input; dup2 points descriptor 0 at `fd` until the destructor
    // puts it back. Copies are deleted, since two copies would close the same saved descriptor.
    explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StandardInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

  private:
    int saved_;
};

TEST_F(UserCommandTest, WithoutTheVariableThePasswordIsAskedOnTheTerminal) {
    {
        // /dev/null is not a terminal, so the command has to refuse instead of reading a password
        // from it.
        const int null = ::open("/dev/null", O_RDONLY);
        StandardInput input(null);
        const Outcome run = add({"ana"});
        ::close(null);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err,
                  "tavolen user add: cannot ask the password (standard input is not a "
                  "terminal); set TAVOLEN_PASSWORD to pass it from a script\n");
    }

    // The terminal end becomes standard input; the test reads the master end to see the screen and
    // writes to it to type.
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    std::string screen;  // everything the terminal showed
    // Reads what the terminal shows until `text` has appeared after `from`, for at most
    // `polls` tenths of a second; false when it did not.
    const auto showsUp = [&](std::string_view text, std::size_t from, int polls = 100) {
        // Up to `polls` rounds of 100 ms each, so the default of 100 waits about 10 seconds. The
        // text is searched for before each read, so text already on the screen returns at once.
        for (int waited = 0; waited < polls; ++waited) {
            if (screen.find(text, from) != std::string::npos) {
                return true;
            }
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char buffer[256];
                // A read that fails or returns nothing only spends the round.
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got > 0) {
                    screen.append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
        return false;
    };
    // add() blocks on the password in this thread, so a second thread types. It waits for each
    // prompt before writing, and the main thread touches `screen` only after join().
    std::thread typist([&] {
        const std::string line = std::string(kPassword) + "\n";
        // Both prompts are searched from the start; "Password again: " is not part of the first
        // prompt, so the second wait needs the second prompt.
        if (showsUp("Password for ana: ", 0)) {
            EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        if (showsUp("Password again: ", 0)) {
            EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    });
    Outcome run;
    {
        // The inner scope puts standard input back before the typist is joined.
        StandardInput input(terminal);
        run = add({"ana"});
    }
    typist.join();
    // Searching from the end for a text that is not expected makes it read for all three rounds
    // (about 0.3 s), collecting the last output.
    showsUp("\x01", screen.size(), 3);  // whatever the terminal still shows
    ::close(terminal);
    ::close(master);

    EXPECT_EQ(run.code, 0) << run.err;
    // The second prompt shows the password was asked twice.
    EXPECT_NE(screen.find("Password again: "), std::string::npos) << screen;
    // With echo left on, the typed password would have come back through the master end into
    // `screen`.
    EXPECT_EQ(screen.find(kPassword), std::string::npos) << "echoed: " << screen;
    // The password typed on the terminal is the one that was stored.
    EXPECT_NE(service::wx_LoginText("T", "ana", kPassword), 0);
}

}  // namespace
