// The program halt made testable: what a halt showed and returned (`Halted`), a scoped handler
// that throws it instead of ending the process (`ScopedHaltThrows`), and `halted(body)`, which
// runs a body that must halt and returns what the halt said. Header-only. The halt mechanism
// itself (handler, exit code, text) is tested in tests/platform/process_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.h"

namespace tavolen_test {

// What a halt of the program would have shown and returned.
struct Halted {
    int code;          // the exit code the program would have ended with
    std::string text;  // the text it would have shown
    friend bool operator==(const Halted&, const Halted&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Halted& h) {
    return out << "halt(" << h.code << ", \"" << h.text << "\")";
}

// While alive, a halt throws Halted; the handler it replaced is put back when it ends.
class ScopedHaltThrows {
  public:
    ScopedHaltThrows()
        : previous_(platform::process::setHaltHandler([](int code, std::string_view text) {
              throw Halted{code, std::string(text)};
          })) {}
    ~ScopedHaltThrows() { platform::process::setHaltHandler(std::move(previous_)); }
    ScopedHaltThrows(const ScopedHaltThrows&) = delete;
    ScopedHaltThrows& operator=(const ScopedHaltThrows&) = delete;

  private:
    platform::process::HaltHandler previous_;
};

// Runs `body`, which must halt the program (with a ScopedHaltThrows alive); returns what the
// halt said. A body that returns normally is a test failure, and the result is then {-1, ""}.
inline Halted halted(const std::function<void()>& body) {
    try {
        body();
    } catch (const Halted& halt) {
        return halt;
    }
    ADD_FAILURE() << "the program did not halt";
    return Halted{-1, ""};
}

}  // namespace tavolen_test
