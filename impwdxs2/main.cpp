// impwdxs2: loads the transfer file wdxs2.bin into schema wardex of the application's database.
// This file only chooses the user interface: Qt for the window, none for "--batch" (messages then
// go to standard error). The program itself is import_tool.h; the installer's guide
// docs/security-tools.md.
#include "common/about.h"
#include "impwdxs2/import_tool.h"
#include "platform/qt/qt_ui.h"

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
    "Exit codes: 0 done, 1 no display (use --batch), 3 rows refused or no database,\n"
    "4 wdxs2.bin refused whole (nothing inserted), 200 wdxs2.bin or a table missing.\n"
    "See man impwdxs2 and the installer's guide (installer.md).\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    // Answered before the ui is chosen: neither may open a window or read a setting.
    if (const auto code =
            common::answerAbout(words, {"impwdxs2", TAVOLEN_VERSION, kUsage}, std::cout)) {
        return *code;
    }
    return platform::qt::runProgram(argc, argv, "impwdxs2", impwdxs2::batchRequested(words),
                                    &impwdxs2::run, impwdxs2::kNoWindowExitCode);
}
