// The scripted user interface for tests: answers message boxes from a queue of scripted
// answers, plays scripted user actions into modal windows, and records everything shown (messages,
// window layouts, wait windows and their updates), so window logic is tested without a display.
// An unexpected message or window, an answer that was not offered, or a script that does not fit
// the window fails the test. The Qt implementation is platform/qt/qt_ui.h.
#pragma once

#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace platform::ui {
// Readable test failures: a layout prints as its title, size and one line per control.
void PrintTo(const Control& control, std::ostream* out);
void PrintTo(const WindowLayout& layout, std::ostream* out);
}  // namespace platform::ui

namespace tavolen_test {

// What the user does in one scripted window, played in order after the window's opened event.
// Each action is one event; the window must still be open for it.
class WindowScript {
  public:
    // Presses button `id` (it must be in the layout and enabled).
    WindowScript& press(int id);
    // Clicks check box `id` (it must be in the layout and enabled): its state flips, then the
    // handler hears a press of `id`.
    WindowScript& toggle(int id);
    // Replaces entry `id`'s content as typing would (cut to its maxLength); no event.
    WindowScript& type(int id, std::string text);
    // Asks to close the window (title bar, Escape).
    WindowScript& close();
    // The window cannot be shown: run returns kNoWindowSystem without any event.
    WindowScript& unavailable();

    struct Action {
        enum class Kind { Press, Toggle, Type, Close };
        Kind kind;
        int id = 0;
        std::string text;
    };

  private:
    friend class FakeUi;
    std::vector<Action> actions_;
    bool unavailable_ = false;
};

// One run of a modal window as the fake played it.
struct ShownWindow {
    platform::ui::WindowLayout layout;   // as given to run
    platform::ui::WindowLayout atClose;  // controls when it closed (entries as typed; a
                                         //   password entry as one '*' per character; check
                                         //   boxes in their final state)
    int result = 0;                      // what run returned
};

// One wait window and everything done to it, in order.
struct ShownWait {
    platform::ui::WindowLayout layout;               // as given to showWait
    std::vector<std::pair<int, int>> progress;       // (id, value) of each setProgress, clamped
    std::vector<std::pair<int, int>> ranges;         // (low, high) of each setRange
    std::vector<std::pair<int, std::string>> texts;  // (id, text) of each setText
    bool closed = false;                             // destroyed
};

class FakeUi : public platform::ui::Ui {
  public:
    FakeUi() = default;
    FakeUi(const FakeUi&) = delete;
    FakeUi& operator=(const FakeUi&) = delete;
    ~FakeUi() override;

    // Queues the answer to the next message shown.
    void answer(platform::ui::Button button);

    // Answers every message with its default from now on, instead of failing when the queue
    // is empty.
    void answerDefaults() { answerDefaults_ = true; }

    // Messages shown so far, oldest first.
    std::vector<platform::ui::Message> shown() const;

    // Answers not used yet.
    std::size_t pendingAnswers() const;

    platform::ui::Button show(const platform::ui::Message& message) override;

    // Scripts the next window run (one script per run, in order); chain its actions.
    WindowScript& scriptWindow();

    // Windows run so far and wait windows shown so far, oldest first.
    std::vector<ShownWindow> windows() const;
    std::vector<ShownWait> waits() const;

    // Everything in order, one line each, for checking sequences:
    //   "message <caption>: <text>" and "answer <caption of the button>",
    //   "window <title>", "press <id>", "toggle <id> <0|1>" (the state the click gave; no
    //   state when the toggle fails the test), "type <id> <text>" (a password entry's text as
    //   one '*' per character: no password reaches a log), "close requested",
    //   "closed <result>", "wait <title>", "range <id> <low> <high>", "progress <id> <value>",
    //   "text <id> <text>", "wait closed", "cursor wait", "cursor normal".
    std::vector<std::string> events() const;

    // Records the cursor change; restoring a cursor that is not the wait cursor fails the test.
    void setWaitCursor(bool waiting) override;
    // How many wait cursors are shown now (0: the normal cursor).
    int waitCursors() const;

    // Window scripts not used yet.
    std::size_t pendingWindows() const;

    int run(const platform::ui::WindowLayout& layout,
            platform::ui::WindowHandler& handler) override;
    std::unique_ptr<platform::ui::WaitWindow> showWait(
        const platform::ui::WindowLayout& layout) override;

  private:
    class FakeOpenWindow;
    class FakeWait;
    void log(std::string event);

    mutable std::mutex mutex_;  // messages may come from procedures on other threads
    std::deque<platform::ui::Button> answers_;  // scripted answers, next first
    std::vector<platform::ui::Message> shown_;  // everything shown, in order
    bool answerDefaults_ = false;               // empty queue answers the default
    std::deque<WindowScript> scripts_;          // scripted window runs, next first
    std::vector<ShownWindow> windows_;          // windows run, in order
    std::vector<ShownWait> waits_;              // wait windows shown, in order
    std::vector<std::string> events_;           // everything, in order (see events())
    int openWaits_ = 0;                         // wait windows not destroyed yet
    int waitCursors_ = 0;                       // wait cursors shown and not restored yet
};

// Installs a ui as the process's current one for the lifetime of the scope.
class ScopedUi {
  public:
    explicit ScopedUi(platform::ui::Ui& ui) : previous_(&platform::ui::current()) {
        platform::ui::setCurrent(&ui);
    }
    ~ScopedUi() { platform::ui::setCurrent(previous_); }
    ScopedUi(const ScopedUi&) = delete;
    ScopedUi& operator=(const ScopedUi&) = delete;

  private:
    platform::ui::Ui* previous_;
};

}  // namespace tavolen_test
