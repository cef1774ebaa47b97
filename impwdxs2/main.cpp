// impwdxs2: loads the transfer file wdxs2.bin into schema wardex of the application's database.
// This file only chooses the user interface: Qt for the window, none for "--batch" (messages then
// go to standard error). The program itself is import_tool.h; the installer's guide
// docs/security-tools.md.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "impwdxs2/import_tool.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui.h"

namespace {

// Whether Qt can show a window: a display server, or a platform chosen explicitly (offscreen for
// tests). Without one Qt would abort at start; an installer on a terminal gets a hint instead.
bool windowSystemAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    if (impwdxs2::batchRequested(words)) {
        return impwdxs2::run(words, std::cout);
    }
    if (!windowSystemAvailable()) {
        std::cerr << "impwdxs2: no window system to show the window on (DISPLAY is not set); "
                     "run it with --batch\n";
        return impwdxs2::kNoWindowExitCode;
    }
    QApplication application(argc, argv);
    platform::qt::QtUi ui;
    platform::ui::setCurrent(&ui);
    const int code = impwdxs2::run(words, std::cout);
    platform::ui::setCurrent(nullptr);
    return code;
}
