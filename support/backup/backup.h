// The backup command of the utility library's stand-in, COPIADESEGURANCA: a pg_dump of the
// application database plus the record files of the data folder, written as one ustar archive
// that is checked before it takes its final name. It never puts the database password on a
// command line, in a message or in a file. The frame's side (copying tavolen.cfg into backup.cfg,
// recording the day of the last backup) lives in main/; the user's guide to the archive and its
// restore is docs/backup.md.
//
// Design notes
//  1. A finished backup is "<folder>/<name>-YYYYMMDD-HHMMSS.tar" and nothing else: a run creates
//     only "<that name without .tar>.dump.partial" (the dump) and "<that name>.partial" (the
//     archive being written) beside it, removes both on every way out of makeBackup, and gives
//     the archive its final name only after it was written, flushed to disk (fsync) and read
//     back in full. A run killed half-way leaves at most a ".partial" file, never a ".tar".
//  2. The archive holds "<name>.dump" (pg_dump's custom format, checked with pg_restore --list
//     before it is archived) and "dados/<file>" for each matched data file, in that order, each
//     member as it was read once from its source; the SHA-256 of each member taken while it is
//     written must equal the one read back from the finished archive.
//  3. makeBackup keeps no state between calls and shows nothing; COPIADESEGURANCA is the only
//     part that talks to the user (wait window and messages through platform/ui.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

// The settings the frame writes before every backup, in the working folder.
inline constexpr std::string_view kSettingsFile = "backup.cfg";
inline constexpr std::string_view kSettingsSection = "Backup";
// Where archives go when "Pasta" is not set: beside the working folder, like the data folder.
inline constexpr std::string_view kDefaultFolder = "../backup";
// The server's port when "Porta" is not set: the one tav00::connectFromConfig always uses.
inline constexpr std::string_view kDefaultPort = "5432";
// The caption of every message and of the wait window.
inline constexpr std::string_view kCaption = "Cópia de Segurança";
// The folder of the data files inside the archive.
inline constexpr std::string_view kDataMemberFolder = "dados/";

// What one backup needs to know. Built by readBackupSettings or by a caller of its own.
struct BackupSettings {
    std::string host;      // "Host": server name or address, or (starting with '/') the folder
                           //   of the server's socket, as tav00's "Servidor"
    std::string port;      // "Porta": 1..65535 written in digits
    std::string database;  // "Database"
    std::string user;      // "User"
    std::string password;  // "Password": reaches pg_dump only through its environment; may be
                           //   empty (then the usual PGPASSWORD/.pgpass lookup of the client)
    std::filesystem::path folder;         // where archives go ("Pasta", already resolved)
    std::filesystem::path workingFolder;  // the folder the file pattern is relative to
    std::filesystem::path source;         // the file the settings were read from, for messages;
                                          //   empty when the caller built them
};

// Reads section "Backup" of backup.cfg in `workingFolder` (the file name matched ignoring case;
// cp1252 or UTF-8, keys ignoring case): Host, User, Database, Password, Porta (default
// kDefaultPort) and Pasta (default kDefaultFolder; backslashes become '/', a relative folder is
// taken from `workingFolder`, and an existing folder is found in any letter case). Values are not
// checked here: makeBackup refuses blank or malformed ones. Returns nullopt, with a message in
// Portuguese in *error (when given), when the file does not exist.
std::optional<BackupSettings> readBackupSettings(const std::filesystem::path& workingFolder,
                                                 std::string* error = nullptr);

// Told about each stage of a backup as it starts. Stages, in order: the dump, its check, the dump
// into the archive, one per data file, the check of the archive; finally done == total.
class Progress {
  public:
    virtual ~Progress() = default;
    // `caption` says in Portuguese what is being done; `done` stages of `total` are finished.
    virtual void stage(std::string_view caption, int done, int total) = 0;
};

struct BackupResult {
    bool ok = false;                   // the archive exists under its final name and was checked
    std::filesystem::path archive;     // its path when ok; empty otherwise
    std::vector<std::string> members;  // member names in archive order when ok
    std::string error;                 // when !ok: what failed, in Portuguese, "|" between lines
};

// Makes one backup named `name` ("tavolen_000001": letters, digits, '_', '-' and '.', not
// starting with '.') of the database in `settings` and of the data files matched by `pattern`
// (Windows or Linux separators, relative to settings.workingFolder; '*' and '?' only in its last
// component, matched ignoring case). A pattern whose folder does not exist matches nothing; the
// archive then holds the dump alone. Beside each matched file its database journal
// ("<file>-wal", "<file>-journal") is archived too when present, since the record files keep
// committed data there until they are closed.
//
// The backup folder is created with its parents (mode 0700) when missing. pg_dump and
// pg_restore are found by findClientProgram. On failure returns ok == false with the reason and
// leaves no file behind (note 1) except folders it created. Never throws for bad input or a
// failing system call; `progress` may be null.
BackupResult makeBackup(const BackupSettings& settings, std::string_view name,
                        std::string_view pattern, Progress* progress = nullptr);

// The utility library's entry, called by the frame on its thread with the backup name and the
// file pattern ("..\dados\*.tps"). Reads backup.cfg of the current folder, shows a wait window
// while makeBackup runs, then a message saying where the archive went (information icon) or
// what failed (error icon), both with caption kCaption. Returns 1 only when makeBackup succeeded,
// else 0.
std::uint8_t COPIADESEGURANCA(std::string_view name, std::string_view pattern);

// ---- Lower-level pieces, for tests and the command line -----------------------------------------

// The PostgreSQL client program `program` ("pg_dump"): the first executable of that name in the
// folders of `searchPath` (a PATH value, ':'-separated; an empty entry means none), else
// `versionsFolder`/<version>/bin/`program` of the highest version (versions compared as numbers,
// "15" above "9.6"). Empty when there is none.
std::filesystem::path findClientProgram(std::string_view program, std::string_view searchPath,
                                        const std::filesystem::path& versionsFolder);

// The same with $PATH and /usr/lib/postgresql.
std::filesystem::path findClientProgram(std::string_view program);

// The files `pattern` matches, as makeBackup takes them: regular files only (symbolic links
// followed), each followed by its journals, sorted by name in byte order. A missing folder gives
// an empty list. Returns nullopt with the reason in *error for a pattern with no file name, with
// wildcards before its last '/', or whose folder exists but cannot be listed or is not a folder.
std::optional<std::vector<std::filesystem::path>> matchDataFiles(
    const std::filesystem::path& workingFolder, std::string_view pattern,
    std::string* error = nullptr);

// One member of an archive as readArchive found it.
struct ArchiveMember {
    std::string name;                        // as stored (at most 100 bytes)
    std::uint64_t size = 0;                  // bytes of data
    std::array<unsigned char, 32> sha256{};  // of its data
};

// Reads an archive written by makeBackup from start to end: every header's checksum, ustar magic
// and regular-file type, every member's data and zero padding, the two zero blocks that end it,
// and nothing but zero blocks after them. Returns the members in order, or nullopt with the
// reason in *error (when given) at the first thing that is not so.
std::optional<std::vector<ArchiveMember>> readArchive(const std::filesystem::path& archive,
                                                      std::string* error = nullptr);

}  // namespace backup
