// Message-box and window-layout rules of the ui interfaces, the terminal fallback, and the
// scripted fake that the window tests rely on. The Qt implementation is tested in
// tests/platform/qt.
#include "platform/ui.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "tests/support/common/fake_ui.h"
#include "tests/support/common/sample_layouts.h"

namespace {

using namespace platform::ui;
using tavolen_test::folderWindow;
using tavolen_test::waitLayout;

// Each single Button maps to its own caption, '&' included; kNoButton and a value that combines
// two buttons (kYes | kNo) both give an empty caption, so buttonCaption only names one button at a
// time.
TEST(ButtonCaptions, EachButtonHasItsPortugueseCaption) {
    const std::vector<std::pair<Button, std::string_view>> cases = {
        {kOk, "&Ok"},           {kYes, "&Sim"},       {kNo, "&Não"},
        {kAbort, "&Abortar"},   {kRetry, "&Repetir"}, {kIgnore, "&Ignorar"},
        {kCancel, "&Cancelar"}, {kHelp, "&Ajuda"},    {kNoButton, ""},
    };
    for (const auto& [button, caption] : cases) {
        // Streaming the enum value makes a failing case report which button it was.
        EXPECT_EQ(buttonCaption(button), caption) << button;
    }
    EXPECT_EQ(buttonCaption(static_cast<Button>(kYes | kNo)), "");
}

// A '|' in the message text starts a new line, so messageLines splits on every bar.
TEST(MessageLines, BarStartsANewLine) {
    EXPECT_EQ(
        messageLines("Você está a 3 dia(s) sem fazer cópia de segurança.|Deseja fazer uma agora?"),
        (std::vector<std::string>{"Você está a 3 dia(s) sem fazer cópia de segurança.",
                                  "Deseja fazer uma agora?"}));
    // An empty text still yields one empty line, never an empty vector.
    EXPECT_EQ(messageLines(""), std::vector<std::string>{""});
    // Bars are not merged or trimmed: "a||b|" gives "a", an empty line between the two bars, "b",
    // and an empty line after the trailing bar, four lines in all.
    EXPECT_EQ(messageLines("a||b|"), (std::vector<std::string>{"a", "", "b", ""}));
}

// The requested default is kept only when it is among the offered buttons: kNo is in kYes | kNo
// and stays, kCancel is not and the first offered button kYes is used instead, and kNoButton falls
// back to kAbort.
TEST(EffectiveDefault, RequestedWhenOfferedElseFirstOffered) {
    EXPECT_EQ(effectiveDefault({"", "", Icon::Question, kYes | kNo, kNo}), kNo);
    EXPECT_EQ(effectiveDefault({"", "", Icon::Question, kYes | kNo, kCancel}), kYes);
    EXPECT_EQ(effectiveDefault({"", "", Icon::Error, kAbort | kIgnore, kNoButton}), kAbort);
    // buttonsOf lists buttons in a fixed order, not by bit value: kHelp | kOk | kNo gives kOk,
    // kNo, kHelp, and "first offered" in effectiveDefault means first in this order.
    EXPECT_EQ(buttonsOf(kHelp | kOk | kNo), (std::vector<Button>{kOk, kNo, kHelp}));
}

// No ui is installed here, so message goes to the terminal fallback: it writes the caption, a
// colon and the first line to stderr, indents each later line by two blanks, and returns the
// default without waiting for input.
TEST(TerminalUi, PrintsTheMessageAndAnswersTheDefault) {
    // Capture must start before message is called and be read straight after, or the printed text
    // is lost to the test.
    testing::internal::CaptureStderr();
    Button answer = message("Linha 1|Linha 2", "Confirme!", Icon::Question, kYes | kNo, kNo);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kNo);
    EXPECT_EQ(printed, "Confirme!: Linha 1\n  Linha 2\n");
}

