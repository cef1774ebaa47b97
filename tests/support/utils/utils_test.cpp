// Tests of the utility and printer stand-ins: the workstation name, the per-machine store behind
// LEREGISTRO, $Psistema, the chosen-printer setting, the lpstat query (against a stand-in lpstat
// on PATH) and the printer window through the scripted ui. Every test gets a system folder of
// its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/printer/printer.h"
#include "support/utils/utils.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/scratch_system_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using tavolen_test::FakeUi;
using tavolen_test::ScopedUi;

// Sets an environment variable for the scope and restores the previous value.
class ScopedEnv {
  public:
    // Copies the earlier value before setenv runs, because setenv may overwrite the string that
    // getenv's pointer refers to. Only the pointer to the name is kept, so the name must outlive
    // the guard; the only caller passes a literal.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    // The optional tells "was unset" from "was empty". A variable that did not exist before is
    // removed again rather than left set to an empty string.
    ~ScopedEnv() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Copying is refused so that exactly one destructor restores the variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh system folder per test.
class SystemFolderTest : public ::testing::Test {
  protected:
    // system_ is declared before folder_, so the scratch folder exists before its path is taken.
    tavolen_test::ScratchSystemFolder system_{"utils_test"};
    fs::path folder_ = system_.path();
};

// ---- utils -------------------------------------------------------------------------------------

TEST(NomecpdTest, IsTheHostNameAsTheMachineGivesIt) {
    // The buffer is zero-filled and gethostname gets one byte less than its size, so the name
    // stays terminated even if it is cut.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string name = utils::NOMECPD();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, host);
}

using RegistryTest = SystemFolderTest;

// Three distinct misses: an entry absent from an existing section, a section never written, and an
// application never written. Each one returns the caller's default.
TEST_F(RegistryTest, MissingStoreSectionOrEntryGivesTheDefault) {
    EXPECT_EQ(utils::LEREGISTRO("tavolen", "gera_movto_pegasus", "automatiza", "0"), "0");
    ASSERT_TRUE(utils::writeRegistryValue("tavolen", "gera_movto_pegasus", "automatiza", "1"));
    EXPECT_EQ(utils::LEREGISTRO("tavolen", "gera_movto_pegasus", "automatiza_data_emp_1", "0"),
              "0");
    EXPECT_EQ(utils::LEREGISTRO("tavolen", "gera_movto_syngenta", "automatiza", "0"), "0");
    EXPECT_EQ(utils::LEREGISTRO("outro", "gera_movto_pegasus", "automatiza", ""), "");
}

// Names are matched without regard to case, including non-ASCII letters: "DESCRIÇÃO" finds the
// entry written as "Descrição".
TEST_F(RegistryTest, WrittenValueIsReadBackIgnoringCaseOfNames) {
    std::string error;
    ASSERT_TRUE(utils::writeRegistryValue("tavolen", "gera_movto_pegasus", "automatiza_data_emp_12",
                                          "77500", &error))
        << error;
    ASSERT_TRUE(utils::writeRegistryValue("tavolen", "Geral", "Descrição", "Gestão"));
    EXPECT_EQ(utils::LEREGISTRO("tavolen", "gera_movto_pegasus", "automatiza_data_emp_12", "0"),
              "77500");
    EXPECT_EQ(utils::LEREGISTRO("TAVOLEN", "GERA_MOVTO_PEGASUS", "Automatiza_Data_Emp_12", "0"),
              "77500");
    EXPECT_EQ(utils::LEREGISTRO("tavolen", "geral", "DESCRIÇÃO", ""), "Gestão");

    // Written over, not added: the first value is gone.
    ASSERT_TRUE(utils::writeRegistryValue("tavolen", "gera_movto_pegasus", "automatiza_data_emp_12",
                                          "77501"));
    EXPECT_EQ(utils::LEREGISTRO("tavolen", "gera_movto_pegasus", "automatiza_data_emp_12", "0"),
              "77501");

    // The layout other tools (and people) rely on.
    std::string file = slurp(folder_ / utils::kRegistryFile);
    // Application and section are joined by a backslash into one bracketed header, and the entry
    // follows as name=value.
    EXPECT_NE(file.find("[tavolen\\gera_movto_pegasus]"), std::string::npos) << file;
    EXPECT_NE(file.find("automatiza_data_emp_12=77501"), std::string::npos) << file;
}

// Writes the one value that the refused writes below must not disturb; the file's bytes are
// compared before and after.
TEST_F(RegistryTest, BadNamesOrValuesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(utils::writeRegistryValue("tavolen", "s", "e", "kept"));
    const std::string before = slurp(folder_ / utils::kRegistryFile);
    struct Case {
        const char* application;
        const char* section;
        const char* entry;
        const char* value;
    };
    // Refused inputs are: empty names, a backslash in the application, ']' in a section, '=' in an
    // entry, line breaks, and text such as "日本".
    const std::vector<Case> cases = {
        {"", "s", "e", "v"},
        {"tavolen", "", "e", "v"},
        {"tavolen", "s", "", "v"},
        {"a\\b", "s", "e", "v"},
        {"tavolen", "s]", "e", "v"},
        {"tavolen", "s", "e=f", "v"},
        {"tavolen", "s", "e", "line\nbreak"},
        {"tavolen", "s", "e", "日本"},
        {"tav\nolen", "s", "e", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.application) + "|" + c.section + "|" + c.entry);
        std::string error;
        EXPECT_FALSE(utils::writeRegistryValue(c.application, c.section, c.entry, c.value, &error));
        EXPECT_FALSE(error.empty());
        // Only the cases naming tavolen/s/e, where just the value was bad, read "kept": the
        // refused write left the earlier value in place. Every other case names a pair never
        // written and reads the default.
        EXPECT_EQ(utils::LEREGISTRO(c.application, c.section, c.entry, "default"),
                  std::string(c.application) == "tavolen" && std::string(c.section) == "s" &&
                          std::string(c.entry) == "e"
                      ? "kept"
                      : "default");
    }
    EXPECT_EQ(slurp(folder_ / utils::kRegistryFile), before);
}

