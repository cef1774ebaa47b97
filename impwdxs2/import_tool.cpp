// The import tool's program (import_tool.h): start-up, window, confirmation, batch run. The
// import is security/import.cpp's; the Qt ui is installed by main.cpp.
#include "impwdxs2/import_tool.h"

#include <algorithm>
#include <ostream>

#include "common/file_open.h"
#include "platform/record_file.h"
#include "security/setup.h"
#include "security/store.h"
#include "security/transfer_file.h"

namespace impwdxs2 {

namespace ui = platform::ui;

// Both 45-by-14 buttons sit on the same row near the bottom of the 260-by-100 window, with
// "&Fechar" to the right of "&Importar".
ui::WindowLayout windowLayout() {
    ui::WindowLayout layout;
    layout.title = "Importar wdxs2.tps";
    layout.width = 260;
    layout.height = 100;
    layout.controls = {
        ui::button(kImportButton, "&Importar", 159, 79, 45, 14),
        ui::button(kCloseButton, "&Fechar", 207, 79, 45, 14),
    };
    return layout;
}

// Ids other than the two buttons are ignored. Any answer but kYes, including a dismissed box,
// leaves the window as it was. Each confirmed import's result is appended to imports_, and the
// window stays open.
void ImportWindow::buttonPressed(ui::OpenWindow& window, int id) {
    if (id == kCloseButton) {
        window.close(kWindowClosed);
        return;
    }
    if (id != kImportButton) {
        return;
    }
    if (ui::message("Confirme importar wdxs2.tps?", "Confirme", ui::Icon::Question,
                    ui::kYes | ui::kNo) != ui::kYes) {
        return;
    }
    imports_.push_back(security::runImport());
}

bool batchRequested(const std::vector<std::string>& words) {
    // The search starts at index 1 so argv[0] is never taken for the switch. The min keeps an
    // empty vector from starting past end().
    return std::find(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                     kBatchSwitch) != words.end();
}

int run(const std::vector<std::string>& words, std::ostream& out) {
    security::setCommandLine(words);
    security::setStoreForm(security::StoreForm::Sql);
    security::wx_SetPath("wardex.");
    security::setAppNameDesc("Tavolen Plus");
    security::wx_SetDefaultFont("Ms Sans Serif", 8, 0, 400);
    // The desktop's full-window-drag setting the original switched off meanwhile has no
    // counterpart here.

    int code = 0;
    if (batchRequested(words)) {
        const security::ImportResult result = security::runImport(true);
        // A run that failed with no records read and no refusal prints no summary here.
        if (result.records > 0 || result.ok || result.fileRefused) {
            out << security::importSummary(result) << std::endl;
        }
        if (result.ok && result.checksumMissing) {
            out << "No " << security::transfer::kDefaultFileName
                << security::transfer::kChecksumSuffix << " beside it: whether records were lost "
                << "after the export could not be checked." << std::endl;
        }
        // Refusal is tested before !ok, so a refused file ends with 4 rather than 3.
        if (result.fileRefused) {
            code = kRefusedFileExitCode;  // the report went to standard error
        } else if (!result.ok) {
            code = common::kFileErrorExitCode;
        }
    } else {
        ImportWindow handler;
        // Only kNoWindowSystem changes the code; any other result of the window run leaves 0.
        if (ui::current().run(windowLayout(), handler) == ui::kNoWindowSystem) {
            code = kNoWindowExitCode;
        }
    }
    // Counted files are closed first, then the record layer's SQL connection is cleared, and the
    // import's connection is closed last.
    security::closeAll();
    platform::rf::setSqlConnection(nullptr);
    security::importConnection().close();
    return code;
}

}  // namespace impwdxs2
