// The backup command (see backup.h for the design notes): settings, the data-file pattern, the
// pg_dump and pg_restore children with their output captured, the ustar writer and reader, and
// the wait window of COPIADESEGURANCA. It must not show anything from makeBackup, start a shell,
// or hand the password to anything but pg_dump's environment. The restore guide for users is
// docs/backup.md; the frame that calls COPIADESEGURANCA is in main/.
#include "support/backup/backup.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "platform/calendar.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/sql.h"
#include "platform/text.h"
#include "platform/ui.h"

extern char** environ;

namespace backup {

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

// ---- Constants ----------------------------------------------------------------------------------

constexpr std::size_t kBlock = 512;      // the ustar block: headers and data padding
constexpr std::size_t kNameField = 100;  // bytes of a header's name field
constexpr std::uint64_t kMaxMemberSize = 077777777777ULL;  // 11 octal digits: 8 GiB - 1
// Bytes moved per read or write when copying members and reading them back. Large enough that
// system calls cost nothing next to the disk; a bigger buffer gains nothing measurable and is
// held for the whole run.
constexpr std::size_t kCopyBufferBytes = std::size_t{1} << 20;
// The most of a child's standard output and error that is kept. pg_dump's messages are a few
// lines; pg_restore's list of a large database runs to a few hundred kilobytes, and only
// whether it lists anything matters.
constexpr std::size_t kMaxCapturedOutput = std::size_t{1} << 20;
// Lines of a child's error output put into a message box; more would not fit the screen.
constexpr std::size_t kMaxMessageLines = 15;
// Seconds pg_dump may spend reaching the server before it gives up. A host that silently drops
// packets would otherwise keep the frame waiting for minutes; a PGCONNECT_TIMEOUT of the user's
// own is kept.
constexpr std::string_view kConnectTimeoutSeconds = "30";
// Where Debian-style installations keep each PostgreSQL version's programs.
constexpr std::string_view kVersionsFolder = "/usr/lib/postgresql";

// ---- Texts --------------------------------------------------------------------------------------

// A system error in the words the user sees: the usual ones in Portuguese, others as the system
// gives them.
std::string systemText(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return "não há espaço livre no disco";
        case EACCES:
        case EPERM:
            return "permissão negada";
        case ENOENT:
            return "não existe";
        case EROFS:
            return "o disco só permite leitura";
        default:
            return std::generic_category().message(err);
    }
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Program output as message lines: blanks trimmed, empty lines dropped, "|" between lines, at
// most kMaxMessageLines lines.
std::string messageLinesOf(std::string_view output) {
    std::string result;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty()) {
            continue;
        }
        if (lines == kMaxMessageLines) {
            result += "|...";
            break;
        }
        if (lines++ > 0) {
            result += '|';
        }
        result += line;
    }
    return result;
}

// ---- Child processes with their output captured -------------------------------------------------
//
// platform::process::run lets a child write to our own standard error and cannot hand back what
// it wrote; pg_dump's message is the only useful explanation of a failed dump, so children here
// are started with pipes of their own. Same rules as process::run: no shell, argv as given.

struct ChildOutput {
    bool started = false;  // the program was started and waited for
    int exitCode = -1;     // its exit code; 128 + signal when it was killed
    std::string out;       // standard output, the first kMaxCapturedOutput bytes
    std::string err;       // standard error, likewise
    std::string error;     // why it could not be started or waited for; "" otherwise
};

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closes the descriptor and reports the error close() gave (0 when none): a write-back error
    // of a network file system may only show here.
    int closeChecked() {
        int rc = 0;
        if (fd_ >= 0) {
            rc = ::close(fd_) == 0 ? 0 : errno;
            fd_ = -1;
        }
        return rc;
    }

  private:
    int fd_ = -1;
};

// How often a long child run calls its `waiting` callback (a dump of a large database takes
// minutes; the wait window must keep painting meanwhile).
constexpr int kWaitingIntervalMs = 200;

