// Tests of the security service (support/security_service) against a private database whose
// schema wardex the import tool's own code made and filled (security/import.h, from a transfer
// file written by security/transfer_file.h): logins given and through the login window, rights
// masks, the rights editor and the user maintenance for supervisors only, passwords, sessions
// and the list of users logged in. Windows are played by the scripted fake ui.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/text.h"
#include "security/import.h"
#include "common/scramble.h"
#include "security/setup.h"
#include "security/store.h"
#include "security/transfer_file.h"
#include "support/security_service/security_service.h"
#include "support/tav00/tav00.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/fixed_clock.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace service = security_service;
namespace transfer = security::transfer;
namespace ui = platform::ui;
using service::Problem;
using tavolen_test::FakeUi;

// Every database test runs under an installation's own field key, so that the import and the
// service are seen to read the same win.ini.
constexpr std::string_view kHouseKey = "Chave da casa 2012";

// One name per bit of a rights mask, separated by "|": position i names bit i, so Access is bit 0
// and Requisicao bit 13. Empty entries leave bits 14 and up unnamed, and the rights editor gives
// those bits no check box.
constexpr std::string_view kMenuNames =
    "Access|Config.|Utils|Tabelas|Compras|Produção|Estoque|Faturam.|Pagar|Receber|Caixa/Ban|"
    "Flx.Caixa|Pauta|Requisicao||||||||||||||||||";

// The passwords of the sample store; none may appear in anything shown or logged.
const std::vector<std::string> kPasswords = {"Senha1", "pa'ss", "açúcar", "Nova#Senha9", "Errada1"};

// Access rows read as application, operator, hash number, mask and two further masks (the query in
// RightsEditorSavesTheToggledBits reads 7 and 9 back as acc_moreaccess and acc_evenmoreaccess).
// Names tie a protected name to its hash number within an application.
transfer::TransferRows sampleRows() {
    transfer::TransferRows rows;
    // Operator 2 gets 0x0B on Menu (hash 12) and 0x05 on BRW NF (hash 40) in application 0, and
    // 0x70 on Menu in application 1. Operator 3 gets 0x01. The rights tests expect these values.
    rows.access = {
        {0, 1, 12, service::kAllRights, 0, 0},
        {0, 2, 12, 0x0B, 7, 9},
        {0, 3, 12, 0x01, 0, 0},
        {0, 2, 40, 0x05, 0, 0},
        {1, 2, 12, 0x70, 0, 0},
    };
    rows.names = {{0, "Menu", 12}, {0, "BRW NF", 40}, {1, "Menu", 12}};
    // Operators 1, 2 and 3. Only operator 1 is in the supervisor group, so it is the store's only
    // supervisor until a test promotes another.
    rows.operators = {
        {"ADMIN", "Ana", "Admin", "Senha1", 1, service::kSupervisorGroup, 1000, 0, ""},
        {"o'brien", "Oscar", "O'Brien", "pa'ss", 2, 0, 0, 0, ""},
        {"ZÉ", "José", "Silva", "açúcar", 3, 0, 0, 0, ""},
    };
    return rows;
}

