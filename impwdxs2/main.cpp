// impwdxs2: loads the transfer file wdxs2.bin into schema wardex of the application's database.
// This file only chooses the user interface: Qt for the window, none for "--batch" (messages then
// go to standard error). The program itself is import_tool.h; the installer's guide
// docs/security-tools.md.
#include "common/about.h"
#include "impwdxs2/import_tool.h"
#include "platform/qt/qt_ui.h"
#include "security/setup.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

#ifndef TAVOLEN_VERSION
#error "TAVOLEN_VERSION must give the installation's version"
#endif

constexpr std::string_view kUsage =
    "Loads the transfer file wdxs2.bin of the current folder into schema wardex of the\n"
    "database named by tavolen.cfg in the current folder.\n"
    "\n"
    "  (no option)  show the window \"Importar wdxs2.tps\" (needs a display)\n"
    "  --batch      import once without window or confirmation; one line of result\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit codes: 0 done, 1 no display (use --batch) or an option it does not take,\n"
    "3 rows refused or no database, 4 wdxs2.bin refused whole (nothing inserted),\n"
    "200 wdxs2.bin or a table missing.\n"
    "See man impwdxs2 and the installer's guide (installer.md).\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    // Answered before the ui is chosen: neither may open a window or read a setting.
    const common::About about{"impwdxs2", TAVOLEN_VERSION, kUsage};
    if (const auto code = common::answerAbout(words, about, std::cout)) {
        return *code;
    }
    if (const auto code = common::refuseUnknownWords(words, about, {impwdxs2::kBatchSwitch},
                                                     {security::kDebugSwitch}, std::cerr)) {
        return *code;
    }
    return platform::qt::runProgram(argc, argv, "impwdxs2", impwdxs2::batchRequested(words),
                                    &impwdxs2::run, impwdxs2::kNoWindowExitCode);
}
