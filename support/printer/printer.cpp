// The printer library's stand-in: $Psistema under a mutex, the chosen printer in a profile file,
// the CUPS query through lpstat and the printer window. The window's logic speaks only to
// platform/ui.h; see printer.h for the contracts.
#include "support/printer/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"

// The process environment, copied into lpstat's own environment with the locale variables
// replaced.
extern char** environ;

namespace printer {

namespace ui = platform::ui;

namespace {

// Guards psistema. Psistema() and setPsistema() both take it, so a reader on another thread never
// sees a half-stored value.
std::mutex psistemaMutex;
// Starts as kDefaultPsistema padded with blanks to kPsistemaLength, so Psistema() returns 25
// characters even before setPsistema is called.
std::string psistema = platform::text::fixedWidth(kDefaultPsistema, kPsistemaLength);

constexpr std::string_view kCaption = "Impressoras";

// ---- Running lpstat ------------------------------------------------------------------------
// platform::process::run starts programs without a shell but does not hand back their output;
// this is the same start (posix_spawnp, no shell) with the output read through pipes.

struct Captured {
    // True once posix_spawnp succeeded. When false, only failure is meaningful and output, errors
    // and exitCode keep their defaults.
    bool started = false;
    // Stays -1 when waitpid reports neither a normal exit nor a signal.
    int exitCode = -1;    // 128 + signal when killed
    std::string output;   // standard output
    std::string errors;   // standard error
    std::string failure;  // why it could not be started or did not end in time; "" otherwise
};

// Resets the descriptor to -1 after closing it, so a second call on the same descriptor, or a call
// on one never opened, does nothing.
void closeQuietly(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Runs argv[0], found through PATH, with standard input from /dev/null and standard output and
// error on two separate pipes. It reads both pipes until each reaches end of file or the deadline
// passes, then waits for the child so it leaves no zombie.
Captured capture(const std::vector<std::string>& argv, int timeoutSeconds) {
    Captured result;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // With O_CLOEXEC the parent's pipe ends do not reach the child. The dup2 copies onto
    // descriptors 1 and 2 do not carry the flag, so only those stay open in lpstat.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.failure = std::string("cannot create a pipe: ") + std::strerror(errno);
        // When the first pipe2 fails, err still holds -1 and closeQuietly skips it.
        closeQuietly(out[0]), closeQuietly(out[1]), closeQuietly(err[0]), closeQuietly(err[1]);
        return result;
    }
    // The pointers point into argv's strings, which outlive the spawn. posix_spawnp takes char*
    // but does not write through them.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The C locale keeps lpstat's fixed texts ("system default destination:") parsable.
    std::vector<std::string> envStrings;
    // Drops LC_ALL and LANGUAGE from the inherited environment and then appends LC_ALL=C. LC_ALL
    // overrides LANG and every LC_ variable, so the child runs in the C locale.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        if (!item.starts_with("LC_ALL=") && !item.starts_with("LANGUAGE=")) {
            envStrings.emplace_back(item);
        }
    }
    envStrings.emplace_back("LC_ALL=C");
    // The pointers point into envStrings. They stay valid because envStrings is not changed after
    // this point.
    std::vector<char*> env;
    for (std::string& item : envStrings) {
        env.push_back(item.data());
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so lpstat can never wait on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its copies of the write ends. Otherwise read would never return 0
    // after lpstat exits, and the loop would run until the deadline.
    closeQuietly(out[1]);
    closeQuietly(err[1]);
    // posix_spawnp returns the error number instead of setting errno, so rc is what strerror
    // receives.
    if (rc != 0) {
        result.failure = "cannot start " + argv.front() + ": " + std::strerror(rc);
        closeQuietly(out[0]), closeQuietly(err[0]);
        return result;
    }
    result.started = true;

    // The deadline is fixed once, and each poll waits only for the time left. For example, with 10
    // seconds and 3.2 seconds already spent, poll gets 6800 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    bool killed = false;
    // The loop continues while either pipe is open. A pipe leaves the set when its fd becomes -1.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline, SIGKILL ends the child, because it cannot be caught or ignored.
        // Output read so far is kept.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        // An interrupted poll simply goes round again. Any other poll error ends the reading the
        // same way the timeout does.
        if (ready < 0 && errno != EINTR) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Each ready pipe is read once per round, at most 4096 bytes. Anything left over is picked
        // up by the next poll.
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll ignores negative descriptors
            }
        }
    }
    // Closes whichever pipes were still open when the loop ended through a kill.
    for (pollfd& fd : fds) {
        closeQuietly(fd.fd);
    }
    int status = 0;
    // Retries only when interrupted. After a timeout this reaps the killed child, which then
    // reports 128 + 9 = 137.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
    }
    // The failure text describes a timeout, but it is also set when poll failed.
    if (killed) {
        result.failure =
            argv.front() + " did not answer within " + std::to_string(timeoutSeconds) + " seconds";
    }
    return result;
}