// Nobody can press a button on a terminal: the instruction to press one is left out, the rest
// of the text and the caption are printed.
TEST(TerminalUi, LeavesOutTheInstructionToPressAButton) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // In the first case the trailing "Press OK to end this application." and the two blanks before
    // it are dropped; the second case shows that a "Press OK" sentence that does not end the text
    // is printed unchanged.
    for (const Case& c : std::vector<Case>{
             {"Error: (Access Denied (5)) accessing dados/x.tps.  Press OK to end this "
              "application.",
              "Invalid File: Error: (Access Denied (5)) accessing dados/x.tps.\n"},
             {"Press OK to go on. Then wait.", "Invalid File: Press OK to go on. Then wait.\n"},
             {"Linha 1|Linha 2", "Invalid File: Linha 1\n  Linha 2\n"},
         }) {
        testing::internal::CaptureStderr();
        // Only kOk is offered and no default is passed; the answer is not checked, only what
        // reaches stderr.
        message(c.text, "Invalid File", Icon::Warning, kOk);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.text;
    }
}

// ScopedUi makes the fake the current ui, so the free message function reaches it; answers queued
// with answer() are used one per message in the order they were queued.
TEST(FakeUi, AnswersFromTheScriptAndRecordsWhatWasShown) {
    tavolen_test::FakeUi fake;
    tavolen_test::ScopedUi scoped(fake);
    fake.answer(kYes);
    fake.answer(kIgnore);
    EXPECT_EQ(message("Confirme exportar wdxs2.tps?", "Confirme!", Icon::Question, kYes | kNo),
              kYes);
    EXPECT_EQ(message("Stop", "Stop", Icon::Error, kAbort | kIgnore), kIgnore);
    // shown() keeps every message in order with its caption and buttons, and pendingAnswers()
    // reaching zero proves both scripted answers were consumed.
    ASSERT_EQ(fake.shown().size(), 2u);
    EXPECT_EQ(fake.shown()[0].caption, "Confirme!");
    EXPECT_EQ(fake.shown()[1].buttons, static_cast<unsigned>(kAbort | kIgnore));
    EXPECT_EQ(fake.pendingAnswers(), 0u);
}

// The fake is called directly here, without ScopedUi; misuse is reported as a non-fatal gtest
// failure, which EXPECT_NONFATAL_FAILURE catches by matching part of its text.
TEST(FakeUi, UnscriptedOrImpossibleAnswersFailTheTest) {
    tavolen_test::FakeUi fake;
    EXPECT_NONFATAL_FAILURE(fake.show({"surprise", "x", Icon::None, kOk, kNoButton}),
                            "no answer scripted");
    fake.answer(kRetry);
    // The queued kRetry is not among kYes | kNo, so the fake reports it as not offered.
    EXPECT_NONFATAL_FAILURE(fake.show({"q", "x", Icon::Question, kYes | kNo, kNoButton}),
                            "not offered");
    // After answerDefaults every message is answered with its default, here the requested kNo.
    fake.answerDefaults();
    EXPECT_EQ(fake.show({"q", "x", Icon::Question, kYes | kNo, kNo}), kNo);
}

// find looks a control up by id and returns nullptr when no control has it; in folderWindow id 1
// is the "&Exportar" button and id 4 an entry holding up to 255 characters.
TEST(WindowLayout, BuildersFillTheirKindAndFindGoesById) {
    WindowLayout layout = folderWindow();
    ASSERT_NE(layout.find(4), nullptr);
    EXPECT_EQ(layout.find(4)->kind, ControlKind::Entry);
    EXPECT_EQ(layout.find(4)->maxLength, 255);
    EXPECT_TRUE(layout.find(1)->text == "&Exportar" && !layout.find(1)->isDefault);
    EXPECT_EQ(layout.find(3), nullptr);  // the prompt has no id
    EXPECT_EQ(layout.find(0), nullptr);  // 0 never names a control
    // The second and third arguments of progressBar become low and high.
    Control bar = progressBar(2, 0, 40, 1, 13, 148, 8);
    EXPECT_EQ(bar.low, 0);
    EXPECT_EQ(bar.high, 40);
    EXPECT_TRUE(button(9, "&Ok", 0, 0, 1, 1, true).isDefault);
    // check takes id, text, position, then width and height (156 lands in width), and an optional
    // last argument sets the initial state, which defaults to unchecked as the next line shows.
    Control box = check(7, "&Todos", 6, 24, 156, 12, true);
    EXPECT_EQ(box.kind, ControlKind::Check);
    EXPECT_EQ(box.text, "&Todos");
    EXPECT_TRUE(box.checked);
    EXPECT_EQ(box.width, 156);
    EXPECT_FALSE(check(7, "x", 0, 0, 1, 1).checked);
}