class SecurityServiceTest : public tavolen_test::DatabaseTest {
  protected:
    // The order matters: the database, then a scratch folder with its own win.ini, then the store
    // and service settings, the fake ui and the clock, and last the schema, the tables and the
    // imported sample rows.
    void SetUp() override {
        DatabaseTest::SetUp();
        // TearDown still runs after an early return here, which is why it checks ui_ and folder_
        // before using them.
        if (HasFatalFailure()) {
            return;
        }
        // The process id and the test name keep concurrent runs and successive tests out of each
        // other's folders.
        folder_ = fs::temp_directory_path() /
                  ("tavolen_security_service_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a crashed earlier run with the same id and name left behind.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "system");
        std::ofstream(folder_ / "system" / "win.ini")
            << "[Wardex]\r\nFieldKey=" << kHouseKey << "\r\n";
        // From here on, the win.ini written above is the one both the import and the service read
        // its field key from (see ReadsTheFieldKeyOfWinIni).
        systemFolder_.emplace(folder_ / "system");

        // The store and service keep process-wide state, so it is reset first. Each test then
        // starts from the same settings, whatever an earlier test left.
        security::resetSetupForTests();
        security::resetStoreForTests();
        ASSERT_TRUE(security::setStoreForm(security::StoreForm::Sql));
        security::wx_SetPath(std::string("wardex."));
        service::resetForTests();
        service::wx_SetPath("wardex.", "", "", 0, 1, 1);

        // The scoped ui routes every window and message box to the fake for as long as it lives.
        // Windows and answers must be scripted before the call that shows them.
        ui_ = std::make_unique<FakeUi>();
        scopedUi_ = std::make_unique<tavolen_test::ScopedUi>(*ui_);
        platform::calendar::setClock(&clock_);

        // The service and the import reach the store through this connection. exec and db() are
        // the fixture's own access to the same test database.
        const platform::sql::Status connected = tav00::connect(database().settings());
        ASSERT_TRUE(connected.ok) << connected.message;
        exec("CREATE SCHEMA wardex");
        std::string message;
        // The tables are created in the schema just made, and the sample rows are loaded into
        // them.
        ASSERT_TRUE(security::wx_CreateTables(&message)) << message;
        importRows(sampleRows());
    }

    // A test that queued more window scripts or answers than the code consumed fails here. Every
    // test is also checked for a shown password.
    void TearDown() override {
        if (ui_) {
            EXPECT_EQ(ui_->pendingWindows(), 0u) << "window scripts left unused";
            EXPECT_EQ(ui_->pendingAnswers(), 0u) << "answers left unused";
            expectNoPasswordShown();
        }
        service::resetForTests();
        security::closeAll();
        security::resetStoreForTests();
        security::resetSetupForTests();
        tav00::disconnect();
        // The clock is unhooked before clock_ is destroyed.
        platform::calendar::setClock(nullptr);
        // scopedUi_ refers to *ui_, so it goes first.
        scopedUi_.reset();
        ui_.reset();
        systemFolder_.reset();
        // folder_ is still empty when SetUp stopped before creating it.
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
        DatabaseTest::TearDown();
    }

    // Loads `rows` with the import tool's own code, as impwdxs2 does.
    void importRows(const transfer::TransferRows& rows) {
        // The transfer file is written under a relative name and wx_ImportData is given no path,
        // so both run with folder_ as the working folder.
        const fs::path previous = fs::current_path();
        fs::current_path(folder_);
        std::string error;
        const bool written = transfer::writeTransferFile("wdxs2.bin", rows, &error);
        // If writing failed, the import is skipped and a default result stands in.
        const security::ImportResult result =
            written ? security::wx_ImportData() : security::ImportResult{};
        // The working folder is restored before the assertions, because a failing ASSERT returns
        // at once and would otherwise leave it changed.
        fs::current_path(previous);
        ASSERT_TRUE(written) << error;
        ASSERT_TRUE(result.ok) << result.message;
    }

    // Nothing the fake showed or recorded holds a password.
    void expectNoPasswordShown() {
        // Gathers the recorded events, the text of every message shown and every control's text at
        // window close. Each is searched for every sample password.
        std::vector<std::string> seen = ui_->events();
        for (const ui::Message& message : ui_->shown()) {
            seen.push_back(message.text);
        }
        for (const tavolen_test::ShownWindow& window : ui_->windows()) {
            for (const ui::Control& control : window.atClose.controls) {
                seen.push_back(control.text);
            }
        }
        for (const std::string& line : seen) {
            for (const std::string& password : kPasswords) {
                EXPECT_EQ(line.find(password), std::string::npos) << "password shown: " << line;
            }
        }
    }

    // Flattens a result to text: each value followed by ",", each row by ";", and NULL written as
    // NULL. One row holding 7 and 9 gives "7,9,;", and a count of zero gives "0,;".
    std::string rowsOf(const std::string& query) {
        platform::sql::Status status;
        const platform::sql::Rows rows = db().query(query, &status);
        EXPECT_TRUE(status.ok) << status.message;
        std::string out;
        for (const auto& row : rows.rows) {
            for (const auto& value : row) {
                out += value.value_or("NULL") + ",";
            }
            out += ";";
        }
        return out;
    }

    // Logs `login` in with its password, without a window.
    service::Handle logIn(std::string_view login, std::string_view password) {
        // A handle of 0 means nobody was logged in. EXPECT rather than ASSERT lets the calling
        // test go on and report its own checks.
        const service::Handle handle =
            service::wx_LoginText("Tavolen Plus | Menu", login, password, 33056);
        EXPECT_NE(handle, 0) << login;
        return handle;
    }

    std::optional<service::Operator> operatorNamed(std::string_view login) {
        service::Outcome outcome;
        // An operator that is not there gives nullopt with a successful outcome. A failing
        // outcome, such as an unreadable store, is reported on its own.
        std::optional<service::Operator> op = service::findOperator(login, &outcome);
        EXPECT_TRUE(outcome.ok()) << outcome.detail;
        return op;
    }

    fs::path folder_;
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // folder_/system
    tavolen_test::FixedClock clock_;
    std::unique_ptr<FakeUi> ui_;
    std::unique_ptr<tavolen_test::ScopedUi> scopedUi_;
};

// ---- Stored form ------------------------------------------------------------------------------

TEST(SecretFormTest, EncodesAsTheImportDoesAndDecodesBack) {
    // Outside the fixture, so the default field key is used and no win.ini is involved.
    const std::string key(security::defaultFieldKey());
    // Covers quotes, non-ASCII letters, the empty text and a 64-character text. Each must encode
    // to the same fixed length and decode back.
    for (const std::string& plain : std::vector<std::string>{
             "ADMIN", "o'brien", "açúcar", "", "123456789012", std::string(64, 'x')}) {
        SCOPED_TRACE(plain);
        const std::optional<std::string> stored = service::encodeSecret(plain, key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), security::kEncodedChars);
        EXPECT_EQ(static_cast<unsigned char>(stored->front()), security::kEncodedMarker);
        // An empty string is always found at position 0, so for the empty text the search looks
        // for "\x01" instead.
        EXPECT_EQ(stored->find(plain.empty() ? "\x01" : plain), std::string::npos);
        // The import's form: the scramble of the plain text through the field cipher.
        const std::string bytes = *platform::text::toCp1252(plain);
        // The import's encoding is cut to 129 characters to compare it with the service's.
        EXPECT_EQ(*stored,
                  security::wx_CryptField(security::wx_ScrambleText(bytes), key).substr(0, 129));
        EXPECT_EQ(service::decodeSecret(*stored, key), plain);
    }
}

TEST(SecretFormTest, RefusesWhatIsNotInTheStoredForm) {
    const std::string key(security::defaultFieldKey());
    // The snowman has no cp1252 form, so it cannot be encoded.
    EXPECT_EQ(service::encodeSecret("snow \xE2\x98\x83", key), std::nullopt);  // not cp1252
    EXPECT_EQ(service::decodeSecret("ADMIN", key), std::nullopt);              // plain text
    EXPECT_EQ(service::decodeSecret("", key), std::nullopt);
    const std::string other = *service::encodeSecret("ADMIN", "another key");
    // A store made under another key must not decode to the original text. Whether it gives
    // nullopt or other text is left open.
    EXPECT_NE(service::decodeSecret(other, key), "ADMIN") << "a store made under another key";
}

