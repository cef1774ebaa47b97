// Tests of the start-up sequence of MENUPRINCIPAL against a recording environment: what a
// refused login leaves behind, the session row, the company id, the access check, the parameter
// record and the set-up handed to the frame. No window and no database; the frame's logic has
// its own tests in frame/frame_test.cpp.
#include "main/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "main/menu_tree.h"
#include "platform/profile.h"
#include "security/import.h"
#include "security/setup.h"
#include "security/store.h"
#include "support/security_service/security_service.h"
#include "support/tav00/tav00.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/fixed_clock.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace {

class StartupTest : public ::testing::Test {
  protected:
    StartupTest() {
        // Each callback below only records what it was asked. The fields after the constructor are
        // the answers, which a test changes before calling startup::run. Every test then compares
        // the recorded events and queries with the exact order it expects.
        environment.configure = [this] { events.push_back("configure"); };
        // The login succeeds or fails only through handle. A handle of 0 is the refused login used
        // by the first test.
        environment.login = [this](std::string_view, std::string_view) { return handle; };
        environment.log = [this](std::string_view event) {
            events.push_back("log " + std::string(event));
        };
        // Every statement is recorded, but only three are answered, and only when the statement
        // starts with the text shown (find(...) == 0). Any other statement gets an empty string.
        // This covers the session table creation and the session insert, which the tests check
        // only by order.
        environment.query = [this](std::string_view statement) {
            queries.push_back(std::string(statement));
            if (statement.find("SELECT nome") == 0) {
                return companyName;
            }
            if (statement.find("SELECT id_matriz") == 0) {
                return headOffice;
            }
            if (statement.find("SELECT integrado_siscon") == 0) {
                return integrated;
            }
            return std::string();
        };
        environment.workstation = [] { return std::string("estacao-de-trabalho.local"); };
        environment.currentLogin = [this] { return login; };
        environment.rights = [this](std::int32_t) { return rights; };
        environment.accessRestricted = [this] { events.push_back("access restricted"); };
        // The error text is filled in on success too, so only the returned parametersOk decides
        // the outcome. FailedParameterAppendShowsStop expects this same text, followed by "
        // APPEND(TAVOLENP)", in the stop message.
        environment.ensureParameters = [this](std::int32_t company, std::string* error) {
            events.push_back("parameters " + std::to_string(company));
            *error = "Erro de gravação";
            return parametersOk;
        };
        environment.stop = [this](std::string_view text) {
            events.push_back("stop " + std::string(text));
        };
        // Storing the query count here lets a test prove which statements were sent before the
        // frame opened and which came after it.
        environment.openFrame = [this] {
            events.push_back("open frame");
            queriesAtOpen = queries.size();
        };
        environment.updateVersion = [this] { events.push_back("update version"); };
        // The step 491 is where "2009.491" comes from, in the expected title, in psistema and in
        // tav00::glo::versao.
        environment.versionStep = [] { return 491; };
        environment.workbar = [] { return false; };
        environment.setPsistema = [this](std::string_view value) {
            events.push_back("psistema " + std::string(value));
        };
        environment.runFrame = [this](const startup::FrameSetup& s) {
            events.push_back("frame");
            setup = s;
        };
        // The two flags are written as digits in the order (loggedIn, opened). For example, "exit
        // 10" means logged in but the frame was never opened.
        environment.exit = [this](bool loggedIn, bool opened) {
            events.push_back(std::string("exit ") + (loggedIn ? "1" : "0") + (opened ? "1" : "0"));
        };
    }

    startup::Environment environment;
    std::int32_t handle = 1;
    // All bits are set, so access is granted. WithoutAccessShowsRestrictionAndLeavesLoggedIn
    // clears only the lowest bit (0xFFFFFFFE), and that alone is enough to get the restriction.
    std::uint32_t rights = 0xFFFFFFFFu;
    bool parametersOk = true;
    std::string login = "MARIA";
    // The trailing spaces are deliberate. The expected title ends in "LTDA]", so the name is
    // trimmed before it is put into the title.
    std::string companyName = "COMERCIAL EXEMPLO LTDA   ";
    std::string headOffice = "1";
    std::string integrated = "S";
    std::vector<std::string> events;
    std::vector<std::string> queries;
    std::size_t queriesAtOpen = 0;  // queries sent before the frame opened
    startup::FrameSetup setup;
};

