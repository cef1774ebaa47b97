// Message-box interface rules and the scripted fake that the window tests rely on.
#include "platform/ui.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/fake_ui.h"

namespace {

using namespace platform::ui;

TEST(ButtonCaptions, EachButtonHasItsPortugueseCaption) {
    const std::vector<std::pair<Button, std::string_view>> cases = {
        {kOk, "&Ok"},           {kYes, "&Sim"},       {kNo, "&Não"},
        {kAbort, "&Abortar"},   {kRetry, "&Repetir"}, {kIgnore, "&Ignorar"},
        {kCancel, "&Cancelar"}, {kHelp, "&Ajuda"},    {kNoButton, ""},
    };
    for (const auto& [button, caption] : cases) {
        EXPECT_EQ(buttonCaption(button), caption) << button;
    }
    EXPECT_EQ(buttonCaption(static_cast<Button>(kYes | kNo)), "");
}

TEST(MessageLines, BarStartsANewLine) {
    EXPECT_EQ(
        messageLines("Você está a 3 dia(s) sem fazer cópia de segurança.|Deseja fazer uma agora?"),
        (std::vector<std::string>{"Você está a 3 dia(s) sem fazer cópia de segurança.",
                                  "Deseja fazer uma agora?"}));
    EXPECT_EQ(messageLines(""), std::vector<std::string>{""});
    EXPECT_EQ(messageLines("a||b|"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(EffectiveDefault, RequestedWhenOfferedElseFirstOffered) {
    EXPECT_EQ(effectiveDefault({"", "", Icon::Question, kYes | kNo, kNo}), kNo);
    EXPECT_EQ(effectiveDefault({"", "", Icon::Question, kYes | kNo, kCancel}), kYes);
    EXPECT_EQ(effectiveDefault({"", "", Icon::Error, kAbort | kIgnore, kNoButton}), kAbort);
    EXPECT_EQ(buttonsOf(kHelp | kOk | kNo), (std::vector<Button>{kOk, kNo, kHelp}));
}

TEST(TerminalUi, PrintsTheMessageAndAnswersTheDefault) {
    testing::internal::CaptureStderr();
    Button answer = message("Linha 1|Linha 2", "Confirme!", Icon::Question, kYes | kNo, kNo);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kNo);
    EXPECT_EQ(printed, "Confirme!: Linha 1\n  Linha 2\n");
}

TEST(FakeUi, AnswersFromTheScriptAndRecordsWhatWasShown) {
    tavolen_test::FakeUi fake;
    tavolen_test::ScopedUi scoped(fake);
    fake.answer(kYes);
    fake.answer(kIgnore);
    EXPECT_EQ(message("Confirme exportar wdxs2.tps?", "Confirme!", Icon::Question, kYes | kNo),
              kYes);
    EXPECT_EQ(message("Stop", "Stop", Icon::Error, kAbort | kIgnore), kIgnore);
    ASSERT_EQ(fake.shown().size(), 2u);
    EXPECT_EQ(fake.shown()[0].caption, "Confirme!");
    EXPECT_EQ(fake.shown()[1].buttons, static_cast<unsigned>(kAbort | kIgnore));
    EXPECT_EQ(fake.pendingAnswers(), 0u);
}

TEST(FakeUi, UnscriptedOrImpossibleAnswersFailTheTest) {
    tavolen_test::FakeUi fake;
    EXPECT_NONFATAL_FAILURE(fake.show({"surprise", "x", Icon::None, kOk, kNoButton}),
                            "no answer scripted");
    fake.answer(kRetry);
    EXPECT_NONFATAL_FAILURE(fake.show({"q", "x", Icon::Question, kYes | kNo, kNoButton}),
                            "not offered");
    fake.answerDefaults();
    EXPECT_EQ(fake.show({"q", "x", Icon::Question, kYes | kNo, kNo}), kNo);
}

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
