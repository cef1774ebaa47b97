// Shared parts of the ui interfaces: button captions, line splitting, layout builders, the
// dialog-unit arithmetic, the process-wide current interface and the terminal fallback used when
// no window system is present (headless commands). Knows no toolkit; Qt lives in platform/qt.
#include "platform/ui.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::ui {

namespace {

constexpr int kButtonCount = 8;

// The standard file-error messages end by telling the user which button to press ("Error: (...)
// accessing x.tps.  Press OK to end this application."); on a terminal there is no button to
// press, so that last sentence is left out.
std::string withoutButtonInstruction(std::string_view text) {
    static constexpr std::string_view kInstruction = "Press OK";
    const std::size_t at = text.rfind(kInstruction);
    if (at == std::string_view::npos || text.find(". ", at) != std::string_view::npos ||
        text.find('|', at) != std::string_view::npos) {
        return std::string(text);
    }
    std::string_view kept = text.substr(0, at);
    while (!kept.empty() && kept.back() == ' ') {
        kept.remove_suffix(1);
    }
    return std::string(kept);
}

// Answers every message with its default after printing it; serves the headless commands
// (`tavolen migrate` and friends) where nobody can click.
class TerminalUi final : public Ui {
  public:
    Button show(const Message& message) override {
        std::string out;
        if (!message.caption.empty()) {
            out += message.caption + ": ";
        }
        bool first = true;
        for (const std::string& line : messageLines(withoutButtonInstruction(message.text))) {
            if (!first) {
                out += "\n  ";
            }
            out += line;
            first = false;
        }
        out += '\n';
        std::fputs(out.c_str(), stderr);
        return effectiveDefault(message);
    }

    // Nobody can click here: say so once and let the caller go on without the window.
    int run(const WindowLayout& layout, WindowHandler&) override {
        std::string out = layout.title + ": no window system to show this window\n";
        std::fputs(out.c_str(), stderr);
        return kNoWindowSystem;
    }

    // Headless commands report progress their own way; the wait window only keeps its state.
    std::unique_ptr<WaitWindow> showWait(const WindowLayout& layout) override {
        return std::make_unique<SilentWait>(layout);
    }

  private:
    // Keeps the controls' state so that reading it back gives what was set.
    class SilentWait final : public WaitWindow {
      public:
        explicit SilentWait(WindowLayout layout) : layout_(std::move(layout)) {}
        std::string text(int id) const override {
            const Control* control = layout_.find(id);
            return control ? control->text : std::string();
        }
        void setText(int id, std::string_view text) override {
            if (Control* control = find(id)) {
                control->text = text;
            }
        }
        void setEnabled(int, bool) override {}
        void setRange(int, int, int) override {}
        void setProgress(int, int) override {}

      private:
        Control* find(int id) { return const_cast<Control*>(layout_.find(id)); }
        WindowLayout layout_;
    };
};

// a * b / c rounded to the nearest, halves away from zero; 0 when c is 0.
int mulDivRound(int a, int b, int c) {
    if (c == 0) {
        return 0;
    }
    std::int64_t product = static_cast<std::int64_t>(a) * b;
    bool negative = (product < 0) != (c < 0);
    std::int64_t magnitude = product < 0 ? -product : product;
    std::int64_t divisor = c < 0 ? -static_cast<std::int64_t>(c) : c;
    std::int64_t rounded = (magnitude + divisor / 2) / divisor;
    return static_cast<int>(negative ? -rounded : rounded);
}

TerminalUi terminalUi;
std::atomic<Ui*> installed{nullptr};

}  // namespace

std::string_view buttonCaption(Button button) {
    unsigned value = button;
    if (!std::has_single_bit(value) || value >= (1u << kButtonCount)) {
        return {};
    }
    int index = std::countr_zero(value);
    std::string_view rest = kButtonCaptions;
    for (int i = 0; i < index; ++i) {
        rest.remove_prefix(rest.find(',') + 1);
    }
    return rest.substr(0, rest.find(','));
}

std::vector<Button> buttonsOf(unsigned buttons) {
    std::vector<Button> result;
    for (int i = 0; i < kButtonCount; ++i) {
        if (buttons & (1u << i)) {
            result.push_back(static_cast<Button>(1u << i));
        }
    }
    return result;
}

std::vector<std::string> messageLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find('|', start);
        lines.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) {
            return lines;
        }
        start = bar + 1;
    }
}

Button effectiveDefault(const Message& message) {
    if (message.defaultButton != kNoButton && (message.buttons & message.defaultButton)) {
        return message.defaultButton;
    }
    std::vector<Button> offered = buttonsOf(message.buttons);
    return offered.empty() ? kOk : offered.front();
}

Control button(int id, std::string text, int x, int y, int width, int height, bool isDefault) {
    Control control{ControlKind::Button, id, std::move(text), x, y, width, height};
    control.isDefault = isDefault;
    return control;
}

Control prompt(std::string text, int x, int y) {
    return Control{ControlKind::Prompt, 0, std::move(text), x, y};
}

Control entry(int id, std::string text, int maxLength, int x, int y, int width, int height) {
    Control control{ControlKind::Entry, id, std::move(text), x, y, width, height};
    control.maxLength = maxLength;
    return control;
}

Control progressBar(int id, int low, int high, int x, int y, int width, int height) {
    Control control{ControlKind::Progress, id, {}, x, y, width, height};
    control.low = low;
    control.high = high;
    return control;
}

Control text(int id, std::string text, int x, int y, int width, int height) {
    return Control{ControlKind::Text, id, std::move(text), x, y, width, height};
}

Control check(int id, std::string text, int x, int y, int width, int height, bool checked) {
    Control control{ControlKind::Check, id, std::move(text), x, y, width, height};
    control.checked = checked;
    return control;
}

const Control* WindowLayout::find(int id) const {
    if (id == 0) {
        return nullptr;
    }
    auto found = std::find_if(controls.begin(), controls.end(),
                              [id](const Control& control) { return control.id == id; });
    return found == controls.end() ? nullptr : &*found;
}

int DialogUnits::toPixelsX(int units) const {
    return mulDivRound(units, charWidth, 4);
}

int DialogUnits::toPixelsY(int units) const {
    return mulDivRound(units, charHeight, 8);
}

int DialogUnits::toUnitsX(int pixels) const {
    return mulDivRound(pixels, 4, charWidth);
}

int DialogUnits::toUnitsY(int pixels) const {
    return mulDivRound(pixels, 8, charHeight);
}

Ui& current() {
    Ui* ui = installed.load(std::memory_order_acquire);
    return ui ? *ui : terminalUi;
}

void setCurrent(Ui* ui) {
    installed.store(ui, std::memory_order_release);
}

bool windowSystemAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

WaitCursor::WaitCursor() : ui_(current()) {
    ui_.setWaitCursor(true);
}

WaitCursor::~WaitCursor() {
    ui_.setWaitCursor(false);
}

Button message(std::string_view text, std::string_view caption, Icon icon, unsigned buttons,
               Button defaultButton) {
    return current().show(
        Message{std::string(text), std::string(caption), icon, buttons, defaultButton});
}

}  // namespace platform::ui