// Starts `argv[0]` (a path) with our environment plus `environment` (added or replacing), its
// standard input from /dev/null and its standard output and error into pipes, reads both until
// the child closes them and waits for it; `waiting` (when set) is called about every
// kWaitingIntervalMs while the child is silent. Never throws.
ChildOutput runCaptured(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& environment,
                        const std::function<void()>& waiting = {}) {
    ChildOutput result;
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    std::map<std::string, std::string> overrides(environment.begin(), environment.end());
    std::vector<std::string> envStrings;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        if (!overrides.contains(std::string(item.substr(0, item.find('='))))) {
            envStrings.emplace_back(item);
        }
    }
    for (const auto& [name, value] : overrides) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> env;
    for (std::string& item : envStrings) {
        env.push_back(item.data());
    }
    env.push_back(nullptr);

    // Close-on-exec, so that children other threads start meanwhile do not inherit the write
    // ends and keep the pipes open after ours has ended.
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = "cannot create a pipe: " + std::generic_category().message(errno);
        return result;
    }
    Fd outRead(outPipe[0]);
    Fd outWrite(outPipe[1]);
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = "cannot create a pipe: " + std::generic_category().message(errno);
        return result;
    }
    Fd errRead(errPipe[0]);
    Fd errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    outWrite.reset();
    errWrite.reset();
    if (rc != 0) {
        result.error = "cannot start " + argv.front() + ": " + std::generic_category().message(rc);
        return result;
    }

    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openPipes = 2;
    char buffer[8192];
    while (openPipes > 0) {
        const int ready = poll(fds, 2, waiting ? kWaitingIntervalMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // closing our ends below makes the child end too (SIGPIPE)
        }
        if (ready == 0) {
            waiting();
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string& sink = *sinks[i];
                std::size_t room = kMaxCapturedOutput - std::min(sink.size(), kMaxCapturedOutput);
                sink.append(buffer, std::min(static_cast<std::size_t>(n), room));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    outRead.reset();
    errRead.reset();

    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        result.error =
            "cannot wait for " + argv.front() + ": " + std::generic_category().message(errno);
        return result;
    }
    result.started = true;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
        result.error = argv.front() + " was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

// ---- Files --------------------------------------------------------------------------------------

// Writes all of `data`; false with errno set on failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 with errno set on failure.
ssize_t readFull(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Creates `folder` and any missing parent with mode 0700 (exactly, whatever the umask: the
// archives hold the whole company's data). Existing folders keep their mode. Returns the
// folder's canonical path, or nullopt with the reason in *error.
std::optional<fs::path> ensureFolder(const fs::path& folder, std::string* error) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) {
        *error = "A pasta da cópia de segurança " + inQuotes(folder.string()) +
                 " não é válida: " + ec.message();
        return std::nullopt;
    }
    fs::path current;
    for (const fs::path& part : absolute) {
        current /= part;
        if (part == absolute.root_path() || part == absolute.root_directory() || part == "." ||
            part == ".." || part.empty()) {
            continue;
        }
        struct stat st;
        if (::stat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                continue;
            }
            *error = "Não foi possível criar a pasta da cópia de segurança " + absolute.string() +
                     ":|" + current.string() + " não é uma pasta.";
            return std::nullopt;
        }
        int err = errno;
        if (err == ENOENT) {
            if (::mkdir(current.c_str(), 0700) == 0) {
                ::chmod(current.c_str(), 0700);
                continue;
            }
            err = errno;
            if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;  // made meanwhile by another run
            }
        }
        *error = "Não foi possível criar a pasta da cópia de segurança " + absolute.string() +
                 ":|" + current.string() + ": " + systemText(err) + ".";
        return std::nullopt;
    }
    fs::path canonical = fs::canonical(absolute, ec);
    if (ec) {
        *error = "Não foi possível usar a pasta da cópia de segurança " + absolute.string() + ":|" +
                 ec.message() + ".";
        return std::nullopt;
    }
    return canonical;
}

// Renames `from` to `to` unless `to` exists; 0 or the errno. A file system that cannot refuse
// to replace in the rename itself gets a hard link instead, and one without hard links a check
// just before the rename (two runs finishing the same second on such a file system is the only
// gap left).
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) {
        return EEXIST;
    }
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        return EEXIST;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Flushes a folder's entries (a rename is only durable once its folder is). Failures are
// ignored: some file systems do not sync folders, and the archive itself is already on disk.
void syncFolder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// ---- Data-file pattern --------------------------------------------------------------------------

// Index just after the character starting at `i` of UTF-8 text (ill-formed bytes count one each).
std::size_t nextCharacter(std::string_view text, std::size_t i) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

// Whether `text` matches `pattern`: '*' any run of characters, '?' exactly one character,
// anything else itself. Both are folded by the caller for matching ignoring case.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t = nextCharacter(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            starText = nextCharacter(text, starText);
            t = starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// ---- SHA-256 ------------------------------------------------------------------------------------

using Digest = std::array<unsigned char, 32>;

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void update(const char* data, std::size_t size) {
        if (ok_ && size > 0) {
            ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
        }
    }
    // The digest, or nullopt when the library failed at any point.
    std::optional<Digest> finish() {
        Digest digest{};
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 ||
            length != digest.size()) {
            return std::nullopt;
        }
        return digest;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;  // the running digest
    bool ok_ = false;                        // no OpenSSL call has failed
};

// ---- ustar headers ------------------------------------------------------------------------------

using Block = std::array<char, kBlock>;

// Field offsets and widths of a POSIX ustar header.
struct Field {
    std::size_t offset;
    std::size_t width;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kTypeflag{156, 1};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};

// Writes `value` as width-1 octal digits and a NUL; false when it does not fit.
bool putOctal(Block& block, Field field, std::uint64_t value) {
    const std::size_t digits = field.width - 1;
    char* out = block.data() + field.offset;
    for (std::size_t i = digits; i-- > 0;) {
        out[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    out[digits] = '\0';
    return value == 0;
}

// An octal field as readers accept it: optional leading blanks, at least one octal digit, then
// only NULs or blanks. Nullopt for anything else.
std::optional<std::uint64_t> getOctal(const Block& block, Field field) {
    std::string_view text(block.data() + field.offset, field.width);
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) {
        value = value * 8 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (digits == 0) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (text[i] != '\0' && text[i] != ' ') {
            return std::nullopt;
        }
    }
    return value;
}

// The header checksum: the sum of all bytes as unsigned, the checksum field counted as blanks.
std::uint64_t checksumOf(const Block& block) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        bool inChecksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width;
        sum += inChecksum ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(block[i]);
    }
    return sum;
}

std::uint64_t paddedSize(std::uint64_t size) {
    return (size + kBlock - 1) / kBlock * kBlock;
}

