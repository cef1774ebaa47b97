// Window layouts shared by the tests of the ui interfaces, of their scripted fake and of the Qt
// implementation, so each of them checks the same windows. Header-only, test-only; the layouts
// the programs really show are built beside their window logic.
#pragma once

#include "platform/ui.h"

namespace tavolen_test {

// A window like the export tool's: two buttons, a prompt and a 255-character entry holding
// "/srv/wardex/dados".
inline platform::ui::WindowLayout folderWindow() {
    using namespace platform::ui;
    return WindowLayout{
        "Exportar wdxs2.tps",
        Font{"Microsoft Sans Serif", 0},
        260,
        100,
        std::nullopt,
        {button(1, "&Exportar", 157, 79, 45, 14), button(2, "&Fechar", 207, 79, 45, 14),
         prompt("Pasta arquivo \"wdxs2.tps\":", 8, 8),
         entry(4, "/srv/wardex/dados", 255, 92, 7, 160, 10)}};
}

// A wait window like the import tool's: a text and a progress bar whose range comes later.
inline platform::ui::WindowLayout waitLayout() {
    using namespace platform::ui;
    return WindowLayout{"Importing",
                        Font{"Tahoma", 8},
                        151,
                        22,
                        Colour{238, 238, 238},
                        {text(1, "Please Wait", 58, 3), progressBar(2, 0, 0, 1, 13, 148, 8)}};
}

}  // namespace tavolen_test