// With a handle of 0, run returns 0 after only configure and the exit, with both flags 0. No
// statement is sent and nothing is logged.
TEST_F(StartupTest, RefusedLoginReturnsZeroAndLogsNothing) {
    handle = 0;
    // GlobalResponse is set to 0 beforehand, so the last expectation proves that run writes
    // kRequestCancelled even on the refused path.
    tav00::GlobalResponse = 0;
    EXPECT_EQ(startup::run({"X", "wrong", "", "1"}, environment), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"configure", "exit 00"}));
    EXPECT_TRUE(queries.empty());
    EXPECT_EQ(tav00::GlobalResponse, tav00::kRequestCancelled);
}

TEST_F(StartupTest, LoggedInRunsEveryStepAndOpensTheFrame) {
    // The company id is zero-padded to five digits ("00001") in the title. The workbar flag comes
    // straight from the environment's workbar callback, which returns false here.
    EXPECT_EQ(startup::run({"MARIA", "senha", "0", "1"}, environment), 1);
    // The frame is open before the company is read and the version update runs, so the
    // conversion's windows have it behind them.
    EXPECT_EQ(events, (std::vector<std::string>{"configure", "log Login Tavolen", "parameters 1",
                                                "open frame", "update version",
                                                "psistema Tavolen 2009.491", "frame", "exit 11"}));
    // The size is asserted first so that queries[0] and queries[1] can be indexed without going
    // out of range.
    ASSERT_GE(queries.size(), 2u);
    EXPECT_EQ(queries[0], startup::kCreateSessionTable);
    EXPECT_EQ(queries[1], startup::sessionInsert("estacao-de-trabalho.local", "MARIA"));
    // Exactly two queries, the session table and the session insert, precede the frame. The
    // company name, head office and SISCON reads all come after it.
    EXPECT_EQ(queriesAtOpen, 2u);
    EXPECT_EQ(setup.title, "Tavolen 2009.491 - [00001 - COMERCIAL EXEMPLO LTDA]");
    EXPECT_TRUE(setup.sisconIntegrated);
    EXPECT_FALSE(setup.workbar);
    EXPECT_EQ(setup.login, "MARIA");
    EXPECT_EQ(tav00::glo::versao, "2009.491");
    EXPECT_EQ(tav00::glo::id_empmatriz, 1);
    EXPECT_EQ(tav00::GlobalResponse, tav00::kRequestCancelled);
}

// The head office and the accounting company both come from the company's row; the SISCON
// question is asked of the head office.
TEST_F(StartupTest, CompanyIdsAndSisconComeFromTheHeadOffice) {
    struct Case {
        const char* headOffice;  // id_matriz of company 1
        const char* integrated;  // integrado_siscon of the head office
        std::int32_t ids;        // id_empmatriz and id_empctb
        bool siscon;
    };
    // The third case is the empty answer. The head office id then becomes 0, the SISCON query is
    // sent for company 0, and an empty flag counts as not integrated.
    for (const Case& c :
         std::vector<Case>{{"5", "S", 5, true}, {"5", "N", 5, false}, {"", "", 0, false}}) {
        SCOPED_TRACE(std::string(c.headOffice) + "/" + c.integrated);
        headOffice = c.headOffice;
        integrated = c.integrated;
        // queries is cleared and both ids are set to -1 before each case, so a value left from an
        // earlier iteration cannot make a case pass.
        queries.clear();
        tav00::glo::id_empmatriz = -1;
        tav00::glo::id_empctb = -1;
        ASSERT_EQ(startup::run({"MARIA", "senha", "", "1"}, environment), 1);
        EXPECT_EQ(tav00::glo::id_empmatriz, c.ids);
        EXPECT_EQ(tav00::glo::id_empctb, c.ids);
        EXPECT_EQ(setup.sisconIntegrated, c.siscon);
        // Indexes 2 to 4 are checked because the first two entries are the session statements.
        // id_matriz is read twice, once for each id it fills. Only the SISCON query carries a
        // trailing semicolon and uses the id just read.
        const std::vector<std::string> expected = {
            "SELECT id_matriz FROM gestao.empresa WHERE id_empresa=1",
            "SELECT id_matriz FROM gestao.empresa WHERE id_empresa=1",
            "SELECT integrado_siscon FROM gestao.empresa WHERE id_empresa=" +
                std::to_string(c.ids) + ";"};
        // At least five queries are needed for the slice [2, 5) below to stay in range.
        ASSERT_GE(queries.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(queries.begin() + 2, queries.begin() + 5), expected);
    }
}