TEST(SecretFormTest, ValueChecks) {
    struct Case {
        const char* what;
        Problem got;
        Problem want;
    };
    // The limits shown: logins of up to 12 characters, names up to 20, passwords up to 64. A login
    // that is only blanks is empty, while a leading blank counts as a bad character. Passwords
    // refuse a trailing blank and control characters.
    const std::vector<Case> cases = {
        {"login", service::checkLogin("o'brien"), Problem::None},
        {"login of 12", service::checkLogin("abcdefghijkl"), Problem::None},
        {"login of 13", service::checkLogin("abcdefghijklm"), Problem::LoginTooLong},
        {"blank login", service::checkLogin("   "), Problem::LoginEmpty},
        {"leading blank", service::checkLogin(" ana"), Problem::LoginCharacters},
        {"tab", service::checkLogin("an\ta"), Problem::LoginCharacters},
        {"not cp1252", service::checkLogin("ana\xE2\x98\x83"), Problem::LoginCharacters},
        {"name of 21", service::checkName(std::string(21, 'n')), Problem::NameTooLong},
        {"group", service::checkGroup(-1), Problem::GroupInvalid},
        {"empty password", service::checkNewPassword(""), Problem::PasswordEmpty},
        {"password of 64", service::checkNewPassword(std::string(64, 'p')), Problem::None},
        {"password of 65", service::checkNewPassword(std::string(65, 'p')),
         Problem::PasswordTooLong},
        {"trailing blank", service::checkNewPassword("senha "), Problem::PasswordCharacters},
        {"newline", service::checkNewPassword("sen\nha"), Problem::PasswordCharacters},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

// Not a fixture test, so it resets the global settings itself at both ends. The path is trimmed
// and lowercased and its dot supplied: " Seguranca " gives "seguranca.wdxs24".
TEST(SecretFormTest, SetPathFormsTheTableNames) {
    service::resetForTests();
    EXPECT_EQ(service::tableName(service::StoreTable::Operators), "wardex.wdxs21");
    service::wx_SetPath(" Seguranca ");
    EXPECT_EQ(service::tableName(service::StoreTable::AccessLog), "seguranca.wdxs24");
    EXPECT_TRUE(service::wx_SetDefaultFont("Ms Sans Serif", 8, 0, 400));
    // A font name of 21 characters is refused, so the settings still hold the font accepted before
    // it.
    EXPECT_FALSE(service::wx_SetDefaultFont(std::string(21, 'F'), 8, 0, 400));
    EXPECT_EQ(service::settings().font, (ui::Font{"Ms Sans Serif", 8}));
    service::resetForTests();
}

TEST_F(SecurityServiceTest, ReadsTheFieldKeyOfWinIni) {
    EXPECT_EQ(service::fieldKey(), kHouseKey);
    // Reset first so the key is read again, now with no win.ini in the folder.
    service::resetForTests();
    fs::remove(folder_ / "system" / "win.ini");
    EXPECT_EQ(service::fieldKey(), security::defaultFieldKey());
}

// ---- Logging in -------------------------------------------------------------------------------

TEST_F(SecurityServiceTest, GivenLoginAndPasswordLogInWithoutAWindow) {
    // Each case logs in and out again, so every login starts with no session open.
    struct Case {
        const char* login;
        const char* password;
        const char* stored;  // the login as the store spells it
    };
    // Logins ignore letter case; the session keeps the store's spelling.
    const std::vector<Case> cases = {
        {"ADMIN", "Senha1", "ADMIN"},    {"admin", "Senha1", "ADMIN"},
        {"o'brien", "pa'ss", "o'brien"}, {"O'BRIEN", "pa'ss", "o'brien"},
        {"zé", "açúcar", "ZÉ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        const service::Handle handle = logIn(c.login, c.password);
        EXPECT_EQ(service::wx_CurrentLogin(handle), c.stored);
        EXPECT_EQ(service::wx_CurrentLogin(), c.stored) << "the latest session is the current";
        service::wx_Logout(handle);
        EXPECT_EQ(service::wx_CurrentLogin(handle), "");
    }
    // A correct password opens no window at all.
    EXPECT_TRUE(ui_->windows().empty());
}

TEST_F(SecurityServiceTest, WrongPasswordOpensTheLoginWindowWithTheLoginFilledIn) {
    // The fake types the correct password into the window the wrong try opens.
    ui_->scriptWindow()
        .type(service::login_window::kPassword, "Senha1")
        .press(service::login_window::kEnter);
    // Only the letter case of the password differs from the stored one, and that is enough to make
    // it wrong.
    const service::Handle handle = service::wx_LoginText("Tavolen Plus | Menu", "admin",
                                                         "senha1");  // the case counts
    EXPECT_NE(handle, 0);
    EXPECT_EQ(service::wx_CurrentLogin(handle), "ADMIN");

    // The window shows the login as it was given, while the session keeps the store's spelling,
    // ADMIN.
    const std::vector<tavolen_test::ShownWindow> windows = ui_->windows();
    ASSERT_EQ(windows.size(), 1u);
    const ui::WindowLayout& layout = windows[0].layout;
    EXPECT_EQ(layout.title, "Tavolen Plus | Menu");
    EXPECT_EQ(layout.find(service::login_window::kLogin)->text, "admin");
    EXPECT_EQ(layout.focus, service::login_window::kPassword)
        << "with the login filled in, what is typed goes to the password, masked";
    EXPECT_TRUE(layout.find(service::login_window::kPassword)->password);
    EXPECT_EQ(layout.find(service::login_window::kPassword)->text, "");
    // Because the entry is emptied after each try, the passwords typed in do not show up in
    // atClose. expectNoPasswordShown relies on this.
    EXPECT_EQ(windows[0].atClose.find(service::login_window::kPassword)->text, "")
        << "the password entry is emptied after each try";
}

TEST_F(SecurityServiceTest, WrongLoginAndWrongPasswordGetTheSameWords) {
    using namespace service::login_window;
    // Two calls, each taking one script in order: an unknown login, then a known login with a
    // wrong password. Each ends with Cancel.
    ui_->scriptWindow()
        .type(kLogin, "nobody")
        .type(kPassword, "Senha1")
        .press(kEnter)
        .press(kCancel);
    ui_->scriptWindow()
        .type(kLogin, "admin")
        .type(kPassword, "Errada1")
        .press(kEnter)
        .press(kCancel);
    // With no login given, the window opens straight away, and focus starts on the login entry.
    EXPECT_EQ(service::wx_LoginText("T", "", ""), 0);
    EXPECT_EQ(service::wx_LoginText("T", "", ""), 0);
    const std::vector<tavolen_test::ShownWindow> windows = ui_->windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].layout.focus, kLogin);
    const std::string unknownLogin = windows[0].atClose.find(kMessage)->text;
    EXPECT_NE(unknownLogin, "");
    // Both failures show the same message, so the window never tells which of the two was wrong.
    EXPECT_EQ(unknownLogin, windows[1].atClose.find(kMessage)->text);
    EXPECT_EQ(service::wx_CurrentLogin(), "");
}

TEST_F(SecurityServiceTest, ThreeWrongTriesEndTheLogin) {
    using namespace service::login_window;
    // Pressing Enter with no login counts nothing. The three tries that follow are operator 1 with
    // two wrong passwords, the login kept between them, and then an unknown login. The third ends
    // the window.
    ui_->scriptWindow()
        .press(kEnter)  // no login typed: asks for it, no try counted
        .type(kLogin, "admin")
        .type(kPassword, "Errada1")
        .press(kEnter)
        .type(kPassword, "errada2")
        .press(kEnter)
        .type(kLogin, "ninguem")
        .type(kPassword, "x")
        .press(kEnter);
    // The answer is queued before the call, because the final message box takes it while
    // wx_LoginText is running.
    ui_->answer(ui::kOk);
    EXPECT_EQ(service::wx_LoginText("T", "", ""), 0);
    const std::vector<ui::Message> shown = ui_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Usuário ou senha inválidos.|O número de tentativas se esgotou.");
    EXPECT_EQ(shown[0].caption, "Segurança");
}

TEST_F(SecurityServiceTest, CancelledOrUnavailableWindowLogsNobodyIn) {
    // Three scripts for three calls, in order: Cancel, the window closed, and a window that cannot
    // be shown.
    ui_->scriptWindow().press(service::login_window::kCancel);
    ui_->scriptWindow().close();
    ui_->scriptWindow().unavailable();
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(service::wx_LoginText("T", "admin", ""), 0) << run;
    }
    EXPECT_EQ(service::wx_CurrentLogin(), "");
    // None of these three endings shows a message box.
    EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(SecurityServiceTest, AStoreThatCannotBeReadIsReportedWithoutAWindow) {
    // Dropping the schema makes the operators table unreadable. The one message shown must name
    // that table.
    exec("DROP SCHEMA wardex CASCADE");
    ui_->answer(ui::kOk);
    EXPECT_EQ(service::wx_LoginText("T", "admin", "Senha1"), 0);
    const std::vector<ui::Message> shown = ui_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("wdxs21"), std::string::npos) << shown[0].text;
}