// The header of a regular file. The caller has checked the name (at most 100 bytes) and the
// size (at most kMaxMemberSize). Owner ids too large for the field are stored as 0.
Block makeHeader(std::string_view name, std::uint64_t size, mode_t mode, uid_t uid, gid_t gid,
                 std::int64_t mtime) {
    Block block{};
    std::memcpy(block.data() + kName.offset, name.data(), std::min(name.size(), kName.width));
    putOctal(block, kMode, mode & 07777);
    if (!putOctal(block, kUid, uid)) {
        putOctal(block, kUid, 0);
    }
    if (!putOctal(block, kGid, gid)) {
        putOctal(block, kGid, 0);
    }
    putOctal(block, kSize, size);
    putOctal(block, kMtime, mtime > 0 ? static_cast<std::uint64_t>(mtime) : 0);
    block[kTypeflag.offset] = '0';
    std::memcpy(block.data() + kMagic.offset, "ustar", 6);  // with its NUL
    std::memcpy(block.data() + kVersion.offset, "00", 2);
    // Six digits, NUL, blank: the form every tar writes and reads.
    std::uint64_t sum = checksumOf(block);
    char* out = block.data() + kChecksum.offset;
    for (std::size_t i = 6; i-- > 0;) {
        out[i] = static_cast<char>('0' + (sum & 7));
        sum >>= 3;
    }
    out[6] = '\0';
    out[7] = ' ';
    return block;
}

