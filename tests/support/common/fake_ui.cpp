// Scripted ui fake; see fake_ui.h. Handlers run without the fake's lock held, since they show
// message boxes through the same fake.
#include "tests/support/common/fake_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

// Gives the readable word used for a control's kind in failure messages and printouts; the final
// return covers a value that matches none of the listed kinds.
const char* kindName(platform::ui::ControlKind kind) {
    using platform::ui::ControlKind;
    switch (kind) {
        case ControlKind::Button:
            return "button";
        case ControlKind::Prompt:
            return "prompt";
        case ControlKind::Entry:
            return "entry";
        case ControlKind::Progress:
            return "progress bar";
        case ControlKind::Text:
            return "text";
        case ControlKind::Check:
            return "check box";
    }
    return "control";
}

}  // namespace

namespace platform::ui {

// Google Test finds this overload through the namespace of Control and uses it whenever a control
// appears in an assertion message, so layouts compared with EXPECT_EQ print readably.
void PrintTo(const Control& control, std::ostream* out) {
    // A password entry never prints its text: a filled one shows "(hidden)" and an empty one shows
    // nothing, so a failure still tells empty from filled.
    const std::string shown =
        control.password ? std::string(control.text.empty() ? "" : "(hidden)") : control.text;
    *out << kindName(control.kind) << " " << control.id << " \"" << shown << "\" at " << control.x
         << "," << control.y << " " << control.width << "x" << control.height;
    if (control.isDefault) {
        *out << " default";
    }
    if (control.kind == ControlKind::Entry) {
        *out << " max " << control.maxLength;
        if (control.password) {
            *out << " password";
        }
    }
    if (control.kind == ControlKind::Progress) {
        *out << " range " << control.low << ".." << control.high;
    }
    // A check box always prints its state; any other control prints "checked" only when the flag
    // is set, so two layouts that differ only there do not print the same.
    if (control.kind == ControlKind::Check) {
        *out << (control.checked ? " checked" : " unchecked");
    } else if (control.checked) {
        *out << " checked";  // meaningless outside a check box, but it makes layouts differ
    }
}

// Prints the window line first and then each control on its own indented line, in layout order.
void PrintTo(const WindowLayout& layout, std::ostream* out) {
    *out << "window \"" << layout.title << "\" " << layout.width << "x" << layout.height
         << " font \"" << layout.font.face << "\" " << layout.font.pointSize;
    if (layout.background) {
        *out << " background " << layout.background->red << "," << layout.background->green << ","
             << layout.background->blue;
    }
    for (const Control& control : layout.controls) {
        *out << "\n  ";
        PrintTo(control, out);
    }
}

}  // namespace platform::ui

namespace tavolen_test {

using platform::ui::Button;
using platform::ui::Control;
using platform::ui::ControlKind;
using platform::ui::Message;
using platform::ui::WindowLayout;

namespace {

// `text` cut to at most `maxLength` UTF-8 characters (0: no limit), as an entry accepts it.
std::string cutToLength(std::string_view text, int maxLength) {
    // Zero or a negative limit keeps the whole text.
    if (maxLength <= 0) {
        return std::string(text);
    }
    int characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte starts a UTF-8 character unless it is a continuation byte (10xxxxxx). With
        // maxLength 2 and "héllo", h and the first byte of é raise the count to 2, the second byte
        // of é is skipped, and at 'l' (index 3) the count equals 2, so "hé" is returned.
        bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && characters++ == maxLength) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

// What the fake records of a password entry's content: one '*' per character, so tests can
// tell an empty entry from a filled one without the password reaching any log or failure text.
std::string masked(std::string_view text) {
    // Counts only the bytes that start a character, so a two-byte é gives one '*'.
    std::size_t characters = 0;
    for (char c : text) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return std::string(characters, '*');
}

// The layout with every password entry's content masked.
WindowLayout maskedLayout(WindowLayout layout) {
    // The layout arrives by value, so the caller's copy keeps its real texts.
    for (Control& control : layout.controls) {
        if (control.password) {
            control.text = masked(control.text);
        }
    }
    return layout;
}

// The state of a shown window's controls, kept in a copy of its layout. Misuse (unknown id,
// wrong kind) fails the test and changes nothing.
class ControlState {
  public:
    // Entry texts from the layout are cut as if they had been typed, every control starts enabled,
    // and each progress value starts at that control's low end.
    explicit ControlState(const WindowLayout& layout) : layout_(layout) {
        for (Control& control : layout_.controls) {
            if (control.kind == ControlKind::Entry) {
                control.text = cutToLength(control.text, control.maxLength);
            }
        }
        enabled_.assign(layout_.controls.size(), true);
        values_.reserve(layout_.controls.size());
        for (const Control& control : layout_.controls) {
            values_.push_back(control.low);
        }
    }

