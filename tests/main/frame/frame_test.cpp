// Tests of the frame's logic through a recording view and recording services: the option table
// trimming the menu, the rights disabling and refusing, the dispatch rules, switching user, the
// workbar, the title and status texts, and the tasks run when the frame opens and on its timer
// (per-machine settings in a temporary system folder). No window, no database. The Qt window's
// own test is frame_qt_test.cpp.
#include "main/frame/frame.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/utils/utils.h"
#include "tests/support/common/fixed_clock.h"
#include "tests/support/common/scratch_system_folder.h"

namespace {

using menu_tree::MenuRow;

// Looks a menu row up by its dotted id. A failed lookup is reported with the id.
const MenuRow& row(const char* id) {
    const MenuRow* found = menu_tree::findById(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
}

// Remembers what the logic did to the window; starts with every row enabled as the layout says.
class RecordingView : public frame::FrameView {
  public:
    // Seeds every row from its layout flag. isRowEnabled uses at(), so any row of menuRows has an
    // entry, and an unknown row throws instead of being invented.
    RecordingView() {
        for (const MenuRow& r : menu_tree::menuRows()) {
            enabled[&r] = !r.disabled;
        }
    }
    // Only records the id; the row keeps its entry in enabled, so later checks still read it.
    void removeRow(const MenuRow& r) override { removed.push_back(std::string(r.id)); }
    void setRowVisible(const MenuRow& r, bool visible) override {
        visibility[std::string(r.id)] = visible;
    }
    void setRowEnabled(const MenuRow& r, bool on) override {
        // Every call is counted, so a test can prove applyRights touched no row.
        enabled[&r] = on;
        ++enableCalls;
    }
    bool isRowEnabled(const MenuRow& r) const override { return enabled.at(&r); }
    void setRowChecked(const MenuRow& r, bool on) override { checked[std::string(r.id)] = on; }
    void setButtonEnabled(int b, bool on) override { buttons[b] = on; }
    // Four buttons, indexes 0 to 3, all enabled at first.
    bool isButtonEnabled(int b) const override { return buttons[b]; }
    // Every call is kept in order, so tests check the sequence of show and hide, not just the last
    // state.
    void setToolbarVisible(bool visible) override { toolbar.push_back(visible); }
    void setTitle(std::string_view t) override { title = t; }
    void setStatus(int section, std::string_view text) override {
        status[section] = std::string(text);
    }
    void openPlaceholder(const modules::ModuleProcedure& p, std::string_view message,
                         std::string_view) override {
        // Recorded as "library.name: message"; the third argument is ignored.
        placeholders.push_back(p.library + "." + p.name + ": " + std::string(message));
    }
    void standardAction(menu_tree::StandardAction a) override { standards.push_back(a); }
    // Only counted. Closing is posted to the frame, never done here.
    void postClose() override { ++closes; }

    std::vector<std::string> removed;
    std::map<std::string, bool> visibility;
    std::map<const MenuRow*, bool> enabled;
    int enableCalls = 0;
    std::map<std::string, bool> checked;
    bool buttons[4] = {true, true, true, true};
    std::vector<bool> toolbar;
    std::string title;
    std::map<int, std::string> status;
    std::vector<std::string> placeholders;
    std::vector<menu_tree::StandardAction> standards;
    int closes = 0;
};

// One start request, with the procedure, arguments and options the frame passed.
struct Started {
    modules::ModuleProcedure procedure;
    modules::Arguments arguments;
    modules::StartOptions options;
};

// A frame over the recording view whose options read from a map (1 when absent) and whose
// procedure starts are recorded and answered "started".
class FrameTest : public ::testing::Test {
  protected:
    // Each hook reads or writes fixture fields, so tests steer the frame and see what it asked
    // for. An option missing from the map reads as 1. currentLogin always gives "OUTRO" and
    // accountingCompany 7.
    frame::Services services() {
        frame::Services s;
        s.option = [this](long code) {
            const auto found = options.find(code);
            return found == options.end() ? 1 : found->second;
        };
        s.readRights = [this] { return rightsToRead; };
        s.currentLogin = [] { return std::string("OUTRO"); };
        s.changeLogin = [this] {
            ++changeLogins;
            return true;
        };
        s.accessRestricted = [this] { ++restricted; };
        s.rightsEditor = [this] { ++rightsEditors; };
        s.start = [this](const modules::ModuleProcedure& p, const modules::Arguments& a,
                         const modules::StartOptions& o) {
            started.push_back({p, a, o});
            modules::StartResult result;
            // A caller-thread start is answered as returned and any other as started, so the
            // frame's dispatch results can be checked against both.
            result.status = o.run == modules::Run::CallerThread ? modules::StartStatus::Returned
                                                                : modules::StartStatus::Started;
            return result;
        };
        s.writeWorkbar = [this](bool on) { workbarWrites.push_back(on); };
        s.accountingCompany = [] { return 7; };
        // Every choice is kept in order; a zero also counts as clearing the choice.
        s.setChoice = [this](std::int32_t choice) {
            choices.push_back(choice);
            if (choice == 0) {
                ++choiceCleared;
            }
        };
        s.companyId = [] { return 3; };
        s.shutdownRequested = [this] { return shutdown; };
        s.orderUpdateEnabled = [this] { return orderUpdate; };
        s.log = [this](std::string_view text) { logged.emplace_back(text); };
        return s;
    }

    // Per-machine settings go to a folder of this test only.
    void SetUp() override {
        // Settings the frame reads or writes go to this test's own folder. folder keeps the path
        // so cases can delete single files.
        systemFolder_.emplace("tavolen_frame");
        folder = systemFolder_->path();
    }
    void TearDown() override { systemFolder_.reset(); }

    std::vector<std::string> startedNames() const {
        std::vector<std::string> names;
        for (const Started& s : started) {
            names.push_back(s.procedure.name);
        }
        return names;
    }

    std::map<long, int> options;
    // What readRights returns; tests change it before a focus or a user switch makes the frame
    // read it again.
    std::uint32_t rightsToRead = 0xFFFFFFFFu;
    int changeLogins = 0;
    int restricted = 0;
    int rightsEditors = 0;
    int choiceCleared = 0;
    std::vector<std::int32_t> choices;
    bool shutdown = false;
    bool orderUpdate = false;
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;
    std::filesystem::path folder;
    tavolen_test::FixedClock clock;  // 16/08/2012
    tavolen_test::ScopedClock scopedClock{clock};
    std::vector<Started> started;
    std::vector<bool> workbarWrites;
    std::vector<std::string> logged;
    // The frames take the view by reference. Tests that reassign view = RecordingView() reset what
    // those frames record into.
    RecordingView view;
};

TEST_F(FrameTest, OptionZeroRemovesTablesMenuAndItsRightHasNothingToDisable) {
    options[10000] = 0;
    frame::Frame frame(view, services());
    frame.applyOptions();
    // Option 10000 at zero removes the tables menu from the view altogether.
    EXPECT_EQ(view.removed, std::vector<std::string>{"tabelas"});
    EXPECT_FALSE(frame.isPresent(row("tabelas")));

    // Bit 3 is the right of the removed menu. Every other right is set, so nothing else is
    // disabled either, and enableCalls stays 0.
    frame.setRights(0xFFFFFFFFu & ~(1u << 3));
    frame.applyRights();
    EXPECT_TRUE(view.enabled[&row("tabelas")]);  // untouched: the menu is gone
    EXPECT_EQ(view.enableCalls, 0);
}

TEST_F(FrameTest, ProductionEntryFollowsOption30000) {
    struct Case {
        int value;
        const char* expected;  // procedure started, "" none
    };
    for (const Case& c :
         std::vector<Case>{{1, "BROWSEPORDUCAOOLD"}, {2, "BROWSEPRODUCAO"}, {3, ""}}) {
        SCOPED_TRACE(c.value);
        options[30000] = c.value;
        started.clear();
        frame::Frame frame(view, services());
        frame.setRights(0xFFFFFFFFu);
        frame.applyOptions();
        EXPECT_TRUE(frame.isPresent(row("producao")));
        const frame::Dispatch result = frame.choose(row("producao.producao"));
        // An empty name marks the case where nothing starts.
        if (*c.expected == '\0') {
            EXPECT_EQ(result, frame::Dispatch::Nothing);
            EXPECT_TRUE(started.empty());
        } else {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].procedure, (modules::ModuleProcedure{"tav31", c.expected}));
        }
    }
}