// The login window may use the shared request code; what it held before comes back at once
// after a successful login, before anything else runs, and the start-up then clears it.
TEST_F(StartupTest, RequestCodeIsRestoredAfterTheLogin) {
    // 41 stands for what the code held before login. The fake login then overwrites it with 99.
    tav00::GlobalRequest = 41;
    std::vector<std::int32_t> seen;
    environment.login = [](std::string_view, std::string_view) {
        tav00::GlobalRequest = 99;
        return 1;
    };
    // The first callback after login, log, must already see 41 again. By openFrame the start-up
    // has cleared the code to 0, which gives the expected sequence {41, 0}.
    environment.log = [&seen](std::string_view) { seen.push_back(tav00::GlobalRequest); };
    environment.openFrame = [&seen] { seen.push_back(tav00::GlobalRequest); };
    ASSERT_EQ(startup::run({"MARIA", "senha", "", "1"}, environment), 1);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{41, 0}));
}

// The stored text is read as a number and then taken as a byte. For example, 257 mod 256 = 1 shows
// the bar and 256 mod 256 = 0 hides it. Surrounding spaces are ignored, any value other than 1
// (such as 2) hides it, and empty or non-numeric text counts as hidden.
TEST(WorkbarFlag, IsAByteAndOnlyOneShows) {
    for (auto [stored, visible] : std::vector<std::pair<const char*, bool>>{{"1", true},
                                                                            {" 1 ", true},
                                                                            {"0", false},
                                                                            {"2", false},
                                                                            {"257", true},
                                                                            {"256", false},
                                                                            {"", false},
                                                                            {"sim", false}}) {
        EXPECT_EQ(startup::workbarVisible(stored), visible) << '"' << stored << '"';
    }
}

// An empty company name together with a non-numeric company argument. "abc" becomes id 0, which
// gives the title "[00000 - ]" and a name query for company 0.
TEST_F(StartupTest, CompanyThatIsNotANumberGivesZero) {
    companyName = "";
    EXPECT_EQ(startup::run({"MARIA", "senha", "", "abc"}, environment), 1);
    EXPECT_EQ(tav00::glo::id_empresa, 0);
    EXPECT_EQ(setup.title, "Tavolen 2009.491 - [00000 - ]");
    EXPECT_NE(std::find(queries.begin(), queries.end(),
                        "SELECT nome FROM gestao.empresa WHERE id_empresa=0;"),
              queries.end());
}

TEST_F(StartupTest, WithoutAccessShowsRestrictionAndLeavesLoggedIn) {
    // Clearing the lowest bit denies access. After the login is logged, only the restriction and
    // the exit ("exit 10") follow: there is no parameter record and no frame, yet run still
    // returns 1.
    rights = 0xFFFFFFFEu;
    EXPECT_EQ(startup::run({"MARIA", "senha", "", "1"}, environment), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"configure", "log Login Tavolen",
                                                "access restricted", "exit 10"}));
}

TEST_F(StartupTest, FailedParameterAppendShowsStop) {
    // Only the stop text is checked here. It is the error text from ensureParameters followed by "
    // APPEND(TAVOLENP)".
    parametersOk = false;
    startup::run({"MARIA", "senha", "", "1"}, environment);
    EXPECT_NE(std::find(events.begin(), events.end(), "stop Erro de gravação APPEND(TAVOLENP)"),
              events.end());
}

TEST(SessionInsert, QuotesAndCutsEachValue) {
    struct Case {
        const char* workstation;
        const char* login;
        const char* expected;
    };
    // Both values are cut to 15 characters and written as E'...' literals with any single quote
    // doubled. For example, "estacao-de-trabalho.local" becomes "estacao-de-trab" and D'AVILA
    // becomes D''AVILA. The 16-character JOÃO×4 loses one character, not one byte, so no Ã is
    // split.
    for (const Case& c : std::vector<Case>{
             {"pc1", "MARIA",
              "INSERT INTO secao (nome_cpd,nome_usuario) VALUES "
              "(E'pc1',E'MARIA'); "},
             {"estacao-de-trabalho.local", "D'AVILA",
              "INSERT INTO secao (nome_cpd,nome_usuario) VALUES "
              "(E'estacao-de-trab',E'D''AVILA'); "},
             {"pc1", "JOÃOJOÃOJOÃOJOÃO",
              "INSERT INTO secao (nome_cpd,nome_usuario) VALUES "
              "(E'pc1',E'JOÃOJOÃOJOÃOJOÃ'); "},
         }) {
        EXPECT_EQ(startup::sessionInsert(c.workstation, c.login), c.expected);
    }
}

