// The export tool's program, written against the ui interfaces so that tests drive it with the
// scripted fake: the start-up of the security module, the window "Exportar wdxs2.tps" with its
// confirmation, and the unattended run ("--batch"). main.cpp only installs the Qt ui; the export
// itself is security/export.h. Nothing here includes Qt.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"
#include "security/export.h"

namespace expwdxs2 {

// Ids of the window's controls.
inline constexpr int kExportButton = 1;
inline constexpr int kCloseButton = 2;
inline constexpr int kFolderEntry = 4;

// The switch for the unattended run: no window, no confirmation, one line of result.
inline constexpr std::string_view kBatchSwitch = "--batch";

// Exit codes: 0 done; common::kFileErrorExitCode (3) when the export failed (its message on
// standard error) and after a file-error message; security::kNoFileExitCode (200) for a missing
// store; kNoWindowExitCode when the window cannot be shown (use --batch there). A word the
// program does not take never gets here: main.cpp refuses it first (common::kUsageExitCode).
inline constexpr int kNoWindowExitCode = 1;

// `V:PASTA`: the store's folder as configured, key "Path" of section "Wardex" of win.ini in the
// system folder ("" when missing). Shown in the window; the export uses the folder fixed at
// start-up, whatever the entry holds later.
extern std::string V_PASTA;

// Reads `V:PASTA` from win.ini again (trailing blanks dropped) and returns it.
std::string readPasta();

// The window: title "Exportar wdxs2.tps", the prompt and entry of the store's folder holding
// `pasta`, the buttons "&Exportar" and "&Fechar".
platform::ui::WindowLayout windowLayout(std::string_view pasta);

// The window's logic: on opening shows `V:PASTA` read again; "&Exportar" asks "Confirme exportar
// wdxs2.tps?" (caption "Confirme", question icon, Yes and No) and on Yes runs the export, the
// window staying open; "&Fechar" and closing the window close it.
class ExportWindow final : public platform::ui::WindowHandler {
  public:
    void opened(platform::ui::OpenWindow& window) override;
    void buttonPressed(platform::ui::OpenWindow& window, int id) override;

    // Exports run from this window, in order.
    const std::vector<security::ExportResult>& exports() const { return exports_; }

  private:
    std::vector<security::ExportResult> exports_;
};

// True when the command line (argv[0] first) holds kBatchSwitch after the program name.
bool batchRequested(const std::vector<std::string>& words);

// The one line the batch run prints after a successful export: "<n> rows written to wdxs2.bin
// (<a> access rights, <p> protected names, <o> operators), 0 skipped".
std::string exportSummary(const security::ExportResult& result);

// The whole program from its command line on, with the ui already installed: sets the module
// up (the record-file store, the folder `V:PASTA` given to wx_SetPath, "Tavolen Plus", the
// default font), then runs the window, or with kBatchSwitch the export once, printing
// exportSummary() on `out`. Closes every counted file at the end and returns the exit code.
// The module's missing-store and file-error endings end the program from inside.
int run(const std::vector<std::string>& words, std::ostream& out);

}  // namespace expwdxs2