bool isZero(const char* data, std::size_t size) {
    return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

// ---- The wait window ----------------------------------------------------------------------------

constexpr int kStageText = 1;
constexpr int kProgressBar = 2;

ui::WindowLayout waitLayout() {
    ui::WindowLayout layout;
    layout.title = std::string(kCaption);
    layout.width = 260;
    layout.height = 43;
    layout.controls = {
        ui::text(kStageText, "", 11, 9, 236, 10),
        ui::progressBar(kProgressBar, 0, 1, 10, 29, 238, 8),
    };
    return layout;
}

// Shows the stages of makeBackup in a wait window, opened at the first stage and closed by
// close() or destruction.
class WaitProgress final : public Progress {
  public:
    void stage(std::string_view caption, int done, int total) override {
        if (!wait_) {
            wait_ = ui::current().showWait(waitLayout());
        }
        if (total != total_) {
            total_ = total;
            wait_->setRange(kProgressBar, 0, total);
        }
        wait_->setText(kStageText, caption);
        wait_->setProgress(kProgressBar, done);
    }
    void close() { wait_.reset(); }

  private:
    std::unique_ptr<ui::WaitWindow> wait_;  // the shown window; null before the first stage
    int total_ = -1;                        // the progress bar's range as set
};

// ---- One run of makeBackup ----------------------------------------------------------------------

// What was written for one member, to be compared with what is read back.
struct WrittenMember {
    std::string name;
    std::uint64_t size = 0;
    Digest sha256{};
};

class BackupRun {
  public:
    BackupRun(const BackupSettings& settings, std::string_view name, std::string_view pattern,
              Progress* progress)
        : settings_(settings), name_(name), pattern_(pattern), progress_(progress) {}

    // Removes what a failed run wrote (note 1).
    ~BackupRun() {
        for (const fs::path& partial : {dumpPartial_, archivePartial_}) {
            if (!partial.empty()) {
                ::unlink(partial.c_str());
            }
        }
    }
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    BackupResult run() {
        if (!checkSettings() || !checkName() || !findFiles() || !findPrograms()) {
            return std::move(result_);
        }
        stages_ = 4 + static_cast<int>(files_.size());
        stage("Conectando ao servidor de banco de dados...", 0);
        if (!checkConnection() || !prepareFolder()) {
            return std::move(result_);
        }
        stage("Copiando o banco de dados " + inQuotes(settings_.database) + "...", 0);
        if (!dump()) {
            return std::move(result_);
        }
        stage("Conferindo a cópia do banco de dados...", 1);
        if (!checkDump() || !writeArchive() || !checkArchive() || !publish()) {
            return std::move(result_);
        }
        ::unlink(dumpPartial_.c_str());
        dumpPartial_.clear();
        stage("Cópia de segurança concluída.", stages_);
        result_.ok = true;
        result_.archive = finalPath_;
        for (const WrittenMember& member : written_) {
            result_.members.push_back(member.name);
        }
        return std::move(result_);
    }

  private:
    bool fail(std::string message) {
        result_.error = std::move(message);
        return false;
    }

    // Tells the stage that starts now; repeatStage() tells it again (a wait window repaints).
    void repeatStage() { stage(std::string(lastCaption_), lastDone_); }
    void stage(const std::string& caption, int done) {
        lastCaption_ = caption;
        lastDone_ = done;
        if (progress_) {
            progress_->stage(caption, done, stages_);
        }
    }

    // Blank values would let the client library fall back to its own defaults (PGHOST, the
    // user's login name): the backup must be of the database the settings name or of none.
    bool checkSettings() {
        const std::string where = settings_.source.empty()
                                      ? std::string(" da cópia de segurança")
                                      : " da seção [" + std::string(kSettingsSection) + "] de " +
                                            settings_.source.string();
        const std::pair<std::string_view, const std::string*> required[] = {
            {"Database", &settings_.database},
            {"Host", &settings_.host},
            {"User", &settings_.user}};
        for (const auto& [key, value] : required) {
            if (value->empty()) {
                return fail("A configuração " + inQuotes(key) + where +
                            " está em branco.|Configure o banco de dados em tavolen.cfg e tente "
                            "de novo.");
            }
        }
        const std::string& port = settings_.port;
        const bool digits =
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        const std::int64_t number = digits ? platform::text::wholeNumber(port).value_or(0) : 0;
        if (number < 1 || number > 65535) {
            return fail("A porta " + inQuotes(port) + where +
                        " não é válida (um número de 1 a 65535).");
        }
        return true;
    }

    // The name becomes part of file names and of the dump's member name, so it is kept to
    // characters that are safe everywhere, and short enough for "<name>.dump" to fit a header.
    bool checkName() {
        bool valid = !name_.empty() && name_.size() + 5 <= kNameField && name_.front() != '.' &&
                     name_.front() != '-' && std::all_of(name_.begin(), name_.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                     });
        if (!valid) {
            return fail("O nome da cópia de segurança " + inQuotes(name_) +
                        " não é válido: use até 95 caracteres entre letras sem acento, "
                        "algarismos, '_', '-' e '.'.");
        }
        return true;
    }

    // Matched before anything is dumped, so that a data file the archive cannot hold stops the
    // run before the slow part.
    bool findFiles() {
        std::string error;
        std::optional<std::vector<fs::path>> files =
            matchDataFiles(settings_.workingFolder, pattern_, &error);
        if (!files) {
            return fail(std::move(error));
        }
        files_ = std::move(*files);
        for (const fs::path& file : files_) {
            const std::string member = std::string(kDataMemberFolder) + file.filename().string();
            if (member.size() > kNameField) {
                return fail("O nome do arquivo de dados " + inQuotes(file.filename().string()) +
                            " é longo demais para a cópia de segurança (no máximo " +
                            std::to_string(kNameField - kDataMemberFolder.size()) +
                            " bytes).|Renomeie o arquivo e tente de novo.");
            }
        }
        return true;
    }

    bool findPrograms() {
        pgDump_ = findClientProgram("pg_dump");
        pgRestore_ = findClientProgram("pg_restore");
        for (const auto& [program, path] :
             {std::pair<const char*, const fs::path*>{"pg_dump", &pgDump_},
              {"pg_restore", &pgRestore_}}) {
            if (path->empty()) {
                return fail(std::string("O programa ") + program +
                            " do PostgreSQL não foi encontrado (procurado no PATH e em " +
                            std::string(kVersionsFolder) +
                            "/<versão>/bin).|Instale o cliente do PostgreSQL e tente de novo.");
            }
        }
        return true;
    }

    // Connecting first gives a clear message for the commonest failure (server down, wrong
    // settings, wrong password) before any file is made. The password goes to libpq in memory.
    bool checkConnection() {
        platform::sql::ConnectionSettings connection;
        connection.host = settings_.host;
        connection.port = settings_.port;
        connection.database = settings_.database;
        connection.user = settings_.user;
        connection.password = settings_.password;
        platform::sql::Connection probe;
        platform::sql::Status status = probe.open(connection);
        if (!status) {
            return fail("Não foi possível conectar ao banco de dados " +
                        inQuotes(settings_.database) + " no servidor " + inQuotes(settings_.host) +
                        " (porta " + settings_.port + ", usuário " + inQuotes(settings_.user) +
                        "):|" + messageLinesOf(status.message));
        }
        return true;
    }

    bool prepareFolder() {
        std::string error;
        std::optional<fs::path> folder = ensureFolder(settings_.folder, &error);
        if (!folder) {
            return fail(std::move(error));
        }
        folder_ = std::move(*folder);
        const std::string stem = name_ + "-" + timeStamp();
        finalPath_ = folder_ / (stem + ".tar");
        struct stat st;
        if (::lstat(finalPath_.c_str(), &st) == 0) {
            return fail("Já existe a cópia de segurança " + finalPath_.string() +
                        ".|Espere um segundo e tente de novo.");
        }
        // Claimed with O_EXCL and mode 0600 before pg_dump writes into it: pg_dump would create
        // it with the umask's mode, readable by others.
        const fs::path dump = folder_ / (stem + ".dump.partial");
        Fd fd(::open(dump.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            return fail("Não foi possível criar o arquivo " + dump.string() + ":|" +
                        systemText(errno) + ".");
        }
        dumpPartial_ = dump;
        archivePartial_.clear();
        archiveCandidate_ = folder_ / (stem + ".tar.partial");
        return true;
    }

    // "YYYYMMDD-HHMMSS" of the application's clock.
    static std::string timeStamp() {
        const platform::calendar::Clock& clock = platform::calendar::clock();
        platform::calendar::TimeNumber before = clock.now();
        platform::calendar::DayNumber day = clock.today();
        platform::calendar::TimeNumber after = clock.now();
        if (after < before) {
            day = clock.today();  // midnight passed between the readings
        }
        platform::calendar::CivilDate date = platform::calendar::civilDate(day);
        platform::calendar::ClockTime time = platform::calendar::clockTime(after);
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", date.year, date.month,
                      date.day, time.hours, time.minutes, time.seconds);
        return text;
    }

    // The password goes to pg_dump in PGPASSWORD of its own environment. On Linux a process's
    // environment is readable only by its owner (and root), like a 0600 password file, but
    // unlike such a file it never reaches the disk and cannot outlive a run that is killed
    // half-way. Every setting is its own argument; the database name is given as a quoted
    // conninfo value so that a name holding '=' or starting with "postgresql://" is taken as a
    // name, as tav00's connection takes it.
    bool dump() {
        platform::sql::ConnectionSettings dbnameOnly;
        dbnameOnly.database = settings_.database;
        const std::vector<std::string> argv = {
            pgDump_.string(),
            "--format=custom",
            "--file=" + dumpPartial_.string(),
            "--no-password",
            "--host=" + settings_.host,
            "--port=" + settings_.port,
            "--username=" + settings_.user,
            "--dbname=" + platform::sql::conninfo(dbnameOnly),
        };
        std::vector<std::pair<std::string, std::string>> environment = {
            {"PGAPPNAME", "tavolen backup"}};
        if (!settings_.password.empty()) {
            environment.emplace_back("PGPASSWORD", settings_.password);
        }
        if (const char* timeout = std::getenv("PGCONNECT_TIMEOUT"); !timeout || !*timeout) {
            environment.emplace_back("PGCONNECT_TIMEOUT", std::string(kConnectTimeoutSeconds));
        }
        ChildOutput child = runCaptured(argv, environment, [this] { repeatStage(); });
        if (!child.started || child.exitCode != 0) {
            std::string details = messageLinesOf(child.err);
            if (!child.error.empty()) {
                details += (details.empty() ? "" : "|") + child.error;
            }
            if (details.empty()) {
                details = "pg_dump terminou com o código " + std::to_string(child.exitCode) +
                          " sem mensagem.";
            }
            return fail("O pg_dump não conseguiu copiar o banco de dados " +
                        inQuotes(settings_.database) + ":|" + details);
        }
        return true;
    }

    // A dump pg_restore cannot list would not restore either.
    bool checkDump() {
        ChildOutput child = runCaptured({pgRestore_.string(), "--list", dumpPartial_.string()}, {});
        std::size_t entries = 0;
        std::size_t start = 0;
        while (start < child.out.size()) {
            std::size_t end = std::min(child.out.find('\n', start), child.out.size());
            if (end > start && child.out[start] != ';') {
                ++entries;
            }
            start = end + 1;
        }
        if (!child.started || child.exitCode != 0 || entries == 0) {
            std::string details = messageLinesOf(child.err);
            if (!child.error.empty()) {
                details += (details.empty() ? "" : "|") + child.error;
            }
            if (details.empty()) {
                details = "a lista do pg_restore veio vazia.";
            }
            return fail("A cópia do banco de dados " + inQuotes(settings_.database) +
                        " não pôde ser conferida (pg_restore --list):|" + details);
        }
        return true;
    }

    // The whole archive is sized before it is started, so that a full disk is reported before
    // anything is written rather than half-way through.
    bool checkSpace(std::uint64_t needed) {
        struct statvfs fsInfo;
        if (::statvfs(folder_.c_str(), &fsInfo) != 0) {
            return true;  // unknown: the writes themselves will tell
        }
        const std::uint64_t available = static_cast<std::uint64_t>(fsInfo.f_bavail) *
                                        static_cast<std::uint64_t>(fsInfo.f_frsize);
        if (available >= needed) {
            return true;
        }
        constexpr std::uint64_t kMiB = 1024 * 1024;
        return fail("Não há espaço suficiente em " + folder_.string() +
                    " para a cópia de segurança:|são necessários " +
                    std::to_string((needed + kMiB - 1) / kMiB) + " MB e há " +
                    std::to_string(available / kMiB) + " MB livres.");
    }

    bool writeArchive() {
        std::vector<std::pair<std::string, fs::path>> members;
        members.emplace_back(name_ + ".dump", dumpPartial_);
        for (const fs::path& file : files_) {
            members.emplace_back(std::string(kDataMemberFolder) + file.filename().string(), file);
        }
        std::uint64_t needed = 2 * kBlock;
        for (const auto& member : members) {
            struct stat st;
            if (::stat(member.second.c_str(), &st) == 0) {
                needed += kBlock + paddedSize(static_cast<std::uint64_t>(st.st_size));
            }
        }
        if (!checkSpace(needed)) {
            return false;
        }

        Fd out(::open(archiveCandidate_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out) {
            return fail("Não foi possível criar o arquivo " + archiveCandidate_.string() + ":|" +
                        systemText(errno) + ".");
        }
        archivePartial_ = archiveCandidate_;
        buffer_.resize(kCopyBufferBytes);
        int done = 2;
        for (const auto& [memberName, source] : members) {
            if (source == dumpPartial_) {
                stage("Gravando a cópia do banco de dados em " + finalPath_.filename().string() +
                          "...",
                      done);
            } else {
                stage("Copiando o arquivo de dados " + source.filename().string() + "...", done);
            }
            if (!addMember(out.get(), memberName, source)) {
                return false;
            }
            ++done;
        }
        static const Block kZero{};
        if (!writeAll(out.get(), kZero.data(), kBlock) ||
            !writeAll(out.get(), kZero.data(), kBlock)) {
            return writeFailed(errno);
        }
        if (::fsync(out.get()) != 0) {
            return writeFailed(errno);
        }
        if (int err = out.closeChecked(); err != 0) {
            return writeFailed(err);
        }
        return true;
    }

    bool writeFailed(int err) {
        return fail("Erro ao gravar o arquivo de cópia " + archivePartial_.string() + ":|" +
                    systemText(err) + ".");
    }

    // Appends one member: header, the source's bytes as read once (hashed on the way), zero
    // padding. A source that changes while it is read is refused: its copy could be torn.
    bool addMember(int out, const std::string& memberName, const fs::path& source) {
        const std::string shown =
            source == dumpPartial_ ? "da cópia do banco de dados" : "de dados " + source.string();
        Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat before;
        if (!in || ::fstat(in.get(), &before) != 0) {
            return fail("Não foi possível ler o arquivo " + shown + ":|" + systemText(errno) + ".");
        }
        const auto size = static_cast<std::uint64_t>(before.st_size);
        if (size > kMaxMemberSize) {
            return fail("O arquivo " + shown +
                        " tem mais de 8 GB e não cabe na cópia de segurança.");
        }
        Block header = makeHeader(memberName, size, before.st_mode, before.st_uid, before.st_gid,
                                  static_cast<std::int64_t>(before.st_mtime));
        if (!writeAll(out, header.data(), kBlock)) {
            return writeFailed(errno);
        }
        Sha256 hash;
        std::uint64_t remaining = size;
        while (remaining > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer_.size()));
            ssize_t n = readFull(in.get(), buffer_.data(), want);
            if (n < 0) {
                return fail("Não foi possível ler o arquivo " + shown + ":|" + systemText(errno) +
                            ".");
            }
            if (n == 0) {
                return changedWhileCopied(shown);
            }
            hash.update(buffer_.data(), static_cast<std::size_t>(n));
            if (!writeAll(out, buffer_.data(), static_cast<std::size_t>(n))) {
                return writeFailed(errno);
            }
            remaining -= static_cast<std::uint64_t>(n);
        }
        char extra;
        struct stat after;
        if (readFull(in.get(), &extra, 1) != 0 || ::fstat(in.get(), &after) != 0 ||
            after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
            return changedWhileCopied(shown);
        }
        static const Block kZero{};
        const std::size_t padding = static_cast<std::size_t>(paddedSize(size) - size);
        if (padding > 0 && !writeAll(out, kZero.data(), padding)) {
            return writeFailed(errno);
        }
        std::optional<Digest> digest = hash.finish();
        if (!digest) {
            return fail("Não foi possível calcular o resumo SHA-256 do arquivo " + shown + ".");
        }
        written_.push_back(WrittenMember{memberName, size, *digest});
        return true;
    }

    bool changedWhileCopied(const std::string& shown) {
        return fail("O arquivo " + shown +
                    " mudou enquanto era copiado.|Feche o sistema nas outras estações e tente de "
                    "novo.");
    }

    // Reads the flushed archive back: same members, sizes and SHA-256 as written.
    bool checkArchive() {
        stage("Conferindo o arquivo de cópia...", stages_ - 1);
        std::string error;
        std::optional<std::vector<ArchiveMember>> members = readArchive(archivePartial_, &error);
        if (!members) {
            return fail("A conferência do arquivo de cópia " + archivePartial_.string() +
                        " falhou:|" + error);
        }
        bool same = members->size() == written_.size();
        for (std::size_t i = 0; same && i < written_.size(); ++i) {
            const ArchiveMember& read = (*members)[i];
            same = read.name == written_[i].name && read.size == written_[i].size &&
                   read.sha256 == written_[i].sha256;
        }
        if (!same) {
            return fail("A conferência do arquivo de cópia " + archivePartial_.string() +
                        " falhou:|o conteúdo lido de volta difere do que foi gravado.");
        }
        return true;
    }

    bool publish() {
        if (int err = renameNoReplace(archivePartial_, finalPath_); err != 0) {
            return fail("Não foi possível dar o nome final à cópia de segurança " +
                        finalPath_.string() + ":|" +
                        (err == EEXIST ? std::string("já existe um arquivo com esse nome")
                                       : systemText(err)) +
                        ".");
        }
        archivePartial_.clear();
        syncFolder(folder_);
        return true;
    }

    const BackupSettings& settings_;
    const std::string name_;     // the backup's name ("tavolen_000001")
    const std::string pattern_;  // the data-file pattern as given
    Progress* const progress_;   // told about each stage; may be null
    std::string lastCaption_;    // the stage told last, for repeatStage()
    int lastDone_ = 0;
    int stages_ = 0;               // stages of this run, for the progress
    std::vector<fs::path> files_;  // the data files, in archive order
    fs::path pgDump_;              // the client programs used
    fs::path pgRestore_;
    fs::path folder_;                     // the backup folder, canonical
    fs::path finalPath_;                  // "<folder>/<name>-<stamp>.tar"
    fs::path dumpPartial_;                // the dump while it exists; removed on destruction
    fs::path archiveCandidate_;           // the name the archive is written under
    fs::path archivePartial_;             // that name once created and until renamed; removed on
                                          //   destruction
    std::vector<char> buffer_;            // copy buffer
    std::vector<WrittenMember> written_;  // members as written, in order
    BackupResult result_;
};

}  // namespace

