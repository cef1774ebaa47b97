// Scripted ui fake; see fake_ui.h.
#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

namespace tavolen_test {

using platform::ui::Button;
using platform::ui::Message;

void FakeUi::answer(Button button) {
    std::lock_guard lock(mutex_);
    answers_.push_back(button);
}

std::vector<Message> FakeUi::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t FakeUi::pendingAnswers() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

Button FakeUi::show(const Message& message) {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so shown() lists the message even when it fails the test.
    shown_.push_back(message);
    EXPECT_NE(message.buttons, 0u) << "message shown without buttons: " << message.text;
    // With the queue empty, the message's effective default is returned whether or not the test
    // fails, so the code under test keeps going.
    if (answers_.empty()) {
        if (!answerDefaults_) {
            ADD_FAILURE() << "unexpected message \"" << message.text << "\" (caption \""
                          << message.caption << "\"): no answer scripted";
        }
        return platform::ui::effectiveDefault(message);
    }
    Button answer = answers_.front();
    answers_.pop_front();
    // The buttons field is a bit set; an answer outside it is reported but still returned.
    EXPECT_TRUE(message.buttons & answer)
        << "scripted answer " << platform::ui::buttonCaption(answer)
        << " is not offered by message \"" << message.text << "\"";
    return answer;
}

}  // namespace tavolen_test