TEST_F(SecurityServiceTest, ChangeLoginSwitchesTheSessionOrKeepsIt) {
    using namespace service::login_window;
    const service::Handle handle = logIn("admin", "Senha1");
    ui_->scriptWindow().press(kCancel);
    // Cancel keeps the session as it was, and the call returns false.
    EXPECT_FALSE(service::wx_ChangeLoginEx(handle, 0, 0, 0, 0, "", ""));
    EXPECT_EQ(service::wx_CurrentLogin(handle), "ADMIN");

    // A successful change switches the same handle to operator 3. Its rights follow, giving
    // operator 3's 0x01 on Menu.
    ui_->scriptWindow().type(kLogin, "ZÉ").type(kPassword, "açúcar").press(kEnter);
    EXPECT_TRUE(service::wx_ChangeLoginEx(handle, 0, 0, 0, 0, "", ""));
    EXPECT_EQ(service::wx_CurrentLogin(handle), "ZÉ");
    EXPECT_EQ(service::wx_Allowed(handle, "Menu"), 0x01);
    // The window title is the one the session was logged in with, even though an empty title was
    // passed here.
    EXPECT_EQ(ui_->windows().back().layout.title, "Tavolen Plus | Menu");

    // No script is queued for this call, so a window here would go unscripted.
    EXPECT_FALSE(service::wx_ChangeLoginEx(handle + 1, 0, 0, 0, 0, "", ""))
        << "an unknown handle opens nothing";
}

// ---- Rights -----------------------------------------------------------------------------------