// X pixels are units * charWidth / 4 and Y pixels are units * charHeight / 8, rounded to the
// nearest whole pixel with halves going away from zero, so negative units mirror positive ones.
TEST(DialogUnits, ConvertWithQuarterWidthAndEighthHeightRoundingHalvesAway) {
    struct Case {
        int charWidth, charHeight, units, pixelsX, pixelsY;
    };
    const std::vector<Case> cases = {
        {6, 13, 260, 390, 423},                       // 260*6/4 = 390; 260*13/8 = 422.5 rounds up
        {6, 13, 100, 150, 163},                       // 162.5 rounds up
        {7, 16, 45, 79, 90},                          // 78.75; 90
        {7, 16, 0, 0, 0},       {6, 13, -3, -5, -5},  // -4.5 and -4.875 round away from zero
        {0, 0, 50, 0, 0},                             // a font without metrics gives no size
    };
    for (const Case& c : cases) {
        DialogUnits units{c.charWidth, c.charHeight};
        EXPECT_EQ(units.toPixelsX(c.units), c.pixelsX) << c.charWidth << " " << c.units;
        EXPECT_EQ(units.toPixelsY(c.units), c.pixelsY) << c.charHeight << " " << c.units;
    }
    // The reverse conversions also give 0 for a font without metrics.
    EXPECT_EQ((DialogUnits{0, 0}.toUnitsX(100)), 0);
    EXPECT_EQ((DialogUnits{0, 0}.toUnitsY(100)), 0);
}

// With charWidth of at least 4 and charHeight of at least 8 one unit is at least one pixel on each
// axis, so distinct units give distinct pixels and toUnits must undo toPixels exactly, negatives
// included; ASSERT stops at the first mismatch instead of reporting thousands.
TEST(DialogUnits, RoundTripGivesBackTheUnitsWhenAUnitIsAtLeastAPixel) {
    for (int charWidth = 4; charWidth <= 24; ++charWidth) {
        for (int charHeight = 8; charHeight <= 40; charHeight += 3) {
            DialogUnits units{charWidth, charHeight};
            for (int value = -20; value <= 400; ++value) {
                ASSERT_EQ(units.toUnitsX(units.toPixelsX(value)), value) << charWidth;
                ASSERT_EQ(units.toUnitsY(units.toPixelsY(value)), value) << charHeight;
            }
        }
    }
}

// Records the events a window logic received and answers them as told.
class RecordingHandler : public WindowHandler {
  public:
    // When onPress is empty a press closes the window with the button's id, so run returns that
    // id.
    std::function<void(OpenWindow&, int)> onPress;  // default: close with the id
    std::function<void(OpenWindow&)> onOpen;
    bool refuseClose = false;
    // Each event is logged by name in arrival order, which lets tests compare the whole sequence.
    std::vector<std::string> seen;

    void opened(OpenWindow& window) override {
        seen.push_back("opened");
        if (onOpen) {
            onOpen(window);
        }
    }
    void buttonPressed(OpenWindow& window, int id) override {
        seen.push_back("pressed " + std::to_string(id));
        if (onPress) {
            onPress(window, id);
        } else {
            window.close(id);
        }
    }
    // With refuseClose set the base closeRequested is skipped; that base behaviour is what closes
    // the window with kWindowClosed in the close-request test.
    void closeRequested(OpenWindow& window) override {
        seen.push_back("close requested");
        if (!refuseClose) {
            WindowHandler::closeRequested(window);
        }
    }
};