TEST_F(FrameTest, Option55000ShowsHiddenPlanningEntriesAnd74000HidesSerasa) {
    const std::vector<std::string> planning = {"faturamento.planejamento",
                                               "faturamento.relatorios.planejamento"};
    {
        // At zero, option 55000 leaves the planning rows hidden without even calling
        // setRowVisible, and choosing them is refused. Option 74000 at zero hides the integration
        // row.
        options[55000] = 0;
        options[74000] = 0;
        frame::Frame frame(view, services());
        frame.setRights(0xFFFFFFFFu);
        frame.applyOptions();
        for (const auto& id : planning) {
            EXPECT_EQ(view.visibility.count(id), 0u) << id;
            EXPECT_EQ(frame.choose(row(id.c_str())), frame::Dispatch::Refused) << id;
        }
        const char* serasa = "sistema.utilitarios.integracao.sci_serasa";
        EXPECT_EQ(view.visibility[serasa], false);
        EXPECT_TRUE(frame.isPresent(row(serasa)));  // hidden, not removed
    }
    // A fresh view, so visibility recorded by the first frame cannot pass for the second. That
    // frame has left its scope by now.
    view = RecordingView();
    options[55000] = 1;
    options[74000] = 1;
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu);
    frame.applyOptions();
    for (const auto& id : planning) {
        EXPECT_EQ(view.visibility[id], true) << id;
        EXPECT_EQ(frame.choose(row(id.c_str())), frame::Dispatch::Started) << id;
    }
    // With 74000 at 1 the integration row is left alone: no visibility call at all.
    EXPECT_EQ(view.visibility.count("sistema.utilitarios.integracao.sci_serasa"), 0u);
}

