// The export tool's program (export_tool.h): start-up, window, confirmation, batch run. The
// export is security/export.cpp's; the Qt ui is installed by main.cpp.
#include "expwdxs2/export_tool.h"

#include <algorithm>
#include <ostream>

#include "common/file_open.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "security/setup.h"
#include "security/store.h"

namespace expwdxs2 {

namespace ui = platform::ui;

std::string V_PASTA;

std::string readPasta() {
    return platform::text::clip(
        platform::profile::read(security::kSystemProfile, security::kProfileSection, "Path", ""));
}

ui::WindowLayout windowLayout(std::string_view pasta) {
    ui::WindowLayout layout;
    layout.title = "Exportar wdxs2.tps";
    layout.font = ui::Font{"Microsoft Sans Serif", 0};
    layout.width = 260;
    layout.height = 100;
    layout.controls = {
        ui::button(kExportButton, "&Exportar", 157, 79, 45, 14),
        ui::button(kCloseButton, "&Fechar", 207, 79, 45, 14),
        ui::prompt("Pasta arquivo \"wdxs2.tps\":", 8, 8),
        ui::entry(kFolderEntry, std::string(pasta), 255, 92, 7, 160, 10),
    };
    return layout;
}

void ExportWindow::opened(ui::OpenWindow& window) {
    V_PASTA = readPasta();
    window.setText(kFolderEntry, V_PASTA);
}

void ExportWindow::buttonPressed(ui::OpenWindow& window, int id) {
    if (id == kCloseButton) {
        window.close(kWindowClosed);
        return;
    }
    if (id != kExportButton) {
        return;
    }
    if (ui::message("Confirme exportar wdxs2.tps?", "Confirme", ui::Icon::Question,
                    ui::kYes | ui::kNo) != ui::kYes) {
        return;
    }
    // The store's folder was fixed at start-up; the entry is not read back.
    exports_.push_back(security::wx_ExportData());
}

bool batchRequested(const std::vector<std::string>& words) {
    return std::find(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                     kBatchSwitch) != words.end();
}

std::string exportSummary(const security::ExportResult& result) {
    return std::to_string(result.rows()) + " rows written to wdxs2.bin (" +
           std::to_string(result.accessRows) + " access rights, " +
           std::to_string(result.nameRows) + " protected names, " +
           std::to_string(result.operatorRows) + " operators), 0 skipped";
}

int run(const std::vector<std::string>& words, std::ostream& out) {
    security::setCommandLine(words);
    security::setStoreForm(security::StoreForm::RecordFile);
    V_PASTA = readPasta();
    // Given even when empty: an empty folder is the root folder, never another source.
    security::wx_SetPath(V_PASTA);
    security::setAppNameDesc("Tavolen Plus");
    security::wx_SetDefaultFont("Ms Sans Serif", 8, 0, 400);
    // The desktop's full-window-drag setting the original switched off meanwhile has no
    // counterpart here.

    int code = 0;
    if (batchRequested(words)) {
        const security::ExportResult result = security::wx_ExportData();
        if (result.ok) {
            out << exportSummary(result) << std::endl;
        } else {
            code = common::kFileErrorExitCode;  // the message went to standard error
        }
    } else {
        ExportWindow handler;
        if (ui::current().run(windowLayout(V_PASTA), handler) == ui::kNoWindowSystem) {
            code = kNoWindowExitCode;
        }
    }
    security::closeAll();
    return code;
}

}  // namespace expwdxs2