TEST_F(SecurityServiceTest, AllowedGivesTheMaskOfTheProtectedName) {
    const service::Handle admin = logIn("admin", "Senha1");
    const service::Handle oscar = logIn("o'brien", "pa'ss");
    struct Case {
        service::Handle handle;
        const char* name;
        int application;
        std::int32_t mask;
    };
    // Cases cover letter case in names, a second application, a name with no rights row, an
    // unprotected name, and handles 0 and 99, which have no session. Each of the last four gives
    // 0.
    const std::vector<Case> cases = {
        {admin, "Menu", 0, service::kAllRights},
        {oscar, "Menu", 0, 0x0B},
        {oscar, "MENU", 0, 0x0B},  // protected names ignore letter case
        {oscar, "BRW NF", 0, 0x05},
        {oscar, "Menu", 1, 0x70},        // another application's rights
        {admin, "BRW NF", 0, 0},         // no rights row
        {oscar, "Não protegido", 0, 0},  // not a protected name
        {0, "Menu", 0, 0},
        {99, "Menu", 0, 0},  // unknown handle
    };
    for (const Case& c : cases) {
        // The two-argument calls elsewhere in this file check application 0, as these cases do.
        EXPECT_EQ(service::wx_Allowed(c.handle, c.name, c.application), c.mask)
            << c.handle << " " << c.name << " " << c.application;
    }
}

TEST_F(SecurityServiceTest, OnlySupervisorsEditRightsAndUsers) {
    const service::Handle oscar = logIn("o'brien", "pa'ss");
    // One OK answer is queued for each of the three refusals. Each refusal is a message box, not a
    // window.
    ui_->answer(ui::kOk);
    EXPECT_FALSE(service::wx_SetAccess(oscar, "Menu", kMenuNames));
    ui_->answer(ui::kOk);
    service::wx_operatorbrowse(oscar);
    ui_->answer(ui::kOk);
    EXPECT_FALSE(service::wx_SetAccess(0, "Menu", kMenuNames)) << "nobody logged in";
    EXPECT_TRUE(ui_->windows().empty());
    for (const ui::Message& message : ui_->shown()) {
        EXPECT_EQ(message.text, "Somente um supervisor pode usar esta opção.");
    }

    // A supervisor demoted meanwhile loses the editor at once.
    const service::Handle admin = logIn("admin", "Senha1");
    // Operator 3 is promoted first. Demoting operator 1 would otherwise be refused as the last
    // supervisor (see TheStoreKeepsASupervisor).
    const service::Operator second = *operatorNamed("ZÉ");
    ASSERT_TRUE(service::updateOperator(second.number, {"ZÉ", "José", "Silva", 1}).ok());
    ASSERT_TRUE(service::updateOperator(1, {"ADMIN", "Ana", "Admin", 0}).ok());
    ui_->answer(ui::kOk);
    // An open session is refused once its operator is no longer a supervisor, so the group is
    // checked at each call, not at login.
    EXPECT_FALSE(service::wx_SetAccess(admin, "Menu", kMenuNames));
    EXPECT_TRUE(ui_->windows().empty());
}

TEST_F(SecurityServiceTest, RightsEditorSavesTheToggledBits) {
    using namespace service::rights_window;
    const service::Handle admin = logIn("admin", "Senha1");
    // Operators by number: ADMIN (1), o'brien (2), ZÉ (3).
    ui_->scriptWindow()
        .press(kNext)           // o'brien: 0x0B
        .toggle(kFirstBit + 2)  // set Utils
        .toggle(kFirstBit + 0)  // clear Access
        .press(kSave)
        .press(kNext)            // ZÉ: 0x01
        .toggle(kFirstBit + 13)  // set Requisicao
        .press(kClose);          // asks: No drops the change
    ui_->answer(ui::kNo);
    // True because one change was saved, even though the last one was dropped.
    EXPECT_TRUE(service::wx_SetAccess(admin, "Menu", kMenuNames));

    EXPECT_EQ(service::rightsOf(2, "Menu"), 0x0E);
    EXPECT_EQ(service::rightsOf(3, "Menu"), 0x01);
    // Only the first mask is edited. The other two masks in the same row must survive the save.
    EXPECT_EQ(rowsOf("SELECT acc_moreaccess, acc_evenmoreaccess FROM wardex.wdxs22 "
                     "WHERE acc_application = 0 AND acc_operator = 2 AND acc_hashnumber = 12"),
              "7,9,;")
        << "the other masks are kept";

    const tavolen_test::ShownWindow window = ui_->windows().at(0);
    EXPECT_EQ(window.layout.title, "Direitos de Acesso - Menu");
    EXPECT_EQ(window.layout.find(kFirstBit + 5)->kind, ui::ControlKind::Check);
    EXPECT_EQ(window.layout.find(kFirstBit + 5)->text, "Produção");
    EXPECT_EQ(window.layout.find(kFirstBit + 13)->text, "Requisicao");
    // Bit 14 and above have no name in kMenuNames, so they get no check box.
    EXPECT_EQ(window.layout.find(kFirstBit + 14), nullptr) << "an unnamed bit has no box";
    EXPECT_EQ(window.layout.find(kFirstBit + 31), nullptr);
    EXPECT_EQ(window.atClose.find(kOperator)->text, "ZÉ - José Silva (3 de 3)");
    // The boxes show the mask of the operator in view, with the dropped change still ticked.
    EXPECT_TRUE(window.atClose.find(kFirstBit + 0)->checked);
    EXPECT_TRUE(window.atClose.find(kFirstBit + 13)->checked);
    EXPECT_FALSE(window.atClose.find(kFirstBit + 2)->checked);
    EXPECT_EQ(ui_->shown().at(0).text, "Gravar as alterações dos direitos de ZÉ?");
}