TEST(NumericValue, OnlyWholeNumbers) {
    // Surrounding spaces and a leading minus are accepted. Any stray character gives 0, and so
    // does a value too big for the result: 99999999999 is above 2^31-1.
    for (auto [text, expected] : std::vector<std::pair<const char*, int>>{{"1", 1},
                                                                          {" 42 ", 42},
                                                                          {"-3", -3},
                                                                          {"", 0},
                                                                          {"abc", 0},
                                                                          {"12a", 0},
                                                                          {"99999999999", 0}}) {
        EXPECT_EQ(startup::numericValue(text), expected) << text;
    }
}

// The real environment on a private database with one supervisor, MARIA, holding every right
// on "Menu"; only the frame window and the version update are replaced by recorders.
class StartupDatabaseTest : public tavolen_test::DatabaseTest {
  protected:
    // The order matters. The base database set-up runs first, then the scratch folder, the SQL
    // security store, the fake UI and the fixed clock. Then come the tav00 connection, the wardex
    // schema and the security tables, the supervisor MARIA, and company 1 with itself as its head
    // office.
    void SetUp() override {
        DatabaseTest::SetUp();
        // If the base set-up failed, SetUp stops before touching a database it cannot reach.
        if (HasFatalFailure()) {
            return;
        }
        // This is an optional emplaced here rather than a plain member, so that nothing is created
        // when the base set-up has already failed.
        systemFolder_.emplace("tavolen_startup");
        folder_ = systemFolder_->path();
        security::resetSetupForTests();
        security::resetStoreForTests();
        ASSERT_TRUE(security::setStoreForm(security::StoreForm::Sql));
        // The path given here matches the schema created below, before wx_CreateTables makes the
        // security tables.
        security::wx_SetPath(std::string("wardex."));
        security_service::resetForTests();
        scopedUi_ = std::make_unique<tavolen_test::ScopedUi>(ui_);
        platform::calendar::setClock(&clock_);

        const platform::sql::Status connected = tav00::connect(database().settings());
        ASSERT_TRUE(connected.ok) << connected.message;
        exec("CREATE SCHEMA wardex");
        std::string message;
        ASSERT_TRUE(security::wx_CreateTables(&message)) << message;
        // MARIA gets every right on "Menu" and kNfeRights on "BRW NF". The NFe test expects the
        // second value on javaw's command line.
        const security_service::Outcome added = security_service::addOperator(
            {"MARIA", "Maria", "", security_service::kSupervisorGroup}, "segredo1", nullptr,
            {{"Menu", 0, security_service::kAllRights}, {"BRW NF", 0, kNfeRights}});
        ASSERT_TRUE(added.ok()) << added.detail;
        exec(
            "INSERT INTO gestao.empresa (id_empresa, nome, id_matriz) "
            "VALUES (1, 'COMERCIAL EXEMPLO LTDA', 1)");

        // This is the real environment with four parts replaced. The version update and frame
        // opening do nothing, runFrame only keeps the set-up for the test to read, and the exit
        // runs the real exit routine so that the logout row is written.
        environment_ = startup::realEnvironment();
        environment_.updateVersion = [] {};
        environment_.openFrame = [] {};
        environment_.runFrame = [this](const startup::FrameSetup& setup) { setup_ = setup; };
        environment_.exit = [](bool loggedIn, bool windowOpened) {
            startup::exitRoutine(loggedIn, windowOpened, {});
        };
    }

    // Teardown undoes the set-up roughly in reverse order. The security services and store are
    // reset before the connection is closed, the clock and UI are restored after it, and the
    // database goes last.
    void TearDown() override {
        security_service::resetForTests();
        security::closeAll();
        security::resetStoreForTests();
        security::resetSetupForTests();
        tav00::disconnect();
        platform::calendar::setClock(nullptr);
        scopedUi_.reset();
        systemFolder_.reset();
        DatabaseTest::TearDown();
    }