    const WindowLayout& layout() const { return layout_; }

    // The control `id` when it exists and is of kind `kind` (any kind when nullopt), else fails
    // the test for `what` and returns nullptr.
    Control* find(int id, std::optional<ControlKind> kind, const char* what) {
        // The search is linear and takes the first control carrying the id.
        auto found = std::find_if(layout_.controls.begin(), layout_.controls.end(),
                                  [id](const Control& control) { return control.id == id; });
        // Id 0 never matches, even when a control carries it.
        if (id == 0 || found == layout_.controls.end()) {
            ADD_FAILURE() << what << ": window \"" << layout_.title << "\" has no control " << id;
            return nullptr;
        }
        if (kind && found->kind != *kind) {
            ADD_FAILURE() << what << ": control " << id << " of window \"" << layout_.title
                          << "\" is a " << kindName(found->kind) << ", not a " << kindName(*kind);
            return nullptr;
        }
        return &*found;
    }

    // The index is the distance from the first control, so `control` must be one that find()
    // returned from this same state.
    std::size_t indexOf(const Control& control) const {
        return static_cast<std::size_t>(&control - layout_.controls.data());
    }

    std::string text(int id) {
        Control* control = find(id, std::nullopt, "text");
        return control ? control->text : std::string();
    }
    bool setText(int id, std::string_view text) {
        Control* control = find(id, std::nullopt, "setText");
        if (!control) {
            return false;
        }
        // Only entries are cut to their maxLength; any other kind keeps the whole text.
        control->text = control->kind == ControlKind::Entry ? cutToLength(text, control->maxLength)
                                                            : std::string(text);
        return true;
    }
    void setEnabled(int id, bool enabled) {
        if (Control* control = find(id, std::nullopt, "setEnabled")) {
            enabled_[indexOf(*control)] = enabled;
        }
    }
    bool isEnabled(const Control& control) const { return enabled_[indexOf(control)]; }
    bool setRange(int id, int low, int high) {
        Control* control = find(id, ControlKind::Progress, "setRange");
        if (!control) {
            return false;
        }
        control->low = low;
        // A high below low is raised to low, so setRange(id, 5, 2) gives 5..5; the stored value is
        // then clamped into the new range, so a value of 0 becomes 5.
        control->high = std::max(low, high);
        int& value = values_[indexOf(*control)];
        value = std::clamp(value, control->low, control->high);
        return true;
    }
    // The clamped value set; nullopt on misuse.
    std::optional<int> setProgress(int id, int value) {
        Control* control = find(id, ControlKind::Progress, "setProgress");
        if (!control) {
            return std::nullopt;
        }
        // With range 0..100, setProgress(id, 150) stores and returns 100.
        int clamped = std::clamp(value, control->low, control->high);
        values_[indexOf(*control)] = clamped;
        return clamped;
    }
    // A check box's state lives in its layout copy, so atClose shows the final states.
    bool isChecked(int id) {
        Control* control = find(id, ControlKind::Check, "isChecked");
        // On misuse find() has already failed the test, and the box reads as unchecked.
        return control != nullptr && control->checked;
    }
    void setChecked(int id, bool checked) {
        if (Control* control = find(id, ControlKind::Check, "setChecked")) {
            control->checked = checked;
        }
    }

