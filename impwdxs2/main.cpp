// impwdxs2: loads the transfer file wdxs2.bin into schema wardex of the application's database.
// This file only chooses the user interface: Qt for the window, none for "--batch" (messages then
// go to standard error). The program itself is import_tool.h; the installer's guide
// docs/security-tools.md.
#include "impwdxs2/import_tool.h"
#include "platform/qt/qt_ui.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    return platform::qt::runProgram(argc, argv, "impwdxs2", impwdxs2::batchRequested(words),
                                    &impwdxs2::run, impwdxs2::kNoWindowExitCode);
}