    std::string value(const std::string& statement) { return tav00::QUERYSQL(statement); }

    // This is the right value granted on "BRW NF". It must appear as the last argument handed to
    // javaw.
    static constexpr std::int32_t kNfeRights = 5;

    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;
    std::filesystem::path folder_;
    tavolen_test::FakeUi ui_;
    std::unique_ptr<tavolen_test::ScopedUi> scopedUi_;
    tavolen_test::FixedClock clock_;
    startup::Environment environment_;
    startup::FrameSetup setup_;
};

TEST_F(StartupDatabaseTest, CancelledLoginReturnsZeroAndWritesNothing) {
    // The scripted login window is closed, so the wrong password ends in a cancel. The checks
    // after run show that nothing was written: no log row, no parameter row, no secao table, and
    // no frame set-up.
    ui_.scriptWindow().close();  // the login window asks for the wrong password; cancelled
    EXPECT_EQ(startup::run({"MARIA", "errada", "", "1"}, environment_), 0);
    ASSERT_EQ(ui_.windows().size(), 1u);
    EXPECT_EQ(ui_.windows()[0].layout.title, "Tavolen Plus | Menu");
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.log"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.tavolenp"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM pg_tables WHERE tablename='secao'"), "0");
    EXPECT_EQ(setup_.title, "");
}

TEST_F(StartupDatabaseTest, LoginRegistersSessionCreatesParameterRecordAndLogsInAndOut) {
    // The queued "No" answers the backup question that the real exit routine asks.
    ui_.answer(platform::ui::kNo);  // the exit's backup reminder: no backup was ever recorded
    EXPECT_EQ(startup::run({"MARIA", "segredo1", "", "1"}, environment_), 1);
    EXPECT_EQ(value("SELECT id_empresa FROM tavolen.tavolenp"), "1");
    // The log rows are ordered by id_log, so "Login" must come before "Logout". The logout row
    // comes from exitRoutine.
    EXPECT_EQ(value("SELECT string_agg(evento || ' ' || login, ',' ORDER BY id_log) "
                    "FROM tavolen.log"),
              "Login Tavolen MARIA,Logout Tavolen MARIA");
    EXPECT_EQ(value("SELECT trim(nome_usuario) FROM secao"), "MARIA");
    // Only the part from " - [" on is compared. The version part of the title comes from the real
    // environment and is not pinned here.
    EXPECT_EQ(setup_.title.substr(setup_.title.find(" - [")),
              " - [00001 - COMERCIAL EXEMPLO LTDA]");
    EXPECT_EQ(setup_.rights, 0xFFFFFFFFu);
    EXPECT_EQ(setup_.login, "MARIA");
    EXPECT_EQ(tav00::GlobalResponse, tav00::kRequestCancelled);
}

// The per-machine workbar key as the start-up reads it and the frame's toggle writes it.
TEST_F(StartupDatabaseTest, WorkbarKeyIsReadAndWrittenAsAByte) {
    for (auto [stored, visible] : std::vector<std::pair<const char*, bool>>{
             {nullptr, true}, {"1", true}, {"0", false}, {"2", false}}) {
        SCOPED_TRACE(stored ? stored : "absent");
        // The file is removed on every pass so that the absent case starts without any value from
        // the pass before it.
        std::filesystem::remove(folder_ / "tavolen.INI");
        if (stored != nullptr) {
            ASSERT_TRUE(
                platform::profile::write("tavolen.INI", "Tavolen", "barratrabalho", stored));
        }
        EXPECT_EQ(environment_.workbar(), visible);
    }
    const frame::Services services =
        startup::frameServices(std::make_shared<startup::FrameSetup>());
    // The write goes through the frame's services and is read back with the profile API. Each
    // state must be stored as "1" or "0".
    for (bool visible : {false, true}) {
        services.writeWorkbar(visible);
        EXPECT_EQ(platform::profile::read("tavolen.INI", "Tavolen", "barratrabalho", ""),
                  visible ? "1" : "0");
    }
}