  private:
    // Starts as the shown layout, with entry texts already cut to length.
    WindowLayout layout_;        // the layout with the controls' current texts and ranges
    std::vector<bool> enabled_;  // per control, in layout order
    // Holds an entry for every control, but only progress bars ever change theirs.
    std::vector<int> values_;    // progress values, per control
};

}  // namespace

// Actions are played in the order they were added; each builder returns the script so calls can be
// chained.
WindowScript& WindowScript::press(int id) {
    actions_.push_back({Action::Kind::Press, id, {}});
    return *this;
}

WindowScript& WindowScript::toggle(int id) {
    actions_.push_back({Action::Kind::Toggle, id, {}});
    return *this;
}

WindowScript& WindowScript::type(int id, std::string text) {
    actions_.push_back({Action::Kind::Type, id, std::move(text)});
    return *this;
}

// A close carries id 0 because it targets the window, not a control.
WindowScript& WindowScript::close() {
    actions_.push_back({Action::Kind::Close, 0, {}});
    return *this;
}

// A window whose script is marked unavailable is recorded but never opened: run() returns
// kNoWindowSystem without calling the handler.
WindowScript& WindowScript::unavailable() {
    unavailable_ = true;
    return *this;
}

// The window a handler sees while the fake plays a script.
class FakeUi::FakeOpenWindow final : public platform::ui::OpenWindow {
  public:
    explicit FakeOpenWindow(const WindowLayout& layout) : state_(layout) {}

    std::string text(int id) const override { return state_.text(id); }
    void setText(int id, std::string_view text) override { state_.setText(id, text); }
    void setEnabled(int id, bool enabled) override { state_.setEnabled(id, enabled); }
    void setRange(int id, int low, int high) override { state_.setRange(id, low, high); }
    void setProgress(int id, int value) override { state_.setProgress(id, value); }
    bool isChecked(int id) const override { return state_.isChecked(id); }
    void setChecked(int id, bool checked) override { state_.setChecked(id, checked); }
    // Only the first close counts; later results are ignored.
    void close(int result) override {
        if (!result_) {
            result_ = result;
        }
    }

    bool isOpen() const { return !result_; }
    // While the window is open there is no result yet, so kNoWindowSystem is reported.
    int result() const { return result_.value_or(platform::ui::kNoWindowSystem); }
    ControlState& state() { return state_; }

  private:
    // The const overrides must call the non-const find(), hence mutable.
    mutable ControlState state_;  // find() reports misuse, so reads go through it too
    std::optional<int> result_;   // set by the first close
};

// A wait window that records its updates in the fake.
class FakeUi::FakeWait final : public platform::ui::WaitWindow {
  public:
    // `index` is where showWait recorded this window in the fake's waits_; every update is
    // appended there.
    FakeWait(FakeUi& ui, std::size_t index, const WindowLayout& layout)
        : ui_(ui), index_(index), state_(layout) {}
    // Marks the record closed and lowers the open count that ~FakeUi checks, all under the fake's
    // lock because the destructor may run on another thread.
    ~FakeWait() override {
        std::lock_guard lock(ui_.mutex_);
        ui_.waits_[index_].closed = true;
        ui_.events_.push_back("wait closed");
        --ui_.openWaits_;
    }
    FakeWait(const FakeWait&) = delete;
    FakeWait& operator=(const FakeWait&) = delete;

    std::string text(int id) const override { return state_.text(id); }
    // Only changes that state_ accepted are recorded, and the record keeps the text as passed,
    // before any cut to an entry's length.
    void setText(int id, std::string_view text) override {
        if (state_.setText(id, text)) {
            std::lock_guard lock(ui_.mutex_);
            ui_.waits_[index_].texts.emplace_back(id, std::string(text));
            ui_.events_.push_back("text " + std::to_string(id) + " " + std::string(text));
        }
    }
    void setEnabled(int id, bool enabled) override { state_.setEnabled(id, enabled); }
    // Nobody answers a wait window: reading or setting a check box there is a mistake.
    bool isChecked(int id) const override {
        ADD_FAILURE() << "isChecked(" << id << "): wait window \"" << state_.layout().title
                      << "\" has no check box to read";
        return false;
    }
    void setChecked(int id, bool) override {
        ADD_FAILURE() << "setChecked(" << id << "): wait window \"" << state_.layout().title
                      << "\" has no check box to set";
    }
    // The record keeps the requested low and high, not the high adjusted by setRange.
    void setRange(int id, int low, int high) override {
        if (state_.setRange(id, low, high)) {
            std::lock_guard lock(ui_.mutex_);
            ui_.waits_[index_].ranges.emplace_back(low, high);
            ui_.events_.push_back("range " + std::to_string(id) + " " + std::to_string(low) + " " +
                                  std::to_string(high));
        }
    }
    // Unlike ranges, progress is recorded as the clamped value the bar actually shows.
    void setProgress(int id, int value) override {
        if (std::optional<int> clamped = state_.setProgress(id, value)) {
            std::lock_guard lock(ui_.mutex_);
            ui_.waits_[index_].progress.emplace_back(id, *clamped);
            ui_.events_.push_back("progress " + std::to_string(id) + " " +
                                  std::to_string(*clamped));
        }
    }

