// expwdxs2: copies the security store wdxs2.tps into the transfer file wdxs2.bin. This file only
// chooses the user interface: Qt for the window, none for "--batch" (messages then go to standard
// error). The program itself is export_tool.h; the installer's guide docs/security-tools.md.
#include "expwdxs2/export_tool.h"
#include "platform/qt/qt_ui.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    return platform::qt::runProgram(argc, argv, "expwdxs2", expwdxs2::batchRequested(words),
                                    &expwdxs2::run, expwdxs2::kNoWindowExitCode);
}
