// What tools may do with a native record file as a whole, without opening it as a RecordFile:
// read its stored declaration, its tables and notes, check its structure and its page checks,
// and bring it up to the program's declaration. For `tavolen rf`, the upgrade kit and the
// conversion; nothing here reads or writes records. The functions live in
// record_file_inspect.cpp; the driver itself is record_file_native.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record_file.h"

namespace platform::rf {

// The declaration stored with a closed native file's table; nullopt, with the error state set
// (kFileNotFound, kInvalidDataFile, kAccessDenied for a wrong owner password, ...), when it
// cannot be read. kFileAlreadyOpen when `file` is open.
std::optional<FileDecl> storedDeclaration(RecordFile& file);

// Brings a closed native file's table to the program's declaration when its stored declaration
// differs: fields are matched by name (case-insensitive), values converted to the new type when
// they fit exactly (otherwise blank/zero), new fields blank or zero, dropped fields gone; keys
// rebuilt. Runs in one transaction, with a copy of the original file kept beside it
// ("<file>.upgrading") until the conversion has committed, then removed. Returns true when the
// table now matches (converted or nothing to do); false with the error state set and the file
// unchanged otherwise.
bool upgradeNativeTable(RecordFile& file);

// The record tables a native file holds (for tools that look into a file without knowing its
// declaration); nullopt with the error state set when the file cannot be read. `owner` is the
// file's owner password, "" for none.
std::optional<std::vector<std::string>> nativeTables(const std::string& path,
                                                     const std::string& owner = {});

}  // namespace platform::rf

namespace platform::rf::native {

// Runs SQLite's structure check over the whole native file `name` (as a RecordFile names it:
// backslashes, any letter case; a "\!table" suffix is ignored, the check covers every table):
// PRAGMA integrity_check, or quick_check when `quick` (it skips comparing every index with its
// table, which makes it several times faster on a big file and still finds damaged pages and
// records). Uses a read-only connection of its own, so the file is never repaired or otherwise
// changed, and a file in a read-only folder can be checked. Returns the problems found, one
// line each, at most `limit` (SQLite stops looking there); an empty list means the structure
// is sound. A file that cannot be opened or read gives one line with SQLite's code and message.
std::vector<std::string> structureProblems(std::string_view name, bool quick, int limit = 100);

// The notes whole-file changes left in a native file (an upgrade says what it converted and
// where it kept the original), oldest first; nullopt with the error state set when the file
// cannot be read. `owner` as for nativeTables().
std::optional<std::vector<std::string>> fileNotes(const std::string& path,
                                                  const std::string& owner = {});

// How the pages of the native file `path` are checked (record_file_checksum.h): not at all (a
// file made before the checks, or without them), with the older check seeded with the page
// number only (a page copied from another file passes it), or with the file's own salt.
// nullopt with the error state set when the file cannot be read. `owner` as for nativeTables().
enum class PageCheckKind { None, Older, Salted };
std::optional<PageCheckKind> pageCheckKind(const std::string& path, const std::string& owner = {});

// The note the calling thread's last rf::upgradeNativeTable() left in its file, "" when that
// call converted no records (nothing to do, keys only, or a failure).
std::string lastUpgradeNote();

}  // namespace platform::rf::native