// The mask the rights editor's check boxes show in `layout`.
std::int32_t checkedMask(const ui::WindowLayout& layout) {
    using namespace service::rights_window;
    // The mask is built unsigned so that shifting into bit 31 stays defined, and cast only at the
    // end. Bits with no box count as clear.
    std::uint32_t mask = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const ui::Control* box = layout.find(kFirstBit + bit);
        if (box != nullptr && box->checked) {
            mask |= std::uint32_t{1} << bit;
        }
    }
    return static_cast<std::int32_t>(mask);
}

TEST_F(SecurityServiceTest, RightsEditorBoxesFollowTheOperatorAllAndNone) {
    using namespace service::rights_window;
    const service::Handle admin = logIn("admin", "Senha1");
    // Named bits are 0, 1, 4 and 7. The unnamed bits 2 and 3 have no box.
    const std::string names = "Acesso|P&D|||Quatro|||Sete";  // bits 2, 3, 5, 6, 8.. unnamed

    // Moving to an operator ticks its named bits; nothing changed, so nothing is asked.
    ui_->scriptWindow().press(kNext).press(kClose);
    // False: nothing was saved.
    EXPECT_FALSE(service::wx_SetAccess(admin, "Menu", names));
    ui::WindowLayout shown = ui_->windows().at(0).layout;
    EXPECT_EQ(shown.find(kFirstBit + 1)->text, "P&&D") << "a name's & is no mnemonic";
    EXPECT_EQ(shown.find(kFirstBit + 2), nullptr) << "an unnamed bit has no box";
    // Bits 2 and 3 have no box, so bit 4's box sits one step of 13 below bit 1's.
    EXPECT_EQ(shown.find(kFirstBit + 4)->y, shown.find(kFirstBit + 1)->y + 13)
        << "the boxes follow one another without gaps";
    // Operator 2's 0x0B has bits 0, 1 and 3 set. Bit 3 has no box, so only 0x03 shows.
    EXPECT_EQ(checkedMask(ui_->windows().at(0).atClose), 0x03);  // 0x0B, bit 3 unnamed

    // "Nenhum" clears the named bits (bit 3 stays); a toggle after saving drops the stale
    // "saved" note.
    ui_->scriptWindow()
        .press(kNext)
        .press(kNone)
        .toggle(kFirstBit + 4)
        .press(kSave)
        .toggle(kFirstBit + 7)
        .toggle(kFirstBit + 7)
        .press(kClose);
    // None clears bits 0 and 1 but keeps the unnamed bit 3, giving 0x08. Ticking bit 4 gives 0x18,
    // which is saved. Toggling bit 7 twice changes nothing, but it still clears the saved message.
    EXPECT_TRUE(service::wx_SetAccess(admin, "Menu", names));
    EXPECT_EQ(service::rightsOf(2, "Menu"), 0x18);
    // Bit 3 is stored but has no box, so the boxes show only 0x10.
    EXPECT_EQ(checkedMask(ui_->windows().at(1).atClose), 0x10);
    EXPECT_EQ(ui_->windows().at(1).atClose.find(kMessage)->text, "");

    // "Todos" ticks them all; Cancel on the question keeps the operator and the boxes.
    ui_->scriptWindow().press(kPrevious).press(kAll).press(kNext).press(kClose);
    ui_->answer(ui::kCancel);
    ui_->answer(ui::kNo);
    EXPECT_FALSE(service::wx_SetAccess(admin, "Menu", names));
    const ui::WindowLayout atClose = ui_->windows().at(2).atClose;
    EXPECT_EQ(atClose.find(kOperator)->text, "ZÉ - José Silva (3 de 3)");
    EXPECT_EQ(checkedMask(atClose), 0x93);  // "Todos" ticks every named bit
    EXPECT_EQ(service::rightsOf(3, "Menu"), 0x01) << "the change was dropped";
}

TEST_F(SecurityServiceTest, RightsOnANameNotYetProtectedAddTheName) {
    // "Relatórios" has no name row yet, so setting rights on it adds one.
    ASSERT_TRUE(service::setRights(3, "Relatórios", 0, 0x21).ok());
    const service::Handle ze = logIn("zé", "açúcar");
    EXPECT_EQ(service::wx_Allowed(ze, "relatórios"), 0x21);
    // Stored encoded, as the import stores names, with the lowest free hash number.
    const std::string stored = rowsOf(
        "SELECT nam_hashnumber, left(nam_name, 1) = chr(31), length(nam_name) FROM wardex.wdxs23 "
        "WHERE nam_appnumber = 0 ORDER BY nam_hashnumber");
    // Hash numbers 12 and 40 are taken in application 0, so the new name gets 1. Every row,
    // imported or added, starts with the same character and is 129 characters long.
    EXPECT_EQ(stored, "1,t,129,;12,t,129,;40,t,129,;");
    EXPECT_EQ(service::setRights(42, "Menu", 0, 1).problem, Problem::OperatorMissing);
    EXPECT_EQ(service::setRights(3, std::string(44, 'n'), 0, 1).problem, Problem::NameTooLong);
    EXPECT_EQ(service::setRights(3, "  ", 0, 1).problem, Problem::NameCharacters);
}

// ---- Operators --------------------------------------------------------------------------------