// ---- Public functions ---------------------------------------------------------------------------

std::optional<BackupSettings> readBackupSettings(const fs::path& workingFolder,
                                                 std::string* error) {
    const std::string fileName = (workingFolder / kSettingsFile).string();
    const fs::path file = platform::profile::resolve(fileName);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        if (error) {
            *error = "O arquivo de configuração da cópia de segurança " + file.string() +
                     " não foi encontrado.";
        }
        return std::nullopt;
    }
    auto value = [&](std::string_view key, std::string_view defaultValue) {
        std::string read = platform::profile::read(fileName, kSettingsSection, key, "");
        return read.empty() ? std::string(defaultValue) : read;
    };
    BackupSettings settings;
    settings.host = value("Host", "");
    settings.user = value("User", "");
    settings.database = value("Database", "");
    settings.password = value("Password", "");
    settings.port = value("Porta", kDefaultPort);
    fs::path folder = platform::path::fromWindows(value("Pasta", kDefaultFolder));
    if (folder.is_relative()) {
        folder = workingFolder / folder;
    }
    settings.folder = platform::path::findCaseInsensitive(folder);
    settings.workingFolder = workingFolder;
    settings.source = file;
    return settings;
}

BackupResult makeBackup(const BackupSettings& settings, std::string_view name,
                        std::string_view pattern, Progress* progress) {
    BackupRun run(settings, name, pattern, progress);
    return run.run();
}