// The automatic order update runs only when the installation's flag and the workstation's
// "Atualizar" of [Faturamento] in tavolen.ini are both 1; both are read at each poll.
TEST_F(StartupDatabaseTest, OrderUpdateNeedsTheInstallationAndTheWorkstation) {
    auto setup = std::make_shared<startup::FrameSetup>();
    // The services are built once and the shared set-up is changed afterwards. Each call to
    // orderUpdateEnabled sees the current orderUpdate and rereads the ini file.
    const frame::Services services = startup::frameServices(setup);
    for (bool installation : {false, true}) {
        for (const char* workstation : {static_cast<const char*>(nullptr), "0", "1", "2"}) {
            SCOPED_TRACE(std::string(installation ? "installation on, " : "installation off, ") +
                         (workstation ? workstation : "absent"));
            std::filesystem::remove(folder_ / "tavolen.ini");
            if (workstation != nullptr) {
                ASSERT_TRUE(platform::profile::write("tavolen.ini", "Faturamento", "Atualizar",
                                                     workstation));
            }
            setup->orderUpdate = installation;
            EXPECT_EQ(services.orderUpdateEnabled(),
                      installation && workstation != nullptr && std::string(workstation) == "1");
        }
    }
}

// The installation's order update flag as start-up reads it from the parameter record.
TEST_F(StartupDatabaseTest, OrderUpdateFlagComesFromTheParameterRecord) {
    // A parameter row is inserted before start-up, so start-up finds it and reads atualiza_pedidos
    // = 1 from it into the frame set-up.
    exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa, atualiza_pedidos) VALUES (0, 1, 1)");
    ui_.answer(platform::ui::kNo);  // the exit's backup reminder
    ASSERT_EQ(startup::run({"MARIA", "segredo1", "", "1"}, environment_), 1);
    EXPECT_TRUE(setup_.orderUpdate);
}

// A stand-in for a program the frame starts: writes its arguments, one a line, to `record`.
void writeRecorder(const std::filesystem::path& program, const std::filesystem::path& record) {
    // The script writes to record.part and then renames it. The record file therefore appears only
    // once it is complete, and recorded() can wait on its existence alone.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                  record.string() + ".part\"\nmv \"" + record.string() +
                                  ".part\" \"" + record.string() + "\"\n";
    // owner_all includes the execute bit, so the script can be started by name.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// What the recorder wrote, waiting for it a while (the frame does not wait for the program).
std::vector<std::string> recorded(const std::filesystem::path& record) {
    // This waits up to 200 × 25 ms = 5 s. If the file is still missing after that, the read below
    // returns an empty vector and the comparison fails.
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
        usleep(25000);
    }
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The electronic-invoice program gets the company and the user's rights for "BRW NF"; the
// release notes open their document. Both are started without waiting, without a shell.
TEST_F(StartupDatabaseTest, NfeAndReleaseNotesCommandLines) {
    // Both recorders are put in a folder placed first on PATH, so the names javaw and xdg-open
    // resolve to them.
    const std::filesystem::path bin = folder_ / "bin";
    std::filesystem::create_directories(bin);
    writeRecorder(bin / "javaw", folder_ / "javaw.args");
    writeRecorder(bin / "xdg-open", folder_ / "xdg-open.args");
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    tav00::glo::id_empresa = 1;
    // A real login as MARIA fills AppNumQueue. The rights passed to javaw are read through this
    // login.
    tav00::AppNumQueue = security_service::wx_LoginText(startup::kLoginTitle, "MARIA", "segredo1",
                                                        startup::kLoginOptions);
    ASSERT_NE(tav00::AppNumQueue, 0);

    const frame::Services services =
        startup::frameServices(std::make_shared<startup::FrameSetup>());
    // Both commands return false here, yet their programs are still started, as the recorded
    // arguments below show.
    EXPECT_FALSE(services.command(menu_tree::FrameCommand::NfeServices));
    EXPECT_FALSE(services.command(menu_tree::FrameCommand::ReleaseNotes));
    // PATH is restored as soon as the programs are started. The recorders then run on their own
    // while recorded() waits for their files.
    setenv("PATH", path.c_str(), 1);

    // The jar is passed by an absolute path built from the current working directory.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(recorded(folder_ / "javaw.args"),
              (std::vector<std::string>{"-jar", "-Xss512k", cwd + "/ktvNFe.jar", "1", "tavolen",
                                        std::to_string(kNfeRights)}));
    EXPECT_EQ(recorded(folder_ / "xdg-open.args"), std::vector<std::string>{"tav2007.rtf"});
}

}  // namespace