// On the terminal run cannot show a window: it returns kNoWindowSystem without calling the
// handler, not even opened, and prints one line naming the window title, while a wait window
// prints nothing yet still keeps the text set on it.
TEST(TerminalUi, CannotRunWindowsAndKeepsWaitWindowsQuiet) {
    RecordingHandler handler;
    testing::internal::CaptureStderr();
    int result = current().run(folderWindow(), handler);
    std::unique_ptr<WaitWindow> wait = current().showWait(waitLayout());
    wait->setProgress(2, 5);
    wait->setText(1, "Quase");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, kNoWindowSystem);
    EXPECT_TRUE(handler.seen.empty());
    EXPECT_EQ(printed, "Exportar wdxs2.tps: no window system to show this window\n");
    EXPECT_EQ(wait->text(1), "Quase");
}

// The script types into entry 4 and presses 1, 1 and 2; the first confirmation is answered kNo and
// does nothing, the second kYes records the entry text and disables button 1, and pressing 2
// closes with 7, which run returns.
TEST(FakeUi, PlaysTheWindowScriptIntoTheHandlerAndRecordsTheSequence) {
    tavolen_test::FakeUi fake;
    tavolen_test::ScopedUi scoped(fake);
    fake.scriptWindow().type(4, "/tmp/outra").press(1).press(1).press(2);
    fake.answer(kNo);
    fake.answer(kYes);
    RecordingHandler handler;
    std::vector<std::string> folders;
    handler.onPress = [&](OpenWindow& window, int id) {
        if (id == 2) {
            window.close(7);
        } else if (message("Confirme exportar wdxs2.tps?", "Confirme", Icon::Question,
                           kYes | kNo) == kYes) {
            folders.push_back(window.text(4));
            // After this, a further scripted press of button 1 would fail the test as pressing a
            // disabled button.
            window.setEnabled(1, false);
        }
    };

    EXPECT_EQ(current().run(folderWindow(), handler), 7);

    EXPECT_EQ(handler.seen,
              (std::vector<std::string>{"opened", "pressed 1", "pressed 1", "pressed 2"}));
    EXPECT_EQ(folders, std::vector<std::string>{"/tmp/outra"});
    // events() interleaves the window's scripted actions with the messages shown from inside the
    // handler and the answers given, in the order they happened.
    EXPECT_EQ(fake.events(), (std::vector<std::string>{
                                 "window Exportar wdxs2.tps",
                                 "type 4 /tmp/outra",
                                 "press 1",
                                 "message Confirme: Confirme exportar wdxs2.tps?",
                                 "answer &Não",
                                 "press 1",
                                 "message Confirme: Confirme exportar wdxs2.tps?",
                                 "answer &Sim",
                                 "press 2",
                                 "closed 7",
                             }));
    // windows() records the layout as given, a snapshot of the controls at close time and the
    // result; pendingWindows() being zero shows the scripted window was used up.
    ASSERT_EQ(fake.windows().size(), 1u);
    const tavolen_test::ShownWindow shown = fake.windows()[0];
    EXPECT_EQ(shown.layout, folderWindow());
    EXPECT_EQ(shown.atClose.find(4)->text, "/tmp/outra");
    EXPECT_EQ(shown.result, 7);
    EXPECT_EQ(fake.pendingWindows(), 0u);
}