TEST_F(FrameTest, ClearRightDisablesItsControlsAgainAfterEveryEventAndRefusesTheCommand) {
    frame::Frame frame(view, services());
    // Bit 12 guards the price-list row and bit 7 the billing menu and button 2, as the checks
    // below show.
    frame.setRights(0xFFFFFFFFu & ~(1u << 12) & ~(1u << 7));
    frame.applyOptions();
    frame.applyRights();
    const MenuRow& pauta = row("cadastros.pauta_precos");
    EXPECT_FALSE(view.enabled[&pauta]);
    EXPECT_FALSE(view.enabled[&row("faturamento")]);
    EXPECT_FALSE(view.buttons[2]);  // "Pedidos"
    EXPECT_TRUE(view.buttons[3]);

    view.enabled[&pauta] = true;  // some other code enables it
    // The command is refused from the frame's rights, not from the view's enabled state.
    EXPECT_EQ(frame.choose(pauta), frame::Dispatch::Refused);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(view.enabled[&pauta]);  // a refused command is no event

    // Button 2 and a row under the billing menu share cleared bit 7, so both are refused and
    // nothing starts.
    EXPECT_EQ(frame.press(2), frame::Dispatch::Refused);
    EXPECT_EQ(frame.choose(row("faturamento.emitir.pedido")), frame::Dispatch::Refused);
    EXPECT_TRUE(started.empty());

    // Button 0 starts normally; that handled event applies the rights again.
    EXPECT_EQ(frame.press(0), frame::Dispatch::Started);
    EXPECT_FALSE(view.enabled[&pauta]);  // disabled again after the event
}

TEST_F(FrameTest, ShortcutInsideDisabledMenuIsRefused) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu & ~(1u << 2));  // "Utils": the menu around F5
    frame.applyRights();
    // Refused because the menu around the row is disabled, so changeLogin never runs.
    EXPECT_EQ(frame.choose(row("sistema.utilitarios.seguranca.trocar_usuario")),
              frame::Dispatch::Refused);
    EXPECT_EQ(changeLogins, 0);
}

