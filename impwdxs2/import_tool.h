// The import tool's program, written against the ui interfaces so that tests drive it with the
// scripted fake: the start-up of the security module, the window "Importar wdxs2.tps" with its
// confirmation, and the unattended run ("--batch"). main.cpp only installs the Qt ui; the import
// itself is security/import.h. Nothing here includes Qt.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"
#include "security/import.h"

namespace impwdxs2 {

// Ids of the window's controls.
inline constexpr int kImportButton = 1;
inline constexpr int kCloseButton = 2;

// The switch for the unattended run: no window, no confirmation, one line of result.
inline constexpr std::string_view kBatchSwitch = "--batch";

// Exit codes: 0 done; common::kFileErrorExitCode (3) after a file-error message ("Disk Error":
// no database), when a table could not be created, and in the batch run when the tables refused
// rows or the file could not be read (the report on standard error); kRefusedFileExitCode in the
// batch run when wdxs2.bin was refused as a whole and nothing was inserted;
// security::kNoFileExitCode (200) when wdxs2.bin or a table is missing; kNoWindowExitCode when
// the window cannot be shown (use --batch there). A word the program does not take never gets
// here: main.cpp refuses it first (common::kUsageExitCode).
inline constexpr int kNoWindowExitCode = 1;
// Its own code, apart from 3, because nothing was inserted: an installer's script can tell a
// damaged or foreign file (get a new export) from rows the database refused (look at the rows).
inline constexpr int kRefusedFileExitCode = 4;

// The window: title "Importar wdxs2.tps", the platform's default font, the buttons "&Importar"
// and "&Fechar".
platform::ui::WindowLayout windowLayout();

// The window's logic: "&Importar" asks "Confirme importar wdxs2.tps?" (caption "Confirme",
// question icon, Yes and No) and on Yes runs security::runImport(), the window staying open;
// "&Fechar" and closing the window close it.
class ImportWindow final : public platform::ui::WindowHandler {
  public:
    void buttonPressed(platform::ui::OpenWindow& window, int id) override;

    // Imports run from this window, in order.
    const std::vector<security::ImportResult>& imports() const { return imports_; }

  private:
    std::vector<security::ImportResult> imports_;
};

// True when the command line (argv[0] first) holds kBatchSwitch after the program name.
bool batchRequested(const std::vector<std::string>& words);

// The whole program from its command line on, with the ui already installed: sets the module
// up (the SQL store, the schema prefix "wardex.", "Tavolen Plus", the default font), then runs
// the window, or with kBatchSwitch the import once, printing security::importSummary() on `out`
// (the schema's presence is not reported there). Closes every counted file at the end and
// returns the exit code. The missing-file and "Disk Error" endings end the program from inside.
int run(const std::vector<std::string>& words, std::ostream& out);

}  // namespace impwdxs2