// Each scriptWindow() call queues one window, and successive run calls take them in order.
TEST(FakeUi, CloseRequestClosesByDefaultAndAHandlerMayRefuseIt) {
    tavolen_test::FakeUi fake;
    fake.scriptWindow().close();
    fake.scriptWindow().close().press(2);
    RecordingHandler closing;
    // The default handler accepts the close request, so run returns kWindowClosed.
    EXPECT_EQ(fake.run(folderWindow(), closing), WindowHandler::kWindowClosed);
    RecordingHandler refusing;
    refusing.refuseClose = true;
    // The refusing handler leaves the window open, so the following press 2 is delivered and the
    // default onPress closes with 2.
    EXPECT_EQ(fake.run(folderWindow(), refusing), 2);
    EXPECT_EQ(refusing.seen, (std::vector<std::string>{"opened", "close requested", "pressed 2"}));
}

TEST(FakeUi, EntriesKeepTheirMaximumLengthInCharacters) {
    tavolen_test::FakeUi fake;
    WindowLayout layout = folderWindow();
    // controls[3] is the entry with id 4; its preset text of six characters is longer than the new
    // limit of four.
    layout.controls[3].maxLength = 4;
    layout.controls[3].text = "123456";
    fake.scriptWindow().press(1).type(4, "çãoxyz").press(1).press(2);
    std::vector<std::string> texts;
    RecordingHandler handler;
    handler.onPress = [&](OpenWindow& window, int id) {
        texts.push_back(window.text(4));
        if (id == 2) {
            window.setText(4, "ñandú");
            texts.push_back(window.text(4));
            window.close(0);
        }
    };
    fake.run(layout, handler);
    // The limit counts characters, not bytes: the preset "123456" opens as "1234", typed "çãoxyz"
    // becomes "çãox" although ç and ã take two bytes each, and the logic's own setText("ñandú") is
    // cut to "ñand" too.
    EXPECT_EQ(texts, (std::vector<std::string>{"1234", "çãox", "çãox", "ñand"}));
}

// Each case runs folderWindow with a script that cannot be played as written; the fake must report
// it as a non-fatal failure whose text contains the given phrase.
TEST(FakeUi, AScriptThatDoesNotFitTheWindowFailsTheTest) {
    struct Case {
        const char* name;
        std::function<void(tavolen_test::WindowScript&)> script;  // null: nothing scripted
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"no script", nullptr, "unexpected window \"Exportar wdxs2.tps\""},
        {"unknown button", [](auto& s) { s.press(9).press(2); }, "has no control 9"},
        {"not a button", [](auto& s) { s.press(4).press(2); }, "is a entry, not a button"},
        {"type into a button", [](auto& s) { s.type(1, "x").press(2); }, "not a entry"},
        {"disabled button", [](auto& s) { s.press(1).press(1).press(2); }, "is disabled"},
        {"left open", [](auto& s) { s.type(4, "x"); }, "still open at the end"},
        {"actions after close", [](auto& s) { s.press(2).press(1); }, "1 scripted action(s) left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavolen_test::FakeUi fake;
        // A null script means scriptWindow is never called, so no window is queued for run.
        if (c.script) {
            c.script(fake.scriptWindow());
        }
        RecordingHandler handler;
        // Pressing 1 disables button 1 and any other id closes with that id, which is what makes a
        // second press of 1 fail and what leaves actions over after press 2.
        handler.onPress = [](OpenWindow& window, int id) {
            if (id == 1) {
                window.setEnabled(1, false);
            } else {
                window.close(id);
            }
        };
        EXPECT_NONFATAL_FAILURE(fake.run(folderWindow(), handler), c.failure);
    }
}

// Two options and a button, the way an editor of flags looks.
WindowLayout optionsWindow() {
    // Check box 1 starts unchecked and check box 2 checked, and button 3 is the only button; a
    // fresh copy is built on each call so the recorded layout can be compared with a new one.
    return WindowLayout{
        "Opções",
        Font{},
        120,
        60,
        std::nullopt,
        {check(1, "&Compras", 6, 6, 100, 12), check(2, "&Estoque", 6, 20, 100, 12, true),
         button(3, "&Fechar", 6, 40, 45, 14)}};
}