TEST_F(FrameTest, DispatchMapsThreadStackAndArguments) {
    struct Case {
        const char* id;
        modules::Run run;
        std::size_t stack;
        std::vector<std::string> texts;
        int choiceCleared;
    };
    // Two commands take new threads with different stacks and one runs on the caller's thread. The
    // order entry gets one empty text and clears the choice once.
    const std::vector<Case> cases = {
        {"cadastros.produtos", modules::Run::NewThread, 25000, {}, 0},
        {"sistema.configuracoes.sistema", modules::Run::NewThread, 50000, {}, 0},
        {"janela.sobre", modules::Run::CallerThread, 0, {}, 0},
        {"faturamento.emitir.pedido", modules::Run::NewThread, 25000, {""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        started.clear();
        choiceCleared = 0;
        frame::Frame frame(view, services());
        frame.setRights(0xFFFFFFFFu);
        frame.choose(row(c.id));
        ASSERT_EQ(started.size(), 1u);
        // The name comes from the row's own action, so the table checks only the run mode, stack,
        // texts and choice.
        EXPECT_EQ(started[0].procedure.name, row(c.id).action.procedure.name);
        EXPECT_EQ(started[0].options.run, c.run);
        // Stack size is checked only for new threads; a caller-thread run has none.
        if (c.run == modules::Run::NewThread) {
            EXPECT_EQ(started[0].options.stackBytes, c.stack);
        }
        EXPECT_EQ(started[0].arguments.texts, c.texts);
        EXPECT_EQ(choiceCleared, c.choiceCleared);
    }
}

TEST(ProcedureCall, AccountingCompanyIsPassedAsText) {
    // The AccountingCompany argument kind turns company 42 into the single text "42" under the
    // OneText convention.
    const frame::ProcedureCall call = frame::procedureCall(
        {"tav61", "X", menu_tree::Run::NewThread, 25000, menu_tree::Arguments::AccountingCompany},
        42);
    EXPECT_EQ(call.arguments.convention, modules::Convention::OneText);
    EXPECT_EQ(call.arguments.texts, std::vector<std::string>{"42"});
}

TEST_F(FrameTest, MissingModuleOpensPlaceholder) {
    frame::Services s = services();
    s.start = nullptr;  // the real loader: no module library is installed beside the tests
    frame::Frame frame(view, std::move(s));
    frame.setRights(0xFFFFFFFFu);
    // Without a start hook the frame uses the module loader. With no library installed beside the
    // tests, it gives NotInstalled and a placeholder window.
    EXPECT_EQ(frame.choose(row("cadastros.produtos")), frame::Dispatch::NotInstalled);
    ASSERT_EQ(view.placeholders.size(), 1u);
    EXPECT_EQ(view.placeholders[0],
              "tav01.BROWSEPRODUTOS: Módulo tav01 não instalado: BROWSEPRODUTOS");
}

TEST_F(FrameTest, SwitchUserWithoutAccessClosesTheFrame) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu);
    // Bit 0 is the access right.
    rightsToRead = 0xFFFFFFFEu;  // the new user lacks "Access"
    // The switch itself counts as done even though the frame then closes. accessRestricted runs
    // once and the close is posted.
    EXPECT_EQ(frame.choose(row("sistema.utilitarios.seguranca.trocar_usuario")),
              frame::Dispatch::Done);
    EXPECT_EQ(changeLogins, 1);
    EXPECT_EQ(restricted, 1);
    EXPECT_EQ(view.closes, 1);
    // The login section is updated to the new login even on the way out.
    EXPECT_EQ(view.status[frame::kLoginSection], "OUTRO");
}

TEST_F(FrameTest, SwitchUserWithAccessReenablesThenAppliesNewRights) {
    frame::Frame frame(view, services());
    // Before the switch bit 12 is clear; after it, only bit 13. So the switch must enable
    // everything again and then disable by the new rights, or the price-list row would stay off.
    frame.setRights(0xFFFFFFFFu & ~(1u << 12));
    frame.applyRights();
    rightsToRead = 0xFFFFFFFFu & ~(1u << 13);
    frame.choose(row("sistema.utilitarios.seguranca.trocar_usuario"));
    EXPECT_EQ(view.closes, 0);
    EXPECT_TRUE(view.enabled[&row("cadastros.pauta_precos")]);
    EXPECT_FALSE(view.enabled[&row("estoque.requisicoes")]);
}

TEST_F(FrameTest, RightsEditorKeyAndWorkbarToggle) {
    frame::Frame frame(view, services());
    // Rights of 1 leave only bit 0 set; the rights editor key does not depend on any menu right.
    frame.setRights(1u);  // only "Access": the alert key still opens the editor
    frame.alertKey(menu_tree::FrameCommand::RightsEditor);
    EXPECT_EQ(rightsEditors, 1);

    // The workbar starts on: opening shows the toolbar and checks its row.
    frame.opened();
    EXPECT_EQ(view.toolbar, std::vector<bool>{true});
    EXPECT_TRUE(view.checked["janela.barra_trabalho"]);
    // Each choice flips the flag, writes it through writeWorkbar and shows or hides the toolbar:
    // false then true.
    frame.choose(row("janela.barra_trabalho"));
    frame.choose(row("janela.barra_trabalho"));
    EXPECT_EQ(workbarWrites, (std::vector<bool>{false, true}));
    EXPECT_EQ(view.toolbar, (std::vector<bool>{true, false, true}));
}

