// The scripted user interface for tests: answers message boxes from a queue of scripted
// answers and records everything shown, so window logic is tested without a display. An
// unexpected message (nothing scripted) or an answer that was not offered fails the test.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace tavolen_test {

class FakeUi : public platform::ui::Ui {
  public:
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

  private:
    mutable std::mutex mutex_;  // messages may come from procedures on other threads
    std::deque<platform::ui::Button> answers_;  // scripted answers, next first
    std::vector<platform::ui::Message> shown_;  // everything shown, in order
    bool answerDefaults_ = false;               // empty queue answers the default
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