// A toggle flips the check box first and then reports a press with its id, so the handler reads
// the new state; the logic's own setChecked changes state without any event.
TEST(FakeUi, AToggleFlipsTheCheckBoxThenReportsAPressAndSetCheckedIsQuiet) {
    tavolen_test::FakeUi fake;
    fake.scriptWindow().toggle(1).toggle(2).toggle(1).press(3);
    RecordingHandler handler;
    std::vector<std::string> states;  // what the handler reads at each event
    handler.onOpen = [&](OpenWindow& window) {
        states.push_back("opened " + std::to_string(window.isChecked(1)) +
                         std::to_string(window.isChecked(2)));
    };
    handler.onPress = [&](OpenWindow& window, int id) {
        states.push_back(std::to_string(id) + " " + std::to_string(window.isChecked(1)) +
                         std::to_string(window.isChecked(2)));
        if (id == 2) {
            window.setChecked(1, false);  // the logic's own change: no event
        } else if (id == 3) {
            window.close(3);
        }
    };

    EXPECT_EQ(fake.run(optionsWindow(), handler), 3);

    // Trace: opened with 0 and 1; toggling 1 gives 11; toggling 2 gives 10, after which the
    // handler quietly clears 1 to 00; toggling 1 again gives 10, which press 3 also reads.
    EXPECT_EQ(states, (std::vector<std::string>{"opened 01", "1 11", "2 10", "1 10", "3 10"}));
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"opened", "pressed 1", "pressed 2",
                                                      "pressed 1", "pressed 3"}));
    // Each toggle event carries the id and the state after the flip.
    EXPECT_EQ(fake.events(), (std::vector<std::string>{"window Opções", "toggle 1 1", "toggle 2 0",
                                                       "toggle 1 1", "press 3", "closed 3"}));
    const tavolen_test::ShownWindow shown = fake.windows().at(0);
    EXPECT_EQ(shown.layout, optionsWindow());
    EXPECT_TRUE(shown.atClose.find(1)->checked);
    EXPECT_FALSE(shown.atClose.find(2)->checked);
    // PrintTo writes the control snapshot in readable form, giving kind, id, text, position, size
    // and check state.
    std::ostringstream printed;
    PrintTo(shown.atClose, &printed);
    EXPECT_NE(printed.str().find("check box 1 \"&Compras\" at 6,6 100x12 checked"),
              std::string::npos)
        << printed.str();
    EXPECT_NE(printed.str().find("check box 2 \"&Estoque\" at 6,20 100x12 unchecked"),
              std::string::npos)
        << printed.str();
}

// Misuse comes either from the script or from the handler's onOpen; both must be reported as
// non-fatal failures that name the control and window.
TEST(FakeUi, CheckBoxMisuseFailsTheTest) {
    struct Case {
        const char* name;
        std::function<void(tavolen_test::WindowScript&)> script;
        std::function<void(OpenWindow&)> onOpen;  // may be null
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"toggle an unknown id", [](auto& s) { s.toggle(9).press(3); }, nullptr,
         "has no control 9"},
        {"toggle a button", [](auto& s) { s.toggle(3).press(3); }, nullptr,
         "is a button, not a check box"},
        {"press a check box", [](auto& s) { s.press(1).press(3); }, nullptr,
         "is a check box, not a button"},
        {"toggle a disabled check box", [](auto& s) { s.toggle(1).press(3); },
         [](OpenWindow& w) { w.setEnabled(1, false); },
         "check box 1 (&Compras) of window \"Opções\" is disabled"},
        {"read a button's state", [](auto& s) { s.press(3); },
         [](OpenWindow& w) { (void)w.isChecked(3); }, "isChecked: control 3"},
        {"set an unknown id", [](auto& s) { s.press(3); },
         [](OpenWindow& w) { w.setChecked(8, true); },
         "setChecked: window \"Opções\" has no control 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavolen_test::FakeUi fake;
        // Every case here has a script, so no null check is needed, unlike the earlier table.
        c.script(fake.scriptWindow());
        RecordingHandler handler;
        handler.onOpen = c.onOpen;
        EXPECT_NONFATAL_FAILURE(fake.run(optionsWindow(), handler), c.failure);
        // Whatever went wrong, check box 1 is still unchecked at close, so a refused action
        // changes no state, and the window is still recorded.
        EXPECT_FALSE(fake.windows().at(0).atClose.find(1)->checked) << "nothing changed";
    }
}