// The start-up conditions: unmet, the last-orders entry is gone for the whole run and the
// SISCON menu stays disabled whatever rights are enabled again; met, both stay as they are.
TEST_F(FrameTest, StartUpConditionsRemoveOrKeepDisabledForTheWholeRun) {
    struct Case {
        menu_tree::Condition condition;
        bool met;
        const char* id;  // the row the condition governs
        bool present;
        bool enabled;  // after enableRightsControls
        frame::Dispatch chosen;
    };
    using menu_tree::Condition;
    const std::vector<Case> cases = {
        {Condition::LastOrdersCheck, false, "faturamento.consultas.ultimo_pedido", false, true,
         frame::Dispatch::Refused},
        {Condition::LastOrdersCheck, true, "faturamento.consultas.ultimo_pedido", true, true,
         frame::Dispatch::Started},
        {Condition::SisconIntegrated, false, "cadastros.wsiscon", true, false,
         frame::Dispatch::Refused},
        {Condition::SisconIntegrated, true, "cadastros.wsiscon", true, true,
         frame::Dispatch::Started},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.met ? " met" : " unmet"));
        // A fresh view and frame per case, so a row removed in one case is present again in the
        // next.
        view = RecordingView();
        started.clear();
        frame::Frame frame(view, services());
        frame.setRights(0xFFFFFFFFu);
        // The condition is applied first. enableRightsControls and focusGained follow to prove
        // they cannot undo it.
        frame.applyCondition(c.condition, c.met);
        frame.enableRightsControls();
        frame.focusGained();
        const MenuRow& governed = row(c.id);
        EXPECT_EQ(frame.isPresent(governed), c.present);
        // An unmet LastOrdersCheck removes its row exactly once; the other cases remove nothing.
        EXPECT_EQ(std::count(view.removed.begin(), view.removed.end(), c.id), c.present ? 0 : 1);
        if (c.present) {
            EXPECT_EQ(view.enabled[&governed], c.enabled);
        }
        // A governed submenu cannot be chosen, so its first child stands in as the command.
        const MenuRow& entry = governed.kind == menu_tree::RowKind::Submenu
                                   ? *menu_tree::childrenOf(governed).front()
                                   : governed;
        EXPECT_EQ(frame.choose(entry), c.chosen);
    }
}

// The SISCON entries get the accounting company as their one text argument.
TEST_F(FrameTest, SisconEntriesTakeTheAccountingCompany) {
    for (const char* id : {"cadastros.wsiscon.historicos", "cadastros.wsiscon.plano_contas"}) {
        SCOPED_TRACE(id);
        started.clear();
        frame::Frame frame(view, services());
        frame.setRights(0xFFFFFFFFu);
        ASSERT_EQ(frame.choose(row(id)), frame::Dispatch::Started);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].procedure.library, "tav09");
        // The accountingCompany hook answers 7, passed as the one text.
        EXPECT_EQ(started[0].arguments.texts, std::vector<std::string>{"7"});
    }
}

// On focus the rights are read again: controls of a right the user now has are enabled, those
// of a right now clear are disabled, and the toolbar follows the workbar flag.
TEST_F(FrameTest, FocusEnablesTheControlsOfRightsNowGranted) {
    frame::Frame frame(view, services());
    // Bits 12 and 9 clear. Bit 9 disables both the receivables row and button 3.
    frame.setRights(0xFFFFFFFFu & ~(1u << 12) & ~(1u << 9));
    frame.applyRights();
    ASSERT_FALSE(view.enabled[&row("cadastros.pauta_precos")]);
    ASSERT_FALSE(view.enabled[&row("financeiro.receber")]);
    ASSERT_FALSE(view.buttons[3]);

    rightsToRead = 0xFFFFFFFFu & ~(1u << 13);
    // setWorkbar only sets the flag. The single toolbar call below comes from focusGained.
    frame.setWorkbar(false);
    frame.focusGained();
    // Focus replaces the stored rights with what readRights now gives.
    EXPECT_EQ(frame.rights(), rightsToRead);
    EXPECT_TRUE(view.enabled[&row("cadastros.pauta_precos")]);
    EXPECT_TRUE(view.enabled[&row("financeiro.receber")]);
    EXPECT_TRUE(view.buttons[3]);
    EXPECT_FALSE(view.enabled[&row("estoque.requisicoes")]);
    EXPECT_EQ(view.toolbar, std::vector<bool>{false});
}

