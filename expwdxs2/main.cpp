// expwdxs2: copies the security store wdxs2.tps into the transfer file wdxs2.bin. This file only
// chooses the user interface: Qt for the window, none for "--batch" (messages then go to standard
// error). The program itself is export_tool.h; the installer's guide docs/security-tools.md.
#include "common/about.h"
#include "expwdxs2/export_tool.h"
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
    "Copies the security store wdxs2.tps (operators, passwords, access rights of an older\n"
    "installation) into the transfer file wdxs2.bin in the current folder.\n"
    "\n"
    "  (no option)  show the window \"Exportar wdxs2.tps\" (needs a display)\n"
    "  --batch      export once without window or confirmation; one line of result\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "The store's folder is key Path of section [Wardex] of win.ini in the system folder\n"
    "($TAVOLEN_SYSTEM_DIR, else ~/.config/tavolen); a missing key means \"/\".\n"
    "Exit codes: 0 done, 1 no display (use --batch) or an option it does not take,\n"
    "3 the export failed, 200 no store.\n"
    "See man expwdxs2 and the installer's guide (installer.md).\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    // Answered before the ui is chosen: neither may open a window or read a setting.
    const common::About about{"expwdxs2", TAVOLEN_VERSION, kUsage};
    if (const auto code = common::answerAbout(words, about, std::cout)) {
        return *code;
    }
    if (const auto code = common::refuseUnknownWords(words, about, {expwdxs2::kBatchSwitch},
                                                     {security::kDebugSwitch}, std::cerr)) {
        return *code;
    }
    return platform::qt::runProgram(argc, argv, "expwdxs2", expwdxs2::batchRequested(words),
                                    &expwdxs2::run, expwdxs2::kNoWindowExitCode);
}
