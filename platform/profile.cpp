// Reading and writing profile (INI) files; the contract is in profile.h, the file rules in
// docs/text-encoding.md. This unit must never rewrite a line it was not asked to change, and a
// failed write must leave the old file in place: the new content always goes to a temporary file
// that is renamed over the target only once it is complete on disk.
//
// Design notes
//  1. A file is decoded once into a Document: UTF-8 lines, each keeping its own terminator, plus
//     the file's encoding, byte-order mark and line-ending style. Decoding and encoding back is
//     the identity on the bytes (cp1252 <-> UTF-8 round-trips every byte), so untouched lines
//     come back byte for byte.
//  2. One parser (parseLine) classifies lines for both reading and writing, so a key that `read`
//     finds is the key `write` replaces.
//  3. Writers of one file are serialised by an exclusive flock() on its folder, held from before
//     the file is read until after the rename (write). Locking the folder rather than the file is
//     what makes this work with rename: a lock on the file would stay on the old inode.
//     Readers take no lock: rename() swaps the whole file atomically.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/path.h"
#include "platform/text.h"

namespace platform::profile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

enum class Encoding { kCp1252, kUtf8 };

struct Document {
    Encoding encoding = Encoding::kCp1252;  // how the file's bytes are to be written back
    bool bom = false;                       // the file starts with a UTF-8 byte-order mark
    std::string eol = "\n";                 // terminator for lines this unit adds
    std::vector<std::string> lines;         // UTF-8 text, each with its own terminator (the last
                                            // line may have none)
};

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

struct ParsedLine {
    LineKind kind = LineKind::kOther;
    std::string name;   // section name or key, trimmed
    std::string value;  // value of a key line, trimmed and unquoted
};

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string_view withoutTerminator(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool hasTerminator(std::string_view line) {
    return !line.empty() && line.back() == '\n';
}

bool isQuoted(std::string_view v) {
    return v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'');
}

ParsedLine parseLine(std::string_view rawLine) {
    const std::string_view line = trim(withoutTerminator(rawLine));
    ParsedLine parsed;
    if (line.empty()) {
        parsed.kind = LineKind::kBlank;
    } else if (line.front() == ';') {
        parsed.kind = LineKind::kComment;
    } else if (line.front() == '[') {
        // A header without ']' still opens a section, so the keys under a damaged header are
        // not taken for keys of the section before it.
        parsed.kind = LineKind::kSection;
        const std::size_t close = line.find(']');
        parsed.name = trim(line.substr(1, close == std::string_view::npos ? close : close - 1));
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
        parsed.kind = LineKind::kKey;
        parsed.name = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (isQuoted(value)) {
            value = value.substr(1, value.size() - 2);
        }
        parsed.value = value;
    }
    return parsed;
}