// Event 1023 runs the refresh routine; every posted event applies the rights again.
TEST_F(FrameTest, PostedRefreshEventShowsTheToolbarByTheFlagAndReappliesRights) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu & ~(1u << 12));
    const MenuRow& pauta = row("cadastros.pauta_precos");
    frame.setWorkbar(false);
    // Event 1022 is not the refresh, so the toolbar is untouched. It still applies the rights,
    // which disables the price-list row.
    frame.postedEvent(1022);
    EXPECT_TRUE(view.toolbar.empty());
    EXPECT_FALSE(view.enabled[&pauta]);

    view.enabled[&pauta] = true;
    // The refresh follows the workbar flag, hides the toolbar, unchecks its row and applies the
    // rights again.
    frame.postedEvent(frame::kRefreshEvent);
    EXPECT_EQ(view.toolbar, std::vector<bool>{false});
    EXPECT_FALSE(view.checked["janela.barra_trabalho"]);
    EXPECT_FALSE(view.enabled[&pauta]);
}

// A task the frame runs by itself whose procedure is missing opens no window: the status bar
// and the log say so once per run, however often the timer asks again.
TEST_F(FrameTest, MissingTimedTaskIsToldOnceWithoutAWindow) {
    frame::Services s = services();
    s.start = [](const modules::ModuleProcedure& procedure, const modules::Arguments&,
                 const modules::StartOptions&) {
        modules::StartResult result;
        result.status = modules::StartStatus::NotInstalled;
        result.message = modules::notInstalledMessage(procedure);
        return result;
    };
    frame::Frame frame(view, std::move(s));
    frame.setRights(0xFFFFFFFFu);
    orderUpdate = true;
    // A poll comes every kTicksPerPoll + 1 ticks, so this makes three polls, each trying the order
    // update.
    for (int tick = 0; tick < 3 * (frame::kTicksPerPoll + 1); ++tick) {
        frame.timerEvent();
    }
    // The text told is the fixed prefix followed by the loader's not-installed message for
    // tav44.ATUALPEDIDOS.
    const std::string told = std::string(frame::kMissingTaskPrefix) +
                             modules::notInstalledMessage({"tav44", "ATUALPEDIDOS"});
    // Logged and shown in the status bar once across three polls, and no placeholder window opens.
    EXPECT_TRUE(view.placeholders.empty());
    EXPECT_EQ(logged, std::vector<std::string>{told});
    EXPECT_EQ(view.status[frame::kMessageSection], told);

    // A user's command for a missing procedure still opens its window.
    EXPECT_EQ(frame.choose(row("cadastros.produtos")), frame::Dispatch::NotInstalled);
    EXPECT_EQ(view.placeholders.size(), 1u);
}

TEST(FrameTexts, WeekdayNamesWithTheirAccents) {
    // 19/08/2012 was a Sunday.
    const std::vector<std::string> expected = {
        "Domingo, 19/08/2012",      "Segunda-Feira, 20/08/2012", "Terça-Feira, 21/08/2012",
        "Quarta-Feira, 22/08/2012", "Quinta-Feira, 23/08/2012",  "Sexta-Feira, 24/08/2012",
        "Sábado, 25/08/2012"};
    const platform::calendar::DayNumber sunday = *platform::calendar::dayNumber(2012, 8, 19);
    // Day numbers step one per day, so sunday + i walks one week, Sunday first.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(frame::dateStatus(sunday + i), expected[static_cast<std::size_t>(i)]);
    }
    // Index 7 is past the seven names and yields an empty string.
    EXPECT_EQ(frame::weekdayName(7), "");
}

