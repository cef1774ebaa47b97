// Processes and threads: running a command line (never through a shell), starting a procedure on
// a thread of its own with a given stack, and the one program halt that every fatal condition
// goes through (and that tests intercept). No ui here beyond showing the halt text.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Splits a command line into words: blanks and tabs separate words; a double-quoted stretch
// belongs to the word it stands in, without its quotes (so "a b"c is the word `a bc`); \" is a
// literal quote; any other backslash is an ordinary character (paths keep theirs). An unclosed
// quote runs to the end of the line.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

enum class Wait { No, Yes };

struct RunResult {
    bool started = false;  // the program was found and started
    int exitCode = -1;     // with Wait::Yes: its exit code (128 + signal when killed); else -1
    pid_t pid = -1;        // its process id when started
    std::string error;     // why it could not be started (or was killed), "" otherwise
};

struct RunOptions {
    std::string workingFolder;  // "" keeps ours
    std::vector<std::pair<std::string, std::string>>
        environment;  // added to (or replacing in) ours
};

// Starts argv[0] (looked up on PATH when it holds no '/') with the given arguments, directly,
// without a shell. With Wait::Yes returns when it has ended; with Wait::No returns at once and
// the child is reaped in the background (no zombies). A program that cannot be started gives
// started == false and the reason.
RunResult run(const std::vector<std::string>& argv, Wait wait, const RunOptions& options = {});

// The same for a whole command line, split with splitCommandLine(). An empty line is refused.
RunResult run(std::string_view commandLine, Wait wait, const RunOptions& options = {});

// The smallest stack a procedure thread gets. A thread asked for fewer bytes gets this many:
// threads on the original platform always reserved at least the program's default stack (one
// MiB) whatever size they were started with, and the procedures were written for that.
inline constexpr std::size_t kMinimumStackBytes = std::size_t{1} << 20;

// The stack size a thread asked for `requested` bytes really gets: at least kMinimumStackBytes
// and the system's own minimum, rounded up to whole pages.
std::size_t effectiveStackSize(std::size_t requested);

// A procedure running on a thread of its own. Join it or detach it before destroying it
// (destroying a joinable Thread detaches it, like a started procedure nobody waits for).
class Thread {
  public:
    Thread() = default;
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return started_; }
    void join();
    void detach();
    // The stack size the thread was created with.
    std::size_t stackSize() const { return stackSize_; }

  private:
    friend Thread startThread(std::function<void()> body, std::size_t stackBytes,
                              std::string* error);
    unsigned long handle_ = 0;   // pthread_t of the running thread
    bool started_ = false;       // handle_ is a joinable thread
    std::size_t stackSize_ = 0;  // bytes of stack it was given
};

// Starts `body` on a new thread with effectiveStackSize(stackBytes) of stack. On failure the
// returned Thread is not joinable and *error (when given) says why; `body` has not run.
Thread startThread(std::function<void()> body, std::size_t stackBytes,
                   std::string* error = nullptr);

// Ends the program: shows `text` (when not empty) through the current ui, then exits with
// `exitCode` at once, without running destructors (an open database transaction is rolled back
// by the server when the connection drops). Tests install a handler that throws instead.
[[noreturn]] void halt(int exitCode, std::string_view text = {});

// A halt handler must not return (it exits or throws); if it does return, the program exits.
using HaltHandler = std::function<void(int exitCode, std::string_view text)>;

// Replaces the halt behaviour for this process (an empty handler restores the default).
// Returns the previous handler.
HaltHandler setHaltHandler(HaltHandler handler);

}  // namespace platform::process