// Decides the encoding (see docs/text-encoding.md): UTF-8 when the bytes after an optional BOM
// are well-formed UTF-8 and there is a BOM or some non-ASCII byte; cp1252 otherwise (a pure ASCII
// file is cp1252, so characters added later are written the legacy way).
Document decode(std::string_view bytes) {
    Document doc;
    const bool bom = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
    const std::string_view body = bom ? bytes.substr(kUtf8Bom.size()) : bytes;
    const bool nonAscii = std::any_of(body.begin(), body.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    std::string text;
    if ((bom || nonAscii) && text::isValidUtf8(body)) {
        doc.encoding = Encoding::kUtf8;
        doc.bom = bom;
        text = body;
    } else {
        text = text::fromCp1252(bytes);
    }
    const std::size_t firstNewline = text.find('\n');
    if (firstNewline != std::string::npos && firstNewline > 0 && text[firstNewline - 1] == '\r') {
        doc.eol = "\r\n";
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t newline = text.find('\n', pos);
        const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        doc.lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return doc;
}

// The file's bytes, or nullopt when a character cannot be written in the file's encoding.
std::optional<std::string> encode(const Document& doc) {
    std::string text;
    for (const std::string& line : doc.lines) {
        text += line;
    }
    if (doc.encoding == Encoding::kUtf8) {
        return doc.bom ? std::string(kUtf8Bom) + text : text;
    }
    return text::toCp1252(text);
}

// The bytes of the file at `p`; nullopt when it is missing or cannot be read (a folder in its
// place among them: the stream opens a folder and then throws on the first read).
std::optional<std::string> readWholeFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    try {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

// Calls `onKey(name, value)` for every key line of every occurrence of `section`, in file order.
template <typename OnKey>
void forEachKey(const Document& doc, std::string_view section, OnKey onKey) {
    const std::string wanted = text::foldCase(trim(section));
    bool inSection = false;
    for (const std::string& line : doc.lines) {
        ParsedLine parsed = parseLine(line);
        if (parsed.kind == LineKind::kSection) {
            inSection = text::foldCase(parsed.name) == wanted;
        } else if (inSection && parsed.kind == LineKind::kKey) {
            onKey(parsed.name, parsed.value);
        }
    }
}

std::optional<Document> load(std::string_view file) {
    const auto bytes = readWholeFile(resolve(file));
    if (!bytes) {
        return std::nullopt;
    }
    return decode(*bytes);
}

// The text written for a value: quoted when reading it back would otherwise strip something
// (surrounding blanks or tabs, or one pair of enclosing quotes).
std::string valueText(std::string_view value) {
    const bool needsQuotes =
        !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                           value.back() == '\t' || isQuoted(value));
    return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

// Puts `key=value` into the document (see write() for where).
void setKey(Document& doc, std::string_view section, std::string_view key, std::string_view value) {
    const std::string wantedSection = text::foldCase(section);
    const std::string wantedKey = text::foldCase(key);
    const std::string newLine = std::string(key) + "=" + valueText(value);

    std::optional<std::size_t> firstHeader;  // header line of the section's first occurrence
    std::size_t insertAfter = 0;  // last line of that occurrence neither blank nor comment
    bool inSection = false;
    bool inFirstOccurrence = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine parsed = parseLine(doc.lines[i]);
        if (parsed.kind == LineKind::kSection) {
            inSection = text::foldCase(parsed.name) == wantedSection;
            inFirstOccurrence = inSection && !firstHeader;
            if (inFirstOccurrence) {
                firstHeader = i;
                insertAfter = i;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (parsed.kind == LineKind::kKey && text::foldCase(parsed.name) == wantedKey) {
            const std::string_view line = doc.lines[i];
            const std::string_view content = withoutTerminator(line);
            doc.lines[i] = newLine + std::string(line.substr(content.size()));
            return;
        }
        // A comment after the last key usually introduces what follows, so it is not counted.
        if (inFirstOccurrence && parsed.kind != LineKind::kBlank &&
            parsed.kind != LineKind::kComment) {
            insertAfter = i;
        }
    }

    if (!doc.lines.empty() && !hasTerminator(doc.lines.back())) {
        doc.lines.back() += doc.eol;
    }
    if (firstHeader) {
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1,
                         newLine + doc.eol);
        return;
    }
    if (!doc.lines.empty() && parseLine(doc.lines.back()).kind != LineKind::kBlank) {
        doc.lines.push_back(doc.eol);
    }
    doc.lines.push_back("[" + std::string(section) + "]" + doc.eol);
    doc.lines.push_back(newLine + doc.eol);
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

std::string systemError(const std::string& what, const fs::path& p, int err) {
    return what + " " + quoted(p) + ": " + std::strerror(err);
}

// Checks a section or key name; returns the complaint, or "" when the name is acceptable.
std::string badName(std::string_view name, std::string_view what) {
    if (name.empty()) {
        return std::string(what) + " is empty";
    }
    if (name.find_first_of("=]\r\n") != std::string_view::npos) {
        return std::string(what) + " '" + std::string(name) + "' holds '=', ']' or a line break";
    }
    if (!text::isValidUtf8(name)) {
        return std::string(what) + " is not valid UTF-8";
    }
    return {};
}

// Closes a descriptor when it goes out of scope (closing the folder's descriptor releases the
// lock).
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the target under the lock. Returns false with *error set on a failure other than the file
// not existing; *existing stays empty when there is no file.
bool readTarget(const fs::path& target, std::optional<std::string>* existing, struct stat* st,
                std::string* error) {
    FdGuard in{::open(target.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = systemError("cannot open profile file", target, errno);
        return false;
    }
    if (::fstat(in.fd, st) != 0) {
        *error = systemError("cannot examine profile file", target, errno);
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        *error = "cannot write profile file " + quoted(target) + ": not a regular file";
        return false;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = systemError("cannot read profile file", target, errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    *existing = std::move(bytes);
    return true;
}

// Writes `bytes` to a temporary file beside `target` and renames it over the target. On failure
// the temporary file is removed and the target is untouched.
bool replaceFile(const fs::path& target, std::string_view bytes, mode_t mode,
                 const struct stat* owner, std::string* error) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    FdGuard out{::mkstemp(temp.data())};
    if (out.fd < 0) {
        *error = systemError("cannot create a temporary file to write profile file", target, errno);
        return false;
    }
    const auto fail = [&](const char* what) {
        *error = systemError(what, target, errno);
        ::unlink(temp.c_str());
        return false;
    };
    if (!writeAll(out.fd, bytes)) {
        return fail("cannot write profile file");
    }
    if (::fsync(out.fd) != 0) {
        return fail("cannot flush profile file");
    }
    if (::fchmod(out.fd, mode) != 0) {
        return fail("cannot set the permissions of profile file");
    }
    if (owner != nullptr && ::fchown(out.fd, owner->st_uid, owner->st_gid) != 0 &&
        ::fchown(out.fd, static_cast<uid_t>(-1), owner->st_gid) != 0) {
        // Best effort: only a privileged process may give a file to another owner. The group
        // can be kept by any member of it, which is what others sharing the file (a working
        // folder of a site's group) need to go on reading it; when even that fails, the file is
        // still ours to use.
    }
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
        return fail("cannot write profile file");
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail("cannot replace profile file");
    }
    return true;
}

}  // namespace

fs::path systemFolder() {
    if (const char* dir = std::getenv("TAVOLEN_SYSTEM_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        return fs::path(config) / "tavolen";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / ".config" / "tavolen";
}

fs::path resolve(std::string_view fileName) {
    const std::string name = path::fromWindows(fileName);
    if (name.empty()) {
        return path::findCaseInsensitive(systemFolder() / "win.ini");
    }
    if (name.find('/') == std::string::npos) {
        return path::findCaseInsensitive(systemFolder() / name);
    }
    return path::findCaseInsensitive(name);
}

std::string read(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view defaultValue) {
    const auto doc = load(file);
    if (!doc) {
        return std::string(defaultValue);
    }
    const std::string wantedKey = text::foldCase(trim(key));
    std::optional<std::string> found;
    forEachKey(*doc, section, [&](const std::string& name, const std::string& value) {
        if (!found && text::foldCase(name) == wantedKey) {
            found = value;
        }
    });
    return found ? *found : std::string(defaultValue);
}

std::vector<std::pair<std::string, std::string>> readSection(std::string_view file,
                                                             std::string_view section) {
    std::vector<std::pair<std::string, std::string>> entries;
    const auto doc = load(file);
    if (!doc) {
        return entries;
    }
    std::vector<std::string> seen;  // folded keys already listed
    forEachKey(*doc, section, [&](const std::string& name, const std::string& value) {
        std::string folded = text::foldCase(name);
        if (std::find(seen.begin(), seen.end(), folded) == seen.end()) {
            seen.push_back(std::move(folded));
            entries.emplace_back(name, value);
        }
    });
    return entries;
}

bool write(std::string_view file, std::string_view section, std::string_view key,
           std::string_view value, const WriteOptions& options, std::string* error) {
    std::string message;
    const bool ok = [&] {
        fs::path target = resolve(file);
        const std::string_view sectionName = trim(section);
        const std::string_view keyName = trim(key);
        std::string complaint = badName(sectionName, "section name");
        if (complaint.empty()) {
            complaint = badName(keyName, "key");
        }
        if (complaint.empty() && (keyName.front() == ';' || keyName.front() == '[')) {
            complaint = "key '" + std::string(keyName) + "' starts with ';' or '['";
        }
        if (complaint.empty() && value.find_first_of("\r\n") != std::string_view::npos) {
            complaint = "value of key '" + std::string(keyName) + "' holds a line break";
        }
        if (complaint.empty() && !text::isValidUtf8(value)) {
            complaint = "value of key '" + std::string(keyName) + "' is not valid UTF-8";
        }
        if (!complaint.empty()) {
            message = "cannot write profile file " + quoted(target) + ": " + complaint;
            return false;
        }

        // Write through a symbolic link to the file it names, so the link stays a link.
        std::error_code ec;
        if (fs::is_symlink(target, ec)) {
            target = fs::weakly_canonical(target, ec);
            if (ec) {
                message = "cannot follow profile file link " + quoted(target) + ": " + ec.message();
                return false;
            }
        }
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        fs::create_directories(folder, ec);
        if (ec) {
            message =
                "cannot create the folder of profile file " + quoted(target) + ": " + ec.message();
            return false;
        }
        FdGuard lock{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (lock.fd < 0) {
            message = systemError("cannot open the folder of profile file", target, errno);
            return false;
        }
        while (::flock(lock.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                message = systemError("cannot lock the folder of profile file", target, errno);
                return false;
            }
        }
        // Another writer may have created the file, under another letter case, while we waited.
        target = path::findCaseInsensitive(target);

        std::optional<std::string> existing;
        struct stat st {};
        if (!readTarget(target, &existing, &st, &message)) {
            return false;
        }
        Document doc = existing ? decode(*existing) : Document{};
        if (doc.encoding == Encoding::kCp1252) {
            for (const std::string_view field : {sectionName, keyName, value}) {
                std::size_t bad = 0;
                if (!text::toCp1252(field, &bad)) {
                    message = "cannot write profile file " + quoted(target) + ": '" +
                              text::cut(field.substr(bad), 1) +
                              "' cannot be written in the file's encoding (cp1252)";
                    return false;
                }
            }
        }
        setKey(doc, sectionName, keyName, value);
        const auto bytes = encode(doc);
        if (!bytes) {  // cannot happen after the checks above; refuse rather than lose data
            message = "cannot write profile file " + quoted(target) + ": cannot encode its text";
            return false;
        }
        if (existing && *existing == *bytes) {
            return true;
        }
        const mode_t mode = existing ? (st.st_mode & 07777) : options.newFileMode;
        if (!replaceFile(target, *bytes, mode, existing ? &st : nullptr, &message)) {
            return false;
        }
        // Make the rename itself durable; the content already is, so a failure here is not
        // reported.
        ::fsync(lock.fd);
        return true;
    }();
    if (!ok && error != nullptr) {
        *error = message;
    }
    return ok;
}

}  // namespace platform::profile