TEST(FrameTexts, TitleStatusAndTimer) {
    // The company number is zero-padded to five digits and trailing spaces are cut from the name.
    // Zero and an empty name still give the brackets.
    EXPECT_EQ(frame::title(491, 1, "COMERCIAL EXEMPLO LTDA   "),
              "Tavolen 2009.491 - [00001 - COMERCIAL EXEMPLO LTDA]");
    EXPECT_EQ(frame::title(491, 0, ""), "Tavolen 2009.491 - [00000 - ]");
    EXPECT_EQ(frame::dateStatus(*platform::calendar::dayNumber(2012, 8, 16)),
              "Quinta-Feira, 16/08/2012");
    EXPECT_EQ(frame::dateStatus(*platform::calendar::dayNumber(2012, 8, 19)),
              "Domingo, 19/08/2012");
    // 1 and 100 are kept; 0, a negative value and 250 fall back to 100.
    for (auto [stored, expected] :
         std::vector<std::pair<int, int>>{{0, 100}, {250, 100}, {1, 1}, {100, 100}, {-5, 100}}) {
        EXPECT_EQ(frame::timerInterval(stored), expected) << stored;
    }
}

TEST_F(FrameTest, LastOrdersCheckRunsOncePerDayOnItsOwnThread) {
    namespace profile = platform::profile;
    const auto today = clock.today();
    struct Case {
        const char* days;     // "Verificação ultimo pedidos a cada (dias)"; nullptr: absent
        std::string checked;  // "Ultima verificação" before opening
        bool runs;
    };
    // The check runs when the days setting is present and not "0" and the last check is not today.
    // It then records today.
    const std::vector<Case> cases = {
        {"7", std::to_string(today - 1), true},  // the number of days is not used
        {"1", "", true},
        {"7", std::to_string(today), false},  // already checked today
        {"0", "", false},
        {nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.days ? c.days : "absent") + " / " + c.checked);
        // The settings file is deleted per case, so each case sees only what it writes.
        std::filesystem::remove(folder / "TavolenP.INI");
        if (c.days != nullptr) {
            ASSERT_TRUE(profile::write(frame::kTasksFile, frame::kTasksSection,
                                       frame::kLastOrdersDaysKey, c.days));
        }
        if (!c.checked.empty()) {
            ASSERT_TRUE(profile::write(frame::kTasksFile, frame::kTasksSection,
                                       frame::kLastOrdersCheckedKey, c.checked));
        }
        started.clear();
        frame::Frame frame(view, services());
        frame.opened();
        frame.opened();  // a second show runs nothing again
        if (c.runs) {
            ASSERT_EQ(startedNames(), std::vector<std::string>{"CONSPEDIDOS"});
            EXPECT_EQ(started[0].procedure.library, "tav43");
            EXPECT_EQ(started[0].options.run, modules::Run::NewThread);
            EXPECT_EQ(started[0].options.stackBytes, 50000u);
            EXPECT_EQ(profile::read(frame::kTasksFile, frame::kTasksSection,
                                    frame::kLastOrdersCheckedKey, ""),
                      std::to_string(today));
        } else {
            EXPECT_TRUE(started.empty());
        }
    }

    // A second frame the same day finds the day recorded.
    ASSERT_TRUE(profile::write(frame::kTasksFile, frame::kTasksSection, frame::kLastOrdersDaysKey,
                               "7"));
    ASSERT_TRUE(profile::write(frame::kTasksFile, frame::kTasksSection,
                               frame::kLastOrdersCheckedKey, "0"));
    started.clear();
    frame::Frame first(view, services());
    first.opened();
    frame::Frame second(view, services());
    second.opened();
    EXPECT_EQ(startedNames(), std::vector<std::string>{"CONSPEDIDOS"});
}

