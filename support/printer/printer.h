// The printer library's stand-in: the system name printed on reports ($Psistema) and the printer
// window (BROWSEIMPRESS) that lists the printers the system knows (CUPS) and stores the one the
// user chooses in a per-machine setting. Printing itself is not here: reports read
// chosenPrinter(). The window is written against platform/ui.h; the menu reaches BROWSEIMPRESS
// through the module loader (support/modules) as a linked procedure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printer {

// ---- $Psistema -------------------------------------------------------------------------------
// One process-wide value, read and set from any thread (the start-up sets it, report procedures
// on their own threads read it).

inline constexpr std::size_t kPsistemaLength = 25;
// What reports print until the start-up stores the version ("Tavolen 2009." + step).
inline constexpr std::string_view kDefaultPsistema = "Tavolen";

// The system name as a STRING(25): exactly 25 characters, padded with blanks.
std::string Psistema();

// Stores `value`, cut to 25 characters and padded. Returns false and keeps the old value when
// `value` is not valid UTF-8 or holds a character outside cp1252 (it could not be printed).
bool setPsistema(std::string_view value);

// ---- The chosen printer ----------------------------------------------------------------------

// Where the choice is kept: key "Nome" of section "Impressora" in the per-machine "tavolen.ini"
// of the system folder. An empty or missing value means the system's default printer.
inline constexpr std::string_view kSettingsFile = "tavolen.ini";
inline constexpr std::string_view kSettingsSection = "Impressora";
inline constexpr std::string_view kPrinterKey = "Nome";

// The stored choice; "" for the system's default.
std::string chosenPrinter();

// Stores `name` ("" to go back to the system's default). Returns false with the reason in
// *error (when given) and changes nothing when it cannot be stored (a line break, a character
// outside cp1252, an I/O error).
bool choosePrinter(std::string_view name, std::string* error = nullptr);

// ---- The printers the system knows -----------------------------------------------------------

struct PrinterList {
    std::vector<std::string> names;  // destinations in the order the system lists them
    std::string systemDefault;       // the system's default destination; "" when none
    std::string error;               // why the list could not be read; "" when it could
};

// The list from CUPS: "lpstat -e -d" run directly (no shell) in the C locale, given at most
// kQueryTimeoutSeconds. When lpstat is not installed, fails or times out, names may be empty and
// error says why, in Portuguese for the user, with the system's own reason ("no destinations"
// from a running scheduler is an empty list, not an error).
PrinterList systemPrinters();

// lpstat waits for the print server; a server that does not answer must not hold the window
// forever. Ten seconds is far above a local scheduler's answer time.
inline constexpr int kQueryTimeoutSeconds = 10;

// Reads the output of "lpstat -e -d" in the C locale: one destination per line ("name" or
// "name/instance"), and the line "system default destination: NAME" or "no system default
// destination". Lines holding blanks are other messages and are skipped; repeated names are
// listed once.
PrinterList parseLpstat(std::string_view output);

// ---- The window ------------------------------------------------------------------------------

// Control ids of the window.
inline constexpr int kCloseButton = 1;           // "&Fechar": closes, changing nothing
inline constexpr int kSystemDefaultButton = 2;   // stores "" (the system's default) and closes
inline constexpr int kDefaultText = 10;          // the system's default printer
inline constexpr int kChosenText = 11;           // the stored choice
inline constexpr int kMoreText = 12;             // how many printers did not fit
inline constexpr int kUseTypedButton = 3;        // "&Usar": stores the printer typed in kOtherEntry
inline constexpr int kOtherEntry = 20;           // a printer's name, for those beyond the buttons
inline constexpr int kFirstPrinterButton = 100;  // + i: the i-th printer of the list
// Printers shown as buttons; beyond these the window says how many more there are and offers an
// entry for the name. Twelve buttons keep the window within a 600-pixel-high screen at the usual
// font size.
inline constexpr std::size_t kMaxListed = 12;

// Shows `printers` with the system's default and the stored choice; pressing a printer (or typing
// the name of one beyond the buttons and pressing "&Usar") stores it and closes the window; a
// typed name that is not in the list is reported and the window stays open. With no printer it
// shows a message instead (with the reason when the list could not be read). A choice that cannot
// be stored is reported and the window stays open. Returns the stored choice ("" for the system's
// default), nullopt when nothing was stored.
std::optional<std::string> browsePrinters(const PrinterList& printers);

// The menu's procedure: browsePrinters(systemPrinters()).
void BROWSEIMPRESS();

}  // namespace printer