// An application holding the separator would share a section with another pair.
TEST_F(RegistryTest, ApplicationWithTheSeparatorNeverReadsAnotherPair) {
    // Written as "a" plus "b\\c", the header would be [a\b\c], the same as "a\\b" plus "c".
    // Refusing the backslash in the application keeps the two pairs apart.
    ASSERT_TRUE(utils::writeRegistryValue("a", "b\\c", "e", "value of a"));
    EXPECT_EQ(utils::LEREGISTRO("a\\b", "c", "e", "default"), "default");
}

TEST(SoalfanumTest, IsReachableThroughUtils) {
    // Everything but letters and digits is dropped. The limit of 14 then cuts "ISENTO123456789",
    // which is 15 characters, to "ISENTO12345678".
    EXPECT_EQ(utils::SOALFANUM("12.345.678/0001-90"), "12345678000190");
    EXPECT_EQ(utils::SOALFANUM("ISENTO-123.456.789", 14), "ISENTO12345678");
}

// ---- printer: $Psistema --------------------------------------------------------------------

class PsistemaTest : public ::testing::Test {
  protected:
    // $Psistema is process-wide, so each test puts the default back whatever it set.
    ~PsistemaTest() override { printer::setPsistema(printer::kDefaultPsistema); }
};

TEST_F(PsistemaTest, IsAlwaysTwentyFiveCharacters) {
    // The default "Tavolen" is 7 characters and is padded with 18 spaces.
    EXPECT_EQ(printer::Psistema(), "Tavolen                  ");
    struct Case {
        const char* value;
        const char* stored;
    };
    // The cut is by characters, not bytes. "Gestão " (7), "Comércio " (9), "São " (4) and "João "
    // (5) make exactly 25, so the stored value ends in a space and "Ltda" is lost.
    const std::vector<Case> cases = {
        {"Tavolen 2009.42", "Tavolen 2009.42          "},
        {"Gestão Comércio São João Ltda", "Gestão Comércio São João "},
        {"", "                         "},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(printer::setPsistema(c.value));
        EXPECT_EQ(printer::Psistema(), c.stored);
        EXPECT_EQ(platform::text::length(printer::Psistema()), printer::kPsistemaLength);
    }
}