  private:
    FakeUi& ui_;
    std::size_t index_;           // in ui_.waits_
    mutable ControlState state_;  // find() reports misuse, so reads go through it too
};

FakeUi::~FakeUi() {
    // Each wait window must be destroyed before the fake that showed it, and each wait cursor must
    // have been restored.
    EXPECT_EQ(openWaits_, 0) << "a wait window outlives the FakeUi that showed it";
    EXPECT_EQ(waitCursors_, 0) << "a wait cursor was never restored";
}

void FakeUi::setWaitCursor(bool waiting) {
    std::lock_guard lock(mutex_);
    // An unmatched restore fails the test and is neither counted nor logged, so the count never
    // drops below zero.
    if (!waiting && waitCursors_ == 0) {
        ADD_FAILURE() << "the normal cursor restored without a wait cursor shown";
        return;
    }
    waitCursors_ += waiting ? 1 : -1;
    events_.push_back(waiting ? "cursor wait" : "cursor normal");
}

int FakeUi::waitCursors() const {
    std::lock_guard lock(mutex_);
    return waitCursors_;
}

void FakeUi::log(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

// Scripts are consumed in the order they are added, one for each window that run() shows.
WindowScript& FakeUi::scriptWindow() {
    std::lock_guard lock(mutex_);
    return scripts_.emplace_back();
}

std::vector<ShownWindow> FakeUi::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::vector<ShownWait> FakeUi::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

std::vector<std::string> FakeUi::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Counts scripts that no window has used yet.
std::size_t FakeUi::pendingWindows() const {
    std::lock_guard lock(mutex_);
    return scripts_.size();
}

// The window is recorded first, so even an unscripted or unavailable one appears in windows(). The
// handler then gets opened() and each scripted action in turn, and its final state and result are
// stored when it closes. The lock is held only while the fake's records are updated.
int FakeUi::run(const WindowLayout& layout, platform::ui::WindowHandler& handler) {
    using Kind = WindowScript::Action::Kind;
    WindowScript script;
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        events_.push_back("window " + layout.title);
        index = windows_.size();
        // Both the shown and the closing layout start as the given one, with the result
        // kNoWindowSystem, which is what an early return leaves in the record.
        windows_.push_back({layout, layout, platform::ui::kNoWindowSystem});
        if (scripts_.empty()) {
            ADD_FAILURE() << "unexpected window \"" << layout.title << "\": no script";
            events_.push_back("closed " + std::to_string(platform::ui::kNoWindowSystem));
            return platform::ui::kNoWindowSystem;
        }
        script = std::move(scripts_.front());
        scripts_.pop_front();
        if (script.unavailable_) {
            events_.push_back("closed " + std::to_string(platform::ui::kNoWindowSystem));
            return platform::ui::kNoWindowSystem;
        }
    }

    FakeOpenWindow window(layout);
    // Stores the closing state with password entries masked; it also runs on the exception path,
    // so a throwing handler still leaves a complete record before the exception is passed on.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        windows_[index].atClose = maskedLayout(window.state().layout());
        windows_[index].result = window.result();
        events_.push_back("closed " + std::to_string(window.result()));
    };
    std::size_t next = 0;
    try {
        handler.opened(window);
        // The loop ends as soon as the handler closes the window or the script runs out; any
        // leftover actions are reported below.
        while (window.isOpen() && next < script.actions_.size()) {
            const WindowScript::Action& action = script.actions_[next++];
            switch (action.kind) {
                case Kind::Press: {
                    log("press " + std::to_string(action.id));
                    // Only an enabled button reaches the handler; pressing a disabled or missing
                    // button fails the test and the script goes on.
                    Control* control = window.state().find(action.id, ControlKind::Button, "press");
                    if (control && !window.state().isEnabled(*control)) {
                        ADD_FAILURE() << "press: button " << action.id << " (" << control->text
                                      << ") of window \"" << layout.title << "\" is disabled";
                    } else if (control) {
                        handler.buttonPressed(window, action.id);
                    }
                    break;
                }
                case Kind::Toggle: {
                    // A check box flips before the handler is told, so the handler reads the new
                    // state; the log ends in 1 or 0 for that state.
                    Control* control = window.state().find(action.id, ControlKind::Check, "toggle");
                    if (control && !window.state().isEnabled(*control)) {
                        log("toggle " + std::to_string(action.id));
                        ADD_FAILURE() << "toggle: check box " << action.id << " (" << control->text
                                      << ") of window \"" << layout.title << "\" is disabled";
                    } else if (control) {
                        control->checked = !control->checked;
                        log("toggle " + std::to_string(action.id) +
                            (control->checked ? " 1" : " 0"));
                        handler.buttonPressed(window, action.id);
                    } else {
                        log("toggle " + std::to_string(action.id));
                    }
                    break;
                }
                case Kind::Type: {
                    Control* control = window.state().find(action.id, ControlKind::Entry, "type");
                    // Typing into a password entry logs one '*' per character. The text is cut to
                    // the entry's length, and the handler is not notified.
                    const bool hidden = control != nullptr && control->password;
                    log("type " + std::to_string(action.id) + " " +
                        (hidden ? masked(action.text) : action.text));
                    if (control) {
                        window.state().setText(action.id, action.text);
                    }
                    break;
                }
                case Kind::Close:
                    log("close requested");
                    // Requesting a close does not close the window; only the handler's own close()
                    // does that.
                    handler.closeRequested(window);
                    break;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    // A script must end exactly when the window closes: a window left open and actions left
    // unplayed each fail the test.
    if (window.isOpen()) {
        ADD_FAILURE() << "window \"" << layout.title << "\" still open at the end of its script";
    } else if (next < script.actions_.size()) {
        ADD_FAILURE() << "window \"" << layout.title << "\" closed with "
                      << script.actions_.size() - next << " scripted action(s) left";
    }
    finish();
    return window.result();
}

// Records the wait with empty update lists and counts it as open until its FakeWait is destroyed.
std::unique_ptr<platform::ui::WaitWindow> FakeUi::showWait(const WindowLayout& layout) {
    std::lock_guard lock(mutex_);
    events_.push_back("wait " + layout.title);
    waits_.push_back({layout, {}, {}, {}, false});
    ++openWaits_;
    return std::make_unique<FakeWait>(*this, waits_.size() - 1, layout);
}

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

// Without a scripted answer the message's effective default is returned; that fails the test
// unless answerDefaults_ is set.
Button FakeUi::show(const Message& message) {
    std::lock_guard lock(mutex_);
    shown_.push_back(message);
    events_.push_back("message " + message.caption + ": " + message.text);
    // `buttons` is a set of button bits, so 0 means the message offers no button at all.
    EXPECT_NE(message.buttons, 0u) << "message shown without buttons: " << message.text;
    Button answer = platform::ui::effectiveDefault(message);
    if (answers_.empty()) {
        if (!answerDefaults_) {
            ADD_FAILURE() << "unexpected message \"" << message.text << "\" (caption \""
                          << message.caption << "\"): no answer scripted";
        }
    } else {
        answer = answers_.front();
        answers_.pop_front();
        // A scripted answer is still returned when the message does not offer it, but the test
        // fails.
        EXPECT_TRUE(message.buttons & answer)
            << "scripted answer " << platform::ui::buttonCaption(answer)
            << " is not offered by message \"" << message.text << "\"";
    }
    events_.push_back("answer " + std::string(platform::ui::buttonCaption(answer)));
    return answer;
}

}  // namespace tavolen_test