// The first line of a text without its line break and surrounding blanks.
std::string firstLine(std::string_view text) {
    // When there is no line break, find returns npos and substr keeps the whole text. Only blanks
    // and a trailing carriage return are trimmed, not tabs. Example: " lp1 \r\nx" gives "lp1".
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return std::string(text);
}

// A printer's name as a button caption: '&' doubled so it shows instead of marking a mnemonic.
std::string caption(std::string_view name) {
    // Example: "A&B" becomes "A&&B".
    std::string text;
    for (char c : name) {
        text += c;
        if (c == '&') {
            text += '&';
        }
    }
    return text;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An empty choice stands for the system default. A stored name that is absent from the current
// list is still shown, marked "(não encontrada)".
std::string chosenLine(const PrinterList& printers, const std::string& chosen) {
    if (chosen.empty()) {
        return "Escolhida: a padrão do sistema";
    }
    return "Escolhida: " + chosen + (contains(printers.names, chosen) ? "" : " (não encontrada)");
}

// The window in dialog units: two lines of text, one button per printer, then (for a long list)
// the count of the others with an entry for a name, then the two closing buttons.
ui::WindowLayout layoutFor(const PrinterList& printers, const std::string& chosen) {
    // Trace with 3 printers: buttons at y 34, 52 and 70, then y = 88 + 4 = 92 for the closing
    // buttons, and height 92 + 14 + 8 = 114. With 14 printers: 12 buttons end at y 250, the count
    // text sits at 250, the entry row at 264, and the closing row at 286, giving height 308.
    constexpr int kMargin = 8;
    constexpr int kWidth = 200;
    constexpr int kInner = kWidth - 2 * kMargin;
    constexpr int kRow = 18;  // a 14-unit button and the gap below it
    ui::WindowLayout layout;
    layout.title = std::string(kCaption);
    layout.width = kWidth;
    layout.controls.push_back(
        ui::text(kDefaultText,
                 "Padrão do sistema: " +
                     (printers.systemDefault.empty() ? "nenhuma" : printers.systemDefault),
                 kMargin, 6, kInner, 10));
    layout.controls.push_back(
        ui::text(kChosenText, chosenLine(printers, chosen), kMargin, 18, kInner, 10));
    int y = 34;
    // The button ids run from kFirstPrinterButton to kFirstPrinterButton + listed - 1.
    // buttonPressed accepts only that range.
    std::size_t listed = std::min(printers.names.size(), kMaxListed);
    for (std::size_t i = 0; i < listed; ++i) {
        layout.controls.push_back(ui::button(kFirstPrinterButton + static_cast<int>(i),
                                             caption(printers.names[i]), kMargin, y, kInner, 14));
        y += kRow;
    }
    // The count text, entry and "&Usar" button appear only when some names got no button.
    if (printers.names.size() > kMaxListed) {
        std::size_t more = printers.names.size() - kMaxListed;
        layout.controls.push_back(
            ui::text(kMoreText,
                     "Mais " + std::to_string(more) +
                         (more == 1 ? " impressora não listada." : " impressoras não listadas."),
                     kMargin, y, kInner, 10));
        y += 14;
        layout.controls.push_back(ui::prompt("&Outra:", kMargin, y + 2));
        layout.controls.push_back(ui::entry(kOtherEntry, "", 0, kMargin + 30, y, 110, 12));
        layout.controls.push_back(
            ui::button(kUseTypedButton, "&Usar", kMargin + 146, y - 1, 38, 14));
        y += kRow;
    }
    y += 4;
    layout.controls.push_back(
        ui::button(kSystemDefaultButton, "Usar a &padrão do sistema", kMargin, y, 110, 14));
    layout.controls.push_back(
        ui::button(kCloseButton, "&Fechar", kWidth - kMargin - 50, y, 50, 14, true));
    layout.height = y + 14 + kMargin;
    return layout;
}

// Holds a reference to the list, so the PrinterList must outlive the window. browsePrinters keeps
// it alive for the whole run.
class PrinterWindow : public ui::WindowHandler {
  public:
    explicit PrinterWindow(const PrinterList& printers) : printers_(printers) {}

    void buttonPressed(ui::OpenWindow& window, int id) override {
        if (id == kCloseButton) {
            window.close(kWindowClosed);
        } else if (id == kSystemDefaultButton) {
            store(window, "");
        } else if (id == kUseTypedButton) {
            // Only the first line of the entry, trimmed, is used. An empty entry is ignored
            // without a message. The match against the list is exact and case-sensitive.
            std::string typed = firstLine(window.text(kOtherEntry));
            if (typed.empty()) {
                return;
            }
            // A typed name must be one of the listed printers, so a stored name always came from
            // lpstat.
            if (!contains(printers_.names, typed)) {
                ui::message("Impressora não encontrada: " + typed, kCaption, ui::Icon::Warning);
                return;
            }
            store(window, typed);
        } else if (id >= kFirstPrinterButton && static_cast<std::size_t>(id - kFirstPrinterButton) <
                                                    std::min(printers_.names.size(), kMaxListed)) {
            // The range test above makes this index always smaller than both the list size and
            // kMaxListed.
            store(window, printers_.names[static_cast<std::size_t>(id - kFirstPrinterButton)]);
        }
    }

    const std::optional<std::string>& stored() const { return stored_; }

  private:
    // A close result other than kWindowClosed, so run() tells a choice from a plain close.
    static constexpr int kStored = 1;

    // Closes only after the profile write succeeds. On failure the error is shown, stored_ stays
    // unchanged and the window stays open for another choice.
    void store(ui::OpenWindow& window, const std::string& name) {
        std::string error;
        if (!choosePrinter(name, &error)) {
            ui::message("Não foi possível gravar a impressora escolhida.|" + error, kCaption,
                        ui::Icon::Error);
            return;
        }
        stored_ = name;
        window.close(kStored);
    }

    // Points at the list that browsePrinters received.
    const PrinterList& printers_;        // what the window lists
    std::optional<std::string> stored_;  // the choice stored, once one is
};

}  // namespace