TEST_F(PsistemaTest, TextOutsideCp1252IsRefusedAndKeepsTheValue) {
    ASSERT_TRUE(printer::setPsistema("Tavolen 2009.7"));
    // Both CJK text and bytes that are not valid UTF-8 are refused, and the value set before
    // stays, padded to 25.
    for (std::string_view bad : {std::string_view("Tavolen 日本"), std::string_view("\xff\xfe")}) {
        EXPECT_FALSE(printer::setPsistema(bad));
        EXPECT_EQ(printer::Psistema(), "Tavolen 2009.7           ");
    }
}

// ---- printer: the setting and the system's list ----------------------------------------------

using ChosenPrinterTest = SystemFolderTest;

// The choice lives in tavolen.ini under [Impressora] Nome, beside other sections that must survive
// the write. An empty name clears the choice, and a name with a line break is refused without
// changing it.
TEST_F(ChosenPrinterTest, ChoiceIsKeptInTheMachineSettings) {
    EXPECT_EQ(printer::chosenPrinter(), "");
    ASSERT_TRUE(platform::profile::write("tavolen.ini", "Tavolen", "barratrabalho", "1"));
    ASSERT_TRUE(printer::choosePrinter("Laser_Sala2"));
    EXPECT_EQ(printer::chosenPrinter(), "Laser_Sala2");
    EXPECT_EQ(platform::profile::read("tavolen.ini", "Impressora", "Nome", ""), "Laser_Sala2");
    EXPECT_EQ(platform::profile::read("tavolen.ini", "Tavolen", "barratrabalho", ""), "1")
        << "the other settings of the file stay";
    ASSERT_TRUE(printer::choosePrinter(""));
    EXPECT_EQ(printer::chosenPrinter(), "");

    std::string error;
    EXPECT_FALSE(printer::choosePrinter("Two\nLines", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(printer::chosenPrinter(), "");
}

// Carriage returns are stripped. The default line may come before the names. Blank lines and
// repeated names are dropped. The "No destinations" message and empty output both give an empty
// list with no error.
TEST(LpstatParseTest, ReadsDestinationsAndTheDefault) {
    struct Case {
        const char* output;
        std::vector<std::string> names;
        const char* systemDefault;
    };
    const std::vector<Case> cases = {
        {"laser\nhp_fiscal\nhp_fiscal/rascunho\nsystem default destination: laser\n",
         {"laser", "hp_fiscal", "hp_fiscal/rascunho"},
         "laser"},
        {"laser\r\nno system default destination\r\n", {"laser"}, ""},
        {"system default destination: laser\nlaser\n\nlaser\n", {"laser"}, "laser"},
        {"lpstat: No destinations added.\n", {}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        printer::PrinterList list = printer::parseLpstat(c.output);
        EXPECT_EQ(list.names, c.names);
        EXPECT_EQ(list.systemDefault, c.systemDefault);
        EXPECT_EQ(list.error, "");
    }
}

// systemPrinters() runs whatever "lpstat" PATH finds; these tests put a stand-in first.
class SystemPrintersTest : public ::testing::Test {
  protected:
    SystemPrintersTest() : bin_(makeFolder()), path_("PATH", bin_.string()) {}
    ~SystemPrintersTest() override {
        std::error_code ignored;
        fs::remove_all(bin_, ignored);
    }

    // mkdtemp replaces the X's in the pattern in place, so the folder name is unique per test.
    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "lpstat_test.XXXXXX").string();
        return mkdtemp(pattern.data());
    }

    // Installs an lpstat that runs `script` (a /bin/sh body).
    void fakeLpstat(const std::string& script) {
        fs::path file = bin_ / "lpstat";
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    fs::path bin_;
    ScopedEnv path_;
};

TEST_F(SystemPrintersTest, ListsWhatLpstatSaysInTheCLocale) {
    // The default line only appears when the query runs in the C locale, as parsing needs.
    fakeLpstat(
        "[ \"$1 $2\" = \"-e -d\" ] || exit 9\n"
        "echo laser\necho 'hp&fiscal'\n"
        "[ \"$LC_ALL\" = C ] && echo 'system default destination: laser'\nexit 0");
    printer::PrinterList list = printer::systemPrinters();
    EXPECT_EQ(list.error, "");
    EXPECT_EQ(list.names, (std::vector<std::string>{"laser", "hp&fiscal"}));
    EXPECT_EQ(list.systemDefault, "laser");
}

TEST_F(SystemPrintersTest, FailuresSayWhyAndNoPrintersIsNoError) {
    struct Case {
        const char* script;  // nullptr: no lpstat at all
        const char* errorHolds;
    };
    // "No destinations added" on standard error counts as no printers, not a failure. Other
    // standard-error text is carried into the error. A silent failure reports its exit code, and a
    // missing lpstat gives the CUPS message.
    const std::vector<Case> cases = {
        {"echo 'lpstat: No destinations added.' >&2\nexit 1", ""},
        {"echo 'lpstat: Scheduler is not running.' >&2\nexit 1", "Scheduler is not running"},
        {"exit 3", "lpstat ended with code 3"},
        {nullptr, "O serviço de impressão (CUPS) não está disponível"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "no lpstat");
        std::error_code ignored;
        fs::remove(bin_ / "lpstat", ignored);
        if (c.script) {
            fakeLpstat(c.script);
        }
        printer::PrinterList list = printer::systemPrinters();
        EXPECT_TRUE(list.names.empty());
        // An empty errorHolds means the case expects no error at all.
        if (*c.errorHolds == '\0') {
            EXPECT_EQ(list.error, "");
        } else {
            EXPECT_NE(list.error.find(c.errorHolds), std::string::npos) << list.error;
        }
    }
}

// ---- printer: the window -----------------------------------------------------------------------

class PrinterWindowTest : public SystemFolderTest {
  protected:
    // ui_ is declared before scoped_, so the fake exists before it is installed and is uninstalled
    // before it is destroyed.
    PrinterWindowTest() : scoped_(ui_) {}

    // The list holds names, the system default and an error, in that order.
    static printer::PrinterList twoPrinters() { return {{"laser", "hp&fiscal"}, "laser", ""}; }

    // The text shown by control `id` of the window as it was opened.
    std::string shownText(int id) const {
        // Only the first window opened is inspected. "<missing>" tells an absent control from one
        // with empty text.
        std::vector<tavolen_test::ShownWindow> windows = ui_.windows();
        const ui::Control* control = windows.empty() ? nullptr : windows[0].layout.find(id);
        return control ? control->text : "<missing>";
    }

    FakeUi ui_;
    ScopedUi scoped_;
};

TEST_F(PrinterWindowTest, ShowsThePrintersTheDefaultAndTheChoice) {
    ASSERT_TRUE(printer::choosePrinter("laser"));
    ui_.scriptWindow().press(printer::kCloseButton);
    EXPECT_EQ(printer::browsePrinters(twoPrinters()), std::nullopt);

    ASSERT_EQ(ui_.windows().size(), 1u);
    EXPECT_EQ(ui_.windows()[0].layout.title, "Impressoras");
    EXPECT_EQ(shownText(printer::kDefaultText), "Padrão do sistema: laser");
    EXPECT_EQ(shownText(printer::kChosenText), "Escolhida: laser");
    EXPECT_EQ(shownText(printer::kFirstPrinterButton), "laser");
    // The '&' is doubled so the window shows it literally instead of underlining the next letter.
    EXPECT_EQ(shownText(printer::kFirstPrinterButton + 1), "hp&&fiscal") << "'&' is no mnemonic";
    // Only as many buttons as printers are laid out, and the typed-name entry appears only when
    // the list overflows the buttons.
    EXPECT_EQ(ui_.windows()[0].layout.find(printer::kFirstPrinterButton + 2), nullptr);
    EXPECT_EQ(ui_.windows()[0].layout.find(printer::kOtherEntry), nullptr);
    EXPECT_EQ(printer::chosenPrinter(), "laser") << "closing changes nothing";
}

TEST_F(PrinterWindowTest, ChoosingStoresAndCloses) {
    struct Case {
        int press;
        const char* stored;
    };
    // The system-default button stores an empty name, clearing the choice. browsePrinters returns
    // the value stored.
    for (const Case& c : {Case{printer::kFirstPrinterButton + 1, "hp&fiscal"},
                          Case{printer::kSystemDefaultButton, ""}}) {
        ASSERT_TRUE(printer::choosePrinter("laser"));
        ui_.scriptWindow().press(c.press);
        EXPECT_EQ(printer::browsePrinters(twoPrinters()), std::optional<std::string>(c.stored));
        EXPECT_EQ(printer::chosenPrinter(), c.stored);
    }
}

TEST_F(PrinterWindowTest, ChoiceNoLongerInstalledIsMarked) {
    ASSERT_TRUE(printer::choosePrinter("antiga"));
    ui_.scriptWindow().press(printer::kCloseButton);
    printer::browsePrinters({{"laser"}, "", ""});
    EXPECT_EQ(shownText(printer::kDefaultText), "Padrão do sistema: nenhuma");
    EXPECT_EQ(shownText(printer::kChosenText), "Escolhida: antiga (não encontrada)");
}

// With 14 queues, buttons run to +11, so 12 are shown and "Mais 2" accounts for the rest. "fila99"
// is not in the list, so a message is shown, answered with OK, and the window stays. "fila14",
// which has no button, is then accepted by name.
TEST_F(PrinterWindowTest, PrintersBeyondTheButtonsAreChosenByName) {
    printer::PrinterList many;
    for (int i = 1; i <= 14; ++i) {
        many.names.push_back("fila" + std::to_string(i));
    }
    ui_.answer(ui::kOk);
    ui_.scriptWindow()
        .type(printer::kOtherEntry, "fila99")
        .press(printer::kUseTypedButton)
        .type(printer::kOtherEntry, "fila14")
        .press(printer::kUseTypedButton);
    EXPECT_EQ(printer::browsePrinters(many), std::optional<std::string>("fila14"));

    const ui::WindowLayout layout = ui_.windows().at(0).layout;
    EXPECT_NE(layout.find(printer::kFirstPrinterButton + 11), nullptr);
    EXPECT_EQ(layout.find(printer::kFirstPrinterButton + 12), nullptr);
    EXPECT_EQ(shownText(printer::kMoreText), "Mais 2 impressoras não listadas.");
    ASSERT_EQ(ui_.shown().size(), 1u);
    EXPECT_EQ(ui_.shown()[0].text, "Impressora não encontrada: fila99");
    EXPECT_EQ(printer::chosenPrinter(), "fila14");
}

// A CJK queue name cannot be written to the settings. The error is shown, the window stays open
// until closed, and nothing is stored.
TEST_F(PrinterWindowTest, ChoiceThatCannotBeStoredIsReportedAndTheWindowStays) {
    ui_.answer(ui::kOk);
    ui_.scriptWindow().press(printer::kFirstPrinterButton).press(printer::kCloseButton);
    EXPECT_EQ(printer::browsePrinters({{"打印机"}, "", ""}), std::nullopt);
    ASSERT_EQ(ui_.shown().size(), 1u);
    EXPECT_EQ(ui_.shown()[0].icon, ui::Icon::Error);
    EXPECT_TRUE(ui_.shown()[0].text.starts_with("Não foi possível gravar a impressora escolhida.|"))
        << ui_.shown()[0].text;
    EXPECT_EQ(printer::chosenPrinter(), "");
}

// With no printers, a message replaces the window, and any lpstat error is appended after '|'.
TEST_F(PrinterWindowTest, NoPrinterGivesAMessageInsteadOfTheWindow) {
    struct Case {
        printer::PrinterList list;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{}, "Nenhuma impressora instalada neste computador."},
        {{{}, "", "Scheduler is not running."},
         "Nenhuma impressora instalada neste computador.|Scheduler is not running."},
    };
    for (const Case& c : cases) {
        ui_.answer(ui::kOk);
        EXPECT_EQ(printer::browsePrinters(c.list), std::nullopt);
        EXPECT_EQ(ui_.shown().back().text, c.text);
        EXPECT_EQ(ui_.shown().back().caption, "Impressoras");
    }
    EXPECT_TRUE(ui_.windows().empty());
}

// When no window can be opened, browsePrinters returns nothing and the stored choice is left as it
// was.
TEST_F(PrinterWindowTest, NoWindowSystemStoresNothing) {
    ui_.scriptWindow().unavailable();
    EXPECT_EQ(printer::browsePrinters(twoPrinters()), std::nullopt);
    EXPECT_EQ(printer::chosenPrinter(), "");
}

}  // namespace
