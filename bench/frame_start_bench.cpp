// Time from the call of MENUPRINCIPAL to the frame's first paint, as each run and the median:
// cold (one new process per run: program start, loading libmain.so, the call) and warm (one
// process calling MENUPRINCIPAL again and again). It only watches: the frame is closed as soon as
// it has painted, and any other window that opens (login, error, a question) fails the run.
// Not a test; it needs a prepared working folder and database (bench/README.md). The entry is
// main/entry.cpp, the frame main/frame/frame_qt.cpp.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/exit_routine.h"
#include "platform/calendar.h"
#include "platform/profile.h"
#include "platform/ui.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using MenuPrincipal = int (*)(const char*, const char*, const char*, const char*);

constexpr char kFrameName[] = "P1$APPFRAME";
constexpr char kPasswordVariable[] = "TAVOLEN_PASSWORD";
// A child reports its clock readings on a line starting with this (steady_clock is the system's
// monotonic clock, so the parent can subtract its own readings from them).
constexpr char kResultTag[] = "frame_start_bench-result";
// A run that has not ended by then is stuck (a window nobody answers, a lock): long enough for a
// cold start on a loaded machine, short enough that a stuck run does not go unnoticed.
constexpr int kRunTimeoutSeconds = 120;

struct Options {
    int runs = 10;
    std::string mode = "both";  // cold, warm or both
    std::string library;        // libmain.so; default: beside the program's build tree
    std::string workdir = ".";  // holds tavolen.cfg
    std::string login;
    std::string company = "1";
    std::string child;  // internal: "cold" runs one cold start in this process
};

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

long long ticks(Clock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

Clock::time_point fromTicks(long long n) {
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(n)));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- the watch over the application's events ------------------------------------------------

// Installed on the application object: records when the frame has finished its first paint and
// closes it then; answers any dialog that opens so that the call returns, and remembers it as
// the reason the run failed.
class FrameWatch final : public QObject {
  public:
    void arm() {
        paintSeen_ = false;
        painted_.reset();
        unexpected_.clear();
    }
    std::optional<Clock::time_point> painted() const { return painted_; }
    const std::string& unexpected() const { return unexpected_; }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!object->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        if (event->type() == QEvent::Paint && !paintSeen_ &&
            widget->window()->objectName() == QLatin1String(kFrameName)) {
            paintSeen_ = true;
            // The window's widgets are painted and flushed within this one event; a zero timer
            // runs when all of that is done.
            QWidget* frame = widget->window();
            QTimer::singleShot(0, frame, [this, frame] {
                painted_ = Clock::now();
                frame->close();
            });
        } else if (event->type() == QEvent::Show && widget->isWindow()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget)) {
                answer(*dialog);
            }
        }
        return false;
    }

  private:
    // Notes the dialog and leaves it the way a user who wants nothing would: "Não" or "Cancelar"
    // of a message box (never a "Sim" that would start something), Escape for a window.
    void answer(QDialog& dialog) {
        std::string what = "\"" + dialog.windowTitle().toStdString() + "\"";
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box != nullptr) {
            what += ": " + box->text().replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString();
        } else {
            what += " (the login window asks when the login or the password was refused)";
        }
        if (!unexpected_.empty()) {
            unexpected_ += "; ";
        }
        unexpected_ += what;
        QTimer::singleShot(0, &dialog, [box, &dialog] {
            if (box != nullptr) {
                for (QAbstractButton* button : box->buttons()) {
                    const std::string caption = button->text().toStdString();
                    if (caption == platform::ui::buttonCaption(platform::ui::kNo) ||
                        caption == platform::ui::buttonCaption(platform::ui::kCancel)) {
                        button->click();
                        return;
                    }
                }
                dialog.done(0);
            } else {
                dialog.reject();
            }
        });
    }

    bool paintSeen_ = false;
    std::optional<Clock::time_point> painted_;
    std::string unexpected_;
};

FrameWatch* watch = nullptr;

// Called by the QApplication constructor, wherever it runs (MENUPRINCIPAL makes its own in a
// cold start).
void installWatch() {
    qApp->installEventFilter(watch);
}

// Ends the process when a run hangs, saying so; disarmed when the run ends.
class Watchdog {
  public:
    explicit Watchdog(std::string what)
        : thread_([this, what = std::move(what)] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(kRunTimeoutSeconds),
                                  [this] { return finished_; })) {
                  std::fprintf(
                      stderr,
                      "frame_start_bench: %s did not end within %d s (a window waiting for "
                      "an answer, or a lock?)\n",
                      what.c_str(), kRunTimeoutSeconds);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

std::string password() {
    const char* value = std::getenv(kPasswordVariable);
    return value == nullptr ? std::string() : value;
}

MenuPrincipal loadEntry(const std::string& library, std::string* error) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<MenuPrincipal>(dlsym(handle, "MENUPRINCIPAL"));
    if (entry == nullptr) {
        *error = library + ": no MENUPRINCIPAL";
    }
    return entry;  // the library stays loaded: threads it started may still run
}