std::string Psistema() {
    std::lock_guard lock(psistemaMutex);
    // Returns a copy taken under the lock.
    return psistema;
}

bool setPsistema(std::string_view value) {
    // Validates before taking the lock. Rejected input leaves the old value in place.
    if (!platform::text::cp1252Length(value)) {
        return false;
    }
    // Cuts or pads to kPsistemaLength before storing.
    std::string fixed = platform::text::fixedWidth(value, kPsistemaLength);
    std::lock_guard lock(psistemaMutex);
    psistema = std::move(fixed);
    return true;
}

std::string chosenPrinter() {
    // A missing key reads as "", which is the same as the system default.
    return platform::profile::read(kSettingsFile, kSettingsSection, kPrinterKey, "");
}

bool choosePrinter(std::string_view name, std::string* error) {
    return platform::profile::write(kSettingsFile, kSettingsSection, kPrinterKey, name, {}, error);
}

// Example: "lp1\nlp1/draft\nsystem default destination: lp1\n" yields names [lp1, lp1/draft] and
// systemDefault lp1. "no system default destination" holds blanks, so it is skipped and
// systemDefault stays "".
PrinterList parseLpstat(std::string_view output) {
    constexpr std::string_view kDefaultPrefix = "system default destination: ";
    PrinterList list;
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string line = firstLine(output.substr(0, end));
        // On the last line without a break, the rest of the text is consumed, which ends the loop.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        // The default line is tested first because it contains blanks and would otherwise be
        // skipped.
        if (line.starts_with(kDefaultPrefix)) {
            list.systemDefault = firstLine(line.substr(kDefaultPrefix.size()));
        } else if (!line.empty() && line.find_first_of(" \t") == std::string::npos &&
                   !contains(list.names, line)) {
            list.names.push_back(std::move(line));
        }
    }
    return list;
}

PrinterList systemPrinters() {
    // -e lists the destinations and -d prints the default line that parseLpstat looks for.
    Captured run = capture({"lpstat", "-e", "-d"}, kQueryTimeoutSeconds);
    // When lpstat could not be started, the result has no names, only the error.
    if (!run.started) {
        PrinterList list;
        list.error = "O serviço de impressão (CUPS) não está disponível: " + run.failure;
        return list;
    }
    // The output is parsed even when the run failed, so names printed before a timeout are still
    // offered.
    PrinterList list = parseLpstat(run.output);
    // A timeout is reported ahead of any exit code.
    if (!run.failure.empty()) {
        list.error = "O serviço de impressão não respondeu: " + run.failure;
    } else if (run.exitCode != 0 && list.names.empty()) {
        // "No destinations added." is what a scheduler without printers says: an empty list.
        std::string reason = firstLine(run.errors);
        // A non-zero exit that still printed names is not an error. Without names, only the "No
        // destinations" answer counts as an empty list rather than an error.
        if (reason.find("No destinations") == std::string::npos) {
            list.error =
                reason.empty() ? "lpstat ended with code " + std::to_string(run.exitCode) : reason;
        }
    }
    return list;
}

std::optional<std::string> browsePrinters(const PrinterList& printers) {
    // With no names there is no window, only a message, with the reading error appended when there
    // is one.
    if (printers.names.empty()) {
        std::string text = "Nenhuma impressora instalada neste computador.";
        if (!printers.error.empty()) {
            text += "|" + printers.error;
        }
        ui::message(text, kCaption, ui::Icon::Information);
        return std::nullopt;
    }
    PrinterWindow window(printers);
    // The stored choice is read when the window opens. stored() stays nullopt unless a press wrote
    // a choice.
    ui::current().run(layoutFor(printers, chosenPrinter()), window);
    return window.stored();
}

void BROWSEIMPRESS() {
    // The choice returned by browsePrinters is discarded. Reports read it later through
    // chosenPrinter().
    browsePrinters(systemPrinters());
}

}  // namespace printer
