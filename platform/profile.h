// Profile (INI) files with the semantics of Windows private-profile files: sections and keys
// matched ignoring case, a missing file or key reads as the default, writing one key keeps every
// other line byte for byte. Files are cp1252 (UTF-8 when an editor saved them so); the API speaks
// UTF-8. File-name mapping lives in path.h, text conversion in text.h; the file rules (encodings,
// line endings, locking, system folder) are written up in docs/text-encoding.md.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::profile {

// The folder that stands for the Windows folder: $TAVOLEN_SYSTEM_DIR when set and not empty,
// else ${XDG_CONFIG_HOME:-$HOME/.config}/tavolen. The folder is not created here.
std::filesystem::path systemFolder();

// Where a legacy profile-file name lives: "" is win.ini in the system folder; a name without any
// folder part goes into the system folder; backslashes become '/'; finally the name is matched
// case-insensitively against what exists (path::findCaseInsensitive).
std::filesystem::path resolve(std::string_view fileName);

// The value of `key` in `section`, or `defaultValue` when the file, the section or the key is
// missing or the file cannot be read. Sections and keys match ignoring case; blanks and tabs
// around keys and values are ignored; a value wholly enclosed in double (or single) quotes comes
// back without them; lines whose first non-blank character is ';' are comments; when a key occurs
// more than once, the first occurrence in the file wins.
std::string read(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view defaultValue);

// The keys and values of `section` in file order, read as `read` reads them (a repeated key is
// listed once, with its first value). Empty when the file or section is missing.
std::vector<std::pair<std::string, std::string>> readSection(std::string_view file,
                                                             std::string_view section);

struct WriteOptions {
    mode_t newFileMode = 0644;  // permission bits of a file created new, applied exactly (no
                                // umask); an existing file keeps its own
};

// Sets `key` in `section` to `value`, keeping every other line of the file as it was. The first
// line holding the key is replaced in place; a missing key goes after the last line of its
// section that is neither blank nor a comment; a missing section is appended at the end of the
// file. A missing file and folder are created. The file's own encoding and line endings are kept.
// Concurrent writers (threads or processes) of one file are serialised, and readers never see a
// half-written file.
// Returns false, with a message naming the file in *error (when given), and leaves the file
// untouched when: the section or key is empty or holds '=', ']' or a line break, or the key starts
// with ';' or '['; the value holds a line break; a text is not valid UTF-8 or cannot be written in
// the file's encoding (cp1252); or an I/O operation fails. On success *error is not touched.
bool write(std::string_view file, std::string_view section, std::string_view key,
           std::string_view value, const WriteOptions& options = {}, std::string* error = nullptr);

}  // namespace platform::profile