TEST_F(SecurityServiceTest, AddedOperatorLogsInAndRefusalsWriteNothing) {
    // The clock's date becomes the added operator's last password change.
    clock_.setDate(2013, 5, 2);
    std::int16_t number = 0;
    // The rights given with the operator are written with it. The new number follows the highest,
    // 3.
    ASSERT_TRUE(service::addOperator({"d'ávila", "Duda", "D'Ávila", 0}, "Nova#Senha9", &number,
                                     {{"Menu", 0, 0x03}})
                    .ok());
    EXPECT_EQ(number, 4);
    const service::Operator added = *operatorNamed("D'ÁVILA");
    EXPECT_EQ(added, (service::Operator{4, "d'ávila", "Duda", "D'Ávila", 0,
                                        *platform::calendar::dayNumber(2013, 5, 2)}));
    const service::Handle handle = logIn("d'ávila", "Nova#Senha9");
    EXPECT_EQ(service::wx_Allowed(handle, "Menu"), 0x03);

    struct Case {
        service::OperatorFields fields;
        const char* password;
        Problem want;
    };
    // Each case is refused for one reason. The row count taken before and after shows that no
    // refusal wrote anything.
    const std::vector<Case> cases = {
        {{"Admin", "", "", 0}, "x1", Problem::LoginTaken},  // letter case ignored
        {{"", "", "", 0}, "x1", Problem::LoginEmpty},
        {{"abcdefghijklm", "", "", 0}, "x1", Problem::LoginTooLong},
        {{"bia", std::string(21, 'b'), "", 0}, "x1", Problem::NameTooLong},
        {{"bia", "", "", -3}, "x1", Problem::GroupInvalid},
        {{"bia", "", "", 0}, "", Problem::PasswordEmpty},
        {{"bia", "", "", 0}, "senha\xE2\x98\x83", Problem::PasswordCharacters},
    };
    const std::string before = rowsOf("SELECT count(*) FROM wardex.wdxs21");
    for (const Case& c : cases) {
        EXPECT_EQ(service::addOperator(c.fields, c.password).problem, c.want) << c.fields.login;
    }
    EXPECT_EQ(rowsOf("SELECT count(*) FROM wardex.wdxs21"), before);
}

TEST_F(SecurityServiceTest, TheStoreKeepsASupervisor) {
    // Operator 1 is the only supervisor, so it cannot be removed or moved out of the group.
    EXPECT_EQ(service::removeOperator(1).problem, Problem::LastSupervisor);
    EXPECT_EQ(service::updateOperator(1, {"ADMIN", "Ana", "Admin", 0}).problem,
              Problem::LastSupervisor);
    // Taking another operator's login, in different letter case, is refused before the group is
    // looked at.
    EXPECT_EQ(service::updateOperator(1, {"o'Brien", "Ana", "Admin", 1}).problem,
              Problem::LoginTaken);
    EXPECT_EQ(service::removeOperator(77).problem, Problem::OperatorMissing);

    // Promoting operator 2 lets operator 1 go. Operator 2's login changes too.
    ASSERT_TRUE(service::updateOperator(2, {"oscar", "Oscar", "O'Brien", 1}).ok());
    ASSERT_TRUE(service::removeOperator(1).ok());
    EXPECT_EQ(rowsOf("SELECT count(*) FROM wardex.wdxs22 WHERE acc_operator = 1"), "0,;")
        << "its rights went with it";
    EXPECT_EQ(operatorNamed("admin"), std::nullopt);
    // The password survives the change of login.
    EXPECT_NE(service::wx_LoginText("T", "oscar", "pa'ss"), 0) << "renamed, same password";
}

TEST_F(SecurityServiceTest, SetPasswordReplacesTheOldOne) {
    clock_.setDate(2014, 1, 31);
    ASSERT_TRUE(service::setPassword(2, "Nova#Senha9").ok());
    service::Outcome outcome;
    // A wrong password gives nullopt with a successful outcome. It is a refusal, not an error.
    EXPECT_EQ(service::authenticate("o'brien", "pa'ss", &outcome), std::nullopt);
    EXPECT_TRUE(outcome.ok());
    const std::optional<service::Operator> op = service::authenticate("o'brien", "Nova#Senha9");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->lastPasswordChange, *platform::calendar::dayNumber(2014, 1, 31));
    EXPECT_EQ(service::setPassword(88, "Nova#Senha9").problem, Problem::OperatorMissing);
    EXPECT_EQ(service::setPassword(2, "").problem, Problem::PasswordEmpty);
}

TEST_F(SecurityServiceTest, UserMaintenanceAddsAnOperatorWithItsPassword) {
    using namespace service::users_window;
    namespace pw = service::password_window;
    const service::Handle admin = logIn("admin", "Senha1");
    // Save on a new operator opens the password window, which takes the second script. The
    // operator is added only once that window saves.
    ui_->scriptWindow()
        .press(kNew)
        .type(kLogin, "bia")
        .type(kFirstName, "Beatriz")
        .type(kGroup, "0")
        .press(kSave)  // the password window below
        .press(kClose);
    // The first Save has a confirmation that differs, so the same window asks again. The second
    // Save matches.
    ui_->scriptWindow()
        .type(pw::kNew, "Nova#Senha9")
        .type(pw::kConfirm, "Errada1")
        .press(pw::kSave)  // the confirmation differs: asked again
        .type(pw::kNew, "Nova#Senha9")
        .type(pw::kConfirm, "Nova#Senha9")
        .press(pw::kSave);
    service::wx_operatorbrowse(admin);

    const std::vector<tavolen_test::ShownWindow> windows = ui_->windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1].layout.title, "Senha de bia");
    // A supervisor setting a password is not asked for the current one.
    EXPECT_EQ(windows[1].layout.find(pw::kCurrent), nullptr) << "a supervisor sets it";
    EXPECT_EQ(windows[0].atClose.find(kPosition)->text, "Operador 4 de 4 (nº 4)");
    EXPECT_EQ(windows[0].atClose.find(kMessage)->text, "Operador incluído.");
    EXPECT_NE(service::authenticate("BIA", "Nova#Senha9"), std::nullopt);
}

