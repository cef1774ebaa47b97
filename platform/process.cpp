// Command lines, procedure threads and the program halt; see process.h.
#include "platform/process.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ui.h"

// The process's environment, copied by childEnvironment() into the child's environment.
extern char** environ;

namespace platform::process {

// Splits on blanks and tabs outside quotes; each '"' toggles quoting and is dropped, and \" gives
// a literal quote. Example: a "b c" \"d gives the words a, b c and "d.
std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Only a quote is escaped; a backslash before any other character falls to the last branch
        // and is kept.
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            // Setting inWord here makes "" produce an empty argument instead of nothing.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

namespace {

// The environment of the child: ours with the given variables added or replaced.
std::vector<std::string> childEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> overrides(options.environment.begin(),
                                                 options.environment.end());
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        // The name is the text before the first '='; an entry with no '=' is compared as a whole.
        std::string name(item.substr(0, item.find('=')));
        if (!overrides.contains(name)) {
            env.emplace_back(item);
        }
    }
    // Given variables come after the inherited ones, in the map's name order.
    for (const auto& [name, value] : overrides) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// A normal exit gives its status, a signal gives 128 plus its number (signal 9 gives 137), and
// anything else gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, Wait wait, const RunOptions& options) {
    RunResult result;
    if (argv.empty() || argv.front().empty()) {
        result.error = "empty command line";
        return result;
    }
    // args and env point into argv and envStrings, which both stay alive until posix_spawnp has
    // copied them.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStrings = childEnvironment(options);
    std::vector<char*> env;
    for (std::string& item : envStrings) {
        env.push_back(item.data());
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingFolder.empty()) {
        // The change of folder happens in the child only; this process's working folder is
        // untouched.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    pid_t pid = -1;
    // posix_spawnp looks up argv[0] on PATH when it has no '/', and returns an error number
    // instead of setting errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = "cannot start " + argv.front() + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    result.pid = pid;
    // The result then has started and pid set; exitCode keeps its default.
    if (wait == Wait::No) {
        // Reap it when it ends so it never lingers as a zombie.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return result;
    }
    int status = 0;
    pid_t waited;
    // Retries when a signal interrupts the wait.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        result.error = std::string("cannot wait for ") + argv.front() + ": " + std::strerror(errno);
        return result;
    }
    result.exitCode = exitCodeOf(status);
    // A killed child gets an error text as well as exitCode 128 plus the signal.
    if (WIFSIGNALED(status)) {
        result.error = argv.front() + " was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

RunResult run(std::string_view commandLine, Wait wait, const RunOptions& options) {
    return run(splitCommandLine(commandLine), wait, options);
}

// Example with 4096-byte pages and smaller minimums: 10000 gives (10000 + 4095) / 4096 * 4096 =
// 12288. A failed page-size query falls back to 4096.
std::size_t effectiveStackSize(std::size_t requested) {
    std::size_t size = std::max(requested, kMinimumStackBytes);
    long systemMinimum = sysconf(_SC_THREAD_STACK_MIN);
    if (systemMinimum > 0) {
        size = std::max(size, static_cast<std::size_t>(systemMinimum));
    }
    long page = sysconf(_SC_PAGESIZE);
    std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (size + pageSize - 1) / pageSize * pageSize;
}

namespace {

void* threadMain(void* arg) {
    // Takes ownership of the body that startThread put on the heap and deletes it when the body
    // returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

// Detaches instead of joining, so destroying a Thread never blocks; the thread keeps running.
Thread::~Thread() {
    if (started_) {
        detach();
    }
}

// The moved-from object ends with started_ false, so its destructor does nothing.
Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      started_(std::exchange(other.started_, false)),
      stackSize_(other.stackSize_) {}

// A thread this object still holds is detached before it takes over the other's.
Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (started_) {
            detach();
        }
        handle_ = std::exchange(other.handle_, 0);
        started_ = std::exchange(other.started_, false);
        stackSize_ = other.stackSize_;
    }
    return *this;
}

// Clearing started_ makes a second join(), detach() or the destructor do nothing.
void Thread::join() {
    if (started_) {
        pthread_join(static_cast<pthread_t>(handle_), nullptr);
        started_ = false;
    }
}

void Thread::detach() {
    if (started_) {
        pthread_detach(static_cast<pthread_t>(handle_));
        started_ = false;
    }
}

// The body goes on the heap because pthread_create passes a single pointer; on success threadMain
// owns it, on failure it is deleted here and a Thread that was never started is returned.
Thread startThread(std::function<void()> body, std::size_t stackBytes, std::string* error) {
    Thread thread;
    std::size_t stack = effectiveStackSize(stackBytes);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack);
    auto* heapBody = new std::function<void()>(std::move(body));
    pthread_t handle{};
    if (rc == 0) {
        rc = pthread_create(&handle, &attr, &threadMain, heapBody);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heapBody;
        if (error) {
            *error = std::string("cannot start a thread: ") + std::strerror(rc);
        }
        return thread;
    }
    thread.handle_ = static_cast<unsigned long>(handle);
    thread.started_ = true;
    // Records the rounded size, not the requested one.
    thread.stackSize_ = stack;
    return thread;
}

namespace {

std::mutex haltMutex;
HaltHandler haltHandler;  // empty: the default behaviour

[[noreturn]] void defaultHalt(int exitCode, std::string_view text) {
    if (!text.empty()) {
        // The message box is titled with the program's short name.
        ui::message(text, program_invocation_short_name, ui::Icon::Error, ui::kOk);
    }
    std::fflush(nullptr);
    // _Exit runs no atexit handlers or static destructors, so streams are flushed just before it.
    std::_Exit(exitCode);
}

}  // namespace

void halt(int exitCode, std::string_view text) {
    HaltHandler handler;
    {
        std::lock_guard lock(haltMutex);
        handler = haltHandler;
    }
    if (handler) {
        handler(exitCode, text);
        // After the handler returns the process still ends with exitCode.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    defaultHalt(exitCode, text);
}

// Returns the previous handler so a caller can put it back; an empty handler restores the default.
HaltHandler setHaltHandler(HaltHandler handler) {
    std::lock_guard lock(haltMutex);
    return std::exchange(haltHandler, std::move(handler));
}

}  // namespace platform::process