// One call of MENUPRINCIPAL watched to the end. Returns the call's start, or nullopt with the
// reason printed when the call failed or the frame never painted.
std::optional<Clock::time_point> watchedCall(MenuPrincipal entry, const Options& options,
                                             const std::string& what) {
    Watchdog watchdog(what);
    watch->arm();
    const std::string secret = password();
    const Clock::time_point start = Clock::now();
    const int result = entry(options.login.c_str(), secret.c_str(), "0", options.company.c_str());
    if (!watch->unexpected().empty()) {
        std::fprintf(stderr, "frame_start_bench: %s: a window opened: %s\n", what.c_str(),
                     watch->unexpected().c_str());
        return std::nullopt;
    }
    if (result == 0 || !watch->painted()) {
        std::fprintf(stderr, "frame_start_bench: %s: MENUPRINCIPAL returned %d %s\n", what.c_str(),
                     result, watch->painted() ? "" : "without painting the frame");
        return std::nullopt;
    }
    return start;
}

// ---- cold: one start per process -------------------------------------------------------------

// The child's side: loads libmain.so, calls MENUPRINCIPAL (which makes its QApplication as it does
// under `tavolen run`) and prints its clock readings.
int coldChild(const Options& options) {
    qAddPreRoutine(installWatch);
    const Clock::time_point loading = Clock::now();
    std::string error;
    const MenuPrincipal entry = loadEntry(options.library, &error);
    if (entry == nullptr) {
        std::fprintf(stderr, "frame_start_bench: %s\n", error.c_str());
        return 1;
    }
    const auto start = watchedCall(entry, options, "the cold start");
    if (!start) {
        return 1;
    }
    std::printf("%s %lld %lld %lld\n", kResultTag, ticks(loading), ticks(*start),
                ticks(*watch->painted()));
    std::fflush(stdout);
    return 0;
}

struct ColdRun {
    double fromExec = 0;  // program start (fork + exec) to painted
    double loading = 0;   // dlopen of libmain.so
    double call = 0;      // MENUPRINCIPAL's call to painted
};

// Runs this program as a cold child and reads its result; nullopt with the reason printed when it
// failed, hung or printed no result.
std::optional<ColdRun> runColdChild(const Options& options, int run) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> words = {
        self,           "--child",       "cold",    "--library",   options.library,
        "--workdir",    options.workdir, "--login", options.login, "--company",
        options.company};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        std::fprintf(stderr, "frame_start_bench: pipe: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    const Clock::time_point started = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "frame_start_bench: fork: %s\n", std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);

    std::string output;
    const Clock::time_point deadline = started + std::chrono::seconds(kRunTimeoutSeconds + 10);
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd in{fds[0], POLLIN, 0};
        const int ready = poll(&in, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        std::fprintf(stderr, "frame_start_bench: cold run %d did not end; killed\n", run);
        return std::nullopt;
    }

    std::optional<ColdRun> result;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(at, end - at);
        long long loading = 0;
        long long call = 0;
        long long painted = 0;
        const std::string format = std::string(kResultTag) + " %lld %lld %lld";
        if (std::sscanf(line.c_str(), format.c_str(), &loading, &call, &painted) == 3) {
            result = ColdRun{milliseconds(fromTicks(painted) - started),
                             milliseconds(fromTicks(call) - fromTicks(loading)),
                             milliseconds(fromTicks(painted) - fromTicks(call))};
        } else if (!line.empty()) {
            std::fprintf(stderr, "%s\n", line.c_str());  // the application's own output
        }
        at = end + 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !result) {
        std::fprintf(stderr, "frame_start_bench: cold run %d failed (exit status %d)\n", run,
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return std::nullopt;
    }
    return result;
}

bool coldRuns(const Options& options) {
    std::printf(
        "cold: a new process per run; start-to-paint from fork to the frame painted, dlopen of "
        "libmain.so, call-to-paint from MENUPRINCIPAL's call\n");
    std::printf("%6s %17s %10s %16s\n", "run", "start-to-paint ms", "dlopen ms",
                "call-to-paint ms");
    std::vector<double> fromExec;
    std::vector<double> loading;
    std::vector<double> call;
    for (int run = 1; run <= options.runs; ++run) {
        const auto result = runColdChild(options, run);
        if (!result) {
            return false;
        }
        std::printf("%6d %17.1f %10.1f %16.1f\n", run, result->fromExec, result->loading,
                    result->call);
        std::fflush(stdout);
        fromExec.push_back(result->fromExec);
        loading.push_back(result->loading);
        call.push_back(result->call);
    }
    std::printf("%6s %17.1f %10.1f %16.1f\n\n", "median", median(fromExec), median(loading),
                median(call));
    return true;
}

// ---- warm: repeated calls in one process -------------------------------------------------------

