// Tests of the frame's logic through a recording view and recording services: the option table
// trimming the menu, the rights disabling and refusing, the dispatch rules, switching user, the
// workbar, and the title and status texts. No window, no database. The Qt window's own test is
// frame_qt_test.cpp.
#include "main/frame/frame.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using menu_tree::MenuRow;

const MenuRow& row(const char* id) {
    const MenuRow* found = menu_tree::findById(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
}

// Remembers what the logic did to the window; starts with every row enabled as the layout says.
class RecordingView : public frame::FrameView {
  public:
    RecordingView() {
        for (const MenuRow& r : menu_tree::menuRows()) {
            enabled[&r] = !r.disabled;
        }
    }
    void removeRow(const MenuRow& r) override { removed.push_back(std::string(r.id)); }
    void setRowVisible(const MenuRow& r, bool visible) override {
        visibility[std::string(r.id)] = visible;
    }
    void setRowEnabled(const MenuRow& r, bool on) override {
        enabled[&r] = on;
        ++enableCalls;
    }
    bool isRowEnabled(const MenuRow& r) const override { return enabled.at(&r); }
    void setRowChecked(const MenuRow& r, bool on) override { checked[std::string(r.id)] = on; }
    void setButtonEnabled(int b, bool on) override { buttons[b] = on; }
    bool isButtonEnabled(int b) const override { return buttons[b]; }
    void setToolbarVisible(bool visible) override { toolbar.push_back(visible); }
    void setTitle(std::string_view t) override { title = t; }
    void setStatus(int section, std::string_view text) override {
        status[section] = std::string(text);
    }
    void openPlaceholder(const modules::ModuleProcedure& p, std::string_view message,
                         std::string_view) override {
        placeholders.push_back(p.library + "." + p.name + ": " + std::string(message));
    }
    void standardAction(menu_tree::StandardAction a) override { standards.push_back(a); }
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

struct Started {
    modules::ModuleProcedure procedure;
    modules::Arguments arguments;
    modules::StartOptions options;
};

// A frame over the recording view whose options read from a map (1 when absent) and whose
// procedure starts are recorded and answered "started".
class FrameTest : public ::testing::Test {
  protected:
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
            result.status = o.run == modules::Run::CallerThread ? modules::StartStatus::Returned
                                                                : modules::StartStatus::Started;
            return result;
        };
        s.writeWorkbar = [this](bool on) { workbarWrites.push_back(on); };
        s.accountingCompany = [] { return 7; };
        s.clearChoice = [this] { ++choiceCleared; };
        return s;
    }

    std::map<long, int> options;
    std::uint32_t rightsToRead = 0xFFFFFFFFu;
    int changeLogins = 0;
    int restricted = 0;
    int rightsEditors = 0;
    int choiceCleared = 0;
    std::vector<Started> started;
    std::vector<bool> workbarWrites;
    RecordingView view;
};

TEST_F(FrameTest, OptionZeroRemovesTablesMenuAndItsRightHasNothingToDisable) {
    options[10000] = 0;
    frame::Frame frame(view, services());
    frame.applyOptions();
    EXPECT_EQ(view.removed, std::vector<std::string>{"tabelas"});
    EXPECT_FALSE(frame.isPresent(row("tabelas")));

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
    EXPECT_EQ(view.visibility.count("sistema.utilitarios.integracao.sci_serasa"), 0u);
}

TEST_F(FrameTest, ClearRightDisablesItsControlsAgainAfterEveryEventAndRefusesTheCommand) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu & ~(1u << 12) & ~(1u << 7));
    frame.applyOptions();
    frame.applyRights();
    const MenuRow& pauta = row("cadastros.pauta_precos");
    EXPECT_FALSE(view.enabled[&pauta]);
    EXPECT_FALSE(view.enabled[&row("faturamento")]);
    EXPECT_FALSE(view.buttons[2]);  // "Pedidos"
    EXPECT_TRUE(view.buttons[3]);

    view.enabled[&pauta] = true;  // some other code enables it
    EXPECT_EQ(frame.choose(pauta), frame::Dispatch::Refused);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(view.enabled[&pauta]);  // a refused command is no event

    EXPECT_EQ(frame.press(2), frame::Dispatch::Refused);
    EXPECT_EQ(frame.choose(row("faturamento.emitir.pedido")), frame::Dispatch::Refused);
    EXPECT_TRUE(started.empty());

    EXPECT_EQ(frame.press(0), frame::Dispatch::Started);
    EXPECT_FALSE(view.enabled[&pauta]);  // disabled again after the event
}