TEST_F(FrameTest, UnattendedGenerationsRunOnTheFrameThreadWithTheChoiceSet) {
    const std::string today = std::to_string(clock.today());
    struct Case {
        const char* pegasus;   // "automatiza" of gera_movto_pegasus; nullptr: absent
        std::string pegasusDay;  // its automatiza_data_emp_3
        const char* syngenta;
        std::string syngentaDay;
        std::vector<std::string> runs;
    };
    // Each generation runs when its flag is "1" and its recorded day is not today. A flag of "2"
    // or "0", a missing flag or today's date skips it, and the first always runs before the
    // second.
    const std::vector<Case> cases = {
        {"1", "", "1", std::to_string(clock.today() - 3),
         {"GERAMOVTOPEGASUS", "GERAMOVTOSYNGENTA"}},
        {"1", today, "1", "", {"GERAMOVTOSYNGENTA"}},  // Pegasus already ran today
        {"0", "", nullptr, "", {}},
        {"2", "", "1", today, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.runs));
        // Registry values are deleted per case.
        std::filesystem::remove(folder / utils::kRegistryFile);
        // An empty value leaves the entry absent, so those cases test a missing entry. The ASSERT
        // returns only from the lambda.
        const auto store = [](const char* section, const char* entry, const std::string& value) {
            if (!value.empty()) {
                ASSERT_TRUE(utils::writeRegistryValue("tavolen", section, entry, value));
            }
        };
        store("gera_movto_pegasus", "automatiza", c.pegasus ? c.pegasus : "");
        store("gera_movto_pegasus", "automatiza_data_emp_3", c.pegasusDay);
        store("gera_movto_syngenta", "automatiza", c.syngenta ? c.syngenta : "");
        store("gera_movto_syngenta", "automatiza_data_emp_3", c.syngentaDay);
        started.clear();
        choices.clear();
        frame::Frame frame(view, services());
        frame.opened();
        EXPECT_EQ(startedNames(), c.runs);
        std::vector<std::int32_t> expectedChoices;
        for (const Started& s : started) {
            EXPECT_EQ(s.procedure.library, "tav91");
            EXPECT_EQ(s.options.run, modules::Run::CallerThread);
            // Each generation is bracketed by setting the unattended choice and then clearing it
            // to 0.
            expectedChoices.push_back(frame::kUnattended);
            expectedChoices.push_back(0);
        }
        EXPECT_EQ(choices, expectedChoices);
    }
}

TEST_F(FrameTest, EleventhTickPollsShutdownAndRunsOrderUpdateBeforeTheCloseIsHandled) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu);
    shutdown = true;
    orderUpdate = true;
    // Ten ticks only count. Neither the shutdown nor the order update is looked at yet.
    for (int tick = 1; tick <= 10; ++tick) {
        frame.timerEvent();
    }
    EXPECT_EQ(view.closes, 0);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(frame.ticks(), 10);

    // The eleventh tick polls: a shutdown under way posts the close and the order update runs on
    // the caller's thread. The counter then goes back to 0.
    frame.timerEvent();
    EXPECT_EQ(view.closes, 1);  // posted: handled after this event
    EXPECT_EQ(startedNames(), std::vector<std::string>{"ATUALPEDIDOS"});
    EXPECT_EQ(started[0].options.run, modules::Run::CallerThread);
    EXPECT_EQ(frame.ticks(), 0);

    // Nothing under way and the update switched off: the poll changes nothing.
    shutdown = false;
    orderUpdate = false;
    started.clear();
    // A full poll cycle with both switched off posts no close and starts nothing.
    for (int tick = 1; tick <= 11; ++tick) {
        frame.timerEvent();
    }
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(started.empty());
}

TEST_F(FrameTest, EveryTickShowsTodaysDateAndReappliesRights) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu & ~(1u << 13));
    clock.setDate(2012, 8, 16);
    // Each tick writes today's date and applies the rights again, so bit 13 keeps the requisitions
    // row off.
    frame.timerEvent();
    EXPECT_EQ(view.status[frame::kDateSection], "Quinta-Feira, 16/08/2012");
    EXPECT_FALSE(view.enabled[&row("estoque.requisicoes")]);

    // The next tick shows the new day and disables the row that was switched back on.
    clock.setDate(2012, 8, 17);  // midnight passed
    view.enabled[&row("estoque.requisicoes")] = true;
    frame.timerEvent();
    EXPECT_EQ(view.status[frame::kDateSection], "Sexta-Feira, 17/08/2012");
    EXPECT_FALSE(view.enabled[&row("estoque.requisicoes")]);
}

TEST_F(FrameTest, CommandThatAsksToCloseClosesTheFrame) {
    frame::Services s = services();
    std::vector<menu_tree::FrameCommand> commands;
    // Every command is passed to the hook, and its answer decides the close. True posts it; false,
    // given for maintenance, leaves the frame open.
    s.command = [&commands](menu_tree::FrameCommand command) {
        commands.push_back(command);
        return command != menu_tree::FrameCommand::DatabaseMaintenance;
    };
    frame::Frame frame(view, std::move(s));
    frame.setRights(0xFFFFFFFFu);
    frame.alertKey(menu_tree::FrameCommand::ShutdownAll);
    EXPECT_EQ(view.closes, 1);
    frame.alertKey(menu_tree::FrameCommand::DatabaseMaintenance);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(commands, (std::vector<menu_tree::FrameCommand>{
                            menu_tree::FrameCommand::ShutdownAll,
                            menu_tree::FrameCommand::DatabaseMaintenance}));
}

}  // namespace
