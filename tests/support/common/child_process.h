// A program run by a test as a real process: its own working folder, extra environment
// variables, standard output and error captured in files, and a wait that gives up (killing the
// process) after a deadline instead of hanging the test run. Header-only, test-only; production
// code starts programs through platform/process.h.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavolen_test {

// How a child ended.
struct ChildOutcome {
    int code = -1;          // exit code, 128 + signal when killed
    bool timedOut = false;  // the deadline passed and the child was killed
    std::string out;        // its standard output
    std::string err;        // its standard error
};

class ChildProcess {
  public:
    // Starts `argv` (argv[0] a path) in `folder`, with `environment` added to (or replacing in)
    // ours; output goes to files named after `tag` in `folder`. started() tells whether the fork
    // worked; a program that cannot be executed exits with 127.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const std::map<std::string, std::string>& environment, const std::string& tag)
        : outFile_(folder / ("child-" + tag + ".out")),
          errFile_(folder / ("child-" + tag + ".err")) {
        std::vector<std::string> words = argv;
        std::vector<char*> args;
        for (std::string& word : words) {
            args.push_back(word.data());
        }
        args.push_back(nullptr);
        // Everything is prepared before fork: the child only does what is safe there.
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment) {
            variables.push_back(name + "=" + value);
        }
        for (char** v = environ; *v != nullptr; ++v) {
            const std::string_view variable(*v);
            const std::string name(variable.substr(0, variable.find('=')));
            if (environment.count(name) == 0) {
                variables.emplace_back(variable);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        const std::string out = outFile_.string();
        const std::string err = errFile_.string();
        const std::string cwd = folder.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(cwd.c_str()) != 0) {
                ::_exit(127);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !outcome_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // True once the child has ended (its outcome is then kept for wait()).
    bool ended() {
        if (outcome_) {
            return true;
        }
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            finish(status, false);
            return true;
        }
        return false;
    }

    // Waits for the end, at most `deadline`; then kills the child and reports timedOut.
    ChildOutcome wait(std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= until) {
                int status = 0;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                finish(status, true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return *outcome_;
    }

    // What the child has written to its standard output so far.
    std::string outputSoFar() const { return read(outFile_); }

  private:
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void finish(int status, bool timedOut) {
        ChildOutcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.timedOut = timedOut;
        outcome.out = read(outFile_);
        outcome.err = read(errFile_);
        outcome_ = outcome;
    }

    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    pid_t pid_ = -1;
    std::optional<ChildOutcome> outcome_;
};

}  // namespace tavolen_test
