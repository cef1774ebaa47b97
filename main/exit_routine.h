// The way out of MENUPRINCIPAL and what surrounds it: the backup command and the backup reminder,
// the exit routine (reminder, window position, logout entry), and the shutdown of all
// workstations through the marker file VOAR.SYS in the shared working folder. It shows messages
// through platform/ui.h and reaches the frame, the log and the backup tool only through the
// callbacks it is given; the backup itself is support/backup, the frame's wiring main/startup.cpp.
//
// Files, all relative to the process's current folder (the working folder) unless said:
//   tavolen.cfg   [Configuração] database settings; [Copia de seguranca] data_NNNNNN = day number
//                 of the last backup of company NNNNNN
//   backup.cfg    [Backup] Host, User, Database, Password for the backup tool; holds a password,
//                 so it is kept readable by its owner only
//   VOAR.SYS      the shutdown marker: its existence asks every frame of this folder to close
//   Tavolenp.ini  (system folder) [FinalizandoSistema] Zerar = 1 on the workstation that asked
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar.h"

namespace exit_routine {

inline constexpr std::string_view kConfigFile = "./tavolen.cfg";
inline constexpr std::string_view kConfigSection = "Configuração";
inline constexpr std::string_view kBackupDateSection = "Copia de seguranca";
inline constexpr std::string_view kBackupFile = "./backup.cfg";
inline constexpr std::string_view kBackupSection = "Backup";
inline constexpr std::string_view kBackupPattern = "..\\dados\\*.tps";
inline constexpr std::string_view kReminderCaption = "Confirme!";

inline constexpr std::string_view kMarkerFile = "VOAR.SYS";
inline constexpr int kMarkerRecordBytes = 20;
inline constexpr std::string_view kShutdownFlagFile = "Tavolenp.ini";
inline constexpr std::string_view kShutdownFlagSection = "FinalizandoSistema";
inline constexpr std::string_view kShutdownFlagKey = "Zerar";

// "tavolen_" + the company id zero-padded to 6 digits ("tavolen_000001").
std::string backupName(std::int32_t company);
// "data_" + the company id zero-padded to 6 digits: its key in kBackupDateSection.
std::string backupDateKey(std::int32_t company);

// The backup tool: COPIADESEGURANCA(name, pattern), non-zero when a usable backup was made.
using BackupTool = std::function<std::uint8_t(std::string_view name, std::string_view pattern)>;

// Copies "Servidor", "Usuário", "DataBase", "Senha" of tavolen.cfg to "Host", "User",
// "Database", "Password" of backup.cfg, in that order, an absent key as an empty value. The
// file is created readable and writable by its owner only, and an existing one is narrowed to
// that before the password is written. Returns false, with the reason in *error, when a key
// could not be written (the keys written before it stay written).
bool writeBackupSettings(std::string* error = nullptr);

// The backup command: writes backup.cfg, runs `tool` with backupName(company) and
// kBackupPattern and, when it returns non-zero, records today's day number under
// backupDateKey(company) in tavolen.cfg. Returns true when the backup was made (the caller then
// closes the frame); false leaves the recorded date as it was.
bool backupCommand(std::int32_t company, const BackupTool& tool);

// The day of the last recorded backup of `company`: nullopt when tavolen.cfg, the key or a
// valid date is missing (0 means never).
std::optional<platform::calendar::DayNumber> lastBackupDay(std::int32_t company);

// The reminder's question for a last backup on `last` (nullopt: none recorded) seen on `today`;
// nullopt when the backup is from today and nothing is asked. The distance in days is taken as a
// positive number, so a date in the future (clock set back) is counted the same way.
std::optional<std::string> reminderQuestion(std::optional<platform::calendar::DayNumber> last,
                                            platform::calendar::DayNumber today);

// The backup reminder: asks reminderQuestion() with caption kReminderCaption, the question icon,
// Yes and No; Yes runs backupCommand(). Returns true when a backup was made.
bool remind(std::int32_t company, const BackupTool& tool);

// True when the shutdown marker of the working folder can be opened for shared reading and
// writing, that is when a shutdown of all workstations is under way. The file is closed again.
bool shutdownUnderWay();

// Asks every workstation of the working folder to leave: writes Zerar = 1 in Tavolenp.ini, then
// creates VOAR.SYS (replacing an existing one) with one record holding the time of day as the
// clock number, left-aligned and padded with blanks. Returns false, with the reason in *error
// (a line for `tavolen shutdown`, in English), when the marker could not be created or its
// record written (the frame then stays open).
bool requestShutdown(std::string* error = nullptr);

// Ends a shutdown: removes VOAR.SYS from the working folder (a missing one is fine) and sets
// Zerar back to 0 on this workstation. Returns false, with the reason in *error, when the marker
// exists and cannot be removed.
bool clearShutdown(std::string* error = nullptr);

// What the exit routine reaches outside itself. Empty members do nothing.
struct ExitServices {
    BackupTool backup;                   // COPIADESEGURANCA
    std::function<void()> savePosition;  // GRAVAPOSICAO of the frame to tavolen.ini
    std::function<void()> logout;        // the "Logout Tavolen" log entry and the session's end
};

// The exit routine: without a shutdown under way and with a user logged in, the backup reminder;
// with the window opened, its position saved; with a user logged in, the logout entry. The frame
// is already leaving, so a backup made from the reminder closes nothing more.
void run(bool loggedIn, bool windowOpened, std::int32_t company, const ExitServices& services);

}  // namespace exit_routine