// The QApplication and libmain.so are this process's, made once; every call of MENUPRINCIPAL
// logs in, opens the frame and leaves as a second start in a running host would. The first call
// is not counted (it pays for the first connection, fonts and styles).
bool warmRuns(const Options& options) {
    static int argc = 1;
    static char name[] = "frame_start_bench";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    application.installEventFilter(watch);
    std::string error;
    const MenuPrincipal entry = loadEntry(options.library, &error);
    if (entry == nullptr) {
        std::fprintf(stderr, "frame_start_bench: %s\n", error.c_str());
        return false;
    }
    std::printf(
        "warm: one process, QApplication and libmain.so loaded once; the first call is "
        "not counted\n");
    std::printf("%6s %16s\n", "run", "call-to-paint ms");
    std::vector<double> call;
    for (int run = 0; run <= options.runs; ++run) {
        const auto start = watchedCall(entry, options, "warm call " + std::to_string(run));
        if (!start) {
            return false;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double ms = milliseconds(*watch->painted() - *start);
        if (run == 0) {
            std::printf("%6s %16.1f\n", "first", ms);
        } else {
            std::printf("%6d %16.1f\n", run, ms);
            call.push_back(ms);
        }
        std::fflush(stdout);
    }
    std::printf("%6s %16.1f\n", "median", median(call));
    return true;
}

// Records today as the company's last backup in the working folder's tavolen.cfg, so that
// leaving the frame asks no backup question. False with the reason printed when it cannot.
bool silenceBackupReminder(const Options& options) {
    const fs::path config = fs::path(options.workdir) / "tavolen.cfg";
    std::error_code ignored;
    if (!fs::is_regular_file(config, ignored)) {
        std::fprintf(stderr, "frame_start_bench: no tavolen.cfg in %s (bench/README.md)\n",
                     options.workdir.c_str());
        return false;
    }
    const std::string key = exit_routine::backupDateKey(std::atoi(options.company.c_str()));
    const std::string today = std::to_string(platform::calendar::clock().today());
    std::string error;
    if (!platform::profile::write(config.string(), exit_routine::kBackupDateSection, key, today, {},
                                  &error)) {
        std::fprintf(stderr, "frame_start_bench: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Time from the call of MENUPRINCIPAL to the frame's first paint (median of the runs). "
        "The password comes from " +
        std::string(kPasswordVariable) +
        "; the working folder's tavolen.cfg gets today as company's last backup day."};
    app.add_option("--runs", options.runs, "runs counted in each mode (default 10)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--mode", options.mode, "cold, warm or both (default both)")
        ->check(CLI::IsMember({"cold", "warm", "both"}));
    app.add_option("--library", options.library,
                   "libmain.so (default: main/libmain.so of this program's build folder)");
    app.add_option("--workdir", options.workdir, "working folder holding tavolen.cfg");
    app.add_option("--login", options.login, "operator's login")->required();
    app.add_option("--company", options.company, "company id (default 1)")
        ->check(CLI::Range(1, 999999));
    app.add_option("--child", options.child, "internal: one cold start")->group("");
    CLI11_PARSE(app, argc, argv);

    if (std::getenv(kPasswordVariable) == nullptr) {
        std::fprintf(stderr, "frame_start_bench: set %s to the operator's password\n",
                     kPasswordVariable);
        return 2;
    }
    if (!platform::ui::windowSystemAvailable()) {
        std::fprintf(stderr,
                     "frame_start_bench: no display: set DISPLAY, or "
                     "QT_QPA_PLATFORM=offscreen\n");
        return 2;
    }
    std::error_code error;
    if (options.library.empty()) {
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        options.library = (self.parent_path() / ".." / "main" / "libmain.so").lexically_normal();
    }
    options.library = fs::absolute(options.library, error).string();
    if (!fs::is_regular_file(options.library, error)) {
        std::fprintf(stderr, "frame_start_bench: %s not found (--library)\n",
                     options.library.c_str());
        return 2;
    }
    options.workdir = fs::absolute(options.workdir, error).lexically_normal().string();
    fs::current_path(options.workdir, error);
    if (error) {
        std::fprintf(stderr, "frame_start_bench: cannot enter %s: %s\n", options.workdir.c_str(),
                     error.message().c_str());
        return 2;
    }

    FrameWatch frameWatch;
    watch = &frameWatch;
    if (options.child == "cold") {
        return coldChild(options);
    }
    if (!silenceBackupReminder(options)) {
        return 2;
    }
    const std::string display =
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
            ? "DISPLAY=" + qEnvironmentVariable("DISPLAY").toStdString()
            : "QT_QPA_PLATFORM=" + qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
    std::printf("frame_start_bench: %s, working folder %s, login %s, company %s, %s\n\n",
                options.library.c_str(), options.workdir.c_str(), options.login.c_str(),
                options.company.c_str(), display.c_str());
    if (options.mode != "warm" && !coldRuns(options)) {
        return 1;
    }
    if (options.mode != "cold" && !warmRuns(options)) {
        return 1;
    }
    return 0;
}
