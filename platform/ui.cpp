// Shared parts of the ui interfaces: button captions, line splitting, the process-wide current
// interface and the terminal fallback used when no window system is present (headless commands).
#include "platform/ui.h"

#include <atomic>
#include <bit>
#include <cstdio>

namespace platform::ui {

namespace {

constexpr int kButtonCount = 8;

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
        for (const std::string& line : messageLines(message.text)) {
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
};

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

Ui& current() {
    Ui* ui = installed.load(std::memory_order_acquire);
    return ui ? *ui : terminalUi;
}

void setCurrent(Ui* ui) {
    installed.store(ui, std::memory_order_release);
}

Button message(std::string_view text, std::string_view caption, Icon icon, unsigned buttons,
               Button defaultButton) {
    return current().show(
        Message{std::string(text), std::string(caption), icon, buttons, defaultButton});
}

}  // namespace platform::ui