TEST_F(SecurityServiceTest, UserMaintenanceRefusesToRemoveItsOwnSupervisor) {
    using namespace service::users_window;
    const service::Handle admin = logIn("admin", "Senha1");
    // Remove on the operator logged in is refused without a question, so only one answer is
    // queued, and it goes to operator 2's removal.
    ui_->scriptWindow()
        .press(kRemove)  // ADMIN itself
        .press(kNext)
        .press(kRemove)  // o'brien, after the question
        .press(kClose);
    ui_->answer(ui::kYes);
    service::wx_operatorbrowse(admin);
    const tavolen_test::ShownWindow window = ui_->windows().at(0);
    EXPECT_EQ(window.atClose.find(kMessage)->text, "Operador excluído.");
    EXPECT_EQ(ui_->shown().at(0).text, "Excluir o operador o'brien?");
    EXPECT_NE(operatorNamed("admin"), std::nullopt);
    EXPECT_EQ(operatorNamed("o'brien"), std::nullopt);
}

TEST_F(SecurityServiceTest, ChangePasswordAsksTheCurrentOne) {
    namespace pw = service::password_window;
    const service::Handle oscar = logIn("o'brien", "pa'ss");
    // The current password must be given. The OK answer is for the message box reporting the
    // change.
    ui_->scriptWindow()
        .type(pw::kCurrent, "pa'ss")
        .type(pw::kNew, "Nova#Senha9")
        .type(pw::kConfirm, "Nova#Senha9")
        .press(pw::kSave);
    ui_->answer(ui::kOk);
    EXPECT_TRUE(service::wx_changepassword(oscar));
    EXPECT_EQ(ui_->shown().back().text, "Senha alterada.");
    EXPECT_NE(service::authenticate("o'brien", "Nova#Senha9"), std::nullopt);

    // The first current password is now wrong, since it was just changed. The next two saves are
    // the second and third tries. The third, with an empty entry, ends the window, and nothing is
    // stored.
    ui_->scriptWindow()
        .type(pw::kCurrent, "pa'ss")
        .type(pw::kNew, "x1")
        .type(pw::kConfirm, "x1")
        .press(pw::kSave)
        .type(pw::kCurrent, "Errada1")
        .press(pw::kSave)
        .type(pw::kCurrent, "")
        .press(pw::kSave);
    ui_->answer(ui::kOk);
    EXPECT_FALSE(service::wx_changepassword(oscar));
    EXPECT_EQ(ui_->shown().back().text,
              "A senha atual não confere.|O número de tentativas se esgotou.");
    EXPECT_NE(service::authenticate("o'brien", "Nova#Senha9"), std::nullopt) << "unchanged";
}

// ---- Sessions ---------------------------------------------------------------------------------

TEST_F(SecurityServiceTest, CurrentlyLoggedInListsTheOpenSessions) {
    const service::Handle admin = logIn("admin", "Senha1");
    // Another workstation, logged in as o'brien (number 2).
    exec("SELECT set_config('application_name', 'tavolen/2/estacao2', false)");
    ui_->answer(ui::kOk);
    const std::string list = service::wx_CurrentlyLoggedIn(0, 0);
    char host[256] = {};
    // Reading one byte less than the buffer keeps the zeroed last byte as a terminator if the name
    // is cut.
    gethostname(host, sizeof host - 1);
    // The list is one "login - station" per session, joined by "|". This machine's own session
    // shows its host name.
    EXPECT_EQ(list, "ADMIN - " + std::string(host) + "|o'brien - estacao2");
    EXPECT_EQ(ui_->shown().back().caption, "Usuários no Sistema");

    // After logout the admin session drops out of the list, while the other connection stays.
    service::wx_Logout(admin);
    ui_->answer(ui::kOk);
    EXPECT_EQ(service::wx_CurrentlyLoggedIn(0, 0), "o'brien - estacao2");
}

TEST_F(SecurityServiceTest, StandardMessages) {
    ui_->answer(ui::kOk);
    ui_->answer(ui::kOk);
    // A known key shows its text under the caption shown below and returns the button pressed.
    EXPECT_EQ(service::wx_WardexMessage("AccessRestricted"), ui::kOk);
    service::wx_WardexMessage("Desconhecida");
    const std::vector<ui::Message> shown = ui_->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Segurança");
    // rfind from position 0 tests that the text starts with the expected words.
    EXPECT_EQ(shown[0].text.rfind("Acesso restrito.|", 0), 0u) << shown[0].text;
    // An unknown key is shown as it was given.
    EXPECT_EQ(shown[1].text, "Desconhecida");
}

TEST_F(SecurityServiceTest, NoSecretIsSentAsStatementText) {
    std::vector<std::string> statements;
    // Records every statement sent through the store's connection while a login and a password
    // change run.
    tav00::setStatementObserver(
        [&statements](std::string_view statement) { statements.emplace_back(statement); });
    logIn("admin", "Senha1");
    ASSERT_TRUE(service::setPassword(2, "Nova#Senha9").ok());
    tav00::setStatementObserver({});
    // The server's own record of the statements shows parameters only.
    const std::string recent = rowsOf(
        "SELECT query FROM pg_stat_activity WHERE datname = current_database() "
        "AND application_name LIKE 'tavolen/%'");
    for (const std::string& password : kPasswords) {
        EXPECT_EQ(recent.find(password), std::string::npos);
        for (const std::string& statement : statements) {
            EXPECT_EQ(statement.find(password), std::string::npos);
        }
    }
}

}  // namespace