std::uint8_t COPIADESEGURANCA(std::string_view name, std::string_view pattern) {
    std::string error;
    std::optional<BackupSettings> settings = readBackupSettings(".", &error);
    if (!settings) {
        ui::message(error, kCaption, ui::Icon::Error, ui::kOk);
        return 0;
    }
    BackupResult result;
    {
        WaitProgress progress;
        result = makeBackup(*settings, name, pattern, &progress);
    }  // the wait window closes before the message shows
    if (!result.ok) {
        ui::message(result.error, kCaption, ui::Icon::Error, ui::kOk);
        return 0;
    }
    ui::message("Cópia de segurança gravada em:|" + result.archive.string(), kCaption,
                ui::Icon::Information, ui::kOk);
    return 1;
}

fs::path findClientProgram(std::string_view program, std::string_view searchPath,
                           const fs::path& versionsFolder) {
    auto executable = [](const fs::path& candidate) {
        std::error_code ec;
        return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
    };
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        std::string_view folder = searchPath.substr(start, end - start);
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / program;
            if (executable(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    // Versions as lists of numbers, so that 15 ranks above 9.6 and 10.
    auto versionOf = [](const std::string& text) -> std::optional<std::vector<long>> {
        std::vector<long> parts;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t end = std::min(text.find('.', i), text.size());
            std::string_view part(text.data() + i, end - i);
            if (part.empty() || part.size() > 9 ||
                !std::all_of(part.begin(), part.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            parts.push_back(std::stol(std::string(part)));
            i = end + 1;
        }
        if (parts.empty()) {
            return std::nullopt;
        }
        return parts;
    };
    std::optional<std::vector<long>> best;
    fs::path found;
    std::error_code ec;
    for (fs::directory_iterator it(versionsFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::optional<std::vector<long>> version = versionOf(it->path().filename().string());
        fs::path candidate = it->path() / "bin" / program;
        if (version && (!best || *version > *best) && executable(candidate)) {
            best = version;
            found = candidate;
        }
    }
    return found;
}

fs::path findClientProgram(std::string_view program) {
    const char* path = std::getenv("PATH");
    return findClientProgram(program, path ? path : "", fs::path(kVersionsFolder));
}

std::optional<std::vector<fs::path>> matchDataFiles(const fs::path& workingFolder,
                                                    std::string_view pattern, std::string* error) {
    auto refuse = [&](std::string message) -> std::optional<std::vector<fs::path>> {
        if (error) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    const std::string unix = platform::path::fromWindows(pattern);
    const std::size_t slash = unix.rfind('/');
    // The folder without its last '/' ("/" itself stays), so that a file in its place is seen
    // as a file rather than as a missing folder.
    const std::string folderPart =
        slash == std::string::npos ? "" : unix.substr(0, slash == 0 ? 1 : slash);
    const std::string filePart = slash == std::string::npos ? unix : unix.substr(slash + 1);
    if (filePart.empty()) {
        return refuse("O padrão dos arquivos de dados " + inQuotes(pattern) +
                      " não dá nome de arquivo.");
    }
    if (folderPart.find_first_of("*?") != std::string::npos) {
        return refuse("O padrão dos arquivos de dados " + inQuotes(pattern) +
                      " só pode ter '*' e '?' no nome do arquivo, não na pasta.");
    }
    fs::path folder = folderPart.empty() ? fs::path(".") : fs::path(folderPart);
    if (folder.is_relative()) {
        folder = workingFolder / folder;
    }
    folder = platform::path::findCaseInsensitive(folder);

    // An installation that never had the file-based generation, or whose data folder was
    // cleared after the conversion, has no data folder: the database is then all there is to
    // keep, and refusing would leave it without any backup. A folder that exists but cannot be
    // read is another matter: its files would silently be missing from the backup.
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
        return std::vector<fs::path>{};
    }
    if (ec || status.type() != fs::file_type::directory) {
        return refuse("A pasta dos arquivos de dados " + folder.string() + " não pôde ser lida:|" +
                      (ec ? ec.message() : std::string("não é uma pasta")) + ".");
    }
    const std::string wanted = platform::text::foldCase(filePart);
    std::vector<fs::path> matched;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (wildcardMatch(wanted, platform::text::foldCase(name)) &&
            it->is_regular_file(typeError)) {
            matched.push_back(it->path());
        }
    }
    if (ec) {
        return refuse("A pasta dos arquivos de dados " + folder.string() + " não pôde ser lida:|" +
                      ec.message() + ".");
    }
    std::sort(matched.begin(), matched.end());

    // SQLite keeps committed changes of a record file in "<file>-wal" (or an interrupted
    // transaction in "<file>-journal") until the file is closed; the file alone may be stale.
    std::set<fs::path> added;
    std::vector<fs::path> files;
    for (const fs::path& file : matched) {
        if (added.insert(file).second) {
            files.push_back(file);
        }
        for (const char* suffix : {"-wal", "-journal"}) {
            fs::path journal = file;
            journal += suffix;
            std::error_code journalError;
            if (fs::is_regular_file(journal, journalError) && added.insert(journal).second) {
                files.push_back(journal);
            }
        }
    }
    return files;
}

std::optional<std::vector<ArchiveMember>> readArchive(const fs::path& archive, std::string* error) {
    auto refuse = [&](std::string message) -> std::optional<std::vector<ArchiveMember>> {
        if (error) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        return refuse("não foi possível abrir " + archive.string() + ": " + systemText(errno));
    }
    std::vector<ArchiveMember> members;
    std::vector<char> buffer(kCopyBufferBytes);
    Block header;
    std::uint64_t offset = 0;  // of the block being read, for messages
    auto at = [&] { return " (posição " + std::to_string(offset) + ")"; };
    for (;;) {
        ssize_t n = readFull(in.get(), header.data(), kBlock);
        if (n < 0) {
            return refuse("erro de leitura: " + systemText(errno));
        }
        if (n == 0) {
            return refuse("o arquivo termina sem os blocos finais" + at());
        }
        if (static_cast<std::size_t>(n) < kBlock) {
            return refuse("o arquivo termina no meio de um cabeçalho" + at());
        }
        if (isZero(header.data(), kBlock)) {
            break;
        }
        std::optional<std::uint64_t> stored = getOctal(header, kChecksum);
        if (!stored || *stored != checksumOf(header)) {
            return refuse("cabeçalho danificado (soma de verificação)" + at());
        }
        if (std::memcmp(header.data() + kMagic.offset, "ustar", 6) != 0 ||
            std::memcmp(header.data() + kVersion.offset, "00", 2) != 0) {
            return refuse("cabeçalho que não é ustar" + at());
        }
        const char type = header[kTypeflag.offset];
        if (type != '0' && type != '\0') {
            return refuse("membro que não é um arquivo comum" + at());
        }
        std::optional<std::uint64_t> size = getOctal(header, kSize);
        if (!size) {
            return refuse("tamanho ilegível no cabeçalho" + at());
        }
        ArchiveMember member;
        std::string_view name(header.data() + kName.offset, kName.width);
        member.name = std::string(name.substr(0, name.find('\0')));
        std::string_view prefix(header.data() + kPrefix.offset, kPrefix.width);
        prefix = prefix.substr(0, prefix.find('\0'));
        if (!prefix.empty()) {
            member.name = std::string(prefix) + "/" + member.name;
        }
        member.size = *size;
        offset += kBlock;

        Sha256 hash;
        std::uint64_t remaining = paddedSize(*size);
        std::uint64_t data = *size;
        while (remaining > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
            ssize_t got = readFull(in.get(), buffer.data(), want);
            if (got < 0) {
                return refuse("erro de leitura: " + systemText(errno));
            }
            if (static_cast<std::size_t>(got) < want) {
                return refuse("o arquivo termina no meio de " + inQuotes(member.name));
            }
            const std::size_t dataPart =
                static_cast<std::size_t>(std::min<std::uint64_t>(data, want));
            hash.update(buffer.data(), dataPart);
            if (!isZero(buffer.data() + dataPart, want - dataPart)) {
                return refuse("enchimento não nulo depois de " + inQuotes(member.name));
            }
            data -= dataPart;
            remaining -= want;
            offset += want;
        }
        std::optional<Digest> digest = hash.finish();
        if (!digest) {
            return refuse("não foi possível calcular o resumo SHA-256 de " + inQuotes(member.name));
        }
        member.sha256 = *digest;
        members.push_back(std::move(member));
    }
    // The end: a second zero block, then nothing but zero blocks (tar programs pad to records).
    offset += kBlock;
    ssize_t n = readFull(in.get(), header.data(), kBlock);
    if (n < 0) {
        return refuse("erro de leitura: " + systemText(errno));
    }
    if (static_cast<std::size_t>(n) < kBlock || !isZero(header.data(), kBlock)) {
        return refuse("falta o segundo bloco final" + at());
    }
    for (;;) {
        offset += kBlock;
        n = readFull(in.get(), header.data(), kBlock);
        if (n < 0) {
            return refuse("erro de leitura: " + systemText(errno));
        }
        if (n == 0) {
            break;
        }
        if (static_cast<std::size_t>(n) < kBlock || !isZero(header.data(), kBlock)) {
            return refuse("dados depois do fim do arquivo" + at());
        }
    }
    return members;
}

}  // namespace backup