// unavailable() scripts a window system that cannot show the window: run returns kNoWindowSystem
// and the handler receives no event at all.
TEST(FakeUi, AnUnavailableWindowSystemGivesNoEvent) {
    tavolen_test::FakeUi fake;
    fake.scriptWindow().unavailable();
    RecordingHandler handler;
    EXPECT_EQ(fake.run(folderWindow(), handler), kNoWindowSystem);
    EXPECT_TRUE(handler.seen.empty());
}

// An exception thrown by the handler leaves run, yet the fake still records the window, with
// result kNoWindowSystem and a final "closed -1" event.
TEST(FakeUi, AHandlerExceptionLeavesRunAndTheWindowIsStillRecorded) {
    tavolen_test::FakeUi fake;
    fake.scriptWindow().press(1);
    RecordingHandler handler;
    handler.onPress = [](OpenWindow&, int) { throw std::runtime_error("halt 200"); };
    EXPECT_THROW(fake.run(folderWindow(), handler), std::runtime_error);
    ASSERT_EQ(fake.windows().size(), 1u);
    EXPECT_EQ(fake.windows()[0].result, kNoWindowSystem);
    EXPECT_EQ(fake.events().back(), "closed -1");
}

// Progress values above the range are clamped to its high end: 4 is recorded as 3 once setRange(2,
// 0, 3) is in force.
TEST(FakeUi, RecordsWaitWindowsWithTheirClampedProgressUntilDestroyed) {
    tavolen_test::FakeUi fake;
    tavolen_test::ScopedUi scoped(fake);
    {
        std::unique_ptr<WaitWindow> wait = current().showWait(waitLayout());
        wait->setRange(2, 0, 3);
        for (int value : {0, 1, 2, 3, 4}) {
            wait->setProgress(2, value);
        }
        wait->setText(1, "Quase pronto");
        EXPECT_EQ(wait->text(1), "Quase pronto");
        EXPECT_FALSE(fake.waits()[0].closed);
        // Control 1 of the wait layout is a text, so setting progress on it fails, and the wait
        // window has no check box for setChecked.
        EXPECT_NONFATAL_FAILURE(wait->setProgress(1, 3), "is a text, not a progress bar");
        EXPECT_NONFATAL_FAILURE(wait->setChecked(1, true), "has no check box to set");
    }
    // Destroying the unique_ptr at the end of the block is what closes the wait window and logs
    // "wait closed".
    ASSERT_EQ(fake.waits().size(), 1u);
    const tavolen_test::ShownWait wait = fake.waits()[0];
    EXPECT_EQ(wait.layout.title, "Importing");
    EXPECT_EQ(wait.layout.background, (Colour{238, 238, 238}));
    EXPECT_EQ(wait.ranges, (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(wait.progress,
              (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 3}}));
    EXPECT_TRUE(wait.closed);
    EXPECT_EQ(fake.events().front(), "wait Importing");
    EXPECT_EQ(fake.events().back(), "wait closed");
}

// fake is declared before scoped, so scoped is destroyed first and puts the previous ui back while
// the fake still exists.
TEST(FakeUi, ScopedUiRestoresThePreviousOne) {
    Ui* before = &current();
    {
        tavolen_test::FakeUi fake;
        tavolen_test::ScopedUi scoped(fake);
        EXPECT_EQ(&current(), &fake);
    }
    EXPECT_EQ(&current(), before);
}

}  // namespace