TEST_F(FrameTest, ShortcutInsideDisabledMenuIsRefused) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu & ~(1u << 2));  // "Utils": the menu around F5
    frame.applyRights();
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
        EXPECT_EQ(started[0].procedure.name, row(c.id).action.procedure.name);
        EXPECT_EQ(started[0].options.run, c.run);
        if (c.run == modules::Run::NewThread) {
            EXPECT_EQ(started[0].options.stackBytes, c.stack);
        }
        EXPECT_EQ(started[0].arguments.texts, c.texts);
        EXPECT_EQ(choiceCleared, c.choiceCleared);
    }
}

TEST(ProcedureCall, AccountingCompanyIsPassedAsText) {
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
    EXPECT_EQ(frame.choose(row("cadastros.produtos")), frame::Dispatch::NotInstalled);
    ASSERT_EQ(view.placeholders.size(), 1u);
    EXPECT_EQ(view.placeholders[0],
              "tav01.BROWSEPRODUTOS: Módulo tav01 não instalado: BROWSEPRODUTOS");
}

TEST_F(FrameTest, SwitchUserWithoutAccessClosesTheFrame) {
    frame::Frame frame(view, services());
    frame.setRights(0xFFFFFFFFu);
    rightsToRead = 0xFFFFFFFEu;  // the new user lacks "Access"
    EXPECT_EQ(frame.choose(row("sistema.utilitarios.seguranca.trocar_usuario")),
              frame::Dispatch::Done);
    EXPECT_EQ(changeLogins, 1);
    EXPECT_EQ(restricted, 1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(view.status[frame::kLoginSection], "OUTRO");
}

TEST_F(FrameTest, SwitchUserWithAccessReenablesThenAppliesNewRights) {
    frame::Frame frame(view, services());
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
    frame.setRights(1u);  // only "Access": the alert key still opens the editor
    frame.alertKey(menu_tree::FrameCommand::RightsEditor);
    EXPECT_EQ(rightsEditors, 1);

    frame.opened();
    EXPECT_EQ(view.toolbar, std::vector<bool>{true});
    EXPECT_TRUE(view.checked["janela.barra_trabalho"]);
    frame.choose(row("janela.barra_trabalho"));
    frame.choose(row("janela.barra_trabalho"));
    EXPECT_EQ(workbarWrites, (std::vector<bool>{false, true}));
    EXPECT_EQ(view.toolbar, (std::vector<bool>{true, false, true}));
}

TEST(FrameTexts, TitleStatusAndTimer) {
    EXPECT_EQ(frame::title(491, 1, "COMERCIAL EXEMPLO LTDA   "),
              "Tavolen 2009.491 - [00001 - COMERCIAL EXEMPLO LTDA]");
    EXPECT_EQ(frame::title(491, 0, ""), "Tavolen 2009.491 - [00000 - ]");
    EXPECT_EQ(frame::dateStatus(*platform::calendar::dayNumber(2012, 8, 16)),
              "Quinta-Feira, 16/08/2012");
    EXPECT_EQ(frame::dateStatus(*platform::calendar::dayNumber(2012, 8, 19)),
              "Domingo, 19/08/2012");
    for (auto [stored, expected] :
         std::vector<std::pair<int, int>>{{0, 100}, {250, 100}, {1, 1}, {100, 100}, {-5, 100}}) {
        EXPECT_EQ(frame::timerInterval(stored), expected) << stored;
    }
}

}  // namespace
